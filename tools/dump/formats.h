// The output formats of diagstream-dump. Each takes the messages of a stream in
// order and appends its text to the program's output buffer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/clean_path.h"
#include "diagnostics/file_names.h"
#include "diagnostics/finding.h"
#include "diagnostics/message.h"
#include "diagnostics/severity.h"
#include "diagnostics/text_decoder.h"
#include "dump/output_buffer.h"
#include "stream/stream_reader.h"

namespace diagstream::dump {

// What the formats share with the language server and receiving programs.
using diagnostics::append_file_uri;
using diagnostics::append_valid_utf8;
using diagnostics::clean_name;
using diagnostics::diagnostic;
using diagnostics::file_uri;
using diagnostics::finding_state;
using diagnostics::path_rule;
using diagnostics::severity;
using diagnostics::severity_name;
using diagnostics::severity_named;
using diagnostics::text_decoder;
using diagnostics::utf8_sequence_length;
using diagnostics::valid_utf8;

class record_formatter;

// A format: what it writes at the start, for each message, between two
// input FILEs and at the end. It only appends to the output buffer, which
// the program owns and drains as it likes between two calls.
class formatter {
 public:
  virtual ~formatter() = default;
  virtual void begin(output_buffer& /*out*/) {}
  virtual void message(const diagnostic& d, output_buffer& out) = 0;
  // The message records of `records` in order, with the files `state`
  // tracks: one message() call each, unless a format makes them without one.
  virtual void records(record_formatter& state, std::span<const stream::record> records,
                       output_buffer& out);
  // Called between two input FILEs.
  virtual void next_input(output_buffer& /*out*/) {}
  // With a baseline: a message with what its finding is against it, in place
  // of message() (never fixed). A format that shows no state writes the
  // message as it would without a baseline.
  virtual void compared(const diagnostic& d, finding_state /*state*/, output_buffer& out) {
    message(d, out);
  }
  // With a baseline: whether compared() is also given the repeats of a
  // finding (the same file, line and key again). A format that shows each
  // finding once, or counts them, is not.
  virtual bool writes_repeats() const { return true; }
  // With a baseline: a finding of the baseline that the build no longer has,
  // with its file, line, level and text as the baseline had them. All come
  // after the last message and before end().
  virtual void fixed(const diagnostic& /*d*/, output_buffer& /*out*/) {}
  // Called before end() when the stream is malformed or could not be read to
  // its end (`problem` as the error message says it), for documents that can
  // record it.
  virtual void incomplete(std::string_view /*problem*/) {}
  // Called once, also after a malformed stream, so that a document closes.
  // A document made at its end passes each piece on as it is made
  // (output_buffer::pass_on()), and stops once that fails.
  virtual void end(output_buffer& /*out*/) {}
};

// Hands the message records of a stream to a formatter, each with the file of
// the file record before it.
class record_formatter {
 public:
  explicit record_formatter(formatter& format) : record_formatter(&format, nullptr) {}
  // Also (or only, without a formatter) hands each message to `observe`.
  record_formatter(formatter* format, std::function<void(const diagnostic&)> observe)
      : format_(format), observe_(std::move(observe)) {}
  void on_record(const stream::record& r, output_buffer& out);
  // The same for many records, with one call into the format for all.
  void on_records(std::span<const stream::record> records, output_buffer& out);
  // Keeps the file of a file record; hands a message record, as the
  // diagnostic it is, to `deliver` and to the observer. For the formats.
  // Inline, so that a format hands itself each message with a direct call.
  template <class Deliver>
  void take(const stream::record& r, Deliver deliver) {
    messages_.take(r, [&](const diagnostic& d) {
      deliver(d);
      if (observe_) observe_(d);
    });
  }

 private:
  formatter* format_;
  std::function<void(const diagnostic&)> observe_;
  diagnostics::message_reader messages_;
};

// The rows markdown and html show of each table when --max-rows is not given:
// a comment or step summary stays readable; a page opens at once.
inline constexpr std::size_t default_markdown_rows = 100;
inline constexpr std::size_t default_html_rows = 5000;

struct format_options {
  // markdown and html: rows of each table; none given, the format's default.
  std::optional<std::size_t> max_rows;
  // sarif: with more than one, run i is named after input i (automationDetails),
  // as code scanning takes one run per category.
  std::vector<std::string> inputs;
  // With --baseline: the baseline's name as given, for the reports to name.
  std::optional<std::string> baseline;
  // With --new-only: the reports show the new findings alone, and no empty
  // sections of the others, which were not handed to them.
  bool new_only = false;
  // How the formats that name files cleanly (all but text, jsonl and github)
  // name them: --root, the working directory by default. None here: absolute
  // names stay absolute.
  path_rule paths;
};

// The names make_formatter() takes, in the order --help lists them.
std::span<const std::string_view> format_names();
// "text", "gcc", "jsonl", "sarif", "github", "codeclimate", "checkstyle",
// "markdown" or "html"; null for another name.
std::unique_ptr<formatter> make_formatter(std::string_view name, text_decoder& decoder,
                                          const format_options& options = {});

}  // namespace diagstream::dump

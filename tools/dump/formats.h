// The output formats of diagstream-dump. Each takes the messages of a stream in
// order and appends its text to a string.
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

#include "encoding.h"
#include "stream/stream_reader.h"

namespace diagstream::dump {

// The stream carries no severity: it is read from the first word of the text.
// In order, most severe first.
enum class severity { error, warning, note };
// The level a text names by its first word (warning..., error..., fatal...),
// and the same with `default_level` where it names none: inline below.
inline std::optional<severity> severity_in_text(std::string_view text);
inline severity severity_of(std::string_view text, severity default_level = severity::note);
// "error", "warning" or "note"; and back (none for another name).
std::string_view severity_name(severity s);
std::optional<severity> severity_named(std::string_view name);

// The first eight bytes of `word` as a little-endian number.
constexpr std::uint64_t head_of(std::string_view word) {
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < word.size() && i < 8; ++i)
    head |= std::uint64_t{static_cast<unsigned char>(word[i])} << (8 * i);
  return head;
}

// The level named by a text of at least eight bytes: all three words at once
// on its first eight, lowered as severity_in_text() lowers them. Inline, for
// the message of every record.
inline std::optional<severity> severity_in_head(std::string_view text) {
  std::uint64_t head;
  std::memcpy(&head, text.data(), 8);
  head |= 0x2020202020202020ull;
  if ((head & 0x00FFFFFFFFFFFFFFull) == head_of("warning")) return severity::warning;
  const std::uint64_t five = head & 0xFFFFFFFFFFull;
  if (five == head_of("error") || five == head_of("fatal")) return severity::error;
  return std::nullopt;
}

inline bool head_is_enough(std::string_view text) {
  return std::endian::native == std::endian::little && text.size() >= 8;
}

// severity_in_text() for a text that severity_in_head() cannot judge, word by word.
std::optional<severity> severity_in_short_text(std::string_view text);

inline std::optional<severity> severity_in_text(std::string_view text) {
  return head_is_enough(text) ? severity_in_head(text) : severity_in_short_text(text);
}

inline severity severity_of(std::string_view text, severity default_level) {
  return severity_in_text(text).value_or(default_level);
}

struct diagnostic {
  // The file of the last file record; none before any file record or after
  // one with an empty name.
  std::optional<std::string_view> file;
  std::uint16_t line;
  std::uint16_t column;
  std::string_view text;
  // The level the formats show: named by the text, else --default-level.
  severity level = severity::note;
  // Which file record named the file: a number the process gives each file
  // record it reads, from 1, so the same number means the same file. 0 when
  // not known, as in a diagnostic made elsewhere, which is told by its name.
  std::uint64_t file_record = 0;
};

class record_formatter;

class formatter {
 public:
  virtual ~formatter() = default;
  // Whether the format writes a message's level: where it does not (text),
  // and no one else asks for it, the level is not looked for.
  virtual bool shows_level() const { return true; }
  virtual void begin(std::string& /*out*/) {}
  virtual void message(const diagnostic& d, std::string& out) = 0;
  // Called between two input FILEs.
  virtual void next_input(std::string& /*out*/) {}
  // Called before end() when the stream is malformed or could not be read to
  // its end (`problem` as the error message says it), for documents that can
  // record it.
  virtual void incomplete(std::string_view /*problem*/) {}
  // Called once, also after a malformed stream, so that a document closes.
  virtual void end(std::string& /*out*/) {}
  // end() for an owner that writes the output out while it is made: a format
  // that makes most of its document at the end (html, made of every message)
  // hands each piece to `flush` as it is made, so that memory holds a piece
  // of the document, not the whole. `flush` writes out what `out` holds
  // (settled) and leaves it empty; false once a write failed, and nothing
  // more is made then.
  using flush_function = std::function<bool(std::string&)>;
  virtual void end_in_pieces(std::string& out, const flush_function& /*flush*/) { end(out); }
  // message() may leave room past what it wrote at the end of `out`, for the
  // messages to come: settle() cuts `out` back to what was written. Called
  // before `out` is read or written but by message(); begin(), next_input()
  // and end() settle by themselves.
  virtual void settle() {}
  // For an owner that writes `out` out and starts it again, in place of
  // settle() and clear(): what of `out` was written, and that all of it was
  // taken. The room message() keeps then stays, and is not made again.
  virtual std::string_view written(const std::string& out) const { return out; }
  virtual void taken(std::string& out) { out.clear(); }
  // Only the first `n` bytes of written(out) were taken: the rest is kept,
  // and what comes next is written after it.
  virtual void taken_front(std::string& out, std::size_t n) { out.erase(0, n); }
  // The message records of `records` in order, with the files `state`
  // tracks: one message() call each, unless a format makes them without one.
  virtual void records(record_formatter& state, std::span<const stream::record> records,
                       std::string& out);
};

// Hands the message records of a stream to a formatter, each with the file of
// the file record before it.
class record_formatter {
 public:
  explicit record_formatter(formatter& format, severity default_level = severity::note)
      : record_formatter(&format, default_level, nullptr) {}
  // Also (or only, without a formatter) hands each message to `observe`.
  record_formatter(formatter* format, severity default_level,
                   std::function<void(const diagnostic&)> observe)
      : format_(format),
        default_level_(default_level),
        observe_(std::move(observe)),
        wants_level_(observe_ || (format_ && format_->shows_level())) {}
  void on_record(const stream::record& r, std::string& out);
  // The same for many records, with one call into the format for all.
  void on_records(std::span<const stream::record> records, std::string& out);
  // Keeps the file of a file record; hands a message record, as the
  // diagnostic it is, to `deliver` and to the observer. For the formats.
  template <class Deliver>
  void take(const stream::record& r, Deliver deliver);

 private:
  formatter* format_;
  severity default_level_;
  std::function<void(const diagnostic&)> observe_;
  bool wants_level_;
  std::string file_;
  bool has_file_ = false;
  std::uint64_t file_record_ = 0;
};

// The number of the next file record read in this process: one count for
// all record_formatters, which may share one format, so that a number names
// one file record whichever formatter read it.
std::uint64_t next_file_record_number();

// Inline, so that a format hands itself each message with a direct call.
template <class Deliver>
inline void record_formatter::take(const stream::record& r, Deliver deliver) {
  if (r.kind == stream::record_kind::file) {
    file_.assign(r.text);
    has_file_ = !file_.empty();
    file_record_ = next_file_record_number();
  } else if (r.kind == stream::record_kind::message) {
    const diagnostic d{has_file_ ? std::optional<std::string_view>(file_) : std::nullopt,
                       r.line,
                       r.column,
                       r.text,
                       wants_level_ ? severity_of(r.text, default_level_) : default_level_,
                       file_record_};
    deliver(d);
    if (observe_) observe_(d);
  }
}

struct format_options {
  std::size_t max_rows = 100;  // markdown: rows of the table
  // sarif: with more than one, run i is named after input i (automationDetails),
  // as code scanning takes one run per category.
  std::vector<std::string> inputs;
};

// "text", "gcc", "jsonl", "sarif", "github", "codeclimate", "checkstyle",
// "markdown" or "html"; null for another name.
std::unique_ptr<formatter> make_formatter(std::string_view name, text_decoder& decoder,
                                          const format_options& options = {});

// Escapes for each format, exposed for tests.
void append_json_string(std::string_view utf8, std::string& out);
// For the line-based text forms: CR and LF, which would start a line of their
// own, are written as ^M and ^J; every other byte as it is.
void append_line_text(std::string_view text, std::string& out);
void append_github_data(std::string_view text, std::string& out);
void append_github_property(std::string_view text, std::string& out);
// A relative URI reference for a file name as a build printed it; absolute
// names (/x, C:\x, C:/x, \\host\share\x) become file: URIs. Any other
// name stays relative, also one that starts with a letter and a colon (a:1).
std::string file_uri(std::string_view utf8_name);
// The same, appended to `uri`.
void append_file_uri(std::string_view utf8_name, std::string& uri);

}  // namespace diagstream::dump

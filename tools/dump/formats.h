// The output formats of diagstream-dump. Each takes the messages of a stream in
// order and appends its text to a string.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "encoding.h"
#include "stream/stream_reader.h"

namespace diagstream::dump {

struct diagnostic {
  // The file of the last file record; none before any file record or after
  // one with an empty name.
  std::optional<std::string_view> file;
  std::uint16_t line;
  std::uint16_t column;
  std::string_view text;
};

// The stream carries no severity: it is read from the first word of the text.
enum class severity { error, warning, note };
severity severity_of(std::string_view text);

class formatter {
 public:
  virtual ~formatter() = default;
  virtual void begin(std::string& /*out*/) {}
  virtual void message(const diagnostic& d, std::string& out) = 0;
  // Called before end() when the stream is malformed or could not be read to
  // its end (`problem` as the error message says it), for documents that can
  // record it.
  virtual void incomplete(std::string_view /*problem*/) {}
  // Called once, also after a malformed stream, so that a document closes.
  virtual void end(std::string& /*out*/) {}
};

// Hands the message records of a stream to a formatter, each with the file of
// the file record before it.
class record_formatter {
 public:
  explicit record_formatter(formatter& format) : format_(format) {}
  void on_record(const stream::record& r, std::string& out);

 private:
  formatter& format_;
  std::string file_;
  bool has_file_ = false;
};

// "text", "gcc", "jsonl", "sarif" or "github"; null for another name.
std::unique_ptr<formatter> make_formatter(std::string_view name, text_decoder& decoder);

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

}  // namespace diagstream::dump

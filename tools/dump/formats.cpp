#include "formats.h"

#include "report_formats.h"

#include <cstdio>

namespace diagstream::dump {
namespace {

bool starts_with_word(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

void append_number(unsigned value, std::string& out) { out += std::to_string(value); }

std::string_view sarif_level(severity s) { return severity_name(s); }

std::string_view github_command(severity s) {
  switch (s) {
    case severity::error: return "error";
    case severity::warning: return "warning";
    case severity::note: return "notice";
  }
  return "notice";
}

// A format that writes UTF-8: texts are decoded from the stream's encoding.
class utf8_formatter : public formatter {
 protected:
  explicit utf8_formatter(text_decoder& decoder) : decoder_(decoder) {}
  // `bytes` as UTF-8; valid until the next call.
  std::string_view utf8(std::string_view bytes) { return decoder_.utf8(bytes, utf8_); }
  const text_decoder& decoder() const { return decoder_; }

 private:
  text_decoder& decoder_;
  std::string utf8_;
};

// FILE:LINE:COLUMN: TEXT, the bytes as they are unless an encoding was chosen,
// which decodes them to UTF-8. With `labelled`, the severity stands before the
// text as GCC prints it (FILE:LINE:COLUMN: warning: TEXT), for matchers that
// want one. What is not a position (line or column 0) is left out, as GCC does
// without a column. A message without a file has no position either: it is
// written as GCC writes its own messages without a location ("cc1: warning:
// ..."), under the program's name, so that no reader takes its line number for
// a file name.
class text_formatter final : public utf8_formatter {
 public:
  text_formatter(bool labelled, text_decoder& decoder)
      : utf8_formatter(decoder), labelled_(labelled) {}
  void message(const diagnostic& d, std::string& out) override {
    if (d.file) {
      append_line_text(shown(*d.file), out);
      out += ':';
      if (d.line != 0) {
        append_number(d.line, out);
        out += ':';
        if (d.column != 0) {
          append_number(d.column, out);
          out += ':';
        }
      }
      out += ' ';
    } else {
      out += "diagstream: ";
    }
    if (labelled_) {
      out += sarif_level(d.level);
      out += ": ";
    }
    append_line_text(shown(d.text), out);
    out += '\n';
  }

 private:
  std::string_view shown(std::string_view bytes) {
    return decoder().chosen() ? std::string_view(utf8(bytes)) : bytes;
  }
  bool labelled_;
};

class jsonl_formatter final : public utf8_formatter {
 public:
  explicit jsonl_formatter(text_decoder& decoder) : utf8_formatter(decoder) {}
  void message(const diagnostic& d, std::string& out) override {
    out += "{\"file\":";
    if (d.file) {
      append_json_string(utf8(*d.file), out);
    } else {
      out += "null";
    }
    // 0 is no position: null, as a missing file is.
    out += ",\"line\":";
    append_position(d.line, out);
    out += ",\"column\":";
    append_position(d.line == 0 ? 0 : d.column, out);
    out += ",\"severity\":\"";
    out += sarif_level(d.level);
    out += "\",\"text\":";
    append_json_string(utf8(d.text), out);
    out += "}\n";
  }

 private:
  static void append_position(unsigned value, std::string& out) {
    if (value == 0) out += "null";
    else append_number(value, out);
  }
};

#ifndef DIAGSTREAM_VERSION
#define DIAGSTREAM_VERSION "unknown"
#endif
#ifndef DIAGSTREAM_INFORMATION_URI
#define DIAGSTREAM_INFORMATION_URI "file:///usr/local/share/man/man1/diagstream-dump.1"
#endif

// One SARIF 2.1.0 log that GitHub code scanning accepts: every result has a
// location. Messages without a file are no finding in any file; they go to
// the run's invocation as tool execution notifications, which the upload
// accepts and shows nowhere as a code alert.
class sarif_formatter final : public utf8_formatter {
 public:
  sarif_formatter(text_decoder& decoder, const std::vector<std::string>& inputs)
      : utf8_formatter(decoder), inputs_(inputs.size() > 1 ? inputs : std::vector<std::string>{}) {}
  void begin(std::string& out) override {
    out +=
        "{\"version\":\"2.1.0\","
        "\"$schema\":\"https://json.schemastore.org/sarif-2.1.0.json\","
        "\"runs\":[";
    begin_run(out);
  }
  // Each input FILE is a run of its own.
  void next_input(std::string& out) override {
    end_run(out);
    out += ',';
    begin_run(out);
  }
  void message(const diagnostic& d, std::string& out) override {
    const std::string_view level = sarif_level(d.level);
    if (!d.file) {
      // Held until the results are closed; such messages are few.
      notifications_ += notifications_.empty() ? "\n" : ",\n";
      notifications_ += "{\"level\":\"";
      notifications_ += level;
      notifications_ += "\",";
      append_message(d.text, level, notifications_);
      notifications_ += '}';
      return;
    }
    if (results_++ != 0) out += ',';
    out += "\n{\"ruleId\":\"";
    out += level;
    out += "\",\"ruleIndex\":";
    out += level == "error" ? '0' : level == "warning" ? '1' : '2';
    out += ",\"level\":\"";
    out += level;
    out += "\",";
    append_message(d.text, level, out);
    out += ",\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":";
    append_json_string(file_uri(utf8(*d.file)), out);
    out += '}';
    // startLine and startColumn are at least 1: 0 is no position.
    if (d.line != 0) {
      out += ",\"region\":{\"startLine\":";
      append_number(d.line, out);
      if (d.column != 0) {
        out += ",\"startColumn\":";
        append_number(d.column, out);
      }
      out += '}';
    }
    out += "}}]}";
  }
  // A stream that ends early is a failed run (of its FILE), and says why.
  void incomplete(std::string_view problem) override {
    successful_ = false;
    notifications_ += notifications_.empty() ? "\n" : ",\n";
    notifications_ += "{\"level\":\"error\",\"message\":{\"text\":";
    append_json_string(utf8(problem), notifications_);
    notifications_ += "}}";
  }
  void end(std::string& out) override {
    end_run(out);
    out += "]}\n";
  }

 private:
  void begin_run(std::string& out) {
    out +=
        "{\"tool\":{\"driver\":{\"name\":\"diagstream\","
        "\"version\":\"" DIAGSTREAM_VERSION "\",\"semanticVersion\":\"" DIAGSTREAM_VERSION "\","
        "\"informationUri\":\"" DIAGSTREAM_INFORMATION_URI "\",\"rules\":[";
    append_rule("error", "BuildError", "A build step reported an error.", out);
    out += ',';
    append_rule("warning", "BuildWarning", "A build step reported a warning.", out);
    out += ',';
    append_rule("note", "BuildNote", "A build step reported a message that is neither a warning nor an error.", out);
    out += "]}},";
    if (run_ < inputs_.size()) {
      // A category of its own for each input FILE's run, stable across runs.
      out += "\"automationDetails\":{\"id\":";
      std::string id = "diagstream/";
      append_valid_utf8(inputs_[run_], id);
      id += '/';
      append_json_string(id, out);
      out += "},";
    }
    ++run_;
    out += "\"results\":[";
    results_ = 0;
  }
  void end_run(std::string& out) {
    out += "\n],\"invocations\":[{\"executionSuccessful\":";
    out += successful_ ? "true" : "false";
    out += ",\"toolExecutionNotifications\":[";
    out += notifications_;
    out += "\n]}]}";
    notifications_.clear();
    successful_ = true;
  }
  static void append_rule(std::string_view id, std::string_view name, std::string_view what,
                          std::string& out) {
    out += "{\"id\":\"";
    out += id;
    out += "\",\"name\":\"";
    out += name;
    out += "\",\"shortDescription\":{\"text\":\"";
    out += what;
    out += "\"},\"fullDescription\":{\"text\":\"";
    out += what;
    out += " The severity is read from the first word of the message: warning, error or fatal.\"}";
    out += ",\"help\":{\"text\":\"See the build log and the message at its location.\"}";
    out += ",\"helpUri\":\"" DIAGSTREAM_INFORMATION_URI "\"";
    out += ",\"defaultConfiguration\":{\"level\":\"";
    out += id;
    out += "\"}}";
  }
  // SARIF wants a message text; an empty one is shown as its level.
  void append_message(std::string_view text, std::string_view level, std::string& out) {
    out += "\"message\":{\"text\":";
    append_json_string(text.empty() ? level : std::string_view(utf8(text)), out);
    out += '}';
  }

  unsigned long results_ = 0;
  bool successful_ = true;
  std::string notifications_;
  std::vector<std::string> inputs_;
  std::size_t run_ = 0;
};

class github_formatter final : public utf8_formatter {
 public:
  explicit github_formatter(text_decoder& decoder) : utf8_formatter(decoder) {}
  void message(const diagnostic& d, std::string& out) override {
    out += "::";
    out += github_command(d.level);
    if (d.file) {
      out += " file=";
      append_github_property(utf8(*d.file), out);
      // The runner is given no line or column that is not a position.
      if (d.line != 0) {
        out += ",line=";
        append_number(d.line, out);
        if (d.column != 0) {
          out += ",col=";
          append_number(d.column, out);
        }
      }
    }
    out += "::";
    append_github_data(utf8(d.text), out);
    out += '\n';
  }
};

}  // namespace

std::optional<severity> severity_in_text(std::string_view text) {
  if (starts_with_word(text, "warning")) return severity::warning;
  if (starts_with_word(text, "error") || starts_with_word(text, "fatal"))
    return severity::error;
  return std::nullopt;
}

severity severity_of(std::string_view text, severity default_level) {
  return severity_in_text(text).value_or(default_level);
}

std::string_view severity_name(severity s) {
  switch (s) {
    case severity::error: return "error";
    case severity::warning: return "warning";
    case severity::note: return "note";
  }
  return "note";
}

std::optional<severity> severity_named(std::string_view name) {
  for (severity s : {severity::error, severity::warning, severity::note})
    if (name == severity_name(s)) return s;
  return std::nullopt;
}

void record_formatter::on_record(const stream::record& r, std::string& out) {
  if (r.kind == stream::record_kind::file) {
    file_.assign(r.text);
    has_file_ = !file_.empty();
  } else if (r.kind == stream::record_kind::message) {
    const diagnostic d{has_file_ ? std::optional<std::string_view>(file_) : std::nullopt, r.line,
                       r.column, r.text, severity_of(r.text, default_level_)};
    if (format_) format_->message(d, out);
    if (observe_) observe_(d);
  }
}

std::unique_ptr<formatter> make_formatter(std::string_view name, text_decoder& decoder,
                                          const format_options& options) {
  if (name == "text") return std::make_unique<text_formatter>(false, decoder);
  if (name == "gcc") return std::make_unique<text_formatter>(true, decoder);
  if (name == "jsonl") return std::make_unique<jsonl_formatter>(decoder);
  if (name == "sarif") return std::make_unique<sarif_formatter>(decoder, options.inputs);
  if (name == "github") return std::make_unique<github_formatter>(decoder);
  if (name == "codeclimate") return make_codeclimate_formatter(decoder);
  if (name == "checkstyle") return make_checkstyle_formatter(decoder);
  if (name == "markdown") return make_markdown_formatter(decoder, options.max_rows);
  if (name == "html") return make_html_formatter(decoder);
  return nullptr;
}

void append_json_string(std::string_view utf8, std::string& out) {
  out += '"';
  for (char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned char>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_line_text(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '\r': out += "^M"; break;
      case '\n': out += "^J"; break;
      default: out += c;
    }
  }
}

void append_github_data(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '%': out += "%25"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
}

void append_github_property(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case ':': out += "%3A"; break;
      case ',': out += "%2C"; break;
      default: append_github_data(std::string_view(&c, 1), out);
    }
  }
}

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_separator(char c) { return c == '/' || c == '\\'; }

// Length of the part of a Windows name that makes it absolute: 3 for a drive
// (X:\ or X:/), the length of \\host\share for a UNC name, 0 otherwise.
std::size_t windows_root(std::string_view name) {
  if (name.size() >= 3 && is_letter(name[0]) && name[1] == ':' && is_separator(name[2])) return 3;
  if (name.size() < 5 || name[0] != '\\' || name[1] != '\\') return 0;
  const std::size_t host_end = name.find_first_of("/\\", 2);
  if (host_end == std::string_view::npos || host_end == 2) return 0;
  std::size_t share_end = name.find_first_of("/\\", host_end + 1);
  if (share_end == std::string_view::npos) share_end = name.size();
  return share_end > host_end + 1 ? share_end : 0;
}

void append_uri_path(std::string_view path, std::string& uri) {
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch == '\\' ? '/' : ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '/';
    if (unreserved) {
      uri += static_cast<char>(c);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      uri += escape;
    }
  }
}

}  // namespace

std::string file_uri(std::string_view name) {
  std::string uri;
  const std::size_t root = windows_root(name);
  if (root == 3) {
    // file:///C:/dir/a.c
    uri = "file:///";
    uri += name[0];
    uri += ":/";
    append_uri_path(name.substr(3), uri);
  } else if (root != 0) {
    // \\host\share\a.c: file://host/share/a.c
    uri = "file://";
    append_uri_path(name.substr(2), uri);
  } else {
    // A POSIX absolute name, or a relative reference (with any ':' escaped, so
    // that its first segment is never taken for a scheme).
    if (!name.empty() && is_separator(name[0])) uri = "file://";
    append_uri_path(name, uri);
  }
  return uri;
}

}  // namespace diagstream::dump

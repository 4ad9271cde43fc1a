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

// FILE:LINE:COLUMN: TEXT, the bytes as they are; without a file, LINE:COLUMN: TEXT.
// With `labelled`, the severity stands before the text as GCC prints it
// (FILE:LINE:COLUMN: warning: TEXT), for matchers that want one.
class text_formatter final : public formatter {
 public:
  explicit text_formatter(bool labelled) : labelled_(labelled) {}
  void message(const diagnostic& d, std::string& out) override {
    if (d.file) {
      out += *d.file;
      out += ':';
    }
    append_number(d.line, out);
    out += ':';
    append_number(d.column, out);
    out += ": ";
    if (labelled_) {
      out += sarif_level(d.level);
      out += ": ";
    }
    out += d.text;
    out += '\n';
  }

 private:
  bool labelled_;
};

// A format that writes UTF-8: texts are decoded from the stream's encoding.
class utf8_formatter : public formatter {
 protected:
  explicit utf8_formatter(text_decoder& decoder) : decoder_(decoder) {}
  // `bytes` as UTF-8; valid until the next call.
  const std::string& utf8(std::string_view bytes) {
    utf8_.clear();
    decoder_.append_utf8(bytes, utf8_);
    return utf8_;
  }

 private:
  text_decoder& decoder_;
  std::string utf8_;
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
    out += ",\"line\":";
    append_number(d.line, out);
    out += ",\"column\":";
    append_number(d.column, out);
    out += ",\"severity\":\"";
    out += sarif_level(d.level);
    out += "\",\"text\":";
    append_json_string(utf8(d.text), out);
    out += "}\n";
  }
};

class sarif_formatter final : public utf8_formatter {
 public:
  explicit sarif_formatter(text_decoder& decoder) : utf8_formatter(decoder) {}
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
    if (results_++ != 0) out += ',';
    const std::string_view level = sarif_level(d.level);
    out += "\n{\"ruleId\":\"";
    out += level;
    out += "\",\"level\":\"";
    out += level;
    out += "\",\"message\":{\"text\":";
    // SARIF wants a message text; an empty one is shown as its level.
    append_json_string(d.text.empty() ? level : std::string_view(utf8(d.text)), out);
    out += '}';
    if (d.file) {
      out += ",\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":";
      append_json_string(file_uri(utf8(*d.file)), out);
      out += "},\"region\":{\"startLine\":";
      append_number(d.line, out);
      out += ",\"startColumn\":";
      append_number(d.column == 0 ? 1 : d.column, out);
      out += "}}}]";
    }
    out += '}';
  }
  void end(std::string& out) override {
    end_run(out);
    out += "]}\n";
  }

 private:
  void begin_run(std::string& out) {
    out +=
        "{\"tool\":{\"driver\":{\"name\":\"diagstream\","
        "\"rules\":[{\"id\":\"error\"},{\"id\":\"warning\"},{\"id\":\"note\"}]}},"
        "\"results\":[";
    results_ = 0;
  }
  void end_run(std::string& out) { out += "\n]}"; }

  unsigned long results_ = 0;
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
      out += ",line=";
      append_number(d.line, out);
      out += ",col=";
      append_number(d.column, out);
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
  if (name == "text") return std::make_unique<text_formatter>(false);
  if (name == "gcc") return std::make_unique<text_formatter>(true);
  if (name == "jsonl") return std::make_unique<jsonl_formatter>(decoder);
  if (name == "sarif") return std::make_unique<sarif_formatter>(decoder);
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

std::string file_uri(std::string_view name) {
  std::string path;
  for (char c : name) path += c == '\\' ? '/' : c;
  std::string uri;
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (drive) uri = "file:///";
  else if (!path.empty() && path[0] == '/') uri = "file://";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '/';
    if (unreserved || (drive && i == 1)) {
      uri += static_cast<char>(c);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      uri += escape;
    }
  }
  return uri;
}

}  // namespace diagstream::dump

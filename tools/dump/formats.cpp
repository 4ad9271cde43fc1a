#include "formats.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "report_formats.h"
#include "text_writer.h"

namespace diagstream::dump {
namespace {

// Whether `text` starts with `word` (lower-case letters) in any case.
bool starts_with_word(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at once: OR-ing in 0x20 makes a letter of `word` from that
    // letter in either case and from no other byte.
    if (text.size() >= 8 && word.size() < 8) {
      std::uint64_t head, expected = 0;
      std::memcpy(&head, text.data(), 8);
      std::memcpy(&expected, word.data(), word.size());
      const std::uint64_t used = (std::uint64_t{1} << (8 * word.size())) - 1;
      return ((head | 0x2020202020202020ull) & used) == expected;
    }
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// A file name as one format writes it, made again only when the name changes:
// a stream names its file once for the many messages after it.
// A diagnostic's file_record number, where it has one, tells without a
// comparison that the file is the one shown last.
class shown_file {
 public:
  template <class Make>
  std::string_view get(const diagnostic& d, Make make) {
    const std::string_view name = *d.file;
    if (!made_ || d.file_record == 0 || d.file_record != file_record_) {
      if (!made_ || name != name_) {
        name_.assign(name);
        shown_.clear();
        make(name, shown_);
        made_ = true;
      }
      file_record_ = d.file_record;
    }
    return shown_;
  }

 private:
  bool made_ = false;
  std::uint64_t file_record_ = 0;
  std::string name_;
  std::string shown_;
};

// Room for the fixed pieces of one message (all but its file and text) in
// each format, with some to spare; the sanitizer builds check every piece.
constexpr std::size_t text_room = 64;    // FILE:65535:65535: warning: TEXT
constexpr std::size_t jsonl_room = 128;  // {"file":..,"line":..,"column":..,..}
constexpr std::size_t sarif_room = 256;  // a result: about 210 bytes
constexpr std::size_t github_room = 64;  // ::warning file=..,line=..,col=..::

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
  // The room each message is written into (see kept_room).
  kept_room& room() { return room_; }

 public:
  void settle() override { room_.settle(); }
  std::string_view written(const std::string& out) const override { return room_.written(out); }
  void taken(std::string& out) override { room_.taken(out); }
  void end(std::string& /*out*/) override { settle(); }

 protected:
  // Writes `bytes` as UTF-8 through `out`, escaped by `escape` (one of the
  // put_... escapes). The ASCII the decoder leaves alone that `Special` does
  // not escape is copied in the pass that looks for the rest; only from the
  // first other byte on is the text decoded and escaped. That is the same as
  // decoding and escaping it all, since both go byte by byte over ASCII.
  // The writer must have room for `bytes`.
  template <class Special, class Escape>
  void put_text(std::string_view bytes, tail_writer& out, Escape escape) {
    std::size_t done = 0;
    if (decoder_.keeps_ascii()) {
      done = put_until_special<or_not_ascii<Special>>(bytes, out);
      if (done == bytes.size()) return;
    }
    const std::string_view rest = utf8(bytes.substr(done));
    out.make_room(rest.size());
    escape(rest, out);
  }

 private:
  text_decoder& decoder_;
  std::string utf8_;
  kept_room room_;
};

// A format whose messages are made with a direct call, which the compiler can
// inline into the loop over a batch of records, in place of a virtual call
// for each: `Format` is the final class that derives from it.
template <class Format>
class direct_formatter : public utf8_formatter {
 protected:
  using utf8_formatter::utf8_formatter;

 public:
  void records(record_formatter& state, std::span<const stream::record> records,
               std::string& out) final {
    auto& format = static_cast<Format&>(*this);
    for (const stream::record& r : records)
      state.take(r, [&](const diagnostic& d) { format.Format::message(d, out); });
  }
};

// FILE:LINE:COLUMN: TEXT, the bytes as they are unless an encoding was chosen,
// which decodes them to UTF-8. With `labelled`, the severity stands before the
// text as GCC prints it (FILE:LINE:COLUMN: warning: TEXT), for matchers that
// want one. What is not a position (line or column 0) is left out, as GCC does
// without a column. A message without a file has no position either: it is
// written as GCC writes its own messages without a location ("cc1: warning:
// ..."), under the program's name, so that no reader takes its line number for
// a file name.
class text_formatter final : public direct_formatter<text_formatter> {
 public:
  text_formatter(bool labelled, text_decoder& decoder)
      : direct_formatter(decoder), labelled_(labelled) {}
  bool shows_level() const override { return labelled_; }
  void message(const diagnostic& d, std::string& out) override {
    const std::string_view file =
        d.file ? file_.get(d,
                           [this](std::string_view name, std::string& shown_name) {
                             append_line_text(shown(name), shown_name);
                           })
               : std::string_view();
    const std::string_view text = shown(d.text);
    tail_writer w(out, room(), text_room + file.size() + text.size());
    if (d.file) {
      w.put_run(file);
      w.put(':');
      if (d.line != 0) {
        w.number(d.line);
        w.put(':');
        if (d.column != 0) {
          w.number(d.column);
          w.put(':');
        }
      }
      w.put(' ');
    } else {
      w.put("diagstream: ");
    }
    if (labelled_) {
      w.put(sarif_level(d.level));
      w.put(": ");
    }
    put_line_text(text, w);
    w.put('\n');
  }

 private:
  std::string_view shown(std::string_view bytes) {
    return decoder().chosen() ? utf8(bytes) : bytes;
  }
  bool labelled_;
  shown_file file_;
};

class jsonl_formatter final : public direct_formatter<jsonl_formatter> {
 public:
  explicit jsonl_formatter(text_decoder& decoder) : direct_formatter(decoder) {}
  void message(const diagnostic& d, std::string& out) override {
    const std::string_view file =
        d.file ? file_.get(d, [this](std::string_view name,
                                     std::string& json) { append_json_string(utf8(name), json); })
               : std::string_view("null");
    tail_writer w(out, room(), jsonl_room + file.size() + d.text.size());
    w.put("{\"file\":");
    w.put_run(file);
    // 0 is no position: null, as a missing file is.
    w.put(",\"line\":");
    put_position(d.line, w);
    w.put(",\"column\":");
    put_position(d.line == 0 ? 0 : d.column, w);
    w.put(",\"severity\":\"");
    w.put(sarif_level(d.level));
    w.put("\",\"text\":\"");
    put_text<json_special>(d.text, w, put_json_contents);
    w.put("\"}\n");
  }

 private:
  static void put_position(unsigned value, tail_writer& w) {
    if (value == 0) w.put("null");
    else w.number(value);
  }
  shown_file file_;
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
class sarif_formatter final : public direct_formatter<sarif_formatter> {
 public:
  sarif_formatter(text_decoder& decoder, const std::vector<std::string>& inputs)
      : direct_formatter(decoder),
        inputs_(inputs.size() > 1 ? inputs : std::vector<std::string>{}) {}
  void begin(std::string& out) override {
    settle();
    out +=
        "{\"version\":\"2.1.0\","
        "\"$schema\":\"https://json.schemastore.org/sarif-2.1.0.json\","
        "\"runs\":[";
    begin_run(out);
  }
  // Each input FILE is a run of its own.
  void next_input(std::string& out) override {
    settle();
    end_run(out);
    out += ',';
    begin_run(out);
  }
  void message(const diagnostic& d, std::string& out) override {
    const severity sev = d.level;
    const std::string_view level = sarif_level(sev);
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
    const std::string_view uri = uri_.get(d, [this](std::string_view name, std::string& json) {
      append_json_string(file_uri(utf8(name)), json);
    });
    tail_writer w(out, room(), sarif_room + uri.size() + d.text.size());
    if (results_++ != 0) w.put(',');
    w.put(result_opening(sev));
    // SARIF wants a message text; an empty one is shown as its level.
    if (d.text.empty()) w.put(level);
    else put_text<json_special>(d.text, w, put_json_contents);
    w.put("\"},\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":");
    w.put_run(uri);
    w.put('}');
    // startLine and startColumn are at least 1: 0 is no position.
    if (d.line != 0) {
      w.put(",\"region\":{\"startLine\":");
      w.number(d.line);
      if (d.column != 0) {
        w.put(",\"startColumn\":");
        w.number(d.column);
      }
      w.put('}');
    }
    w.put("}}]}");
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
    settle();
    end_run(out);
    out += "]}\n";
  }

 private:
  void begin_run(std::string& out) {
    out +=
        "{\"tool\":{\"driver\":{\"name\":\"diagstream\","
        "\"version\":\"" DIAGSTREAM_VERSION "\",\"semanticVersion\":\"" DIAGSTREAM_VERSION
        "\","
        "\"informationUri\":\"" DIAGSTREAM_INFORMATION_URI "\",\"rules\":[";
    append_rule("error", "BuildError", "A build step reported an error.", out);
    out += ',';
    append_rule("warning", "BuildWarning", "A build step reported a warning.", out);
    out += ',';
    append_rule("note", "BuildNote",
                "A build step reported a message that is neither a warning nor an error.", out);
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
  // A result up to its message text: rule, rule index (error, warning, note,
  // as the rules stand in the driver) and level.
  static std::string_view result_opening(severity s) {
    switch (s) {
      case severity::error:
        return "\n{\"ruleId\":\"error\",\"ruleIndex\":0,\"level\":\"error\",\"message\":{\"text\":"
               "\"";
      case severity::warning:
        return "\n{\"ruleId\":\"warning\",\"ruleIndex\":1,\"level\":\"warning\",\"message\":{"
               "\"text\":\"";
      case severity::note: break;
    }
    return "\n{\"ruleId\":\"note\",\"ruleIndex\":2,\"level\":\"note\",\"message\":{\"text\":\"";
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
  shown_file uri_;
};

class github_formatter final : public direct_formatter<github_formatter> {
 public:
  explicit github_formatter(text_decoder& decoder) : direct_formatter(decoder) {}
  void message(const diagnostic& d, std::string& out) override {
    const std::string_view file =
        d.file ? file_.get(d,
                           [this](std::string_view name, std::string& property) {
                             append_github_property(utf8(name), property);
                           })
               : std::string_view();
    tail_writer w(out, room(), github_room + file.size() + d.text.size());
    w.put("::");
    w.put(github_command(d.level));
    if (d.file) {
      w.put(" file=");
      w.put_run(file);
      // The runner is given no line or column that is not a position.
      if (d.line != 0) {
        w.put(",line=");
        w.number(d.line);
        if (d.column != 0) {
          w.put(",col=");
          w.number(d.column);
        }
      }
    }
    w.put("::");
    put_text<github_data_special>(d.text, w, put_github_data);
    w.put('\n');
  }

 private:
  shown_file file_;
};

}  // namespace

// The first eight bytes of `word` as a little-endian number.
constexpr std::uint64_t head_of(std::string_view word) {
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < word.size() && i < 8; ++i)
    head |= std::uint64_t{static_cast<unsigned char>(word[i])} << (8 * i);
  return head;
}

// The level named by a text of at least eight bytes: all three words at once
// on its first eight, lowered as in starts_with_word(). Inline, for the
// message of every record.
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

std::optional<severity> severity_in_text(std::string_view text) {
  if (head_is_enough(text)) return severity_in_head(text);
  // The first letter, lowered, decides which word to try.
  switch (text.empty() ? 0 : text[0] | 0x20) {
    case 'w':
      if (starts_with_word(text, "warning")) return severity::warning;
      break;
    case 'e':
      if (starts_with_word(text, "error")) return severity::error;
      break;
    case 'f':
      if (starts_with_word(text, "fatal")) return severity::error;
      break;
    default: break;
  }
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

template <class Deliver>
void record_formatter::take(const stream::record& r, Deliver deliver) {
  if (r.kind == stream::record_kind::file) {
    file_.assign(r.text);
    has_file_ = !file_.empty();
    // Numbered across all record_formatters, which may share one format.
    static std::uint64_t file_records_read = 0;
    file_record_ = ++file_records_read;
  } else if (r.kind == stream::record_kind::message) {
    const diagnostic d{has_file_ ? std::optional<std::string_view>(file_) : std::nullopt,
                       r.line,
                       r.column,
                       r.text,
                       !wants_level_            ? default_level_
                       : head_is_enough(r.text) ? severity_in_head(r.text).value_or(default_level_)
                                                : severity_of(r.text, default_level_),
                       file_record_};
    deliver(d);
    if (observe_) observe_(d);
  }
}

void record_formatter::on_record(const stream::record& r, std::string& out) {
  take(r, [&](const diagnostic& d) {
    if (format_) format_->message(d, out);
  });
}

void record_formatter::on_records(std::span<const stream::record> records, std::string& out) {
  if (format_) {
    format_->records(*this, records, out);
    return;
  }
  for (const stream::record& r : records) take(r, [](const diagnostic&) {});
}

void formatter::records(record_formatter& state, std::span<const stream::record> records,
                        std::string& out) {
  for (const stream::record& r : records) state.on_record(r, out);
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
  tail_writer w(out, 2 + utf8.size());
  w.put('"');
  put_json_contents(utf8, w);
  w.put('"');
}

void append_line_text(std::string_view text, std::string& out) {
  tail_writer w(out, text.size());
  put_line_text(text, w);
}

void append_github_data(std::string_view text, std::string& out) {
  tail_writer w(out, text.size());
  put_github_data(text, w);
}

void append_github_property(std::string_view text, std::string& out) {
  tail_writer w(out, text.size());
  put_github_property(text, w);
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

constexpr bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

// is_unreserved() of every byte, looked up: a name is written once per file
// record, and starred logs name a long one every few lines.
struct unreserved_table {
  bool of[256];
  constexpr unreserved_table() : of() {
    for (unsigned c = 0; c < 256; ++c) of[c] = is_unreserved(static_cast<unsigned char>(c));
  }
};
constexpr unreserved_table unreserved;

void append_uri_path(std::string_view path, std::string& uri) {
  static constexpr char hex[] = "0123456789ABCDEF";
  tail_writer w(uri, 3 * path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch == '\\' ? '/' : ch);
    if (unreserved.of[c]) {
      w.put(static_cast<char>(c));
    } else {
      w.put('%');
      w.put(hex[c >> 4]);
      w.put(hex[c & 0xF]);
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

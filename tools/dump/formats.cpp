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
// What get() returns is followed by padded_run_slack bytes of padding, so
// that it can be copied with cursor::put_padded_run().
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
        size_ = shown_.size();
        shown_.append(padded_run_slack, '\0');
        made_ = true;
      }
      file_record_ = d.file_record;
    }
    return std::string_view(shown_.data(), size_);
  }

 private:
  bool made_ = false;
  std::uint64_t file_record_ = 0;
  std::string name_;
  std::string shown_;
  std::size_t size_ = 0;  // of shown_ without its padding
};

// Room for the fixed pieces of one message (all but its file and text) in
// each format, with some to spare; the sanitizer builds check every piece.
constexpr std::size_t text_room = 64;    // FILE:65535:65535: warning: TEXT
constexpr std::size_t jsonl_room = 128;  // {"file":..,"line":..,"column":..,..}
constexpr std::size_t sarif_room = 256;  // a result: about 210 bytes
constexpr std::size_t github_room = 64;  // ::warning file=..,line=..,col=..::

std::string_view sarif_level(severity s) { return severity_name(s); }

// A format that writes UTF-8: texts are decoded from the stream's encoding.
// Each message is written into room kept at the end of the output.
class utf8_formatter : public room_formatter {
 protected:
  explicit utf8_formatter(text_decoder& decoder) : decoder_(decoder) {}
  // `bytes` as UTF-8; valid until the next call.
  std::string_view utf8(std::string_view bytes) { return decoder_.utf8(bytes, utf8_); }
  const text_decoder& decoder() const { return decoder_; }

 public:
  void end(std::string& /*out*/) override { settle(); }

 protected:
  // Writes `bytes` as UTF-8 at `c`, escaped by `Escape` where `Special`
  // picks a byte out. The ASCII the decoder leaves alone that `Special` does
  // not escape is copied in the pass that looks for the rest; only from the
  // first other byte on is the text decoded and escaped. That is the same as
  // decoding and escaping it all, since both go byte by byte over ASCII.
  // The cursor's writer must have room for `bytes`.
  template <class Special, class Escape>
  [[gnu::always_inline]] void put_text(std::string_view bytes, cursor& c, tail_writer& w) {
    std::size_t done = 0;
    if (decoder_.keeps_ascii()) {
      done = c.put_until<or_not_ascii<Special>>(bytes);
      if (done == bytes.size()) return;
    }
    c.sync();
    put_decoded<Special, Escape>(bytes.substr(done), w);
    c.reload();
  }

 private:
  // The rest of a text from its first byte that is special or not ASCII.
  template <class Special, class Escape>
  [[gnu::noinline]] void put_decoded(std::string_view bytes, tail_writer& w) {
    const std::string_view rest = utf8(bytes);
    w.make_room(rest.size());
    put_escaped<Special>(rest, w, Escape{});
  }

  text_decoder& decoder_;
  std::string utf8_;
};

// A format whose messages are made with a direct call, which the compiler can
// inline into the loop over a batch of records, in place of a virtual call
// for each: `Format` is the final class that derives from it.
template <class Format>
class direct_formatter : public utf8_formatter {
 protected:
  using utf8_formatter::utf8_formatter;

 public:
  // One writer for the batch, which each message asks for its room.
  void records(record_formatter& state, std::span<const stream::record> records,
               std::string& out) final {
    auto& format = static_cast<Format&>(*this);
    tail_writer w(out, room(), 0);
    for (const stream::record& r : records)
      state.take(r, [&](const diagnostic& d) { format.Format::put_message(d, w); });
  }
  void message(const diagnostic& d, std::string& out) final {
    tail_writer w(out, room(), 0);
    static_cast<Format&>(*this).put_message(d, w);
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
  [[gnu::always_inline]] void put_message(const diagnostic& d, tail_writer& w) {
    // The name as shown, and the colon after it.
    const std::string_view file =
        d.file ? file_.get(d,
                           [this](std::string_view name, std::string& shown_name) {
                             append_line_text(shown(name), shown_name);
                             shown_name += ':';
                           })
               : std::string_view();
    const std::string_view text = shown(d.text);
    w.ensure(text_room + file.size() + text.size());
    cursor c(w);
    if (d.file) {
      c.put_padded_run(file);
      if (d.line != 0) {
        c.number(d.line);
        c.put(':');
        if (d.column != 0) {
          c.number(d.column);
          c.put(':');
        }
      }
      c.put(' ');
    } else {
      c.put("diagstream: ");
    }
    if (labelled_) c.put(label(d.level));
    const std::size_t plain = c.put_until<line_break_special>(text);
    if (plain != text.size()) {
      c.sync();
      put_escaped_from<line_break_special>(text, plain, w, escape_line_break{});
      c.reload();
    }
    c.put('\n');
  }

 private:
  std::string_view shown(std::string_view bytes) {
    return decoder().chosen() ? utf8(bytes) : bytes;
  }
  // The level and the colon and space after it.
  static const padded_word& label(severity s) {
    static constexpr padded_word labels[] = {padded("error: "), padded("warning: "),
                                             padded("note: ")};
    return labels[static_cast<int>(s)];
  }
  bool labelled_;
  shown_file file_;
};

class jsonl_formatter final : public direct_formatter<jsonl_formatter> {
 public:
  explicit jsonl_formatter(text_decoder& decoder) : direct_formatter(decoder) {}
  [[gnu::always_inline]] void put_message(const diagnostic& d, tail_writer& w) {
    // Everything up to the line, which follows the file.
    const std::string_view opening =
        d.file ? file_.get(d,
                           [this](std::string_view name, std::string& json) {
                             json = "{\"file\":";
                             append_json_string(utf8(name), json);
                             json += ",\"line\":";
                           })
               : std::string_view("{\"file\":null,\"line\":");
    w.ensure(jsonl_room + opening.size() + d.text.size());
    cursor c(w);
    if (d.file) c.put_padded_run(opening);
    else c.put_run(opening);
    // 0 is no position: null, as a missing file is.
    put_position(d.line, c);
    c.put(",\"column\":");
    put_position(d.line == 0 ? 0 : d.column, c);
    c.put(severity_and_text(d.level));
    put_text<json_special, escape_json>(d.text, c, w);
    c.put("\"}\n");
  }

 private:
  [[gnu::always_inline]] static void put_position(unsigned value, cursor& c) {
    if (value == 0) c.put("null");
    else c.number(value);
  }
  // The severity and what stands between it and the text, in two moves.
  static const padded_piece<32>& severity_and_text(severity s) {
    static constexpr padded_piece<32> pieces[] = {
        padded<32>(",\"severity\":\"error\",\"text\":\""),
        padded<32>(",\"severity\":\"warning\",\"text\":\""),
        padded<32>(",\"severity\":\"note\",\"text\":\""),
    };
    return pieces[static_cast<int>(s)];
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
  [[gnu::always_inline]] void put_message(const diagnostic& d, tail_writer& w) {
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
    // What follows the text, up to its line: the location's file, and the
    // region's opening (left out where the line is no position).
    const std::string_view location = uri_.get(d, [this](std::string_view name, std::string& json) {
      json = "\"},\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":";
      // A URI holds no byte that a JSON string escapes: it is quoted as it is.
      json += '"';
      append_file_uri(utf8(name), json);
      json += '"';
      json += '}';
      json += region_opening;
    });
    w.ensure(sarif_room + location.size() + d.text.size());
    cursor c(w);
    if (results_++ != 0) c.put(',');
    put_result_opening(sev, c);
    // SARIF wants a message text; an empty one is shown as its level.
    if (d.text.empty()) c.put_run(level);
    else put_text<json_special, escape_json>(d.text, c, w);
    // startLine and startColumn are at least 1: 0 is no position.
    if (d.line != 0) {
      c.put_padded_run(location);
      c.number(d.line);
      if (d.column != 0) {
        c.put(",\"startColumn\":");
        c.number(d.column);
      }
      c.put('}');
    } else {
      c.put_padded_run(location.substr(0, location.size() - (sizeof region_opening - 1)));
    }
    c.put("}}]}");
  }
  // A stream that ends early is a failed run (of its FILE), and says why.
  // The problem is the dump's own words and a FILE name as given, not text
  // of the build: UTF-8 of its own bytes, not decoded with --encoding.
  void incomplete(std::string_view problem) override {
    successful_ = false;
    notifications_ += notifications_.empty() ? "\n" : ",\n";
    notifications_ += "{\"level\":\"error\",\"message\":{\"text\":";
    problem_.clear();
    append_valid_utf8(problem, problem_);
    append_json_string(problem_, notifications_);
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
  static constexpr char region_opening[] = ",\"region\":{\"startLine\":";
  // A result up to its message text: rule, rule index (error, warning, note,
  // as the rules stand in the driver) and level; each a literal of its own
  // length, copied with moves.
  [[gnu::always_inline]] static void put_result_opening(severity s, cursor& c) {
    switch (s) {
      case severity::error:
        c.put(
            "\n{\"ruleId\":\"error\",\"ruleIndex\":0,\"level\":\"error\",\"message\":{\"text\":\"");
        return;
      case severity::warning:
        c.put(
            "\n{\"ruleId\":\"warning\",\"ruleIndex\":1,\"level\":\"warning\",\"message\":{"
            "\"text\":\"");
        return;
      case severity::note: break;
    }
    c.put("\n{\"ruleId\":\"note\",\"ruleIndex\":2,\"level\":\"note\",\"message\":{\"text\":\"");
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
  std::string problem_;
  std::vector<std::string> inputs_;
  std::size_t run_ = 0;
  shown_file uri_;
};

class github_formatter final : public direct_formatter<github_formatter> {
 public:
  explicit github_formatter(text_decoder& decoder) : direct_formatter(decoder) {}
  [[gnu::always_inline]] void put_message(const diagnostic& d, tail_writer& w) {
    // The file property, and the line's name after it (left out where the
    // line is no position).
    const std::string_view file =
        d.file ? file_.get(d,
                           [this](std::string_view name, std::string& property) {
                             property = " file=";
                             append_github_property(utf8(name), property);
                             property += line_opening;
                           })
               : std::string_view();
    w.ensure(github_room + file.size() + d.text.size());
    cursor c(w);
    c.put(command(d.level));
    if (d.file) {
      // The runner is given no line or column that is not a position.
      if (d.line != 0) {
        c.put_padded_run(file);
        c.number(d.line);
        if (d.column != 0) {
          c.put(",col=");
          c.number(d.column);
        }
      } else {
        c.put_padded_run(file.substr(0, file.size() - (sizeof line_opening - 1)));
      }
    }
    c.put("::");
    put_text<github_data_special, escape_github_data>(d.text, c, w);
    c.put('\n');
  }

 private:
  static constexpr char line_opening[] = ",line=";
  static const padded_word& command(severity s) {
    static constexpr padded_word commands[] = {padded("::error"), padded("::warning"),
                                               padded("::notice")};
    return commands[static_cast<int>(s)];
  }
  shown_file file_;
};

}  // namespace

std::optional<severity> severity_in_short_text(std::string_view text) {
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

std::uint64_t next_file_record_number() {
  static std::uint64_t read = 0;
  return ++read;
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

#if defined(__SSE2__)
// The bytes of `v` that is_unreserved() takes: '-', '.', '/' and the digits
// (0x2D-0x39), the letters in either case, '_' and '~'.
inline __m128i unreserved_bytes(__m128i v) {
  const auto in_range = [](__m128i x, char low, char high) {
    const __m128i from_low = _mm_sub_epi8(x, _mm_set1_epi8(low));
    return _mm_cmpeq_epi8(_mm_min_epu8(from_low, _mm_set1_epi8(static_cast<char>(high - low))),
                          from_low);
  };
  return _mm_or_si128(_mm_or_si128(in_range(v, 0x2D, 0x39),
                                   in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z')),
                      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')),
                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('~'))));
}
#endif

void append_uri_path(std::string_view path, std::string& uri) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const std::size_t n = path.size();
  tail_writer w(uri, 3 * n);
  char* const start = w.place(3 * n);
  char* to = start;
  const auto put_byte = [&to](char ch) {
    const auto c = static_cast<unsigned char>(ch == '\\' ? '/' : ch);
    if (unreserved.of[c]) {
      *to++ = static_cast<char>(c);
    } else {
      to[0] = '%';
      to[1] = hex[c >> 4];
      to[2] = hex[c & 0xF];
      to += 3;
    }
  };
  std::size_t at = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, with '\' made '/', stored whole where all of
  // them stay as they are: most names have no byte that does not.
  const auto slashed = [](__m128i v) {
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return _mm_or_si128(_mm_andnot_si128(backslash, v),
                        _mm_and_si128(backslash, _mm_set1_epi8('/')));
  };
  for (; at + 16 <= n; at += 16) {
    const __m128i v = slashed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(path.data() + at)));
    if (_mm_movemask_epi8(unreserved_bytes(v)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
      to += 16;
    } else {
      for (std::size_t i = at; i < at + 16; ++i) put_byte(path[i]);
    }
  }
  if (at < n && n >= 16) {
    // The last sixteen bytes at once where all stay as they are: those before
    // `at` then went out one for one, and are the last written.
    const __m128i v =
        slashed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(path.data() + n - 16)));
    if (_mm_movemask_epi8(unreserved_bytes(v)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to - (at - (n - 16))), v);
      to += n - at;
      at = n;
    }
  }
#endif
  for (; at < n; ++at) put_byte(path[at]);
  w.advance(static_cast<std::size_t>(to - start));
}

}  // namespace

void append_file_uri(std::string_view name, std::string& uri) {
  const std::size_t root = windows_root(name);
  if (root == 3) {
    // file:///C:/dir/a.c
    uri += "file:///";
    uri += name[0];
    uri += ":/";
    append_uri_path(name.substr(3), uri);
  } else if (root != 0) {
    // \\host\share\a.c: file://host/share/a.c
    uri += "file://";
    append_uri_path(name.substr(2), uri);
  } else {
    // A POSIX absolute name, or a relative reference (with any ':' escaped, so
    // that its first segment is never taken for a scheme).
    if (!name.empty() && is_separator(name[0])) uri += "file://";
    append_uri_path(name, uri);
  }
}

std::string file_uri(std::string_view name) {
  std::string uri;
  append_file_uri(name, uri);
  return uri;
}

}  // namespace diagstream::dump

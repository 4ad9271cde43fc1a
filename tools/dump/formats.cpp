#include "formats.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "report_formats.h"
#include "text_writer.h"
#include "version.h"

namespace diagstream::dump {
namespace {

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

// SARIF knows no level above error.
std::string_view sarif_level(severity s) { return s == severity::warning ? "warning" : "error"; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether `text` starts with `word` (lower-case ASCII) in any case.
bool starts_with_word(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// `text` without the word of its own level that opens it (as every keyword
// line's does) and the blanks or colon after it, so that a label before it
// does not say the level twice: "warning: unused x", not "warning: warning
// unused x". The word counts only as a word of its own, followed by a blank
// or a colon ("warnings follow" stays whole), and a text that is the word
// alone, or nothing more than it with a colon, stays whole: readers make no
// mark for an empty message.
std::string_view without_level_word(std::string_view text, severity level) {
  static constexpr std::string_view fatal_words[] = {"fatal error", "fatal"};
  static constexpr std::string_view error_words[] = {"error"};
  static constexpr std::string_view warning_words[] = {"warning"};
  std::span<const std::string_view> words = warning_words;
  if (level == severity::error) words = error_words;
  if (level == severity::fatal) words = fatal_words;
  for (const std::string_view word : words) {
    if (!starts_with_word(text, word)) continue;
    std::size_t at = word.size();
    if (at == text.size() || (!is_blank(text[at]) && text[at] != ':')) continue;
    while (at < text.size() && is_blank(text[at])) ++at;
    if (at < text.size() && text[at] == ':') ++at;
    while (at < text.size() && is_blank(text[at])) ++at;
    return at == text.size() ? text : text.substr(at);
  }
  return text;
}

// gcc's text for a message: without its level word, and an empty text shown
// as its level, as SARIF shows it, since readers make no mark for an empty
// message.
std::string_view labelled_text(std::string_view text, severity level) {
  return text.empty() ? severity_name(level) : without_level_word(text, level);
}

// A format that writes UTF-8: texts are decoded from the stream's encoding.
class utf8_formatter : public formatter {
 protected:
  explicit utf8_formatter(text_decoder& decoder) : decoder_(decoder) {}
  // `bytes` as UTF-8; valid until the next call.
  std::string_view utf8(std::string_view bytes) { return decoder_.utf8(bytes, utf8_); }
  const text_decoder& decoder() const { return decoder_; }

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
               output_buffer& out) final {
    auto& format = static_cast<Format&>(*this);
    tail_writer w(out, 0);
    for (const stream::record& r : records)
      state.take(r, [&](const diagnostic& d) { format.Format::put_message(d, w); });
  }
  void message(const diagnostic& d, output_buffer& out) final {
    tail_writer w(out, 0);
    static_cast<Format&>(*this).put_message(d, w);
  }
};

// FILE:LINE:COLUMN: TEXT, the bytes as they are unless an encoding was chosen,
// which decodes them to UTF-8. With `labelled`, the level stands before the
// text as GCC prints it (FILE:LINE:COLUMN: warning: TEXT, error:, fatal
// error:), for matchers that want one, and the text does not say it again. What is not a position
// (line or column 0) is left out, as GCC does without a column. A message without a file has no
// position either: it is written as GCC writes its own messages without a location ("cc1: warning:
// ..."), under the program's name, so that no reader takes its line number for
// a file name.
class text_formatter final : public direct_formatter<text_formatter> {
 public:
  text_formatter(bool labelled, text_decoder& decoder)
      : direct_formatter(decoder), labelled_(labelled) {}
  [[gnu::always_inline]] void put_message(const diagnostic& d, tail_writer& w) {
    // The name as shown, and the colon after it.
    const std::string_view file =
        d.file ? file_.get(d,
                           [this](std::string_view name, std::string& shown_name) {
                             append_line_text(shown(name), shown_name);
                             shown_name += ':';
                           })
               : std::string_view();
    const std::string_view text = labelled_ ? labelled_text(shown(d.text), d.level) : shown(d.text);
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
    static constexpr padded_word labels[] = {padded("warning: "), padded("error: "),
                                             padded("fatal error: ")};
    static_assert(static_cast<int>(severity::warning) == 0 &&
                  static_cast<int>(severity::error) == 1 && static_cast<int>(severity::fatal) == 2);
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
        padded<32>(",\"severity\":\"warning\",\"text\":\""),
        padded<32>(",\"severity\":\"error\",\"text\":\""),
        padded<32>(",\"severity\":\"fatal\",\"text\":\""),
    };
    return pieces[static_cast<int>(s)];
  }
  shown_file file_;
};

// One SARIF 2.1.0 log that GitHub code scanning accepts: every result has a
// location. Messages without a file are no finding in any file; they go to
// the run's invocation as tool execution notifications, which the upload
// accepts and shows nowhere as a code alert.
class sarif_formatter final : public direct_formatter<sarif_formatter> {
 public:
  sarif_formatter(text_decoder& decoder, const std::vector<std::string>& inputs)
      : direct_formatter(decoder),
        inputs_(inputs.size() > 1 ? inputs : std::vector<std::string>{}) {}
  void begin(output_buffer& out) override {
    out +=
        "{\"version\":\"2.1.0\","
        "\"$schema\":\"https://json.schemastore.org/sarif-2.1.0.json\","
        "\"runs\":[";
    begin_run(out);
  }
  // Each input FILE is a run of its own.
  void next_input(output_buffer& out) override {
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
  void end(output_buffer& out) override {
    end_run(out);
    out += "]}\n";
  }

 private:
  void begin_run(output_buffer& out) {
    out +=
        "{\"tool\":{\"driver\":{\"name\":\"diagstream\","
        "\"version\":\"" DIAGSTREAM_VERSION "\",\"semanticVersion\":\"" DIAGSTREAM_VERSION
        "\","
        "\"informationUri\":\"" DIAGSTREAM_INFORMATION_URI "\",\"rules\":[";
    append_rule("error", "BuildError", "A build step reported an error.", "error", out);
    out += ',';
    append_rule("warning", "BuildWarning", "A build step reported a warning.", "warning", out);
    out += ',';
    append_rule("fatal", "BuildFatalError",
                "A build step reported a fatal error, after which it stopped.", "error", out);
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
  void end_run(output_buffer& out) {
    out += "\n],\"invocations\":[{\"executionSuccessful\":";
    out += successful_ ? "true" : "false";
    out += ",\"toolExecutionNotifications\":[";
    out += notifications_;
    out += "\n]}]}";
    notifications_.clear();
    successful_ = true;
  }
  static void append_rule(std::string_view id, std::string_view name, std::string_view what,
                          std::string_view level, output_buffer& out) {
    out += "{\"id\":\"";
    out += id;
    out += "\",\"name\":\"";
    out += name;
    out += "\",\"shortDescription\":{\"text\":\"";
    out += what;
    out += "\"},\"fullDescription\":{\"text\":\"";
    out += what;
    out +=
        " The level is the one the build log gave the line: *Warning*, **Error** or **Fatal** "
        "before a starred line, warning or error at the start of a keyword line's message.\"}";
    out += ",\"help\":{\"text\":\"See the build log and the message at its location.\"}";
    out += ",\"helpUri\":\"" DIAGSTREAM_INFORMATION_URI "\"";
    out += ",\"defaultConfiguration\":{\"level\":\"";
    out += level;
    out += "\"}}";
  }
  static constexpr char region_opening[] = ",\"region\":{\"startLine\":";
  // A result up to its message text: rule, rule index (error, warning, fatal,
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
      case severity::fatal: break;
    }
    c.put("\n{\"ruleId\":\"fatal\",\"ruleIndex\":2,\"level\":\"error\",\"message\":{\"text\":\"");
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
    static constexpr padded_word commands[] = {padded("::warning"), padded("::error"),
                                               padded("::error")};
    return commands[static_cast<int>(s)];
  }
  shown_file file_;
};

}  // namespace

void record_formatter::on_record(const stream::record& r, output_buffer& out) {
  take(r, [&](const diagnostic& d) {
    if (format_) format_->message(d, out);
  });
}

void record_formatter::on_records(std::span<const stream::record> records, output_buffer& out) {
  if (format_) {
    format_->records(*this, records, out);
    return;
  }
  for (const stream::record& r : records) take(r, [](const diagnostic&) {});
}

void formatter::records(record_formatter& state, std::span<const stream::record> records,
                        output_buffer& out) {
  for (const stream::record& r : records) state.on_record(r, out);
}

std::span<const std::string_view> format_names() {
  static constexpr std::string_view names[] = {"text",       "gcc",      "jsonl",
                                               "sarif",      "github",   "codeclimate",
                                               "checkstyle", "markdown", "html"};
  return names;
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

void append_json_string(std::string_view utf8, output_buffer& out) {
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

}  // namespace diagstream::dump

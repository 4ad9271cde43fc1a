// The text and gcc formats: one line a message, for people, editors and the
// matchers of build tools.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "dump/direct_formatter.h"
#include "dump/escapes.h"

namespace diagstream::dump {
namespace {

// Room for the fixed pieces of one message (all but its file and text), with
// some to spare; the sanitizer builds check every piece.
constexpr std::size_t text_room = 64;  // FILE:65535:65535: warning: TEXT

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

// FILE:LINE:COLUMN: TEXT, the bytes as they are unless an encoding was chosen,
// which decodes them to UTF-8. With `labelled`, the level stands before the
// text as GCC prints it (FILE:LINE:COLUMN: warning: TEXT, error:, fatal
// error:), for matchers that want one, and the text does not say it again. What is not a position
// (line or column 0) is left out, as GCC does without a column. A message without a file has no
// position either: it is written as GCC writes its own messages without a location ("cc1: warning:
// ..."), under the program's name, so that no reader takes its line number for
// a file name.
// gcc names a file by the path rule (a path an editor opens: slashes, no
// blanks or MSBuild node prefix, relative under the root, the editor's own
// working directory by default); text keeps the stream's bytes.
class text_formatter final : public direct_formatter<text_formatter> {
 public:
  text_formatter(bool labelled, text_decoder& decoder, const path_rule& paths)
      : direct_formatter(decoder), labelled_(labelled), paths_(paths) {}
  [[gnu::always_inline]] void put_message(const diagnostic& d, tail_writer& w) {
    // The name as shown, and the colon after it.
    const std::string_view file =
        d.file ? file_.get(d, [this](std::string_view name,
                                     std::string& shown_name) { show_name(name, shown_name); })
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
  // A file's name as shown, and the colon after it: made once for each file
  // record, out of the loop over messages.
  [[gnu::noinline]] void show_name(std::string_view name, std::string& shown_name) {
    const std::string_view as_is = shown(name);
    append_line_text(labelled_ ? paths_.clean(as_is, cleaned_).path : as_is, shown_name);
    shown_name += ':';
  }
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
  path_rule paths_;
  std::string cleaned_;  // a name the rule made anew
  shown_file file_;
};

}  // namespace

std::unique_ptr<formatter> make_text_formatter(bool labelled, text_decoder& decoder,
                                               const path_rule& paths) {
  return std::make_unique<text_formatter>(labelled, decoder, paths);
}

}  // namespace diagstream::dump

// GitHub Actions workflow commands: an annotation a message.
#include <memory>
#include <string>
#include <string_view>

#include "dump/direct_formatter.h"
#include "dump/escapes.h"

namespace diagstream::dump {
namespace {

// Room for the fixed pieces of one command (all but its file and text), with
// some to spare; the sanitizer builds check every piece.
constexpr std::size_t github_room = 64;  // ::warning file=..,line=..,col=..::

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

std::unique_ptr<formatter> make_github_formatter(text_decoder& decoder) {
  return std::make_unique<github_formatter>(decoder);
}

}  // namespace diagstream::dump

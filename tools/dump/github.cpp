// GitHub Actions workflow commands: an annotation a message.
#include <cstdint>
#include <memory>
#include <optional>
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
  github_formatter(text_decoder& decoder, const std::optional<std::string>& baseline,
                   const path_rule& paths)
      : direct_formatter(decoder), baseline_(baseline), paths_(paths) {}
  // With a baseline, only new findings are annotated: a step shows no more
  // than 10 warnings and 10 errors, which must be the ones the change made.
  // The rest are counted in one notice at the end.
  // Each finding once, as the counts beside it count them.
  bool writes_repeats() const override { return false; }
  void compared(const diagnostic& d, finding_state state, output_buffer& out) override {
    if (state == finding_state::new_finding) message(d, out);
    else ++left_out_;
  }
  void fixed(const diagnostic& /*d*/, output_buffer& /*out*/) override { ++fixed_; }
  void end(output_buffer& out) override {
    if (!baseline_ || (left_out_ == 0 && fixed_ == 0)) return;
    std::string text = "diagstream: only new findings are annotated; ";
    text += std::to_string(left_out_);
    text += left_out_ == 1 ? " finding" : " findings";
    text += " of the baseline left out, ";
    text += std::to_string(fixed_);
    text += " fixed, against ";
    append_valid_utf8(*baseline_, text);
    std::string command = "::notice::";
    append_github_data(text, command);
    command += '\n';
    out += command;
  }
  [[gnu::always_inline]] void put_message(const diagnostic& d, tail_writer& w) {
    // The file property, and the line's name after it (left out where the
    // line is no position).
    const std::string_view file =
        d.file
            ? file_.get(d,
                        [this](std::string_view name, std::string& property) {
                          // By the path rule: the runner links an annotation
                          // to a file by its path in the repository.
                          property = " file=";
                          append_github_property(paths_.clean(utf8(name), cleaned_).path, property);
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
  std::optional<std::string> baseline_;
  path_rule paths_;
  std::string cleaned_;
  std::uint64_t left_out_ = 0;
  std::uint64_t fixed_ = 0;
};

}  // namespace

std::unique_ptr<formatter> make_github_formatter(text_decoder& decoder,
                                                 const std::optional<std::string>& baseline,
                                                 const path_rule& paths) {
  return std::make_unique<github_formatter>(decoder, baseline, paths);
}

}  // namespace diagstream::dump

// JSON Lines: one JSON object a message.
#include <memory>
#include <string>
#include <string_view>

#include "dump/direct_formatter.h"
#include "dump/escapes.h"

namespace diagstream::dump {
namespace {

// Room for the fixed pieces of one message (all but its file and text), with
// some to spare; the sanitizer builds check every piece.
constexpr std::size_t jsonl_room = 128;  // {"file":..,"line":..,"column":..,..}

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
    if (const auto& state = baseline_state()) c.put(state_closing(*state));
    else c.put("\"}\n");
  }
  // With a baseline, each object ends with what its finding is: "new",
  // "unchanged" or "updated", and "absent" for the baseline's fixed ones,
  // which come after the others.
  void fixed(const diagnostic& d, output_buffer& out) override {
    compared(d, finding_state::fixed, out);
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
  static const padded_piece<32>& state_closing(finding_state s) {
    static constexpr padded_piece<32> pieces[] = {
        padded<32>("\",\"baseline\":\"new\"}\n"),
        padded<32>("\",\"baseline\":\"unchanged\"}\n"),
        padded<32>("\",\"baseline\":\"updated\"}\n"),
        padded<32>("\",\"baseline\":\"absent\"}\n"),
    };
    return pieces[static_cast<int>(s)];
  }
  shown_file file_;
};

}  // namespace

std::unique_ptr<formatter> make_jsonl_formatter(text_decoder& decoder) {
  return std::make_unique<jsonl_formatter>(decoder);
}

}  // namespace diagstream::dump

// SARIF 2.1.0, for code scanning and the viewers of static analysis results.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/finding_key.h"
#include "dump/direct_formatter.h"
#include "dump/escapes.h"
#include "dump/tally.h"
#include "version.h"

namespace diagstream::dump {
namespace {

// Room for the fixed pieces of one result (all but its file and text), with
// some to spare; the sanitizer builds check every piece.
constexpr std::size_t sarif_room = 320;  // a result: about 280 bytes

// SARIF knows no level above error.
std::string_view sarif_level(severity s) { return s == severity::warning ? "warning" : "error"; }

// Distinct rule ids, numbered from 0 in the order first seen. An id of up to
// 16 bytes (nearly all: C4996, -Wunused-variable) is found as two words in an
// open table at most half full, without a hash of its bytes or a compare of
// them; all are kept in a string_index, which numbers the longer ones.
class rule_numbers {
 public:
  std::uint64_t number(std::string_view id) {
    if (id.size() > 16) return ids_.insert(id).number;
    std::uint64_t a = 0, b = 0;  // ids hold no NUL: the padding tells the length
    std::memcpy(&a, id.data(), std::min<std::size_t>(id.size(), 8));
    if (id.size() > 8) std::memcpy(&b, id.data() + 8, id.size() - 8);
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(a, b) & mask;; i = (i + 1) & mask) {
      slot& s = slots_[i];
      if (s.number == 0) {
        s = {a, b, ids_.insert(id).number + 1};
        ++used_;
        return s.number - 1;
      }
      if (s.a == a && s.b == b) return s.number - 1;
    }
  }
  std::size_t size() const { return ids_.size(); }
  std::string_view operator[](std::uint64_t number) const { return ids_[number]; }

 private:
  struct slot {
    std::uint64_t a = 0, b = 0;
    std::uint64_t number = 0;  // + 1; 0: empty
  };
  static std::size_t slot_of(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  void grow() {
    std::vector<slot> old(slots_.empty() ? 64 : slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const slot& s : old) {
      if (s.number == 0) continue;
      std::size_t i = slot_of(s.a, s.b) & mask;
      while (slots_[i].number != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<slot> slots_;
  std::size_t used_ = 0;
  string_index ids_;
};

// One SARIF 2.1.0 log that GitHub code scanning accepts: every result has a
// location. Messages without a file are no finding in any file; they go to
// the run's invocation as tool execution notifications, which the upload
// accepts and shows nowhere as a code alert.
class sarif_formatter final : public direct_formatter<sarif_formatter> {
 public:
  sarif_formatter(text_decoder& decoder, const std::vector<std::string>& inputs,
                  const path_rule& paths)
      : direct_formatter(decoder),
        inputs_(inputs.size() > 1 ? inputs : std::vector<std::string>{}),
        paths_(paths) {}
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
      // By the path rule: a relative one is relative to the run's %SRCROOT%,
      // the root, where there is one.
      const std::string_view path = paths_.clean(utf8(name), cleaned_).path;
      json += diagnostics::path_to_uri(path);
      seed_ = diagnostics::path_seed(paths_.clean(name, cleaned_).path);
      json += '"';
      if (!paths_.root().empty() && !diagnostics::is_absolute_name(path))
        json += ",\"uriBaseId\":\"%SRCROOT%\"";
      json += '}';
      json += region_opening;
    });
    const std::string_view rule = rule_of(d.text);
    w.ensure(sarif_room + rule.size() + location.size() + d.text.size());
    cursor c(w);
    if (results_++ != 0) c.put(',');
    if (rule.empty()) put_result_opening(sev, c);
    else put_rule_result_opening(rule, sev, c);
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
    c.put("}}]");
    // Compared with a baseline: the finding's key, by which code scanning
    // follows a result from one analysis to the next as the comparison does
    // (versioned, as stored analyses keep it), and what the result is
    // against the baseline. Without one the key is not made: a streaming
    // format pays for nothing it does not write.
    if (const auto& state = baseline_state()) {
      c.put(",\"partialFingerprints\":{\"diagstream/v1\":\"");
      const std::string hex =
          diagnostics::fingerprint_hex(diagnostics::key_of(seed_, d.text, key_));
      c.put_run(hex);
      c.put("\"}");
      c.put(state_property(*state));
    }
    c.put('}');
  }
  // With a baseline, every result has its baselineState, and the baseline's
  // fixed findings are results of their own, "absent".
  void fixed(const diagnostic& d, output_buffer& out) override {
    // One without a file was a notification, not a result, of the baseline.
    if (d.file) compared(d, finding_state::fixed, out);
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
    out += '{';
    if (run_ < inputs_.size()) {
      // A category of its own for each input FILE's run, stable across runs.
      out += "\"automationDetails\":{\"id\":";
      std::string id = "diagstream/";
      append_valid_utf8(inputs_[run_], id);
      id += '/';
      append_json_string(id, out);
      out += "},";
    }
    if (!paths_.root().empty()) {
      // Where the relative names are: the root, as a URI that ends in '/'.
      out += "\"originalUriBaseIds\":{\"%SRCROOT%\":{\"uri\":\"";
      out += diagnostics::path_to_uri(paths_.root());
      out += "\"}},";
    }
    ++run_;
    out += "\"results\":[";
    results_ = 0;
  }
  // The driver, after the results: its rules are the levels' and those of the
  // codes the results named, in the order of their numbers.
  void put_tool(output_buffer& out) {
    out +=
        ",\"tool\":{\"driver\":{\"name\":\"diagstream\","
        "\"version\":\"" DIAGSTREAM_VERSION "\",\"semanticVersion\":\"" DIAGSTREAM_VERSION
        "\","
        "\"informationUri\":\"" DIAGSTREAM_INFORMATION_URI "\",\"rules\":[";
    append_rule("error", "BuildError", "A build step reported an error.", "error", out);
    out += ',';
    append_rule("warning", "BuildWarning", "A build step reported a warning.", "warning", out);
    out += ',';
    append_rule("fatal", "BuildFatalError",
                "A build step reported a fatal error, after which it stopped.", "error", out);
    for (std::size_t i = 0; i < rules_.size(); ++i) append_code_rule(rules_[i], out);
    out += "]}}";
    rules_ = rule_numbers();
  }
  void end_run(output_buffer& out) {
    out += "\n],\"invocations\":[{\"executionSuccessful\":";
    out += successful_ ? "true" : "false";
    out += ",\"toolExecutionNotifications\":[";
    out += notifications_;
    out += "\n]}]";
    put_tool(out);
    out += '}';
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
  // A rule named by its code: where the build names one, it says what it is.
  static void append_code_rule(std::string_view id, output_buffer& out) {
    out += ",{\"id\":\"";
    out += id;  // ASCII letters, digits and - _ . + = #: nothing to escape
    out += "\",\"shortDescription\":{\"text\":\"";
    out += id;
    out += "\"},\"fullDescription\":{\"text\":\"Messages of the build that name ";
    out += id;
    out += ", as their tool calls the diagnostic.\"}";
    out += ",\"help\":{\"text\":\"See the documentation of the tool that reported ";
    out += id;
    out += ".\"}}";
  }
  // A result of a code's rule up to its message text; the rules of the codes
  // come after the levels' three, in the order first named.
  void put_rule_result_opening(std::string_view rule, severity s, cursor& c) {
    c.put("\n{\"ruleId\":\"");
    c.put_run(rule);
    c.put("\",\"ruleIndex\":");
    const std::uint64_t index = 3 + rules_.number(rule);
    if (index <= 0xFFFFFFFFu) c.number(static_cast<unsigned>(index));
    else c.put_run(std::to_string(index));
    if (s == severity::warning) c.put(",\"level\":\"warning\",\"message\":{\"text\":\"");
    else c.put(",\"level\":\"error\",\"message\":{\"text\":\"");
  }
  static const padded_piece<32>& state_property(finding_state s) {
    static constexpr padded_piece<32> pieces[] = {
        padded<32>(",\"baselineState\":\"new\""),
        padded<32>(",\"baselineState\":\"unchanged\""),
        padded<32>(",\"baselineState\":\"updated\""),
        padded<32>(",\"baselineState\":\"absent\""),
    };
    return pieces[static_cast<int>(s)];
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
  path_rule paths_;
  std::string cleaned_;  // a name the rule made anew
  shown_file uri_;
  // The codes the run's results named, numbered in the order first named.
  rule_numbers rules_;
  std::uint64_t seed_ = 0;  // of the clean path of the file shown last
  std::string key_;
};

}  // namespace

std::unique_ptr<formatter> make_sarif_formatter(text_decoder& decoder,
                                                const std::vector<std::string>& inputs,
                                                const path_rule& paths) {
  return std::make_unique<sarif_formatter>(decoder, inputs, paths);
}

}  // namespace diagstream::dump

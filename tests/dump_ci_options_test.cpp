// diagstream-dump's options for CI: --fail-on, --summary and several input
// FILEs, run as a user runs them. The level is the record's class, whatever
// its text says.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "process.h"
#include "stream_builder.h"

namespace diagstream::testing {
namespace {

// The tests share one scratch folder: a stream is written there under a short name, the dump is
// run on that name by a shell, and its exit status and captured output are compared with exact
// values.
class dump_ci_options : public scratch_test {};

// Texts that name another level than their class, so that a reader that
// takes the level from the text is caught.
const std::string with_warning =
    stream(file("a.c") + message(1, "error named", warning_class) + message(2, "warning w"));
// One message of each level. The error's text names no level at all, so only its class can raise
// the gate, and the gate must look past the warning that comes first.
const std::string with_error =
    stream(file("a.c") + message(1, "warning w") + message(2, "Undefined symbol", error_class));
const std::string with_fatal =
    stream(file("a.c") + message(1, "Out of memory", fatal_class) + message(2, "warning w"));
// Holds a file record but no message, so it can neither raise a gate nor count as a file in the
// summary.
const std::string no_messages = stream(file("a.c"));

// Each stream is read under several levels. A fatal message also meets the error gate, since it
// ranks above it, while an error passes the fatal gate with status 0.
TEST_F(dump_ci_options, fail_on_exits_4_when_a_message_at_or_above_the_level_was_read) {
  write("warning", with_warning);
  write("error", with_error);
  write("fatal", with_fatal);
  write("none", no_messages);
  struct gate_case {
    const char* level;
    const char* input;
    int status;
  };
  for (const gate_case c : {gate_case{"error", "error", 4}, gate_case{"error", "warning", 0},
                            gate_case{"error", "fatal", 4}, gate_case{"warning", "error", 4},
                            gate_case{"warning", "warning", 4}, gate_case{"warning", "none", 0},
                            gate_case{"fatal", "fatal", 4}, gate_case{"fatal", "error", 0},
                            gate_case{"fatal", "warning", 0}, gate_case{"none", "fatal", 0}}) {
    // The level and the input name are left unquoted in the command, so the shell splits them into
    // an option and an operand.
    const std::string args = std::string("--fail-on=") + c.level + " " + c.input;
    // The whole output is written first, and --check gates the same way.
    EXPECT_EQ(shell("\"$DUMP\" " + args + " > out"), c.status) << args;
    // The text format writes a line per message and nothing for a file record, so only the stream
    // without messages gives an empty output, whatever the gate decides.
    EXPECT_EQ(read("out").empty(), std::string(c.input) == "none") << args;
    EXPECT_EQ(shell("\"$DUMP\" --check " + args + " > out"), c.status) << args;
  }
  EXPECT_EQ(shell("\"$DUMP\" error"), 0) << "no gate without --fail-on";
  // The stream holds an error, so status 0 shows that the later none replaced the gate set before
  // it.
  EXPECT_EQ(shell("\"$DUMP\" --fail-on=error --fail-on=none error"), 0) << "the last one counts";
}

// Both kinds of bad option end with status 2 and an explanation on standard error. The removed
// option is checked to write nothing on standard output as well.
TEST_F(dump_ci_options, the_default_level_option_is_gone_and_says_why) {
  write("s", with_error);
  EXPECT_EQ(shell("\"$DUMP\" --default-level=error s > out 2> err"), 2);
  EXPECT_EQ(read("out"), "");
  EXPECT_NE(read("err").find("'--default-level' is no more"), std::string::npos) << read("err");
  // Level names are matched exactly: a capital letter or an empty value is refused like an unknown
  // word.
  for (const char* level : {"note", "info", "Error", ""}) {
    EXPECT_EQ(shell(std::string("\"$DUMP\" --fail-on=") + level + " s > out 2> err"), 2) << level;
    EXPECT_NE(read("err").find("(warning, error, fatal or none)"), std::string::npos) << level;
  }
}

// The summary goes to standard error, so it can accompany a format on standard output or --check.
// Each count picks its own singular or plural, and fatals are included in the errors and shown
// again in brackets only when there are some.
TEST_F(dump_ci_options, summary_counts_levels_and_named_files) {
  struct summary_case {
    std::string stream;
    const char* options;
    const char* line;
  };
  // In the last case the errors are the one before any file, x, y and the one under the empty
  // name, which makes 4 with the fatal x; z is the warning. Only a.c and b.c count as files: a.c
  // comes twice but counts once, the empty name is no file, and c.c has no message.
  for (const auto& c : {
           summary_case{no_messages, "", "0 errors, 0 warnings in 0 files"},
           summary_case{with_error, "", "1 error, 1 warning in 1 file"},
           summary_case{with_warning, "--format=sarif", "0 errors, 2 warnings in 1 file"},
           summary_case{with_fatal, "--check", "1 error (1 fatal), 1 warning in 1 file"},
           summary_case{stream(message(1, "error before any file") + file("a.c") +
                               message(2, "x", fatal_class) + file("b.c") +
                               message(3, "y", error_class) + file("a.c") + message(4, "z") +
                               file("") + message(5, "error w") + file("c.c")),
                        "", "4 errors (1 fatal), 1 warning in 2 files"},
       }) {
    write("s", c.stream);
    EXPECT_EQ(shell(std::string("\"$DUMP\" --summary ") + c.options + " s > out 2> err"), 0);
    EXPECT_EQ(read("err"), std::string("diagstream-dump: ") + c.line + "\n") << c.options;
  }
}

// How many lines of `text` start with `prefix`, and how many of its lines hold `part`.
std::size_t lines_starting_with(const std::string& text, std::string_view prefix) {
  std::istringstream lines(text);
  std::size_t n = 0;
  for (std::string line; std::getline(lines, line);) n += line.starts_with(prefix);
  return n;
}
// A line that holds the part twice still counts once, so comparing the result with a number of
// messages relies on each format keeping a message's mark on one line.
std::size_t lines_holding(const std::string& text, std::string_view part) {
  std::istringstream lines(text);
  std::size_t n = 0;
  for (std::string line; std::getline(lines, line);) n += line.find(part) != std::string::npos;
  return n;
}

// An assembler's log full of starred errors: every format and the gate see
// each **Error** and **Fatal** as an error and each *Warning* as a warning,
// through the filter as a user pipes it.
TEST_F(dump_ci_options, a_starred_build_full_of_errors_is_one_in_every_format) {
  const std::string log = read_file(FIXTURES_DIR "/assembler.log");
  // The expected numbers come from the log itself, by a plain prefix match that shares no code
  // with the filter.
  const std::size_t errors = lines_starting_with(log, "**Error** ");
  const std::size_t fatal = lines_starting_with(log, "**Fatal** ");
  const std::size_t warnings = lines_starting_with(log, "*Warning* ");
  // Without these three checks a log lacking one of the kinds would let the comparisons below pass
  // as zero equals zero.
  ASSERT_GT(errors, 0u);
  ASSERT_GT(fatal, 0u);
  ASSERT_GT(warnings, 0u);
  ASSERT_EQ(shell("\"$DIAGSTREAM\" < '" FIXTURES_DIR "/assembler.log' > s"), 0);

  EXPECT_EQ(shell("\"$DUMP\" --summary --fail-on=error s > out 2> err"), 4);
  // The plural words and the 28 files are fixed here while the counts are computed, so a change to
  // the log that alters its named files, or leaves a single warning, needs this text changed too.
  EXPECT_EQ(read("err"), "diagstream-dump: " + std::to_string(errors + fatal) + " errors (" +
                             std::to_string(fatal) + " fatal), " + std::to_string(warnings) +
                             " warnings in 28 files\n");
  EXPECT_EQ(shell("\"$DUMP\" --check --fail-on=fatal s"), 4);

  struct format_case {
    const char* format;
    const char* error_mark;
    const char* fatal_mark;
    const char* warning_mark;
  };
  // The marks must not overlap. In gcc's form, for example, a fatal line reads ": fatal error: ",
  // which does not contain ": error: " because of the colon and space in front.
  for (const format_case& c : {
           format_case{"gcc", ": error: ", ": fatal error: ", ": warning: "},
           format_case{"jsonl", "\"severity\":\"error\"", "\"severity\":\"fatal\"",
                       "\"severity\":\"warning\""},
           format_case{"github", "::error ", nullptr, "::warning "},
           format_case{"codeclimate", "\"severity\":\"critical\"", "\"severity\":\"blocker\"",
                       "\"severity\":\"minor\""},
           format_case{"checkstyle", "source=\"diagstream.error\"", "source=\"diagstream.fatal\"",
                       "source=\"diagstream.warning\""},
           format_case{"sarif", "\"ruleId\":\"error\"", "\"ruleId\":\"fatal\"",
                       "\"ruleId\":\"warning\""},
       }) {
    ASSERT_EQ(shell(std::string("\"$DUMP\" --format=") + c.format + " s > out"), 0) << c.format;
    const std::string out = read("out");
    // GitHub's workflow commands have no fatal level, so fatals appear there as ::error and the
    // two counts are added.
    if (c.fatal_mark) {
      EXPECT_EQ(lines_holding(out, c.error_mark), errors) << c.format;
      EXPECT_EQ(lines_holding(out, c.fatal_mark), fatal) << c.format;
    } else {
      EXPECT_EQ(lines_holding(out, c.error_mark), errors + fatal) << c.format;
    }
    EXPECT_EQ(lines_holding(out, c.warning_mark), warnings) << c.format;
  }
}

// The stream holds an error, yet the status is 1 and not 4: a malformed input outranks the gate.
// The summary still counts both messages and comes after the complaint.
TEST_F(dump_ci_options, a_malformed_stream_gets_the_summary_of_what_came_before) {
  write("cut", with_error.substr(0, with_error.size() - 1));  // no end record
  EXPECT_EQ(shell("\"$DUMP\" --summary --fail-on=error cut > out 2> err"), 1);
  EXPECT_EQ(read("err"), "diagstream-dump: cut: malformed stream at byte " +
                             std::to_string(with_error.size() - 1) +
                             ": no end record\n"
                             "diagstream-dump: 1 error, 1 warning in 1 file\n");
}

// The first stream ends inside a.c, but the first message of the second has a null file, so the
// name is not carried over. The operand - reads standard input in its place in the order. The
// summary spans the inputs and counts a.c once though two of them name it.
TEST_F(dump_ci_options, several_files_are_read_in_order_each_with_its_own_file_state) {
  write("one", stream(file("a.c") + message(1, "error x")));
  write("two",
        stream(message(2, "warning before any file") + file("b.c") + message(3, "z", fatal_class)));
  ASSERT_EQ(shell("\"$DUMP\" --format=jsonl --summary one two - < one > out 2> err"), 0);
  EXPECT_EQ(
      read("out"),
      "{\"file\":\"a.c\",\"line\":1,\"column\":1,\"severity\":\"error\",\"text\":\"error x\"}\n"
      "{\"file\":null,\"line\":2,\"column\":1,\"severity\":\"warning\","
      "\"text\":\"warning before any file\"}\n"
      "{\"file\":\"b.c\",\"line\":3,\"column\":1,\"severity\":\"fatal\",\"text\":\"z\"}\n"
      "{\"file\":\"a.c\",\"line\":1,\"column\":1,\"severity\":\"error\",\"text\":\"error x\"}\n");
  EXPECT_EQ(read("err"), "diagstream-dump: 3 errors (1 fatal), 1 warning in 2 files\n");
}

// Worst is not the highest number: an unreadable file (2) outranks a malformed stream (1), which
// outranks a gate that was met (4), which outranks 0.
TEST_F(dump_ci_options, a_bad_file_is_named_the_others_are_read_and_the_worst_status_wins) {
  write("good", stream(file("a.c") + message(1, "error x")));
  // The missing end record is noticed at byte 33: 10 bytes of header, 5 for the file record and 18
  // for the message.
  write("cut", header() + file("c.c") + message(7, "warning cut"));
  write("warned", with_warning);
  struct worst_case {
    const char* files;
    int status;
    const char* err;
  };
  for (const worst_case c : {
           worst_case{"good cut good", 1,
                      "diagstream-dump: cut: malformed stream at byte 33: no end record\n"},
           worst_case{"missing cut", 2,
                      "diagstream-dump: missing: No such file or directory\n"
                      "diagstream-dump: cut: malformed stream at byte 33: no end record\n"},
           worst_case{"--fail-on=warning warned cut", 1,
                      "diagstream-dump: cut: malformed stream at byte 33: no end record\n"},
           worst_case{"--fail-on=warning good missing", 2,
                      "diagstream-dump: missing: No such file or directory\n"},
           worst_case{"--fail-on=error warned good", 4, ""},
       }) {
    EXPECT_EQ(shell(std::string("\"$DUMP\" ") + c.files + " > out 2> err"), c.status) << c.files;
    EXPECT_EQ(read("err"), c.err) << c.files;
  }
  // Every message of every file that could be read is written.
  shell("\"$DUMP\" good cut missing warned > out 2> err");
  // The message of cut is kept since its record is complete, and the missing file only leaves a
  // gap between its neighbours.
  EXPECT_EQ(read("out"),
            "a.c:1:1: error x\nc.c:7:1: warning cut\na.c:1:1: error named\na.c:2:1: warning w\n");
}

// A FILE's name is the caller's, and may hold anything: on standard error,
// where it would start a line of its own or drive a terminal, its controls
// show as in caret notation.
TEST_F(dump_ci_options, a_file_name_with_controls_is_shown_visibly_on_standard_error) {
  write("cut\nline", header() + file("c.c") + message(7, "warning cut"));
  // The doubled backslashes leave the escapes for the shell, whose $'...' quoting turns them into
  // control bytes. The second file does not exist, so its status 2 wins over the malformed first
  // one.
  EXPECT_EQ(shell("\"$DUMP\" $'cut\\nline' $'gone\\e]0;x\\a\\r' > out 2> err"), 2);
  // Caret notation adds 64 to the control's code: newline, 10, becomes ^J (74), and escape, 27,
  // becomes ^[ (91). The printable ]0;x between the controls stays as it is.
  EXPECT_EQ(read("err"),
            "diagstream-dump: cut^Jline: malformed stream at byte 33: no end record\n"
            "diagstream-dump: gone^[]0;x^G^M: No such file or directory\n");
}

}  // namespace
}  // namespace diagstream::testing

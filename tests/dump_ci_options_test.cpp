// diagstream-dump's options for CI: --fail-on, --default-level, --summary and
// several input FILEs, run as a user runs them.
#include <gtest/gtest.h>

#include <string>

#include "process.h"
#include "stream_builder.h"

namespace diagstream::testing {
namespace {

class dump_ci_options : public scratch_test {};

const std::string only_notes = stream(file("a.c") + message(1, "Undefined symbol"));
const std::string with_warning = stream(file("a.c") + message(1, "note") + message(2, "warning w"));
const std::string with_error =
    stream(file("a.c") + message(1, "warning w") + message(2, "Fatal f"));
const std::string no_messages = stream(file("a.c"));

TEST_F(dump_ci_options, fail_on_exits_4_when_a_message_at_or_above_the_level_was_read) {
  write("notes", only_notes);
  write("warning", with_warning);
  write("error", with_error);
  write("none", no_messages);
  struct gate_case {
    const char* level;
    const char* input;
    int status;
  };
  for (const gate_case c : {gate_case{"error", "error", 4}, gate_case{"error", "warning", 0},
                            gate_case{"warning", "error", 4}, gate_case{"warning", "warning", 4},
                            gate_case{"warning", "notes", 0}, gate_case{"note", "notes", 4},
                            gate_case{"note", "none", 0}, gate_case{"none", "error", 0}}) {
    const std::string args = std::string("--fail-on=") + c.level + " " + c.input;
    // The whole output is written first, and --check gates the same way.
    EXPECT_EQ(shell("\"$DUMP\" " + args + " > out"), c.status) << args;
    EXPECT_EQ(read("out").empty(), std::string(c.input) == "none") << args;
    EXPECT_EQ(shell("\"$DUMP\" --check " + args + " > out"), c.status) << args;
  }
  EXPECT_EQ(shell("\"$DUMP\" error"), 0) << "no gate without --fail-on";
  EXPECT_EQ(shell("\"$DUMP\" --fail-on=error --fail-on=none error"), 0) << "the last one counts";
}

TEST_F(dump_ci_options, default_level_is_the_level_of_texts_that_name_none) {
  write("s", stream(file("a.c") + message(1, "Undefined symbol") + message(2, "warning w")));
  ASSERT_EQ(shell("\"$DUMP\" --format=gcc --default-level=error s > out"), 0);
  EXPECT_EQ(read("out"), "a.c:1:1: error: Undefined symbol\na.c:2:1: warning: warning w\n");
  ASSERT_EQ(shell("\"$DUMP\" --format=gcc s > out"), 0);
  EXPECT_EQ(read("out"), "a.c:1:1: note: Undefined symbol\na.c:2:1: warning: warning w\n");
  ASSERT_EQ(shell("\"$DUMP\" --format=jsonl --default-level=warning s > out"), 0);
  EXPECT_NE(read("out").find("\"severity\":\"warning\",\"text\":\"Undefined symbol\""),
            std::string::npos);
  // The gate counts the level the formats show.
  EXPECT_EQ(shell("\"$DUMP\" --default-level=error --fail-on=error s > out"), 4);
  EXPECT_EQ(shell("\"$DUMP\" --fail-on=error s > out"), 0);
}

TEST_F(dump_ci_options, summary_counts_levels_and_named_files) {
  struct summary_case {
    std::string stream;
    const char* options;
    const char* line;
  };
  for (const auto& c : {
           summary_case{no_messages, "", "0 errors, 0 warnings, 0 notes in 0 files"},
           summary_case{with_error, "", "1 error, 1 warning, 0 notes in 1 file"},
           summary_case{stream(message(1, "error before any file") + file("a.c") + message(2, "x") +
                               file("b.c") + message(3, "y") + file("a.c") + message(4, "z") +
                               file("") + message(5, "error w") + file("c.c")),
                        "", "2 errors, 0 warnings, 3 notes in 2 files"},
           summary_case{only_notes, "--default-level=warning --format=sarif",
                        "0 errors, 1 warning, 0 notes in 1 file"},
           summary_case{only_notes, "--check", "0 errors, 0 warnings, 1 note in 1 file"},
       }) {
    write("s", c.stream);
    EXPECT_EQ(shell(std::string("\"$DUMP\" --summary ") + c.options + " s > out 2> err"), 0);
    EXPECT_EQ(read("err"), std::string("diagstream-dump: ") + c.line + "\n") << c.options;
  }
}

TEST_F(dump_ci_options, a_malformed_stream_gets_the_summary_of_what_came_before) {
  write("cut", with_error.substr(0, with_error.size() - 1));  // no end record
  EXPECT_EQ(shell("\"$DUMP\" --summary --fail-on=error cut > out 2> err"), 1);
  EXPECT_EQ(read("err"), "diagstream-dump: cut: malformed stream at byte " +
                             std::to_string(with_error.size() - 1) +
                             ": no end record\n"
                             "diagstream-dump: 1 error, 1 warning, 0 notes in 1 file\n");
}

TEST_F(dump_ci_options, several_files_are_read_in_order_each_with_its_own_file_state) {
  write("one", stream(file("a.c") + message(1, "error x")));
  write("two", stream(message(2, "warning before any file") + file("b.c") + message(3, "z")));
  ASSERT_EQ(shell("\"$DUMP\" --format=jsonl --summary one two - < one > out 2> err"), 0);
  EXPECT_EQ(
      read("out"),
      "{\"file\":\"a.c\",\"line\":1,\"column\":1,\"severity\":\"error\",\"text\":\"error x\"}\n"
      "{\"file\":null,\"line\":2,\"column\":1,\"severity\":\"warning\","
      "\"text\":\"warning before any file\"}\n"
      "{\"file\":\"b.c\",\"line\":3,\"column\":1,\"severity\":\"note\",\"text\":\"z\"}\n"
      "{\"file\":\"a.c\",\"line\":1,\"column\":1,\"severity\":\"error\",\"text\":\"error x\"}\n");
  EXPECT_EQ(read("err"), "diagstream-dump: 2 errors, 1 warning, 1 note in 2 files\n");
}

TEST_F(dump_ci_options, a_bad_file_is_named_the_others_are_read_and_the_worst_status_wins) {
  write("good", stream(file("a.c") + message(1, "error x")));
  write("cut", header() + file("c.c") + message(7, "warning cut"));
  write("warned", with_warning);
  struct worst_case {
    const char* files;
    int status;
    const char* err;
  };
  for (const worst_case c : {
           worst_case{"good cut good", 1,
                      "diagstream-dump: cut: malformed stream at byte 32: no end record\n"},
           worst_case{"missing cut", 2,
                      "diagstream-dump: missing: No such file or directory\n"
                      "diagstream-dump: cut: malformed stream at byte 32: no end record\n"},
           worst_case{"--fail-on=warning warned cut", 1,
                      "diagstream-dump: cut: malformed stream at byte 32: no end record\n"},
           worst_case{"--fail-on=warning good missing", 2,
                      "diagstream-dump: missing: No such file or directory\n"},
           worst_case{"--fail-on=error warned good", 4, ""},
       }) {
    EXPECT_EQ(shell(std::string("\"$DUMP\" ") + c.files + " > out 2> err"), c.status) << c.files;
    EXPECT_EQ(read("err"), c.err) << c.files;
  }
  // Every message of every file that could be read is written.
  shell("\"$DUMP\" good cut missing warned > out 2> err");
  EXPECT_EQ(read("out"),
            "a.c:1:1: error x\nc.c:7:1: warning cut\na.c:1:1: note\na.c:2:1: warning w\n");
}

// A FILE's name is the caller's, and may hold anything: on standard error,
// where it would start a line of its own or drive a terminal, its controls
// show as in caret notation.
TEST_F(dump_ci_options, a_file_name_with_controls_is_shown_visibly_on_standard_error) {
  write("cut\nline", header() + file("c.c") + message(7, "warning cut"));
  EXPECT_EQ(shell("\"$DUMP\" $'cut\\nline' $'gone\\e]0;x\\a\\r' > out 2> err"), 2);
  EXPECT_EQ(read("err"),
            "diagstream-dump: cut^Jline: malformed stream at byte 32: no end record\n"
            "diagstream-dump: gone^[]0;x^G^M: No such file or directory\n");
}

}  // namespace
}  // namespace diagstream::testing

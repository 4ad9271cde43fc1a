// diagstream-dump --baseline, --diff and --changed run as a user runs them:
// the same answer from files and pipes, and no silent "nothing new" from a
// baseline or patch that cannot be read.
#include <gtest/gtest.h>

#include <string>

#include "process.h"
#include "stream_builder.h"

namespace diagstream::testing {
namespace {

// Runs the program named by $DUMP through a shell on small message streams and checks its exit
// status and what it wrote. The fixture writes two streams, old and new, before each test; a test
// then runs a command that redirects output to files beside them and reads those back. Most
// expectations rest on how these two streams differ, so changing a record in either shifts counts
// and texts in several tests. The later tests add inputs of their own: broken baselines and
// patches, a very large baseline, and a patch that limits findings to changed places.
class dump_baseline : public scratch_test {
 protected:
  void SetUp() override {
    // Of these three findings the first returns in new on another line, the second returns with
    // another severity, and the b.c error is gone: one unchanged, one updated, one fixed.
    write("old",
          stream(file("a.c") + message(10, "warning unused x") + message(20, "warning unused y") +
                 file("b.c") + message(5, "error bad thing")));
    write("new",
          stream(file("a.c") + message(12, "warning unused x") + message(20, "error unused y") +
                 file("c.c") + message(5, "warning brand new") + file("a.c") +
                 message(40, "warning unused x") + message(40, "warning unused x")));
  }
};

TEST_F(dump_baseline, files_and_pipes_give_the_same_output_and_summary) {
  ASSERT_EQ(shell("\"$DUMP\" -f jsonl --summary --baseline=old new > file.out 2> file.err"), 0);
  // The new stream holds five messages but the counts add up to four findings, 2 new + 1 updated +
  // 1 unchanged, because the two equal messages at a.c:40 count once. The fixed one comes from
  // old.
  EXPECT_EQ(read("file.err"),
            "diagstream-dump: 2 new (2 warnings), 1 fixed, 1 updated, 1 unchanged against old\n");
  const std::string out = read("file.out");
  EXPECT_NE(out.find("\"line\":12,\"column\":1,\"severity\":\"warning\",\"text\":\"warning unused "
                     "x\",\"baseline\":\"unchanged\"}"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"baseline\":\"updated\"}"), std::string::npos) << out;
  // The fixed finding has no record in new, so it is written with the place and severity it had in
  // the baseline.
  EXPECT_NE(out.rfind("{\"file\":\"b.c\",\"line\":5,\"column\":1,\"severity\":\"error\",\"text\":"
                      "\"error bad thing\",\"baseline\":\"absent\"}\n"),
            std::string::npos)
      << out;
  // Both through pipes (the build on standard input, the baseline through
  // process substitution's kind of FIFO), in every format.
  for (const char* format : {"jsonl", "text", "gcc", "sarif", "github", "codeclimate", "checkstyle",
                             "markdown", "html"}) {
    const std::string f(format);
    // Both runs get the same --root, since the second one works in a different folder and the
    // outputs must still be equal.
    ASSERT_EQ(shell("\"$DUMP\" -f " + f + " --root=/tmp --summary --baseline=old new > a 2> a.err"),
              0)
        << f;
    // The FIFO has the baseline's name, which reports show, in a folder
    // of its own.
    ASSERT_EQ(shell("rm -rf p && mkdir p && mkfifo p/old && (cat old > p/old &) && cat new | (cd "
                    "p && \"$DUMP\" -f " +
                    f + " --root=/tmp --summary --baseline=old > ../b 2> ../b.err)"),
              0)
        << f;
    EXPECT_EQ(read("a"), read("b")) << f;
    EXPECT_EQ(read("b.err"), read("a.err")) << f;
  }
}

TEST_F(dump_baseline, the_gate_counts_only_new_findings) {
  // The two new warnings reach the threshold, which gives status 4.
  EXPECT_EQ(shell("\"$DUMP\" --fail-on=warning --baseline=old new > /dev/null"), 4);
  EXPECT_EQ(shell("\"$DUMP\" --fail-on=error --baseline=old new > /dev/null"), 0)
      << "the only error is an updated warning";
  EXPECT_EQ(shell("\"$DUMP\" --fail-on=warning --baseline=new new > /dev/null"), 0);
  // With the roles swapped, the b.c error is the new finding; an error also meets the warning
  // threshold.
  EXPECT_EQ(shell("\"$DUMP\" --fail-on=warning --baseline=new old > /dev/null"), 4);
  EXPECT_EQ(shell("\"$DUMP\" --fail-on=warning --baseline=new new new > /dev/null"), 0)
      << "a build given twice repeats its findings";
}

TEST_F(dump_baseline, github_and_the_reports_show_a_repeated_finding_once) {
  // a.c:40 comes twice in the build: one new finding.
  ASSERT_EQ(shell("\"$DUMP\" -f github --baseline=old new > out"), 0);
  // The 2 findings left out are the unchanged a.c:12 and the updated a.c:20.
  EXPECT_EQ(read("out"),
            "::warning file=c.c,line=5,col=1::warning brand new\n"
            "::warning file=a.c,line=40,col=1::warning unused x\n"
            "::notice::diagstream: only new findings are annotated; 2 findings of the baseline "
            "left out, 1 fixed, against old\n");
  ASSERT_EQ(shell("\"$DUMP\" -f markdown --baseline=old new > out"), 0);
  EXPECT_NE(read("out").find("Against the baseline `old`: 2 new, 1 fixed, 2 outstanding."),
            std::string::npos)
      << read("out");
  EXPECT_NE(read("out").find("#### New: 2 warnings"), std::string::npos) << read("out");
}

TEST_F(dump_baseline, new_only_writes_the_new_findings_alone) {
  ASSERT_EQ(shell("\"$DUMP\" --new-only --baseline=old new > out"), 0);
  // Unlike the github format, the plain listing keeps both messages at a.c:40. The exact
  // comparison also shows that the fixed b.c error is not listed.
  EXPECT_EQ(read("out"),
            "c.c:5:1: warning brand new\na.c:40:1: warning unused x\na.c:40:1: warning unused x\n");
}

TEST_F(dump_baseline, what_cannot_be_read_is_an_error_and_nothing_is_written) {
  write("log", "a.c(1): warning x\n");
  // The header takes 10 bytes and the a.c file record 5, so the cut at 15 falls between whole
  // records: what is missing is the message and the end of the stream.
  write("short", stream(file("a.c") + message(1, "warning x")).substr(0, 15));
  write("garbage.patch", "this is no patch\n");
  // This file exists so that the cases naming it fail because of their options, not because of a
  // missing patch.
  write("good.patch", "");
  struct error_case {
    std::string options;
    int status;
    std::string said;
  };
  // Status 2 goes with files that cannot be opened or read and with wrong options, status 1 with
  // content that was read but is not valid.
  for (const auto& c : {
           error_case{"--baseline=missing", 2, "missing: No such file or directory"},
           error_case{"--baseline=.", 2, ".: Is a directory"},
           error_case{"--baseline=log", 1,
                      "log: not a message stream: pipe the build log through diagstream first"},
           error_case{"--baseline=short", 1, "short: malformed stream at byte"},
           error_case{"--baseline=old --diff=missing.patch", 2, "missing.patch: No such file"},
           error_case{"--baseline=old --diff=garbage.patch", 1,
                      "garbage.patch: not a patch git can write: line 1:"},
           error_case{"--new-only", 2, "'--new-only' needs --baseline"},
           error_case{"--changed=added", 2, "'--changed' needs --diff"},
           error_case{"--diff=good.patch", 2, "'--diff' needs --baseline or --changed"},
           error_case{"--diff=good.patch --changed=lines", 2, "unknown mode 'lines'"},
           error_case{"--check --baseline=old", 2, "'--check' reads no baseline"},
           error_case{"--baseline=", 2, "the baseline's name is empty"},
           error_case{"--baseline=- -", 2, "the baseline and a FILE cannot both be standard input"},
           error_case{"--baseline=old --diff=- -", 2, "the patch and a FILE cannot both be"},
       }) {
    // The gate is switched on to show that an error's status is not replaced by 4 or 0.
    EXPECT_EQ(shell("\"$DUMP\" --summary --fail-on=warning " + c.options + " new > out 2> err"),
              c.status)
        << c.options;
    EXPECT_EQ(read("out"), "") << c.options;
    EXPECT_NE(read("err").find(c.said), std::string::npos) << c.options << ": " << read("err");
    EXPECT_EQ(read("err").find("new,"), std::string::npos) << c.options << ": no count";
  }
}

TEST_F(dump_baseline, a_pipe_that_cannot_be_kept_for_its_second_reading_is_an_error) {
  // Comparing needs the build twice, and a pipe gives its bytes once, so a copy goes to TMPDIR.
  // With no such folder the run must stop before writing anything.
  EXPECT_EQ(shell("cat new | TMPDIR=/nonexistent \"$DUMP\" --baseline=old > out 2> err"), 2);
  EXPECT_EQ(read("out"), "");
  EXPECT_NE(read("err").find("standard input: cannot keep a copy in the temporary folder "
                             "(/nonexistent) to read it twice"),
            std::string::npos)
      << read("err");
  // A file is read again where it is: no copy is needed.
  EXPECT_EQ(shell("TMPDIR=/nonexistent \"$DUMP\" --baseline=old new > out"), 0);
}

TEST_F(dump_baseline, a_baseline_larger_than_memory_allows_is_said_not_a_crash) {
  if (built_with_sanitizer) GTEST_SKIP() << "the sanitizers want far more address space";
  std::string records = file("a.c");
  // The number makes each text distinct, so no two findings can be merged. The stream comes to
  // about 17.9 million bytes.
  for (int i = 0; i < 600000; ++i) records += message(1, "warning distinct " + std::to_string(i));
  write("big", stream(records));
  records = {};
  // The limit is in KiB, about 20.5 million bytes of address space for program and data together.
  // The parentheses confine it to a subshell.
  EXPECT_EQ(shell("(ulimit -v 20000; \"$DUMP\" --baseline=big new > out 2> err)"), 1);
  EXPECT_EQ(read("err"), "diagstream-dump: out of memory\n");
}

TEST_F(dump_baseline, changed_keeps_what_the_patch_touched) {
  // a.c: two lines inserted at the top, so its old line 10 is line 12.
  write("change.patch",
        "diff --git a/a.c b/a.c\n--- a/a.c\n+++ b/a.c\n@@ -1,2 +1,4 @@\n+one\n+two\n l1\n l2\n"
        "@@ -39,2 +41,2 @@\n l39\n-l40\n+l40 changed\n");
  ASSERT_EQ(shell("\"$DUMP\" --diff=change.patch --changed=added new > out"), 0);
  EXPECT_EQ(read("out"), "");
  write("touched", stream(file("a.c") + message(1, "warning on an added line") +
                          message(3, "warning on context") + message(42, "warning changed") +
                          message(30, "warning elsewhere") + file("z.c") +
                          message(1, "warning in another file")));
  struct mode_case {
    const char* mode;
    const char* out;
  };
  for (const mode_case c : {
           mode_case{"added", "a.c:1:1: warning on an added line\na.c:42:1: warning changed\n"},
           mode_case{"hunk",
                     "a.c:1:1: warning on an added line\na.c:3:1: warning on context\na.c:42:1: "
                     "warning changed\n"},
           mode_case{"file",
                     "a.c:1:1: warning on an added line\na.c:3:1: warning on context\na.c:42:1: "
                     "warning changed\na.c:30:1: warning elsewhere\n"},
       }) {
    ASSERT_EQ(shell(std::string("\"$DUMP\" --diff=change.patch --changed=") + c.mode +
                    " touched > out"),
              0)
        << c.mode;
    EXPECT_EQ(read("out"), c.out) << c.mode;
  }
  // With the baseline, the warning that moved from line 10 to 12 is unchanged.
  ASSERT_EQ(shell("\"$DUMP\" --summary --diff=change.patch --baseline=old new > out 2> err"), 0);
  EXPECT_EQ(read("err"),
            "diagstream-dump: 2 new (2 warnings), 1 fixed, 1 updated, 1 unchanged against old\n");
}

}  // namespace
}  // namespace diagstream::testing

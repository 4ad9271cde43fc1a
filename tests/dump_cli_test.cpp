// diagstream-dump as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "process.h"
#include "stream_builder.h"

namespace diagstream::testing {
namespace {

// Each test writes its streams into the fixture's scratch folder, runs the dump there through a
// shell and reads back what was redirected to files.
class dump_cli : public scratch_test {};

// Other tests cut this stream at fixed offsets: the header fills bytes 0 to 9, the first file
// record 10 to 14, the first message 15 to 28, and the second message starts at 29. A change to
// these records shifts the offsets expected there.
const std::string two_files =
    stream(file("a.c") + message(12, "error x") + message(13, "warning y") + file("b.c") +
           message(1, "Out of memory", fatal_class));

// Text is the default format and prints no level of its own, so the fatal message shows only its
// text. The operand - reads the same stream from standard input.
TEST_F(dump_cli, text_is_one_line_per_message) {
  write("s", two_files);
  ASSERT_EQ(shell("\"$DUMP\" s > out"), 0);
  EXPECT_EQ(read("out"), "a.c:12:1: error x\na.c:13:1: warning y\nb.c:1:1: Out of memory\n");
  ASSERT_EQ(shell("\"$DUMP\" --format=text - < s > out2"), 0);
  EXPECT_EQ(read("out2"), read("out"));
}

// The label comes from the class and replaces the level word that opens the text, so "error x"
// becomes "error: x". The fatal text opens with no such word and is kept whole.
TEST_F(dump_cli, gcc_form_labels_each_message_with_its_severity) {
  write("s", two_files);
  ASSERT_EQ(shell("\"$DUMP\" --format=gcc s > out"), 0);
  EXPECT_EQ(read("out"),
            "a.c:12:1: error: x\na.c:13:1: warning: y\nb.c:1:1: fatal error: Out of memory\n");
}

// The byte E9 is not valid UTF-8 on its own and must come out unchanged. A message before any
// file, or after an empty name, is shown under the program's name without its line number.
TEST_F(dump_cli, text_passes_bytes_through_and_shows_no_file_without_a_name) {
  write("s", stream(message(3, "before \xE9") + file("") + message(1, "general") + file("x.c") +
                    message(2, "y")));
  ASSERT_EQ(shell("\"$DUMP\" s > out"), 0);
  EXPECT_EQ(read("out"), "diagstream: before \xE9\ndiagstream: general\nx.c:2:1: y\n");
}

// The path rule: gcc names a file as an editor opens it, text keeps the
// stream's bytes.
TEST_F(dump_cli, gcc_names_files_by_the_path_rule_and_text_keeps_their_bytes) {
  write("s", stream(file("1>src\\a.c") + message(3, "warning w") + file("/ci/calc/./b.c") +
                    message(4, "warning v")));
  // The gcc form drops the 1> prefix, turns the backslash into a slash, and makes the second name
  // relative to the root with its ./ removed.
  ASSERT_EQ(shell("\"$DUMP\" --format=gcc --root=/ci/calc s > out"), 0);
  EXPECT_EQ(read("out"), "src/a.c:3:1: warning: w\nb.c:4:1: warning: v\n");
  ASSERT_EQ(shell("\"$DUMP\" --root=/ci/calc s > out"), 0);
  EXPECT_EQ(read("out"), "1>src\\a.c:3:1: warning w\n/ci/calc/./b.c:4:1: warning v\n");
}

// By default the root is the working directory as the shell names it: through
// a symbolic link, as the build printed it, where $PWD is that directory; the
// system's name for it where $PWD names another.
TEST_F(dump_cli, the_root_is_the_working_directory_as_the_shell_names_it) {
  ASSERT_EQ(shell("mkdir -p real/src && ln -s real link"), 0);
  // The stream names one file through the link and the other through the real folder, so each run
  // shows which of the two names was taken as the root: only the file under it becomes relative.
  const std::string linked = (folder_.path() / "link").string(),
                    real = (folder_.path() / "real").string();
  write("real/s", stream(file(linked + "/src/a.c") + message(1, "warning w") +
                         file(real + "/src/b.c") + message(2, "warning v")));
  // After cd the shell sets PWD to the path through the link, so a.c is shortened and b.c keeps
  // its absolute name. The output goes to ../out, which is the scratch folder, as both names have
  // the same parent.
  ASSERT_EQ(shell("cd link && \"$DUMP\" --format=gcc s > ../out"), 0);
  EXPECT_EQ(read("out"), "src/a.c:1:1: warning: w\n" + real + "/src/b.c:2:1: warning: v\n");
  // A PWD that is not the current directory is ignored in favour of the system's name, which has
  // links resolved, so now b.c is the one shortened.
  ASSERT_EQ(shell("cd link && PWD=/elsewhere \"$DUMP\" --format=gcc s > ../out"), 0);
  EXPECT_EQ(read("out"), linked + "/src/a.c:1:1: warning: w\nsrc/b.c:2:1: warning: v\n");
  // A relative --root is taken under it.
  ASSERT_EQ(shell("cd link && \"$DUMP\" --format=gcc --root=src s > ../out"), 0);
  EXPECT_EQ(read("out"), "a.c:1:1: warning: w\n" + real + "/src/b.c:2:1: warning: v\n");
}

TEST_F(dump_cli, github_commands_escaped) {
  write("s",
        stream(file("dir,1:a.c") + message(4, "warning 100% sure") + message(5, "error e") +
               message(6, "Undefined", fatal_class) + message(7, "error named", warning_class)));
  // A comma or colon would end the file property early, so they become %2C and %3A there, while
  // the text needs only its percent sign escaped. The last message is a warning by its class
  // although its text says error.
  ASSERT_EQ(shell("\"$DUMP\" --format github s > out"), 0);
  EXPECT_EQ(read("out"),
            "::warning file=dir%2C1%3Aa.c,line=4,col=1::warning 100%25 sure\n"
            "::error file=dir%2C1%3Aa.c,line=5,col=1::error e\n"
            "::error file=dir%2C1%3Aa.c,line=6,col=1::Undefined\n"
            "::warning file=dir%2C1%3Aa.c,line=7,col=1::error named\n");
}

TEST_F(dump_cli, round_trip_of_every_example) {
  for (const char* name : {"keyword", "starred"}) {
    const std::string example = std::string(EXAMPLES_DIR) + "/" + name + ".txt";
    // A pipeline's status is that of its last command, so this checks the dump's verdict on what
    // the filter has just written.
    ASSERT_EQ(shell("\"$DIAGSTREAM\" < '" + example + "' | \"$DUMP\" --check --strict"), 0);
    ASSERT_EQ(shell("\"$DIAGSTREAM\" < '" + example + "' | \"$DUMP\" > out"), 0);
    // One line per message record.
    const auto decoded =
        stream::decode_stream(read_file(std::string(EXAMPLES_DIR) + "/" + name + ".stream"), true);
    std::size_t messages = 0;
    // The expected number comes from the stored stream, not from the one just made, so the
    // filter's present output is also held against the example.
    for (const auto& r : decoded.records) messages += r.kind == stream::record_kind::message;
    const std::string out = read("out");
    EXPECT_GT(messages, 0u);
    EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')), messages) << name;
  }
}

// The offset reported is where the incomplete record starts, not where the input ends: a cut at 12
// lies in the record at byte 10. When the records are whole and only the end record is missing, it
// is the input's length.
TEST_F(dump_cli, check_reports_where_a_cut_stream_goes_wrong) {
  write("s", two_files);
  struct cut_case {
    std::size_t length;
    std::string reason;
  };
  const std::string end_at = std::to_string(two_files.size() - 1);
  for (const cut_case& c :
       {cut_case{0, "at byte 0: header cut off"}, cut_case{12, "at byte 10: record cut off"},
        cut_case{15, "at byte 15: no end record"},
        cut_case{two_files.size() - 1, "at byte " + end_at + ": no end record"}}) {
    write("cut", two_files.substr(0, c.length));
    EXPECT_EQ(shell("\"$DUMP\" --check cut 2> err"), 1);
    EXPECT_EQ(read("err"), "diagstream-dump: cut: malformed stream " + c.reason + "\n");
  }
  write("corrupt", two_files + "x");
  EXPECT_EQ(shell("\"$DUMP\" -c corrupt 2> err"), 1);
  EXPECT_EQ(read("err"), "diagstream-dump: corrupt: malformed stream at byte " +
                             std::to_string(two_files.size()) + ": bytes after the end record\n");
}

TEST_F(dump_cli, malformed_stream_still_writes_what_came_before) {
  write("s", two_files.substr(0, 31));  // cut inside the second message
  EXPECT_EQ(shell("\"$DUMP\" s > out 2> err"), 1);
  EXPECT_EQ(read("out"), "a.c:12:1: error x\n");
  EXPECT_EQ(read("err"), "diagstream-dump: s: malformed stream at byte 29: record cut off\n");
  // Without an operand the dump reads standard input, and the complaint names it so in place of a
  // file.
  write("stdin-cut", two_files.substr(0, 31));
  EXPECT_EQ(shell("\"$DUMP\" < stdin-cut > out 2> err"), 1);
  EXPECT_NE(read("err").find("standard input: malformed stream"), std::string::npos);
}

TEST_F(dump_cli, usage_errors_and_unreadable_files_exit_2) {
  write("s", two_files);
  // Besides bad values, the list has options whose value is missing and two operands that cannot
  // be read, one absent and one a directory.
  for (const char* args :
       {"--format=xml s", "--encoding=nope --format=jsonl s", "--bogus s", "--format",
        "missing-file", ".", "--fail-on=note s", "--default-level=info s", "--max-rows=-1 s",
        "--max-rows=x s", "--fail-on= s", "--root= s", "--root"}) {
    EXPECT_EQ(shell(std::string("\"$DUMP\" ") + args + " > out 2> err"), 2) << args;
    const std::string err = read("err");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with the program's name.
    EXPECT_EQ(err.rfind("diagstream-dump: ", 0), 0u) << args << ": " << err;
    EXPECT_EQ(read("out"), "") << args;
  }
}

// What a newcomer meets first: a format name that is not one, and a build log
// given in place of its stream.
TEST_F(dump_cli, mistakes_are_explained) {
  write("s", two_files);
  EXPECT_EQ(shell("\"$DUMP\" --format=xml s > out 2> err"), 2);
  EXPECT_EQ(read("err"),
            "diagstream-dump: unknown format 'xml' (text, gcc, jsonl, sarif, github, "
            "codeclimate, checkstyle, markdown, html)\n"
            "Try 'diagstream-dump --help' for more information.\n");
  ASSERT_EQ(shell("\"$DUMP\" --list-formats > out"), 0);
  EXPECT_EQ(read("out"),
            "text\ngcc\njsonl\nsarif\ngithub\ncodeclimate\ncheckstyle\nmarkdown\nhtml\n");
  // Every format listed is one the dump takes.
  std::istringstream names(read("out"));
  // The names are taken from the dump's own list, so a format that is listed but not accepted
  // fails here.
  for (std::string name; std::getline(names, name);)
    EXPECT_EQ(shell("\"$DUMP\" --format=" + name + " s > /dev/null"), 0) << name;

  // Input whose first bytes differ from the header is called no stream at all, with advice,
  // whereas the four correct header bytes used below are a stream cut short.
  write("build.log", "main.c(1): error x\n");
  for (const char* format : {"text", "sarif"}) {
    EXPECT_EQ(shell(std::string("\"$DUMP\" --format=") + format + " build.log > out 2> err"), 1);
    EXPECT_EQ(read("err"),
              "diagstream-dump: build.log: not a message stream: pipe the build log through "
              "diagstream first\n")
        << format;
  }
  // A stream cut in its header is still a stream cut short.
  write("cut", two_files.substr(0, 4));
  EXPECT_EQ(shell("\"$DUMP\" cut > out 2> err"), 1);
  EXPECT_EQ(read("err"), "diagstream-dump: cut: malformed stream at byte 0: header cut off\n");
}

TEST_F(dump_cli, help_and_version) {
  ASSERT_EQ(shell("\"$DUMP\" --help > out"), 0);
  EXPECT_NE(read("out").find("Usage: diagstream-dump"), std::string::npos);
  ASSERT_EQ(shell("\"$DUMP\" --version > out"), 0);
  EXPECT_EQ(read("out").rfind("diagstream-dump ", 0), 0u);
}

TEST_F(dump_cli, write_error_exits_1) {
  write("s", two_files);
  // Writes to /dev/full fail for lack of space, so a dump that ignored failed output would end
  // with 0 here.
  EXPECT_EQ(shell("\"$DUMP\" s > /dev/full 2> err"), 1);
  EXPECT_NE(read("err").find("write error"), std::string::npos);
}

}  // namespace
}  // namespace diagstream::testing

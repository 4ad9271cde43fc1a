// The built diagstream as a user runs it: standard input from a file or a
// pipe, standard output to a file.
#include <gtest/gtest.h>

#include <string>

#include "process.h"
#include "stream_builder.h"

namespace diagstream::testing {
namespace {

namespace fs = std::filesystem;

class end_to_end : public ::testing::Test {
 protected:
  int shell(const std::string& command) { return folder_.shell(command); }

  scratch_folder folder_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  const fs::path& dir_ = folder_.path();
};

const std::string log_text =
    "make: Entering directory '/src'\r\n"
    "cc -c main.c\r\n"
    "main.c(12): Warning value truncated\r\n"
    "main.c(40) : error missing ;\r\n"
    "util.c(7): error undefined x\r\n"
    "*Warning* ignored.asm(1) other form\r\n"
    "2 errors";

const std::string log_stream =
    stream(file("main.c") + message(12, "warning value truncated") +
           message(40, "error missing ;") + file("util.c") +
           message(7, "error undefined x"));

TEST_F(end_to_end, same_bytes_from_a_file_and_from_a_pipe) {
  write_file(dir_ / "build.log", log_text);
  ASSERT_EQ(shell("\"$DIAGSTREAM\" < build.log > from-file"), 0);
  ASSERT_EQ(shell("cat build.log | \"$DIAGSTREAM\" > from-pipe"), 0);
  EXPECT_EQ(read_file(dir_ / "from-file"), log_stream);
  EXPECT_EQ(read_file(dir_ / "from-pipe"), log_stream);
}

TEST_F(end_to_end, large_log_from_file_and_pipe_agree) {
  std::string big;
  for (int i = 1; i <= 20000; ++i)
    big += (i % 3 ? "chatter line " + std::to_string(i) + "\r\n"
                  : "f.c(" + std::to_string(i) + "): error e" + std::to_string(i) + "\n");
  write_file(dir_ / "big.log", big);
  ASSERT_EQ(shell("\"$DIAGSTREAM\" < big.log > from-file"), 0);
  ASSERT_EQ(shell("cat big.log | \"$DIAGSTREAM\" > from-pipe"), 0);
  const std::string out = read_file(dir_ / "from-file");
  EXPECT_GT(out.size(), 64000u);
  EXPECT_TRUE(well_formed(out));
  EXPECT_EQ(out, read_file(dir_ / "from-pipe"));
}

TEST_F(end_to_end, file_is_read_from_its_start) {
  write_file(dir_ / "build.log", log_text);
  // The shell has read the first line of the file before diagstream starts.
  ASSERT_EQ(shell("{ read -r first; \"$DIAGSTREAM\" > out; } < build.log"), 0);
  EXPECT_EQ(read_file(dir_ / "out"), log_stream);
}

TEST_F(end_to_end, output_appended_at_the_end_of_its_file) {
  write_file(dir_ / "build.log", log_text);
  write_file(dir_ / "out", "previous");
  ASSERT_EQ(shell("\"$DIAGSTREAM\" < build.log 1<> out"), 0);
  EXPECT_EQ(read_file(dir_ / "out"), "previous" + log_stream);
}

TEST_F(end_to_end, writer_into_the_pipe_is_not_cut_off_by_a_ctrl_z) {
  // Far more than a pipe holds follows the Ctrl-Z; the writer must still be
  // able to write all of it and finish.
  ASSERT_EQ(shell("( printf 'a.c(1): error x\\n\\032b.c(2): error y\\n';"
                  "  head -c 3000000 /dev/zero | tr '\\0' z && : > writer-finished ) |"
                  " \"$DIAGSTREAM\" > out"),
            0);
  EXPECT_TRUE(fs::exists(dir_ / "writer-finished"));
  EXPECT_EQ(read_file(dir_ / "out"), stream(file("a.c") + message(1, "error x")));
}

TEST_F(end_to_end, full_device_gives_status_1) {
  write_file(dir_ / "build.log", log_text);
  EXPECT_EQ(shell("\"$DIAGSTREAM\" < build.log > /dev/full"), 1);
}

TEST_F(end_to_end, closed_pipe_gives_status_1) {
  std::string big(200000, 'x');
  for (int i = 0; i < 5000; ++i) big += "f.c(1): error e\n";
  write_file(dir_ / "big.log", big);
  // `true` exits without reading; the write then fails instead of killing us.
  EXPECT_EQ(shell("\"$DIAGSTREAM\" < big.log | (exec 0<&-; true); "
                  "exit ${PIPESTATUS[0]}"),
            1);
}

TEST_F(end_to_end, unreadable_input_gives_closed_stream_and_status_1) {
  EXPECT_EQ(shell("\"$DIAGSTREAM\" < . > out"), 1);
  EXPECT_EQ(read_file(dir_ / "out"), stream(""));
}

TEST_F(end_to_end, prints_nothing_of_its_own) {
  write_file(dir_ / "build.log", log_text);
  ASSERT_EQ(shell("\"$DIAGSTREAM\" < build.log > out 2> err"), 0);
  EXPECT_EQ(read_file(dir_ / "err"), "");
}

TEST_F(end_to_end, shipped_examples_give_their_streams) {
  for (const char* name : {"keyword", "starred"}) {
    const fs::path example = fs::path(EXAMPLES_DIR) / (std::string(name) + ".txt");
    const fs::path expected = fs::path(EXAMPLES_DIR) / (std::string(name) + ".stream");
    ASSERT_EQ(shell("\"$DIAGSTREAM\" < '" + example.string() + "' > out"), 0);
    EXPECT_EQ(read_file(dir_ / "out"), read_file(expected)) << name;
    EXPECT_TRUE(well_formed(read_file(dir_ / "out"))) << name;
  }
}

}  // namespace
}  // namespace diagstream::testing

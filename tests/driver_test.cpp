// The whole filter in-process, through the scripted OS layer.
#include "core/driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "case_names.h"
#include "stream_builder.h"
#include "testing/fake_os.h"

namespace diagstream::testing {
namespace {

using namespace std::string_literals;

struct run_case {
  const char* name;
  std::string input;
  std::string records;
};

std::ostream& operator<<(std::ostream& os, const run_case& c) {
  return os << "input " << excerpt(c.input);
}

class filter_run : public ::testing::TestWithParam<run_case> {};

TEST_P(filter_run, writes_the_stream) {
  const filter_result result = run_filter(GetParam().input);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, stream(GetParam().records));
  EXPECT_TRUE(well_formed(result.output));
}

const std::string long_text(200, 't');

INSTANTIATE_TEST_SUITE_P(
    cases, filter_run,
    ::testing::Values(
        run_case{"empty_input", "", ""}, run_case{"no_diagnostics", "cc -c a.c\nlinking\n", ""},
        run_case{"one_keyword_line_crlf", "a.c(5): Error bad value\r\n",
                 file("a.c") + message(5, "error bad value")},
        run_case{"last_line_without_line_end", "x\na.c(12): error x",
                 file("a.c") + message(12, "error x")},
        run_case{"keyword_form_fixed_by_first_line",
                 "a.c(1): error x\n*Warning* b.asm(2) y\na.c(3): warning z\n",
                 file("a.c") + message(1, "error x") + message(3, "warning z")},
        run_case{"starred_form_fixed_by_first_line",
                 "*Warning* b.asm(2) y\na.c(1): error x\n**Fatal** end\n",
                 file("b.asm") + message(2, "y") + message(1, "end", fatal_class)},
        run_case{"unaccepted_lines_select_nothing", "note: x\na.c(1) x\n*Warning* b.asm(2) y\n",
                 file("b.asm") + message(2, "y")},
        run_case{"starred_rejection_keeps_file_for_keyword",
                 // The rejected starred line announces x.c; the keyword line
                 // for x.c then needs no file record of its own.
                 "*Warning* x.c(0) y\nx.c(3): error z\n", file("x.c") + message(3, "error z")},
        run_case{"long_line_cut_to_132", "*Warning* a(1) " + long_text + "\n",
                 file("a") + message(1, long_text.substr(0, 132 - 15))},
        run_case{"empty_lines_produce_nothing", "\n\n\r\n\n", ""},
        run_case{"lone_cr_is_removed_not_a_line_end", "a.c(1): er\rror x\r\n",
                 file("a.c") + message(1, "error x")},
        run_case{"line_number_10_written_raw", "a.c(10): error x\n",
                 file("a.c") + message(10, "error x")},
        run_case{"line_number_300", "a.c(300): error x\n", file("a.c") + message(300, "error x")},
        // A stray NUL is dropped: the diagnostics behind it are kept.
        run_case{"nul_dropped_and_reading_goes_on", "a.c(1): er\0ror x\n\0b.c(2): error y\n"s,
                 file("a.c") + message(1, "error x") + file("b.c") + message(2, "error y")},
        run_case{"nul_and_cr_not_counted_in_132",
                 "*Warning* a(1) " + std::string(50, '\0') + std::string(50, '\r') + long_text +
                     "\n",
                 file("a") + message(1, long_text.substr(0, 132 - 15))},
        // The first Ctrl-Z ends the text for good.
        run_case{"ctrl_z_ends_text",
                 "a.c(1): error x\nb.c(2): error \x1A"
                 "y\nc.c(3): error z\n",
                 file("a.c") + message(1, "error x") + file("b.c") + message(2, "error ")},
        run_case{"ctrl_z_last_byte", "a.c(1): error x\x1A", file("a.c") + message(1, "error x")},
        run_case{"ctrl_z_far_from_later_chunks",
                 "\x1A" + std::string(40000, '.') + "\na.c(1): error x\n", ""},
        // A chunk of nothing but carriage returns does not end the input.
        run_case{"chunk_of_only_carriage_returns", std::string(70000, '\r') + "a.c(1): error x\n",
                 file("a.c") + message(1, "error x")}),
    by_name());

// Input mixing everything the line assembly and text decoding handle, long
// enough to span several chunks.
std::string mixed_input() {
  std::string input;
  for (int i = 1; i <= 3000; ++i) {
    input += "cc -O2 -c unit" + std::to_string(i) + ".c\r\n";
    if (i % 7 == 0)
      input += "unit" + std::to_string(i) + ".c(" + std::to_string(i) + ") : Warning w\n";
    if (i % 11 == 0) input += std::string(300, 'L') + "\n";
    if (i % 13 == 0) input += "unit.c(" + std::to_string(i) + "): er\0ror\r e\n"s;
  }
  return input;
}

TEST(chunking, same_stream_from_a_file_or_a_pipe_in_any_pieces) {
  const std::string input = mixed_input();
  const filter_result whole = run_filter(input);
  ASSERT_EQ(whole.status, 0);
  ASSERT_GT(whole.output.size(), 10000u);
  EXPECT_TRUE(well_formed(whole.output));
  for (bool seekable : {true, false}) {
    for (std::size_t limit : {1, 2, 7, 131, 4096, 31999, 32001}) {
      fake_os os;
      os.input = input;
      os.seekable = seekable;
      os.read_limits = {limit};
      const filter_result pieces = run_filter(os);
      EXPECT_EQ(pieces.status, 0);
      EXPECT_EQ(pieces.output, whole.output)
          << "seekable " << seekable << ", reads of at most " << limit;
    }
  }
}

TEST(chunking, same_stream_with_a_small_working_area) {
  const std::string input = mixed_input();
  const filter_result whole = run_filter(input);
  for (std::size_t free : {2, 3, 133, 1001}) {
    fake_os os;
    os.input = input;
    os.free = free;
    const filter_result small = run_filter(os);
    EXPECT_EQ(small.status, 0);
    EXPECT_EQ(small.output, whole.output) << "free memory " << free;
    EXPECT_EQ(os.allocated, free);
  }
}

// Chunks are read whole, so after the first positioning at offset 0 the file
// stands at each next chunk's offset already: it is positioned once.
TEST(chunking, file_positioned_once_at_its_start_and_read_to_its_end) {
  fake_os os;
  os.input = std::string(70000, '.') + "\na.c(1): error last\n";
  os.read_limits = {1000};  // short reads are continued to a full chunk
  EXPECT_EQ(run_filter(os).output, stream(file("a.c") + message(1, "error last")));
  EXPECT_EQ(os.input_seeks, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(os.input_consumed(), os.input.size());
  EXPECT_EQ(os.allocated, 64000u);
  EXPECT_TRUE(os.binary_mode_set);
}

// A pipe or terminal that refused to be positioned is not asked again, for
// either stream; a file that is written to is positioned at its end before
// every block, as another writer may have added to it.
TEST(chunking, positioning_asked_again_only_where_it_works) {
  std::string input;  // a stream of several blocks
  for (int i = 1; i <= 5000; ++i) {
    input += 'f';
    input += std::to_string(i % 7);
    input += ".c(";
    input += std::to_string(i);
    input += "): error x\n";
  }
  for (bool seekable : {true, false}) {
    fake_os os;
    os.input = input;
    os.seekable = seekable;
    os.output_seekable = seekable;
    const filter_result result = run_filter(os);
    EXPECT_EQ(result.output, run_filter(input).output) << "seekable " << seekable;
    EXPECT_EQ(os.input_seek_calls, 1) << "seekable " << seekable;
    ASSERT_GT(os.write_calls, 2);
    EXPECT_EQ(os.output_seeks, seekable ? os.write_calls : 1) << "seekable " << seekable;
  }
}

TEST(chunking, read_interruptions_are_continued) {
  const std::string input = mixed_input();
  const filter_result whole = run_filter(input);
  fake_os os;
  os.input = input;
  os.seekable = false;
  os.read_limits = {5000};
  os.read_errors = {{0, EINTR}, {1, EAGAIN}, {3, EINTR}, {4, EWOULDBLOCK}};
  const filter_result result = run_filter(os);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, whole.output);
  EXPECT_EQ(os.input_waits, 2);
}

TEST(chunking, input_past_4_gib_read_once_to_its_end) {
  fake_os os;
  os.generated_size = (std::uint64_t{1} << 32) + 100000;
  os.input = "\na.c(7): error far\n";
  const filter_result result = run_filter(os);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, stream(file("a.c") + message(7, "error far")));
  EXPECT_EQ(os.input_consumed(), os.generated_size);
  EXPECT_EQ(os.read_calls, os.generated_size / 32000 + 2);  // the last is empty
}

TEST(ctrl_z, pipe_is_read_to_its_end_file_is_not) {
  const std::string input = "a.c(1): error x\x1A" + std::string(100000, 'r');
  for (bool seekable : {true, false}) {
    fake_os os;
    os.input = input;
    os.seekable = seekable;
    os.read_limits = {10000};
    const filter_result result = run_filter(os);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, stream(file("a.c") + message(1, "error x")));
    EXPECT_EQ(os.input_consumed(), seekable ? 32000u : input.size()) << "seekable " << seekable;
  }
}

struct failure_case {
  const char* name;
  int fail_reads_from;
  std::string records;
};

std::ostream& operator<<(std::ostream& os, const failure_case& c) {
  return os << "reads failing from call " << c.fail_reads_from;
}

class read_failure : public ::testing::TestWithParam<failure_case> {};

// A failed read ends the input: what was read is kept, the stream is closed,
// and the status says the input was not read whole.
TEST_P(read_failure, closes_the_stream_with_status_1) {
  fake_os os;
  os.input = "a.c(1): error x\nb.c(2): error y\n" + std::string(40000, '.') + "\nc.c(3): error z";
  os.read_limits = {16};
  os.fail_reads_from = GetParam().fail_reads_from;
  const filter_result result = run_filter(os);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, stream(GetParam().records));
  EXPECT_TRUE(well_formed(result.output));
}

INSTANTIATE_TEST_SUITE_P(
    cases, read_failure,
    ::testing::Values(
        failure_case{"first_read", 0, ""},
        // 16 bytes arrived: "a.c(1): error x\n".
        failure_case{"within_the_first_chunk", 1, file("a.c") + message(1, "error x")},
        // The last line before the failure is parsed as it stands.
        failure_case{"mid_line", 3,
                     file("a.c") + message(1, "error x") + file("b.c") + message(2, "error y")},
        failure_case{"in_the_second_chunk", 2001,
                     file("a.c") + message(1, "error x") + file("b.c") + message(2, "error y")},
        failure_case{"where_its_end_would_be", 2503,
                     file("a.c") + message(1, "error x") + file("b.c") + message(2, "error y") +
                         file("c.c") + message(3, "error z")}),
    by_name());

// A read that fails after delivering the Ctrl-Z still counts: the text ends
// there, and the status says the input was not read whole.
TEST(read_failure, in_the_chunk_of_the_ctrl_z) {
  for (bool seekable : {true, false}) {
    fake_os os;
    os.input = "a.c(1): error x\nb.c(2): error y\x1A" + std::string(1000, 'r');
    os.seekable = seekable;
    os.read_limits = {20};
    os.fail_reads_from = 2;  // the Ctrl-Z came with the second read
    const filter_result result = run_filter(os);
    EXPECT_EQ(result.status, 1) << "seekable " << seekable;
    EXPECT_EQ(result.output,
              stream(file("a.c") + message(1, "error x") + file("b.c") + message(2, "error y")));
    EXPECT_EQ(os.read_calls, 3) << "no read after the failure, seekable " << seekable;
  }
}

TEST(read_failure, errors_other_than_interruptions_fail_at_once) {
  fake_os os;
  os.input = "a.c(1): error x\n";
  os.read_errors = {{0, EBADF}};
  EXPECT_EQ(run_filter(os).status, 1);
  EXPECT_EQ(os.output, stream(""));
}

// Output large enough to need several flushes of the output half.
std::string noisy_input() {
  std::string input;
  for (int i = 1; i <= 4000; ++i) {
    // Appended piece by piece: g++ 12 warns falsely on "literal" + string.
    input += 'f';
    input += std::to_string(i % 5);
    input += ".c(" + std::to_string(i) + "): error e\n";
  }
  return input;
}

TEST(write_failure, ends_the_run_at_once_with_status_1) {
  for (int failing_write : {0, 1, 2}) {
    fake_os os;
    os.input = noisy_input() + noisy_input() + noisy_input();
    os.read_limits = {4096};
    os.fail_writes_from = failing_write;
    const filter_result result = run_filter(os);
    EXPECT_EQ(result.status, 1);
    // Only the blocks before the failure, all whole, reached the output.
    EXPECT_EQ(result.output.size(), 32000u * static_cast<unsigned>(failing_write));
    EXPECT_EQ(os.write_calls, failing_write + 1) << "no write after the failure";
    EXPECT_LT(os.read_calls, 100) << "the input is not read on after the failure";
  }
}

// With a small working area the run flushes many blocks: once one write has
// failed, none follows, and the run ends without reading on.
TEST(write_failure, no_write_follows_a_failed_one_with_many_blocks) {
  for (int failing_write : {0, 1, 4}) {
    fake_os os;
    os.input = noisy_input();
    os.free = 200;  // blocks of 100 bytes
    os.write_errors = {{failing_write, EIO}};
    const filter_result result = run_filter(os);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(os.write_calls, failing_write + 1) << "failing write " << failing_write;
    EXPECT_EQ(result.output, run_filter(noisy_input()).output.substr(0, 100u * failing_write));
    EXPECT_LT(os.input_consumed(), 1000u) << "the input is not read on after the failure";
  }
}

TEST(write_failure, final_flush_failing_gives_status_1) {
  fake_os os;
  os.input = "a.c(1): error x\n";
  os.write_errors = {{0, ENOSPC}};
  EXPECT_EQ(run_filter(os).status, 1);
  EXPECT_EQ(os.write_calls, 1);
}

TEST(write_failure, zero_byte_write_is_a_failure_not_a_loop) {
  fake_os os;
  os.input = "a.c(1): error x\n";
  os.write_limits = {0};
  EXPECT_EQ(run_filter(os).status, 1);
}

TEST(writes, short_and_interrupted_writes_are_continued) {
  const std::string input = noisy_input();
  const filter_result whole = run_filter(input);
  ASSERT_GT(whole.output.size(), 64000u);
  fake_os os;
  os.input = input;
  os.write_limits = {7, 1, 30000};
  os.write_errors = {{1, EINTR}, {3, EAGAIN}};
  const filter_result result = run_filter(os);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, whole.output);
  EXPECT_EQ(os.output_waits, 1);
}

TEST(writes, output_of_exactly_half_size_is_one_block) {
  // Header (10) + end (1) + records filling the rest of 32,000 bytes.
  std::string input;
  std::size_t size = 11;
  std::string records;
  // File record 5 bytes once, messages 14; left for the pad: 12 to 25 bytes.
  for (int i = 1; 32000 - size >= 12 + 14; ++i) {
    input += "a.c(" + std::to_string(1 + i % 9) + "): error x\n";
    records +=
        (i == 1 ? file("a.c") : "") + message(static_cast<std::uint16_t>(1 + i % 9), "error x");
    size = 11 + records.size();
  }
  // Pad with one message whose text makes the stream exactly 32,000 bytes.
  const std::size_t pad = 32000 - size - 7;
  ASSERT_GE(pad, 5u);
  ASSERT_LE(pad, 132u - 12u);
  input += "a.c(1): error" + std::string(pad - 5, 'p') + "\n";
  records += message(1, "error" + std::string(pad - 5, 'p'));
  fake_os os;
  os.input = input;
  const filter_result result = run_filter(os);
  ASSERT_EQ(result.output.size(), 32000u);
  EXPECT_EQ(result.output, stream(records));
  EXPECT_EQ(os.write_calls, 1);
}

TEST(working_area, cannot_be_had_status_3_and_nothing_written) {
  for (int variant = 0; variant < 3; ++variant) {
    fake_os os;
    os.input = "a.c(1): error x\n";
    if (variant == 0) os.allocation_fails = true;
    if (variant == 1) os.free = 1;  // a half would be empty
    if (variant == 2) os.free = 0;
    const filter_result result = run_filter(os);
    EXPECT_EQ(result.status, 3) << "variant " << variant;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(os.write_calls, 0);
    EXPECT_EQ(os.read_calls, 0);
  }
}

}  // namespace
}  // namespace diagstream::testing

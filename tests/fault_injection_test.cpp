// The filter under every kind of delivery and failure the OS layer can show,
// against the plain-way reference: what arrives is kept, a failure ends the
// run with status 1, and nothing is written after a failed write.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "stream_builder.h"
#include "testing/fake_os.h"
#include "testing/reference_filter.h"

namespace diagstream::testing {
namespace {

using namespace std::string_literals;

// About 300 KB: ten chunks, diagnostics throughout, every decoding case.
std::string sample_input() {
  std::string input;
  // Built by appending piece by piece: g++ 12 warns falsely on "literal" + string.
  for (int i = 1; input.size() < 300000; ++i) {
    const std::string n = std::to_string(i);
    input.append("compiling unit ").append(n).append(i % 2 ? "\r\n" : "\n");
    input.append("u").append(std::to_string(i % 9)).append(".c(").append(n);
    input.append("): Error e").append(n).append("\n");
    if (i % 17 == 0) input.append(500, 'L').append("\n");
    if (i % 23 == 0) input.append("u.c(").append(n).append("): warn\0ing\r w\n"s);
  }
  return input;
}

const std::string input = sample_input();
const std::string expected = reference_stream(input);

TEST(fault_injection, every_delivery_gives_the_reference_stream) {
  ASSERT_GT(expected.size(), 64000u);
  for (bool seekable : {true, false})
    for (std::size_t limit : {0, 1, 7, 4096})
      for (int interruption : {0, EINTR, EAGAIN})
        for (std::size_t free : {64000, 101}) {
          fake_os os;
          os.input = input;
          os.seekable = seekable;
          if (limit != 0) os.read_limits = {limit};
          if (interruption != 0) {
            os.interrupt_reads_every = 3;
            os.interrupt_writes_every = 2;
            os.interrupt_error = interruption;
          }
          os.write_limits = {limit == 0 ? 32000 : limit};
          os.free = free;
          const filter_result result = run_filter(os);
          const auto where = ::testing::Message()
                             << "seekable " << seekable << ", reads of " << limit
                             << ", interruption " << interruption << ", free " << free;
          ASSERT_EQ(result.status, 0) << where;
          ASSERT_EQ(result.output, expected) << where;
        }
}

// A read that fails, at any call, ends the input after the bytes read before
// it: they are all kept, the stream is closed, and the status is 1.
TEST(fault_injection, read_failure_at_each_point_keeps_what_came_before) {
  for (bool seekable : {true, false}) {
    for (std::size_t limit : {32000, 5000}) {
      for (int failing = 0;; ++failing) {
        fake_os os;
        os.input = input;
        os.seekable = seekable;
        os.read_limits = {limit};
        os.fail_reads_from = failing;
        const filter_result result = run_filter(os);
        const auto where = ::testing::Message() << "reads of " << limit << ", failing read "
                                                << failing << ", seekable " << seekable;
        if (os.read_calls <= failing) {  // the input ended before the failing read
          EXPECT_EQ(result.status, 0) << where;
          EXPECT_EQ(result.output, expected) << where;
          break;
        }
        EXPECT_EQ(result.status, 1) << where;
        EXPECT_EQ(os.read_calls, failing + 1) << where << ": no read after the failure";
        const std::string delivered = input.substr(0, os.input_consumed());
        EXPECT_EQ(result.output, reference_stream(delivered)) << where;
        EXPECT_TRUE(well_formed(result.output)) << where;
      }
    }
  }
}

// A write that fails at call k ends the run: the blocks before it stand, and
// no write is tried after it.
TEST(fault_injection, write_failure_at_each_call_stops_all_writing) {
  for (std::size_t limit : {32000, 9000}) {
    for (int failing = 0;; ++failing) {
      fake_os os;
      os.input = input;
      os.write_limits = {limit};
      os.fail_writes_from = failing;
      const filter_result result = run_filter(os);
      if (os.write_calls <= failing) {  // every write came before the failing one
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, expected);
        break;
      }
      const auto where = ::testing::Message()
                         << "writes of " << limit << ", failing write " << failing;
      EXPECT_EQ(result.status, 1) << where;
      EXPECT_EQ(os.write_calls, failing + 1) << where;
      EXPECT_EQ(result.output, expected.substr(0, result.output.size())) << where;
      if (limit == 32000) {  // whole blocks of the output half
        EXPECT_EQ(result.output.size(), limit * static_cast<std::size_t>(failing)) << where;
      }
    }
  }
}

TEST(fault_injection, failures_with_interruptions_around_them) {
  fake_os os;
  os.input = input;
  os.seekable = false;
  os.read_limits = {3000};
  os.interrupt_reads_every = 2;
  os.interrupt_error = EAGAIN;
  os.fail_reads_from = 25;  // calls 1, 3, ... 23 would block; 0, 2, ... 24 deliver
  const filter_result result = run_filter(os);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(os.input_waits, 12);
  EXPECT_EQ(os.input_consumed(), 32000u + 2 * 3000u);  // a chunk, and 2 reads of the next
  EXPECT_EQ(result.output, reference_stream(input.substr(0, os.input_consumed())));
}

}  // namespace
}  // namespace diagstream::testing

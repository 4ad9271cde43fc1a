// The input and output sides of the working area, each on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/input_stream.h"
#include "core/output_stream.h"
#include "core/working_area.h"
#include "testing/fake_os.h"

namespace diagstream::testing {
namespace {

using namespace std::string_literals;

// Reads the whole input through the input half of a working area and returns the decoded text. The
// byte is kept in an int so that it can be compared with end_of_input before it is narrowed to a
// char. The call after the loop checks that the end, once reached, is reported again.
std::string read_bytewise(fake_os& os) {
  const auto area = core::obtain_working_area(os);
  EXPECT_TRUE(area.has_value());
  core::input_stream input(os, area->input_half);
  std::string text;
  for (int byte; (byte = input.read_next_byte()) != core::end_of_input;)
    text += static_cast<char>(byte);
  EXPECT_EQ(input.read_next_byte(), core::end_of_input);
  return text;
}

TEST(read_next_byte, hands_out_the_decoded_text_byte_by_byte) {
  fake_os os;
  // The s suffix keeps the bytes after the NUL, which a plain literal would lose on conversion.
  // The Ctrl-Z is at offset 40008 of 80009 bytes.
  os.input = "ab\r\ncd\0e"s + std::string(40000, 'f') + "\x1A" + std::string(40000, 'i');
  os.read_limits = {333};
  EXPECT_EQ(read_bytewise(os), "ab\ncde" + std::string(40000, 'f'));
  EXPECT_EQ(os.input_consumed(), 64000u) << "no chunk is read after the Ctrl-Z";
}

TEST(read_next_byte, a_zero_byte_is_not_the_end) {
  fake_os os;
  os.input = "\0\0x"s;
  EXPECT_EQ(read_bytewise(os), "x");
}

TEST(read_next_byte, a_chunk_of_removed_bytes_is_passed_over) {
  fake_os os;
  os.free = 8;  // chunks of 4 bytes
  // In chunks of 4 the input is "a" with three CRs, four CRs, four NULs, then "b", Ctrl-Z and "c".
  // The second and third decode to nothing, which must not be taken for the end. The literal is
  // split because \x1Ac would be read as one hex escape.
  os.input =
      "a\r\r\r\r\r\r\r\0\0\0\0b\x1A"
      "c"s;
  EXPECT_EQ(read_bytewise(os), "ab");
}

TEST(working_area, halves_split_what_is_free) {
  for (std::size_t free : {2, 3, 1001, 64000, 1000000}) {
    fake_os os;
    os.free = free;
    const auto area = core::obtain_working_area(os);
    ASSERT_TRUE(area.has_value());
    // An odd byte is left out: 3 free bytes give halves of 1, and 1001 give halves of 500.
    const std::size_t half = std::min(free, core::working_area_size) / 2;
    EXPECT_EQ(area->input_half.size(), half) << free;
    EXPECT_EQ(area->output_half.size(), half) << free;
    EXPECT_EQ(area->output_half.data(), area->input_half.data() + half) << free;
  }
}

TEST(put_bytes, flushes_each_full_half_at_once) {
  fake_os os;
  os.free = 10;  // halves of 5 bytes
  const auto area = core::obtain_working_area(os);
  ASSERT_TRUE(area.has_value());
  core::output_stream output(os, area->output_half);
  output.put_bytes(std::string_view("abcdefghijkl"));
  // Twelve bytes fill the half of 5 twice; "kl" stays buffered until flush().
  EXPECT_EQ(os.output, "abcdefghij");
  EXPECT_EQ(os.write_calls, 2);
  output.flush();
  EXPECT_EQ(os.output, "abcdefghijkl");
  output.flush();
  EXPECT_EQ(os.write_calls, 3) << "nothing to write, no write";
}

// Once a write failed, no later block is written, however many follow.
TEST(put_bytes, no_write_after_a_failed_write) {
  for (int failing : {0, 1, 4}) {
    fake_os os;
    os.free = 10;
    os.write_errors = {{failing, EIO}};
    const auto area = core::obtain_working_area(os);
    ASSERT_TRUE(area.has_value());
    core::output_stream output(os, area->output_half);
    // Each piece fills the half exactly, so each would be one write. With failing = 1, the first
    // "abcde" gets out, the second write fails, and write_calls stays at 2.
    for (int i = 0; i < 10; ++i) output.put_bytes(std::string_view("abcde"));
    output.put_record(std::uint64_t{'f'}, 1, "g");
    output.flush();
    EXPECT_TRUE(output.failed());
    EXPECT_EQ(os.write_calls, failing + 1) << "failing write " << failing;
    std::string before;
    for (int i = 0; i < failing; ++i) before += "abcde";
    EXPECT_EQ(os.output, before) << "failing write " << failing;
  }
}

}  // namespace
}  // namespace diagstream::testing

/*
 * Checks buffered_streams against a fake system: reading must give decoded bytes up to the end
 * mark, and writing must flush whole halves of the buffer.
 */
#include "core/buffered_streams.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_os.h"

namespace diagstream::testing {
namespace {

using namespace std::string_literals;

TEST(read_next_byte, hands_out_the_decoded_text_byte_by_byte) {
  fake_os os;
  os.input = "ab\r\ncd\0e"s + std::string(40000, 'f') + "\x1Aignored";
  os.read_limits = {333};
  core::buffered_streams streams(os);
  ASSERT_TRUE(streams.set_up());
  std::string text;
  for (int byte; (byte = streams.read_next_byte()) != core::end_of_input;)
    text += static_cast<char>(byte);
  EXPECT_EQ(text, "ab\ncde" + std::string(40000, 'f'));
  // Asking again after the end still gives the end, not the text behind the Ctrl-Z.
  EXPECT_EQ(streams.read_next_byte(), core::end_of_input);
}

TEST(read_next_byte, a_zero_byte_is_not_the_end) {
  fake_os os;
  os.input = "\0\0x"s;
  core::buffered_streams streams(os);
  ASSERT_TRUE(streams.set_up());
  EXPECT_EQ(streams.read_next_byte(), 'x');
  EXPECT_EQ(streams.read_next_byte(), core::end_of_input);
}

TEST(put_bytes, flushes_each_full_half_at_once) {
  fake_os os;
  os.free = 10;  // halves of 5 bytes
  core::buffered_streams streams(os);
  ASSERT_TRUE(streams.set_up());
  // Twelve bytes fill two halves, written as abcde and fghij; kl stays pending until the flush
  // below.
  streams.put_bytes(std::string_view("abcdefghijkl"));
  EXPECT_EQ(os.output, "abcdefghij");
  EXPECT_EQ(os.write_calls, 2);
  streams.flush_output(streams.output_pending());
  EXPECT_EQ(os.output, "abcdefghijkl");
  // Flushing nothing makes no write call, so the count stays at three.
  streams.flush_output(0);
  EXPECT_EQ(os.write_calls, 3);
}

}  // namespace
}  // namespace diagstream::testing

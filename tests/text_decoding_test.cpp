/*
 * Checks that decoding a chunk drops its CR and NUL bytes and ends the text at the first Ctrl-Z,
 * and that the search for those three bytes finds one wherever it stands. A table of raw and
 * expected texts drives one parameterized test; the search has a test of its own.
 */
#include "core/text_decoding.h"

#include <gtest/gtest.h>

#include <string>

namespace diagstream::core {
namespace {

struct decoding_case {
  std::string raw;
  std::string text;
  bool ended;
};

class decoding : public ::testing::TestWithParam<decoding_case> {};

TEST_P(decoding, removes_cr_and_nul_and_stops_at_ctrl_z) {
  // A copy of its own, because decoding rewrites the buffer: the kept bytes end up at its front
  // and result.length counts them. From "a\r\nb\r\n", 6 bytes, the first 4 are then "a\nb\n".
  std::string chunk = GetParam().raw;
  const decoded_chunk result = decode_text({chunk.data(), chunk.size()});
  EXPECT_EQ(chunk.substr(0, result.length), GetParam().text);
  EXPECT_EQ(result.text_ended, GetParam().ended);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    cases, decoding,
    ::testing::Values(
        decoding_case{"", "", false},
        decoding_case{"plain text\n", "plain text\n", false},
        decoding_case{"a\r\nb\r\n", "a\nb\n", false},
        decoding_case{"\r\r\r", "", false},
        decoding_case{"a\0b\0\0c"s, "abc", false},
        decoding_case{"abc\x1A" "def", "abc", true},
        decoding_case{"\x1A" "abc", "", true},
        decoding_case{"\r\x1A", "", true},
        decoding_case{"ab\r\0c\x1A\r\0"s, "abc", true},
        // Long runs, so that the 16-byte scanning steps meet specials at every
        // offset within a step.
        decoding_case{std::string(37, 'x') + "\r" + std::string(15, 'y') + "\r\n",
                      std::string(37, 'x') + std::string(15, 'y') + "\n", false},
        decoding_case{std::string(31, 'x') + "\x1A" + std::string(40, '\r'),
                      std::string(31, 'x'), true}));

TEST(decoding, finds_specials_at_every_offset) {
  // 70 bytes are four steps of 16 and a rest of 6, so the rest is searched too.
  for (std::size_t at = 0; at < 70; ++at) {
    for (char special : {'\r', '\0', '\x1A'}) {
      std::string chunk(70, 'a');
      chunk[at] = special;
      EXPECT_EQ(find_special_byte(chunk.data(), chunk.data() + chunk.size()),
                chunk.data() + at)
          << "at " << at << " byte " << int(special);
    }
  }
}

}  // namespace
}  // namespace diagstream::core

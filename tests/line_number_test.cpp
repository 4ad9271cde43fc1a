#include "parsers/line_number.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace diagstream::parsers {
namespace {

struct number_case {
  const char* name;  // shown by ctest
  const char* text;
  std::uint16_t expected;
};

std::ostream& operator<<(std::ostream& os, const number_case& c) {
  return os << '"' << c.text << '"';
}

class line_number : public ::testing::TestWithParam<number_case> {};

TEST_P(line_number, follows_the_rule) {
  EXPECT_EQ(parse_line_number(GetParam().text), GetParam().expected)
      << "text: \"" << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    cases, line_number,
    ::testing::Values(number_case{"plain", "12", 12}, number_case{"three_digits", "300", 300},
                      number_case{"spaces_around", " 3 ", 3},
                      number_case{"leading_white_space", "\t\v\f 7", 7},
                      number_case{"plus_sign", "+5", 5},
                      number_case{"minus_one_wraps", "-1", 0xFFFF},
                      number_case{"minus_65535_wraps", "-65535", 1},
                      number_case{"letters_after_digits", "12abc", 12}, number_case{"empty", "", 0},
                      number_case{"no_digits", "abc", 0}, number_case{"sign_alone", "+", 0},
                      number_case{"space_after_sign", "- 5", 0},
                      number_case{"65536_is_0", "65536", 0}, number_case{"65537_is_1", "65537", 1},
                      // Formed in 32 bits: 4294967297 wraps to 1.
                      number_case{"wraps_in_32_bits", "4294967297", 1},
                      // Far longer than any integer: wraps, never overflows.
                      number_case{"far_too_long", "99999999999999999999999999999999999999", 0xFFFF},
                      number_case{"hexadecimal_is_0", "0x10", 0}),
    [](const ::testing::TestParamInfo<number_case>& info) { return info.param.name; });

// Eight bytes are read at once where the text holds them: a run of every
// length, ended by every byte, at every place of such a word, read as the
// rule reads it byte by byte.
TEST(line_number, reads_a_word_of_digits_as_byte_by_byte) {
  const std::string digits = "9876543210987";
  for (std::size_t lead = 0; lead < 3; ++lead)
    for (std::size_t count = 0; count <= digits.size(); ++count)
      for (int after = 0; after < 256; ++after) {
        const bool white_or_sign =
            after == ' ' || after == '+' || after == '-' || (after >= '\t' && after <= '\r');
        if (count == 0 && white_or_sign) continue;  // other cases of the table above
        const std::string run = digits.substr(0, count);
        const std::string text =
            std::string(lead, ' ') + run + static_cast<char>(after) + "0123456789";
        std::uint32_t value = 0;
        for (char c : run) value = value * 10u + static_cast<std::uint32_t>(c - '0');
        std::size_t length = lead + count;
        if (after >= '0' && after <= '9') {  // the byte after is a digit too
          value = value * 10u + static_cast<std::uint32_t>(after - '0');
          for (char c : std::string("0123456789"))
            value = value * 10u + static_cast<std::uint32_t>(c - '0');
          length = text.size();
        }
        const line_number_read read = read_line_number(text);
        ASSERT_EQ(read.value, static_cast<std::uint16_t>(value & 0xFFFFu))
            << count << " digits, then byte " << after;
        ASSERT_EQ(read.length, length) << count << " digits, then byte " << after;
      }
}

}  // namespace
}  // namespace diagstream::parsers

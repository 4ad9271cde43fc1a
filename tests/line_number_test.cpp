#include "parsers/line_number.h"

#include <gtest/gtest.h>

#include <ostream>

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

}  // namespace
}  // namespace diagstream::parsers

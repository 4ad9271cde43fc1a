#include "parsers/line_number.h"

#include <gtest/gtest.h>

namespace diagstream::parsers {
namespace {

struct number_case {
  const char* text;
  std::uint16_t expected;
};

class line_number : public ::testing::TestWithParam<number_case> {};

TEST_P(line_number, follows_the_rule) {
  EXPECT_EQ(parse_line_number(GetParam().text), GetParam().expected)
      << "text: \"" << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    cases, line_number,
    ::testing::Values(
        number_case{"12", 12}, number_case{"300", 300},
        number_case{" 3 ", 3}, number_case{"\t\v\f 7", 7},
        number_case{"+5", 5}, number_case{"-1", 0xFFFF},
        number_case{"-65535", 1}, number_case{"12abc", 12},
        number_case{"", 0}, number_case{"abc", 0}, number_case{"+", 0},
        number_case{"- 5", 0}, number_case{"65536", 0},
        number_case{"65537", 1},
        // Formed in 32 bits: 4294967297 wraps to 1.
        number_case{"4294967297", 1},
        // Far longer than any integer: wraps, never overflows.
        number_case{"99999999999999999999999999999999999999", 0xFFFF},
        number_case{"0x10", 0}));

}  // namespace
}  // namespace diagstream::parsers

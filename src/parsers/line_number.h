#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace diagstream::parsers {

// The line number written between the parentheses of a diagnostic: leading
// white space skipped, one optional sign, then decimal digits up to the first
// non-digit (none give 0). The value wraps in 32 bits, is negated after a minus
// sign, and its low 16 bits are the line number, so "-1" gives 0xFFFF.
// Inline: both parsers read one on every line they accept.
struct line_number_read {
  std::uint16_t value;
  std::size_t length;  // of the text the rule took: it stops at a non-digit
};

inline line_number_read read_line_number(std::string_view text) {
  const auto is_white_space = [](char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');  // space, \t \n \v \f \r
  };
  std::size_t i = 0;
  while (i < text.size() && is_white_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Unsigned arithmetic, so that a number of any length wraps instead of
  // overflowing.
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const auto digit = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i]) - '0');
    if (digit > 9) break;
    value = value * 10u + digit;
  }
  if (negative) value = 0u - value;
  return {static_cast<std::uint16_t>(value & 0xFFFFu), i};
}

// The rule stops at the first non-digit, so the number between the
// parentheses may be read before the ')' is found: what follows it is ignored.
inline std::uint16_t parse_line_number(std::string_view text) {
  return read_line_number(text).value;
}

}  // namespace diagstream::parsers

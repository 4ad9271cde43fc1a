#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bytes/short_bytes.h"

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

// The usual number, 1 to 7 digits straight after the '(' with at least 8
// bytes of line from there, read from one 8-byte word without a branch per
// digit (where its run of digits ends is as good as random). Otherwise, or
// for 8 digits or more, length 0.
[[gnu::always_inline]] inline line_number_read read_short_line_number(std::string_view text) {
  if (text.size() < 8) return {0, 0};
  const std::uint64_t word = bytes::load_little_endian_word(text.data());
  // The first text byte is the word's lowest. A digit byte is 0x30..0x39: its
  // high half is 3, and so is that of the byte plus 6. A carry out of a byte
  // (only from 0xFA and up, not a digit) spoils only the bytes after it.
  constexpr std::uint64_t ones = 0x0101010101010101u;
  const std::uint64_t high = ones * 0xF0;
  const std::uint64_t digit_bits = (word & high) | (((word + ones * 0x06) & high) >> 4);
  const std::uint64_t non_digits = digit_bits ^ (ones * 0x33);  // 0 in each digit byte
  if (non_digits == 0) return {0, 0};                           // 8 digits or more
  const auto count = static_cast<unsigned>(__builtin_ctzll(non_digits)) / 8;
  if (count == 0) return {0, 0};
  // The digits' values, moved to the top of the word so that zeros lead them,
  // then combined pairwise: 8 one-digit lanes, 4 two-digit, then the value.
  std::uint64_t digits = (word - ones * 0x30) & ((std::uint64_t{1} << (8 * count)) - 1);
  digits <<= 8 * (8 - count);
  digits = digits * 10 + (digits >> 8);
  constexpr std::uint64_t lane_mask = 0x000000FF000000FFu;
  constexpr std::uint64_t hundreds = 100 + (std::uint64_t{1000000} << 32);
  constexpr std::uint64_t units = 1 + (std::uint64_t{10000} << 32);
  const auto value = static_cast<std::uint32_t>(
      ((digits & lane_mask) * hundreds + ((digits >> 16) & lane_mask) * units) >> 32);
  return {static_cast<std::uint16_t>(value & 0xFFFFu), count};
}

inline line_number_read read_line_number(std::string_view text) {
  if (const line_number_read quick = read_short_line_number(text); quick.length != 0) return quick;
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

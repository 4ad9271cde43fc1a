#pragma once

#include <cstdint>
#include <string_view>

namespace diagstream::parsers {

// The line number written between the parentheses of a diagnostic: leading
// white space skipped, one optional sign, then decimal digits up to the first
// non-digit (none give 0). The value wraps in 32 bits, is negated after a minus
// sign, and its low 16 bits are the line number, so "-1" gives 0xFFFF.
std::uint16_t parse_line_number(std::string_view text);

}  // namespace diagstream::parsers

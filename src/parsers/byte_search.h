// The searches of the parsers, inline: for the '(' that ends a file name,
// which may be long, the call to memchr and its set-up cost more than the
// search on lines of a few dozen bytes.
#pragma once

#include <cstddef>

#include "bytes/vector_search.h"

namespace diagstream::parsers {

// The first `c` in [p, end), or end, where it is a few bytes away: the ')'
// that follows a line number.
[[gnu::always_inline]] inline const char* find_byte_near(const char* p, const char* end, char c) {
  while (p != end && *p != c) ++p;
  return p;
}

// The first `c` in [begin, end), or end. Never reads outside the range.
// Guarded by micro_bench's parse_line cases.
[[gnu::always_inline]] inline const char* find_byte_far(const char* begin, const char* end,
                                                        char c) {
#ifdef __SSE2__
  const auto n = static_cast<std::size_t>(end - begin);
  if (n >= 16) {
    const bytes::byte_equal wanted(c);
    std::size_t at = 0;
    // Most names end within 32 bytes: both halves are tested at once, so
    // that where in them the name ends costs no branch.
    if (n > 32) {
      const unsigned mask =
          bytes::matches_in_16(wanted, begin) | bytes::matches_in_16(wanted, begin + 16) << 16;
      if (mask != 0) return begin + __builtin_ctz(mask);
      at = 32;
    }
    return begin + bytes::find_first(wanted, begin, n, at);
  }
#endif
  return find_byte_near(begin, end, c);
}

}  // namespace diagstream::parsers

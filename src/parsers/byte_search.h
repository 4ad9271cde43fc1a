// The searches of the parsers, inline: for the '(' that ends a file name,
// which may be long, the call to memchr and its set-up cost more than the
// search on lines of a few dozen bytes.
#pragma once

#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace diagstream::parsers {

// The first `c` in [p, end), or end, where it is a few bytes away: the ')'
// that follows a line number.
[[gnu::always_inline]] inline const char* find_byte_near(const char* p, const char* end, char c) {
  while (p != end && *p != c) ++p;
  return p;
}

// The first `c` in [begin, end), or end. Never reads outside the range.
[[gnu::always_inline]] inline const char* find_byte_far(const char* begin, const char* end,
                                                        char c) {
  const char* p = begin;
#ifdef __SSE2__
  if (end - begin >= 16) {
    // 16 bytes at a time: a compare gives 0xFF where a byte is `c`, and
    // movemask gathers the top bit of each into a 16-bit mask.
    const __m128i wanted = _mm_set1_epi8(c);
    const auto matches = [wanted](const char* at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
    };
    // Most names end within 32 bytes: both halves are tested at once, so
    // that where in them the name ends costs no branch.
    if (end - p > 32) {
      const unsigned mask = matches(p) | matches(p + 16) << 16;
      if (mask != 0) return p + __builtin_ctz(mask);
      p += 32;
    }
    for (; end - p > 16; p += 16)
      if (const unsigned mask = matches(p); mask != 0) return p + __builtin_ctz(mask);
    // The last 1 to 16 bytes, read as the range's last 16; the bits of bytes
    // searched already are shifted out.
    const auto left = static_cast<unsigned>(end - p);
    const unsigned mask = matches(end - 16) >> (16 - left);
    return mask != 0 ? p + __builtin_ctz(mask) : end;
  }
#endif
  return find_byte_near(p, end, c);
}

}  // namespace diagstream::parsers

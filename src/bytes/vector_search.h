// Searches of a byte range for the first byte that a match picks out, sixteen
// bytes at a time where the CPU has SSE2: the filter's parsers, the stream
// reader and the text decoding share them.
//
// A match is a small object with
//   __m128i vector(__m128i v) const;   0xFF in each byte of v it picks (SSE2)
//   bool scalar(unsigned char c) const;  the same for one byte
// Where a range has sixteen bytes or more, its last 1 to 15 are looked at as
// the range's last sixteen, with the bits of the bytes looked at already
// shifted out of the mask: no byte outside the range is read, and no byte
// loop is left at the end. That tail is written here once.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace diagstream::bytes {

#if defined(__SSE2__)
// The bits of the bytes of the 16 at `p` that `match` picks, the first byte
// the lowest bit.
template <class Match>
[[gnu::always_inline]] inline unsigned matches_in_16(const Match& match, const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(match.vector(v)));
}
#endif

// Index of the first byte at or after `at` in the `n` bytes at `p` that
// `match` picks, or n. Guarded by micro_bench's parse_line cases (through the
// parsers' find_byte_far) and dump_format cases (through the text decoding).
template <class Match>
[[gnu::always_inline]] inline std::size_t find_first(const Match& match, const char* p,
                                                     std::size_t n, std::size_t at = 0) {
#if defined(__SSE2__)
  if (n >= 16) {
    for (; at + 16 <= n; at += 16)
      if (const unsigned bits = matches_in_16(match, p + at); bits != 0)
        return at + static_cast<std::size_t>(__builtin_ctz(bits));
    if (at == n) return n;
    // The overlapping tail: bytes before `at` are shifted out.
    const unsigned bits = matches_in_16(match, p + n - 16) >> (16 - (n - at));
    return bits != 0 ? at + static_cast<std::size_t>(__builtin_ctz(bits)) : n;
  }
#endif
  while (at < n && !match.scalar(static_cast<unsigned char>(p[at]))) ++at;
  return at;
}

// One byte value.
struct byte_equal {
  explicit byte_equal(char c)
      : c_(c)
#if defined(__SSE2__)
        ,
        wanted_(_mm_set1_epi8(c))
#endif
  {
  }
#if defined(__SSE2__)
  __m128i vector(__m128i v) const { return _mm_cmpeq_epi8(v, wanted_); }
#endif
  bool scalar(unsigned char b) const { return b == static_cast<unsigned char>(c_); }

 private:
  char c_;
#if defined(__SSE2__)
  __m128i wanted_;
#endif
};

// A byte with its top bit set: the end of a run of ASCII.
struct not_ascii {
#if defined(__SSE2__)
  __m128i vector(__m128i v) const { return v; }  // movemask takes the top bits
#endif
  bool scalar(unsigned char b) const { return b >= 0x80; }
};

// The first NUL of the `n` bytes at `p`, or null: where a stream record ends.
// Records are short, so the first blocks are looked at in place, sixty-four
// bytes at a time, before memchr is called: nearly every record ends within
// its first 64 bytes or the 64 after, so the branch on each block seldom
// guesses wrong, where one on each 32 bytes would on the many records whose
// length is near 32. Guarded by micro_bench's stream_reading case.
inline const char* find_nul(const char* p, std::size_t n) {
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; at + 64 <= n && at < 256; at += 64) {
    unsigned long long bits = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 16 * i));
      bits |= static_cast<unsigned long long>(
                  static_cast<unsigned short>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))))
              << (16 * i);
    }
    if (bits != 0) return p + at + __builtin_ctzll(bits);
  }
  for (; at + 16 <= n && at < 256; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    if (const int bits = _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)); bits != 0)
      return p + at + __builtin_ctz(static_cast<unsigned>(bits));
  }
#endif
  return static_cast<const char*>(std::memchr(p + at, '\0', n - at));
}

}  // namespace diagstream::bytes

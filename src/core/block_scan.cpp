#include "core/block_scan.h"

#include <algorithm>
#include <cstring>

#include "core/text_decoding.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DIAGSTREAM_X86 1
#endif

namespace diagstream::core {
namespace {

constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;

// One block, byte by byte: the portable scan, and the blocks at a pass's
// edges, where a vector scan would look at bytes outside it. Bit i is byte
// b * 64 + i; a line starts at the pass's start.
template <bool star, bool paren>
void mark_block_bytewise(const char* data, std::size_t size, std::size_t b, pass_masks& m) {
  const std::size_t first = b * 64, n = std::min<std::size_t>(64, size - first);
  std::uint64_t lf = 0, removed = 0, parens = 0, stars = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = data[first + i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c == line_feed) lf |= bit;
    if (is_removed(c)) removed |= bit;
    if (c == '(') parens |= bit;
    if (c == '*') stars |= bit;
  }
  const bool next_is_lf = first + n < size && data[first + n] == line_feed;
  removed &= ~((lf >> 1) | (next_is_lf ? top_bit : 0));
  const std::uint64_t starts = (lf << 1) | (first == 0 || data[first - 1] == line_feed ? 1 : 0);
  m.line_feeds[b] = lf;
  m.removed[b] = removed;
  m.interesting[b] = removed | (paren ? parens : 0) | (star ? stars & starts : 0);
  m.any_removed |= removed != 0;
}

// Each scan marks the blocks of [0, size) and says whether a Ctrl-Z stands there.
template <bool star, bool paren>
bool mark_portable(const char* data, std::size_t size, pass_masks& m) {
  for (std::size_t b = 0; b * 64 < size; ++b) mark_block_bytewise<star, paren>(data, size, b, m);
  return std::memchr(data, ctrl_z, size) != nullptr;
}

#if DIAGSTREAM_X86
// Whether a Ctrl-Z stands in the blocks a vector scan marked bytewise: the
// first, and those from block `tail` on.
bool bytewise_ctrl_z(const char* data, std::size_t size, std::size_t tail) {
  return std::memchr(data, ctrl_z, std::min<std::size_t>(size, 64)) != nullptr ||
         (tail * 64 < size && std::memchr(data + tail * 64, ctrl_z, size - tail * 64) != nullptr);
}

[[gnu::always_inline]] inline std::uint64_t bits_of(__m128i is) {
  return static_cast<std::uint16_t>(_mm_movemask_epi8(is));
}

[[gnu::target("avx2,popcnt"), gnu::always_inline]] inline std::uint64_t bits_of(__m256i is) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(is));
}

// 0xFF in each byte of `v` that decoding removes (a CR or NUL), in one
// lookup: the shuffle gives each byte the table's entry for its low four bits
// (0 for a byte of 0x80 or more), and only 0x00 and 0x0D find themselves
// there.
[[gnu::target("avx2,popcnt"), gnu::always_inline]] inline __m256i removable_in(__m256i v) {
  const __m256i removable_bytes =
      _mm256_setr_epi8(0, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                       carriage_return, -128, -128, 0, -128, -128, -128, -128, -128, -128, -128,
                       -128, -128, -128, -128, -128, carriage_return, -128, -128);
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(removable_bytes, v), v);
}

// The vector scans mark the blocks inside the pass (not the first, not one
// that reaches its end) with the byte before and after each vector at hand:
// a removed byte before a line feed and a '*' after one are told in the
// vector, and the removed bytes are marked only in a block that holds one.
template <bool star, bool paren>
bool mark_sse2(const char* data, std::size_t size, pass_masks& m) {
  const __m128i lf = _mm_set1_epi8(line_feed), cr = _mm_set1_epi8(carriage_return);
  const __m128i open = _mm_set1_epi8('('), asterisk = _mm_set1_epi8('*');
  const __m128i end_of_text = _mm_set1_epi8(ctrl_z), zero = _mm_setzero_si128();
  __m128i ctrl_z_bytes = zero;
  const std::size_t blocks = (size + 63) / 64;
  if (blocks != 0) mark_block_bytewise<star, paren>(data, size, 0, m);
  std::size_t b = 1;
  for (; b * 64 + 64 < size; ++b) {
    std::uint64_t lf_bits = 0, interesting_bits = 0;
    __m128i removed_in[4];
    for (int i = 0; i < 4; ++i) {
      const char* p = data + b * 64 + 16 * i;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const __m128i removed =
          _mm_andnot_si128(_mm_cmpeq_epi8(next, lf),
                           _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, zero)));
      removed_in[i] = removed;
      __m128i interesting = removed;
      if (paren) interesting = _mm_or_si128(interesting, _mm_cmpeq_epi8(v, open));
      if (star) {
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
        interesting = _mm_or_si128(interesting, _mm_and_si128(_mm_cmpeq_epi8(v, asterisk),
                                                              _mm_cmpeq_epi8(before, lf)));
      }
      ctrl_z_bytes = _mm_or_si128(ctrl_z_bytes, _mm_cmpeq_epi8(v, end_of_text));
      lf_bits |= bits_of(_mm_cmpeq_epi8(v, lf)) << (16 * i);
      interesting_bits |= bits_of(interesting) << (16 * i);
    }
    m.line_feeds[b] = lf_bits;
    m.interesting[b] = interesting_bits;
    std::uint64_t removed_bits = 0;
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(removed_in[0], removed_in[1]),
                                       _mm_or_si128(removed_in[2], removed_in[3]))) != 0)
        [[unlikely]] {
      for (int i = 0; i < 4; ++i) removed_bits |= bits_of(removed_in[i]) << (16 * i);
      m.any_removed = true;
    }
    m.removed[b] = removed_bits;
  }
  const std::size_t tail = b;
  for (; b < blocks; ++b) mark_block_bytewise<star, paren>(data, size, b, m);
  return _mm_movemask_epi8(ctrl_z_bytes) != 0 || bytewise_ctrl_z(data, size, tail);
}

// How many line feeds and interesting bytes a block holds.
struct block_counts {
  std::size_t line_feeds, interesting;
};

// A pass's first and last blocks, in vectors but told in the bit domain: a
// '*' at a line's start from the line feeds before it (there is no byte
// before the first block to load), and the last block read as the pass's last
// 64 bytes, its bits shifted down to their places (there is none after it).
template <bool star, bool paren>
[[gnu::target("avx2,popcnt")]] block_counts mark_edge_block_avx2(const char* data, std::size_t size,
                                                                 std::size_t b,
                                                                 __m256i& ctrl_z_bytes,
                                                                 pass_masks& m) {
  const std::size_t first = b * 64;
  const bool last = first + 64 >= size;
  const char* const p = last ? data + size - 64 : data + first;
  const __m256i lf = _mm256_set1_epi8(line_feed);
  const __m256i open = _mm256_set1_epi8('('), asterisk = _mm256_set1_epi8('*');
  const __m256i end_of_text = _mm256_set1_epi8(ctrl_z);
  std::uint64_t lf_bits = 0, removable = 0, parens = 0, stars = 0;
  for (int i = 0; i < 2; ++i) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    const int shift = 32 * i;
    lf_bits |= bits_of(_mm256_cmpeq_epi8(v, lf)) << shift;
    removable |= bits_of(removable_in(v)) << shift;
    if (paren) parens |= bits_of(_mm256_cmpeq_epi8(v, open)) << shift;
    if (star) stars |= bits_of(_mm256_cmpeq_epi8(v, asterisk)) << shift;
    ctrl_z_bytes = _mm256_or_si256(ctrl_z_bytes, _mm256_cmpeq_epi8(v, end_of_text));
  }
  std::uint64_t next_is_lf = 0;
  if (last) {
    const unsigned shift = static_cast<unsigned>(first + 64 - size);
    lf_bits >>= shift;
    removable >>= shift;
    parens >>= shift;
    stars >>= shift;
  } else {
    next_is_lf = data[first + 64] == line_feed ? top_bit : 0;
  }
  // A CR or NUL just before a line feed is dropped by the line's end.
  const std::uint64_t removed = removable & ~((lf_bits >> 1) | next_is_lf);
  const std::uint64_t starts =
      (lf_bits << 1) | (first == 0 || data[first - 1] == line_feed ? 1 : 0);
  const std::uint64_t interesting = removed | parens | (stars & starts);
  m.line_feeds[b] = lf_bits;
  m.removed[b] = removed;
  m.interesting[b] = interesting;
  m.any_removed |= removed != 0;
  return {static_cast<std::size_t>(_mm_popcnt_u64(lf_bits)),
          static_cast<std::size_t>(_mm_popcnt_u64(interesting))};
}

template <bool star, bool paren>
[[gnu::target("avx2,popcnt")]] bool mark_avx2(const char* data, std::size_t size, pass_masks& m) {
  if (size < 64) return mark_portable<star, paren>(data, size, m);
  const __m256i lf = _mm256_set1_epi8(line_feed);
  const __m256i open = _mm256_set1_epi8('('), asterisk = _mm256_set1_epi8('*');
  const __m256i end_of_text = _mm256_set1_epi8(ctrl_z), zero = _mm256_setzero_si256();
  __m256i ctrl_z_bytes = zero;
  const std::size_t blocks = (size + 63) / 64;
  const block_counts first = mark_edge_block_avx2<star, paren>(data, size, 0, ctrl_z_bytes, m);
  std::size_t line_count = first.line_feeds, interesting_count = first.interesting;
  std::size_t b = 1;
  for (; b * 64 + 64 < size; ++b) {
    std::uint64_t lf_bits = 0, interesting_bits = 0;
    __m256i removed_in[2];
    for (int i = 0; i < 2; ++i) {
      const char* p = data + b * 64 + 32 * i;
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
      // One just before a line feed is dropped by the line's end.
      const __m256i removed = _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), removable_in(v));
      removed_in[i] = removed;
      __m256i interesting = removed;
      if (paren) interesting = _mm256_or_si256(interesting, _mm256_cmpeq_epi8(v, open));
      if (star) {
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
        interesting = _mm256_or_si256(interesting, _mm256_and_si256(_mm256_cmpeq_epi8(v, asterisk),
                                                                    _mm256_cmpeq_epi8(before, lf)));
      }
      ctrl_z_bytes = _mm256_or_si256(ctrl_z_bytes, _mm256_cmpeq_epi8(v, end_of_text));
      lf_bits |= bits_of(_mm256_cmpeq_epi8(v, lf)) << (32 * i);
      interesting_bits |= bits_of(interesting) << (32 * i);
    }
    std::uint64_t removed_bits = 0;
    const __m256i any_removed = _mm256_or_si256(removed_in[0], removed_in[1]);
    if (!_mm256_testz_si256(any_removed, any_removed)) [[unlikely]] {
      removed_bits = bits_of(removed_in[0]) | bits_of(removed_in[1]) << 32;
      m.any_removed = true;
    }
    m.line_feeds[b] = lf_bits;
    m.interesting[b] = interesting_bits;
    m.removed[b] = removed_bits;
    line_count += static_cast<std::size_t>(_mm_popcnt_u64(lf_bits));
    interesting_count += static_cast<std::size_t>(_mm_popcnt_u64(interesting_bits));
  }
  if (b < blocks) {
    const block_counts last = mark_edge_block_avx2<star, paren>(data, size, b, ctrl_z_bytes, m);
    line_count += last.line_feeds;
    interesting_count += last.interesting;
  }
  m.line_count = line_count;
  m.interesting_count = interesting_count;
  return _mm256_movemask_epi8(ctrl_z_bytes) != 0;
}
#endif

template <bool star, bool paren>
bool mark(block_scan scan, const char* data, std::size_t size, pass_masks& m) {
#if DIAGSTREAM_X86
  if (scan == block_scan::avx2) return mark_avx2<star, paren>(data, size, m);
  if (scan == block_scan::sse2) return mark_sse2<star, paren>(data, size, m);
#endif
  return mark_portable<star, paren>(data, size, m);
}

}  // namespace

bool mark_pass(block_scan scan, bool star, bool paren, const char* data, std::size_t size,
               pass_masks& m) {
  m.any_removed = false;
  m.line_count = m.interesting_count = 0;
  if (star && paren) return mark<true, true>(scan, data, size, m);
  if (star) return mark<true, false>(scan, data, size, m);
  if (paren) return mark<false, true>(scan, data, size, m);
  return mark<false, false>(scan, data, size, m);
}

bool available(block_scan scan) {
  switch (scan) {
    case block_scan::portable: return true;
#if DIAGSTREAM_X86
    case block_scan::sse2: return true;
    case block_scan::avx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
    default: return false;
#endif
  }
  return false;
}

block_scan best_block_scan() {
  if (available(block_scan::avx2)) return block_scan::avx2;
  if (available(block_scan::sse2)) return block_scan::sse2;
  return block_scan::portable;
}

}  // namespace diagstream::core

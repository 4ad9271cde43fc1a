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
[[gnu::always_inline]] inline std::uint64_t bits_of(__m128i is) {
  return static_cast<std::uint16_t>(_mm_movemask_epi8(is));
}

[[gnu::target("avx2,popcnt"), gnu::always_inline]] inline std::uint64_t bits_of(__m256i is) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(is));
}

// The 64 bits of a block from its two halves.
[[gnu::target("avx2,popcnt"), gnu::always_inline]] inline std::uint64_t both(__m256i low,
                                                                             __m256i high) {
  return bits_of(low) | bits_of(high) << 32;
}

// The first removed byte of a pass: the blocks before it are marked as
// holding none, which the scans leave unwritten until then.
void note_first_removed(pass_masks& m, std::size_t block) {
  std::fill(m.removed, m.removed + block, std::uint64_t{0});
  m.any_removed = true;
}

// What the vector scans share once a block's vectors are compared: the line
// feeds, the '(' and '*' found, and the CR and NUL bytes, whose removal asks
// for the byte after the block. `starts_line` carries from block to block
// whether the next block's first byte starts a line.
template <bool star, bool paren>
[[gnu::always_inline]] inline void store_block(const char* data, std::size_t size, std::size_t b,
                                               std::uint64_t lf, std::uint64_t parens,
                                               std::uint64_t stars, std::uint64_t cr_or_nul,
                                               std::uint64_t& starts_line, pass_masks& m) {
  std::uint64_t interesting = (paren ? parens : 0) | (star ? stars & (lf << 1 | starts_line) : 0);
  starts_line = lf >> 63;
  std::uint64_t removed = 0;
  if ((cr_or_nul & ~(lf >> 1)) != 0) [[unlikely]] {
    const bool next_is_lf = b * 64 + 64 < size && data[b * 64 + 64] == line_feed;
    removed = cr_or_nul & ~((lf >> 1) | (next_is_lf ? top_bit : 0));
    if (removed != 0 && !m.any_removed) note_first_removed(m, b);
    interesting |= removed;
  }
  if (m.any_removed) m.removed[b] = removed;
  m.line_feeds[b] = lf;
  m.interesting[b] = interesting;
}

// The last block of a pass, shorter than 64 bytes, byte by byte.
template <bool star, bool paren>
bool mark_partial_block(const char* data, std::size_t size, std::size_t b, pass_masks& m) {
  if (b * 64 >= size) return false;
  const bool had_removed = m.any_removed;
  mark_block_bytewise<star, paren>(data, size, b, m);
  if (!had_removed && m.any_removed) note_first_removed(m, b);
  return std::memchr(data + b * 64, ctrl_z, size - b * 64) != nullptr;
}

// The vector scans read the whole blocks of a pass, no byte outside them: a
// line feed before a '*' is found in the line feeds' bits, and the byte after
// a block is looked at only where it holds a CR or NUL. A block that holds no
// CR, NUL or Ctrl-Z, as nearly all do, costs the compares and one test.
template <bool star, bool paren>
bool mark_sse2(const char* data, std::size_t size, pass_masks& m) {
  const __m128i lf = _mm_set1_epi8(line_feed), cr = _mm_set1_epi8(carriage_return);
  const __m128i open = _mm_set1_epi8('('), asterisk = _mm_set1_epi8('*');
  const __m128i end_of_text = _mm_set1_epi8(ctrl_z), zero = _mm_setzero_si128();
  __m128i ctrl_z_bytes = zero;
  std::uint64_t starts_line = 1;
  const std::size_t whole = size / 64;
  for (std::size_t b = 0; b < whole; ++b) {
    __m128i v[4];
    for (int i = 0; i < 4; ++i)
      v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + b * 64 + 16 * i));
    std::uint64_t lf_bits = 0, parens = 0, stars = 0, cr_or_nul = 0;
    for (int i = 0; i < 4; ++i) {
      lf_bits |= bits_of(_mm_cmpeq_epi8(v[i], lf)) << (16 * i);
      if (paren) parens |= bits_of(_mm_cmpeq_epi8(v[i], open)) << (16 * i);
      if (star) stars |= bits_of(_mm_cmpeq_epi8(v[i], asterisk)) << (16 * i);
      cr_or_nul |= bits_of(_mm_or_si128(_mm_cmpeq_epi8(v[i], cr), _mm_cmpeq_epi8(v[i], zero)))
                   << (16 * i);
      ctrl_z_bytes = _mm_or_si128(ctrl_z_bytes, _mm_cmpeq_epi8(v[i], end_of_text));
    }
    store_block<star, paren>(data, size, b, lf_bits, parens, stars, cr_or_nul, starts_line, m);
  }
  return mark_partial_block<star, paren>(data, size, whole, m) ||
         _mm_movemask_epi8(ctrl_z_bytes) != 0;
}

template <bool star, bool paren>
[[gnu::target("avx2,popcnt")]] bool mark_avx2(const char* data, std::size_t size, pass_masks& m) {
  std::size_t line_count = 0, interesting_count = 0;
  const __m256i lf = _mm256_set1_epi8(line_feed);
  const __m256i open = _mm256_set1_epi8('('), asterisk = _mm256_set1_epi8('*');
  const __m256i end_of_text = _mm256_set1_epi8(ctrl_z);
  __m256i ctrl_z_bytes = _mm256_setzero_si256();
  // By the low four bits of a byte: the rare byte it could be, or 0x80, which
  // no byte of those low bits is (and the look-up gives 0 for bytes from 0x80).
  const __m256i rare_bytes = _mm256_setr_epi8(
      0, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, carriage_return,
      -128, -128, 0, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
      carriage_return, -128, -128);
  static_assert(carriage_return == 0x0D, "its place in the table");
  std::uint64_t starts_line = 1;
  const std::size_t whole = size / 64;
  for (std::size_t b = 0; b < whole; ++b) {
    const char* p = data + b * 64;
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const std::uint64_t lf_bits = both(_mm256_cmpeq_epi8(low, lf), _mm256_cmpeq_epi8(high, lf));
    const std::uint64_t parens =
        paren ? both(_mm256_cmpeq_epi8(low, open), _mm256_cmpeq_epi8(high, open)) : 0;
    const std::uint64_t stars =
        star ? both(_mm256_cmpeq_epi8(low, asterisk), _mm256_cmpeq_epi8(high, asterisk)) : 0;
    // A CR or NUL just before a line feed of the block is dropped with the
    // line's end; only another asks for the slower look. The two differ in
    // their low four bits, so one table look-up by them gives each byte the
    // one of the two it could be. A Ctrl-Z, wherever it stands, is gathered.
    const std::uint64_t cr_or_nul =
        both(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(rare_bytes, low), low),
             _mm256_cmpeq_epi8(_mm256_shuffle_epi8(rare_bytes, high), high));
    ctrl_z_bytes = _mm256_or_si256(
        ctrl_z_bytes,
        _mm256_or_si256(_mm256_cmpeq_epi8(low, end_of_text), _mm256_cmpeq_epi8(high, end_of_text)));
    store_block<star, paren>(data, size, b, lf_bits, parens, stars, cr_or_nul, starts_line, m);
    line_count += static_cast<std::size_t>(_mm_popcnt_u64(lf_bits));
    interesting_count += static_cast<std::size_t>(_mm_popcnt_u64(m.interesting[b]));
  }
  m.line_count = line_count;
  m.interesting_count = interesting_count;
  return mark_partial_block<star, paren>(data, size, whole, m) ||
         !_mm256_testz_si256(ctrl_z_bytes, ctrl_z_bytes);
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

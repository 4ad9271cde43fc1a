#include "core/line_assembler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DIAGSTREAM_X86 1
#endif

namespace diagstream::core {

// A chunk is cut in two passes. A vector pass marks, per 64-byte block, the
// line feeds, the bytes decoding removes, and the bytes that make a line one
// the sink wants ('(' anywhere, '*' at a line's start): "interesting" bytes.
// The second pass then visits only the lines that hold an interesting byte,
// so a line the sink does not want costs no step of its own, and a wanted
// line whose text needs no decoding is dispatched where it lies.
struct line_assembler::pass_masks {
  static constexpr std::size_t blocks = pass_size / 64;
  std::uint64_t line_feeds[blocks];
  // Removed bytes, and the bytes that make a line wanted.
  std::uint64_t interesting[blocks];
  // Whether the pass holds a CR or NUL byte other than one just before a line
  // feed (the line's end drops that one cheaply; CR LF endings are common).
  // Where none does, as in most logs, no line needs the look for one.
  bool any_removed;
  std::uint64_t removed[blocks];
};

namespace {

using pass_masks = line_assembler::pass_masks;
constexpr std::uint64_t all_bits = ~std::uint64_t{0};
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

[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t bits_of(__m256i is) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(is));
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
      const __m128i removed = _mm_andnot_si128(
          _mm_cmpeq_epi8(next, lf), _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, zero)));
      removed_in[i] = removed;
      __m128i interesting = removed;
      if (paren) interesting = _mm_or_si128(interesting, _mm_cmpeq_epi8(v, open));
      if (star) {
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
        interesting = _mm_or_si128(
            interesting, _mm_and_si128(_mm_cmpeq_epi8(v, asterisk), _mm_cmpeq_epi8(before, lf)));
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
  return _mm_movemask_epi8(ctrl_z_bytes) != 0 ||
         bytewise_ctrl_z(data, size, tail);
}

template <bool star, bool paren>
[[gnu::target("avx2")]] bool mark_avx2(const char* data, std::size_t size, pass_masks& m) {
  const __m256i lf = _mm256_set1_epi8(line_feed), cr = _mm256_set1_epi8(carriage_return);
  const __m256i open = _mm256_set1_epi8('('), asterisk = _mm256_set1_epi8('*');
  const __m256i end_of_text = _mm256_set1_epi8(ctrl_z), zero = _mm256_setzero_si256();
  __m256i ctrl_z_bytes = zero;
  const std::size_t blocks = (size + 63) / 64;
  if (blocks != 0) mark_block_bytewise<star, paren>(data, size, 0, m);
  std::size_t b = 1;
  for (; b * 64 + 64 < size; ++b) {
    std::uint64_t lf_bits = 0, interesting_bits = 0;
    __m256i removed_in[2];
    for (int i = 0; i < 2; ++i) {
      const char* p = data + b * 64 + 32 * i;
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
      const __m256i removed = _mm256_andnot_si256(
          _mm256_cmpeq_epi8(next, lf),
          _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, zero)));
      removed_in[i] = removed;
      __m256i interesting = removed;
      if (paren) interesting = _mm256_or_si256(interesting, _mm256_cmpeq_epi8(v, open));
      if (star) {
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
        interesting = _mm256_or_si256(
            interesting,
            _mm256_and_si256(_mm256_cmpeq_epi8(v, asterisk), _mm256_cmpeq_epi8(before, lf)));
      }
      ctrl_z_bytes = _mm256_or_si256(ctrl_z_bytes, _mm256_cmpeq_epi8(v, end_of_text));
      lf_bits |= bits_of(_mm256_cmpeq_epi8(v, lf)) << (32 * i);
      interesting_bits |= bits_of(interesting) << (32 * i);
    }
    m.line_feeds[b] = lf_bits;
    m.interesting[b] = interesting_bits;
    std::uint64_t removed_bits = 0;
    const __m256i any_removed = _mm256_or_si256(removed_in[0], removed_in[1]);
    if (!_mm256_testz_si256(any_removed, any_removed)) [[unlikely]] {
      removed_bits = bits_of(removed_in[0]) | bits_of(removed_in[1]) << 32;
      m.any_removed = true;
    }
    m.removed[b] = removed_bits;
  }
  const std::size_t tail = b;
  for (; b < blocks; ++b) mark_block_bytewise<star, paren>(data, size, b, m);
  return _mm256_movemask_epi8(ctrl_z_bytes) != 0 ||
         bytewise_ctrl_z(data, size, tail);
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

bool mark(block_scan scan, wanted_lines wanted, const char* data, std::size_t size,
          pass_masks& m) {
  m.any_removed = false;
  const bool star = !wanted.every_line && wanted.starting_with_star;
  const bool paren = !wanted.every_line && wanted.holding_paren;
  if (star && paren) return mark<true, true>(scan, data, size, m);
  if (star) return mark<true, false>(scan, data, size, m);
  if (paren) return mark<false, true>(scan, data, size, m);
  return mark<false, false>(scan, data, size, m);
}

// Whether any bit of `masks` in positions [from, to) is set.
[[gnu::always_inline]] inline bool any_bit(const std::uint64_t* masks, std::size_t from,
                                           std::size_t to) {
  if (from >= to) return false;
  std::size_t block = from / 64;
  const std::size_t last = (to - 1) / 64;
  std::uint64_t bits = masks[block] & (all_bits << (from % 64));
  while (block != last) {
    if (bits != 0) return true;
    bits = masks[++block];
  }
  return (bits & (all_bits >> (63 - (to - 1) % 64))) != 0;
}

constexpr std::size_t npos = ~std::size_t{0};

// The first set bit of `masks` at or after `from`, or npos.
[[gnu::always_inline]] inline std::size_t next_set_bit(const std::uint64_t* masks,
                                                       std::size_t from, std::size_t blocks) {
  std::size_t block = from / 64;
  if (block >= blocks) return npos;
  std::uint64_t bits = masks[block] & (all_bits << (from % 64));
  while (bits == 0) {
    if (++block == blocks) return npos;
    bits = masks[block];
  }
  return block * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
}

// Just after the last line feed in [floor, at), or `floor`, itself the start
// of a line.
[[gnu::always_inline]] inline std::size_t line_start(const pass_masks& m, std::size_t at,
                                                     std::size_t floor) {
  if (at <= floor) return floor;
  std::size_t block = (at - 1) / 64;
  std::uint64_t bits = m.line_feeds[block] & (all_bits >> (63 - (at - 1) % 64));
  while (bits == 0) {
    if (block <= floor / 64) return floor;
    bits = m.line_feeds[--block];
  }
  return std::max(floor, block * 64 + 64 - static_cast<std::size_t>(__builtin_clzll(bits)));
}

bool wants(wanted_lines wanted, std::span<const char> line) {
  return wanted.every_line ||
         (wanted.starting_with_star && !line.empty() && line[0] == '*') ||
         (wanted.holding_paren && std::memchr(line.data(), '(', line.size()) != nullptr);
}

}  // namespace

bool available(block_scan scan) {
  switch (scan) {
    case block_scan::portable: return true;
#if DIAGSTREAM_X86
    case block_scan::sse2: return true;
    case block_scan::avx2: return __builtin_cpu_supports("avx2");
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

bool line_assembler::feed(std::span<char> raw) {
  pass_masks masks;  // filled by the scan as far as the pass reaches
  while (!raw.empty()) {
    wanted_ = sink_.lines_wanted();
    const std::size_t size = std::min(raw.size(), pass_size);
    char* const data = raw.data();
    std::size_t text = size;
    if (mark(scan_, wanted_, data, size, masks)) {
      text = text_length({data, size});
      // No line ends past the Ctrl-Z.
      if (text < size)
        masks.line_feeds[text / 64] &= (std::uint64_t{1} << (text % 64)) - 1;
    }
    if (wanted_.every_line) cut_every_line(data, text, masks);
    else cut_wanted_lines(data, text, masks);
    if (text < size) return false;
    raw = raw.subspan(size);
  }
  return true;
}

void line_assembler::cut_every_line(char* data, std::size_t size, const pass_masks& masks) {
  std::size_t start = 0;
  for (std::size_t block = 0; block * 64 < size; ++block) {
    for (std::uint64_t lf = masks.line_feeds[block]; lf != 0; lf &= lf - 1) {
      const std::size_t end = block * 64 + static_cast<std::size_t>(__builtin_ctzll(lf));
      end_line(data, start, end, masks);
      start = end + 1;
    }
  }
  carry(data + start, size - start);
}

void line_assembler::cut_wanted_lines(char* data, std::size_t size, const pass_masks& masks) {
  const std::size_t blocks = (size + 63) / 64;
  std::size_t next = 0;  // the start of the first line not yet cut
  if (pending_length_ != 0) {  // the line began in an earlier chunk
    const std::size_t end = next_set_bit(masks.line_feeds, 0, blocks);
    if (end == npos) {
      carry(data, size);
      return;
    }
    end_line(data, 0, end, masks);
    next = end + 1;
  }
  for (;;) {
    const std::size_t at = next_set_bit(masks.interesting, next, blocks);
    if (at == npos) break;
    const std::size_t start = line_start(masks, at, next);
    const std::size_t end = next_set_bit(masks.line_feeds, at, blocks);
    if (end == npos) {  // the last line, unended: carried to the next chunk
      carry(data + start, size - start);
      return;
    }
    end_interesting_line(data, start, at, end, masks);
    next = end + 1;
  }
  // The last line, unended, holds nothing interesting so far: only the bytes
  // decoding keeps are carried, as it may become wanted later.
  if (next < size) {
    const std::size_t start = line_start(masks, size, next);
    carry(data + start, size - start);
  }
}

// A line begun in an earlier chunk, or any line where every line is wanted.
[[gnu::always_inline]] inline void line_assembler::end_line(char* data, std::size_t start,
                                                            std::size_t end,
                                                            const pass_masks& masks) {
  if (pending_length_ != 0) [[unlikely]] {  // the line began in an earlier chunk
    carry(data + start, end - start);
    dispatch_if_wanted({pending_.data(), pending_length_});
    pending_length_ = 0;
    return;
  }
  const std::size_t cut = std::min(end, start + max_line_length);
  if (masks.any_removed && any_bit(masks.removed, start, cut)) [[unlikely]] {
    // Decoded in place: the text closes up over the removed bytes.
    const std::size_t length =
        decode_text({data + start, end - start}, data + start, max_line_length);
    dispatch_if_wanted({data + start, length});
    return;
  }
  std::size_t length = cut - start;
  // At most the one removed byte before the line feed is left.
  if (cut == end && length != 0 && is_removed(data[end - 1])) --length;
  sink_.dispatch_line({data + start, length});
}

// A line whose first interesting byte is at `at`: it is wanted if that byte
// stands among its first characters, as what follows is '(' or a starting '*'.
[[gnu::always_inline]] inline void line_assembler::end_interesting_line(
    char* data, std::size_t start, std::size_t at, std::size_t end, const pass_masks& masks) {
  const std::size_t cut = std::min(end, start + max_line_length);
  if (masks.any_removed && any_bit(masks.removed, at, cut)) [[unlikely]] {
    const std::size_t length =
        decode_text({data + start, end - start}, data + start, max_line_length);
    dispatch_if_wanted({data + start, length});
    return;
  }
  if (at >= cut) return;
  std::size_t length = cut - start;
  if (cut == end && is_removed(data[end - 1])) --length;  // not empty: `at` is in it
  sink_.dispatch_line({data + start, length});
}

void line_assembler::carry(const char* begin, std::size_t size) {
  pending_length_ += decode_text({begin, size}, pending_.data() + pending_length_,
                                 max_line_length - pending_length_);
}

void line_assembler::dispatch_if_wanted(std::span<char> line) {
  if (wants(wanted_, line)) sink_.dispatch_line(line);
}

void line_assembler::finish() {
  wanted_ = sink_.lines_wanted();
  dispatch_if_wanted({pending_.data(), pending_length_});
  pending_length_ = 0;
}

}  // namespace diagstream::core

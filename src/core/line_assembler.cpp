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
  // CR and NUL bytes, except one just before a line feed: the line's end
  // drops that one cheaply (CR LF endings are common).
  std::uint64_t removed[blocks];
  std::uint64_t parens[blocks];
  // Removed bytes, and the bytes that make a line wanted.
  std::uint64_t interesting[blocks];
  // Whether the pass holds any byte of `removed`: where none does, as in most
  // logs, no line needs the look for one.
  bool any_removed;
};

namespace {

using pass_masks = line_assembler::pass_masks;
constexpr std::uint64_t all_bits = ~std::uint64_t{0};
constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;

struct block_bits {
  std::uint64_t line_feeds = 0, removed = 0, parens = 0, stars = 0;
};

// The bits of bytes [0, n) of p, n <= 64.
block_bits mark_bytes(const char* p, std::size_t n) {
  block_bits bits;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (p[i] == line_feed) bits.line_feeds |= bit;
    if (is_removed(p[i])) bits.removed |= bit;
    if (p[i] == '(') bits.parens |= bit;
    if (p[i] == '*') bits.stars |= bit;
  }
  return bits;
}

template <bool star, bool paren>
[[gnu::always_inline]] inline void store_block(pass_masks& m, std::size_t b, block_bits x) {
  const std::uint64_t after_line_feed =
      (x.line_feeds << 1) | (b == 0 ? 1 : m.line_feeds[b - 1] >> 63);
  const std::uint64_t removed = x.removed & ~(x.line_feeds >> 1);
  if (b != 0) {
    if ((x.line_feeds & 1) != 0) {  // a removed byte ends the block before
      m.interesting[b - 1] &= ~(m.removed[b - 1] & top_bit);
      m.removed[b - 1] &= ~top_bit;
    }
    m.any_removed |= m.removed[b - 1] != 0;  // final now; the last block's in mark()
  }
  m.line_feeds[b] = x.line_feeds;
  m.removed[b] = removed;
  m.parens[b] = paren ? x.parens : 0;
  m.interesting[b] =
      removed | (paren ? x.parens : 0) | (star ? x.stars & after_line_feed : 0);
}

// Each scan marks the blocks of [0, size) and says whether a Ctrl-Z stands there.
template <bool star, bool paren>
bool mark_tail(const char* data, std::size_t size, std::size_t from_block, pass_masks& m) {
  bool ctrl_z_seen = false;
  for (std::size_t b = from_block; b * 64 < size; ++b) {
    const std::size_t n = std::min<std::size_t>(64, size - b * 64);
    store_block<star, paren>(m, b, mark_bytes(data + b * 64, n));
    ctrl_z_seen |= std::memchr(data + b * 64, ctrl_z, n) != nullptr;
  }
  return ctrl_z_seen;
}

template <bool star, bool paren>
bool mark_portable(const char* data, std::size_t size, pass_masks& m) {
  return mark_tail<star, paren>(data, size, 0, m);
}

#if DIAGSTREAM_X86
[[gnu::always_inline]] inline std::uint64_t bits_of(__m128i is) {
  return static_cast<std::uint16_t>(_mm_movemask_epi8(is));
}

[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t bits_of(__m256i is) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(is));
}

template <bool star, bool paren>
bool mark_sse2(const char* data, std::size_t size, pass_masks& m) {
  const __m128i lf = _mm_set1_epi8(line_feed), cr = _mm_set1_epi8(carriage_return);
  const __m128i open = _mm_set1_epi8('('), asterisk = _mm_set1_epi8('*');
  const __m128i end_of_text = _mm_set1_epi8(ctrl_z), zero = _mm_setzero_si128();
  __m128i ctrl_z_bytes = zero;
  std::size_t b = 0;
  for (; b < size / 64; ++b) {
    block_bits x;
    for (int i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + b * 64 + 16 * i));
      const int shift = 16 * i;
      x.line_feeds |= bits_of(_mm_cmpeq_epi8(v, lf)) << shift;
      x.removed |= bits_of(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, zero))) << shift;
      if (paren) x.parens |= bits_of(_mm_cmpeq_epi8(v, open)) << shift;
      if (star) x.stars |= bits_of(_mm_cmpeq_epi8(v, asterisk)) << shift;
      ctrl_z_bytes = _mm_or_si128(ctrl_z_bytes, _mm_cmpeq_epi8(v, end_of_text));
    }
    store_block<star, paren>(m, b, x);
  }
  const bool tail_ctrl_z = mark_tail<star, paren>(data, size, b, m);
  return tail_ctrl_z || _mm_movemask_epi8(ctrl_z_bytes) != 0;
}

template <bool star, bool paren>
[[gnu::target("avx2")]] bool mark_avx2(const char* data, std::size_t size, pass_masks& m) {
  const __m256i lf = _mm256_set1_epi8(line_feed), cr = _mm256_set1_epi8(carriage_return);
  const __m256i open = _mm256_set1_epi8('('), asterisk = _mm256_set1_epi8('*');
  const __m256i end_of_text = _mm256_set1_epi8(ctrl_z), zero = _mm256_setzero_si256();
  __m256i ctrl_z_bytes = zero;
  std::size_t b = 0;
  for (; b < size / 64; ++b) {
    block_bits x;
    for (int i = 0; i < 2; ++i) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + b * 64 + 32 * i));
      const int shift = 32 * i;
      x.line_feeds |= bits_of(_mm256_cmpeq_epi8(v, lf)) << shift;
      x.removed |= bits_of(_mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, zero)))
                   << shift;
      if (paren) x.parens |= bits_of(_mm256_cmpeq_epi8(v, open)) << shift;
      if (star) x.stars |= bits_of(_mm256_cmpeq_epi8(v, asterisk)) << shift;
      ctrl_z_bytes = _mm256_or_si256(ctrl_z_bytes, _mm256_cmpeq_epi8(v, end_of_text));
    }
    store_block<star, paren>(m, b, x);
  }
  const bool tail_ctrl_z = mark_tail<star, paren>(data, size, b, m);
  return tail_ctrl_z || _mm256_movemask_epi8(ctrl_z_bytes) != 0;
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
  bool ctrl_z_seen;
  const bool star = !wanted.every_line && wanted.starting_with_star;
  const bool paren = !wanted.every_line && wanted.holding_paren;
  if (star && paren) ctrl_z_seen = mark<true, true>(scan, data, size, m);
  else if (star) ctrl_z_seen = mark<true, false>(scan, data, size, m);
  else if (paren) ctrl_z_seen = mark<false, true>(scan, data, size, m);
  else ctrl_z_seen = mark<false, false>(scan, data, size, m);
  if (size != 0) m.any_removed |= m.removed[(size - 1) / 64] != 0;
  return ctrl_z_seen;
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
  if (!wanted_.every_line && !(wanted_.starting_with_star && data[start] == '*') &&
      !(wanted_.holding_paren && any_bit(masks.parens, start, cut)))
    return;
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

#include "core/line_assembler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace diagstream::core {

// The chunk is scanned in two passes: a vector pass marks, per 64-byte block,
// the line feeds, the bytes decoding removes and the opening parentheses; a
// second pass then walks the line feeds and decides each line from the marks,
// so that a line which cannot be a diagnostic costs a few instructions and no
// call, and a line whose text needs no decoding is dispatched where it lies.
struct line_assembler::pass_masks {
  static constexpr std::size_t blocks = pass_size / 64;
  std::uint64_t line_feeds[blocks];
  // CR and NUL bytes, except one just before a line feed, which the line's
  // end drops cheaply (CR LF endings are common).
  std::uint64_t removed[blocks];
  std::uint64_t parens[blocks];
};

namespace {

// Marks bytes [0, n) of p, n <= 64, one bit a byte.
inline void mark_bytes(const char* p, std::size_t n, std::uint64_t& lf, std::uint64_t& removed,
                       std::uint64_t& parens) {
  lf = removed = parens = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (p[i] == line_feed) lf |= bit;
    if (is_removed(p[i])) removed |= bit;
    if (p[i] == '(') parens |= bit;
  }
}

// Whether any bit of `masks` in positions [from, to) is set.
[[gnu::always_inline]] inline bool any_bit(const std::uint64_t* masks, std::size_t from,
                                           std::size_t to) {
  if (from >= to) return false;
  std::size_t block = from / 64;
  const std::size_t last = (to - 1) / 64;
  std::uint64_t bits = masks[block] & (~std::uint64_t{0} << (from % 64));
  while (block != last) {
    if (bits != 0) return true;
    bits = masks[++block];
  }
  return (bits & (~std::uint64_t{0} >> (63 - (to - 1) % 64))) != 0;
}

bool may_be_diagnostic(std::span<const char> line) {
  return (!line.empty() && line[0] == '*') ||
         std::memchr(line.data(), '(', line.size()) != nullptr;
}

}  // namespace

bool line_assembler::feed(std::span<char> raw) {
  pass_masks masks;  // filled before use, as far as the pass reaches
  while (!raw.empty()) {
    const std::size_t size = std::min(raw.size(), pass_size);
    char* const data = raw.data();
    const std::size_t blocks = (size + 63) / 64;
    std::size_t block = 0;
    bool ctrl_z_seen = false;
#if defined(__SSE2__)
    __m128i ctrl_z_bytes = _mm_setzero_si128();
    const __m128i lf_v = _mm_set1_epi8(line_feed);
    const __m128i cr_v = _mm_set1_epi8(carriage_return);
    const __m128i paren_v = _mm_set1_epi8('(');
    const __m128i ctrl_z_v = _mm_set1_epi8(ctrl_z);
    const __m128i zero = _mm_setzero_si128();
    for (; block < size / 64; ++block) {
      std::uint64_t lf = 0, removed = 0, parens = 0;
      for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + block * 64 + 16 * i));
        const int shift = 16 * i;
        lf |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf_v)))} << shift;
        removed |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(
                       _mm_or_si128(_mm_cmpeq_epi8(v, cr_v), _mm_cmpeq_epi8(v, zero))))} << shift;
        parens |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, paren_v)))} << shift;
        ctrl_z_bytes = _mm_or_si128(ctrl_z_bytes, _mm_cmpeq_epi8(v, ctrl_z_v));
      }
      masks.line_feeds[block] = lf;
      masks.removed[block] = removed;
      masks.parens[block] = parens;
    }
    ctrl_z_seen = _mm_movemask_epi8(ctrl_z_bytes) != 0;
#endif
    for (; block < blocks; ++block) {
      const std::size_t n = std::min<std::size_t>(64, size - block * 64);
      mark_bytes(data + block * 64, n, masks.line_feeds[block], masks.removed[block],
                 masks.parens[block]);
    }
    std::size_t text = size;
    if (ctrl_z_seen || std::memchr(data + size / 64 * 64, ctrl_z, size % 64) != nullptr) {
      text = text_length({data, size});
      // No line ends past the Ctrl-Z.
      if (text / 64 < blocks)
        masks.line_feeds[text / 64] &= (std::uint64_t{1} << (text % 64)) - 1;
    }
    // A removed byte just before a line feed is left to the line's end.
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::uint64_t next_lf = b + 1 < blocks ? masks.line_feeds[b + 1] << 63 : 0;
      masks.removed[b] &= ~((masks.line_feeds[b] >> 1) | next_lf);
    }
    cut_lines(data, text, masks);
    if (text < size) return false;
    raw = raw.subspan(size);
  }
  return true;
}

void line_assembler::cut_lines(char* data, std::size_t size, const pass_masks& masks) {
  std::size_t start = 0;
  const std::size_t blocks = (size + 63) / 64;
  for (std::size_t block = 0; block < blocks; ++block) {
    for (std::uint64_t lf = masks.line_feeds[block]; lf != 0; lf &= lf - 1) {
      const std::size_t end = block * 64 + static_cast<std::size_t>(__builtin_ctzll(lf));
      end_line(data, start, end, masks);
      start = end + 1;
    }
  }
  carry(data + start, size - start);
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
  if (any_bit(masks.removed, start, cut)) [[unlikely]] {
    // Decoded in place: the text closes up over the removed bytes.
    const std::size_t length =
        decode_text({data + start, end - start}, data + start, max_line_length);
    dispatch_if_wanted({data + start, length});
    return;
  }
  if (!every_line_ && data[start] != '*' && !any_bit(masks.parens, start, cut)) return;
  std::size_t length = cut - start;
  // At most the one removed byte before the line feed is left.
  if (cut == end && length != 0 && is_removed(data[end - 1])) --length;
  sink_.dispatch_line({data + start, length});
}

void line_assembler::carry(const char* begin, std::size_t size) {
  pending_length_ += decode_text({begin, size}, pending_.data() + pending_length_,
                                 max_line_length - pending_length_);
}

void line_assembler::dispatch_if_wanted(std::span<char> line) {
  if (every_line_ || may_be_diagnostic(line)) sink_.dispatch_line(line);
}

void line_assembler::finish() {
  dispatch_if_wanted({pending_.data(), pending_length_});
  pending_length_ = 0;
}

}  // namespace diagstream::core

#include "core/line_assembler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace diagstream::core {

namespace {

// Line feeds and the bytes that may need decoding among the first `n` (at
// most 64) bytes at p, one bit a byte.
struct block_masks {
  std::uint64_t line_feeds;
  // Every byte up to Ctrl-Z (0x1A) that is not a line feed: CR, NUL and
  // Ctrl-Z, and also tabs and other controls, which the scanner passes over.
  // One unsigned compare finds them all, cheaper than one compare per value.
  std::uint64_t controls;
};

[[gnu::always_inline]] inline block_masks find_controls(const char* p, std::size_t n) {
  block_masks masks{0, 0};
#if defined(__AVX2__)
  if (n == 64) {
    const __m256i lf = _mm256_set1_epi8(line_feed);
    const __m256i highest = _mm256_set1_epi8(ctrl_z);
    std::uint64_t low = 0;
    for (int i = 0; i < 2; ++i) {
      const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
      const __m256i is_low = _mm256_cmpeq_epi8(_mm256_min_epu8(block, highest), block);
      const int shift = 32 * i;
      masks.line_feeds |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, lf)))} << shift;
      low |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(is_low))} << shift;
    }
    masks.controls = low & ~masks.line_feeds;
    return masks;
  }
#elif defined(__SSE2__)
  if (n == 64) {
    const __m128i lf = _mm_set1_epi8(line_feed);
    const __m128i highest = _mm_set1_epi8(ctrl_z);
    std::uint64_t low = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const __m128i is_low = _mm_cmpeq_epi8(_mm_min_epu8(block, highest), block);
      const int shift = 16 * i;
      masks.line_feeds |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)))} << shift;
      low |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(is_low))} << shift;
    }
    masks.controls = low & ~masks.line_feeds;
    return masks;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(p[i]);
    if (byte == line_feed) masks.line_feeds |= std::uint64_t{1} << i;
    else if (byte <= static_cast<unsigned char>(ctrl_z)) masks.controls |= std::uint64_t{1} << i;
  }
  return masks;
}

}  // namespace

void line_assembler::append(const char* begin, const char* end) {
  const auto n = std::min(static_cast<std::size_t>(end - begin),
                          max_line_length - pending_length_);
  std::memcpy(pending_.data() + pending_length_, begin, n);
  pending_length_ += n;
}

bool line_assembler::feed(std::span<char> raw) {
  char* const data = raw.data();
  char* line = data;  // start of what the current line has not yet taken
  for (std::size_t block = 0; block < raw.size(); block += 64) {
    char* const block_start = data + block;
    const block_masks masks =
        find_controls(block_start, std::min<std::size_t>(64, raw.size() - block));
    // A control just before a line feed in the same block is left to the line
    // feed, which looks at the byte before it anyway: LF and CR LF lines then
    // cost one step each, whichever way they mix.
    const std::uint64_t steps =
        masks.line_feeds | (masks.controls & ~(masks.line_feeds >> 1));
    for (std::uint64_t all = steps; all != 0; all &= all - 1) {
      char* const special = block_start + static_cast<std::size_t>(__builtin_ctzll(all));
      // The masks tell a line feed from the rest without a look at the byte.
      if (masks.line_feeds & all & (0 - all)) {
        char* end = special;
        if (end != line) {
          const char before = end[-1];
          if (before == ctrl_z) [[unlikely]] {
            append(line, end - 1);
            return false;
          }
          end -= before == carriage_return || before == '\0';
        }
        if (pending_length_ == 0) {
          // A line that lies whole in the chunk is parsed where it lies:
          // nothing is copied for it.
          sink_.dispatch_line(
              {line, std::min(static_cast<std::size_t>(end - line), max_line_length)});
        } else {
          append(line, end);
          sink_.dispatch_line({pending_.data(), pending_length_});
          pending_length_ = 0;
        }
        line = special + 1;
        continue;
      }
      switch (*special) {
        case carriage_return:
        case '\0':
          // Dropped; the bytes behind it join the line.
          append(line, special);
          line = special + 1;
          break;
        case ctrl_z:
          append(line, special);
          return false;
        default:  // a tab or another control: text like any other byte
          break;
      }
    }
  }
  append(line, data + raw.size());
  return true;
}

void line_assembler::finish() {
  sink_.dispatch_line({pending_.data(), pending_length_});
  pending_length_ = 0;
}

}  // namespace diagstream::core

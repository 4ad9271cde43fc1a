#include "core/line_assembler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace diagstream::core {

namespace {

bool is_special(char c) {
  return c == line_feed || c == carriage_return || c == '\0' || c == ctrl_z;
}

// The specials among the first `n` (at most 64) bytes at p, one bit a byte.
struct special_masks {
  std::uint64_t line_feeds;
  std::uint64_t carriage_returns;
  std::uint64_t others;  // NUL and Ctrl-Z
};

[[gnu::always_inline]] inline special_masks find_specials(const char* p, std::size_t n) {
  special_masks masks{0, 0, 0};
#if defined(__SSE2__)
  // Four compares cover 16 bytes; the scanner then walks the set bits, so each
  // byte is looked at once and a line costs only the specials it holds.
  if (n == 64) {
    const __m128i lf = _mm_set1_epi8(line_feed);
    const __m128i cr = _mm_set1_epi8(carriage_return);
    const __m128i nul = _mm_setzero_si128();
    const __m128i sub = _mm_set1_epi8(ctrl_z);
    for (int i = 0; i < 4; ++i) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const auto bits = [&](__m128i hits) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits)))
               << (16 * i);
      };
      masks.line_feeds |= bits(_mm_cmpeq_epi8(block, lf));
      masks.carriage_returns |= bits(_mm_cmpeq_epi8(block, cr));
      masks.others |= bits(_mm_or_si128(_mm_cmpeq_epi8(block, nul), _mm_cmpeq_epi8(block, sub)));
    }
    return masks;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (p[i] == line_feed) masks.line_feeds |= bit;
    else if (p[i] == carriage_return) masks.carriage_returns |= bit;
    else if (is_special(p[i])) masks.others |= bit;
  }
  return masks;
}

}  // namespace

const char* find_special_byte(const char* begin, const char* end) {
  for (const char* p = begin; p < end; p += 64) {
    const special_masks masks =
        find_specials(p, std::min<std::size_t>(64, static_cast<std::size_t>(end - p)));
    if (const std::uint64_t all = masks.line_feeds | masks.carriage_returns | masks.others;
        all != 0)
      return p + __builtin_ctzll(all);
  }
  return end;
}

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
    const std::size_t n = std::min<std::size_t>(64, raw.size() - block);
    const special_masks masks = find_specials(data + block, n);
    // A CR just before an LF in the same block needs no work of its own: the LF
    // leaves it out of the line. Leaving its bit out keeps the loop below on
    // line feeds alone for LF and CR LF lines alike, whichever way they mix.
    const std::uint64_t lone_crs = masks.carriage_returns & ~(masks.line_feeds >> 1);
    for (std::uint64_t all = masks.line_feeds | lone_crs | masks.others; all != 0;
         all &= all - 1) {
      char* const special = data + block + static_cast<std::size_t>(__builtin_ctzll(all));
      if (*special == line_feed) [[likely]] {
        if (pending_length_ == 0) {
          // A line that lies whole in the chunk is parsed where it lies:
          // nothing is copied for it.
          const char* end = special;
          end -= end != line && end[-1] == carriage_return;
          sink_.dispatch_line(
              {line, std::min(static_cast<std::size_t>(end - line), max_line_length)});
        } else {
          append(line, special != line && special[-1] == carriage_return ? special - 1
                                                                          : special);
          sink_.dispatch_line({pending_.data(), pending_length_});
          pending_length_ = 0;
        }
        line = special + 1;
      } else if (*special == ctrl_z) {
        append(line, special);
        return false;
      } else {
        // A CR or NUL is dropped; the bytes behind it join the line.
        append(line, special);
        line = special + 1;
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

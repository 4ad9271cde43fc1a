#include "core/text_decoding.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace diagstream::core {
namespace {

bool is_special(char c) { return c == carriage_return || c == '\0' || c == ctrl_z; }

}  // namespace

const char* find_special_byte(const char* begin, const char* end) {
  const char* p = begin;
#if defined(__SSE2__)
  // Most chunks hold few or no special bytes: test 16 bytes per step against
  // all three values at once.
  const __m128i cr = _mm_set1_epi8(carriage_return);
  const __m128i zero = _mm_setzero_si128();
  const __m128i sub = _mm_set1_epi8(ctrl_z);
  for (; end - p >= 16; p += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, zero)),
        _mm_cmpeq_epi8(block, sub));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  for (; p != end; ++p)
    if (is_special(*p)) return p;
  return end;
}

decoded_chunk decode_text(std::span<char> chunk) {
  char* const begin = chunk.data();
  const char* const end = begin + chunk.size();
  const char* read = find_special_byte(begin, end);
  char* write = begin + (read - begin);
  while (read != end) {
    if (*read == ctrl_z)
      return {static_cast<std::size_t>(write - begin), true};
    ++read;  // a CR or NUL: dropped, the bytes behind it close up
    const char* next = find_special_byte(read, end);
    std::memmove(write, read, static_cast<std::size_t>(next - read));
    write += next - read;
    read = next;
  }
  return {static_cast<std::size_t>(write - begin), false};
}

}  // namespace diagstream::core

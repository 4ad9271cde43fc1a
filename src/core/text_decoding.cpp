#include "core/text_decoding.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace diagstream::core {

std::size_t text_length(std::span<const char> raw) {
  const void* end = std::memchr(raw.data(), ctrl_z, raw.size());
  return end == nullptr ? raw.size()
                        : static_cast<std::size_t>(static_cast<const char*>(end) - raw.data());
}

std::size_t decode_text(std::span<const char> raw, char* out, std::size_t limit) {
  std::size_t i = 0, copied = 0;
#ifdef __SSE2__
  // 16 bytes at a time where none of them is removed, as in nearly all text:
  // the line broken by each chunk's end is decoded here, and may be long.
  // Each piece is loaded before it is stored, so `out` may be `raw` itself.
  const __m128i cr = _mm_set1_epi8(carriage_return), zero = _mm_setzero_si128();
  while (i + 16 <= raw.size() && copied + 16 <= limit) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw.data() + i));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, zero))) !=
        0)
      break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + copied), bytes);
    i += 16;
    copied += 16;
  }
#endif
  for (; i < raw.size() && copied < limit; ++i)
    if (!is_removed(raw[i])) out[copied++] = raw[i];
  return copied;
}

}  // namespace diagstream::core

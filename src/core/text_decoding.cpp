#include "core/text_decoding.h"

#include <cstring>

namespace diagstream::core {

std::size_t text_length(std::span<const char> raw) {
  const void* end = std::memchr(raw.data(), ctrl_z, raw.size());
  return end == nullptr ? raw.size()
                        : static_cast<std::size_t>(static_cast<const char*>(end) - raw.data());
}

std::size_t decode_text(std::span<const char> raw, char* out, std::size_t limit) {
  std::size_t copied = 0;
  for (std::size_t i = 0; i < raw.size() && copied < limit; ++i)
    if (!is_removed(raw[i])) out[copied++] = raw[i];
  return copied;
}

}  // namespace diagstream::core

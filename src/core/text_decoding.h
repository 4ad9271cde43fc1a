// Standard input is read as text: carriage returns are removed, NUL bytes are
// dropped (a record text cannot carry one), and the first Ctrl-Z ends the text.
#pragma once

#include <cstddef>
#include <span>

namespace diagstream::core {

inline constexpr char carriage_return = '\r';
inline constexpr char ctrl_z = '\x1A';

struct decoded_chunk {
  std::size_t length;  // bytes of text now at the start of the chunk
  bool text_ended;     // a Ctrl-Z was met: nothing after it is text
};

// Decodes `chunk` in place: the bytes that remain close up at its start.
decoded_chunk decode_text(std::span<char> chunk);

// The first byte in [begin, end) that decoding must look at (CR, NUL or
// Ctrl-Z), or `end`.
const char* find_special_byte(const char* begin, const char* end);

}  // namespace diagstream::core

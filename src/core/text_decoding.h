// How the raw bytes of standard input are read as text, in one place: a
// carriage return or a NUL byte is removed (a record text cannot carry a NUL),
// the first Ctrl-Z ends the text for good, and a line feed ends a line. The
// line assembler and read_next_byte both decode with these.
#pragma once

#include <cstddef>
#include <span>

namespace diagstream::core {

inline constexpr char line_feed = '\n';
inline constexpr char carriage_return = '\r';
inline constexpr char nul = '\0';
inline constexpr char ctrl_z = '\x1A';

constexpr bool is_removed(char byte) { return byte == carriage_return || byte == nul; }

// How many bytes of `raw` are text: those before its first Ctrl-Z, or all.
std::size_t text_length(std::span<const char> raw);

// Copies the bytes of `raw` that decoding keeps to `out`, until `limit` are
// copied or `raw` is used up; returns how many it copied. `out` may be
// raw.data() itself: the text is then gathered at its front, in place.
std::size_t decode_text(std::span<const char> raw, char* out, std::size_t limit);

}  // namespace diagstream::core

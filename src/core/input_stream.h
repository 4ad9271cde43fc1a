// Standard input, read in chunks into the input half of the working area.
//
// One state machine: open until the input ends (a read delivers nothing), a
// read fails, or the text ends at a Ctrl-Z; each of the three is final. Where
// standard input can be positioned, each chunk is read at its absolute offset,
// and the offset advances by the size asked for, not the size received. The
// input is positioned only where it does not stand at that offset already:
// once at the start, as chunks are read whole until the input ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/os_layer.h"

namespace diagstream::core {

inline constexpr int end_of_input = -1;

class input_stream {
 public:
  input_stream(os_layer& os, std::span<char> half) : os_(os), half_(half) {}

  // The raw bytes of the next chunk (each call reads one), which the caller decodes as text (see
  // text_decoding.h) and may rewrite in place; empty once the input is over.
  std::span<char> next_raw_span();
  // A Ctrl-Z ended the text: no further chunk is read. Where the input had
  // already ended or failed in that chunk, that stands.
  void end_text();

  // The next byte of decoded text as 0..255, or end_of_input: carriage
  // returns and NUL bytes are passed over, and a Ctrl-Z ends the text. A
  // byte-at-a-time reader over next_raw_span; use one or the other.
  int read_next_byte();

  // After the text ended at a Ctrl-Z, reads a pipe to its end so that the tool
  // writing into it is not cut off; a file is left alone.
  void discard_rest_of_input();

  bool failed() const { return state_ == state::failed; }

 private:
  enum class state { open, at_end, text_ended, failed };

  std::size_t read_chunk();
  void position_input();
  std::size_t read_raw(std::span<char> buffer);

  os_layer& os_;
  const std::span<char> half_;
  state state_ = state::open;
  enum class positioning { untried, works, refused };
  positioning positioning_ = positioning::untried;
  std::uint64_t position_ = 0;  // where the next chunk is read
  // Where the input stands after the last read, once it has been positioned.
  std::uint64_t input_offset_ = 0;
  // The decoded text read_next_byte hands out.
  const char* text_next_ = nullptr;
  const char* text_end_ = nullptr;
};

}  // namespace diagstream::core

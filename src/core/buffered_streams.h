// All input and output of the filter. One working area, obtained once, holds an
// input half, into which standard input is read in chunks of half its size, and
// an output half, in which the message stream gathers until it is full or the
// run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/os_layer.h"
#include "stream/record_writer.h"

namespace diagstream::core {

inline constexpr std::size_t working_area_size = 64000;
inline constexpr int end_of_input = -1;

class buffered_streams final : public stream::byte_sink {
 public:
  explicit buffered_streams(os_layer& os) : os_(os) {}

  // Obtains the working area: 64,000 bytes, or all the free memory where less
  // is free. False if it cannot be had or a half would be empty.
  bool set_up();

  // The next byte of text as 0..255, or end_of_input: carriage returns and NUL
  // bytes are passed over, and a Ctrl-Z ends the text.
  int read_next_byte();
  // The raw bytes left in the current chunk, reading the next chunk when it is
  // used up; empty at the end of the input. The caller decodes them as text
  // (see line_assembler.h) and may rewrite them in place.
  std::span<char> next_raw_span();
  // A Ctrl-Z ended the text: no further chunk is read.
  void end_text();
  // After the text ended at a Ctrl-Z, reads a pipe to its end so that the tool
  // writing into it is not cut off; a file is left alone.
  void discard_rest_of_input();

  void put_bytes(std::span<const char> bytes) override;
  void put_record(std::span<const char> fixed, std::string_view text) override;
  // Writes the first `count` bytes of the output half and starts it afresh.
  void flush_output(std::size_t count);
  std::size_t output_pending() const { return write_cursor_; }

  bool input_failed() const { return input_ == input_state::failed; }
  bool output_failed() const { return output_failed_; }

 private:
  enum class input_state { open, at_end, text_ended, failed };

  bool read_chunk();
  std::size_t read_raw(std::span<char> buffer);
  void write_all(std::span<const char> bytes);

  os_layer& os_;
  char* input_half_ = nullptr;
  char* output_half_ = nullptr;
  std::size_t half_size_ = 0;

  std::uint64_t input_position_ = 0;
  std::size_t chunk_count_ = 0;
  std::size_t read_cursor_ = 0;
  input_state input_ = input_state::open;
  bool input_seekable_ = false;

  std::size_t write_cursor_ = 0;
  bool output_failed_ = false;
};

}  // namespace diagstream::core

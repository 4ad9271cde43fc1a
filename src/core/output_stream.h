// The message stream, gathered in the output half of the working area and
// written to standard output a whole half at a time, and once at the end.
//
// One state machine: writing until a write fails, then failed for good:
// nothing is written after a failed write, as the stream is cut already.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "core/os_layer.h"
#include "stream/record_writer.h"

namespace diagstream::core {

class output_stream final : public stream::byte_sink {
 public:
  output_stream(os_layer& os, std::span<char> half) : os_(os), half_(half) {}

  void put_bytes(std::span<const char> bytes) override;
  void put_record(std::span<const char> fixed, std::string_view text) override;

  // Writes the first `count` bytes of the output half and starts it afresh.
  void flush_output(std::size_t count);
  // Writes what stands in the output half.
  void flush() { flush_output(cursor_); }

  bool failed() const { return failed_; }

 private:
  void write_all(std::span<const char> bytes);

  os_layer& os_;
  const std::span<char> half_;
  std::size_t cursor_ = 0;  // bytes gathered, not yet written
  bool failed_ = false;
};

}  // namespace diagstream::core

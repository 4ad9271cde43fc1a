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
  output_stream(os_layer& os, std::span<char> half) : os_(os), half_(half) {
    // The window is the free part of the output half: records go straight in.
    window_ = half_.data();
    window_end_ = half_.data() + half_.size();
  }

  void put_bytes(std::span<const char> bytes) override;

  // Writes the first `count` bytes of the output half and starts it afresh.
  void flush_output(std::size_t count);
  // Writes what stands in the output half.
  void flush() { flush_output(pending()); }

  bool failed() const { return failed_; }

 private:
  // Bytes gathered, not yet written: those before the window.
  std::size_t pending() const { return static_cast<std::size_t>(window_ - half_.data()); }
  void write_all(std::span<const char> bytes);

  os_layer& os_;
  const std::span<char> half_;
  bool failed_ = false;
  bool output_positionable_ = true;
};

}  // namespace diagstream::core

#include "core/output_stream.h"

#include <algorithm>
#include <cstring>

namespace diagstream::core {

void output_stream::put_bytes(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(half_.size() - pending(), bytes.size());
    std::memcpy(window_, bytes.data(), n);
    window_ += n;
    bytes = bytes.subspan(n);
    if (pending() == half_.size()) flush_output(half_.size());
  }
}

void output_stream::flush_output(std::size_t count) {
  if (count == 0) return;
  window_ = half_.data();
  if (failed_) return;
  // Another writer may have added to a file since the last block; a pipe or
  // terminal, which refuses once, is not asked again.
  if (output_positionable_) output_positionable_ = os_.seek_output_to_end();
  write_all(half_.first(count));
}

void output_stream::write_all(std::span<const char> bytes) {
  if (!write_whole(
          bytes, [this](std::span<const char> b) { return os_.write_output(b); },
          [this] { return os_.wait_for_output(); }))
    failed_ = true;
}

}  // namespace diagstream::core

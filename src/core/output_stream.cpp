#include "core/output_stream.h"

#include <algorithm>
#include <cerrno>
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
  while (!bytes.empty()) {
    const io_result r = os_.write_output(bytes);
    if (r.count > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(r.count));
    } else if (r.count < 0 && r.error == EINTR) {
      continue;
    } else if (r.count < 0 && (r.error == EAGAIN || r.error == EWOULDBLOCK) &&
               os_.wait_for_output()) {
      continue;
    } else {
      failed_ = true;
      return;
    }
  }
}

}  // namespace diagstream::core

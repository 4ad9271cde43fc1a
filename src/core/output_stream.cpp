#include "core/output_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace diagstream::core {

void output_stream::put_bytes(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(half_.size() - cursor_, bytes.size());
    std::memcpy(half_.data() + cursor_, bytes.data(), n);
    cursor_ += n;
    bytes = bytes.subspan(n);
    if (cursor_ == half_.size()) flush_output(cursor_);
  }
}

// The usual record fits in the output half as it stands: its pieces are copied
// there directly, once each.
void output_stream::put_record(std::span<const char> fixed, std::string_view text) {
  const std::size_t size = fixed.size() + text.size() + 1;
  if (half_.size() - cursor_ <= size) {  // it fills the half, or straddles it
    byte_sink::put_record(fixed, text);
    return;
  }
  char* out = half_.data() + cursor_;
  std::memcpy(out, fixed.data(), fixed.size());
  if (!text.empty()) std::memcpy(out + fixed.size(), text.data(), text.size());
  out[size - 1] = '\0';
  cursor_ += size;
}

void output_stream::flush_output(std::size_t count) {
  if (count == 0) return;
  cursor_ = 0;
  if (failed_) return;
  os_.seek_output_to_end();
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

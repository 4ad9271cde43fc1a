#include "core/input_stream.h"

#include <cerrno>

#include "core/text_decoding.h"

namespace diagstream::core {

std::span<char> input_stream::next_raw_span() {
  const std::size_t size = read_chunk();
  return half_.first(size);
}

void input_stream::end_text() {
  if (state_ == state::open) state_ = state::text_ended;
}

int input_stream::read_next_byte() {
  while (text_next_ == text_end_) {
    const std::span<char> raw = next_raw_span();
    if (raw.empty()) return end_of_input;
    const std::size_t length = text_length(raw);
    if (length < raw.size()) end_text();
    text_next_ = raw.data();
    text_end_ = raw.data() + decode_text(raw.first(length), raw.data(), length);
  }
  return static_cast<unsigned char>(*text_next_++);
}

// Only the real end of the input, a read failure or a Ctrl-Z ends it: a chunk
// that comes back empty while the input is open is read again further on.
std::size_t input_stream::read_chunk() {
  std::size_t size = 0;
  while (state_ == state::open && size == 0) {
    position_input();
    position_ += half_.size();
    size = read_raw(half_);
    input_offset_ += size;
  }
  return size;
}

// A call saved per chunk: an input that stands at the offset already is left
// alone, and one that refused once (a pipe, a terminal) is not asked again.
void input_stream::position_input() {
  if (positioning_ == positioning::refused) return;
  if (positioning_ == positioning::works && input_offset_ == position_) return;
  positioning_ = os_.seek_input(position_) ? positioning::works : positioning::refused;
  input_offset_ = position_;
}

// Fills `buffer` unless the input ends or fails first: short reads and EINTR
// are continued, and a non-blocking input that has nothing yet is waited on.
std::size_t input_stream::read_raw(std::span<char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const io_result r = os_.read_input(buffer.subspan(filled));
    if (r.count > 0) {
      filled += static_cast<std::size_t>(r.count);
    } else if (r.count == 0) {
      state_ = state::at_end;
      break;
    } else if (r.error == EINTR) {
      continue;
    } else if ((r.error == EAGAIN || r.error == EWOULDBLOCK) && os_.wait_for_input()) {
      continue;
    } else {
      state_ = state::failed;
      break;
    }
  }
  return filled;
}

void input_stream::discard_rest_of_input() {
  if (state_ != state::text_ended || positioning_ == positioning::works) return;
  state_ = state::open;
  while (state_ == state::open) read_raw(half_);
}

}  // namespace diagstream::core

#include "core/buffered_streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/line_assembler.h"

namespace diagstream::core {
namespace {

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

bool buffered_streams::set_up() {
  const std::size_t area_size = std::min(working_area_size, os_.free_memory());
  half_size_ = area_size / 2;
  if (half_size_ == 0) return false;
  char* area = os_.allocate(area_size);
  if (area == nullptr) return false;
  input_half_ = area;
  output_half_ = area + half_size_;
  return true;
}

int buffered_streams::read_next_byte() {
  for (;;) {
    if (read_cursor_ == chunk_count_ && !read_chunk()) return end_of_input;
    const char byte = input_half_[read_cursor_++];
    if (byte == ctrl_z) {
      end_text();
      return end_of_input;
    }
    if (byte != carriage_return && byte != '\0') return static_cast<unsigned char>(byte);
  }
}

std::span<char> buffered_streams::next_raw_span() {
  if (read_cursor_ == chunk_count_ && !read_chunk()) return {};
  std::span<char> rest(input_half_ + read_cursor_, chunk_count_ - read_cursor_);
  read_cursor_ = chunk_count_;
  return rest;
}

void buffered_streams::end_text() {
  // The end of a pipe or a read failure seen in the same chunk still counts.
  if (input_ == input_state::open) input_ = input_state::text_ended;
  chunk_count_ = 0;
  read_cursor_ = 0;
}

// Each chunk is read at its absolute position where standard input can be
// positioned, and the position advances by the size asked for. Only the real
// end of the input, a read failure or a Ctrl-Z ends it.
bool buffered_streams::read_chunk() {
  chunk_count_ = 0;
  read_cursor_ = 0;
  while (input_ == input_state::open && chunk_count_ == 0) {
    input_seekable_ = os_.seek_input(input_position_);
    input_position_ += half_size_;
    chunk_count_ = read_raw({input_half_, half_size_});
  }
  return chunk_count_ != 0;
}

// Fills `buffer` unless the input ends or fails first: short reads and EINTR
// are continued, and a non-blocking input that has nothing yet is waited on.
std::size_t buffered_streams::read_raw(std::span<char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const io_result r = os_.read_input(buffer.subspan(filled));
    if (r.count > 0) {
      filled += static_cast<std::size_t>(r.count);
    } else if (r.count == 0) {
      input_ = input_state::at_end;
      break;
    } else if (r.error == EINTR) {
      continue;
    } else if (would_block(r.error) && os_.wait_for_input()) {
      continue;
    } else {
      input_ = input_state::failed;
      break;
    }
  }
  return filled;
}

void buffered_streams::discard_rest_of_input() {
  if (input_ != input_state::text_ended || input_seekable_) return;
  input_ = input_state::open;
  while (input_ == input_state::open) read_raw({input_half_, half_size_});
  chunk_count_ = 0;
  read_cursor_ = 0;
}

void buffered_streams::put_bytes(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const std::size_t room = half_size_ - write_cursor_;
    const std::size_t n = std::min(room, bytes.size());
    std::memcpy(output_half_ + write_cursor_, bytes.data(), n);
    write_cursor_ += n;
    bytes = bytes.subspan(n);
    if (write_cursor_ == half_size_) flush_output(half_size_);
  }
}

// The usual record fits in the output half as it stands: its pieces are copied
// there directly, once each.
void buffered_streams::put_record(std::span<const char> fixed, std::string_view text) {
  const std::size_t size = fixed.size() + text.size() + 1;
  if (half_size_ - write_cursor_ <= size) {  // it fills the half, or straddles it
    byte_sink::put_record(fixed, text);
    return;
  }
  char* out = output_half_ + write_cursor_;
  std::memcpy(out, fixed.data(), fixed.size());
  if (!text.empty()) std::memcpy(out + fixed.size(), text.data(), text.size());
  out[size - 1] = '\0';
  write_cursor_ += size;
}

void buffered_streams::flush_output(std::size_t count) {
  if (count == 0) return;
  write_cursor_ = 0;
  if (output_failed_) return;  // nothing is written after a failed write
  os_.seek_output_to_end();
  write_all({output_half_, count});
}

void buffered_streams::write_all(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const io_result r = os_.write_output(bytes);
    if (r.count > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(r.count));
    } else if (r.count < 0 && r.error == EINTR) {
      continue;
    } else if (r.count < 0 && would_block(r.error) && os_.wait_for_output()) {
      continue;
    } else {
      output_failed_ = true;
      return;
    }
  }
}

}  // namespace diagstream::core

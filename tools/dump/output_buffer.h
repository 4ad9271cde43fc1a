// The dump's output while it is made: one buffer that the program owns and
// drains, and that the formats only append to.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

// Under the sanitizers every piece is checked against the room made for it,
// which they cannot see: the string's capacity may go beyond it.
#if defined(__SANITIZE_ADDRESS__)
#define DIAGSTREAM_CHECK_ROOM 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DIAGSTREAM_CHECK_ROOM 1
#endif
#endif

namespace diagstream::dump {

// What a format has written and the program has not yet written out. Its
// string is kept longer than what was written, as room for the messages to
// come: growing a string clears its new bytes, which for every message of a
// stream costs about as much as writing it, and draining the buffer keeps the
// room, so that it is made once. Only written() is ever read: the room past
// it is never seen, whatever a format forgets.
//
// A format appends through a tail_writer (one at a time) or append(); the
// program reads written() and takes what it wrote out with clear() or
// drop_front(). While a writer is open, the buffer's end is the writer's to
// keep: the sanitizer builds stop anything else from touching it then.
class output_buffer {
 public:
  // Hands the buffer on to be written out; false once a write failed.
  using drain_function = std::function<bool(output_buffer&)>;

  output_buffer() = default;
  output_buffer(const output_buffer&) = delete;
  output_buffer& operator=(const output_buffer&) = delete;

  std::string_view written() const { return {bytes_.data(), used_}; }
  std::size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  // What was written, for a format that fills in a part it left (codeclimate's
  // fingerprints) before the buffer is next drained.
  char* data() {
    check_no_writer();
    return bytes_.data();
  }

  // All of written() was taken: the next byte is written at the start.
  void clear() {
    check_no_writer();
    used_ = 0;
  }
  // Only the first `n` bytes of written() were taken: the rest moves to the
  // start.
  void drop_front(std::size_t n) {
    check_no_writer();
    std::memmove(bytes_.data(), bytes_.data() + n, used_ - n);
    used_ -= n;
  }
  // Made that large at once, so that it is not copied as it grows.
  void reserve(std::size_t n) { bytes_.reserve(n); }

  void append(std::string_view s) {
    check_no_writer();
    make_room(s.size());
    if (!s.empty()) std::memcpy(bytes_.data() + used_, s.data(), s.size());
    used_ += s.size();
  }
  void append(char c) {
    check_no_writer();
    make_room(1);
    bytes_[used_++] = c;
  }
  output_buffer& operator+=(std::string_view s) {
    append(s);
    return *this;
  }
  output_buffer& operator+=(char c) {
    append(c);
    return *this;
  }

  // For a document made at its end (html, made of every message): once it
  // holds `piece` bytes, what it holds is handed to the drain the program
  // set, so that memory holds a piece of the document, not the whole. False
  // once a write failed: nothing more need be made then. Without a drain the
  // buffer holds everything.
  bool pass_on(std::size_t piece) {
    if (!drain_ || used_ < piece) return true;
    return drain_(*this);
  }
  bool draining() const { return static_cast<bool>(drain_); }
  void set_drain(drain_function drain) { drain_ = std::move(drain); }

 private:
  friend class tail_writer;
  // The room made at a time, so that the string grows once for many messages.
  static constexpr std::size_t step = 16 * 1024;
  void make_room(std::size_t n) {
    if (bytes_.size() - used_ < n) bytes_.resize(used_ + n + step);
  }
  void check_no_writer() const {
#if defined(DIAGSTREAM_CHECK_ROOM)
    if (writing_) __builtin_trap();
#endif
  }

  std::string bytes_;     // longer than what was written, by the room
  std::size_t used_ = 0;  // what was written
  drain_function drain_;
#if defined(DIAGSTREAM_CHECK_ROOM)
  bool writing_ = false;  // a tail_writer is open: used_ is its to set
#endif
};

}  // namespace diagstream::dump

// Writes the records of the message stream (see format.h) to a byte sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "bytes/short_bytes.h"
#include "stream/format.h"

namespace diagstream::stream {

// Where record bytes go: the output half of the working area in the filter,
// a string in tests and benchmarks.
class byte_sink {
 public:
  virtual void put_bytes(std::span<const char> bytes) = 0;
  // A record made of its fixed fields, a text and the NUL that ends it, the
  // fixed fields (at most 8 bytes) given as one word, their first byte in its
  // least significant byte: stored whole, as a store of single bytes followed
  // by a wider load of them would stall the copy. Where the record fits in
  // the sink's window with room to spare, it is copied there directly,
  // without a call; otherwise put_record_slowly takes it.
  void put_record(std::uint64_t fixed, std::size_t fixed_size, std::string_view text) {
    const std::size_t size = fixed_size + text.size() + 1;
    if (static_cast<std::size_t>(window_end_ - window_) > size + sizeof fixed) {
      bytes::store_little_endian_word(window_, fixed);
      bytes::copy_short(window_ + fixed_size, text.data(), text.size());
      window_[size - 1] = '\0';
      window_ += size;
      return;
    }
    char bytes[sizeof fixed];
    bytes::store_little_endian_word(bytes, fixed);
    put_record_slowly({bytes, fixed_size}, text);
  }

 protected:
  ~byte_sink() = default;
  // By default piece by piece, through put_bytes.
  virtual void put_record_slowly(std::span<const char> fixed, std::string_view text);

  // Memory the sink lends for whole records, [window_, window_end_); a sink
  // that lends none leaves both null.
  char* window_ = nullptr;
  char* window_end_ = nullptr;
};

class record_writer {
 public:
  explicit record_writer(byte_sink& sink) : sink_(sink) {}

  void write_header();
  // Inline: a parser writes one for nearly every line it accepts.
  void write_file_record(std::string_view name) { sink_.put_record(file_record, 1, name); }
  void write_message_record(severity_class level, std::uint16_t line, std::string_view text) {
    const std::uint64_t fixed = message_record | std::uint64_t{level} << 8 |
                                std::uint64_t{line} << 16 | std::uint64_t{message_column} << 32;
    static_assert(message_fixed_size == 6);
    sink_.put_record(fixed, message_fixed_size, text);
  }
  void write_end_record();

 private:
  byte_sink& sink_;
};

}  // namespace diagstream::stream

// Writes the records of the message stream (see format.h) to a byte sink.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace diagstream::stream {

// Where record bytes go: the output half of the working area in the filter,
// a string in tests and benchmarks.
class byte_sink {
 public:
  virtual void put_bytes(std::span<const char> bytes) = 0;
  // A record made of its fixed fields, a text and the NUL that ends it. A sink
  // with room may copy it in one go; by default it goes piece by piece.
  virtual void put_record(std::span<const char> fixed, std::string_view text);

 protected:
  ~byte_sink() = default;
};

class record_writer {
 public:
  explicit record_writer(byte_sink& sink) : sink_(sink) {}

  void write_header();
  void write_file_record(std::string_view name);
  void write_message_record(std::uint16_t line, std::string_view text);
  void write_end_record();

 private:
  byte_sink& sink_;
};

}  // namespace diagstream::stream

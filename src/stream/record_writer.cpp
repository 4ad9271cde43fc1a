#include "stream/record_writer.h"

#include "stream/format.h"

namespace diagstream::stream {
namespace {

char low_byte(std::uint16_t value) { return static_cast<char>(value & 0xFF); }
char high_byte(std::uint16_t value) { return static_cast<char>(value >> 8); }

constexpr char nul[1] = {'\0'};

}  // namespace

void byte_sink::put_record_slowly(std::span<const char> fixed, std::string_view text) {
  put_bytes(fixed);
  put_bytes(text);
  put_bytes(nul);
}

void record_writer::write_header() { sink_.put_bytes(header); }

void record_writer::write_file_record(std::string_view name) {
  const char type[1] = {static_cast<char>(file_record)};
  sink_.put_record(type, name);
}

void record_writer::write_message_record(std::uint16_t line,
                                         std::string_view text) {
  const char fixed[message_fixed_size] = {
      static_cast<char>(message_record), low_byte(line), high_byte(line),
      low_byte(message_column), high_byte(message_column)};
  sink_.put_record(fixed, text);
}

void record_writer::write_end_record() {
  const char type[1] = {static_cast<char>(end_record)};
  sink_.put_bytes(type);
}

}  // namespace diagstream::stream

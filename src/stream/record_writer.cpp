#include "stream/record_writer.h"

#include <array>
#include <cstring>

#include "stream/format.h"

namespace diagstream::stream {
namespace {

constexpr char nul[1] = {'\0'};

// Writes `fixed` followed by `text` and its NUL. A record of the usual size is
// assembled on the stack so that it reaches the sink in one piece.
void write_with_text(byte_sink& sink, std::span<const char> fixed,
                     std::string_view text) {
  std::array<char, message_fixed_size + max_text_length + 1> record;
  if (fixed.size() + text.size() + 1 > record.size()) {
    sink.put_bytes(fixed);
    sink.put_bytes(text);
    sink.put_bytes(nul);
    return;
  }
  std::memcpy(record.data(), fixed.data(), fixed.size());
  if (!text.empty())  // an empty view may hold no pointer at all
    std::memcpy(record.data() + fixed.size(), text.data(), text.size());
  record[fixed.size() + text.size()] = '\0';
  sink.put_bytes({record.data(), fixed.size() + text.size() + 1});
}

char low_byte(std::uint16_t value) { return static_cast<char>(value & 0xFF); }
char high_byte(std::uint16_t value) { return static_cast<char>(value >> 8); }

}  // namespace

void record_writer::write_header() { sink_.put_bytes(header); }

void record_writer::write_file_record(std::string_view name) {
  const char type[1] = {static_cast<char>(file_record)};
  write_with_text(sink_, type, name);
}

void record_writer::write_message_record(std::uint16_t line,
                                         std::string_view text) {
  const char fixed[message_fixed_size] = {
      static_cast<char>(message_record), low_byte(line), high_byte(line),
      low_byte(message_column), high_byte(message_column)};
  write_with_text(sink_, fixed, text);
}

void record_writer::write_end_record() {
  const char type[1] = {static_cast<char>(end_record)};
  sink_.put_bytes(type);
}

}  // namespace diagstream::stream

#include "stream/record_writer.h"

#include "stream/format.h"

namespace diagstream::stream {
namespace {

constexpr char nul[1] = {'\0'};

}  // namespace

void byte_sink::put_record_slowly(std::span<const char> fixed, std::string_view text) {
  put_bytes(fixed);
  put_bytes(text);
  put_bytes(nul);
}

void record_writer::write_header() { sink_.put_bytes(header); }

void record_writer::write_end_record() {
  const char type[1] = {static_cast<char>(end_record)};
  sink_.put_bytes(type);
}

}  // namespace diagstream::stream

#include "reference_filter.h"

#include "core/driver.h"
#include "parser_harness.h"
#include "stream/record_writer.h"

namespace diagstream::testing {

std::string reference_stream(std::string_view input) {
  string_sink sink;
  stream::record_writer out(sink);
  core::parser_selection parsers(out);
  out.write_header();
  std::string line;
  for (char byte : input) {
    if (byte == '\x1A') break;
    if (byte == '\r' || byte == '\0') continue;
    if (byte == '\n') {
      parsers.dispatch_line({line.data(), line.size()});
      line.clear();
    } else if (line.size() < core::max_line_length) {
      line += byte;
    }
  }
  parsers.dispatch_line({line.data(), line.size()});
  out.write_end_record();
  return sink.bytes();
}

}  // namespace diagstream::testing

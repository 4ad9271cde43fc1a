/*
 * Works out the expected stream from the whole input at once: reference_lines decodes and cuts it,
 * and reference_stream passes each line to the parsers between the header and the end record.
 */
#include "reference_filter.h"

#include "core/driver.h"
#include "parser_harness.h"
#include "stream/record_writer.h"

namespace diagstream::testing {

std::vector<std::string> reference_lines(std::string_view input) {
  // One line exists from the start, so back() is valid and empty input gives one empty line.
  std::vector<std::string> lines(1);
  for (char byte : input) {
    if (byte == '\x1A') break;
    // Skipped before the length test, so these bytes use up none of a line's room.
    if (byte == '\r' || byte == '\0') continue;
    if (byte == '\n') {
      lines.emplace_back();
    } else if (lines.back().size() < core::max_line_length) {
      lines.back() += byte;
    }
  }
  return lines;
}

std::string reference_stream(std::string_view input) {
  string_sink sink;
  stream::record_writer out(sink);
  core::parser_selection parsers(out);
  out.write_header();
  for (std::string line : reference_lines(input)) parsers.dispatch_line({line.data(), line.size()});
  out.write_end_record();
  return sink.bytes();
}

}  // namespace diagstream::testing

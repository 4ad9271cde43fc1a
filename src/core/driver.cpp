#include "core/driver.h"

#include "core/buffered_streams.h"
#include "core/line_assembler.h"
#include "parsers/keyword_parser.h"
#include "parsers/starred_parser.h"

namespace diagstream::core {
namespace {

constexpr parsers::line_parser selection_list[] = {
    parsers::parse_starred_line, parsers::parse_keyword_line};

}  // namespace

void parser_selection::dispatch_line(std::span<char> line) {
  if (active_ != nullptr) {
    active_(line, context_);
    return;
  }
  for (parsers::line_parser parser : selection_list) {
    if (parser(line, context_)) {
      active_ = parser;
      return;
    }
  }
}

int run(os_layer& os) {
  os.set_output_binary();
  buffered_streams streams(os);
  if (!streams.set_up()) return exit_no_memory;

  stream::record_writer out(streams);
  parser_selection parsers(out);
  line_assembler lines(parsers);
  out.write_header();

  for (;;) {
    const std::span<char> raw = streams.next_raw_span();
    if (raw.empty()) break;
    if (!lines.feed(raw)) streams.end_text();
    // A failed write ends the run at once: the stream is lost already.
    if (streams.output_failed()) return exit_io_failure;
  }
  lines.finish();
  out.write_end_record();
  streams.flush_output(streams.output_pending());
  if (streams.output_failed()) return exit_io_failure;

  streams.discard_rest_of_input();
  return streams.input_failed() ? exit_io_failure : exit_complete;
}

}  // namespace diagstream::core

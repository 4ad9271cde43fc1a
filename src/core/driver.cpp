#include "core/driver.h"

#include "core/input_stream.h"
#include "core/line_assembler.h"
#include "core/line_cutting.h"
#include "core/output_stream.h"
#include "core/working_area.h"
#include "parsers/keyword_parser.h"
#include "parsers/starred_parser.h"

namespace diagstream::core {
namespace {

constexpr parsers::line_parser selection_list[] = {parsers::parse_starred_line,
                                                   parsers::parse_keyword_line};

// Once a parser is chosen, the lines go to it through one of these: a direct
// call per line, where parser_selection costs a virtual and an indirect one.
// Each asks for the lines parser_selection asks for with that parser chosen.
template <parsers::line_parser parse, bool star>
class chosen_parser final {
 public:
  explicit chosen_parser(parsers::parse_context& context) : context_(context) {}
  void dispatch_line(std::span<char> line) { parse(line, context_); }
  wanted_lines lines_wanted() const { return {false, star, !star}; }

 private:
  parsers::parse_context& context_;
};

using starred_lines = chosen_parser<parsers::parse_starred_line, true>;

// With the keyword parser chosen, a line's first interesting byte that is
// not one decoding removes is its first '(': the parser need not look for it.
class keyword_lines final {
 public:
  explicit keyword_lines(parsers::parse_context& context) : context_(context) {}
  void dispatch_line(std::span<char> line) { parsers::parse_keyword_line(line, context_); }
  void dispatch_line_at(std::span<char> line, std::size_t first_paren) {
    parsers::parse_keyword_line_at(line, first_paren, context_);
  }
  wanted_lines lines_wanted() const { return {false, false, true}; }

 private:
  parsers::parse_context& context_;
};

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

wanted_lines parser_selection::lines_wanted() const {
  return {false, active_ != parsers::parse_keyword_line, active_ != parsers::parse_starred_line};
}

// Standard input -> chunks -> lines -> parsers -> records -> standard output.
int run(os_layer& os) {
  os.set_output_binary();
  const std::optional<working_area> area = obtain_working_area(os);
  if (!area) return exit_no_memory;
  input_stream input(os, area->input_half);
  output_stream output(os, area->output_half);

  stream::record_writer records(output);
  parser_selection parsers(records);
  line_assembler lines(parsers);
  records.write_header();

  starred_lines starred(parsers.context());
  keyword_lines keyword(parsers.context());
  for (std::span<char> chunk; !(chunk = input.next_raw_span()).empty();) {
    const parsers::line_parser active = parsers.active();
    const bool text_goes_on = active == parsers::parse_keyword_line ? lines.feed_to(keyword, chunk)
                              : active == parsers::parse_starred_line
                                  ? lines.feed_to(starred, chunk)
                                  : lines.feed(chunk);
    if (!text_goes_on) input.end_text();
    // A failed write ends the run at once: the stream is lost already.
    if (output.failed()) return exit_io_failure;
  }
  lines.finish();
  records.write_end_record();
  output.flush();
  if (output.failed()) return exit_io_failure;

  input.discard_rest_of_input();
  return input.failed() ? exit_io_failure : exit_complete;
}

}  // namespace diagstream::core

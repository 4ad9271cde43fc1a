// The filter's one loop: standard input cut into lines, each line offered to the
// line parsers, the records they write gathered into the message stream.
#pragma once

#include <cstddef>
#include <span>

#include "core/line_assembler.h"
#include "core/os_layer.h"
#include "parsers/current_file.h"
#include "stream/record_writer.h"

namespace diagstream::core {

// Exit statuses of the filter.
inline constexpr int exit_complete = 0;
inline constexpr int exit_io_failure = 1;
inline constexpr int exit_no_memory = 3;

// Chooses the parser for the run: until one accepts a line, each line goes to
// the starred parser and then, if that rejects it, to the keyword parser; the
// first to accept gets every later line alone.
class parser_selection final : public line_sink {
 public:
  explicit parser_selection(stream::record_writer& out) : context_{file_, out} {}

  void dispatch_line(std::span<char> line) override;
  // Lines either parser could accept until one is chosen, then its own.
  wanted_lines lines_wanted() const override;

  // The parser chosen, or null before one accepted a line.
  parsers::line_parser active() const { return active_; }
  parsers::parse_context& context() { return context_; }

 private:
  parsers::current_file file_;
  parsers::parse_context context_;
  parsers::line_parser active_ = nullptr;
};

// Runs the filter over the standard streams of `os`; returns the exit status.
int run(os_layer& os);

}  // namespace diagstream::core

#include "core/driver.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/buffered_streams.h"
#include "parsers/keyword_parser.h"
#include "parsers/starred_parser.h"

namespace diagstream::core {
namespace {

constexpr parsers::line_parser selection_list[] = {
    parsers::parse_starred_line, parsers::parse_keyword_line};

// A line that straddles two chunks is gathered here; lines that lie whole in a
// chunk are parsed where they lie.
class line_buffer {
 public:
  bool empty() const { return length_ == 0; }
  void append(const char* bytes, std::size_t count) {
    const std::size_t n = std::min(count, max_line_length - length_);
    std::memcpy(bytes_.data() + length_, bytes, n);
    length_ += n;
  }
  std::span<char> line() { return {bytes_.data(), length_}; }
  void clear() { length_ = 0; }

 private:
  std::array<char, max_line_length + 1> bytes_{};
  std::size_t length_ = 0;
};

// Cuts one chunk of text into lines and dispatches every line it completes;
// the unfinished tail is kept in `pending`.
void dispatch_lines(std::span<char> text, line_buffer& pending,
                    parser_selection& parsers) {
  char* p = text.data();
  char* const end = p + text.size();
  while (p != end) {
    char* const line_end =
        static_cast<char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (line_end == nullptr) {
      pending.append(p, static_cast<std::size_t>(end - p));
      return;
    }
    const auto length = static_cast<std::size_t>(line_end - p);
    if (pending.empty()) {
      parsers.dispatch_line({p, std::min(length, max_line_length)});
    } else {
      pending.append(p, length);
      parsers.dispatch_line(pending.line());
      pending.clear();
    }
    p = line_end + 1;
  }
}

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
  line_buffer pending;
  out.write_header();

  for (;;) {
    const std::span<char> text = streams.next_input_span();
    if (text.empty()) break;
    dispatch_lines(text, pending, parsers);
    // A failed write ends the run at once: the stream is lost already.
    if (streams.output_failed()) return exit_io_failure;
  }
  // The last line: one without a line end, or an empty one.
  parsers.dispatch_line(pending.line());
  out.write_end_record();
  streams.flush_output(streams.output_pending());
  if (streams.output_failed()) return exit_io_failure;

  streams.discard_rest_of_input();
  return streams.input_failed() ? exit_io_failure : exit_complete;
}

}  // namespace diagstream::core

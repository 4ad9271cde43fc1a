// Cuts the raw bytes of standard input into lines, decoding them as text on the
// way (see text_decoding.h). A line keeps its first 132 characters; the rest up
// to its end is lost.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "core/os_layer.h"
#include "core/text_decoding.h"
#include "stream/format.h"

namespace diagstream::core {

// Characters of a line that reach the parsers: a message text may be a whole
// line, so the longest line is the longest text a record may carry.
inline constexpr std::size_t max_line_length = stream::max_text_length;
static_assert(stream::max_name_length < max_line_length);

class line_sink {
 public:
  // One line, decoded, without its end. The parser may rewrite these bytes in
  // place, but must never write outside the span: the bytes after it are the
  // next lines, still to be cut and dispatched.
  virtual void dispatch_line(std::span<char> line) = 0;

 protected:
  ~line_sink() = default;
};

// Which lines reach the sink.
enum class line_choice {
  every_line,
  // Only lines a parser could accept: those that begin with '*' (the starred
  // form) or hold a '(' (a position, which the keyword form needs). The others
  // cost the scan that finds their end and nothing more.
  possible_diagnostics,
};

class line_assembler {
 public:
  explicit line_assembler(line_sink& sink, line_choice choice = line_choice::every_line)
      : sink_(sink), every_line_(choice == line_choice::every_line) {}

  // Dispatches every line that `raw` completes; `raw` may be rewritten. Returns
  // false if a Ctrl-Z ended the text: nothing after it may be fed.
  bool feed(std::span<char> raw);
  // Dispatches the last line: one without a line end, or an empty one.
  void finish();

  // Bytes the block scan takes in one pass: a whole chunk of standard input.
  static constexpr std::size_t pass_size = 32768;
  static_assert(pass_size >= working_area_size / 2);

 private:
  struct pass_masks;

  void cut_lines(char* data, std::size_t size, const pass_masks& masks);
  void end_line(char* data, std::size_t start, std::size_t end, const pass_masks& masks);
  void carry(const char* begin, std::size_t size);
  void dispatch_if_wanted(std::span<char> line);

  line_sink& sink_;
  const bool every_line_;
  // A line broken by the end of a chunk is gathered here, decoded; other
  // lines are dispatched where they lie.
  std::array<char, max_line_length> pending_{};
  std::size_t pending_length_ = 0;
};

}  // namespace diagstream::core

// Cuts the raw bytes of standard input into lines, decoding them as text on the
// way (see text_decoding.h). A line keeps its first 132 characters; the rest up
// to its end is lost.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "core/block_scan.h"
#include "core/text_decoding.h"
#include "stream/format.h"

namespace diagstream::core {

// Characters of a line that reach the parsers: a message text may be a whole
// line, so the longest line is the longest text a record may carry.
inline constexpr std::size_t max_line_length = stream::max_text_length;
static_assert(stream::max_name_length < max_line_length);

// The lines a sink can use. A line of a kind it does not ask for costs the scan
// that finds its end and nothing more: no call, no copy.
struct wanted_lines {
  bool every_line;
  bool starting_with_star;  // its first character is '*'
  bool holding_paren;       // a '(' stands among its characters
};

class line_sink {
 public:
  // One line, decoded, without its end. The parser may rewrite these bytes in
  // place, but must never write outside the span: the bytes after it are the
  // next lines, still to be cut and dispatched.
  virtual void dispatch_line(std::span<char> line) = 0;
  // Asked before each chunk; what a sink asks for may only narrow as the run
  // goes on, as lines already cut may reach it after it narrowed.
  virtual wanted_lines lines_wanted() const { return {true, true, true}; }

 protected:
  ~line_sink() = default;
};

class line_assembler {
 public:
  explicit line_assembler(line_sink& sink, block_scan scan = best_block_scan())
      : sink_(sink), scan_(scan) {}

  // Dispatches every line that `raw` completes; `raw` may be rewritten. Returns
  // false if a Ctrl-Z ended the text: nothing after it may be fed.
  bool feed(std::span<char> raw);
  // The same, with the lines going to `sink` in place of the one given at
  // construction: a sink of a final class whose calls the compiler resolves,
  // so that a chunk's lines cost no virtual call. Defined in line_cutting.h.
  template <class Sink>
  bool feed_to(Sink& sink, std::span<char> raw);
  // Dispatches the last line: one without a line end, or an empty one.
  void finish();

 private:
  template <class Sink>
  void cut_every_line(Sink& sink, char* data, std::size_t size, const pass_masks& masks);
  template <class Sink>
  void cut_dense_lines(Sink& sink, char* data, std::size_t size, const pass_masks& masks);
  template <class Sink>
  void cut_wanted_lines(Sink& sink, char* data, std::size_t size, const pass_masks& masks);
  template <class Sink>
  void end_line(Sink& sink, char* data, std::size_t start, std::size_t end,
                const pass_masks& masks);
  template <class Sink>
  void end_interesting_line(Sink& sink, char* data, std::size_t start, std::size_t at,
                            std::size_t end, const pass_masks& masks);
  void carry(const char* begin, std::size_t size);
  template <class Sink>
  void dispatch_if_wanted(Sink& sink, std::span<char> line);

  line_sink& sink_;
  const block_scan scan_;
  wanted_lines wanted_{true, true, true};
  // A line broken by the end of a chunk is gathered here, decoded; other
  // lines are dispatched where they lie.
  std::array<char, max_line_length> pending_{};
  std::size_t pending_length_ = 0;
};

}  // namespace diagstream::core

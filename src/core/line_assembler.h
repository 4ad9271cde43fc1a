// Cuts the raw bytes of standard input into lines, decoding them as text on the
// way: a carriage return is removed, a NUL byte is dropped (a record text
// cannot carry one), the first Ctrl-Z ends the text for good, and a line feed
// ends a line. A line keeps its first 132 characters; the rest up to its end is
// lost.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace diagstream::core {

inline constexpr char line_feed = '\n';
inline constexpr char carriage_return = '\r';
inline constexpr char ctrl_z = '\x1A';

// Characters of a line that reach the parsers.
inline constexpr std::size_t max_line_length = 132;

class line_sink {
 public:
  // One line, without its end; the bytes may be rewritten in place.
  virtual void dispatch_line(std::span<char> line) = 0;

 protected:
  ~line_sink() = default;
};

class line_assembler {
 public:
  explicit line_assembler(line_sink& sink) : sink_(sink) {}

  // Dispatches every line that `raw` completes. Returns false if a Ctrl-Z
  // ended the text: nothing after it may be fed.
  bool feed(std::span<char> raw);
  // Dispatches the last line: one without a line end, or an empty one.
  void finish();

 private:
  void append(const char* begin, const char* end);

  line_sink& sink_;
  // A line broken by a chunk boundary or by a byte that decoding removes is
  // gathered here; other lines are dispatched where they lie.
  std::array<char, max_line_length + 1> pending_{};
  std::size_t pending_length_ = 0;
};

}  // namespace diagstream::core

// State the two line parsers share for one run: the name of the file that the
// last file record carried, and whether the starred parser has written a file
// record yet.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "bytes/short_bytes.h"
#include "stream/format.h"
#include "stream/record_writer.h"

namespace diagstream::parsers {

// The file name a line names, as far as the name buffers hold it: a longer name
// is cut to its first 79 bytes, both for comparing and for the file record.
inline std::string_view cut_file_name(std::string_view name) {
  return name.substr(0, stream::max_name_length);
}

class current_file {
 public:
  std::string_view name() const { return {name_.data(), length_}; }

  // Makes `name` the current file and writes its file record, unless it is the
  // current file already. Returns whether a record was written. Inline: the
  // usual diagnostic names the current file again.
  bool announce(std::string_view name, stream::record_writer& out) {
    name = cut_file_name(name);
    if (name.size() == length_ && bytes::same_short(name.data(), name_.data(), length_))
      return false;
    change_to(name, out);
    return true;
  }

  // Makes the empty name current and writes its file record unconditionally:
  // the starred parser does so before its first message without a position.
  void announce_empty(stream::record_writer& out);

  // Set once the starred parser has written a file record.
  bool announced_by_starred = false;

 private:
  void change_to(std::string_view name, stream::record_writer& out);

  std::array<char, stream::max_name_length> name_{};
  std::size_t length_ = 0;
};

// What a parser needs besides the line.
struct parse_context {
  current_file& file;
  stream::record_writer& out;
};

// A line parser: takes one line (its bytes, without an ending), may rewrite
// them in place, may write records, and says whether it accepted the line.
using line_parser = bool (*)(std::span<char> line, parse_context& context);

// The first byte in [p, end) that is not a space (tabs are not), or end.
// Inline and with the first space taken without a branch: a text usually
// opens with one space or none, as good as at random.
inline const char* skip_spaces(const char* p, const char* end) {
  p += static_cast<std::ptrdiff_t>(p != end && *p == ' ');
  while (p != end && *p == ' ') ++p;
  return p;
}

// Removes space characters (never tabs) from the start of `text`.
inline std::string_view remove_leading_spaces(std::string_view text) {
  const char* const end = text.data() + text.size();
  const char* const rest = skip_spaces(text.data(), end);
  return {rest, static_cast<std::size_t>(end - rest)};
}

}  // namespace diagstream::parsers

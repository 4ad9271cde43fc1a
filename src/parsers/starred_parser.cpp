#include "parsers/starred_parser.h"

#include <cstring>
#include <string_view>

#include "core/short_bytes.h"
#include "parsers/line_number.h"

namespace diagstream::parsers {
namespace {

// Compared over their full length, trailing space included, case-sensitively.
constexpr std::string_view prefixes[] = {"*Warning* ", "**Error** ", "**Fatal** "};
constexpr std::size_t prefix_length = prefixes[0].size();
static_assert(prefixes[1].size() == prefix_length && prefixes[2].size() == prefix_length,
              "the prefix is removed by one length");
static_assert(prefix_length >= 8, "a word of the prefix is compared at once");

// The first eight bytes are compared as one word with each prefix's, then the
// rest byte by byte.
bool has_starred_prefix(std::string_view line) {
  if (line.size() < prefix_length) return false;
  const std::uint64_t head = core::load_word(line.data());
  for (std::string_view prefix : prefixes)
    if (head == core::load_word(prefix.data()) &&
        line.substr(8, prefix_length - 8) == prefix.substr(8))
      return true;
  return false;
}

std::size_t find_byte(std::string_view text, char c) {
  std::size_t i = 0;
  while (i < text.size() && text[i] != c) ++i;
  return i;
}

}  // namespace

bool parse_starred_line(std::span<char> line_bytes, parse_context& context) {
  std::string_view line(line_bytes.data(), line_bytes.size());
  if (line.empty() || line[0] != '*' || !has_starred_prefix(line)) return false;
  line.remove_prefix(prefix_length);

  // memchr: the name before the '(' may be long.
  const auto* const paren = static_cast<const char*>(std::memchr(line.data(), '(', line.size()));
  const std::size_t open =
      paren == nullptr ? line.size() : static_cast<std::size_t>(paren - line.data());
  if (open == line.size()) {
    // No position: the message belongs to the last named file. Before any file
    // record of ours, an empty name is announced so that the receiver does not
    // file it under a name from an earlier run.
    if (!context.file.announced_by_starred) {
      context.file.announce_empty(context.out);
      context.file.announced_by_starred = true;
    }
    context.out.write_message_record(1, remove_leading_spaces(line));
    return true;
  }

  // The file is announced before the rest of the line is checked, so a line
  // rejected below still leaves its file record in the stream.
  if (context.file.announce(line.substr(0, open), context.out))
    context.file.announced_by_starred = true;
  line.remove_prefix(open + 1);

  // The number is read up to its first non-digit, a ')' included, so the
  // search for the ')' goes on from there.
  const line_number_read number = read_line_number(line);
  const std::size_t close = number.length + find_byte(line.substr(number.length), ')');
  if (close == line.size() || number.value == 0) return false;
  context.out.write_message_record(number.value, remove_leading_spaces(line.substr(close + 1)));
  return true;
}

}  // namespace diagstream::parsers

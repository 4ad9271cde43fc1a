#include "parsers/starred_parser.h"

#include <string_view>

#include "bytes/short_bytes.h"
#include "parsers/byte_search.h"
#include "parsers/line_number.h"

namespace diagstream::parsers {
namespace {

// Compared over their full length, trailing space included, case-sensitively.
constexpr std::string_view prefixes[] = {"*Warning* ", "**Error** ", "**Fatal** "};
constexpr std::size_t prefix_length = prefixes[0].size();
static_assert(prefixes[1].size() == prefix_length && prefixes[2].size() == prefix_length,
              "the prefix is removed by one length");
static_assert(prefix_length >= 8, "a word of the prefix is compared at once");

static_assert(prefix_length == 10 && prefixes[0].substr(8) == "* " &&
                  prefixes[1].substr(8) == "* " && prefixes[2].substr(8) == "* ",
              "the prefixes differ in their first eight bytes only");

// The first eight bytes are compared as one word with each prefix's, the last
// two with the ending they share. Without a branch between the three: which
// prefix opens a line is as good as random, so a branch on it is mispredicted.
bool has_starred_prefix(std::string_view line) {
  if (line.size() < prefix_length) return false;
  const std::uint64_t head = bytes::load_word(line.data());
  const int is_prefix = static_cast<int>(head == bytes::load_word(prefixes[0].data())) |
                        static_cast<int>(head == bytes::load_word(prefixes[1].data())) |
                        static_cast<int>(head == bytes::load_word(prefixes[2].data()));
  return (is_prefix & static_cast<int>(line[8] == '*') & static_cast<int>(line[9] == ' ')) != 0;
}

// The class of a line that has_starred_prefix() took, from the bytes that
// tell the three prefixes apart: "*W" is a warning, "**E" an error, "**F" a
// fatal error. Without a branch, for the same reason as above.
stream::severity_class class_of_prefix(std::string_view line) {
  static_assert(stream::warning_class == 0 && stream::error_class == 1 && stream::fatal_class == 2);
  const int doubled = static_cast<int>(line[1] == '*');
  return static_cast<stream::severity_class>(doubled +
                                             (doubled & static_cast<int>(line[2] == 'F')));
}

}  // namespace

bool parse_starred_line(std::span<char> line_bytes, parse_context& context) {
  std::string_view line(line_bytes.data(), line_bytes.size());
  if (line.empty() || line[0] != '*' || !has_starred_prefix(line)) return false;
  const stream::severity_class level = class_of_prefix(line);
  line.remove_prefix(prefix_length);

  const std::size_t open = static_cast<std::size_t>(
      find_byte_far(line.data(), line.data() + line.size(), '(') - line.data());
  if (open == line.size()) {
    // No position: the message belongs to the last named file. Before any file
    // record of ours, an empty name is announced so that the receiver does not
    // file it under a name from an earlier run.
    if (!context.file.announced_by_starred) {
      context.file.announce_empty(context.out);
      context.file.announced_by_starred = true;
    }
    context.out.write_message_record(level, 1, remove_leading_spaces(line));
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
  const std::size_t close = static_cast<std::size_t>(
      find_byte_near(line.data() + number.length, line.data() + line.size(), ')') - line.data());
  if (close == line.size() || number.value == 0) return false;
  context.out.write_message_record(level, number.value,
                                   remove_leading_spaces(line.substr(close + 1)));
  return true;
}

}  // namespace diagstream::parsers

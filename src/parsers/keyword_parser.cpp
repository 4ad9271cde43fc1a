#include "parsers/keyword_parser.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "bytes/short_bytes.h"
#include "parsers/byte_search.h"
#include "parsers/line_number.h"

namespace diagstream::parsers {
namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first 8 bytes of a literal as a word, in the byte order of the machine.
std::uint64_t word_of(const char (&bytes)[9]) { return bytes::load_word(bytes); }

// Whether [text, end), with its first letter lowered, begins with a keyword,
// and which: 0 for warning (the warning class), 1 for error (the error
// class), -1 for neither. Where 8 bytes are there, both keywords are compared
// at once, with no branch on which it is: warnings and errors come in any
// order.
int keyword_class(const char* text, const char* end) {
  static_assert(stream::warning_class == 0 && stream::error_class == 1);
  if (text == end) return -1;
  const auto size = static_cast<std::size_t>(end - text);
  if (size >= 8) {
    // 0x20 in the first byte lowers 'W' and 'E' and leaves 'w' and 'e'; no
    // other byte becomes one of them.
    const std::uint64_t head = bytes::load_word(text) | word_of("\x20\0\0\0\0\0\0\0");
    const int warning = (head & word_of("\xff\xff\xff\xff\xff\xff\xff\0")) == word_of("warning\0");
    const int error = (head & word_of("\xff\xff\xff\xff\xff\0\0\0")) == word_of("error\0\0\0");
    // warning and error never both hold: -1 + 1 for a warning, -1 + 2 for an error.
    return -1 + warning + 2 * error;
  }
  switch (lower_ascii(text[0])) {
    case 'w': return size >= 7 && std::memcmp(text + 1, "arning", 6) == 0 ? 0 : -1;
    case 'e': return size >= 5 && std::memcmp(text + 1, "rror", 4) == 0 ? 1 : -1;
    default: return -1;
  }
}

}  // namespace

bool parse_keyword_line(std::span<char> line, parse_context& context) {
  // memchr: the name before the '(' may be long.
  const auto* const open = static_cast<const char*>(std::memchr(line.data(), '(', line.size()));
  if (open == nullptr) return false;
  return parse_keyword_line_at(line, static_cast<std::size_t>(open - line.data()), context);
}

bool parse_keyword_line_at(std::span<char> line, std::size_t open_at, parse_context& context) {
  char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* const open = begin + open_at;
  // The number is read up to its first non-digit, a ')' included, so the
  // search for the ')' goes on from there.
  const line_number_read number =
      read_line_number({open + 1, static_cast<std::size_t>(end - open - 1)});
  const char* const close = find_byte_near(open + 1 + number.length, end, ')');
  if (close == end || number.value == 0) return false;

  const char* const colon = skip_spaces(close + 1, end);
  if (colon == end || *colon != ':') return false;
  char* const text = begin + (skip_spaces(colon + 1, end) - begin);
  const int level = keyword_class(text, end);
  if (level < 0) return false;

  *text = lower_ascii(*text);
  context.file.announce({begin, static_cast<std::size_t>(open - begin)}, context.out);
  context.out.write_message_record(static_cast<stream::severity_class>(level), number.value,
                                   {text, static_cast<std::size_t>(end - text)});
  return true;
}

}  // namespace diagstream::parsers

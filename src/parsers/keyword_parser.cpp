#include "parsers/keyword_parser.h"

#include <string_view>

#include "parsers/line_number.h"

namespace diagstream::parsers {
namespace {

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text`, with its first letter lowered, begins with a keyword.
bool starts_with_keyword(std::string_view text) {
  if (text.empty()) return false;
  const std::string_view rest = text.substr(1);
  switch (lower_ascii(text[0])) {
    case 'w': return rest.starts_with("arning");
    case 'e': return rest.starts_with("rror");
    default: return false;
  }
}

}  // namespace

bool parse_keyword_line(std::span<char> line_bytes, parse_context& context) {
  const std::string_view line(line_bytes.data(), line_bytes.size());
  const std::size_t open = line.find('(');
  if (open == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, open);

  std::string_view rest = line.substr(open + 1);
  const std::size_t close = rest.find(')');
  if (close == std::string_view::npos) return false;
  const std::uint16_t number = parse_line_number(rest.substr(0, close));
  if (number == 0) return false;

  rest = remove_leading_spaces(rest.substr(close + 1));
  if (rest.empty() || rest[0] != ':') return false;
  const std::string_view text = remove_leading_spaces(rest.substr(1));
  if (!starts_with_keyword(text)) return false;

  line_bytes[static_cast<std::size_t>(text.data() - line.data())] =
      lower_ascii(text[0]);
  context.file.announce(name, context.out);
  context.out.write_message_record(number, text);
  return true;
}

}  // namespace diagstream::parsers

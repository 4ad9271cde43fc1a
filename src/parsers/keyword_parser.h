// Lines that name a file and a line number, then a colon and a message that
// starts with the word warning or error:
//     prog.c(12) : Warning value truncated
#pragma once

#include <cstddef>
#include <span>

#include "parsers/current_file.h"

namespace diagstream::parsers {

// The first letter of the message is lowered in place ("Warning" becomes
// "warning") before the keyword is looked for; nothing is written for a line
// that is rejected. Every line it accepts holds a '('.
bool parse_keyword_line(std::span<char> line, parse_context& context);
// The same where the caller knows the line's first '(' stands at `open`.
bool parse_keyword_line_at(std::span<char> line, std::size_t open, parse_context& context);

}  // namespace diagstream::parsers

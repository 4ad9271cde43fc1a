// Lines that open with "*Warning* ", "**Error** " or "**Fatal** ", followed by
// either a position and the message,
//     *Warning* prog.asm(12) Undefined symbol
// or by the message alone,
//     **Fatal** Out of memory
#pragma once

#include <span>

#include "parsers/current_file.h"

namespace diagstream::parsers {

// Every line it accepts, or writes a record for, begins with '*'.
bool parse_starred_line(std::span<char> line, parse_context& context);

}  // namespace diagstream::parsers

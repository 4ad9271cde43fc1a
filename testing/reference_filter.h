// The filter's stream for an input, worked out the plain way: the whole input
// decoded byte by byte, cut into lines, each line handed to the same parser
// selection. The real driver, which reads in chunks and scans blocks, must
// give the same bytes for any input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace diagstream::testing {

// The lines of the input, decoded, each cut to its first 132 characters; the
// last is the line after the last line end (empty if the input ends in one).
std::vector<std::string> reference_lines(std::string_view input);

std::string reference_stream(std::string_view input);

}  // namespace diagstream::testing

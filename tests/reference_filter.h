// The filter's stream for an input, worked out the plain way: the whole input
// decoded byte by byte, cut into lines, each line handed to the same parser
// selection. The real driver, which reads in chunks and scans blocks, must
// give the same bytes for any input.
#pragma once

#include <string>
#include <string_view>

namespace diagstream::testing {

std::string reference_stream(std::string_view input);

}  // namespace diagstream::testing

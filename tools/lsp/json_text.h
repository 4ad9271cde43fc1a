// JSON strings for what the server writes without building a JSON value
// first: the published lists, which may hold 100,000 diagnostics.
#pragma once

#include <string>
#include <string_view>

namespace diagstream::lsp {

// Appends `utf8` (valid UTF-8) as a JSON string, quotes included: '"', '\'
// and the C0 controls escaped, every other byte as it is.
void append_json_string(std::string_view utf8, std::string& out);

}  // namespace diagstream::lsp

// File names as the build printed them, made absolute against the workspace
// root, and the file: URIs LSP clients know documents by.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace diagstream::lsp {

// `name` (UTF-8) as an absolute path: backslashes become slashes; names that
// are absolute already (/x, C:/x, C:\x, \\host\share\x) stay so, others are
// taken relative to `root`; "." and ".." are resolved by their text, as
// editors name their documents.
std::string absolute_path(std::string_view root, std::string_view name);

// An absolute path from absolute_path() as a file: URI, every byte outside
// the unreserved set percent-encoded.
std::string path_to_uri(std::string_view path);

// The path a file: URI names (percent-decoded; file:///C:/x gives C:/x,
// file://host/x gives //host/x); none for another scheme.
std::optional<std::string> uri_to_path(std::string_view uri);

}  // namespace diagstream::lsp

// File names as a build printed them, as URIs and as absolute paths: what
// SARIF, the reports and the language server name a message's file by.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace diagstream::diagnostics {

// Length of the part of a Windows name that makes it absolute: 3 for a drive
// (X:\ or X:/), the length of \\host\share for a UNC name, 0
// otherwise.
std::size_t windows_root(std::string_view name);

// A relative URI reference for a file name (UTF-8) as a build printed it;
// absolute names (/x, C:\x, C:/x, \\host\share\x) become file: URIs. Any
// other name stays relative, also one that starts with a letter and a colon
// (a:1). Backslashes become slashes; every byte outside the unreserved set
// is percent-encoded.
std::string file_uri(std::string_view utf8_name);
// The same, appended to `uri`.
void append_file_uri(std::string_view utf8_name, std::string& uri);
// `path` percent-encoded as a URI's path (backslashes become slashes),
// appended to `uri`.
void append_uri_path(std::string_view path, std::string& uri);

// `name` (UTF-8) as an absolute path: backslashes become slashes; names that
// are absolute already (/x, C:/x, C:\x, \\host\share\x) stay so, others are
// taken relative to `root`; "." and ".." are resolved by their text, as
// editors name their documents.
std::string absolute_path(std::string_view root, std::string_view name);

// An absolute path from absolute_path() as a file: URI: file:///x,
// file:///C:/x, and file://host/x for //host/x, the host percent-encoded as
// well.
std::string path_to_uri(std::string_view path);

// The path a file: URI names (percent-decoded; file:///C:/x gives C:/x,
// file://host/x gives //host/x); none for another scheme.
std::optional<std::string> uri_to_path(std::string_view uri);

}  // namespace diagstream::diagnostics

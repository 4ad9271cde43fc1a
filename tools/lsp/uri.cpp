#include "uri.h"

#include <vector>

#include "formats.h"

namespace diagstream::lsp {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool has_drive(std::string_view path) {
  return path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && path[2] == '/';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int high = hex_value(s[i + 1]), low = hex_value(s[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::string absolute_path(std::string_view root, std::string_view name) {
  std::string path;
  for (char c : name) path += c == '\\' ? '/' : c;
  if (path.empty() || (path[0] != '/' && !has_drive(path))) {
    std::string joined(root);
    for (char& c : joined)
      if (c == '\\') c = '/';
    if (joined.empty() || joined.back() != '/') joined += '/';
    path = joined + path;
  }
  // The part ".." never climbs above: "/", "C:/" or "//host/".
  std::size_t prefix_length = 1;
  if (has_drive(path)) {
    prefix_length = 3;
  } else if (path.size() > 2 && path[0] == '/' && path[1] == '/' && path[2] != '/') {
    const std::size_t host_end = path.find('/', 2);
    prefix_length = host_end == std::string::npos ? path.size() : host_end + 1;
  }
  std::string result = path.substr(0, prefix_length);
  if (result.back() != '/') result += '/';
  std::vector<std::string_view> parts;
  std::string_view rest = std::string_view(path).substr(std::min(prefix_length, path.size()));
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) result += '/';
    result += parts[i];
  }
  return result;
}

std::string path_to_uri(std::string_view path) {
  if (path.size() > 2 && path[0] == '/' && path[1] == '/') {
    // //host/share/x: the host is the URI's authority.
    const std::size_t host_end = path.find('/', 2);
    const std::string_view host = path.substr(2, host_end - 2);
    const std::string_view rest =
        host_end == std::string_view::npos ? std::string_view("/") : path.substr(host_end);
    return "file://" + std::string(host) + dump::file_uri(rest).substr(7);
  }
  return dump::file_uri(path);
}

std::optional<std::string> uri_to_path(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = uri[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return std::nullopt;
  }
  uri.remove_prefix(scheme.size());
  uri = uri.substr(0, uri.find_first_of("?#"));
  const std::size_t slash = uri.find('/');
  const std::string_view host = uri.substr(0, slash);
  std::string path = percent_decoded(slash == std::string_view::npos ? "/" : uri.substr(slash));
  if (path.size() >= 3 && path[0] == '/' && is_letter(path[1]) && path[2] == ':') path.erase(0, 1);
  if (!host.empty() && host != "localhost") path = "//" + percent_decoded(host) + path;
  return path;
}

}  // namespace diagstream::lsp

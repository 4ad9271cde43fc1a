#include "diagnostics/file_names.h"

#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace diagstream::diagnostics {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::size_t windows_root(std::string_view name) {
  if (name.size() >= 3 && is_letter(name[0]) && name[1] == ':' && is_separator(name[2])) return 3;
  if (name.size() < 5 || name[0] != '\\' || name[1] != '\\') return 0;
  const std::size_t host_end = name.find_first_of("/\\", 2);
  if (host_end == std::string_view::npos || host_end == 2) return 0;
  std::size_t share_end = name.find_first_of("/\\", host_end + 1);
  if (share_end == std::string_view::npos) share_end = name.size();
  return share_end > host_end + 1 ? share_end : 0;
}

namespace {

constexpr bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

// is_unreserved() of every byte, looked up: a name is written once per file
// record, and starred logs name a long one every few lines.
struct unreserved_table {
  bool of[256];
  constexpr unreserved_table() : of() {
    for (unsigned c = 0; c < 256; ++c) of[c] = is_unreserved(static_cast<unsigned char>(c));
  }
};
constexpr unreserved_table unreserved;

#if defined(__SSE2__)
// The bytes of `v` that is_unreserved() takes: '-', '.', '/' and the digits
// (0x2D-0x39), the letters in either case, '_' and '~'.
inline __m128i unreserved_bytes(__m128i v) {
  const auto in_range = [](__m128i x, char low, char high) {
    const __m128i from_low = _mm_sub_epi8(x, _mm_set1_epi8(low));
    return _mm_cmpeq_epi8(_mm_min_epu8(from_low, _mm_set1_epi8(static_cast<char>(high - low))),
                          from_low);
  };
  return _mm_or_si128(_mm_or_si128(in_range(v, 0x2D, 0x39),
                                   in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z')),
                      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')),
                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('~'))));
}
#endif

}  // namespace

// Sixteen bytes at a time where the CPU has SSE2, stored whole where none
// needs escaping, as most names have none. Guarded by micro_bench's
// file_uri cases.
void append_uri_path(std::string_view path, std::string& uri) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const std::size_t n = path.size();
  // Room for every byte percent-encoded, cut back to what was written.
  const std::size_t before = uri.size();
  uri.resize(before + 3 * n);
  char* const start = uri.data() + before;
  char* to = start;
  const auto put_byte = [&to](char ch) {
    const auto c = static_cast<unsigned char>(ch == '\\' ? '/' : ch);
    if (unreserved.of[c]) {
      *to++ = static_cast<char>(c);
    } else {
      to[0] = '%';
      to[1] = hex[c >> 4];
      to[2] = hex[c & 0xF];
      to += 3;
    }
  };
  std::size_t at = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, with '\' made '/', stored whole where all of
  // them stay as they are: most names have no byte that does not.
  const auto slashed = [](__m128i v) {
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return _mm_or_si128(_mm_andnot_si128(backslash, v),
                        _mm_and_si128(backslash, _mm_set1_epi8('/')));
  };
  for (; at + 16 <= n; at += 16) {
    const __m128i v = slashed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(path.data() + at)));
    if (_mm_movemask_epi8(unreserved_bytes(v)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
      to += 16;
    } else {
      for (std::size_t i = at; i < at + 16; ++i) put_byte(path[i]);
    }
  }
  if (at < n && n >= 16) {
    // The last sixteen bytes at once where all stay as they are: those before
    // `at` then went out one for one, and are the last written.
    const __m128i v =
        slashed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(path.data() + n - 16)));
    if (_mm_movemask_epi8(unreserved_bytes(v)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to - (at - (n - 16))), v);
      to += n - at;
      at = n;
    }
  }
#endif
  for (; at < n; ++at) put_byte(path[at]);
  uri.resize(before + static_cast<std::size_t>(to - start));
}

void append_file_uri(std::string_view name, std::string& uri) {
  const std::size_t root = windows_root(name);
  if (root == 3) {
    // file:///C:/dir/a.c
    uri += "file:///";
    uri += name[0];
    uri += ":/";
    append_uri_path(name.substr(3), uri);
  } else if (root != 0) {
    // \\host\share\a.c: file://host/share/a.c
    uri += "file://";
    append_uri_path(name.substr(2), uri);
  } else {
    // A POSIX absolute name, or a relative reference (with any ':' escaped, so
    // that its first segment is never taken for a scheme).
    if (!name.empty() && is_separator(name[0])) uri += "file://";
    append_uri_path(name, uri);
  }
}

std::string file_uri(std::string_view name) {
  std::string uri;
  append_file_uri(name, uri);
  return uri;
}

namespace {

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
  if (path.empty() || (path[0] != '/' && windows_root(path) != 3)) {
    std::string joined(root);
    for (char& c : joined)
      if (c == '\\') c = '/';
    if (joined.empty() || joined.back() != '/') joined += '/';
    path = joined + path;
  }
  // The part ".." never climbs above: "/", "C:/" or "//host/".
  std::size_t prefix_length = 1;
  if (windows_root(path) == 3) {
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
    // The host percent-encoded as well: a space or '#' in it would end the URI.
    std::string uri = "file://";
    append_uri_path(host, uri);
    append_uri_path(rest, uri);
    return uri;
  }
  return file_uri(path);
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

}  // namespace diagstream::diagnostics

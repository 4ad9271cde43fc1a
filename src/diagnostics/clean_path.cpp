#include "diagnostics/clean_path.h"

#include <algorithm>

#include "diagnostics/file_names.h"

namespace diagstream::diagnostics {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Every backslash of `s` a slash: a select, not a branch, for each byte, which
// the compiler makes a vector loop (a name with backslashes has many).
void slashed(std::string& s) {
  for (char& c : s) c = c == '\\' ? '/' : c;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// `s` without a leading MSBuild node prefix (`1>`, `12>`) and the blanks
// after it, where a name follows it.
std::string_view without_node_prefix(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size() && is_digit(s[at])) ++at;
  if (at == 0 || at == s.size() || s[at] != '>') return s;
  std::string_view rest = s.substr(at + 1);
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  return rest.empty() ? s : rest;
}

// `s` (with slashes only) without its leading `./`, each with the slashes
// after it.
std::string_view without_dot_slashes(std::string_view s) {
  while (s.size() >= 2 && s[0] == '.' && s[1] == '/') {
    s.remove_prefix(1);
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  }
  return s;
}

// An absolute name with slashes only: /x (also //host/share) or C:/x.
bool is_absolute(std::string_view s) {
  return (!s.empty() && s[0] == '/') || (s.size() >= 3 && s[1] == ':' && windows_root(s) == 3);
}

}  // namespace

path_rule::path_rule(std::string_view root) {
  std::string name(root);
  slashed(name);
  if (!is_absolute(name)) return;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (name.back() != '/') name += '/';
  root_ = std::move(name);
}

clean_name path_rule::clean(std::string_view name, std::string& scratch) const {
  std::string_view s = without_node_prefix(trimmed(name));
  if (s.empty()) return {name, false};  // nothing but blanks, or no name
  if (s.find('\\') != std::string_view::npos) {
    scratch.assign(s);
    slashed(scratch);
    s = scratch;
  }
  s = without_dot_slashes(s);
  bool under_root = false;
  if (!root_.empty() && is_absolute(s)) {
    const std::string_view root = root_;
    const std::string_view root_itself = root.substr(0, root.size() - 1);
    // A UNC name (//host/share) is under no POSIX root, not even /.
    const bool unc = s.size() > 1 && s[1] == '/';
    const bool unc_root = root.size() > 1 && root[1] == '/';
    if (unc == unc_root && (s.starts_with(root) || (s == root_itself && !root_itself.empty()))) {
      s.remove_prefix(std::min(root.size(), s.size()));
      while (!s.empty() && s.front() == '/') s.remove_prefix(1);
      s = without_dot_slashes(s);
      under_root = true;
    }
  }
  if (s.empty()) s = ".";
  return {s, under_root};
}

std::string path_rule::clean(std::string_view name) const {
  std::string scratch;
  return std::string(clean(name, scratch).path);
}

bool is_absolute_name(std::string_view clean) { return is_absolute(clean); }

std::string clean_path(std::string_view name, std::string_view root) {
  return path_rule(root).clean(name);
}

}  // namespace diagstream::diagnostics

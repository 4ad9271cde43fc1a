// One rule for the file name of a message, so that every format and the
// language server name a file the same way however the build spelled it:
// `lib\net\s.c` and `lib/net/s.c`, `./lib/x.c` and `lib/x.c`, `1>c.c` and
// `c.c`, `/home/ci/calc/x.c` and `x.c` under the root /home/ci/calc.
#pragma once

#include <string>
#include <string_view>

namespace diagstream::diagnostics {

// A name cleaned by path_rule::clean().
struct clean_name {
  // A view of the name given or of the scratch string.
  std::string_view path;
  // Whether an absolute name was made relative to the root.
  bool under_root = false;
};

// The rule, with the root that absolute names are made relative to. It works
// on the bytes of UTF-8 or of any encoding that keeps ASCII bytes for ASCII
// characters alone; the formats apply it to the name decoded to UTF-8.
//
// In this order:
//  1. blanks (space, tab) at either end are removed;
//  2. a leading MSBuild node prefix, digits then '>' (`1>`, `12>`), is removed
//     with the blanks after it, where a name follows it (`1>` alone stays);
//  3. backslashes become slashes;
//  4. a leading `./` is removed, with the slashes after it, as often as it
//     comes (`./`, `.\`, `././`);
//  5. an absolute name (/x, C:/x, //host/share/x, after 3) that is the root or
//     lies under it is made relative: the root, the slashes after it and any
//     `./` then are removed.
// A name that would be left empty is `.` (the root, `./`); one of blanks only
// stays as it is. `.` and `..` are not resolved anywhere: the root is
// compared with the name's text, case-sensitively, and only where the root is
// followed by a slash or ends the name, so that the root /a/b takes
// /a/b/x.c and leaves /a/bc/x.c; a name under the root that climbs out
// (/r/../x.c) keeps its `..` (../x.c), which names the same file from the
// root as the whole name did.
class path_rule {
 public:
  // No root: absolute names stay absolute.
  path_rule() = default;
  // `root`, an absolute directory name (/x, C:\x, C:/x, \\host\share), with
  // or without a slash at its end; backslashes are taken as slashes. An
  // empty or relative root makes no name relative.
  explicit path_rule(std::string_view root);

  // `name` as the rule makes it: a view of `name` itself where only its ends
  // are cut (no copy), else of `scratch`, which it overwrites.
  clean_name clean(std::string_view name, std::string& scratch) const;
  // The same, as a string of its own.
  std::string clean(std::string_view name) const;

  // The root with slashes, and one at its end ("/home/ci/calc/", "C:/work/");
  // empty without one.
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Whether a clean name is absolute: /x, C:/x or //host/share/x. Any other is
// relative (to the root where there is one).
bool is_absolute_name(std::string_view clean);

// path_rule(root).clean(name), for a single name.
std::string clean_path(std::string_view name, std::string_view root = {});

}  // namespace diagstream::diagnostics

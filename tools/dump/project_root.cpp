/*
 * Makes an optional root name absolute, looking up the working directory only when the name is
 * relative or missing, so an absolute root still works where that lookup fails.
 */
#include "dump/project_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "diagnostics/file_names.h"

namespace diagstream::dump {
namespace {

bool is_absolute(std::string_view name) {
  return (!name.empty() && (name[0] == '/' || name[0] == '\\')) ||
         diagnostics::windows_root(name) == 3;
}

// Whether an absolute POSIX name has no `.` or `..` part.
bool has_no_dots(std::string_view name) {
  // Splits at each slash: "/a/../b" gives "", "a", then "..", which fails; empty parts pass.
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return true;
}

std::optional<std::string> working_directory() {
  // The name the shell gave it (its symbolic links kept, as the build saw
  // them), where that is this directory.
  if (const char* pwd = std::getenv("PWD"); pwd && pwd[0] == '/' && has_no_dots(pwd)) {
    struct stat named {
    }, here{};
    // Same device and inode means same directory; a PWD left stale by a chdir fails this and falls
    // through to getcwd.
    if (::stat(pwd, &named) == 0 && ::stat(".", &here) == 0 && named.st_dev == here.st_dev &&
        named.st_ino == here.st_ino)
      return std::string(pwd);
  }
  std::vector<char> name(4096);
  for (;;) {
    if (::getcwd(name.data(), name.size()) != nullptr) return std::string(name.data());
    // Only ERANGE, a buffer too small, is worth another try. Doubling from 4096 reaches 1 MiB,
    // which is not above the limit, so the last try has 2 MiB.
    if (errno != ERANGE || name.size() > (1u << 20)) return std::nullopt;
    name.resize(name.size() * 2);
  }
}

}  // namespace

std::optional<std::string> project_root(const std::optional<std::string>& given) {
  if (given && is_absolute(*given)) return diagnostics::absolute_path("/", *given);
  const std::optional<std::string> here = working_directory();
  if (!here) return std::nullopt;
  return diagnostics::absolute_path(*here, given.value_or("."));
}

}  // namespace diagstream::dump

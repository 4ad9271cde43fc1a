// The root that --root names, against which the formats make absolute file
// names relative.
#pragma once

#include <optional>
#include <string>

namespace diagstream::dump {

// `given` made absolute: as it is where it is absolute (/x, C:\x, C:/x,
// \\host\share), else under the working directory; `.` and `..` resolved by
// their text, as the shell's cd does. Without one, the working directory as
// the shell names it: $PWD where it names that directory and has no `.` or
// `..` in it, else the one the system gives. None where the working
// directory is needed and cannot be known.
std::optional<std::string> project_root(const std::optional<std::string>& given);

}  // namespace diagstream::dump

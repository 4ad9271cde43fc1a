// The filter takes no arguments: it reads a build log on standard input. So
// that a newcomer who tries --help or --version learns what it is, those two
// are answered; any other argument is a usage error.
#pragma once

#include <span>
#include <string_view>

#include "core/os_layer.h"

namespace diagstream::core {

inline constexpr int exit_usage = 2;

// The filter's run (run() in driver.h) when `arguments` (those after the
// program's name) are none; otherwise the answer to them: the usage text or
// the version on standard output (exit 0, or 1 if it cannot be written), or
// a usage error on standard error (exit 2).
int run_with_arguments(os_layer& os, std::span<const char* const> arguments);

}  // namespace diagstream::core

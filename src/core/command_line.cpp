#include "core/command_line.h"

#include <string_view>

#include "core/driver.h"
#include "version.h"

namespace diagstream::core {
namespace {

constexpr std::string_view usage_text =
    "Usage: diagstream < BUILD-LOG > STREAM\n"
    "Read a build log on standard input and write the diagnostics in it as a\n"
    "message stream on standard output, for diagstream-dump(1),\n"
    "diagstream-lsp(1) or another receiving program.\n"
    "\n"
    "Two forms of line are recognised; the first recognised line fixes the form\n"
    "for the rest of the run, and every other line is dropped:\n"
    "  *Warning* FILE(LINE) TEXT     (also **Error** and **Fatal**, with or\n"
    "  **Error** TEXT                 without a position)\n"
    "  FILE(LINE): warning TEXT      (also error; Warning and Error too)\n"
    "GCC and Clang output (FILE:LINE:COLUMN: ...) is not one of them.\n"
    "\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "With no argument it reads no options, environment or configuration.\n"
    "Exit status: 0 the whole input read and the whole stream written, 1 a read\n"
    "or write error, 2 usage error, 3 no working memory.\n";

constexpr std::string_view version_text = "diagstream " DIAGSTREAM_VERSION "\n";

constexpr std::string_view usage_error_text =
    "diagstream: diagstream takes no arguments; it reads a build log on standard input\n"
    "Try 'diagstream --help' for more information.\n";

}  // namespace

int run_with_arguments(os_layer& os, std::span<const char* const> arguments) {
  if (arguments.empty()) return run(os);
  const std::string_view first = arguments[0];
  if (arguments.size() == 1 && (first == "--help" || first == "--version")) {
    const bool written = write_whole(
        first == "--help" ? usage_text : version_text,
        [&](std::span<const char> bytes) { return os.write_output(bytes); },
        [&] { return os.wait_for_output(); });
    return written ? exit_complete : exit_io_failure;
  }
  write_whole(
      usage_error_text, [&](std::span<const char> bytes) { return os.write_error(bytes); },
      [] { return false; });
  return exit_usage;
}

}  // namespace diagstream::core

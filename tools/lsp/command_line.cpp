/*
 * Turns the server's arguments into one result in a single left-to-right pass. Each argument is
 * first split into a name and an optional value, then checked for whether that name takes one, and
 * only then acted on. The first error, help or version request ends the pass, so later arguments
 * are not looked at. Options gather in a local object that reaches the result only once every
 * argument has been accepted.
 */
#include <string>

#include "lsp/server.h"
#include "version.h"

namespace diagstream::lsp {
namespace {

constexpr const char* usage_text =
    "Usage: diagstream-lsp [--stream PATH] [--encoding NAME] [--poll]\n"
    "A language server (LSP over standard input and output) that publishes the\n"
    "diagnostics of a diagstream message stream file, and again when it changes.\n"
    "\n"
    "  --stream PATH          the stream file (default: build.msg in the workspace\n"
    "                         root; initializationOptions.stream takes precedence)\n"
    "  --encoding NAME        encoding of the names and texts: utf-8 (default),\n"
    "                         latin1, cp437, cp850, ...\n"
    "  --poll                 watch the file by polling, not inotify\n"
    "  --stdio                accepted and ignored (some clients add it)\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 after shutdown and exit, 1 exit without shutdown or the input\n"
    "ended or could not be written, 2 usage error.\n"
    "A warning of the build log is published as a Warning, an error or a fatal\n"
    "error as an Error.\n";

}  // namespace

parsed_command_line parse_command_line(int argc, char** argv) {
  parsed_command_line parsed;
  server_options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> value;
    // Splits at the first '=' only, so `--stream=a=b.msg` gives the value `a=b.msg`. Short options
    // are not split: `-h=x` stays whole and ends as an unknown argument.
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    // `--default-level` stays in this list so that its value is consumed and its own message below
    // is reached.
    const bool takes_value = arg == "--stream" || arg == "--encoding" || arg == "--default-level";
    if (takes_value && !value) {
      if (i + 1 == argc) {
        parsed.error = "option '" + arg + "' needs a value";
        return parsed;
      }
      // The next argument is taken whatever it looks like: `--stream --poll` names a stream
      // `--poll`. The increment keeps it from being read again as an option.
      value = argv[++i];
    } else if (!takes_value && value) {
      parsed.error = "option '" + arg + "' takes no value";
      return parsed;
    }
    if (arg == "--stream") {
      options.stream = *value;
    } else if (arg == "--encoding") {
      // Checked here so that a bad name, or an empty one as in `--encoding=`, is a usage error.
      if (!diagnostics::text_decoder(*value).usable() || value->empty()) {
        parsed.error = "unknown encoding '" + *value + "'";
        return parsed;
      }
      options.encoding = *value;
    } else if (arg == "--default-level") {
      // Known still, so that a client set up for it learns why it fails.
      parsed.error =
          "option '--default-level' is no more: every message carries the level its line had in "
          "the build log";
      return parsed;
    } else if (arg == "--poll") {
      parsed.poll = true;
    } else if (arg == "--stdio") {
    } else if (arg == "-h" || arg == "--help") {
      parsed.message = usage_text;
      return parsed;
    } else if (arg == "-V" || arg == "--version") {
      parsed.message = std::string("diagstream-lsp ") + DIAGSTREAM_VERSION + "\n";
      return parsed;
    } else {
      parsed.error = "unknown argument '" + arg + "'";
      return parsed;
    }
  }
  parsed.options = std::move(options);
  return parsed;
}

}  // namespace diagstream::lsp

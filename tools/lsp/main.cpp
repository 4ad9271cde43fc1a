#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "posix_host.h"
#include "server.h"

int main(int argc, char** argv) {
  using namespace diagstream::lsp;
  auto parsed = parse_command_line(argc, argv);
  if (!parsed.options) {
    if (!parsed.error.empty()) {
      std::fprintf(stderr,
                   "diagstream-lsp: %s\nTry 'diagstream-lsp --help' for more information.\n",
                   parsed.error.c_str());
      return 2;
    }
    return std::fputs(parsed.message.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
  }
  // A client that went away is a failed write, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  parsed.options->current_directory = (error ? std::filesystem::path("/") : cwd).string();

  posix_stream_source source;
  stream_watcher watcher(parsed.poll);
  server lsp(std::move(*parsed.options), source);
  return serve(lsp, watcher, STDIN_FILENO, STDOUT_FILENO);
}

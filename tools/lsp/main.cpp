#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "lsp/posix_host.h"
#include "lsp/server.h"

namespace {

// A standard descriptor the caller closed is opened on /dev/null, so that no
// descriptor the server opens (inotify's, the stream file's) takes its number
// and is taken for it: a closed standard input then reads as ended, and a
// closed standard output fails at its first write, as if they were closed.
bool open_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Read-only on standard output and error, so that writing fails.
    if (::open("/dev/null", O_RDONLY) != fd) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace diagstream::lsp;
  if (!open_closed_standard_descriptors()) return 1;
  auto parsed = parse_command_line(argc, argv);
  if (!parsed.options) {
    if (!parsed.error.empty()) {
      std::fprintf(stderr,
                   "diagstream-lsp: %s\nTry 'diagstream-lsp --help' for more information.\n",
                   parsed.error.c_str());
      return 2;
    }
    errno = 0;
    if (std::fputs(parsed.message.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "diagstream-lsp: write error: %s\n",
                 std::strerror(errno != 0 ? errno : EIO));
    return 1;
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

#include <csignal>

#include "core/command_line.h"
#include "core/posix_os.h"

int main(int argc, char** argv) {
  // A reader that went away is a failed write (exit status 1), not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Past the file-size limit a write fails with EFBIG (status 1) instead.
  std::signal(SIGXFSZ, SIG_IGN);
  diagstream::core::posix_os os;
  return diagstream::core::run_with_arguments(
      os, std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
}

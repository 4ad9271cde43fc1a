#include <csignal>

#include "dump/dump.h"

int main(int argc, char** argv) {
  // A closed pipe is a write error (exit 1 with its message), as for the filter.
  std::signal(SIGPIPE, SIG_IGN);
  // Past the file-size limit a write fails with EFBIG (exit 1) instead.
  std::signal(SIGXFSZ, SIG_IGN);
  return diagstream::dump::run(argc, argv);
}

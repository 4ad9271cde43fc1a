#include <csignal>
#include <cstdio>
#include <new>

#include "dump/dump.h"

int main(int argc, char** argv) {
  // A closed pipe is a write error (exit 1 with its message), as for the filter.
  std::signal(SIGPIPE, SIG_IGN);
  // Past the file-size limit a write fails with EFBIG (exit 1) instead.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return diagstream::dump::run(argc, argv);
  } catch (const std::bad_alloc&) {
    // A baseline of many findings, or a report that holds its rows, where
    // the system gives no more: said, not a core dump.
    std::fputs("diagstream-dump: out of memory\n", stderr);
    return diagstream::dump::exit_malformed;
  }
}

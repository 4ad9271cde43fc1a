#include <csignal>

#include "core/driver.h"
#include "core/posix_os.h"

int main() {
  // A reader that went away is a failed write (exit status 1), not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Past the file-size limit a write fails with EFBIG (status 1) instead.
  std::signal(SIGXFSZ, SIG_IGN);
  diagstream::core::posix_os os;
  return diagstream::core::run(os);
}

#include "core/posix_os.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace diagstream::core {
namespace {

constexpr int input_fd = 0;
constexpr int output_fd = 1;

io_result result_of(ssize_t count) {
  return {static_cast<std::ptrdiff_t>(count), count < 0 ? errno : 0};
}

// False where the input was not opened with O_DIRECT or the flag stays.
bool clear_direct_input() {
  const int flags = ::fcntl(input_fd, F_GETFL);
  if (flags < 0 || (flags & O_DIRECT) == 0) return false;
  return ::fcntl(input_fd, F_SETFL, flags & ~O_DIRECT) == 0;
}

bool wait_for(int fd, short events) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, -1);
    if (ready > 0) return (entry.revents & POLLNVAL) == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// A pipe's default 64 KiB make the filter and its neighbour take turns every
// two chunks; 1 MiB (the usual limit for an unprivileged process) lets each
// run on. Where the system refuses, the pipe stays as it is.
void enlarge_pipe(int fd) {
  constexpr int pipe_size = 1 << 20;
  struct stat status;
  if (::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode))
    (void)::fcntl(fd, F_SETPIPE_SZ, pipe_size);
}

}  // namespace

posix_os::posix_os() {
  enlarge_pipe(input_fd);
  enlarge_pipe(output_fd);
}

std::size_t posix_os::free_memory() { return working_area_size; }

posix_os::~posix_os() { std::free(block_); }

// malloc, not new (std::nothrow): libstdc++ builds the nothrow form on the
// throwing one, and where no memory is left its exception cannot be had
// either, which ends in std::terminate instead of exit status 3.
char* posix_os::allocate(std::size_t size) {
  std::free(block_);
  block_ = static_cast<char*>(std::malloc(size));
  return block_;
}

bool posix_os::seek_input(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return ::lseek(input_fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

// An input opened with O_DIRECT refuses reads not aligned to its block size
// (EINVAL). The filter reads into a plain buffer, so the flag is cleared and
// the read made again, as a buffered read.
io_result posix_os::read_input(std::span<char> buffer) {
  const ssize_t count = ::read(input_fd, buffer.data(), buffer.size());
  if (count < 0 && errno == EINVAL && clear_direct_input())
    return result_of(::read(input_fd, buffer.data(), buffer.size()));
  return result_of(count);
}

bool posix_os::wait_for_input() { return wait_for(input_fd, POLLIN); }

bool posix_os::seek_output_to_end() { return ::lseek(output_fd, 0, SEEK_END) >= 0; }

io_result posix_os::write_output(std::span<const char> bytes) {
  return result_of(::write(output_fd, bytes.data(), bytes.size()));
}

bool posix_os::wait_for_output() { return wait_for(output_fd, POLLOUT); }

io_result posix_os::write_error(std::span<const char> bytes) {
  return result_of(::write(2, bytes.data(), bytes.size()));
}

}  // namespace diagstream::core

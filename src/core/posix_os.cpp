#include "core/posix_os.h"

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>

namespace diagstream::core {
namespace {

constexpr int input_fd = 0;
constexpr int output_fd = 1;

io_result result_of(ssize_t count) {
  return {static_cast<std::ptrdiff_t>(count), count < 0 ? errno : 0};
}

bool wait_for(int fd, short events) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, -1);
    if (ready > 0) return (entry.revents & POLLNVAL) == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::size_t posix_os::free_memory() { return 64000; }

char* posix_os::allocate(std::size_t size) {
  block_.reset(new (std::nothrow) char[size]);
  return block_.get();
}

bool posix_os::seek_input(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return false;
  return ::lseek(input_fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

io_result posix_os::read_input(std::span<char> buffer) {
  return result_of(::read(input_fd, buffer.data(), buffer.size()));
}

bool posix_os::wait_for_input() { return wait_for(input_fd, POLLIN); }

void posix_os::seek_output_to_end() { (void)::lseek(output_fd, 0, SEEK_END); }

io_result posix_os::write_output(std::span<const char> bytes) {
  return result_of(::write(output_fd, bytes.data(), bytes.size()));
}

bool posix_os::wait_for_output() { return wait_for(output_fd, POLLOUT); }

}  // namespace diagstream::core

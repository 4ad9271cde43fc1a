// The one seam between the filter and the operating system. The filter uses
// standard input and output as inherited and one block of memory; tests put a
// scripted layer here (short reads, EINTR, EAGAIN, failing reads and writes,
// memory that cannot be had).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

namespace diagstream::core {

// The largest working area the filter uses: every offset in it fits in 16 bits.
inline constexpr std::size_t working_area_size = 64000;
static_assert(working_area_size <= 0xFFFF);

// What a read or write call did: a count of bytes (0 at the end of input), or
// -1 with an errno value.
struct io_result {
  std::ptrdiff_t count;
  int error;
};

class os_layer {
 public:
  virtual ~os_layer() = default;

  // Record bytes must reach standard output unchanged; a no-op on POSIX.
  virtual void set_output_binary() = 0;

  // How many bytes of memory could be had. POSIX has no such query, so the
  // real layer answers with working_area_size.
  virtual std::size_t free_memory() = 0;
  // One block, owned by the layer until it is destroyed; null if none.
  virtual char* allocate(std::size_t size) = 0;

  // Positions standard input at `offset` from its start; false where it cannot
  // be positioned (a pipe, a terminal), which does not change while it is open.
  virtual bool seek_input(std::uint64_t offset) = 0;
  virtual io_result read_input(std::span<char> buffer) = 0;
  // Blocks until a non-blocking standard input has data or its end; false if
  // it cannot be waited on.
  virtual bool wait_for_input() = 0;

  // Positions standard output at its end; false where it cannot be positioned.
  virtual bool seek_output_to_end() = 0;
  virtual io_result write_output(std::span<const char> bytes) = 0;
  virtual bool wait_for_output() = 0;

  // Standard error: only a usage error is written there, never by a run.
  virtual io_result write_error(std::span<const char> bytes) = 0;
};

// Writes all of `bytes` through `write` (one of the layer's writes): again
// after EINTR, and after `wait()` where a non-blocking descriptor would block
// (a wait that cannot be made fails). False at the first other failure.
template <class Write, class Wait>
bool write_whole(std::span<const char> bytes, Write write, Wait wait) {
  while (!bytes.empty()) {
    const io_result r = write(bytes);
    if (r.count > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(r.count));
    } else if (r.count < 0 && r.error == EINTR) {
      continue;
    } else if (r.count < 0 && (r.error == EAGAIN || r.error == EWOULDBLOCK) && wait()) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace diagstream::core

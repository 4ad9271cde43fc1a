#include "diagnostics/message.h"

namespace diagstream::diagnostics {

// One count for each thread: readers in one thread may share a format, and
// readers in other threads, which share none, need no lock.
std::uint64_t next_file_record_number() {
  thread_local std::uint64_t read = 0;
  return ++read;
}

}  // namespace diagstream::diagnostics

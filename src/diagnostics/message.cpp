#include "diagnostics/message.h"

namespace diagstream::diagnostics {

std::uint64_t next_file_record_number() {
  static std::uint64_t read = 0;
  return ++read;
}

}  // namespace diagstream::diagnostics

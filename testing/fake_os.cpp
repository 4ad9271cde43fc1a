#include "fake_os.h"

#include <algorithm>
#include <cstring>

namespace diagstream::testing {
namespace {

std::size_t limit_for(const std::vector<std::size_t>& limits, int call, std::size_t wanted) {
  if (limits.empty()) return wanted;
  const auto i = std::min(static_cast<std::size_t>(call), limits.size() - 1);
  return std::min(wanted, limits[i]);
}

}  // namespace

char* fake_os::allocate(std::size_t size) {
  if (allocation_fails) return nullptr;
  allocated = size;
  block_ = std::make_unique<char[]>(size);
  return block_.get();
}

bool fake_os::seek_input(std::uint64_t offset) {
  ++input_seek_calls;
  if (!seekable) return false;
  input_seeks.push_back(offset);
  position_ = std::min(offset, input_size());
  return true;
}

std::uint64_t fake_os::input_size() const {
  return generated_size != 0 ? generated_size : input.size();
}

core::io_result fake_os::read_input(std::span<char> buffer) {
  const int call = read_calls++;
  if (fail_reads_from >= 0 && call >= fail_reads_from) return {-1, EIO};
  if (auto error = read_errors.find(call); error != read_errors.end()) return {-1, error->second};
  if (interrupt_reads_every > 0 && call % interrupt_reads_every == interrupt_reads_every - 1)
    return {-1, interrupt_error};
  const auto n =
      static_cast<std::size_t>(std::min<std::uint64_t>(limit_for(read_limits, call, buffer.size()),
                                                       input_size() - position_));
  const std::uint64_t tail_start = input_size() - input.size();
  const auto filler = static_cast<std::size_t>(
      std::min<std::uint64_t>(n, tail_start > position_ ? tail_start - position_ : 0));
  std::memset(buffer.data(), 'x', filler);
  if (n > filler)
    std::memcpy(buffer.data() + filler, input.data() + (position_ + filler - tail_start),
                n - filler);
  position_ += n;
  return {static_cast<std::ptrdiff_t>(n), 0};
}

core::io_result fake_os::write_output(std::span<const char> bytes) {
  const int call = write_calls++;
  if (fail_writes_from >= 0 && call >= fail_writes_from) return {-1, EIO};
  if (auto error = write_errors.find(call); error != write_errors.end()) return {-1, error->second};
  if (interrupt_writes_every > 0 && call % interrupt_writes_every == interrupt_writes_every - 1)
    return {-1, interrupt_error};
  const std::size_t n = limit_for(write_limits, call, bytes.size());
  output.append(bytes.data(), n);
  return {static_cast<std::ptrdiff_t>(n), 0};
}

}  // namespace diagstream::testing

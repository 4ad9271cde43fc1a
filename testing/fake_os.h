// A scripted os_layer: standard input from a string, standard output into one,
// with short reads and writes, EINTR, EAGAIN and failures where a test asks.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/driver.h"
#include "core/os_layer.h"

namespace diagstream::testing {

class fake_os final : public core::os_layer {
 public:
  // Script.
  std::string input;
  // Instead of `input`: `generated_size` bytes of 'x' that end in `input`, for
  // inputs too large to hold.
  std::uint64_t generated_size = 0;
  bool seekable = true;
  bool output_seekable = true;
  // Bytes each read may deliver at most, by call (the last entry repeats);
  // empty: as many as asked for.
  std::vector<std::size_t> read_limits;
  std::map<int, int> read_errors;  // read call number (from 0) -> errno
  int fail_reads_from = -1;        // every read from this call on fails, EIO
  int interrupt_reads_every = 0;   // every Nth read fails with interrupt_error
  int interrupt_writes_every = 0;  // likewise for writes
  int interrupt_error = EINTR;
  std::vector<std::size_t> write_limits;
  std::map<int, int> write_errors;
  int fail_writes_from = -1;
  std::size_t free = 64000;
  bool allocation_fails = false;

  // What happened.
  std::string output;
  std::vector<std::uint64_t> input_seeks;  // the offsets of those that succeeded
  int input_seek_calls = 0;
  int output_seeks = 0;  // calls, whether they succeeded or not
  int read_calls = 0;
  int write_calls = 0;
  int input_waits = 0;
  int output_waits = 0;
  bool binary_mode_set = false;
  std::size_t allocated = 0;

  std::uint64_t input_consumed() const { return position_; }

  void set_output_binary() override { binary_mode_set = true; }
  std::size_t free_memory() override { return free; }
  char* allocate(std::size_t size) override;
  bool seek_input(std::uint64_t offset) override;
  core::io_result read_input(std::span<char> buffer) override;
  bool wait_for_input() override {
    ++input_waits;
    return true;
  }
  bool seek_output_to_end() override {
    ++output_seeks;
    return output_seekable;
  }
  core::io_result write_output(std::span<const char> bytes) override;
  bool wait_for_output() override {
    ++output_waits;
    return true;
  }
  core::io_result write_error(std::span<const char> bytes) override {
    error_output.append(bytes.data(), bytes.size());
    return {static_cast<std::ptrdiff_t>(bytes.size()), 0};
  }
  std::string error_output;

 private:
  std::uint64_t input_size() const;

  std::unique_ptr<char[]> block_;
  std::uint64_t position_ = 0;
};

struct filter_result {
  int status;
  std::string output;
};

// Runs the whole filter in-process over `os`.
inline filter_result run_filter(fake_os& os) {
  const int status = core::run(os);
  return {status, os.output};
}

inline filter_result run_filter(const std::string& input) {
  fake_os os;
  os.input = input;
  return run_filter(os);
}

}  // namespace diagstream::testing

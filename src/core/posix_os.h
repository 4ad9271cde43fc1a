// The os_layer of a real process: file descriptors 0 and 1.
#pragma once

#include "core/os_layer.h"

namespace diagstream::core {

class posix_os final : public os_layer {
 public:
  // Enlarges the pipes on standard input and output, if they are pipes.
  posix_os();
  ~posix_os() override;
  posix_os(const posix_os&) = delete;
  posix_os& operator=(const posix_os&) = delete;

  void set_output_binary() override {}
  std::size_t free_memory() override;
  char* allocate(std::size_t size) override;
  bool seek_input(std::uint64_t offset) override;
  io_result read_input(std::span<char> buffer) override;
  bool wait_for_input() override;
  bool seek_output_to_end() override;
  io_result write_output(std::span<const char> bytes) override;
  bool wait_for_output() override;
  io_result write_error(std::span<const char> bytes) override;

 private:
  char* block_ = nullptr;
};

}  // namespace diagstream::core

// The filter's one block of memory, obtained once: its first half takes the
// chunks of standard input, its second half gathers the message stream.
#pragma once

#include <optional>
#include <span>

#include "core/os_layer.h"

namespace diagstream::core {

struct working_area {
  std::span<char> input_half;
  std::span<char> output_half;
};

// working_area_size bytes, or all the free memory where less is free; none if
// it cannot be had or a half would be empty.
std::optional<working_area> obtain_working_area(os_layer& os);

}  // namespace diagstream::core

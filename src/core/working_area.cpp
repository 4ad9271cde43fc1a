#include "core/working_area.h"

#include <algorithm>

namespace diagstream::core {

std::optional<working_area> obtain_working_area(os_layer& os) {
  const std::size_t size = std::min(working_area_size, os.free_memory());
  const std::size_t half = size / 2;
  if (half == 0) return std::nullopt;
  char* area = os.allocate(size);
  if (area == nullptr) return std::nullopt;
  return working_area{{area, half}, {area + half, half}};
}

}  // namespace diagstream::core

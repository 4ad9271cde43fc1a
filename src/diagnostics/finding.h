// A message as a finding: what it is against the baseline of an earlier
// build, when one is compared.
#pragma once

#include <cstdint>
#include <string_view>

namespace diagstream::diagnostics {

enum class finding_state : std::uint8_t {
  new_finding,  // not in the baseline
  unchanged,    // in the baseline, at the same level
  updated,      // in the baseline at another level
  fixed,        // in the baseline only
};

// The names JSON Lines and SARIF's baselineState give them: "new",
// "unchanged", "updated" and "absent".
inline std::string_view baseline_state_name(finding_state s) {
  switch (s) {
    case finding_state::new_finding: return "new";
    case finding_state::unchanged: return "unchanged";
    case finding_state::updated: return "updated";
    case finding_state::fixed: return "absent";
  }
  return "new";
}

}  // namespace diagstream::diagnostics

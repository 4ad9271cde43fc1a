// Counts of what a run read, for --summary, --fail-on and the report formats.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "formats.h"

namespace diagstream::dump {

class tally {
 public:
  // Without `count_files` files() stays 0 and no name is held.
  explicit tally(bool count_files = true) : count_files_(count_files) {}
  void add(const diagnostic& d);

  std::uint64_t count(severity s) const { return counts_[static_cast<std::size_t>(s)]; }
  std::uint64_t messages() const;
  // The distinct named files that have messages (by their bytes).
  std::size_t files() const { return files_.size(); }
  bool any_at_or_above(severity s) const;

 private:
  bool count_files_;
  std::array<std::uint64_t, 3> counts_{};
  std::unordered_set<std::string> files_;
  std::string last_file_;  // the file of the last message added, if it had one
  bool has_last_file_ = false;
};

// "3 errors, 12 warnings, 0 notes in 7 files" ("1 error", "1 file" in the singular).
std::string summary_text(const tally& counts);

}  // namespace diagstream::dump

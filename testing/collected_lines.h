// A line sink that keeps the lines it is given and asks for the lines a test
// chooses; and the lines of a list such a sink should get.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/line_assembler.h"

namespace diagstream::testing {

struct collected_lines final : core::line_sink {
  core::wanted_lines wanted{true, true, true};
  std::vector<std::string> lines;
  void dispatch_line(std::span<char> line) override {
    lines.emplace_back(line.data(), line.size());
  }
  core::wanted_lines lines_wanted() const override { return wanted; }
};

inline std::vector<std::string> only_wanted(const std::vector<std::string>& lines,
                                            core::wanted_lines w) {
  std::vector<std::string> kept;
  for (const std::string& line : lines)
    if (w.every_line || (w.starting_with_star && line.starts_with('*')) ||
        (w.holding_paren && line.find('(') != std::string::npos))
      kept.push_back(line);
  return kept;
}

// Every block scan this processor runs.
inline std::vector<core::block_scan> available_scans() {
  std::vector<core::block_scan> scans;
  for (auto scan : {core::block_scan::portable, core::block_scan::sse2, core::block_scan::avx2})
    if (core::available(scan)) scans.push_back(scan);
  return scans;
}

}  // namespace diagstream::testing

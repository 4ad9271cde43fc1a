// What the cases of a parameterised test are called, and how a failing case
// shows its input.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace diagstream::testing {

// Names each case after its `name` field, so that ctest, gtest's output and
// --gtest_filter all call it by that name.
struct by_name {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

// Bytes as a failure shows them: escaped, and cut after `limit` with the
// whole length given, so that a case of 200,000 bytes does not fill a screen.
inline std::string excerpt(std::string_view bytes, std::size_t limit = 120) {
  std::string shown = ::testing::PrintToString(std::string(bytes.substr(0, limit)));
  if (bytes.size() > limit) shown += "... (" + std::to_string(bytes.size()) + " bytes)";
  return shown;
}

}  // namespace diagstream::testing

// Builds expected message streams readably:
//   header() + file("a.c") + message(12, "error x") + end()
// A message's class is the one a keyword line with its text gets (1 for a
// text that starts with "error", else 0) unless it is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace diagstream::testing {

inline std::string header() { return std::string("QZ#PIP#OK\0", 10); }

inline std::string file(std::string_view name) {
  std::string record(1, '\x00');
  record += name;
  record += '\0';
  return record;
}

inline constexpr unsigned char warning_class = 0;
inline constexpr unsigned char error_class = 1;
inline constexpr unsigned char fatal_class = 2;

inline unsigned char keyword_class_of(std::string_view text) {
  return text.starts_with("error") ? error_class : warning_class;
}

// A message record; its column, which the filter always writes as 1, may be
// given another value (0 and any other are read without --strict).
inline std::string message_at(std::uint16_t line, std::uint16_t column, std::string_view text,
                              unsigned char level) {
  std::string record{'\x01',
                     static_cast<char>(level),
                     static_cast<char>(line & 0xFF),
                     static_cast<char>(line >> 8),
                     static_cast<char>(column & 0xFF),
                     static_cast<char>(column >> 8)};
  record += text;
  record += '\0';
  return record;
}
inline std::string message_at(std::uint16_t line, std::uint16_t column, std::string_view text) {
  return message_at(line, column, text, keyword_class_of(text));
}

inline std::string message(std::uint16_t line, std::string_view text, unsigned char level) {
  return message_at(line, 1, text, level);
}
inline std::string message(std::uint16_t line, std::string_view text) {
  return message(line, text, keyword_class_of(text));
}

inline std::string end() { return std::string(1, '\x7F'); }

// The stream of a run whose records are `records`.
inline std::string stream(const std::string& records) { return header() + records + end(); }

}  // namespace diagstream::testing

#include <gtest/gtest.h>

#include "stream/stream_reader.h"

namespace diagstream::testing {

// Whether `bytes` is a whole stream that keeps every rule the filter promises.
inline ::testing::AssertionResult well_formed(const std::string& bytes) {
  const auto decoded = stream::decode_stream(bytes, true);
  if (!decoded.fault) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << decoded.fault->reason() << " at byte " << decoded.fault->offset;
}

}  // namespace diagstream::testing

// The level of a message: the severity class its record carries, never a
// reading of its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "stream/format.h"

namespace diagstream::diagnostics {

// In the order of the stream's classes, so that a greater level is the more
// severe one.
enum class severity : std::uint8_t {
  warning = stream::warning_class,
  error = stream::error_class,
  fatal = stream::fatal_class,
};

// Most severe first, as reports list them.
inline constexpr severity severities_most_severe_first[] = {severity::fatal, severity::error,
                                                            severity::warning};
inline constexpr std::size_t severity_count = 3;

inline severity severity_of(stream::severity_class c) { return static_cast<severity>(c); }
inline bool at_or_above(severity s, severity threshold) { return s >= threshold; }

// "warning", "error" or "fatal"; and back (none for another name).
std::string_view severity_name(severity s);
std::optional<severity> severity_named(std::string_view name);

}  // namespace diagstream::diagnostics

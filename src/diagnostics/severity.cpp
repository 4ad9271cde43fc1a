/*
 * Converts a severity to its word and back through one switch, so both directions agree; matching
 * is exact, so "Error" or "warn" finds none.
 */
#include "diagnostics/severity.h"

namespace diagstream::diagnostics {

std::string_view severity_name(severity s) {
  switch (s) {
    case severity::warning: return "warning";
    case severity::error: return "error";
    case severity::fatal: return "fatal";
  }
  return "error";
}

std::optional<severity> severity_named(std::string_view name) {
  for (const severity s : severities_most_severe_first)
    if (name == severity_name(s)) return s;
  return std::nullopt;
}

}  // namespace diagstream::diagnostics

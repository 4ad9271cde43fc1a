// The identity of a finding from one build to the next: its clean path and
// its text with what moves when code moves taken out. No line, column or
// level is part of it, so that a warning that moved, or became an error
// under -Werror, is still the same finding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace diagstream::diagnostics {

struct finding_key {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend bool operator==(const finding_key&, const finding_key&) = default;
  friend auto operator<=>(const finding_key&, const finding_key&) = default;
};

// The text as it takes part in the key: a leading level word ("warning",
// "error", "fatal error", "fatal", any case, with the colon or blanks after
// it) removed; the digits of positions in the text (":12", ":12:5", "(12)",
// "(12,5)", "line 12") replaced by '#'; runs of blanks and tabs made one
// blank, and none at either end; a closing "[-Werror=X]" or
// "[-Werror,-WX]" read as "[-WX]". A view of `text` itself where nothing in
// it changes, else of `scratch`, which holds it.
std::string_view key_text(std::string_view text, std::string& scratch);

// The key of the path part alone, which a file's messages share: computed
// once for each file and combined with each text's by key_of().
std::uint64_t path_seed(std::string_view clean_path);

// The key of a message with the path_seed() of its clean path. `scratch`
// holds the key text between calls.
finding_key key_of(std::uint64_t path_seed, std::string_view text, std::string& scratch);

// The key as 32 lowercase hex digits: codeclimate's fingerprint and SARIF's
// partial fingerprint. Part of what reports stored elsewhere compare, so it
// never changes for the same path and text: the tests pin examples.
std::string fingerprint_hex(const finding_key& key);

// A 64-bit hash of bytes, the same on every machine (explicit byte order).
std::uint64_t stable_hash(std::string_view bytes, std::uint64_t seed);

}  // namespace diagstream::diagnostics

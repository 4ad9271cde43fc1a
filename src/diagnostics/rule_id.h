// The code a message's text names, where it names one: a compiler's warning
// option, a clang-tidy check, an MSVC or assembler message number. Read from
// the text alone, conservatively: a word in brackets in the middle of prose
// is no code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace diagstream::diagnostics {

// A rule id in at most two pieces, written one after the other: GCC's
// "[-Werror=unused-variable]" names the rule -Wunused-variable, which is
// "-W" and the name's bytes in the text, so that a warning made an error is
// the same rule.
struct rule_name {
  std::string_view prefix;  // "-W" or empty
  std::string_view name;    // in the text
  std::size_t size() const { return prefix.size() + name.size(); }
  std::string str() const;
  void append_to(std::string& out) const;
  // The same id, however it is split.
  friend bool operator==(const rule_name& a, const rule_name& b);
};

// The rule `text` names, none where it names none:
// - ending in one bracket after a blank: a warning option [-Wunused-variable],
//   [-W#warnings], [-Wformat=] (also -f options: [-fpermissive]), GCC's
//   [-Werror=NAME] as -WNAME, clang's [-Werror,-WNAME] as -WNAME; a clang-tidy
//   check [modernize-use-nullptr], [clang-analyzer-core.NullDereference] (the
//   first of a list of aliases);
// - else its first word, after a leading level word ("warning", "error",
//   "fatal error", any case, with or without a colon): one to four capitals
//   and three to five digits, then a colon, a blank or the end: C4996,
//   LNK2019, CS0168, MSB3073, TS2304, W1234, E2001.
// The bytes are ASCII codes: any other byte makes a word no code, whatever
// the encoding of the text.
std::optional<rule_name> rule_id(std::string_view text);

}  // namespace diagstream::diagnostics

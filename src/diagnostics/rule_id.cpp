#include "diagnostics/rule_id.h"

namespace diagstream::diagnostics {
namespace {

constexpr std::size_t longest_rule = 128;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return lower(c) || upper(c); }
bool alnum(char c) { return letter(c) || digit(c); }

// What a warning option may hold after "-W": -Wc++11-extensions, -Wformat=,
// -W#pragma-messages.
bool option_byte(char c) {
  return alnum(c) || c == '-' || c == '_' || c == '+' || c == '=' || c == '.' || c == '#';
}
bool all_of(std::string_view s, bool (*ok)(char)) {
  for (const char c : s)
    if (!ok(c)) return false;
  return true;
}

// A compiler option: "-W" or "-f", a letter or '#', and option bytes.
bool compiler_option(std::string_view s) {
  return s.size() >= 3 && s[0] == '-' && (s[1] == 'W' || s[1] == 'f') &&
         (letter(s[2]) || s[2] == '#') && all_of(s.substr(3), option_byte);
}

// A clang-tidy check: a group of two or more lowercase letters or digits, a
// hyphen and a letter, then letters, digits, - _ . (as in
// clang-analyzer-core.NullDereference), ending in a letter or digit: "[i-j]"
// and "[max-1]" are no check.
bool check_name(std::string_view s) {
  std::size_t group = 0;
  while (group < s.size() && (lower(s[group]) || (group != 0 && digit(s[group])))) ++group;
  if (group < 2 || group + 1 >= s.size() || s[group] != '-' || !letter(s[group + 1])) return false;
  for (const char c : s.substr(group + 1))
    if (!alnum(c) && c != '-' && c != '_' && c != '.') return false;
  return alnum(s.back());
}

// The rule of a list in brackets, its items separated by commas.
std::optional<rule_name> bracketed(std::string_view list) {
  std::string_view item = list.substr(0, list.find(','));
  // Clang: [-Werror,-Wunused-variable]; the rule is the option after it.
  if (item == "-Werror" && item.size() < list.size()) {
    list.remove_prefix(item.size() + 1);
    item = list.substr(0, list.find(','));
  }
  if (item.starts_with("-Werror=")) {
    const std::string_view name = item.substr(8);
    if (!name.empty() && letter(name[0]) && all_of(name, option_byte)) return rule_name{"-W", name};
    return std::nullopt;
  }
  if (item == "-Werror") return std::nullopt;  // a promotion, not a rule
  if (compiler_option(item) || check_name(item)) return rule_name{{}, item};
  return std::nullopt;
}

// Skips a leading level word and what follows it.
std::string_view after_level_word(std::string_view text) {
  auto word = [&](std::string_view w) {
    if (text.size() < w.size()) return false;
    for (std::size_t i = 0; i < w.size(); ++i)
      if ((text[i] | 0x20) != w[i]) return false;
    // The whole word: "errors" is none.
    return text.size() == w.size() || blank(text[w.size()]) || text[w.size()] == ':';
  };
  std::size_t skip = 0;
  if (word("warning")) skip = 7;
  else if (word("error")) skip = 5;
  else if (word("fatal")) {
    skip = 5;
    std::size_t i = 5;
    while (i < text.size() && blank(text[i])) ++i;
    const std::string_view rest = text.substr(i);
    if (rest.size() >= 5 && (rest[0] | 0x20) == 'e' && (rest.substr(1, 4) == "rror") &&
        (rest.size() == 5 || blank(rest[5]) || rest[5] == ':'))
      skip = i + 5;
  } else return text;
  text.remove_prefix(skip);
  if (!text.empty() && text[0] == ':') text.remove_prefix(1);
  while (!text.empty() && blank(text[0])) text.remove_prefix(1);
  return text;
}

// C4996, LNK2019, W1234: one to four capitals, three to five digits, then a
// colon, a blank or the end.
std::optional<rule_name> leading_code(std::string_view text) {
  std::size_t letters = 0;
  while (letters < text.size() && letters <= 4 && upper(text[letters])) ++letters;
  if (letters == 0 || letters > 4) return std::nullopt;
  std::size_t end = letters;
  while (end < text.size() && end - letters <= 5 && digit(text[end])) ++end;
  const std::size_t digits = end - letters;
  if (digits < 3 || digits > 5) return std::nullopt;
  if (end != text.size() && text[end] != ':' && !blank(text[end])) return std::nullopt;
  return rule_name{{}, text.substr(0, end)};
}

}  // namespace

std::string rule_name::str() const {
  std::string s;
  append_to(s);
  return s;
}

void rule_name::append_to(std::string& out) const {
  out += prefix;
  out += name;
}

bool operator==(const rule_name& a, const rule_name& b) {
  if (a.size() != b.size()) return false;
  auto at = [](const rule_name& r, std::size_t i) {
    return i < r.prefix.size() ? r.prefix[i] : r.name[i - r.prefix.size()];
  };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (at(a, i) != at(b, i)) return false;
  return true;
}

std::optional<rule_name> rule_id(std::string_view text) {
  std::size_t end = text.size();
  while (end != 0 && blank(text[end - 1])) --end;
  if (end != 0 && text[end - 1] == ']') {
    // The last bracket: its opening at the start or after a blank.
    const std::size_t open = text.rfind('[', end - 1);
    if (open != std::string_view::npos && (open == 0 || blank(text[open - 1]))) {
      const std::string_view list = text.substr(open + 1, end - open - 2);
      if (!list.empty() && list.size() <= longest_rule) {
        if (auto rule = bracketed(list)) return rule;
      }
    }
  }
  return leading_code(after_level_word(text));
}

}  // namespace diagstream::diagnostics

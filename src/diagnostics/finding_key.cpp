#include "diagnostics/finding_key.h"

#include <cstddef>
#include <cctype>
#include <cstring>

namespace diagstream::diagnostics {
namespace {

__extension__ using u128 = unsigned __int128;

// The high and low halves of the 128-bit product, folded: the mixing step of
// the hash.
std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
  const u128 product = static_cast<u128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{p[i]} << (8 * i);
  return word;
}

constexpr std::uint64_t k0 = 0xa0761d6478bd642full;
constexpr std::uint64_t k1 = 0xe7037ed1a0b428dbull;
constexpr std::uint64_t k2 = 0x8ebc6af09c88c6e3ull;
constexpr std::uint64_t k3 = 0x589965cc75374cc3ull;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Whether `text` from `at` starts with `word` in any case.
bool starts_with_word(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[at + i]) != word[i]) return false;
  return true;
}

// Where the text starts once a leading level word and what follows it are
// skipped; 0 where it has none. The word must end the text or be followed
// by a colon or a blank, so "errors" and "warning-free" stay.
std::size_t after_level_word(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && is_blank(text[at])) ++at;
  static constexpr std::string_view words[] = {"fatal error", "warning", "error", "fatal"};
  for (const std::string_view word : words) {
    if (!starts_with_word(text, at, word)) continue;
    std::size_t end = at + word.size();
    if (end != text.size() && text[end] != ':' && !is_blank(text[end])) continue;
    if (end != text.size() && text[end] == ':') ++end;
    return end;
  }
  return 0;
}

std::size_t digits_from(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end - at;
}

}  // namespace

std::uint64_t stable_hash(std::string_view bytes, std::uint64_t seed) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::uint64_t h = seed ^ k0;
  while (n >= 16) {
    h = fold_multiply(load_le(p, 8) ^ k1, load_le(p + 8, 8) ^ h);
    p += 16;
    n -= 16;
  }
  const std::size_t first = n < 8 ? n : 8;
  const std::uint64_t a = load_le(p, first);
  const std::uint64_t b = load_le(p + first, n - first);
  h = fold_multiply(a ^ k1, b ^ h ^ k2);
  return fold_multiply(h ^ bytes.size(), k3);
}

void append_key_text(std::string_view text, std::string& out) {
  const std::size_t start = out.size();
  bool blank_pending = false;
  for (std::size_t i = after_level_word(text); i < text.size();) {
    const char c = text[i];
    if (is_blank(c)) {
      blank_pending = true;
      ++i;
      continue;
    }
    if (blank_pending && out.size() != start) out += ' ';
    blank_pending = false;
    // ":12", ":12:5": a position after a name.
    if (c == ':' && digits_from(text, i + 1) != 0) {
      out += ":#";
      i += 1 + digits_from(text, i + 1);
      continue;
    }
    // "(12)", "(12,5)".
    if (c == '(') {
      const std::size_t line_digits = digits_from(text, i + 1);
      std::size_t end = i + 1 + line_digits;
      std::size_t column_digits = 0;
      if (line_digits != 0 && end < text.size() && text[end] == ',') {
        column_digits = digits_from(text, end + 1);
        if (column_digits != 0) end += 1 + column_digits;
      }
      if (line_digits != 0 && end < text.size() && text[end] == ')') {
        out += column_digits != 0 ? "(#,#)" : "(#)";
        i = end + 1;
        continue;
      }
    }
    // "line 12", as a word of its own.
    if ((c == 'l' || c == 'L') && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))) &&
        starts_with_word(text, i, "line")) {
      std::size_t end = i + 4;
      while (end < text.size() && is_blank(text[end])) ++end;
      if (end != i + 4 && digits_from(text, end) != 0) {
        out += "line #";
        i = end + digits_from(text, end);
        continue;
      }
    }
    out += c;
    ++i;
  }
}

std::uint64_t path_seed(std::string_view clean_path) { return stable_hash(clean_path, 0); }

finding_key key_of(std::uint64_t path_seed, std::string_view text, std::string& scratch) {
  scratch.clear();
  append_key_text(text, scratch);
  // Two hashes of the same bytes with unrelated seeds: 128 bits, as the key
  // is stored in place of the text.
  return {stable_hash(scratch, path_seed), stable_hash(scratch, path_seed ^ 0x9e3779b97f4a7c15ull)};
}

std::string fingerprint_hex(const finding_key& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (int i = 0; i < 16; ++i) {
    hex[static_cast<std::size_t>(i)] = digits[(key.high >> (60 - 4 * i)) & 0xf];
    hex[static_cast<std::size_t>(16 + i)] = digits[(key.low >> (60 - 4 * i)) & 0xf];
  }
  return hex;
}

}  // namespace diagstream::diagnostics

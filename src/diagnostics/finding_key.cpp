#include "diagnostics/finding_key.h"

#include <cstddef>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // Most texts of keyword lines start with one: told by its first letter.
  if (at == text.size()) return 0;
  std::span<const std::string_view> words;
  static constexpr std::string_view warning[] = {"warning"};
  static constexpr std::string_view error[] = {"error"};
  static constexpr std::string_view fatal[] = {"fatal error", "fatal"};
  switch (lower(text[at])) {
    case 'w': words = warning; break;
    case 'e': words = error; break;
    case 'f': words = fatal; break;
    default: return 0;
  }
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

namespace {

// Whether the key text may differ from the text at `i`: a tab, a blank
// followed by another, ':' or '(' followed by a digit (a position may start
// there), "li" in any case ("line 12"). Everything else is copied as it is.
bool may_differ_at(std::string_view text, std::size_t i) {
  const char c = text[i];
  const char next = i + 1 < text.size() ? text[i + 1] : '\0';
  return c == '\t' || (c == ' ' && is_blank(next)) || ((c == ':' || c == '(') && is_digit(next)) ||
         ((c | 0x20) == 'l' && (next | 0x20) == 'i');
}

#if defined(__SSE2__)
// The bits of the 16 bytes `v`, each followed by the byte of `next` at the
// same place, where may_differ_at() holds.
unsigned differences_in_16(__m128i v, __m128i next) {
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i paren = _mm_set1_epi8('(');
  const __m128i lower_l = _mm_set1_epi8('l');
  const __m128i lower_i = _mm_set1_epi8('i');
  const __m128i case_bit = _mm_set1_epi8(0x20);
  // Digits: '0' .. '9' moved to -128 .. -119, so that one signed
  // comparison tells the range.
  const __m128i digit_bias = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m128i digit_limit = _mm_set1_epi8(static_cast<char>(0x80 + 10));
  const __m128i next_blank = _mm_or_si128(_mm_cmpeq_epi8(next, space), _mm_cmpeq_epi8(next, tab));
  const __m128i next_digit = _mm_cmplt_epi8(_mm_add_epi8(next, digit_bias), digit_limit);
  const __m128i blanks =
      _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_and_si128(_mm_cmpeq_epi8(v, space), next_blank));
  const __m128i positions =
      _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(v, colon), _mm_cmpeq_epi8(v, paren)), next_digit);
  const __m128i lines = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(v, case_bit), lower_l),
                                      _mm_cmpeq_epi8(_mm_or_si128(next, case_bit), lower_i));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(blanks, positions), lines)));
}

__m128i load_16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

// The first place at or after `i` where may_differ_at() holds, or the
// text's size. Sixteen bytes at a time where the CPU has SSE2, as most texts
// hold no such place and are looked at whole: each byte is compared with the
// one after it, from a second load one byte on, so the loop stops 17 bytes
// before the end. The last 16 are looked at as one load, each byte's next
// the one after it in that load and a NUL after the last (a NUL is no blank,
// digit or 'i', as the end is not), with the bits of the bytes looked at
// already shifted out: no byte outside the text is read. A text under 16
// bytes goes byte by byte. Guarded by bench/baseline_bench.sh, whose texts
// are the keyword-dense shape's.
std::size_t next_difference(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  if (text.size() >= 16) {
    const char* p = text.data();
    for (; i + 17 <= text.size(); i += 16)
      if (const unsigned bits = differences_in_16(load_16(p + i), load_16(p + i + 1)); bits != 0)
        return i + static_cast<std::size_t>(__builtin_ctz(bits));
    if (i >= text.size()) return text.size();
    const __m128i last = load_16(p + text.size() - 16);
    const unsigned bits =
        differences_in_16(last, _mm_srli_si128(last, 1)) >> (16 - (text.size() - i));
    return bits != 0 ? i + static_cast<std::size_t>(__builtin_ctz(bits)) : text.size();
  }
#endif
  while (i < text.size() && !may_differ_at(text, i)) ++i;
  return i;
}

bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the position that starts at `i` ends, and what stands for it; 0 where
// none starts there.
std::size_t position_end(std::string_view text, std::size_t i, std::string_view& placeholder) {
  const char c = text[i];
  // ":12", ":12:5": a position after a name (each colon in turn).
  if (c == ':') {
    const std::size_t digits = digits_from(text, i + 1);
    placeholder = ":#";
    return digits != 0 ? i + 1 + digits : 0;
  }
  // "(12)", "(12,5)".
  if (c == '(') {
    const std::size_t line_digits = digits_from(text, i + 1);
    if (line_digits == 0) return 0;
    std::size_t end = i + 1 + line_digits;
    std::size_t column_digits = 0;
    if (end < text.size() && text[end] == ',') {
      column_digits = digits_from(text, end + 1);
      if (column_digits != 0) end += 1 + column_digits;
    }
    if (end >= text.size() || text[end] != ')') return 0;
    placeholder = column_digits != 0 ? "(#,#)" : "(#)";
    return end + 1;
  }
  // "line 12", as a word of its own.
  if ((i == 0 || !is_alnum(text[i - 1])) && starts_with_word(text, i, "line")) {
    std::size_t end = i + 4;
    while (end < text.size() && is_blank(text[end])) ++end;
    const std::size_t digits = end != i + 4 ? digits_from(text, end) : 0;
    placeholder = "line #";
    return digits != 0 ? end + digits : 0;
  }
  return 0;
}

// A warning that -Werror made an error names its option otherwise at the
// text's end: GCC's "[-Werror=unused-variable]", clang's
// "[-Werror,-Wunused-variable]". Both are "[-Wunused-variable]" in the key,
// as the finding is the same one, updated.
std::string_view without_werror(std::string_view key, std::string& scratch) {
  if (key.empty() || key.back() != ']') return key;
  const std::size_t open = key.rfind('[');
  if (open == std::string_view::npos) return key;
  const std::string_view option = key.substr(open + 1);
  std::string_view rest;  // what follows "-W" in the key
  if (option.starts_with("-Werror=")) rest = option.substr(8);
  else if (option.starts_with("-Werror,-W")) rest = option.substr(10);
  else return key;
  if (rest.size() < 2) return key;
  std::string made(key.substr(0, open + 1));
  made += "-W";
  made += rest;
  scratch = std::move(made);
  return scratch;
}

}  // namespace

std::string_view key_text(std::string_view text, std::string& scratch) {
  text.remove_prefix(after_level_word(text));
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  // Most texts need nothing more: they are their own key text, and nothing
  // is copied until the first byte that differs.
  std::size_t copied = 0;  // text[0, copied) is in scratch, as its key text
  bool copying = false;
  const auto copy_to = [&](std::size_t end) {
    if (!copying) {
      scratch.clear();
      copying = true;
    }
    scratch.append(text.substr(copied, end - copied));
    copied = end;
  };
  for (std::size_t i = 0; i < text.size();) {
    i = next_difference(text, i);
    if (i == text.size()) break;
    const char c = text[i];
    if (is_blank(c)) {
      // One blank stays where it is; a tab or a run becomes one blank.
      std::size_t end = i + 1;
      while (end < text.size() && is_blank(text[end])) ++end;
      if (c != ' ' || end != i + 1) {
        copy_to(i);
        scratch += ' ';
        copied = end;
      }
      i = end;
      continue;
    }
    std::string_view placeholder;
    if (const std::size_t end = position_end(text, i, placeholder); end != 0) {
      copy_to(i);
      scratch += placeholder;
      copied = end;
      i = end;
      continue;
    }
    ++i;
  }
  std::string_view key;
  if (copying) {
    copy_to(text.size());
    key = scratch;
  } else {
    key = text;
  }
  return without_werror(key, scratch);
}

namespace {

// stable_hash() of the same bytes with two seeds, in one pass: the loads are
// shared and the two chains of multiplies overlap. The same values as two
// calls, which the pinned fingerprints hold it to.
finding_key stable_hash_pair(std::string_view bytes, std::uint64_t seed_a, std::uint64_t seed_b) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::uint64_t a = seed_a ^ k0;
  std::uint64_t b = seed_b ^ k0;
  while (n >= 16) {
    const std::uint64_t x = load_le(p, 8) ^ k1;
    const std::uint64_t y = load_le(p + 8, 8);
    a = fold_multiply(x, y ^ a);
    b = fold_multiply(x, y ^ b);
    p += 16;
    n -= 16;
  }
  const std::size_t first = n < 8 ? n : 8;
  const std::uint64_t x = load_le(p, first) ^ k1;
  const std::uint64_t y = load_le(p + first, n - first) ^ k2;
  a = fold_multiply(x, y ^ a);
  b = fold_multiply(x, y ^ b);
  return {fold_multiply(a ^ bytes.size(), k3), fold_multiply(b ^ bytes.size(), k3)};
}

}  // namespace

std::uint64_t path_seed(std::string_view clean_path) { return stable_hash(clean_path, 0); }

finding_key key_of(std::uint64_t path_seed, std::string_view text, std::string& scratch) {
  const std::string_view bytes = key_text(text, scratch);
  // Two hashes of the same bytes with unrelated seeds: 128 bits, as the key
  // is stored in place of the text.
  return stable_hash_pair(bytes, path_seed, path_seed ^ 0x9e3779b97f4a7c15ull);
}

std::string fingerprint_hex(const finding_key& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (std::size_t i = 0; i < 16; ++i) {
    hex[i] = digits[(key.high >> (60 - 4 * i)) & 0xf];
    hex[16 + i] = digits[(key.low >> (60 - 4 * i)) & 0xf];
  }
  return hex;
}

}  // namespace diagstream::diagnostics

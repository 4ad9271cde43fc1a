// Copies and compares of the few dozen bytes a record or a file name holds,
// done inline in 8-byte words: a call to memcpy or memcmp costs more than the
// work at these sizes. Neither reads or writes a byte outside its ranges.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace diagstream::bytes {

[[gnu::always_inline]] inline std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

[[gnu::always_inline]] inline void store_word(char* p, std::uint64_t word) {
  std::memcpy(p, &word, sizeof word);
}

// The 8 bytes at p as a word, the first of them its least significant byte.
[[gnu::always_inline]] inline std::uint64_t load_little_endian_word(const char* p) {
  std::uint64_t word = load_word(p);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Stores the 8 bytes of `word` at p, its least significant byte first.
[[gnu::always_inline]] inline void store_little_endian_word(char* p, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  store_word(p, word);
}

// Copies n bytes from `from` to `to`; the ranges do not overlap.
[[gnu::always_inline]] inline void copy_short(char* to, const char* from, std::size_t n) {
  if (n >= 16) {
    // Four 16-byte pieces at 0, 16, 32 and 48, each moved back to end at n
    // at the latest, cover any length up to 64 with no branch on it: the
    // lengths of texts vary from line to line, and a branch on them would be
    // mispredicted about as often.
    for (std::size_t i = 0; i < 64; i += 16) {
      const std::size_t at = std::min(i, n - 16);
      std::memcpy(to + at, from + at, 16);
    }
    // Longer: whole pieces on from 64, then the last 16 bytes again.
    for (std::size_t i = 64; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    if (n > 64) std::memcpy(to + n - 16, from + n - 16, 16);
    return;
  }
  if (n >= 8) {
    store_word(to, load_word(from));
    store_word(to + n - 8, load_word(from + n - 8));
    return;
  }
  if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

// Whether the n bytes at a and at b are the same.
[[gnu::always_inline]] inline bool same_short(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (load_word(a + i) != load_word(b + i)) return false;
    return load_word(a + n - 8) == load_word(b + n - 8);
  }
  // Short names (a.c, main.c) are common: the first and the last 4 or 2
  // bytes, overlapping, with no loop.
  const auto load_4 = [](const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  const auto load_2 = [](const char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  };
  const auto same = [](auto x, auto y) { return static_cast<int>(x == y); };
  if (n >= 4) return (same(load_4(a), load_4(b)) & same(load_4(a + n - 4), load_4(b + n - 4))) != 0;
  if (n >= 2) return (same(load_2(a), load_2(b)) & same(load_2(a + n - 2), load_2(b + n - 2))) != 0;
  return n == 0 || a[0] == b[0];
}

}  // namespace diagstream::bytes

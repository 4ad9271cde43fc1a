// The inline copies, compares and searches of the hot path against the plain
// library calls, at every length and position they branch on. Each range is a
// heap block of its exact size, so that the sanitizer builds catch a read or
// write outside it.
#include "bytes/short_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/text_decoding.h"
#include "parsers/byte_search.h"

namespace diagstream {
namespace {

std::vector<char> numbered_bytes(std::size_t n, int seed) {
  std::vector<char> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return bytes;
}

TEST(copy_short, copies_exactly_its_bytes_at_every_length) {
  for (std::size_t n = 0; n <= 150; ++n) {
    const std::vector<char> from = numbered_bytes(n, 3);
    std::vector<char> to(n + 2, '#');  // a guard byte either side
    bytes::copy_short(to.data() + 1, from.data(), n);
    ASSERT_EQ(to.front(), '#') << n;
    ASSERT_EQ(to.back(), '#') << n;
    ASSERT_TRUE(std::equal(from.begin(), from.end(), to.begin() + 1)) << n;
  }
}

// Runs copied in pieces: every length, from and to any alignment, and
// nothing written past the run.
TEST(copy_short, copies_every_length_from_any_alignment_and_nothing_more) {
  std::string from(300, '\0');
  for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<char>('A' + i % 57);
  for (std::size_t length = 0; length <= 260; ++length) {
    for (const std::size_t offset : {0, 1, 7, 15}) {
      std::string to(offset + length + 32, '.');
      bytes::copy_short(to.data() + offset, from.data() + offset, length);
      EXPECT_EQ(to.substr(offset, length), from.substr(offset, length)) << length << " " << offset;
      EXPECT_EQ(to.substr(0, offset), std::string(offset, '.')) << length << " " << offset;
      EXPECT_EQ(to.substr(offset + length), std::string(32, '.')) << length << " " << offset;
    }
  }
}

TEST(same_short, finds_a_difference_at_every_position) {
  for (std::size_t n = 0; n <= 100; ++n) {
    const std::vector<char> a = numbered_bytes(n, 5);
    const std::vector<char> b = a;
    ASSERT_TRUE(bytes::same_short(a.data(), b.data(), n)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      std::vector<char> c = a;
      c[at] = '#';
      ASSERT_FALSE(bytes::same_short(a.data(), c.data(), n)) << n << " at " << at;
    }
  }
}

TEST(find_byte_far, finds_the_first_at_every_position_and_length) {
  for (std::size_t n = 0; n <= 100; ++n) {
    const std::vector<char> none = numbered_bytes(n, 1);
    ASSERT_EQ(parsers::find_byte_far(none.data(), none.data() + n, '('), none.data() + n) << n;
    for (std::size_t at = 0; at < n; ++at) {
      std::vector<char> bytes = none;
      bytes[at] = '(';
      if (at + 5 < n) bytes[at + 5] = '(';  // a later one is not taken
      const char* found = parsers::find_byte_far(bytes.data(), bytes.data() + n, '(');
      ASSERT_EQ(found - bytes.data(), static_cast<std::ptrdiff_t>(at)) << n << " at " << at;
    }
  }
}

// Decoding against its rule (every CR and NUL dropped, at most `limit` bytes
// kept), with a removed byte at every position, to a separate buffer and in
// place.
TEST(decode_text, drops_removed_bytes_at_every_position_and_limit) {
  for (std::size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 47, 64, 100, 140}) {
    for (std::size_t at = 0; at <= n; ++at) {
      for (char removed : {'\r', '\0'}) {
        std::vector<char> raw = numbered_bytes(n, 2);
        if (at < n) raw[at] = removed;
        if (at + 3 < n) raw[at + 3] = '\r';
        std::string expected;
        for (char c : raw)
          if (c != '\r' && c != '\0') expected += c;
        for (std::size_t limit :
             {std::size_t{0}, std::size_t{15}, std::size_t{17}, std::size_t{40}, n}) {
          const std::string kept = expected.substr(0, std::min(limit, expected.size()));
          std::vector<char> out(limit);
          const std::size_t copied = core::decode_text(raw, out.data(), limit);
          ASSERT_EQ(std::string(out.data(), copied), kept)
              << n << " at " << at << " limit " << limit;
          std::vector<char> in_place = raw;
          const std::size_t length = core::decode_text(in_place, in_place.data(), limit);
          ASSERT_EQ(std::string(in_place.data(), length), kept) << n << " at " << at;
        }
      }
    }
  }
}

}  // namespace
}  // namespace diagstream

#include "core/block_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "testing/collected_lines.h"

namespace diagstream::core {
namespace {

using namespace std::string_literals;

// The marks a scan leaves that the line cutting reads: the removed bytes only
// where the pass holds one.
void expect_same_marks(const pass_masks& want, const pass_masks& got, std::size_t size,
                       const std::string& what) {
  ASSERT_EQ(want.any_removed, got.any_removed) << what;
  for (std::size_t b = 0; b * 64 < size; ++b) {
    ASSERT_EQ(want.line_feeds[b], got.line_feeds[b]) << what << ", block " << b;
    ASSERT_EQ(want.interesting[b], got.interesting[b]) << what << ", block " << b;
    if (want.any_removed) { ASSERT_EQ(want.removed[b], got.removed[b]) << what << ", block " << b; }
  }
}

// Each byte the scans tell apart, at each place where a vector scan could
// miss it: a block's first and last bytes, the pass's first and last, and
// with a line feed or a CR on either side.
TEST(block_scan, every_scan_marks_as_the_portable_one) {
  const std::string specials = "\n\r\0\x1A(*x"s;
  const std::size_t sizes[] = {1, 63, 64, 65, 127, 128, 129, 1000, 32000, pass_size};
  auto want = std::make_unique<pass_masks>(), got = std::make_unique<pass_masks>();
  for (std::size_t size : sizes)
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{62}, std::size_t{63},
                           std::size_t{64}, std::size_t{65}, size - 2, size - 1})
      for (char c : specials)
        for (char next : {'\n', '\r', '*', 'y'}) {
          if (at >= size) continue;
          std::string data(size, 'a');
          for (std::size_t i = 17; i < size; i += 97) data[i] = '\n';  // other lines
          data[at] = c;
          if (at + 1 < size) data[at + 1] = next;
          if (at > 0) data[at - 1] = next;
          // A heap block of exactly the pass's size, so that the ASan build
          // catches a vector read past either end.
          const auto exact = std::make_unique<char[]>(size);
          std::memcpy(exact.get(), data.data(), size);
          for (int star = 0; star < 2; ++star)
            for (int paren = 0; paren < 2; ++paren) {
              std::memset(want.get(), 0xA5, sizeof *want);
              const bool want_ctrl_z =
                  mark_pass(block_scan::portable, star, paren, exact.get(), size, *want);
              for (block_scan scan : testing::available_scans()) {
                std::memset(got.get(), 0x5A, sizeof *got);
                const std::string what = "size " + std::to_string(size) + ", byte " +
                                         std::to_string(int(c)) + " at " + std::to_string(at) +
                                         ", next " + std::to_string(int(next)) + ", scan " +
                                         std::to_string(int(scan)) + ", star " +
                                         std::to_string(star) + ", paren " + std::to_string(paren);
                EXPECT_EQ(want_ctrl_z, mark_pass(scan, star, paren, exact.get(), size, *got))
                    << what;
                expect_same_marks(*want, *got, size, what);
              }
            }
        }
}

}  // namespace
}  // namespace diagstream::core

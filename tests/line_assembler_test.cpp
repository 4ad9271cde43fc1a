#include "core/line_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace diagstream::core {
namespace {

using namespace std::string_literals;

struct collected_lines final : line_sink {
  std::vector<std::string> lines;
  void dispatch_line(std::span<char> line) override { lines.emplace_back(line.data(), line.size()); }
};

struct assembly_case {
  const char* name;
  std::vector<std::string> pieces;  // fed in turn
  std::vector<std::string> lines;   // dispatched, the last line included
};

std::ostream& operator<<(std::ostream& os, const assembly_case& c) { return os << c.name; }

class assembly : public ::testing::TestWithParam<assembly_case> {};

// Every case also holds when its bytes come one at a time or all at once.
TEST_P(assembly, decodes_and_cuts_lines) {
  std::string all;
  for (const std::string& piece : GetParam().pieces) all += piece;
  std::vector<std::vector<std::string>> feeds = {GetParam().pieces, {all}, {}};
  for (char c : all) feeds[2].push_back(std::string(1, c));
  for (const auto& feed : feeds) {
    collected_lines sink;
    line_assembler lines(sink);
    for (std::string piece : feed)
      if (!lines.feed({piece.data(), piece.size()})) break;
    lines.finish();
    EXPECT_EQ(sink.lines, GetParam().lines) << feed.size() << " pieces";
  }
}

const std::string x140(140, 'x');

INSTANTIATE_TEST_SUITE_P(
    cases, assembly,
    ::testing::Values(
        assembly_case{"empty", {}, {""}},
        assembly_case{"lf_and_crlf", {"a\nb\r\nc"}, {"a", "b", "c"}},
        assembly_case{"last_line_ended", {"a\n"}, {"a", ""}},
        assembly_case{"empty_lines", {"\n\r\n\n"}, {"", "", "", ""}},
        assembly_case{"lone_cr_removed", {"a\rb\n\r\r"}, {"ab", ""}},
        assembly_case{"nul_dropped", {"\0a\0b\0\n"s}, {"ab", ""}},
        assembly_case{"crlf_split_between_pieces", {"ab\r", "\ncd"}, {"ab", "cd"}},
        assembly_case{"line_split_between_pieces", {"abc", "def\ng"}, {"abcdef", "g"}},
        assembly_case{"ctrl_z_ends_text", {"a\nb\x1A" "c\nd", "e\n"}, {"a", "b"}},
        assembly_case{"ctrl_z_in_a_later_piece", {"a\nb", "c\x1A\n", "d\n"}, {"a", "bc"}},
        assembly_case{"cut_to_132", {x140 + "\nshort"}, {x140.substr(0, 132), "short"}},
        assembly_case{"cut_across_pieces", {x140.substr(0, 100), x140.substr(100) + "\n"},
                      {x140.substr(0, 132), ""}},
        assembly_case{"removed_bytes_not_counted",
                      {std::string(20, '\r') + "\0"s + x140 + "\n"}, {x140.substr(0, 132), ""}}));

TEST(find_special_byte, finds_each_special_at_every_offset) {
  for (std::size_t at = 0; at < 70; ++at) {
    for (char special : {'\n', '\r', '\0', '\x1A'}) {
      std::string chunk(70, 'a');
      chunk[at] = special;
      EXPECT_EQ(find_special_byte(chunk.data(), chunk.data() + chunk.size()), chunk.data() + at)
          << "at " << at << " byte " << int(special);
    }
  }
  const std::string none(70, 'a');
  EXPECT_EQ(find_special_byte(none.data(), none.data() + none.size()), none.data() + none.size());
}

}  // namespace
}  // namespace diagstream::core

#include "core/line_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_names.h"
#include "testing/collected_lines.h"

namespace diagstream::core {
namespace {

using namespace std::string_literals;

using testing::collected_lines;
using testing::only_wanted;

// Every kind of line a sink may ask for.
const wanted_lines every_line{true, true, true};
const wanted_lines choices[] = {every_line,
                                {false, true, true},
                                {false, true, false},
                                {false, false, true},
                                {false, false, false}};

std::vector<block_scan> scans() { return testing::available_scans(); }

std::string describe(wanted_lines w, block_scan scan) {
  return std::string(w.every_line ? "every line" : "") + (w.starting_with_star ? " star" : "") +
         (w.holding_paren ? " paren" : "") + ", scan " + std::to_string(static_cast<int>(scan));
}

struct assembly_case {
  const char* name;
  std::vector<std::string> pieces;  // fed in turn
  std::vector<std::string> lines;   // dispatched, the last line included
};

std::ostream& operator<<(std::ostream& os, const assembly_case& c) {
  return os << "pieces " << ::testing::PrintToString(c.pieces);
}

class assembly : public ::testing::TestWithParam<assembly_case> {};

std::vector<std::string> assemble(const std::vector<std::string>& pieces,
                                  wanted_lines wanted = every_line,
                                  block_scan scan = best_block_scan()) {
  collected_lines sink;
  sink.wanted = wanted;
  line_assembler lines(sink, scan);
  for (std::string piece : pieces)
    if (!lines.feed({piece.data(), piece.size()})) break;
  lines.finish();
  return sink.lines;
}

// Every case also holds when its bytes come one at a time or all at once, with
// every block scan; a sink that asks for some lines gets exactly those.
TEST_P(assembly, decodes_and_cuts_lines) {
  std::string all;
  for (const std::string& piece : GetParam().pieces) all += piece;
  std::vector<std::vector<std::string>> feeds = {GetParam().pieces, {all}, {}};
  for (char c : all) feeds[2].push_back(std::string(1, c));
  for (const auto& feed : feeds)
    for (block_scan scan : scans())
      for (wanted_lines wanted : choices)
        EXPECT_EQ(assemble(feed, wanted, scan), only_wanted(GetParam().lines, wanted))
            << feed.size() << " pieces, " << describe(wanted, scan);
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
        assembly_case{"ctrl_z_ends_text",
                      {"a\nb\x1A"
                       "c\nd",
                       "e\n"},
                      {"a", "b"}},
        assembly_case{"ctrl_z_in_a_later_piece", {"a\nb", "c\x1A\n", "d\n"}, {"a", "bc"}},
        assembly_case{"cut_to_132", {x140 + "\nshort"}, {x140.substr(0, 132), "short"}},
        assembly_case{"cut_across_pieces",
                      {x140.substr(0, 100), x140.substr(100) + "\n"},
                      {x140.substr(0, 132), ""}},
        assembly_case{"removed_bytes_not_counted",
                      {std::string(20, '\r') + "\0"s + x140 + "\n"},
                      {x140.substr(0, 132), ""}},
        assembly_case{"star_after_removed_bytes", {"\r\0*F\r\nx\n"s}, {"*F", "x", ""}},
        assembly_case{"paren_only_past_132",
                      {x140 + "(\n*\n(\r\n"},
                      {x140.substr(0, 132), "*", "(", ""}},
        assembly_case{"paren_at_132_after_removed_bytes",
                      {std::string("\r").append(x140, 0, 131).append("(\n")},
                      {x140.substr(0, 131) + "(", ""}},
        assembly_case{"crlf_across_a_block_edge",
                      {std::string(63, 'y') + "\r\n(" + std::string(62, 'z') + "\r\r\n"},
                      {std::string(63, 'y'), std::string("(").append(62, 'z'), ""}},
        assembly_case{"line_across_many_blocks",
                      {std::string(300, 'a') + "(" + "\n" + std::string(100, 'b') + "(\n"},
                      {std::string(132, 'a'), std::string(100, 'b') + "(", ""}},
        assembly_case{"ctrl_z_in_a_long_piece",
                      {std::string(100, 'a') + "(\n" + std::string(100, 'b') + "\x1A\n(\n"},
                      {std::string(100, 'a') + "(", std::string(100, 'b')}}),
    testing::by_name());

// Each kind of byte at every offset of a few 64-byte blocks, so that the
// block scan meets it at every bit, at block edges too, and next to a line feed.
TEST(assembly, every_byte_kind_at_every_offset) {
  struct kind {
    char byte;
    std::string (*expected)(const std::string& before, const std::string& after);
  };
  const kind kinds[] = {
      {'\r', [](const std::string& b, const std::string& a) { return b + a; }},
      {'\0', [](const std::string& b, const std::string& a) { return b + a; }},
      {'\t', [](const std::string& b, const std::string& a) { return b + "\t" + a; }},
      {'\x1A', [](const std::string& b, const std::string&) { return b; }},
      {'(', [](const std::string& b, const std::string& a) { return b + "(" + a; }},
      {'*', [](const std::string& b, const std::string& a) { return b + "*" + a; }},
  };
  for (const kind& k : kinds) {
    for (std::size_t at = 0; at < 200; ++at) {
      for (std::size_t line_end : {at + 1, std::size_t{240}}) {
        std::string chunk;
        for (std::size_t i = 0; i < 250; ++i) chunk += static_cast<char>('a' + i % 26);
        const std::string before = chunk.substr(0, at);
        const std::string after = chunk.substr(at + 1, line_end - at - 1);
        chunk[at] = k.byte;
        chunk[line_end] = '\n';
        const std::vector<std::string> pieces = {chunk.substr(0, line_end + 1)};
        const std::vector<std::string> lines = assemble(pieces);
        ASSERT_FALSE(lines.empty());
        const std::string want = k.expected(before, after).substr(0, max_line_length);
        const auto where = ::testing::Message() << "byte " << int(k.byte) << " at " << at
                                                << ", line end at " << line_end;
        EXPECT_EQ(lines[0], want) << where;
        for (block_scan scan : scans())
          for (wanted_lines wanted : choices)
            EXPECT_EQ(assemble(pieces, wanted, scan), only_wanted(lines, wanted))
                << where << ", " << describe(wanted, scan);
      }
    }
  }
}

}  // namespace
}  // namespace diagstream::core

// Each parser on its own, as the active parser of a fresh run: which lines it
// accepts and the records it writes, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_names.h"
#include "parsers/keyword_parser.h"
#include "parsers/line_number.h"
#include "parsers/starred_parser.h"
#include "stream_builder.h"
#include "testing/parser_harness.h"

namespace diagstream::testing {
namespace {

struct line_case {
  const char* name;
  std::vector<std::string> lines;
  std::vector<bool> accepted;
  std::string records;
};

std::ostream& operator<<(std::ostream& os, const line_case& c) {
  return os << "lines " << ::testing::PrintToString(c.lines);
}

void check(parsers::line_parser parser, const line_case& c) {
  parser_harness harness;
  std::vector<bool> accepted;
  for (const std::string& line : c.lines) accepted.push_back(harness.feed(parser, line));
  EXPECT_EQ(accepted, c.accepted);
  EXPECT_EQ(harness.sink.bytes(), c.records);
}

const std::string long_name(100, 'n');

class starred : public ::testing::TestWithParam<line_case> {};
TEST_P(starred, writes_records) { check(parsers::parse_starred_line, GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    cases, starred,
    ::testing::Values(
        line_case{"with_position",
                  {"*Warning* prog.asm(12) Undefined symbol"},
                  {true},
                  file("prog.asm") + message(12, "Undefined symbol")},
        line_case{"same_file_twice_announced_once",
                  {"*Warning* prog.asm(12) a", "**Error** prog.asm(13) b"},
                  {true, true},
                  file("prog.asm") + message(12, "a", warning_class) +
                      message(13, "b", error_class)},
        line_case{"each_new_file_announced",
                  {"*Warning* a.asm(1) x", "*Warning* b.asm(2) y", "*Warning* a.asm(3) z"},
                  {true, true, true},
                  file("a.asm") + message(1, "x") + file("b.asm") + message(2, "y") +
                      file("a.asm") + message(3, "z")},
        line_case{"without_position_announces_empty_name_once",
                  {"**Fatal** Out of memory", "**Fatal** again"},
                  {true, true},
                  file("") + message(1, "Out of memory", fatal_class) +
                      message(1, "again", fatal_class)},
        line_case{"without_position_after_a_named_file",
                  {"**Error** m.asm(4) x", "**Error**    no position"},
                  {true, true},
                  file("m.asm") + message(4, "x", error_class) +
                      message(1, "no position", error_class)},
        line_case{
            "number_zero_keeps_file_record", {"*Warning* z.asm(0) x"}, {false}, file("z.asm")},
        line_case{"no_closing_parenthesis_keeps_file_record",
                  {"*Warning* z.asm(12 x"},
                  {false},
                  file("z.asm")},
        line_case{"rejected_line_still_changes_current_file",
                  {"*Warning* z.asm(0) x", "*Warning* z.asm(5) y"},
                  {false, true},
                  file("z.asm") + message(5, "y")},
        line_case{"empty_text_and_text_without_space",
                  {"*Warning* a(1)", "*Warning* a(2)text"},
                  {true, true},
                  file("a") + message(1, "") + message(2, "text")},
        line_case{"number_with_blanks_and_trailing_junk",
                  {"*Warning* a( 3 ) x", "*Warning* a(4b) y"},
                  {true, true},
                  file("a") + message(3, "x") + message(4, "y")},
        line_case{"only_spaces_removed_not_tabs",
                  {"*Warning* a(1)  \tx"},
                  {true},
                  file("a") + message(1, "\tx")},
        line_case{"spaces_before_name_belong_to_it",
                  {"*Warning*  a b(1) x"},
                  {true},
                  file(" a b") + message(1, "x")},
        line_case{"empty_name_in_fresh_run_writes_no_file_record",
                  {"*Warning* (7) x", "*Warning* no position"},
                  {true, true},
                  // The flag stayed clear, so the line without a position
                  // still announces the empty name.
                  message(7, "x") + file("") + message(1, "no position")},
        line_case{"prefix_variants_rejected",
                  {"*warning* a(1) x", "*Warning*a(1) x", "**ERROR** a(1) x", "*Error* a(1) x",
                   "**Fatal**", "", " *Warning* a(1) x"},
                  {false, false, false, false, false, false, false},
                  ""},
        line_case{"long_name_cut_to_79",
                  {"*Warning* " + long_name + "(1) x",
                   "*Warning* " + long_name.substr(0, 79) + "(2) y"},
                  {true, true},
                  file(long_name.substr(0, 79)) + message(1, "x") + message(2, "y")},
        line_case{"minus_one_is_ffff",
                  {"**Error** a(-1) x"},
                  {true},
                  file("a") + message(0xFFFF, "x", error_class)},
        // The class is the prefix's, whatever the text says, with a position
        // or without one.
        line_case{"each_prefix_gives_its_class",
                  {"*Warning* a(1) error x", "**Error** a(2) warning y", "**Fatal** a(3) z",
                   "*Warning* error p", "**Error** fatal q", "**Fatal** warning r"},
                  {true, true, true, true, true, true},
                  file("a") + message(1, "error x", warning_class) +
                      message(2, "warning y", error_class) + message(3, "z", fatal_class) +
                      message(1, "error p", warning_class) + message(1, "fatal q", error_class) +
                      message(1, "warning r", fatal_class)}),
    by_name());

class keyword : public ::testing::TestWithParam<line_case> {};
TEST_P(keyword, writes_records) { check(parsers::parse_keyword_line, GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    cases, keyword,
    ::testing::Values(
        line_case{"first_letter_lowered",
                  {"prog.c(12): Warning value truncated"},
                  {true},
                  file("prog.c") + message(12, "warning value truncated")},
        // Texts shorter than a word of eight bytes take another path.
        line_case{"keyword_gives_the_class",
                  {"a.c(1): Error", "a.c(2): Warning", "a.c(3): errorless text",
                   "a.c(4): Warning: long enough", "a.c(5): warn", "a.c(6): err"},
                  {true, true, true, true, false, false},
                  file("a.c") + message(1, "error", error_class) +
                      message(2, "warning", warning_class) +
                      message(3, "errorless text", error_class) +
                      message(4, "warning: long enough", warning_class)},
        line_case{"spaces_around_colon",
                  {"prog.c(12) : error x", "prog.c(13):error"},
                  {true, true},
                  file("prog.c") + message(12, "error x") + message(13, "error")},
        line_case{"keyword_as_word_prefix",
                  {"a.c(1): errors found", "a.c(2): warnings follow"},
                  {true, true},
                  file("a.c") + message(1, "errors found") + message(2, "warnings follow")},
        line_case{"other_words_rejected",
                  {"a.c(1): ERROR x", "a.c(1): note x", "a.c(1): warn x",
                   "a.c(1):", "a.c(1): \terror x"},
                  {false, false, false, false, false},
                  ""},
        line_case{"shape_rejected",
                  {"prog.c(12) error x", "prog.c 12: error x", "prog.c(12: error",
                   "prog.c(0): error x", "prog.c(65536): error x", ""},
                  {false, false, false, false, false, false},
                  ""},
        line_case{"rejected_line_leaves_no_trace",
                  {"new.c(0): error x", "new.c(3): error y"},
                  {false, true},
                  file("new.c") + message(3, "error y")},
        line_case{"name_cut_at_first_parenthesis",
                  {"lib(a).c(3): error x", "lib(4): error x"},
                  {false, true},
                  file("lib") + message(4, "error x")},
        line_case{"names_with_spaces_and_empty_names",
                  {"C:\\my src\\a.c(2): error x", "(3): error y"},
                  {true, true},
                  file("C:\\my src\\a.c") + message(2, "error x") + file("") +
                      message(3, "error y")},
        line_case{"empty_name_in_fresh_run_writes_no_file_record",
                  {"(3): error y"},
                  {true},
                  message(3, "error y")},
        line_case{"minus_one_is_ffff",
                  {"a.c(-1): error x"},
                  {true},
                  file("a.c") + message(0xFFFF, "error x")},
        line_case{"long_name_cut_to_79",
                  {long_name + "(1): error x", long_name.substr(0, 79) + "(2): error y"},
                  {true, true},
                  file(long_name.substr(0, 79)) + message(1, "error x") + message(2, "error y")}),
    by_name());

TEST(keyword, lowers_the_letter_in_the_line_it_was_given) {
  parser_harness harness;
  std::string line = "a.c(1): Error x";
  ASSERT_TRUE(parsers::parse_keyword_line({line.data(), line.size()}, harness.context));
  EXPECT_EQ(line, "a.c(1): error x");
}

// The keyword test against the rule as it reads (the first letter lowered,
// then "warning" or "error"), with every byte of either keyword replaced by
// every other byte, at text lengths on both sides of eight.
TEST(keyword, keyword_test_agrees_with_the_rule_for_every_byte) {
  const auto by_the_rule = [](std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
      text[0] = static_cast<char>(text[0] + 32);
    return text.starts_with("warning") || text.starts_with("error");
  };
  for (const std::string keyword : {"Warning", "error"}) {
    for (const std::string tail : {"", "s", " x", " value truncated"}) {
      for (std::size_t at = 0; at < keyword.size(); ++at) {
        for (int byte = 0; byte < 256; ++byte) {
          std::string text = keyword + tail;
          text[at] = static_cast<char>(byte);
          parser_harness harness;
          const std::string line = "a.c(1): " + text;
          ASSERT_EQ(harness.feed(parsers::parse_keyword_line, line), by_the_rule(text))
              << '"' << line << '"';
        }
      }
    }
  }
}

TEST(keyword, never_touches_the_announced_flag) {
  parser_harness harness;
  ASSERT_TRUE(harness.feed(parsers::parse_keyword_line, "a.c(1): error x"));
  EXPECT_FALSE(harness.file.announced_by_starred);
}

}  // namespace
}  // namespace diagstream::testing

namespace diagstream::parsers {
namespace {

// The rule as it reads, a byte at a time.
std::uint16_t line_number_by_the_rule(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
  return static_cast<std::uint16_t>((negative ? 0u - value : value) & 0xFFFFu);
}

// The inline reader against the rule as it reads: every run of digits from
// none to twenty, behind blanks and signs, before every kind of byte, at every
// length of the text around it; and where it stops is at a non-digit.
TEST(read_line_number, agrees_with_the_rule_byte_by_byte) {
  const std::string fronts[] = {"", " ", "-", "+", "\t-", " +"};
  const std::string backs[] = {"",     ")",  ") : error", "/", ":", "a", std::string(1, '\0'),
                               "\xff", " 1", "99)"};
  for (const std::string& front : fronts)
    for (std::size_t digits = 0; digits <= 20; ++digits)
      for (const std::string& back : backs) {
        std::string text = front;
        for (std::size_t d = 0; d < digits; ++d) text += static_cast<char>('1' + (d * 7) % 9);
        if (digits > 3) text[front.size() + 2] = '0';
        text += back;
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
          const std::string_view t(text.data(), cut);
          ASSERT_EQ(parse_line_number(t), line_number_by_the_rule(t)) << '"' << t << '"';
          const line_number_read read = read_line_number(t);
          ASSERT_EQ(read.value, parse_line_number(t));
          ASSERT_TRUE(read.length == t.size() || t[read.length] < '0' || t[read.length] > '9');
        }
      }
}

}  // namespace
}  // namespace diagstream::parsers

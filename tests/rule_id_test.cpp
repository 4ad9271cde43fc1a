// The rule a message's text names: the codes compilers, clang-tidy, MSVC and
// assemblers put in their messages, and the prose that must not pass for one.
#include "diagnostics/rule_id.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace diagstream::diagnostics {
namespace {

// A message text and the rule expected from it. Both members are views, so what they point at has
// to outlive the case; the table below fills them from string literals, which do.
struct rule_case {
  std::string_view text;
  std::string_view rule;  // empty: none
};

// The table pins where a code may stand. A bracket can count only when nothing but spaces and a CR
// follows it: [-Wunused-variable] is named before two spaces and a CR, but not before "in the
// middle". A bare code has to be the first word or come right after a level word, so "errors
// C4996" gives none.
TEST(rule_id, names_the_code_a_text_gives) {
  // Each element spells out rule_case because a range-for over a braced list has to deduce one
  // element type; bare inner braces would not compile. Near misses hold the shape of a bare code:
  // one to three capitals with four digits pass here, while two digits (ARM64, X86), six digits,
  // five capitals, a lowercase letter or a joined letter fail.
  for (const rule_case& c : {
           // GCC and clang: the option that enables the warning, at the end.
           rule_case{"warning: unused variable 'x' [-Wunused-variable]", "-Wunused-variable"},
           rule_case{"warning: format '%d' expects argument of type 'int' [-Wformat=]",
                     "-Wformat="},
           rule_case{"warning: 'auto' type specifier is a C++11 extension [-Wc++11-extensions]",
                     "-Wc++11-extensions"},
           rule_case{"warning: \"hello\" [-W#warnings]", "-W#warnings"},
           rule_case{"error: invalid conversion from 'int' to 'int*' [-fpermissive]",
                     "-fpermissive"},
           rule_case{"warning: unused variable 'x' [-Wunused-variable]  \r", "-Wunused-variable"},
           // Made an error: the same rule.
           rule_case{"error: unused variable 'x' [-Werror=unused-variable]", "-Wunused-variable"},
           rule_case{"error: unused variable 'x' [-Werror,-Wunused-variable]", "-Wunused-variable"},
           rule_case{"error: this is an error [-Werror]", ""},
           // The analyzer's CWE before the option: the option.
           rule_case{"warning: double-'free' of 'p' [CWE-415] [-Wanalyzer-double-free]",
                     "-Wanalyzer-double-free"},
           rule_case{"warning: double-'free' of 'p' [CWE-415]", ""},
           // clang-tidy: the check, the first of its aliases.
           rule_case{"warning: use nullptr [modernize-use-nullptr]", "modernize-use-nullptr"},
           rule_case{"warning: 42 is a magic number "
                     "[cppcoreguidelines-avoid-magic-numbers,readability-magic-numbers]",
                     "cppcoreguidelines-avoid-magic-numbers"},
           rule_case{"warning: Dereference of null pointer [clang-analyzer-core.NullDereference]",
                     "clang-analyzer-core.NullDereference"},
           rule_case{"warning: unused variable 'x' [clang-diagnostic-unused-variable]",
                     "clang-diagnostic-unused-variable"},
           // MSVC, TypeScript, assemblers: the first word, after a level word.
           rule_case{"warning C4996: 'strcpy': This function or variable may be unsafe.", "C4996"},
           rule_case{"C4996: 'strcpy': This function or variable may be unsafe.", "C4996"},
           rule_case{"error LNK2019: unresolved external symbol _main", "LNK2019"},
           rule_case{"fatal error C1083: Cannot open include file: 'x.h'", "C1083"},
           rule_case{"Fatal Error: C1083 cannot open", "C1083"},
           rule_case{"error CS0168: The variable 'e' is declared but never used", "CS0168"},
           rule_case{"error MSB3073: The command exited with code 1.", "MSB3073"},
           rule_case{"error TS2304: Cannot find name 'foo'.", "TS2304"},
           rule_case{"W1234 Operand size not specified", "W1234"},
           rule_case{"E2001", "E2001"},
           rule_case{"Error: E2001 undefined symbol", "E2001"},
           // Prose: no code.
           rule_case{"", ""},
           rule_case{"warning unused variable 'tmp'", ""},
           rule_case{"Undefined symbol: SECTOR_COUNT", ""},
           rule_case{"error: parameter [in] is never read", ""},
           rule_case{"warning: array index 3 is past the end [0]", ""},
           rule_case{"note: in instantiation of 'f<T>' [with T = int]", ""},
           rule_case{"warning: subscript is out of range a[i-1]", ""},
           rule_case{"warning: subscript is out of range [i-1]", ""},
           rule_case{"warning: see [in]", ""},
           rule_case{"warning: index out of range in buf[max-1]", ""},
           rule_case{"warning: index out of range [max-1]", ""},
           rule_case{"warning: always false: flags[is-set]", ""},
           rule_case{"warning: index out of range [ab-cd]  x", ""},
           rule_case{"warning: see [IN-OUT]", ""},
           rule_case{"warning: see [-]", ""},
           rule_case{"warning: see [-W]", ""},
           rule_case{"warning: see [-Werror=]", ""},
           rule_case{"warning: see [--Wall]", ""},
           rule_case{"warning: see []", ""},
           rule_case{"warning: [-Wunused-variable] in the middle", ""},
           rule_case{"warning: see [-Wunused variable]", ""},
           rule_case{"warning: see [mod-]", ""},
           rule_case{"warning: see [-Wcaf\xC3\xA9]", ""},
           rule_case{"errors C4996: not a level word", ""},
           rule_case{"ARM64 is not supported", ""},
           rule_case{"X86: no", ""},
           rule_case{"ABCDE1234: five capitals", ""},
           rule_case{"C123456: six digits", ""},
           rule_case{"C4996x: joined", ""},
           rule_case{"c4996: lowercase", ""},
           rule_case{"warning: the code C4996 in the middle", ""},
       }) {
    const auto rule = rule_id(c.text);
    // An empty expectation asks for no result at all, not for a result with an empty name.
    if (c.rule.empty()) {
      // Dereferencing rule in the message is valid: GoogleTest evaluates the streamed part only
      // when the check fails, and this one fails only when a rule was returned.
      EXPECT_FALSE(rule) << c.text << " -> " << rule->str();
    } else {
      // ASSERT, because the next line dereferences the result. It leaves the test, so the cases
      // after a missing rule are not run.
      ASSERT_TRUE(rule) << c.text;
      // str() gives the id as one string, so [-Werror=unused-variable] compares equal to
      // -Wunused-variable although those bytes do not stand together in the text.
      EXPECT_EQ(rule->str(), c.rule) << c.text;
    }
  }
}

TEST(rule_id, names_the_rule_with_bytes_of_the_text) {
  const std::string_view text = "warning: unused variable 'x' [-Wunused-variable]";
  const auto rule = rule_id(text);
  ASSERT_TRUE(rule);
  EXPECT_TRUE(rule->prefix.empty());
  // Comparing addresses, not characters, shows that the name points into the caller's text. The
  // text therefore has to outlive the result.
  EXPECT_EQ(rule->name.data(), text.data() + text.find("-Wunused"));
  // Split or whole, one id.
  const auto promoted = rule_id("error: unused variable 'x' [-Werror=unused-variable]");
  ASSERT_TRUE(promoted);
  // The text holds "-Werror=unused-variable", where "-W" does not touch the name, so no single
  // view covers the id. The prefix supplies the missing start.
  EXPECT_EQ(promoted->prefix, "-W");
  // Checked in both directions, since the split id may be on either side of the comparison.
  EXPECT_EQ(*promoted, *rule);
  EXPECT_EQ(*rule, *promoted);
  EXPECT_FALSE(*rule == *rule_id("warning: x [-Wunused-value]"));
  // Both ids are four bytes long and differ in one: here the last, behind a matching prefix, and
  // in the next check the second, which lies inside the prefix. The extra parentheses keep the
  // commas in the braces from splitting the macro's arguments.
  EXPECT_FALSE((rule_name{"-W", "ab"} == rule_name{{}, "-Wac"}));
  EXPECT_FALSE((rule_name{"-W", "ab"} == rule_name{{}, "-Xab"}));
}

TEST(rule_id, a_bracket_too_long_for_a_rule_is_none) {
  // 2 + 126 = 128 bytes between the brackets is still a rule; the extra x below makes 129, which
  // is not.
  const std::string long_option = "-W" + std::string(126, 'x');
  EXPECT_TRUE(rule_id("warning: x [" + long_option + "]"));
  EXPECT_FALSE(rule_id("warning: x [" + long_option + "x]"));
}

}  // namespace
}  // namespace diagstream::diagnostics

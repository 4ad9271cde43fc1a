// The one rule every format and the language server name a file by.
#include "diagnostics/clean_path.h"

#include <gtest/gtest.h>

#include <string>

#include "case_names.h"

namespace diagstream::diagnostics {
namespace {

struct path_case {
  const char* name;  // of the case
  const char* file;  // as the build printed it
  const char* root;
  const char* clean;
  bool under_root;
};

class clean_path_rule : public ::testing::TestWithParam<path_case> {};

TEST_P(clean_path_rule, names_a_file_one_way) {
  const path_case& c = GetParam();
  const path_rule rule(c.root);
  std::string scratch = "left over from the name before";
  const clean_name got = rule.clean(c.file, scratch);
  EXPECT_EQ(got.path, c.clean) << testing::excerpt(c.file) << " under " << c.root;
  EXPECT_EQ(got.under_root, c.under_root) << testing::excerpt(c.file) << " under " << c.root;
  EXPECT_EQ(clean_path(c.file, c.root), c.clean);
}

INSTANTIATE_TEST_SUITE_P(
    cases, clean_path_rule,
    ::testing::Values(
        // Separators: both spellings of one file give one name.
        path_case{"backslashes", "lib\\net\\s.c", "/home/ci/calc", "lib/net/s.c", false},
        path_case{"slashes", "lib/net/s.c", "/home/ci/calc", "lib/net/s.c", false},
        path_case{"mixed_separators", "lib\\net/s.c", "", "lib/net/s.c", false},
        // A leading ./, repeated, in either spelling.
        path_case{"dot_slash", "./lib/x.c", "/home/ci/calc", "lib/x.c", false},
        path_case{"dot_backslash", ".\\lib\\x.c", "", "lib/x.c", false},
        path_case{"dot_slashes_repeated", "././/lib/x.c", "", "lib/x.c", false},
        path_case{"dot_slash_alone", "./", "", ".", false},
        path_case{"dot_alone", ".", "", ".", false},
        path_case{"dot_dot_kept", "../x.c", "/home/ci/calc", "../x.c", false},
        path_case{"hidden_file_kept", ".x.c", "", ".x.c", false},
        path_case{"inner_dot_kept", "lib/./x.c", "", "lib/./x.c", false},
        // Blanks at the ends, as a log's columns leave them.
        path_case{"leading_blanks", "   d.c", "", "d.c", false},
        path_case{"trailing_blanks_and_tab", "\td.c \t", "", "d.c", false},
        path_case{"inner_blank_kept", "my file.c", "", "my file.c", false},
        path_case{"blanks_only_stay", "   ", "", "   ", false},
        // MSBuild's node prefix, and names that only look like one.
        path_case{"node_prefix", "1>c.c", "", "c.c", false},
        path_case{"node_prefix_two_digits", "12>c.c", "", "c.c", false},
        path_case{"node_prefix_indented_name", "1>  c.c", "", "c.c", false},
        path_case{"node_prefix_then_path", "3>C:\\work\\x.c", "C:\\work", "x.c", true},
        path_case{"node_prefix_alone", "1>", "", "1>", false},
        path_case{"node_prefix_then_blanks", "1>   ", "", "1>", false},
        path_case{"no_digits", ">c.c", "", ">c.c", false},
        path_case{"letter_before", "a>b.c", "", "a>b.c", false},
        path_case{"digit_then_letter", "1a>c.c", "", "1a>c.c", false},
        // Absolute names under the root become relative.
        path_case{"posix_under_root", "/home/ci/calc/x.c", "/home/ci/calc", "x.c", true},
        path_case{"root_with_slash", "/home/ci/calc/x.c", "/home/ci/calc/", "x.c", true},
        path_case{"root_with_slashes", "/home/ci/calc/x.c", "/home/ci/calc//", "x.c", true},
        path_case{"deeper", "/home/ci/calc/lib/net/s.c", "/home/ci/calc", "lib/net/s.c", true},
        path_case{"slashes_after_root", "/home/ci/calc//./x.c", "/home/ci/calc", "x.c", true},
        path_case{"root_itself", "/home/ci/calc", "/home/ci/calc", ".", true},
        path_case{"root_itself_with_slash", "/home/ci/calc/", "/home/ci/calc", ".", true},
        path_case{"climbs_out", "/home/ci/calc/../x.c", "/home/ci/calc", "../x.c", true},
        path_case{"drive_under_root", "C:\\work\\x.c", "C:\\work", "x.c", true},
        path_case{"drive_under_slashed_root", "C:\\work\\x.c", "C:/work/", "x.c", true},
        path_case{"drive_root", "C:\\x.c", "C:\\", "x.c", true},
        path_case{"unc_under_root", "\\\\host\\share\\x.c", "\\\\host\\share", "x.c", true},
        path_case{"everything_under_slash", "/usr/include/a.h", "/", "usr/include/a.h", true},
        // Names outside the root stay absolute (with slashes).
        path_case{"drive_other_root", "C:\\work\\x.c", "D:\\work", "C:/work/x.c", false},
        path_case{"drive_posix_root", "C:\\work\\x.c", "/home/ci/calc", "C:/work/x.c", false},
        path_case{"outside_root", "/usr/include/a.h", "/home/ci/calc", "/usr/include/a.h", false},
        path_case{"prefix_of_a_directory", "/a/bc/x.c", "/a/b", "/a/bc/x.c", false},
        path_case{"compared_case_sensitively", "/Home/CI/calc/x.c", "/home/ci/calc",
                  "/Home/CI/calc/x.c", false},
        path_case{"drive_case_sensitive", "c:\\work\\x.c", "C:\\work", "c:/work/x.c", false},
        path_case{"unc_under_no_posix_root", "\\\\host\\share\\x.c", "/", "//host/share/x.c",
                  false},
        path_case{"no_root", "/home/ci/calc/x.c", "", "/home/ci/calc/x.c", false},
        path_case{"relative_root_makes_nothing_relative", "/home/ci/calc/x.c", "calc",
                  "/home/ci/calc/x.c", false},
        // `..` in the root is compared as text, never resolved.
        path_case{"dot_dot_in_root", "/home/ci/calc/x.c", "/home/ci/calc/lib/..",
                  "/home/ci/calc/x.c", false},
        // A relative name is never taken for one under the root.
        path_case{"relative_like_the_root", "home/ci/calc/x.c", "/home/ci/calc", "home/ci/calc/x.c",
                  false},
        // Everything at once.
        path_case{"all_at_once", " 2> .\\src\\main.c ", "", "src/main.c", false}),
    testing::by_name{});

TEST(clean_path_rule, root_is_kept_with_slashes_and_one_at_its_end) {
  EXPECT_EQ(path_rule("/home/ci/calc").root(), "/home/ci/calc/");
  EXPECT_EQ(path_rule("/home/ci/calc///").root(), "/home/ci/calc/");
  EXPECT_EQ(path_rule("C:\\work\\").root(), "C:/work/");
  EXPECT_EQ(path_rule("/").root(), "/");
  EXPECT_EQ(path_rule("").root(), "");
  EXPECT_EQ(path_rule("relative/dir").root(), "");
}

// Only what the rule changes is copied: a name it keeps, or only cuts at the
// ends, is a view of the name given.
TEST(clean_path_rule, copies_only_a_name_with_backslashes) {
  const path_rule rule("/home/ci/calc");
  std::string scratch;
  const std::string under = "/home/ci/calc/lib/x.c";
  const clean_name a = rule.clean(under, scratch);
  EXPECT_EQ(a.path.data(), under.data() + 14);
  const std::string blanks = "  1> ./x.c ";
  EXPECT_EQ(rule.clean(blanks, scratch).path.data(), blanks.data() + 7);
  EXPECT_TRUE(scratch.empty());
  const clean_name b = rule.clean("lib\\x.c", scratch);
  EXPECT_EQ(b.path.data(), scratch.data());
}

}  // namespace
}  // namespace diagstream::diagnostics

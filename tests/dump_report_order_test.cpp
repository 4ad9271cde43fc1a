// The reports that put errors first (markdown, html): the rows they keep of a
// stream of any length, their order, what they say they left out, and their
// sections against a baseline, driven as the dump drives them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dump/formats.h"
#include "dump/ranked_rows.h"

namespace diagstream::dump {
namespace {

// Builds one diagnostic for the tables below. The column comes last and defaults to 1, since most
// cases don't look at it. File and text are taken as views, so a caller that builds a string must
// keep it alive itself. No file (nullopt) is a case of its own, apart from an empty name.
diagnostic at(std::optional<std::string_view> file, std::uint16_t line, severity level,
              std::string_view text, std::uint16_t column = 1) {
  return diagnostic{file, line, column, text, level, 0};
}

// Flattens rows to one line each, "level file:line text", so that a single string comparison
// checks which rows were kept, their order and their fields. A row without a file shows as "-".
std::string shown(const std::vector<ranked_row>& rows) {
  std::string out;
  for (const ranked_row& r : rows)
    out += std::string(severity_name(r.level)) + ' ' + r.file.value_or("-") + ':' +
           std::to_string(r.line) + ' ' + r.text + '\n';
  return out;
}

TEST(ranked_rows, keeps_the_most_severe_then_by_file_and_line) {
  // Three warnings, four errors and one fatal error, offered out of order. The two errors at b.c:3
  // tie on level, file and line and must keep their order of arrival; the one without a file sorts
  // before those with a name.
  const diagnostic stream[] = {
      at("z.c", 1, severity::warning, "w1"),
      at("b.c", 9, severity::error, "e-late"),
      at("z.c", 2, severity::warning, "w2"),
      at("b.c", 3, severity::error, "e-early"),
      at(std::nullopt, 0, severity::error, "e-nofile"),
      at("a.c", 8, severity::warning, "w0"),
      at("z.c", 7, severity::fatal, "f"),
      at("b.c", 3, severity::error, "e-repeat"),
  };
  struct rows_case {
    // The cap on kept rows. With 2, the fatal error and the error without a file stay, which
    // leaves 3 warnings and 3 errors out; with 0 nothing is kept and all eight are counted as left
    // out.
    std::size_t most;
    std::string expected;
    std::array<std::uint64_t, 3> left_out;  // warning, error, fatal
  };
  for (const rows_case& c : {
           rows_case{
               100,
               "fatal z.c:7 f\nerror -:0 e-nofile\nerror b.c:3 e-early\nerror b.c:3 e-repeat\n"
               "error b.c:9 e-late\nwarning a.c:8 w0\nwarning z.c:1 w1\nwarning z.c:2 w2\n",
               {0, 0, 0}},
           rows_case{
               5,
               "fatal z.c:7 f\nerror -:0 e-nofile\nerror b.c:3 e-early\nerror b.c:3 e-repeat\n"
               "error b.c:9 e-late\n",
               {3, 0, 0}},
           rows_case{2, "fatal z.c:7 f\nerror -:0 e-nofile\n", {3, 3, 0}},
           rows_case{0, "", {3, 4, 1}},
       }) {
    ranked_rows rows(c.most);
    for (const diagnostic& d : stream) rows.offer(d, d.file);
    // Rows dropped by the cap still count as offered, so the total is 8 even where the cap is 0.
    EXPECT_EQ(rows.offered(), 8u);
    const std::vector<ranked_row> kept = rows.take();
    EXPECT_EQ(shown(kept), c.expected) << c.most;
    // left_out() is asked after take(), with the rows that take() handed over, so the counts by
    // level have to survive the taking.
    EXPECT_EQ(ranked_rows::left_out(rows, kept), c.left_out) << c.most;
  }
  // The array runs from warning to fatal but the text from fatal to warning: {3, 1, 2} reads as 2
  // fatal errors, 1 error, 3 warnings. A count of 1 takes the singular, and a level with none is
  // not mentioned.
  EXPECT_EQ(level_counts_text({3, 1, 2}), "2 fatal errors, 1 error, 3 warnings");
  EXPECT_EQ(level_counts_text({1, 0, 0}), "1 warning");
  EXPECT_EQ(level_counts_text({0, 0, 0}), "");
}

// A report as the dump makes it: with a baseline, each current message
// through compared() and each fixed finding through fixed().
struct finding {
  diagnostic d;
  std::optional<finding_state> state;  // none: fixed
};

// Two passes over the findings: first those with a state, then those without one, all between
// begin() and end(). Where a fixed finding stands in the list therefore makes no difference.
// Without a baseline the value of a state is not passed on; it only marks the finding as a current
// message.
std::string report(std::string_view format, const std::vector<finding>& findings,
                   format_options options) {
  text_decoder decoder("utf-8", false);
  auto f = make_formatter(format, decoder, options);
  output_buffer out;
  f->begin(out);
  for (const finding& x : findings)
    if (x.state) options.baseline ? f->compared(x.d, *x.state, out) : f->message(x.d, out);
  for (const finding& x : findings)
    if (!x.state) f->fixed(x.d, out);
  f->end(out);
  return std::string(out.written());
}

// Two new findings (a.c:5, c.c:2), two outstanding (the unchanged a.c:3 and the updated b.c:1) and
// one fixed (d.c:4). In both the new and the outstanding pair the warning comes before the error,
// so a report that kept the input order would fail the checks for errors first.
const std::vector<finding> compared_build = {
    {at("a.c", 3, severity::warning, "warning old"), finding_state::unchanged},
    {at("a.c", 5, severity::warning, "warning new one"), finding_state::new_finding},
    {at("b.c", 1, severity::error, "error promoted"), finding_state::updated},
    {at("c.c", 2, severity::error, "error new too"), finding_state::new_finding},
    {at("d.c", 4, severity::warning, "warning gone"), std::nullopt},
};

// Options with a baseline whose name holds characters that mean something in HTML (< and >) or in
// Markdown (| and the backtick), so each report has to quote or escape it. Without `rows` the
// format's own limit applies.
format_options against(std::optional<std::size_t> rows = std::nullopt) {
  format_options options;
  options.baseline = "main<b>|`.msg";
  options.max_rows = rows;
  return options;
}

TEST(markdown_baseline, new_fixed_and_outstanding_sections_name_the_baseline) {
  const std::string md = report("markdown", compared_build, against());
  // The heading counts the current build: a.c, b.c and c.c. The fixed warning in d.c adds neither
  // to the warnings nor to the files.
  EXPECT_NE(md.find("### Diagnostics: 2 errors, 2 warnings in 3 files\n"), std::string::npos) << md;
  // The name contains a backtick, so its code span needs two backticks on either side; a single
  // one would end the span inside the name.
  EXPECT_NE(md.find("\nAgainst the baseline ``main<b>|`.msg``: 2 new, 1 fixed, 2 outstanding.\n"),
            std::string::npos)
      << md;
  const std::size_t fresh = md.find("\n#### New: 1 error, 1 warning\n");
  const std::size_t fixed = md.find("\n#### Fixed: 1 warning\n");
  const std::size_t outstanding = md.find("\n#### Outstanding: 1 error, 1 warning\n");
  // These stop the test when a heading is missing, because the offsets are used below to cut the
  // report into its sections.
  ASSERT_NE(fresh, std::string::npos) << md;
  ASSERT_NE(fixed, std::string::npos) << md;
  ASSERT_NE(outstanding, std::string::npos) << md;
  EXPECT_LT(fresh, fixed);
  EXPECT_LT(fixed, outstanding);
  // Errors first in each section.
  const std::string new_rows = md.substr(fresh, fixed - fresh);
  EXPECT_LT(new_rows.find("| `c.c` | 2 | error |"), new_rows.find("| `a.c` | 5 | warning |"));
  EXPECT_NE(md.substr(fixed, outstanding - fixed).find("| `d.c` | 4 | warning | `warning gone` |"),
            std::string::npos);
  const std::string old_rows = md.substr(outstanding);
  EXPECT_LT(old_rows.find("| `b.c` | 1 | error |"), old_rows.find("| `a.c` | 3 | warning |"));

  // Each section cut by --max-rows, saying what it left out.
  const std::string cut = report("markdown", compared_build, against(1));
  // The limit holds for each section, not for the report: of the new error and the new warning the
  // error stays and 1 warning is left out.
  EXPECT_NE(cut.find("\n1 finding left out of the table (--max-rows=1): 1 warning.\n"),
            std::string::npos)
      << cut;
  EXPECT_EQ(cut.find("warning new one"), std::string::npos) << cut;
  EXPECT_NE(cut.find("error new too"), std::string::npos) << cut;

  // A section with nothing in it says so.
  const std::string clean =
      report("markdown", {{at("a.c", 3, severity::warning, "w"), finding_state::unchanged}},
             against());
  EXPECT_NE(clean.find("\n#### New: none\n"), std::string::npos) << clean;
  EXPECT_NE(clean.find("\n#### Fixed: none\n"), std::string::npos) << clean;
  // With --new-only, the new findings alone.
  format_options new_only = against();
  // The option does not filter here; the loop below picks the new findings, and the option makes
  // the report drop the other sections and their counts instead of showing them as "none".
  new_only.new_only = true;
  std::vector<finding> only_new;
  for (const finding& x : compared_build)
    if (x.state == finding_state::new_finding) only_new.push_back(x);
  const std::string fresh_only = report("markdown", only_new, new_only);
  EXPECT_NE(fresh_only.find("``main<b>|`.msg``: 2 new.\n\n#### New: 1 error, 1 warning\n"),
            std::string::npos)
      << fresh_only;
  EXPECT_EQ(fresh_only.find("Fixed"), std::string::npos) << fresh_only;
  EXPECT_EQ(fresh_only.find("Outstanding"), std::string::npos) << fresh_only;
  const std::string page_only = report("html", only_new, new_only);
  EXPECT_NE(page_only.find(".msg: 2 new.</p>"), std::string::npos) << page_only;
  EXPECT_NE(page_only.find("<h2>New findings (2)</h2>"), std::string::npos);
  EXPECT_EQ(page_only.find("Fixed findings"), std::string::npos);
  EXPECT_EQ(page_only.find("Outstanding findings"), std::string::npos);
  // Without a baseline, no sections.
  EXPECT_EQ(report("markdown", {compared_build[0]}, {}).find("####"), std::string::npos);
}

TEST(html_baseline, new_fixed_and_outstanding_sections_name_the_baseline) {
  const std::string page = report("html", compared_build, against());
  // In HTML only the angle brackets of the name are escaped; the bar and the backtick stand as
  // they are.
  EXPECT_NE(page.find("<p class=\"baseline\">Against the baseline main&lt;b&gt;|`.msg: 2 new, 1 "
                      "fixed, 2 outstanding.</p>"),
            std::string::npos)
      << page;
  const std::size_t fresh = page.find("<h2>New findings (2)</h2>");
  const std::size_t fixed = page.find("<h2>Fixed findings (1)</h2>");
  const std::size_t outstanding = page.find("<h2>Outstanding findings (2)</h2>");
  ASSERT_NE(fresh, std::string::npos) << page;
  ASSERT_NE(fixed, std::string::npos) << page;
  ASSERT_NE(outstanding, std::string::npos) << page;
  EXPECT_LT(fresh, fixed);
  EXPECT_LT(fixed, outstanding);
  const std::string new_part = page.substr(fresh, fixed - fresh);
  EXPECT_LT(new_part.find("error new too"), new_part.find("warning new one"));
  EXPECT_NE(page.substr(fixed, outstanding - fixed).find("warning gone"), std::string::npos);
  // The charts count the build, not what it fixed: three files.
  EXPECT_NE(page.find("<title>Diagnostics: 2 errors, 2 warnings in 3 files</title>"),
            std::string::npos);
  // Everything before the first section, charts included, must not mention d.c, the file whose
  // only finding is fixed.
  EXPECT_EQ(page.substr(0, fresh).find("d.c"), std::string::npos);

  const std::string cut = report("html", compared_build, against(1));
  EXPECT_NE(cut.find("<p class=\"left-out\">1 finding left out (--max-rows=1): 1 warning.</p>"),
            std::string::npos)
      << cut;
  const std::string clean =
      report("html", {{at("a.c", 3, severity::warning, "w"), finding_state::unchanged}}, against());
  EXPECT_NE(clean.find("<h2>New findings (0)</h2>\n<p>None.</p>"), std::string::npos) << clean;
}

TEST(html_rows, cut_at_max_rows_errors_first_saying_what_was_left_out) {
  std::vector<finding> many;
  std::vector<std::string> texts;
  // at() takes views, so the texts need an owner that lives until the reports are made. The views
  // are taken only after the last push_back, when no string moves any more.
  texts.reserve(6001);
  for (unsigned i = 0; i < 6000; ++i) texts.push_back("warning " + std::to_string(i));
  texts.push_back("Out of memory");
  // Warning i stands on line i + 1, so the order by line is also the order of the numbers in the
  // texts.
  for (unsigned i = 0; i < 6000; ++i)
    many.push_back({at("w.c", static_cast<std::uint16_t>(i + 1), severity::warning, texts[i]),
                    finding_state::new_finding});
  // The fatal error arrives last, long after 5000 warnings have filled the rows, and must still
  // push one of them out.
  many.push_back({at("f.c", 1, severity::fatal, texts[6000]), finding_state::new_finding});
  // The default: 5000 rows, the fatal error among them.
  const std::string page = report("html", many, {});
  // 6001 messages against 5000 rows: the fatal error and warnings 0 to 4998 stay, and warnings
  // 4999 to 5999 are the 1001 left out. Without a baseline the report speaks of messages, not
  // findings.
  EXPECT_NE(page.find("<p class=\"left-out\">1001 messages left out (--max-rows=5000): 1001 "
                      "warnings.</p>"),
            std::string::npos);
  EXPECT_NE(page.find("Out of memory"), std::string::npos);
  EXPECT_NE(page.find("warning 4998<"), std::string::npos);
  EXPECT_EQ(page.find("warning 4999<"), std::string::npos);
  format_options all;
  all.max_rows = 10000;
  EXPECT_EQ(report("html", many, all).find("left out"), std::string::npos);
}

TEST(html_rows, a_column_only_where_a_message_has_one_but_1) {
  // The only message has the default column 1, so the header has no Column and the severity cell
  // follows the line cell directly.
  const std::string ones =
      report("html", {{at("a.c", 3, severity::warning, "w"), finding_state::new_finding}}, {});
  EXPECT_EQ(ones.find("<th>Column</th>"), std::string::npos);
  EXPECT_NE(ones.find("<tr><td class=\"pos\">3</td><td class=\"warning\">"), std::string::npos);
  const std::string seven =
      report("html",
             {{at("a.c", 3, severity::warning, "w"), finding_state::new_finding},
              {at("b.c", 4, severity::error, "e", 7), finding_state::new_finding}},
             {});
  // A single column 7 brings the column in for the whole report: the row of a.c then shows its 1
  // as well.
  EXPECT_NE(seven.find("<th>Column</th>"), std::string::npos);
  EXPECT_NE(seven.find("<tr><td class=\"pos\">4</td><td class=\"pos\">7</td>"), std::string::npos);
  EXPECT_NE(seven.find("<tr><td class=\"pos\">3</td><td class=\"pos\">1</td>"), std::string::npos);
}

}  // namespace
}  // namespace diagstream::dump

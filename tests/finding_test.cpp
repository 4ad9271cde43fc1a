// The finding key and the pairing of a build's findings with a baseline's.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "diagnostics/finding_key.h"
#include "dump/baseline.h"
#include "dump/comparison.h"

namespace diagstream::dump {
namespace {

using diagnostics::fingerprint_hex;
using diagnostics::key_of;
using diagnostics::path_seed;

std::string key_text_of(std::string_view text) {
  std::string scratch;
  return std::string(diagnostics::key_text(text, scratch));
}

TEST(finding_key, the_key_text_leaves_out_the_level_positions_and_extra_blanks) {
  struct key_case {
    const char* text;
    const char* key;
  };
  for (const key_case c : {
           key_case{"warning unused variable 'x'", "unused variable 'x'"},
           key_case{"error: unused variable 'x'", "unused variable 'x'"},
           key_case{"Fatal Error: out of memory", "out of memory"},
           key_case{"fatal out of memory", "out of memory"},
           key_case{"warnings are errors", "warnings are errors"},
           key_case{"warning-free code", "warning-free code"},
           key_case{"previous definition at a.h:12:5 here", "previous definition at a.h:#:# here"},
           key_case{"see a.h(120) and b.h(7,3)", "see a.h(#) and b.h(#,#)"},
           key_case{"declared on line 40", "declared on line #"},
           key_case{"declared on Line\t\t40.", "declared on line #."},
           key_case{"  spaced   out\ttext  ", "spaced out text"},
           key_case{"C4996: 'strcpy' (deprecated)", "C4996: 'strcpy' (deprecated)"},
           key_case{"array (n) of 3", "array (n) of 3"},
           key_case{"pipeline 4 stalls", "pipeline 4 stalls"},
           key_case{"time 12:30 ratio 3:1", "time 12:# ratio 3:#"},
           key_case{"a.h:12:5: warning: and a long text that the vector loop reads sixteen "
                    "bytes at a time,  with a double blank in it",
                    "a.h:#:#: warning: and a long text that the vector loop reads sixteen bytes "
                    "at a time, with a double blank in it"},
           key_case{"unused variable 'x' [-Werror=unused-variable]",
                    "unused variable 'x' [-Wunused-variable]"},
           key_case{"unused variable 'x' [-Werror,-Wunused-variable]",
                    "unused variable 'x' [-Wunused-variable]"},
           key_case{"all warnings are errors [-Werror]", "all warnings are errors [-Werror]"},
           key_case{"", ""},
           key_case{"warning", ""},
       }) {
    EXPECT_EQ(key_text_of(c.text), c.key) << c.text;
  }
}

// The key text the plain way, a byte at a time, for texts of the letters
// that matter: what the vector scan must agree with.
std::string key_text_plainly(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto alnum = [&](char c) {
    return digit(c) || std::isalpha(static_cast<unsigned char>(c));
  };
  std::size_t at = 0;
  while (at < text.size() && blank(text[at])) ++at;
  for (const std::string word : {"fatal error", "warning", "error", "fatal"}) {
    std::string start = text.substr(at, word.size());
    for (char& c : start) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t end = at + word.size();
    if (start == word && (end == text.size() || text[end] == ':' || blank(text[end]))) {
      at = end + (end < text.size() && text[end] == ':');
      break;
    }
  }
  std::string out;
  bool pending = false;
  for (std::size_t i = at; i < text.size();) {
    if (blank(text[i])) {
      pending = true;
      ++i;
      continue;
    }
    if (pending && !out.empty()) out += ' ';
    pending = false;
    const auto digits = [&](std::size_t from) {
      std::size_t e = from;
      while (e < text.size() && digit(text[e])) ++e;
      return e - from;
    };
    if (text[i] == ':' && digits(i + 1)) {
      out += ":#";
      i += 1 + digits(i + 1);
      continue;
    }
    if (text[i] == '(' && digits(i + 1)) {
      std::size_t e = i + 1 + digits(i + 1);
      bool column = false;
      if (e < text.size() && text[e] == ',' && digits(e + 1)) {
        e += 1 + digits(e + 1);
        column = true;
      }
      if (e < text.size() && text[e] == ')') {
        out += column ? "(#,#)" : "(#)";
        i = e + 1;
        continue;
      }
    }
    if ((text[i] | 0x20) == 'l' && (i == 0 || !alnum(text[i - 1])) && i + 4 <= text.size()) {
      std::string word = text.substr(i, 4);
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::size_t e = i + 4;
      while (e < text.size() && blank(text[e])) ++e;
      if (word == "line" && e != i + 4 && digits(e)) {
        out += "line #";
        i = e + digits(e);
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

TEST(finding_key, the_vector_scan_agrees_with_a_byte_at_a_time) {
  // Texts of every length to 70 from the bytes that matter, so that each
  // falls at every place of a 16-byte load and of the last one.
  const std::string alphabet = " \t:(),0123456789lLinexw";
  std::uint32_t seed = 11;
  for (int round = 0; round < 20000; ++round) {
    seed = seed * 1103515245u + 12345u;
    std::string text(static_cast<std::size_t>((seed >> 8) % 71), 'a');
    for (char& c : text) {
      seed = seed * 1103515245u + 12345u;
      c = alphabet[(seed >> 8) % alphabet.size()];
    }
    ASSERT_EQ(key_text_of(text), key_text_plainly(text)) << "\"" << text << "\"";
  }
}

TEST(finding_key, keys_tell_paths_and_texts_apart_and_ignore_what_moves) {
  std::string scratch;
  const auto key = [&](std::string_view path, std::string_view text) {
    return key_of(path_seed(path), text, scratch);
  };
  EXPECT_EQ(key("a.c", "warning unused x"), key("a.c", "error:   unused x"));
  EXPECT_EQ(key("a.c", "see a.h:12"), key("a.c", "see a.h:40"));
  EXPECT_NE(key("a.c", "unused x"), key("b.c", "unused x"));
  EXPECT_NE(key("a.c", "unused x"), key("a.c", "unused y"));
  EXPECT_NE(key("", "unused x"), key("a.c", "unused x"));
}

TEST(finding_key, fingerprints_never_change_for_the_same_path_and_text) {
  // Reports stored by CI compare these: a change here makes every finding of
  // every stored report look new.
  std::string scratch;
  EXPECT_EQ(fingerprint_hex(key_of(path_seed("lib/net/s.c"), "warning unused x", scratch)),
            fingerprint_hex(key_of(path_seed("lib/net/s.c"), "unused x", scratch)));
  const std::string pinned =
      fingerprint_hex(key_of(path_seed("lib/net/s.c"), "unused variable 'x'", scratch));
  EXPECT_EQ(pinned.size(), 32u);
  EXPECT_EQ(pinned, "f9e284ffd6bc29835d68ec11ccf9af61");
}

// A baseline of one key at `lines`, judged against a build at `current`
// (in that order): the states, in the build's order.
struct pairing {
  std::vector<finding_state> states;
  std::vector<std::uint16_t> fixed_lines;
};

pairing pair_lines(const std::vector<std::uint16_t>& lines,
                   const std::vector<std::uint16_t>& current,
                   const std::vector<severity>& current_levels = {}) {
  baseline b;
  const finding_key key{1, 2};
  for (const std::uint16_t line : lines) b.add(key, line, line, true, severity::warning);
  b.seal();
  const baseline::range r = b.locate(key);
  for (const std::uint16_t line : current) b.claim(r, line);
  pairing result;
  for (std::size_t i = 0; i < current.size(); ++i) {
    const severity level = i < current_levels.size() ? current_levels[i] : severity::warning;
    result.states.push_back(b.compare(r, key, current[i], level).state);
  }
  const std::vector<bool> fixed = b.fixed_messages();
  for (std::size_t m = 0; m < fixed.size(); ++m)
    if (fixed[m]) result.fixed_lines.push_back(lines[m]);
  return result;
}

constexpr auto N = finding_state::new_finding;
constexpr auto U = finding_state::unchanged;

TEST(baseline, findings_pair_by_line_then_by_the_nearest_one) {
  struct pairing_case {
    const char* what;
    std::vector<std::uint16_t> baseline;
    std::vector<std::uint16_t> current;
    std::vector<finding_state> states;
    std::vector<std::uint16_t> fixed;
  };
  for (const auto& c : {
           pairing_case{"the same lines", {10, 20}, {10, 20}, {U, U}, {}},
           pairing_case{"3 at the same text now 5: 2 new, in between",
                        {10, 20, 30},
                        {10, 15, 20, 25, 30},
                        {U, N, U, N, U},
                        {}},
           pairing_case{"moved down without a patch", {10, 20}, {13, 23}, {U, U}, {}},
           pairing_case{"a new one before the moved ones takes none of them",
                        {10, 20},
                        {13, 2, 23},
                        {U, N, U},
                        {}},
           pairing_case{"one fixed", {10, 20, 30}, {10, 30}, {U, U}, {20}},
           pairing_case{"a repeat is the same finding", {10}, {10, 10, 12, 12}, {U, U, N, N}, {}},
           pairing_case{"a moved one repeated", {10}, {12, 12}, {U, U}, {}},
           pairing_case{"moved ones come in any order", {10, 30}, {32, 12}, {U, U}, {}},
           pairing_case{"the nearest proposer wins", {10}, {30, 12}, {N, U}, {}},
           pairing_case{"one nobody proposed to is taken still", {10, 30}, {12, 14}, {U, U}, {}},
       }) {
    const pairing p = pair_lines(c.baseline, c.current);
    EXPECT_EQ(p.states, c.states) << c.what;
    EXPECT_EQ(p.fixed_lines, c.fixed) << c.what;
  }
}

// The pairing rounds the plain way, every member looked at, for the large
// ranges that the baseline searches through links.
std::vector<finding_state> pair_plainly(const std::vector<std::uint16_t>& lines,
                                        const std::vector<std::uint16_t>& current) {
  struct member {
    std::uint16_t line;
    bool claimed = false, proposed = false, paired = false;
    std::uint16_t proposer = 0, paired_line = 0;
  };
  std::vector<member> base;
  for (const std::uint16_t l : lines) base.push_back({l});
  const auto dist = [](int a, int b) { return a > b ? a - b : b - a; };
  const auto nearest = [&](std::uint16_t line, auto wanted) {
    int best = -1;
    for (int i = 0; i < static_cast<int>(base.size()); ++i)
      if (wanted(base[i]) && (best < 0 || dist(base[i].line, line) < dist(base[best].line, line)))
        best = i;
    return best;
  };
  for (const std::uint16_t line : current) {
    bool exact = false;
    for (member& m : base)
      if (m.line == line) m.claimed = exact = true;
    if (exact) continue;
    const int n = nearest(line, [](const member& m) { return !m.claimed; });
    if (n < 0) continue;
    member& m = base[n];
    const int d = dist(m.line, line), had = dist(m.line, m.proposer);
    if (!m.proposed || d < had || (d == had && line < m.proposer)) {
      m.proposed = true;
      m.proposer = line;
    }
  }
  std::vector<finding_state> states;
  for (const std::uint16_t line : current) {
    int taken = -1;
    for (int i = 0; i < static_cast<int>(base.size()); ++i)
      if (base[i].line == line && (!base[i].paired || base[i].paired_line == line)) taken = i;
    if (taken < 0)
      for (int i = 0; i < static_cast<int>(base.size()); ++i)
        if (base[i].paired && base[i].paired_line == line) taken = i;
    if (taken < 0)
      for (int i = 0; i < static_cast<int>(base.size()); ++i)
        if (base[i].proposed && base[i].proposer == line && !base[i].paired && !base[i].claimed)
          taken = i;
    if (taken < 0)
      taken = nearest(line, [](const member& m) { return !m.paired && !m.claimed && !m.proposed; });
    if (taken < 0) {
      states.push_back(N);
      continue;
    }
    base[taken].paired = true;
    base[taken].paired_line = line;
    states.push_back(U);
  }
  return states;
}

TEST(baseline, large_ranges_pair_as_small_ones_do) {
  // The same text at up to 300 lines of a file, as a header's warning or a
  // crafted log has it: the links give what looking at every member gives.
  std::uint32_t seed = 7;
  const auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint16_t> lines, current;
    const std::uint32_t spread = 50 + next(900);
    for (std::uint32_t l = 1; l < spread; ++l)
      if (next(3) == 0) lines.push_back(static_cast<std::uint16_t>(l));
    for (std::uint32_t i = 0, n = 20 + next(300); i < n; ++i)
      current.push_back(static_cast<std::uint16_t>(1 + next(spread)));
    ASSERT_EQ(pair_lines(lines, current).states, pair_plainly(lines, current))
        << "round " << round << ", " << lines.size() << " baseline lines";
  }
}

TEST(baseline, a_finding_at_another_level_is_updated) {
  const pairing p = pair_lines({10, 20}, {10, 20}, {severity::error, severity::warning});
  EXPECT_EQ(p.states, (std::vector<finding_state>{finding_state::updated, U}));
}

TEST(baseline, a_line_the_patch_moved_pairs_before_the_same_number) {
  // Line 10 of the baseline is line 13 now; a new finding at line 10.
  baseline b;
  const finding_key key{1, 2};
  b.add(key, 10, 13, true, severity::warning);
  b.seal();
  const baseline::range r = b.locate(key);
  b.claim(r, 10);
  b.claim(r, 13);
  EXPECT_EQ(b.compare(r, key, 10, severity::warning).state, N);
  EXPECT_EQ(b.compare(r, key, 13, severity::warning).state, U);
}

TEST(baseline, other_keys_are_new_and_an_empty_baseline_has_nothing) {
  baseline empty;
  empty.seal();
  EXPECT_EQ(empty.compare(empty.locate({1, 2}), {1, 2}, 5, severity::warning).state, N);
  EXPECT_TRUE(empty.fixed_messages().empty());
  baseline b;
  for (std::uint64_t k = 0; k < 1000; ++k) b.add({k, k * 7919}, 1, 1, true, severity::warning);
  b.seal();
  EXPECT_EQ(b.findings(), 1000u);
  for (std::uint64_t k = 0; k < 1000; ++k)
    ASSERT_NE(b.locate({k, k * 7919}).first, b.locate({k, k * 7919}).end) << k;
  EXPECT_EQ(b.locate({5, 5}).first, b.locate({5, 5}).end);
}

TEST(baseline, value_set_holds_each_value_once) {
  value_set set;
  for (std::uint64_t v = 0; v < 5000; ++v) EXPECT_TRUE(set.insert(v * 0x9e3779b97f4a7c15ull));
  for (std::uint64_t v = 0; v < 5000; ++v) EXPECT_FALSE(set.insert(v * 0x9e3779b97f4a7c15ull));
  EXPECT_EQ(set.size(), 5000u);
}

// New findings of the levels given, counted.
comparison_counts with_new(std::initializer_list<severity> levels) {
  comparison_counts counts;
  for (const severity level : levels)
    counts.new_findings.add(diagnostic{std::string_view("a.c"), 1, 1, "x", level});
  return counts;
}

TEST(comparison, the_summary_names_new_fixed_updated_and_unchanged) {
  comparison_counts counts;
  EXPECT_EQ(comparison_summary(counts, "main.stream"),
            "0 new, 0 fixed, 0 unchanged against main.stream");
  counts = with_new({severity::warning, severity::warning, severity::error});
  counts.fixed = 2;
  counts.unchanged = 40;
  EXPECT_EQ(comparison_summary(counts, "B"),
            "3 new (1 error, 2 warnings), 2 fixed, 40 unchanged against B");
  counts = with_new({severity::error, severity::fatal});
  counts.fixed = 2;
  counts.unchanged = 40;
  counts.updated = 1;
  EXPECT_EQ(comparison_summary(counts, "B"),
            "2 new (2 errors (1 fatal)), 2 fixed, 1 updated, 40 unchanged against B");
}

}  // namespace
}  // namespace diagstream::dump

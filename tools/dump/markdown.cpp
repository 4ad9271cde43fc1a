// A GitHub-flavoured Markdown summary, for $GITHUB_STEP_SUMMARY or a merge
// request comment: the counts, then a table of the most severe messages; with
// a baseline, a table each of the new, fixed and outstanding findings.
#include <string>
#include <vector>

#include "dump/direct_formatter.h"
#include "dump/markup.h"
#include "dump/ranked_rows.h"
#include "dump/report_formats.h"
#include "dump/tally.h"

namespace diagstream::dump {
namespace {

std::string counted(std::uint64_t n, const char* noun) {
  return std::to_string(n) + ' ' + noun + (n == 1 ? "" : "s");
}

class markdown_formatter final : public direct_formatter<markdown_formatter> {
 public:
  markdown_formatter(text_decoder& decoder, std::size_t max_rows,
                     std::optional<std::string> baseline, bool new_only, const path_rule& paths)
      : direct_formatter(decoder),
        files_(paths),
        counts_(true, paths),
        baseline_(std::move(baseline)),
        new_only_(new_only),
        rows_(max_rows),
        fixed_(max_rows),
        outstanding_(max_rows) {}
  // Kept for the end: nothing is written yet.
  void put_message(const diagnostic& d, tail_writer& /*w*/) {
    counts_.add(d);
    rows_.offer(d, file_of(d));
  }
  // Each finding once, as the counts beside it count them.
  bool writes_repeats() const override { return false; }
  void compared(const diagnostic& d, finding_state state, output_buffer& /*out*/) override {
    compared_ = true;
    counts_.add(d);
    if (state == finding_state::new_finding) rows_.offer(d, file_of(d));
    else outstanding_.offer(d, file_of(d));
  }
  void fixed(const diagnostic& d, output_buffer& /*out*/) override {
    compared_ = true;
    fixed_.offer(d, file_of(d));
  }
  void incomplete(std::string_view problem) override {
    append_valid_utf8(problem, problems_.emplace_back());
  }
  void end(output_buffer& out) override {
    out += "### Diagnostics: ";
    out += summary_text(counts_);
    out += "\n\n";
    // An input not read to its end: its counts are those of what came before.
    for (const std::string& problem : problems_) {
      out += "Incomplete: ";
      append_markdown_cell(problem, out, false);
      out += "\n\n";
    }
    out += "| Level | Messages |\n|:--|--:|\n";
    for (const severity s : diagnostics::severities_most_severe_first) {
      out += "| ";
      out += severity_name(s);
      out += " | ";
      out += std::to_string(counts_.count(s));
      out += " |\n";
    }
    if (!baseline_ && !compared_) {
      table(rows_, "message", out);
      return;
    }
    out += "\nAgainst the baseline ";
    append_markdown_cell(baseline_.value_or(""), out, false);
    out += ": ";
    out += std::to_string(rows_.offered());
    if (new_only_) {
      out += " new.\n";
      section("New", rows_, out);
      return;
    }
    out += " new, ";
    out += std::to_string(fixed_.offered());
    out += " fixed, ";
    out += std::to_string(outstanding_.offered());
    out += " outstanding.\n";
    section("New", rows_, out);
    section("Fixed", fixed_, out);
    section("Outstanding", outstanding_, out);
  }

 private:
  void section(const char* title, ranked_rows& rows, output_buffer& out) {
    out += "\n#### ";
    out += title;
    out += ": ";
    if (rows.offered() == 0) {
      out += "none\n";
      return;
    }
    std::array<std::uint64_t, 3> n{};
    for (const severity s : diagnostics::severities_most_severe_first)
      n[static_cast<std::size_t>(s)] = rows.offered(s);
    out += level_counts_text(n);
    out += '\n';
    table(rows, "finding", out);
  }
  // The kept rows as a table, and a line for those left out.
  void table(ranked_rows& rows, const char* noun, output_buffer& out) {
    const std::vector<ranked_row> shown = rows.take();
    if (!shown.empty()) {
      out += "\n| File | Line | Level | Text |\n|:--|--:|:--|:--|\n";
      for (const ranked_row& row : shown) {
        out += "| ";
        if (row.file) append_markdown_cell(*row.file, out);
        out += " | ";
        if (row.line != 0) out += std::to_string(row.line);
        out += " | ";
        out += severity_name(row.level);
        out += " | ";
        append_markdown_cell(utf8(row.text), out);
        out += " |\n";
      }
    }
    const std::uint64_t left_out = rows.offered() - shown.size();
    if (left_out != 0) {
      out += "\n";
      out += counted(left_out, noun);
      out += " left out of the table (--max-rows=";
      out += std::to_string(rows.most());
      out += "): ";
      out += level_counts_text(ranked_rows::left_out(rows, shown));
      out += ".\n";
    }
  }

  // `d`'s file as the reports name it, by the path rule.
  std::optional<std::string_view> file_of(const diagnostic& d) {
    if (!d.file) return std::nullopt;
    return files_.of(d, decoder());
  }

  clean_file files_;
  tally counts_;
  std::optional<std::string> baseline_;
  bool new_only_;
  bool compared_ = false;
  ranked_rows rows_;  // with a baseline, the new findings
  ranked_rows fixed_;
  ranked_rows outstanding_;
  std::vector<std::string> problems_;
};

}  // namespace

std::unique_ptr<formatter> make_markdown_formatter(text_decoder& decoder,
                                                   const format_options& options) {
  return std::make_unique<markdown_formatter>(decoder,
                                              options.max_rows.value_or(default_markdown_rows),
                                              options.baseline, options.new_only, options.paths);
}

}  // namespace diagstream::dump

// A GitHub-flavoured Markdown summary, for $GITHUB_STEP_SUMMARY or a merge
// request comment: the counts, then a table of the first messages.
#include <string>
#include <vector>

#include "dump/direct_formatter.h"
#include "dump/markup.h"
#include "dump/report_formats.h"
#include "dump/tally.h"

namespace diagstream::dump {
namespace {

class markdown_formatter final : public direct_formatter<markdown_formatter> {
 public:
  markdown_formatter(text_decoder& decoder, std::size_t max_rows, const path_rule& paths)
      : direct_formatter(decoder), max_rows_(max_rows), files_(paths), counts_(true, paths) {}
  // Kept for the end: nothing is written yet.
  void put_message(const diagnostic& d, tail_writer& /*w*/) {
    counts_.add(d);
    if (rows_.size() < max_rows_) rows_.push_back(keep(d, decoder(), files_));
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
    if (!rows_.empty()) {
      out += "\n| File | Line | Level | Text |\n|:--|--:|:--|:--|\n";
      for (const kept_diagnostic& row : rows_) {
        out += "| ";
        if (row.file) append_markdown_cell(*row.file, out);
        out += " | ";
        if (row.line != 0) out += std::to_string(row.line);
        out += " | ";
        out += severity_name(row.level);
        out += " | ";
        append_markdown_cell(row.text, out);
        out += " |\n";
      }
    }
    const std::uint64_t left_out = counts_.messages() - rows_.size();
    if (left_out != 0) {
      out += "\n";
      out += std::to_string(left_out);
      out += (left_out == 1 ? " message" : " messages");
      out += " left out of the table (--max-rows=";
      out += std::to_string(max_rows_);
      out += ").\n";
    }
  }

 private:
  std::size_t max_rows_;
  clean_file files_;
  tally counts_;
  std::vector<kept_diagnostic> rows_;
  std::vector<std::string> problems_;
};

}  // namespace

std::unique_ptr<formatter> make_markdown_formatter(text_decoder& decoder, std::size_t max_rows,
                                                   const path_rule& paths) {
  return std::make_unique<markdown_formatter>(decoder, max_rows, paths);
}

}  // namespace diagstream::dump

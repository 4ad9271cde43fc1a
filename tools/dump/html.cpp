// One self-contained HTML page: the counts, bar charts of messages per level and
// per file, and the most severe messages grouped by file (with a baseline: the
// new, fixed and outstanding findings). No script, and a content security
// policy that would forbid one, so that the page runs nothing even if a name got
// past the escaping.
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "dump/direct_formatter.h"
#include "dump/markup.h"
#include "dump/ranked_rows.h"
#include "dump/report_formats.h"
#include "dump/tally.h"

namespace diagstream::dump {
namespace {

constexpr std::size_t charted_files = 30;

constexpr const char* page_head =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "style-src 'unsafe-inline'\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";

constexpr const char* page_style =
    "<style>\n"
    "body{font:14px/1.45 system-ui,sans-serif;margin:1.5em 2em;color:#1f2328;background:#fff}\n"
    "h1{font-size:1.5em;margin:0 0 .2em}h2{font-size:1.15em;margin:1.6em 0 .5em}\n"
    "h3{font-size:1em;margin:1.4em 0 .4em;overflow-wrap:anywhere}\n"
    "table{border-collapse:collapse}\n"
    ".chart{width:100%;max-width:64em;table-layout:fixed}\n"
    ".chart th{width:18em;text-align:left;font-weight:normal;overflow:hidden;"
    "text-overflow:ellipsis;white-space:nowrap;padding:.1em 1em .1em 0}\n"
    ".chart td.n{width:5em;text-align:right;font-variant-numeric:tabular-nums}\n"
    ".chart svg{display:block;width:100%;height:1em}\n"
    "rect.fatal{fill:#82071e}rect.error{fill:#cf222e}rect.warning{fill:#d4a72c}\n"
    "td.fatal{color:#82071e;font-weight:700}td.error{color:#cf222e;font-weight:600}"
    "td.warning{color:#9a6700;font-weight:600}\n"
    ".key span{margin-right:1.2em}.key svg{width:.8em;height:.8em;margin-right:.3em}\n"
    ".messages td,.messages th{border:1px solid #d0d7de;padding:.2em .6em;text-align:left;"
    "vertical-align:top}\n"
    ".messages td.pos{text-align:right;font-variant-numeric:tabular-nums}\n"
    ".messages td.text{font-family:ui-monospace,monospace;white-space:pre-wrap;"
    "overflow-wrap:anywhere}\n"
    ".nofile{font-style:italic}a{color:inherit}.problem{color:#cf222e;font-weight:600}\n"
    ".left-out{font-style:italic}\n"
    "</style>\n</head>\n<body>\n";

constexpr auto& levels = diagnostics::severities_most_severe_first;

void append_text(std::string_view utf8, output_buffer& out) {
  append_markup_text(utf8, out, line_breaks::pictures);
}

// A file's counts per level, for the chart of files.
struct file_group {
  std::array<std::uint64_t, 3> counts{};
  std::uint64_t total() const { return counts[0] + counts[1] + counts[2]; }
};

void put_count(std::uint64_t n, tail_writer& out) {
  if (n <= 0xFFFFFFFFu) out.number(static_cast<unsigned>(n));
  else out.put(std::to_string(n));
}

std::string counted(std::uint64_t n, const char* noun) {
  return std::to_string(n) + ' ' + noun + (n == 1 ? "" : "s");
}

// What the page makes before it passes it on.
constexpr std::size_t page_piece = 256 * 1024;

// Room for a message's row but for its text, and for a group's section but
// for its name, with some to spare.
constexpr std::size_t row_room = 160;
constexpr std::size_t section_room = 400;

// The tag of a row whose file has no group: a fixed finding's, which the
// current build's charts do not count.
constexpr std::uint64_t no_group = ~std::uint64_t{0};

class html_formatter final : public direct_formatter<html_formatter> {
 public:
  html_formatter(text_decoder& decoder, std::size_t max_rows, std::optional<std::string> baseline,
                 bool new_only, const path_rule& paths)
      : direct_formatter(decoder),
        baseline_(std::move(baseline)),
        files_(paths),
        new_only_(new_only),
        rows_(max_rows),
        fixed_(max_rows),
        outstanding_(max_rows) {}
  // Counted, and kept if among the rows shown: the page is made at the end.
  void put_message(const diagnostic& d, tail_writer& /*w*/) {
    const std::uint64_t group = count(d);
    rows_.offer(d, file_of_group(group), group);
  }
  // Each finding once, as the counts beside it count them.
  bool writes_repeats() const override { return false; }
  void compared(const diagnostic& d, finding_state state, output_buffer& /*out*/) override {
    compared_ = true;
    const std::uint64_t group = count(d);
    if (state == finding_state::new_finding) rows_.offer(d, file_of_group(group), group);
    else outstanding_.offer(d, file_of_group(group), group);
  }
  void fixed(const diagnostic& d, output_buffer& /*out*/) override {
    compared_ = true;
    // By the path rule too, but in no group: the charts count the build.
    std::optional<std::string_view> file;
    if (d.file) file = files_.of(d, decoder());
    fixed_.offer(d, file, no_group);
  }

  void incomplete(std::string_view problem) override {
    append_valid_utf8(problem, problems_.emplace_back());
  }
  // The page, passed on whenever a piece of it is made.
  void end(output_buffer& out) override {
    const bool against = baseline_ || compared_;
    std::vector<section_rows> parts;
    parts.push_back({against ? "New findings" : "Messages by file", "finding", rows_.take(), {}});
    if (against && !new_only_) {
      parts.push_back({"Fixed findings", "finding", fixed_.take(), {}});
      parts.push_back({"Outstanding findings", "finding", outstanding_.take(), {}});
    } else {
      parts[0].noun = "message";
    }
    // The column only where a row has one other than 1, as the filter
    // writes 1 for every message.
    with_column_ = false;
    first_section_.assign(groups_.size(), 0);
    std::size_t next_section = 0;
    for (section_rows& part : parts) {
      for (const ranked_row& row : part.rows)
        if (row.line != 0 && row.column > 1) with_column_ = true;
      part.sections = sections_of(part.rows);
      for (const std::vector<std::size_t>& rows : part.sections) {
        ++next_section;
        const std::uint64_t group = part.rows[rows[0]].tag;
        if (group != no_group && first_section_[group] == 0) first_section_[group] = next_section;
      }
    }

    const std::string summary = summary_text(counts_, groups_.size() - (no_file_group_ ? 1 : 0));
    out += page_head;
    out += "<title>Diagnostics: ";
    out += summary;
    out += "</title>\n";
    out += page_style;
    out += "<h1>Diagnostics</h1>\n<p class=\"summary\">";
    out += summary;
    out += "</p>\n";
    // An input not read to its end: what is shown is what came before.
    for (const std::string& problem : problems_) {
      out += "<p class=\"problem\">Incomplete: ";
      append_text(problem, out);
      out += "</p>\n";
    }
    if (against) {
      out += "<p class=\"baseline\">Against the baseline ";
      append_text(baseline_.value_or(""), out);
      out += ": ";
      out += std::to_string(rows_.offered());
      if (new_only_) {
        out += " new.</p>\n";
      } else {
        out += " new, ";
        out += std::to_string(fixed_.offered());
        out += " fixed, ";
        out += std::to_string(outstanding_.offered());
        out += " outstanding.</p>\n";
      }
    }
    if (groups_.empty() && fixed_.offered() == 0) {
      out += "<p>No messages.</p>\n</body>\n</html>\n";
      return;
    }
    if (!groups_.empty()) {
      level_chart(out);
      file_chart(out);
    }
    std::size_t section = 0;
    const ranked_rows* keepers[] = {&rows_, &fixed_, &outstanding_};
    for (std::size_t p = 0; p < parts.size(); ++p) {
      const section_rows& part = parts[p];
      const ranked_rows& keeper = *keepers[p];
      out += "<h2>";
      out += part.title;
      if (against) {
        out += " (";
        out += std::to_string(keeper.offered());
        out += ')';
      }
      out += "</h2>\n";
      if (against && keeper.offered() == 0) out += "<p>None.</p>\n";
      for (const std::vector<std::size_t>& rows : part.sections)
        if (!group_section(part.rows, rows, ++section, out)) return;  // nothing more can be written
      const std::uint64_t left_out = keeper.offered() - part.rows.size();
      if (left_out != 0) {
        out += "<p class=\"left-out\">";
        out += counted(left_out, part.noun);
        out += " left out (--max-rows=";
        out += std::to_string(keeper.most());
        out += "): ";
        out += level_counts_text(ranked_rows::left_out(keeper, part.rows));
        out += ".</p>\n";
      }
    }
    out += "</body>\n</html>\n";
  }

 private:
  // A part of the page: its rows in the order shown, and its sections, each
  // the rows of one file in that order (the files by their first row).
  struct section_rows {
    const char* title;
    const char* noun;
    std::vector<ranked_row> rows;
    std::vector<std::vector<std::size_t>> sections;
  };
  static std::vector<std::vector<std::size_t>> sections_of(const std::vector<ranked_row>& rows) {
    std::vector<std::vector<std::size_t>> sections;
    std::map<std::optional<std::string_view>, std::size_t> section_of;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto [at, added] = section_of.try_emplace(file_of(rows[i]), sections.size());
      if (added) sections.emplace_back();
      sections[at->second].push_back(i);
    }
    return sections;
  }

  // Counts `d` for the summary and the charts; the number of its file's group.
  std::uint64_t count(const diagnostic& d) {
    counts_.add(d);
    const std::size_t group = group_of(d);
    ++groups_[group].counts[static_cast<std::size_t>(d.level)];
    return group;
  }
  // The group of `d`'s file: looked for by its name under the path rule, and
  // only when the file is not that of the message before.
  std::size_t group_of(const diagnostic& d) {
    if (last_file_.same(d)) return last_group_;
    key_.clear();
    key_.push_back(d.file ? 'f' : '-');
    if (d.file) key_.append(files_.of(d, decoder()));
    const auto found = keys_.insert(key_);
    if (found.added) {
      groups_.emplace_back();
      if (!d.file) no_file_group_ = true;
    }
    last_file_.take(d);
    last_group_ = found.number;
    return last_group_;
  }
  // A group's file name, UTF-8, by the path rule.
  std::string_view group_name(std::size_t group) const { return keys_[group].substr(1); }
  bool named(std::size_t group) const { return keys_[group][0] == 'f'; }
  std::optional<std::string_view> file_of_group(std::size_t group) const {
    if (!named(group)) return std::nullopt;
    return group_name(group);
  }

  void level_chart(output_buffer& out) const {
    std::uint64_t most = 0;
    for (severity s : levels) most = std::max(most, counts_.count(s));
    out += "<h2>Messages per level</h2>\n<table class=\"chart\">\n";
    for (severity s : levels) {
      const std::string_view name = severity_name(s);
      out += "<tr><th>";
      out += name;
      out += "</th><td>";
      std::array<std::uint64_t, 3> one{};
      one[static_cast<std::size_t>(s)] = counts_.count(s);
      bar(one, most, out);
      out += "</td><td class=\"n\">";
      out += std::to_string(counts_.count(s));
      out += "</td></tr>\n";
    }
    out += "</table>\n";
  }

  void file_chart(output_buffer& out) {
    // The most messages first; of as many, the first seen first.
    std::vector<std::size_t> order(groups_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::size_t shown = std::min(order.size(), charted_files);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown),
                      order.end(), [&](std::size_t a, std::size_t b) {
                        const std::uint64_t ta = groups_[a].total(), tb = groups_[b].total();
                        return ta != tb ? ta > tb : a < b;
                      });
    const std::uint64_t most = groups_[order[0]].total();
    out += "<h2>Messages per file</h2>\n<p class=\"key\">";
    for (severity s : levels) {
      out += "<span><svg viewBox=\"0 0 1 1\"><rect class=\"";
      out += severity_name(s);
      out += "\" width=\"1\" height=\"1\"/></svg>";
      out += severity_name(s);
      out += "</span>";
    }
    out += "</p>\n<table class=\"chart\">\n";
    for (std::size_t k = 0; k < shown; ++k) {
      const std::size_t i = order[k];
      const file_group& group = groups_[i];
      // The name in full as a tooltip: the cell cuts long ones. A link to
      // its first section, where a row of it is shown.
      if (first_section_[i] != 0) {
        out += "<tr><th><a href=\"#s";
        out += std::to_string(first_section_[i]);
        out += "\" title=\"";
      } else {
        out += "<tr><th><span title=\"";
      }
      if (named(i)) append_text(group_name(i), out);
      else out += "no file";
      out += "\">";
      append_group_name(i, out);
      out += first_section_[i] != 0 ? "</a></th><td>" : "</span></th><td>";
      bar(group.counts, most, out);
      out += "</td><td class=\"n\">";
      out += std::to_string(group.total());
      out += "</td></tr>\n";
    }
    out += "</table>\n";
    if (order.size() > shown) {
      const std::size_t rest = order.size() - shown;
      out += "<p>";
      out += std::to_string(rest);
      out += (rest == 1 ? " more file" : " more files");
      // Below, unless --max-rows left some out.
      const bool all_below =
          std::all_of(order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                      [&](std::size_t i) { return first_section_[i] != 0; });
      out +=
          all_below ? " with fewer messages, listed below.</p>\n" : " with fewer messages.</p>\n";
    }
  }

  // A bar of the counts per level, scaled so that `most` fills the width
  // (in percent of it, so that the bar stretches with the column).
  static void bar(const std::array<std::uint64_t, 3>& counts, std::uint64_t most,
                  output_buffer& out) {
    out += "<svg aria-hidden=\"true\">";
    double x = 0;
    for (severity s : levels) {
      const std::uint64_t n = counts[static_cast<std::size_t>(s)];
      if (n == 0 || most == 0) continue;
      const double width = 100.0 * static_cast<double>(n) / static_cast<double>(most);
      out += "<rect class=\"";
      out += severity_name(s);
      out += "\" x=\"";
      out += std::to_string(x);
      out += "%\" width=\"";
      out += std::to_string(width);
      out += "%\" height=\"100%\"/>";
      x += width;
    }
    out += "</svg>";
  }

  void append_group_name(std::size_t group, output_buffer& out) {
    if (named(group)) {
      append_text(group_name(group), out);
    } else {
      out += "<span class=\"nofile\">no file</span>";
    }
  }

  // The section of one file's rows, number `number` on the page; false if a
  // piece of it could not be written.
  bool group_section(const std::vector<ranked_row>& all, const std::vector<std::size_t>& rows,
                     std::size_t number, output_buffer& out) {
    const ranked_row& first = all[rows[0]];
    {
      const std::string_view name = first.file ? std::string_view(*first.file) : std::string_view();
      tail_writer w(out, section_room + name.size());
      w.put("<section id=\"s");
      put_count(number, w);
      w.put("\">\n<h3>");
      if (first.file) put_markup_text(name, w, line_breaks::pictures);
      else w.put("<span class=\"nofile\">no file</span>");
      w.put(" (");
      put_count(rows.size(), w);
      w.put(rows.size() == 1 ? " message" : " messages");
      w.put(")</h3>\n");
      w.put(with_column_ ? "<table class=\"messages\">\n<thead><tr><th>Line</th><th>Column</th>"
                           "<th>Level</th><th>Message</th></tr></thead>\n<tbody>\n"
                         : "<table class=\"messages\">\n<thead><tr><th>Line</th>"
                           "<th>Level</th><th>Message</th></tr></thead>\n<tbody>\n");
    }
    for (const std::size_t i : rows) {
      if (!out.pass_on(page_piece)) return false;
      const ranked_row& row = all[i];
      const std::string_view text = utf8(row.text);
      tail_writer w(out, row_room + text.size());
      // Line and column 0 are no real position: left empty, and a column
      // with the line it would be in.
      w.put("<tr><td class=\"pos\">");
      if (row.line != 0) w.number(row.line);
      if (with_column_) {
        w.put("</td><td class=\"pos\">");
        if (row.line != 0 && row.column != 0) w.number(row.column);
      }
      w.put("</td><td class=\"");
      w.put(severity_name(row.level));
      w.put("\">");
      w.put(severity_name(row.level));
      w.put("</td><td class=\"text\">");
      put_markup_text(text, w, line_breaks::pictures);
      w.put("</td></tr>\n");
    }
    {
      tail_writer w(out, 32);
      w.put("</tbody>\n</table>\n</section>\n");
    }
    return out.pass_on(page_piece);
  }

  std::optional<std::string> baseline_;
  clean_file files_;
  bool new_only_;
  bool compared_ = false;
  tally counts_{false};  // the files are the named groups
  // The groups, numbered as their keys: "f" and the name by the path rule,
  // or "-".
  string_index keys_;
  std::vector<file_group> groups_;
  bool no_file_group_ = false;
  std::string key_;
  // The group of the last message.
  last_file last_file_;
  std::size_t last_group_ = 0;
  // The rows shown (with a baseline: of the new findings), of the fixed and
  // the outstanding findings.
  ranked_rows rows_;
  ranked_rows fixed_;
  ranked_rows outstanding_;
  bool with_column_ = false;
  // The number of each group's first section on the page; 0 for none.
  std::vector<std::size_t> first_section_;
  std::vector<std::string> problems_;
};

}  // namespace

std::unique_ptr<formatter> make_html_formatter(text_decoder& decoder,
                                               const format_options& options) {
  return std::make_unique<html_formatter>(decoder, options.max_rows.value_or(default_html_rows),
                                          options.baseline, options.new_only, options.paths);
}

}  // namespace diagstream::dump

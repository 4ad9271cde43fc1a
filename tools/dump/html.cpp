// One self-contained HTML page: the counts, bar charts of messages per level and
// per file, and the messages grouped by file. No script, and a content security
// policy that would forbid one, so that the page runs nothing even if a name got
// past the escaping.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "markup.h"
#include "report_formats.h"
#include "tally.h"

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
    "rect.error{fill:#cf222e}rect.warning{fill:#d4a72c}rect.note{fill:#218bff}\n"
    "td.error{color:#cf222e;font-weight:600}td.warning{color:#9a6700;font-weight:600}"
    "td.note{color:#0969da}\n"
    ".key span{margin-right:1.2em}.key svg{width:.8em;height:.8em;margin-right:.3em}\n"
    ".messages td,.messages th{border:1px solid #d0d7de;padding:.2em .6em;text-align:left;"
    "vertical-align:top}\n"
    ".messages td.pos{text-align:right;font-variant-numeric:tabular-nums}\n"
    ".messages td.text{font-family:ui-monospace,monospace;white-space:pre-wrap;"
    "overflow-wrap:anywhere}\n"
    ".nofile{font-style:italic}a{color:inherit}.problem{color:#cf222e;font-weight:600}\n"
    "</style>\n</head>\n<body>\n";

constexpr severity levels[] = {severity::error, severity::warning, severity::note};

void append_text(std::string_view utf8, std::string& out) {
  append_markup_text(utf8, out, line_breaks::pictures);
}

struct file_group {
  std::optional<std::string> name;  // UTF-8; none for messages without a file
  std::array<std::uint64_t, 3> counts{};
  std::vector<kept_diagnostic> messages;
  std::uint64_t total() const { return counts[0] + counts[1] + counts[2]; }
};

class html_formatter final : public formatter {
 public:
  explicit html_formatter(text_decoder& decoder) : decoder_(decoder) {}
  void message(const diagnostic& d, std::string& /*out*/) override {
    counts_.add(d);
    // Grouped by the name's bytes, as the summary counts files.
    std::string key(d.file ? "f" : "-");
    if (d.file) key += *d.file;
    auto [it, added] = index_.try_emplace(std::move(key), groups_.size());
    if (added) {
      groups_.emplace_back();
      if (d.file) decoder_.append_utf8(*d.file, groups_.back().name.emplace());
    }
    file_group& group = groups_[it->second];
    ++group.counts[static_cast<std::size_t>(d.level)];
    kept_diagnostic kept =
        keep(diagnostic{std::nullopt, d.line, d.column, d.text, d.level}, decoder_);
    group.messages.push_back(std::move(kept));
  }

  void incomplete(std::string_view problem) override {
    append_valid_utf8(problem, problems_.emplace_back());
  }
  void end(std::string& out) override {
    const std::string summary = summary_text(counts_);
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
    if (groups_.empty()) {
      out += "<p>No messages.</p>\n</body>\n</html>\n";
      return;
    }
    level_chart(out);
    file_chart(out);
    out += "<h2>Messages by file</h2>\n";
    for (std::size_t i = 0; i < groups_.size(); ++i) group_section(i, out);
    out += "</body>\n</html>\n";
  }

 private:
  void level_chart(std::string& out) const {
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

  void file_chart(std::string& out) const {
    std::vector<std::size_t> order(groups_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return groups_[a].total() > groups_[b].total();
    });
    const std::size_t shown = std::min(order.size(), charted_files);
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
      const file_group& group = groups_[order[k]];
      // The name in full as a tooltip: the cell cuts long ones.
      out += "<tr><th><a href=\"#f";
      out += std::to_string(order[k] + 1);
      out += "\" title=\"";
      if (group.name) append_text(*group.name, out);
      else out += "no file";
      out += "\">";
      group_name(group, out);
      out += "</a></th><td>";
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
      out += " with fewer messages, listed below.</p>\n";
    }
  }

  // A bar of the counts per level, scaled so that `most` fills the width
  // (in percent of it, so that the bar stretches with the column).
  static void bar(const std::array<std::uint64_t, 3>& counts, std::uint64_t most,
                  std::string& out) {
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

  static void group_name(const file_group& group, std::string& out) {
    if (group.name) {
      append_text(*group.name, out);
    } else {
      out += "<span class=\"nofile\">no file</span>";
    }
  }

  void group_section(std::size_t i, std::string& out) const {
    const file_group& group = groups_[i];
    out += "<section id=\"f";
    out += std::to_string(i + 1);
    out += "\">\n<h3>";
    group_name(group, out);
    out += " (";
    out += std::to_string(group.total());
    out += (group.total() == 1 ? " message" : " messages");
    out += ")</h3>\n";
    out +=
        "<table class=\"messages\">\n<thead><tr><th>Line</th><th>Column</th><th>Level</th>"
        "<th>Message</th></tr></thead>\n<tbody>\n";
    for (const kept_diagnostic& m : group.messages) {
      // Line and column 0 are no real position: left empty.
      out += "<tr><td class=\"pos\">";
      if (m.line != 0) out += std::to_string(m.line);
      out += "</td><td class=\"pos\">";
      if (m.column != 0) out += std::to_string(m.column);
      out += "</td><td class=\"";
      out += severity_name(m.level);
      out += "\">";
      out += severity_name(m.level);
      out += "</td><td class=\"text\">";
      append_text(m.text, out);
      out += "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n</section>\n";
  }

  text_decoder& decoder_;
  tally counts_;
  std::vector<file_group> groups_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::string> problems_;
};

}  // namespace

std::unique_ptr<formatter> make_html_formatter(text_decoder& decoder) {
  return std::make_unique<html_formatter>(decoder);
}

}  // namespace diagstream::dump

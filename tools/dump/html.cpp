// One self-contained HTML page: the counts, bar charts of messages per level and
// per file, and the messages grouped by file. No script, and a content security
// policy that would forbid one, so that the page runs nothing even if a name got
// past the escaping.
#include <algorithm>
#include <array>
#include <deque>
#include <string>
#include <vector>

#include "dump/direct_formatter.h"
#include "dump/markup.h"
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
    "</style>\n</head>\n<body>\n";

constexpr auto& levels = diagnostics::severities_most_severe_first;

void append_text(std::string_view utf8, output_buffer& out) {
  append_markup_text(utf8, out, line_breaks::pictures);
}

// What a page holds for every message until the end, in 16 bytes: where its
// text (decoded to UTF-8) starts in the arena, its level, line and column, and
// the next message of its file. Its text ends where the next message's starts.
class kept_message {
 public:
  static constexpr unsigned start_bits = 46;
  static constexpr unsigned next_bits = 48;
  static constexpr std::uint64_t no_next = (std::uint64_t{1} << next_bits) - 1;
  kept_message(std::uint64_t text_start, severity level, std::uint16_t line, std::uint16_t column)
      : start_level_line_(text_start | std::uint64_t{static_cast<unsigned>(level)} << start_bits |
                          std::uint64_t{line} << 48),
        next_column_(no_next | std::uint64_t{column} << 48) {}
  std::uint64_t text_start() const {
    return start_level_line_ & ((std::uint64_t{1} << start_bits) - 1);
  }
  severity level() const { return static_cast<severity>((start_level_line_ >> start_bits) & 3); }
  std::uint16_t line() const { return static_cast<std::uint16_t>(start_level_line_ >> 48); }
  std::uint16_t column() const { return static_cast<std::uint16_t>(next_column_ >> 48); }
  std::uint64_t next() const { return next_column_ & no_next; }
  void set_next(std::uint64_t next) { next_column_ = (next_column_ & ~no_next) | next; }

 private:
  std::uint64_t start_level_line_;
  std::uint64_t next_column_;
};

// A file's messages, as the first and last of a chain through kept_message.
struct file_group {
  std::array<std::uint64_t, 3> counts{};
  std::uint64_t first = kept_message::no_next;
  std::uint64_t last = kept_message::no_next;
  std::uint64_t total() const { return counts[0] + counts[1] + counts[2]; }
};

void put_count(std::uint64_t n, tail_writer& out) {
  if (n <= 0xFFFFFFFFu) out.number(static_cast<unsigned>(n));
  else out.put(std::to_string(n));
}

// What the page makes before it passes it on.
constexpr std::size_t page_piece = 256 * 1024;

// Room for a message's row but for its text, and for a group's section but
// for its name, with some to spare.
constexpr std::size_t row_room = 160;
constexpr std::size_t section_room = 400;
// Most bytes put_markup_text() writes for one byte.
constexpr std::size_t markup_growth = 6;

class html_formatter final : public direct_formatter<html_formatter> {
 public:
  html_formatter(text_decoder& decoder, const path_rule& paths)
      : direct_formatter(decoder), files_(paths) {}
  // Kept for the page, made at the end: nothing is written yet.
  void put_message(const diagnostic& d, tail_writer& /*w*/) {
    counts_.add(d);
    const std::uint64_t number = messages_.size();
    file_group& group = groups_[group_of(d)];
    ++group.counts[static_cast<std::size_t>(d.level)];
    if (group.last == kept_message::no_next) group.first = number;
    else messages_[group.last].set_next(number);
    group.last = number;
    messages_.emplace_back(texts_.add(utf8(d.text)), d.level, d.line, d.column);
  }

  void incomplete(std::string_view problem) override {
    append_valid_utf8(problem, problems_.emplace_back());
  }
  // The page, passed on whenever a piece of it is made.
  void end(output_buffer& out) override {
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
    if (groups_.empty()) {
      out += "<p>No messages.</p>\n</body>\n</html>\n";
      return;
    }
    level_chart(out);
    file_chart(out);
    out += "<h2>Messages by file</h2>\n";
    // Made in one string, room for the most the page can take is asked for
    // at once, so that it is never copied to a larger one (only what is
    // written of it is ever touched).
    if (!out.draining()) out.reserve(out.size() + sections_bound());
    for (std::size_t i = 0; i < groups_.size(); ++i)
      if (!group_section(i, out)) return;  // nothing more can be written
    out += "</body>\n</html>\n";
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
  std::string_view message_text(std::uint64_t number) const {
    const std::uint64_t next =
        number + 1 < messages_.size() ? messages_[number + 1].text_start() : texts_.end();
    return texts_.piece(messages_[number].text_start(), next);
  }

  // The most that the sections of every group can take.
  std::size_t sections_bound() const {
    std::size_t bound = 0;
    for (std::size_t i = 0; i < groups_.size(); ++i)
      bound += section_room + markup_growth * keys_[i].size();  // the names are UTF-8 already
    return bound + messages_.size() * row_room + markup_growth * texts_.end();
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
      // The name in full as a tooltip: the cell cuts long ones.
      out += "<tr><th><a href=\"#f";
      out += std::to_string(i + 1);
      out += "\" title=\"";
      if (named(i)) append_text(group_name(i), out);
      else out += "no file";
      out += "\">";
      append_group_name(i, out);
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

  // A group's section; false if a piece of it could not be written.
  bool group_section(std::size_t i, output_buffer& out) {
    const file_group& group = groups_[i];
    const std::string_view name = named(i) ? group_name(i) : std::string_view();
    {
      tail_writer w(out, section_room + name.size());
      w.put("<section id=\"f");
      put_count(i + 1, w);
      w.put("\">\n<h3>");
      if (named(i)) put_markup_text(name, w, line_breaks::pictures);
      else w.put("<span class=\"nofile\">no file</span>");
      w.put(" (");
      put_count(group.total(), w);
      w.put(group.total() == 1 ? " message" : " messages");
      w.put(")</h3>\n");
      w.put(
          "<table class=\"messages\">\n<thead><tr><th>Line</th><th>Column</th><th>Level</th>"
          "<th>Message</th></tr></thead>\n<tbody>\n");
    }
    for (std::uint64_t m = group.first; m != kept_message::no_next; m = messages_[m].next()) {
      if (!out.pass_on(page_piece)) return false;
      const kept_message& kept = messages_[m];
      const std::string_view text = message_text(m);
      tail_writer w(out, row_room + text.size());
      // Line and column 0 are no real position: left empty, and a column
      // with the line it would be in.
      w.put("<tr><td class=\"pos\">");
      if (kept.line() != 0) w.number(kept.line());
      w.put("</td><td class=\"pos\">");
      if (kept.line() != 0 && kept.column() != 0) w.number(kept.column());
      w.put("</td><td class=\"");
      w.put(severity_name(kept.level()));
      w.put("\">");
      w.put(severity_name(kept.level()));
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

  tally counts_{false};  // the files are the named groups
  // The groups, numbered as their keys: "f" and the name's bytes, or "-".
  string_index keys_;
  std::vector<file_group> groups_;
  bool no_file_group_ = false;
  std::string key_;
  clean_file files_;
  // The group of the last message.
  last_file last_file_;
  std::size_t last_group_ = 0;
  // Every message, in stream order, and their texts.
  std::deque<kept_message> messages_;
  byte_arena texts_;
  std::vector<std::string> problems_;
};

}  // namespace

std::unique_ptr<formatter> make_html_formatter(text_decoder& decoder, const path_rule& paths) {
  return std::make_unique<html_formatter>(decoder, paths);
}

}  // namespace diagstream::dump

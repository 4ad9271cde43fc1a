// Checkstyle XML, as Jenkins' warnings plug-in, reviewdog and review tools load it.
#include <string>

#include "dump/direct_formatter.h"
#include "dump/markup.h"
#include "dump/report_formats.h"

namespace diagstream::dump {
namespace {

// Checkstyle has no level above error; the source still tells a fatal one.
std::string_view checkstyle_severity(severity s) {
  return s == severity::warning ? "warning" : "error";
}

// Room for the fixed pieces of one <error> element and a </file> before it.
constexpr std::size_t error_room = 128;

// One <file> element for each run of messages of the same file, in stream order.
class checkstyle_formatter final : public direct_formatter<checkstyle_formatter> {
 public:
  checkstyle_formatter(text_decoder& decoder, const path_rule& paths)
      : direct_formatter(decoder), paths_(paths) {}
  void begin(output_buffer& out) override {
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<checkstyle version=\"4.3\">\n";
  }
  void put_message(const diagnostic& d, tail_writer& w) {
    // A name spelled otherwise (lib\x.c after lib/x.c) is the same file.
    const bool same_file = (open_ && file_.same(d)) || open_file(d);
    // The source is the code the text names, else the level.
    const std::string_view rule = rule_of(d.text);
    w.ensure(error_room + rule.size() + (same_file ? 0 : opening_.size()) + d.text.size());
    if (!same_file) {
      if (was_open_) w.put("</file>\n");
      w.put_run(opening_);
    }
    w.put("<error");
    // Line and column 0 are no real position: left out, and a column with
    // the line it would be in.
    if (d.line != 0) {
      w.put(" line=\"");
      w.number(d.line);
      w.put('"');
    }
    if (d.line != 0 && d.column != 0) {
      w.put(" column=\"");
      w.number(d.column);
      w.put('"');
    }
    w.put(" severity=\"");
    w.put(checkstyle_severity(d.level));
    w.put("\" message=\"");
    {
      cursor c(w);
      put_text<markup_special, escape_markup<line_breaks::references>>(d.text, c, w);
    }
    w.put("\" source=\"diagstream.");
    w.put(rule.empty() ? severity_name(d.level) : rule);
    w.put("\"/>\n");
  }
  void next_input(output_buffer& out) override { close_file(out); }
  void end(output_buffer& out) override {
    close_file(out);
    out += "</checkstyle>\n";
  }

 private:
  // Makes the <file> opening for `d`'s file, written before its message;
  // true (and nothing to write) where it is the one open.
  bool open_file(const diagnostic& d) {
    file_.take(d);
    next_opening_.assign("<file name=\"");
    append_markup_text(d.file ? paths_.clean(utf8(*d.file), cleaned_).path : no_file_path,
                       next_opening_, line_breaks::references);
    next_opening_ += "\">\n";
    if (open_ && next_opening_ == opening_) return true;
    opening_.swap(next_opening_);
    was_open_ = open_;
    open_ = true;
    return false;
  }
  void close_file(output_buffer& out) {
    if (open_) out += "</file>\n";
    open_ = false;
  }

  bool open_ = false;
  bool was_open_ = false;
  last_file file_;
  path_rule paths_;
  std::string cleaned_;  // a name the rule made anew
  std::string opening_;  // <file name="...">, escaped
  std::string next_opening_;
};

}  // namespace

std::unique_ptr<formatter> make_checkstyle_formatter(text_decoder& decoder,
                                                     const path_rule& paths) {
  return std::make_unique<checkstyle_formatter>(decoder, paths);
}

}  // namespace diagstream::dump

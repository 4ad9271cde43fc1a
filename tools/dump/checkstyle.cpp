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
  explicit checkstyle_formatter(text_decoder& decoder) : direct_formatter(decoder) {}
  void begin(output_buffer& out) override {
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<checkstyle version=\"4.3\">\n";
  }
  void put_message(const diagnostic& d, tail_writer& w) {
    const bool same_file = open_ && file_.same(d);
    if (!same_file) open_file(d);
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
  // Makes the <file> opening for `d`'s file, written before its message.
  void open_file(const diagnostic& d) {
    was_open_ = open_;
    open_ = true;
    file_.take(d);
    opening_.assign("<file name=\"");
    append_markup_text(d.file ? utf8(*d.file) : no_file_path, opening_, line_breaks::references);
    opening_ += "\">\n";
  }
  void close_file(output_buffer& out) {
    if (open_) out += "</file>\n";
    open_ = false;
  }

  bool open_ = false;
  bool was_open_ = false;
  last_file file_;
  std::string opening_;  // <file name="...">, escaped
};

}  // namespace

std::unique_ptr<formatter> make_checkstyle_formatter(text_decoder& decoder) {
  return std::make_unique<checkstyle_formatter>(decoder);
}

}  // namespace diagstream::dump

// Checkstyle XML, as Jenkins' warnings plug-in, reviewdog and review tools load it.
#include <string>

#include "markup.h"
#include "report_formats.h"

namespace diagstream::dump {
namespace {

std::string_view checkstyle_severity(severity s) {
  switch (s) {
    case severity::error: return "error";
    case severity::warning: return "warning";
    case severity::note: return "info";
  }
  return "info";
}

// One <file> element for each run of messages of the same file, in stream order.
class checkstyle_formatter final : public formatter {
 public:
  explicit checkstyle_formatter(text_decoder& decoder) : decoder_(decoder) {}
  void begin(std::string& out) override {
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<checkstyle version=\"4.3\">\n";
  }
  void message(const diagnostic& d, std::string& out) override {
    const std::string_view name = d.file ? *d.file : no_file_path;
    if (!open_ || name != file_ || d.file.has_value() != named_) {
      close_file(out);
      open_ = true;
      named_ = d.file.has_value();
      file_.assign(name);
      out += "<file name=\"";
      append(d.file ? utf8(*d.file) : no_file_path, out);
      out += "\">\n";
    }
    out += "<error";
    // Line and column 0 are no real position: left out.
    if (d.line != 0) out += " line=\"" + std::to_string(d.line) + '"';
    if (d.column != 0) out += " column=\"" + std::to_string(d.column) + '"';
    out += " severity=\"";
    out += checkstyle_severity(d.level);
    out += "\" message=\"";
    append(utf8(d.text), out);
    out += "\" source=\"diagstream.";
    out += severity_name(d.level);
    out += "\"/>\n";
  }
  void next_input(std::string& out) override { close_file(out); }
  void end(std::string& out) override {
    close_file(out);
    out += "</checkstyle>\n";
  }

 private:
  void close_file(std::string& out) {
    if (open_) out += "</file>\n";
    open_ = false;
  }
  static void append(std::string_view utf8, std::string& out) {
    append_markup_text(utf8, out, line_breaks::references);
  }
  // `bytes` as UTF-8; valid until the next call.
  std::string_view utf8(std::string_view bytes) { return decoder_.utf8(bytes, utf8_); }

  text_decoder& decoder_;
  std::string utf8_;
  bool open_ = false;
  bool named_ = false;
  std::string file_;
};

}  // namespace

std::unique_ptr<formatter> make_checkstyle_formatter(text_decoder& decoder) {
  return std::make_unique<checkstyle_formatter>(decoder);
}

}  // namespace diagstream::dump

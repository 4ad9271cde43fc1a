// The factory of the formats, and what hands them the records of a stream.
#include "dump/formats.h"

#include <array>
#include <iterator>

namespace diagstream::dump {

// Each format is made in a file of its own: a format is added there and in
// the table below.
std::unique_ptr<formatter> make_text_formatter(bool labelled, text_decoder& decoder,
                                               const path_rule& paths);
std::unique_ptr<formatter> make_jsonl_formatter(text_decoder& decoder);
std::unique_ptr<formatter> make_sarif_formatter(text_decoder& decoder,
                                                const std::vector<std::string>& inputs,
                                                const path_rule& paths);
std::unique_ptr<formatter> make_github_formatter(text_decoder& decoder,
                                                 const std::optional<std::string>& baseline,
                                                 const path_rule& paths);
std::unique_ptr<formatter> make_codeclimate_formatter(text_decoder& decoder,
                                                      const path_rule& paths);
std::unique_ptr<formatter> make_checkstyle_formatter(text_decoder& decoder, const path_rule& paths);
std::unique_ptr<formatter> make_markdown_formatter(text_decoder& decoder,
                                                   const format_options& options);
std::unique_ptr<formatter> make_html_formatter(text_decoder& decoder,
                                               const format_options& options);

void record_formatter::on_record(const stream::record& r, output_buffer& out) {
  take(r, [&](const diagnostic& d) {
    if (format_) format_->message(d, out);
  });
}

void record_formatter::on_records(std::span<const stream::record> records, output_buffer& out) {
  if (format_) {
    format_->records(*this, records, out);
    return;
  }
  for (const stream::record& r : records) take(r, [](const diagnostic&) {});
}

void formatter::records(record_formatter& state, std::span<const stream::record> records,
                        output_buffer& out) {
  for (const stream::record& r : records) state.on_record(r, out);
}

namespace {

// Every format, in the order --help lists them: its name and how it is made.
struct format_entry {
  std::string_view name;
  std::unique_ptr<formatter> (*make)(text_decoder&, const format_options&);
};
constexpr format_entry formats[] = {
    {"text", [](text_decoder& d,
                const format_options& o) { return make_text_formatter(false, d, o.paths); }},
    {"gcc", [](text_decoder& d,
               const format_options& o) { return make_text_formatter(true, d, o.paths); }},
    {"jsonl", [](text_decoder& d, const format_options&) { return make_jsonl_formatter(d); }},
    {"sarif", [](text_decoder& d,
                 const format_options& o) { return make_sarif_formatter(d, o.inputs, o.paths); }},
    {"github",
     [](text_decoder& d, const format_options& o) {
       return make_github_formatter(d, o.baseline, o.paths);
     }},
    {"codeclimate", [](text_decoder& d,
                       const format_options& o) { return make_codeclimate_formatter(d, o.paths); }},
    {"checkstyle", [](text_decoder& d,
                      const format_options& o) { return make_checkstyle_formatter(d, o.paths); }},
    {"markdown", make_markdown_formatter},
    {"html", make_html_formatter},
};

}  // namespace

std::span<const std::string_view> format_names() {
  static const auto names = [] {
    std::array<std::string_view, std::size(formats)> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = formats[i].name;
    return all;
  }();
  return names;
}

std::unique_ptr<formatter> make_formatter(std::string_view name, text_decoder& decoder,
                                          const format_options& options) {
  for (const format_entry& f : formats)
    if (f.name == name) return f.make(decoder, options);
  return nullptr;
}

}  // namespace diagstream::dump

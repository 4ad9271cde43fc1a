// The factory of the formats, and what hands them the records of a stream.
#include "dump/formats.h"

namespace diagstream::dump {

// Each format is made in a file of its own: a format is added there and here.
std::unique_ptr<formatter> make_text_formatter(bool labelled, text_decoder& decoder);
std::unique_ptr<formatter> make_jsonl_formatter(text_decoder& decoder);
std::unique_ptr<formatter> make_sarif_formatter(text_decoder& decoder,
                                                const std::vector<std::string>& inputs);
std::unique_ptr<formatter> make_github_formatter(text_decoder& decoder);
std::unique_ptr<formatter> make_codeclimate_formatter(text_decoder& decoder);
std::unique_ptr<formatter> make_checkstyle_formatter(text_decoder& decoder);
std::unique_ptr<formatter> make_markdown_formatter(text_decoder& decoder, std::size_t max_rows);
std::unique_ptr<formatter> make_html_formatter(text_decoder& decoder);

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

std::span<const std::string_view> format_names() {
  static constexpr std::string_view names[] = {"text",       "gcc",      "jsonl",
                                               "sarif",      "github",   "codeclimate",
                                               "checkstyle", "markdown", "html"};
  return names;
}

std::unique_ptr<formatter> make_formatter(std::string_view name, text_decoder& decoder,
                                          const format_options& options) {
  if (name == "text") return make_text_formatter(false, decoder);
  if (name == "gcc") return make_text_formatter(true, decoder);
  if (name == "jsonl") return make_jsonl_formatter(decoder);
  if (name == "sarif") return make_sarif_formatter(decoder, options.inputs);
  if (name == "github") return make_github_formatter(decoder);
  if (name == "codeclimate") return make_codeclimate_formatter(decoder);
  if (name == "checkstyle") return make_checkstyle_formatter(decoder);
  if (name == "markdown") return make_markdown_formatter(decoder, options.max_rows);
  if (name == "html") return make_html_formatter(decoder);
  return nullptr;
}

}  // namespace diagstream::dump

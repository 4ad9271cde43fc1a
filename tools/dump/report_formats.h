// The formats for CI reports and for people: GitLab Code Quality, checkstyle
// XML, a Markdown summary and an HTML page. Each lives in a file of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "encoding.h"
#include "formats.h"

namespace diagstream::dump {

std::unique_ptr<formatter> make_codeclimate_formatter(text_decoder& decoder);
std::unique_ptr<formatter> make_checkstyle_formatter(text_decoder& decoder);
std::unique_ptr<formatter> make_markdown_formatter(text_decoder& decoder, std::size_t max_rows);
std::unique_ptr<formatter> make_html_formatter(text_decoder& decoder);

// The path the file-based reports (codeclimate, checkstyle) give a message
// without a file: the project itself.
inline constexpr std::string_view no_file_path = ".";

// A message decoded to UTF-8 and kept, for formats that write after the last one.
struct kept_diagnostic {
  std::optional<std::string> file;
  std::uint16_t line;
  std::uint16_t column;
  severity level;
  std::string text;
};

inline kept_diagnostic keep(const diagnostic& d, text_decoder& decoder) {
  kept_diagnostic k{std::nullopt, d.line, d.column, d.level, {}};
  if (d.file) decoder.append_utf8(*d.file, k.file.emplace());
  decoder.append_utf8(d.text, k.text);
  return k;
}

}  // namespace diagstream::dump

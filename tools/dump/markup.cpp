#include "dump/markup.h"

#include <algorithm>

namespace diagstream::dump {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// U+FFFE or U+FFFF at `i` of valid UTF-8.
bool is_xml_nonchar(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xEF &&
         static_cast<unsigned char>(s[i + 1]) == 0xBF &&
         (static_cast<unsigned char>(s[i + 2]) == 0xBE ||
          static_cast<unsigned char>(s[i + 2]) == 0xBF);
}

}  // namespace

void append_control_picture(unsigned char c, std::string& out) {
  const unsigned picture = c == 0x7F ? 0x2421 : 0x2400 + c;  // three bytes in UTF-8
  out += static_cast<char>(0xE0 | (picture >> 12));
  out += static_cast<char>(0x80 | ((picture >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (picture & 0x3F));
}

static_assert(max_escape >= sizeof "&quot;" - 1,
              "the room made for each escaped byte holds markup's");

std::size_t put_markup_escape(std::string_view utf8, std::size_t i, tail_writer& out,
                              line_breaks breaks) {
  const auto c = static_cast<unsigned char>(utf8[i]);
  if (c < 0x80) {
    put_markup_ascii(c, out, breaks);
    return i + 1;
  }
  if (is_xml_nonchar(utf8, i)) {
    out.put("\xEF\xBF\xBD");
    return i + 3;
  }
  out.put(static_cast<char>(c));  // 0xEF that starts another character
  return i + 1;
}

void put_markup_ascii(unsigned char c, tail_writer& out, line_breaks breaks) {
  switch (c) {
    case '&': out.put("&amp;"); break;
    case '<': out.put("&lt;"); break;
    case '>': out.put("&gt;"); break;
    case '"': out.put("&quot;"); break;
    case '\'': out.put("&#39;"); break;
    case '\t': out.put(breaks == line_breaks::references ? "&#9;" : "\t"); break;
    case '\n':
    case '\r':
      if (breaks == line_breaks::references) {
        out.put(c == '\n' ? "&#10;" : "&#13;");
        break;
      }
      [[fallthrough]];
    default:
      if (is_control(c)) {
        char* at = out.place(3);
        // U+2400 + byte, U+2421 for DEL, in UTF-8.
        at[0] = '\xE2';
        at[1] = '\x90';
        at[2] = static_cast<char>(c == 0x7F ? 0xA1 : 0x80 + c);
        out.advance(3);
      } else {
        out.put(static_cast<char>(c));
      }
  }
}

void put_markup_text(std::string_view utf8, tail_writer& out, line_breaks breaks) {
  put_escaped<markup_special>(utf8, out,
                              [breaks](std::string_view s, std::size_t i, tail_writer& w) {
                                return put_markup_escape(s, i, w, breaks);
                              });
}

void append_markup_text(std::string_view utf8, std::string& out, line_breaks breaks) {
  tail_writer w(out, utf8.size());
  put_markup_text(utf8, w, breaks);
}

void append_markup_text(std::string_view utf8, output_buffer& out, line_breaks breaks) {
  tail_writer w(out, utf8.size());
  put_markup_text(utf8, w, breaks);
}

void append_markdown_cell(std::string_view utf8, output_buffer& out, bool in_table) {
  std::string cell;
  append_markdown_cell(utf8, cell, in_table);
  out += cell;
}

void append_markdown_cell(std::string_view utf8, std::string& out, bool in_table) {
  if (utf8.empty()) return;
  std::string content;
  std::size_t run = 0, longest_run = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    run = c == '`' ? run + 1 : 0;
    longest_run = std::max(longest_run, run);
    if (c == '|' && in_table) {
      content += "\\|";  // the table's escape, taken out before the code span is read
    } else if (is_control(c) && c != '\t') {
      append_control_picture(c, content);
    } else if (is_xml_nonchar(utf8, i)) {
      content += "\xEF\xBF\xBD";  // as the XML and HTML formats show it
      i += 2;
    } else {
      content += static_cast<char>(c);
    }
  }
  // A code span loses one space at each end when it has one at both, and cannot
  // start or end with its own fence character: pad with a space, which it loses.
  const bool pad = content.front() == '`' || content.back() == '`' ||
                   (content.front() == ' ' && content.back() == ' ' &&
                    content.find_first_not_of(' ') != std::string::npos);
  const std::string fence(longest_run + 1, '`');
  out += fence;
  if (pad) out += ' ';
  out += content;
  if (pad) out += ' ';
  out += fence;
}

}  // namespace diagstream::dump

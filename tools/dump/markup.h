// Escaping for the report formats that are markup: XML (checkstyle), HTML and
// GitHub-flavoured Markdown. Each takes UTF-8, as text_decoder writes it.
#pragma once

#include <string>
#include <string_view>

#include "dump/text_writer.h"

namespace diagstream::dump {

// How a tab, line feed or carriage return is written by append_markup_text.
enum class line_breaks {
  references,  // &#9; &#10; &#13;: kept, also in an attribute value
  pictures,    // tab kept; LF and CR shown as U+240A and U+240D
};

// Text for XML 1.0 or HTML, in content or in a quoted attribute value: & < > " '
// as references; the other C0 controls (which XML 1.0 cannot carry) and DEL as
// their Unicode control pictures (U+2400 + byte, U+2421 for DEL), U+FFFE and
// U+FFFF (not XML characters either) as U+FFFD. Nothing is dropped.
void append_markup_text(std::string_view utf8, std::string& out, line_breaks breaks);
void append_markup_text(std::string_view utf8, output_buffer& out, line_breaks breaks);
// The same through a writer with room for `utf8` as it is; room for what the
// escapes add is made here.
void put_markup_text(std::string_view utf8, tail_writer& out, line_breaks breaks);
// One ASCII byte that markup_special picks out, as put_markup_text() writes
// it; at most max_escape bytes.
void put_markup_ascii(unsigned char c, tail_writer& out, line_breaks breaks);
// The byte at `i` of `utf8`, which markup_special picks out, as
// put_markup_text() writes it; returns the index after what it took.
std::size_t put_markup_escape(std::string_view utf8, std::size_t i, tail_writer& out,
                              line_breaks breaks);
// put_markup_text()'s escape as a type of its own, for the formats' put_text().
template <line_breaks Breaks>
struct escape_markup {
  std::size_t operator()(std::string_view utf8, std::size_t i, tail_writer& out) const {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) return put_markup_escape(utf8, i, out, Breaks);
    put_markup_ascii(c, out, Breaks);  // the most common, with one call
    return i + 1;
  }
};

// The bytes put_markup_text() may change (the rest it copies as they are):
// & < > " ', controls, DEL, and 0xEF, which starts U+FFFE and U+FFFF.
struct markup_special {
  static bool byte(unsigned char c) {
    return c < 0x20 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'' || c == 0x7F ||
           c == 0xEF;
  }
#if defined(__SSE2__)
  static __m128i vector(__m128i v) {
    using namespace vector_bytes;
    return _mm_or_si128(_mm_or_si128(_mm_or_si128(control(v), equal(v, '&')),
                                     _mm_or_si128(equal(v, '<'), equal(v, '>'))),
                        _mm_or_si128(_mm_or_si128(equal(v, '"'), equal(v, '\'')),
                                     _mm_or_si128(equal(v, 0x7F),
                                                  equal(v, static_cast<char>(0xEF)))));
  }
#endif
};

// A GitHub-flavoured Markdown table cell that shows exactly `utf8` as literal
// text: a code span (so nothing in it is emphasis, a link, an autolink, HTML or
// an entity), with a fence longer than any backtick run in it, `|` escaped as
// the table wants, controls (tab aside) as their control pictures so that no
// line break ends the row, U+FFFE/U+FFFF as U+FFFD. Empty text, an empty cell.
// Outside a table (`in_table` false) `|` stays as it is.
void append_markdown_cell(std::string_view utf8, std::string& out, bool in_table = true);
void append_markdown_cell(std::string_view utf8, output_buffer& out, bool in_table = true);

// The Unicode control picture for a C0 control or DEL.
void append_control_picture(unsigned char c, std::string& out);

}  // namespace diagstream::dump

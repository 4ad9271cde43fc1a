// The escapes of the formats that are not markup (markup.h has those): JSON
// strings, GitHub workflow commands' data and properties, and the line text of
// the text and gcc forms. Each is a Special type, which picks out the bytes to
// escape sixteen at a time, and an escape for each byte it picks out.
#pragma once

#include <string>
#include <string_view>

#include "dump/output_buffer.h"
#include "dump/text_writer.h"

namespace diagstream::dump {

// What a JSON string cannot hold as it is: '"', '\', controls and DEL.
struct json_special {
  static bool byte(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == 0x7F; }
  DIAGSTREAM_VECTOR(_mm_or_si128(_mm_or_si128(control(v), equal(v, '"')),
                                 _mm_or_si128(equal(v, '\\'), equal(v, 0x7F))))
};

// What a workflow command's data escapes: '%', CR and LF.
struct github_data_special {
  static bool byte(unsigned char c) { return c == '%' || c == '\r' || c == '\n'; }
  DIAGSTREAM_VECTOR(_mm_or_si128(equal(v, '%'), _mm_or_si128(equal(v, '\r'), equal(v, '\n'))))
};

// A property also escapes ':' and ','.
struct github_property_special {
  static bool byte(unsigned char c) { return github_data_special::byte(c) || c == ':' || c == ','; }
  DIAGSTREAM_VECTOR(_mm_or_si128(github_data_special::vector(v),
                                 _mm_or_si128(equal(v, ':'), equal(v, ','))))
};

// What would start a line of its own in the line-based forms: CR and LF.
struct line_break_special {
  static bool byte(unsigned char c) { return c == '\r' || c == '\n'; }
  DIAGSTREAM_VECTOR(_mm_or_si128(equal(v, '\r'), equal(v, '\n')))
};

// A JSON string's specials and every byte that is not ASCII, in fewer steps:
// one added to each byte, controls, DEL and every byte from 0x80 on are just
// those below 0x21 taken as signed.
template <>
struct or_not_ascii<json_special> {
  static bool byte(unsigned char c) { return c >= 0x80 || json_special::byte(c); }
#if defined(__SSE2__)
  static __m128i vector(__m128i v) {
    const __m128i outside = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(1)), _mm_set1_epi8(0x21));
    return _mm_or_si128(outside,
                        _mm_or_si128(vector_bytes::equal(v, '"'), vector_bytes::equal(v, '\\')));
  }
#endif
};

// How each format escapes a byte its Special picks out: types of their own,
// so that each put_escaped_from() is made for one and calls it inline.
struct escape_json {
  void operator()(unsigned char c, tail_writer& w) const {
    static constexpr char hex[] = "0123456789ABCDEF";
    switch (c) {
      case '"': w.put("\\\""); break;
      case '\\': w.put("\\\\"); break;
      case '\n': w.put("\\n"); break;
      case '\r': w.put("\\r"); break;
      case '\t': w.put("\\t"); break;
      default:
        w.put("\\u00");
        w.put(hex[c >> 4]);
        w.put(hex[c & 0xF]);
    }
  }
};
struct escape_github_data {
  void operator()(unsigned char c, tail_writer& w) const {
    w.put(c == '%' ? "%25" : c == '\r' ? "%0D" : "%0A");
  }
};
struct escape_github_property {
  void operator()(unsigned char c, tail_writer& w) const {
    w.put(c == '%' ? "%25" : c == '\r' ? "%0D" : c == '\n' ? "%0A" : c == ':' ? "%3A" : "%2C");
  }
};
// CR and LF as ^M and ^J.
struct escape_line_break {
  void operator()(unsigned char c, tail_writer& w) const { w.put(c == '\r' ? "^M" : "^J"); }
};

// The contents of a JSON string, without its quotes.
inline void put_json_contents(std::string_view utf8, tail_writer& out) {
  put_escaped<json_special>(utf8, out, escape_json{});
}

inline void put_github_data(std::string_view text, tail_writer& out) {
  put_escaped<github_data_special>(text, out, escape_github_data{});
}

inline void put_github_property(std::string_view text, tail_writer& out) {
  put_escaped<github_property_special>(text, out, escape_github_property{});
}

// CR and LF as ^M and ^J; every other byte as it is.
inline void put_line_text(std::string_view text, tail_writer& out) {
  put_escaped<line_break_special>(text, out, escape_line_break{});
}

// The same, appended to a string (or the output buffer): with the quotes for
// a JSON string.
void append_json_string(std::string_view utf8, std::string& out);
void append_json_string(std::string_view utf8, output_buffer& out);
// For the line-based text forms: CR and LF, which would start a line of their
// own, are written as ^M and ^J; every other byte as it is.
void append_line_text(std::string_view text, std::string& out);
void append_github_data(std::string_view text, std::string& out);
void append_github_property(std::string_view text, std::string& out);

}  // namespace diagstream::dump

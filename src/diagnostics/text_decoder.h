// Turns record texts, which carry the input's bytes unchanged, into UTF-8.
#pragma once

#include <iconv.h>

#include <memory>
#include <string>
#include <string_view>

namespace diagstream::diagnostics {

class text_decoder {
 public:
  // "utf-8" (the default) is checked here; any other name ("latin1", "cp437",
  // "cp850", ...) goes through the C library's iconv.
  // `chosen` says whether the user named the encoding: the text forms then
  // decode to UTF-8 as well, and otherwise pass the bytes on as they are.
  explicit text_decoder(std::string_view encoding, bool chosen = true);
  ~text_decoder();
  text_decoder(const text_decoder&) = delete;
  text_decoder& operator=(const text_decoder&) = delete;

  // False if the encoding is not known here.
  bool usable() const { return utf8_ || converter_ != iconv_t(-1); }
  bool chosen() const { return chosen_; }
  // Whether ASCII comes out of utf8() as it went in (as UTF-8 it does; an
  // iconv encoding need not keep it).
  bool keeps_ascii() const { return utf8_; }

  // Appends `bytes` as UTF-8 to `out`; what cannot be decoded becomes U+FFFD.
  void append_utf8(std::string_view bytes, std::string& out);
  // `bytes` as UTF-8: `bytes` itself where they are already well-formed UTF-8
  // (no copy), otherwise the decoded text in `scratch`.
  std::string_view utf8(std::string_view bytes, std::string& scratch);

 private:
  bool chosen_;
  bool utf8_ = false;
  std::string scratch_;
  iconv_t converter_ = iconv_t(-1);
};

// Appends `bytes` to `out`, each ill-formed UTF-8 sequence (as far as its
// longest valid start) replaced by U+FFFD.
void append_valid_utf8(std::string_view bytes, std::string& out);
// `bytes` itself if it is well-formed UTF-8, else the repaired text in `scratch`.
std::string_view valid_utf8(std::string_view bytes, std::string& scratch);

// Length of the well-formed UTF-8 sequence at the start of non-empty `s`, or,
// negated, how many bytes its ill-formed start takes (at least 1).
int utf8_sequence_length(std::string_view s);

}  // namespace diagstream::diagnostics

// What the formats for CI reports and for people share: GitLab Code Quality
// (codeclimate.cpp), checkstyle XML, a Markdown summary and an HTML page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "diagnostics/text_decoder.h"
#include "formats.h"
#include "text_writer.h"

namespace diagstream::dump {

// The path the file-based reports (codeclimate, checkstyle) give a message
// without a file: the project itself.
inline constexpr std::string_view no_file_path = ".";

// The file of the message before, for the reports that write or group by
// file: whether the next message has the same one is told by its file
// record's number where it has one (one number, one file record), else by
// the name's bytes.
class last_file {
 public:
  // Whether `d`'s file is the one before. If so, its file record's number is
  // kept for the next message, so that a name given again costs one
  // comparison for its first message only.
  bool same(const diagnostic& d) {
    if (!known_) return false;
    if (!d.file) return !named_;
    if (!named_) return false;
    if (d.file_record == 0 || d.file_record != file_record_) {
      if (*d.file != name_) return false;
      file_record_ = d.file_record;
    }
    return true;
  }
  // `d`'s file is the one from here on.
  void take(const diagnostic& d) {
    known_ = true;
    named_ = d.file.has_value();
    name_.assign(d.file.value_or(""));
    file_record_ = d.file_record;
  }
  bool named() const { return named_; }
  // The name's bytes as the stream holds them; empty for no file.
  std::string_view name() const { return name_; }

 private:
  bool known_ = false;
  bool named_ = false;
  std::string name_;
  std::uint64_t file_record_ = 0;
};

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

// Writes `bytes` as UTF-8 through `out`, escaped by `put` (put_json_contents,
// put_markup_text, ...). The ASCII the decoder leaves alone is copied in the
// pass that looks for the rest, what `Special` picks out of it written by
// `escape(c, out)`; only from the first byte that is not ASCII on is the text
// decoded and escaped by `put`, which comes to the same as both going byte by
// byte over ASCII. The writer must have room for `bytes`; `scratch` holds
// what was decoded.
template <class Special, class Escape, class Put>
void put_decoded(std::string_view bytes, text_decoder& decoder, std::string& scratch,
                 tail_writer& out, Escape escape, Put put) {
  std::size_t done = 0;
  if (decoder.keeps_ascii()) {
    for (;;) {
      done += put_until_special<or_not_ascii<Special>>(bytes.substr(done), out);
      if (done == bytes.size()) return;
      const auto c = static_cast<unsigned char>(bytes[done]);
      if (c >= 0x80) break;
      out.make_room(max_escape);
      escape(c, out);
      ++done;
    }
  }
  const std::string_view rest = decoder.utf8(bytes.substr(done), scratch);
  out.make_room(rest.size());
  put(rest, out);
}

// The records of a batch, each message handed to the final class's
// message() with a direct call, which the compiler can inline into the loop,
// in place of a virtual call for each.
template <class Format>
void direct_records(Format& format, record_formatter& state,
                    std::span<const stream::record> records, output_buffer& out) {
  for (const stream::record& r : records)
    state.take(r, [&](const diagnostic& d) { format.Format::message(d, out); });
}

}  // namespace diagstream::dump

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
#include "dump/formats.h"
#include "dump/text_writer.h"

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

// A message's file as the reports name it: decoded to UTF-8, then by the path
// rule; made again only when the file changes.
class clean_file {
 public:
  explicit clean_file(const path_rule& paths) : paths_(paths) {}
  // `d`'s file (which it must have), valid until the next call.
  std::string_view of(const diagnostic& d, text_decoder& decoder) {
    if (!file_.same(d)) {
      file_.take(d);
      const std::string_view utf8 = decoder.utf8(*d.file, utf8_);
      const std::string_view path = paths_.clean(utf8, scratch_).path;
      path_.assign(path.data(), path.size());
    }
    return path_;
  }

 private:
  path_rule paths_;
  last_file file_;
  std::string utf8_, scratch_, path_;
};

// A message decoded to UTF-8 and kept, for formats that write after the last one.
struct kept_diagnostic {
  std::optional<std::string> file;
  std::uint16_t line;
  std::uint16_t column;
  severity level;
  std::string text;
};

// Its file named by `files`.
inline kept_diagnostic keep(const diagnostic& d, text_decoder& decoder, clean_file& files) {
  kept_diagnostic k{std::nullopt, d.line, d.column, d.level, {}};
  if (d.file) k.file.emplace(files.of(d, decoder));
  decoder.append_utf8(d.text, k.text);
  return k;
}

}  // namespace diagstream::dump

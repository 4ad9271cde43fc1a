// The messages of a stream as a receiving program reads them: each message
// record with the file of the file record before it and the level its class
// gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/severity.h"
#include "stream/stream_reader.h"

namespace diagstream::diagnostics {

struct diagnostic {
  // The file of the last file record; none before any file record or after
  // one with an empty name.
  std::optional<std::string_view> file;
  std::uint16_t line;
  std::uint16_t column;
  std::string_view text;
  severity level = severity::warning;
  // Which file record named the file: a number the process gives each file
  // record it reads, from 1, so the same number means the same file. 0 when
  // not known, as in a diagnostic made elsewhere, which is told by its name.
  std::uint64_t file_record = 0;
};

// The number of the next file record read in this thread: one count for all
// message readers of a thread, so that a number names one file record
// whichever of them read it.
std::uint64_t next_file_record_number();

// Turns the records of one stream, in order, into its messages. The texts of
// a diagnostic are valid while the record's are; its file until the next
// file record.
class message_reader {
 public:
  // Keeps the file of a file record; hands a message record, as the
  // diagnostic it is, to `deliver`. Inline, so that a caller's loop over a
  // batch of records makes each message with a direct call.
  template <class Deliver>
  void take(const stream::record& r, Deliver deliver) {
    if (r.kind == stream::record_kind::file) {
      file_.assign(r.text);
      has_file_ = !file_.empty();
      file_record_ = next_file_record_number();
    } else if (r.kind == stream::record_kind::message) {
      deliver(diagnostic{has_file_ ? std::optional<std::string_view>(file_) : std::nullopt, r.line,
                         r.column, r.text, severity_of(r.level), file_record_});
    }
  }

 private:
  std::string file_;
  bool has_file_ = false;
  std::uint64_t file_record_ = 0;
};

}  // namespace diagstream::diagnostics

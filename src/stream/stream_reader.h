// Reads a message stream (see format.h) back into records, from one span or fed
// in pieces, and says where and how a malformed stream goes wrong.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stream/format.h"

namespace diagstream::stream {

enum class record_kind { file, message, end };

// The longest record the reader takes, type byte and NUL included. No record
// the format allows comes near it; a longer one, ended or not, is malformed,
// so that memory stays flat on any input.
inline constexpr std::size_t max_record_size = 64 * 1024;

// One record; its text points into the reader's buffer or into the bytes
// being fed, and is valid only while the handler runs.
struct record {
  record_kind kind;
  std::uint64_t offset;   // of its type byte
  std::string_view text;  // the file name or the message text
  std::uint16_t line = 0;
  std::uint16_t column = 0;
  severity_class level = warning_class;  // of a message record
};

enum class fault_kind {
  bad_header,
  header_cut_off,
  unknown_type,
  record_cut_off,
  bytes_after_end,
  no_end_record,
  record_too_long,
  unknown_class,  // a message record's class is none of 0, 1 and 2
  // Broken only in strict mode: rules the filter keeps beyond the layout.
  repeated_file,
  zero_line,
  column_not_one,
  text_too_long,
  name_too_long,
  line_break_in_text,
  line_break_in_name,
};

struct stream_fault {
  fault_kind kind;
  std::uint64_t offset;    // of the record at fault, or where the stream ended
  unsigned char type = 0;  // the type byte, for unknown_type; the class, for unknown_class

  std::string reason() const;
  bool operator==(const stream_fault&) const = default;
};

class stream_reader {
 public:
  using handler = std::function<void(const record&)>;
  // Takes records many at a time, in order: one call for up to
  // `batch_size` records, in place of one for each. The records' texts are
  // valid only while it runs. All the records that feed() or finish() decodes
  // are handed over before it returns.
  using batch_handler = std::function<void(std::span<const record>)>;
  static constexpr std::size_t batch_size = 128;

  // In strict mode a stream must also keep the rules the filter guarantees:
  // no file record names the file of the file record before it, lines are
  // never 0, columns always 1, texts at most 132 bytes, names at most 79, and
  // neither holds a carriage return or line feed.
  stream_reader(handler on_record, bool strict);
  stream_reader(batch_handler on_records, bool strict);

  // Takes the next bytes of the stream; false once it is known to be malformed.
  bool feed(std::span<const char> bytes);
  // The stream has ended; false if it is malformed.
  bool finish();

  const std::optional<stream_fault>& fault() const { return fault_; }
  bool ended() const { return seen_end_; }

 private:
  // Decodes the records of `window`, which starts at stream offset
  // pending_offset_, and hands them over; `final` when no more bytes will
  // come. Returns how many bytes the complete records took.
  std::size_t decode(std::string_view window, bool final);
  std::size_t decode_records(std::string_view window, bool final);
  void take(const record& r) {
    batch_[batched_++] = r;
    if (batched_ == batch_size) hand_over();
  }
  void hand_over() {
    if (batched_ == 0) return;
    on_records_(std::span<const record>(batch_.data(), batched_));
    batched_ = 0;
  }
  // decode() on pending_, which then keeps only what is not yet complete.
  void decode_pending(bool final);
  // How many of `bytes` complete the header or the record that pending_ holds.
  std::size_t completing_length(std::string_view bytes) const;
  // Decodes the file and message records from window[at] on that the window
  // holds whole and that are well formed, and returns where the first other
  // one starts (or the window ends), which complete_record() then judges.
  // Almost every record is decoded here: complete_record() sees only the end
  // record, records cut by the end of a window, and faults.
  std::size_t whole_records(std::string_view window, std::size_t at);
  // Length of the record at window[at], 0 if it is not complete yet.
  std::size_t complete_record(std::string_view window, std::size_t at, bool final);
  bool check_strict(const record& r);
  void set_fault(fault_kind kind, std::uint64_t offset, unsigned char type = 0);

  batch_handler on_records_;
  bool strict_;
  // Records decoded and not yet handed over; their texts point into the
  // window being decoded.
  std::array<record, batch_size> batch_;
  std::size_t batched_ = 0;
  // The header, or the start of a record, as far as the bytes fed so far go;
  // complete records are decoded where they lie in what feed() is given.
  std::string pending_;
  std::uint64_t pending_offset_ = 0;  // stream offset of pending_[0]
  // How far the record at pending_[0], not yet complete, has been searched
  // for its NUL: a long record fed in pieces is then scanned once, not again
  // with every piece.
  std::size_t searched_ = 0;
  bool seen_header_ = false;
  bool seen_end_ = false;
  std::optional<stream_fault> fault_;
  std::optional<std::string> last_file_;
};

// A whole stream decoded at once, for tests and small tools.
struct owned_record {
  record_kind kind;
  std::string text;
  std::uint16_t line = 0;
  std::uint16_t column = 0;
  severity_class level = warning_class;
  bool operator==(const owned_record&) const = default;
};

struct decoded_stream {
  std::vector<owned_record> records;
  std::optional<stream_fault> fault;
};

decoded_stream decode_stream(std::string_view bytes, bool strict);

}  // namespace diagstream::stream

#include "stream/stream_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bytes/vector_search.h"
#include "stream/format.h"

namespace diagstream::stream {
namespace {

std::uint16_t u16_at(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                    static_cast<unsigned char>(p[1]) << 8);
}

// The filter ends a line at LF and drops CR: neither is ever in a name or text.
bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::string stream_fault::reason() const {
  switch (kind) {
    case fault_kind::bad_header: return "bad header";
    case fault_kind::header_cut_off: return "header cut off";
    case fault_kind::unknown_type: {
      char text[40];
      std::snprintf(text, sizeof text, "unknown record type 0x%02X", type);
      return text;
    }
    case fault_kind::unknown_class: return "unknown severity class " + std::to_string(type);
    case fault_kind::record_cut_off: return "record cut off";
    case fault_kind::bytes_after_end: return "bytes after the end record";
    case fault_kind::no_end_record: return "no end record";
    case fault_kind::record_too_long:
      static_assert(max_record_size == 65536, "the reason names the bound");
      return "record longer than 65536 bytes";
    case fault_kind::repeated_file: return "file record repeats the file before it";
    case fault_kind::zero_line: return "message record with line 0";
    case fault_kind::column_not_one: return "message record with a column other than 1";
    case fault_kind::text_too_long: return "message text longer than 132 bytes";
    case fault_kind::name_too_long: return "file name longer than 79 bytes";
    case fault_kind::line_break_in_text: return "message text with a carriage return or line feed";
    case fault_kind::line_break_in_name: return "file name with a carriage return or line feed";
  }
  return "malformed";
}

stream_reader::stream_reader(handler on_record, bool strict)
    : stream_reader(
          [on_record = std::move(on_record)](std::span<const record> records) {
            for (const record& r : records) on_record(r);
          },
          strict) {}

stream_reader::stream_reader(batch_handler on_records, bool strict)
    : on_records_(std::move(on_records)), strict_(strict) {}

bool stream_reader::feed(std::span<const char> bytes) {
  if (fault_) return false;
  std::string_view rest(bytes.data(), bytes.size());
  if (!pending_.empty() || !seen_header_) {
    // Only what completes the header or the record begun in pending_ is
    // copied there.
    const std::size_t take = completing_length(rest);
    pending_.append(rest.substr(0, take));
    rest.remove_prefix(take);
    decode_pending(false);
    if (fault_ || rest.empty()) return !fault_;
    if (!pending_.empty()) {  // not complete after all: keep to the old way
      pending_.append(rest);
      decode_pending(false);
      return !fault_;
    }
  }
  // pending_ is empty: the records are decoded where they lie, and only the
  // start of a record cut off at the end is kept.
  const std::size_t used = decode(rest, false);
  if (!fault_) {
    pending_.assign(rest.substr(used));
    pending_offset_ += used;
  }
  return !fault_;
}

bool stream_reader::finish() {
  if (!fault_) decode_pending(true);
  return !fault_;
}

std::size_t stream_reader::completing_length(std::string_view bytes) const {
  if (!seen_header_) return std::min(bytes.size(), header.size() - pending_.size());
  // Up to the NUL that ends the record's text, which starts after the fixed
  // fields (these may hold NUL bytes).
  const std::size_t fixed =
      static_cast<unsigned char>(pending_[0]) == message_record ? message_fixed_size : 1;
  const std::size_t from = pending_.size() < fixed ? fixed - pending_.size() : 0;
  if (from >= bytes.size()) return bytes.size();
  const void* nul = std::memchr(bytes.data() + from, '\0', bytes.size() - from);
  return nul == nullptr
             ? bytes.size()
             : static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data()) + 1;
}

void stream_reader::decode_pending(bool final) {
  const std::size_t used = decode(pending_, final);
  if (fault_) return;
  pending_.erase(0, used);
  pending_offset_ += used;
}

void stream_reader::set_fault(fault_kind kind, std::uint64_t offset, unsigned char type) {
  fault_ = stream_fault{kind, offset, type};
}

std::size_t stream_reader::decode(std::string_view window, bool final) {
  const std::size_t used = decode_records(window, final);
  hand_over();
  return used;
}

std::size_t stream_reader::decode_records(std::string_view window, bool final) {
  std::size_t at = 0;
  if (!seen_header_) {
    const std::size_t n = std::min(window.size(), header.size());
    if (window.substr(0, n) != header.substr(0, n)) {
      set_fault(fault_kind::bad_header, 0);
      return 0;
    }
    if (n < header.size()) {
      if (final) set_fault(fault_kind::header_cut_off, 0);
      return 0;
    }
    seen_header_ = true;
    at = header.size();
  }
  while (!fault_ && at < window.size()) {
    if (seen_end_) {
      set_fault(fault_kind::bytes_after_end, pending_offset_ + at);
      return at;
    }
    if (at != 0 || searched_ == 0) {
      at = whole_records(window, at);
      if (fault_ || at == window.size()) break;
    }
    const std::size_t length = complete_record(window, at, final);
    if (length == 0) break;
    at += length;
  }
  if (!fault_ && final && !seen_end_)
    set_fault(at < window.size() ? fault_kind::record_cut_off : fault_kind::no_end_record,
              pending_offset_ + at);
  return at;
}

std::size_t stream_reader::whole_records(std::string_view window, std::size_t at) {
  static_assert(static_cast<int>(record_kind::file) == file_record &&
                    static_cast<int>(record_kind::message) == message_record,
                "a record's kind is its type byte");
  const char* const begin = window.data();
  const std::size_t size = window.size();
  // In locals: a store through a char pointer may alias any member, so the
  // compiler would load members again after each store into a record.
  record* const batch = batch_.data();
  std::size_t batched = batched_;
  const std::uint64_t base_offset = pending_offset_;
  const bool strict = strict_;
  while (at < size) {
    const char* const p = begin + at;
    const auto type = static_cast<unsigned char>(p[0]);
    if (type != file_record && type != message_record) break;
    const bool is_message = type == message_record;
    const std::size_t fixed = is_message ? message_fixed_size : 1;
    // Searched no further than the longest record allowed, so that a record
    // found here is never too long.
    const std::size_t available = std::min(size - at, max_record_size);
    if (available <= fixed) break;
    const char* const text_end = bytes::find_nul(p + fixed, available - fixed);
    if (text_end == nullptr) break;
    // Made in its place in the batch, which takes it only once it is judged.
    record& r = batch[batched];
    r.kind = static_cast<record_kind>(type);
    r.offset = base_offset + at;
    r.text = std::string_view(p + fixed, static_cast<std::size_t>(text_end - (p + fixed)));
    // A class the format does not know is judged by complete_record().
    const auto level = static_cast<unsigned char>(is_message ? p[1] : 0);
    if (level > max_severity_class) break;
    r.level = static_cast<severity_class>(level);
    r.line = is_message ? u16_at(p + 2) : 0;
    r.column = is_message ? u16_at(p + 4) : 0;
    if (strict && !check_strict(r)) break;
    at = static_cast<std::size_t>(text_end - begin) + 1;
    if (++batched == batch_size) {
      batched_ = batched;
      hand_over();
      batched = 0;
    }
  }
  batched_ = batched;
  return at;
}

std::size_t stream_reader::complete_record(std::string_view window, std::size_t at, bool final) {
  const char* p = window.data() + at;
  const std::size_t available = window.size() - at;
  const std::uint64_t offset = pending_offset_ + at;
  const auto type = static_cast<unsigned char>(p[0]);

  record r{record_kind::end, offset, {}, 0, 0};
  std::size_t fixed = 1;
  switch (type) {
    case end_record:
      seen_end_ = true;
      take(r);
      return 1;
    case file_record: r.kind = record_kind::file; break;
    case message_record:
      r.kind = record_kind::message;
      fixed = message_fixed_size;
      break;
    default: set_fault(fault_kind::unknown_type, offset, type); return 0;
  }
  const std::size_t from = std::max(fixed, at == 0 ? searched_ : 0);
  const void* nul = available > from ? std::memchr(p + from, '\0', available - from) : nullptr;
  const char* text_end = nul != nullptr ? static_cast<const char*>(nul) : p + available;
  if (available >= fixed) {
    r.text = std::string_view(p + fixed, static_cast<std::size_t>(text_end - (p + fixed)));
    if (r.kind == record_kind::message) {
      const auto level = static_cast<unsigned char>(p[1]);
      if (level > max_severity_class) {
        set_fault(fault_kind::unknown_class, offset, level);
        return 0;
      }
      r.level = static_cast<severity_class>(level);
      r.line = u16_at(p + 2);
      r.column = u16_at(p + 4);
    }
  }
  if (nul == nullptr) {
    searched_ = available;  // the record stays, and moves to pending_[0]
    // In strict mode a text already longer than any the filter writes is
    // judged at once, as the whole record would be, so that the reader never
    // holds more than one short record.
    const std::size_t limit = r.kind == record_kind::file ? max_name_length : max_text_length;
    if (strict_ && available >= fixed && r.text.size() > limit) check_strict(r);
    else if (available > max_record_size) set_fault(fault_kind::record_too_long, offset);
    else if (final) set_fault(fault_kind::record_cut_off, offset);
    return 0;
  }
  searched_ = 0;
  if (strict_ && !check_strict(r)) return 0;
  if (static_cast<std::size_t>(text_end - p) + 1 > max_record_size) {
    set_fault(fault_kind::record_too_long, offset);
    return 0;
  }
  take(r);
  return static_cast<std::size_t>(text_end - p) + 1;
}

bool stream_reader::check_strict(const record& r) {
  if (r.kind == record_kind::file) {
    if (r.text.size() > max_name_length) set_fault(fault_kind::name_too_long, r.offset);
    else if (has_line_break(r.text)) set_fault(fault_kind::line_break_in_name, r.offset);
    else if (last_file_ && *last_file_ == r.text) set_fault(fault_kind::repeated_file, r.offset);
    else last_file_ = std::string(r.text);
  } else if (r.line == 0) {
    set_fault(fault_kind::zero_line, r.offset);
  } else if (r.column != message_column) {
    set_fault(fault_kind::column_not_one, r.offset);
  } else if (r.text.size() > max_text_length) {
    set_fault(fault_kind::text_too_long, r.offset);
  } else if (has_line_break(r.text)) {
    set_fault(fault_kind::line_break_in_text, r.offset);
  }
  return !fault_;
}

decoded_stream decode_stream(std::string_view bytes, bool strict) {
  decoded_stream result;
  stream_reader reader(
      [&](const record& r) {
        result.records.push_back({r.kind, std::string(r.text), r.line, r.column, r.level});
      },
      strict);
  reader.feed(bytes);
  reader.finish();
  result.fault = reader.fault();
  return result;
}

}  // namespace diagstream::stream

// The rows a report shows when it shows at most N: the most severe first,
// then by file and line, kept as they come in a heap of N, so that memory
// grows with N and not with the stream.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dump/formats.h"

namespace diagstream::dump {

// A row kept: its file as the report names it (UTF-8, by the path rule), its
// text with the bytes of its stream, decoded only once it is shown.
struct ranked_row {
  std::optional<std::string> file;  // as the report names it
  std::uint16_t line;
  std::uint16_t column;
  severity level;
  std::string text;     // as the stream holds it
  std::uint64_t order;  // of arrival: the first of equals first
  std::uint64_t tag;    // the caller's, e.g. the number of the file's group
};

// The order rows are shown in: fatal, error, warning; then no file before
// any file, files by their names' bytes; then by line; then as they came.
inline bool shown_before(severity a_level, const std::optional<std::string_view>& a_file,
                         std::uint16_t a_line, std::uint64_t a_order, severity b_level,
                         const std::optional<std::string_view>& b_file, std::uint16_t b_line,
                         std::uint64_t b_order) {
  if (a_level != b_level) return a_level > b_level;
  if (a_file.has_value() != b_file.has_value()) return !a_file.has_value();
  if (a_file && *a_file != *b_file) return *a_file < *b_file;
  if (a_line != b_line) return a_line < b_line;
  return a_order < b_order;
}

inline std::optional<std::string_view> file_of(const ranked_row& r) {
  if (r.file) return std::string_view(*r.file);
  return std::nullopt;
}

inline bool row_shown_before(const ranked_row& a, const ranked_row& b) {
  return shown_before(a.level, file_of(a), a.line, a.order, b.level, file_of(b), b.line, b.order);
}

// The first `most` rows in shown_before() order of all offered, and how many
// of each level were offered.
class ranked_rows {
 public:
  explicit ranked_rows(std::size_t most) : most_(most) {}
  // `d`, its file named `file` (none for none).
  void offer(const diagnostic& d, std::optional<std::string_view> file, std::uint64_t tag = 0) {
    ++offered_[static_cast<std::size_t>(d.level)];
    const std::uint64_t order = order_++;
    if (most_ == 0) return;
    if (rows_.size() == most_) {
      // Full: from here on a heap, whose front is the last row kept. A row
      // that comes after it is left out without a copy.
      if (!heap_) {
        std::make_heap(rows_.begin(), rows_.end(), row_shown_before);
        heap_ = true;
      }
      const ranked_row& last = rows_.front();
      if (!shown_before(d.level, file, d.line, order, last.level, file_of(last), last.line,
                        last.order))
        return;
      std::pop_heap(rows_.begin(), rows_.end(), row_shown_before);
      rows_.pop_back();
    }
    rows_.push_back({file ? std::optional<std::string>(*file) : std::nullopt, d.line, d.column,
                     d.level, std::string(d.text), order, tag});
    if (heap_) std::push_heap(rows_.begin(), rows_.end(), row_shown_before);
  }
  std::size_t most() const { return most_; }
  std::uint64_t offered() const { return offered_[0] + offered_[1] + offered_[2]; }
  std::uint64_t offered(severity s) const { return offered_[static_cast<std::size_t>(s)]; }
  // The kept rows in the order they are shown; the keeper is left empty.
  std::vector<ranked_row> take() {
    if (heap_) std::sort_heap(rows_.begin(), rows_.end(), row_shown_before);
    else std::sort(rows_.begin(), rows_.end(), row_shown_before);
    heap_ = false;
    return std::move(rows_);
  }
  // How many of each level were offered and not kept, once taken.
  static std::array<std::uint64_t, 3> left_out(const ranked_rows& rows,
                                               const std::vector<ranked_row>& kept) {
    std::array<std::uint64_t, 3> n = rows.offered_;
    for (const ranked_row& r : kept) --n[static_cast<std::size_t>(r.level)];
    return n;
  }

 private:
  std::size_t most_;
  std::array<std::uint64_t, 3> offered_{};
  std::uint64_t order_ = 0;
  // The rows kept: as they came until `most_` of them, then a max-heap in
  // shown order.
  std::vector<ranked_row> rows_;
  bool heap_ = false;
};

// "2 errors, 147 warnings" of the counts that are not 0, most severe first
// ("1 fatal error"); empty when all are.
inline std::string level_counts_text(const std::array<std::uint64_t, 3>& n) {
  std::string text;
  for (const severity s : diagnostics::severities_most_severe_first) {
    const std::uint64_t count = n[static_cast<std::size_t>(s)];
    if (count == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(count);
    text += s == severity::fatal ? " fatal error" : s == severity::error ? " error" : " warning";
    if (count != 1) text += 's';
  }
  return text;
}

}  // namespace diagstream::dump

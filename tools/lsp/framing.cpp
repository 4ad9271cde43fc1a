#include "lsp/framing.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace diagstream::lsp {
namespace {

constexpr std::string_view header_end = "\r\n\r\n";
constexpr std::string_view length_name = "content-length";
// What resynchronisation looks for: the start of the next header block.
constexpr std::string_view length_field = "content-length:";

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_lowered(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() && std::equal(a.begin(), a.end(), lower.begin(),
                                                [](char x, char y) { return lowered(x) == y; });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Where `length_field` starts in `s`, case-insensitively.
std::size_t find_length_field(std::string_view s) {
  auto it = std::search(s.begin(), s.end(), length_field.begin(), length_field.end(),
                        [](char x, char y) { return lowered(x) == y; });
  return it == s.end() ? std::string_view::npos : static_cast<std::size_t>(it - s.begin());
}

// Where the last `length_field` starts in `s`, case-insensitively.
std::size_t find_last_length_field(std::string_view s) {
  auto it = std::find_end(s.begin(), s.end(), length_field.begin(), length_field.end(),
                          [](char x, char y) { return lowered(x) == y; });
  return it == s.end() ? std::string_view::npos : static_cast<std::size_t>(it - s.begin());
}

// The Content-Length of a header block, or why it has none that can be used.
std::optional<std::uint64_t> content_length(std::string_view block, std::string& problem) {
  std::optional<std::uint64_t> length;
  while (!block.empty()) {
    const std::size_t eol = block.find("\r\n");
    const std::string_view line = block.substr(0, eol);
    block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      problem = "header line without a colon";
      return std::nullopt;
    }
    if (!same_lowered(trimmed(line.substr(0, colon)), length_name)) continue;  // Content-Type, ...
    const std::string_view value = trimmed(line.substr(colon + 1));
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
      problem = "Content-Length is not a number of bytes";
      return std::nullopt;
    }
    if (length && *length != n) {
      problem = "two different Content-Length values";
      return std::nullopt;
    }
    length = n;
  }
  if (!length) problem = "header block without Content-Length";
  return length;
}

}  // namespace

frame_reader::frame_reader(message_handler on_message, fault_handler on_fault)
    : on_message_(std::move(on_message)), on_fault_(std::move(on_fault)) {}

bool frame_reader::between_messages() const { return state_ == state::header && header_.empty(); }

void frame_reader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t taken = 0;
    switch (state_) {
      case state::header: taken = take_header(bytes); break;
      case state::content: taken = take_content(bytes); break;
      case state::skip: taken = take_skipped(bytes); break;
      case state::resync: taken = take_resync(bytes); break;
    }
    bytes.remove_prefix(taken);
  }
}

std::size_t frame_reader::take_header(std::string_view bytes) {
  std::size_t taken = 0;
  // Line ends left between messages are not a header block.
  if (header_.empty()) {
    while (taken < bytes.size() && (bytes[taken] == '\r' || bytes[taken] == '\n')) ++taken;
    bytes.remove_prefix(taken);
  }
  // The end of the block may straddle two pieces: search from a little before
  // what arrived now.
  const std::size_t before = header_.size();
  const std::size_t room = max_header_length + header_end.size() - before;
  const std::size_t appended = std::min(bytes.size(), room);
  header_.append(bytes.substr(0, appended));
  const std::size_t from = before < header_end.size() ? 0 : before - (header_end.size() - 1);
  const std::size_t end = header_.find(header_end, from);
  if (end == std::string::npos) {
    // What was taken into the block is dropped with it.
    if (header_.size() > max_header_length)
      fault("header block longer than " + std::to_string(max_header_length) + " bytes",
            state::resync);
    return taken + appended;
  }
  const std::size_t used = end + header_end.size() - before;
  header_.resize(end);
  header_complete();
  return taken + used;
}

void frame_reader::header_complete() {
  std::string problem;
  std::optional<std::uint64_t> length = content_length(header_, problem);
  if (!length) {
    // After a Content-Length shorter than its content (or header lines
    // ended by LF alone), the rest runs into the next message's header
    // block: its Content-Length is the last one in the block, inside a line
    // of this block rather than starting one. Looked for once, so a block
    // costs its length to search however it is made.
    const std::string_view block = header_;
    const std::size_t at = find_last_length_field(block);
    const bool inside_a_line =
        at != std::string_view::npos && at != 0 && !(at >= 2 && block.substr(at - 2, 2) == "\r\n");
    std::string ignored;
    if (inside_a_line) length = content_length(block.substr(at), ignored);
    if (!length) return fault(problem, state::resync);
    on_fault_(problem);
  }
  header_.clear();
  remaining_ = *length;
  if (*length > max_content_length) {
    fault("message of " + std::to_string(*length) + " bytes is over the limit of " +
              std::to_string(max_content_length) + " bytes; skipped",
          state::skip);
    return;
  }
  content_.clear();
  content_.reserve(*length);
  state_ = state::content;
  if (remaining_ == 0) take_content({});
}

std::size_t frame_reader::take_content(std::string_view bytes) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
  content_.append(bytes.substr(0, n));
  remaining_ -= n;
  if (remaining_ == 0) {
    state_ = state::header;
    std::string content = std::move(content_);
    content_.clear();
    on_message_(content);
  }
  return n;
}

std::size_t frame_reader::take_skipped(std::string_view bytes) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
  remaining_ -= n;
  if (remaining_ == 0) state_ = state::header;
  return n;
}

std::size_t frame_reader::take_resync(std::string_view bytes) {
  // Look in what was kept of the last piece and in this one.
  const std::size_t kept = resync_tail_.size();
  std::string window = resync_tail_;
  window.append(bytes.substr(0, std::min(bytes.size(), std::size_t{4096})));
  const std::size_t seen = window.size() - kept;
  const std::size_t at = find_length_field(window);
  if (at != std::string::npos) {
    resync_tail_.clear();
    state_ = state::header;
    if (at < kept) {
      // The field started in the kept bytes: they open the next block.
      header_ = window.substr(at, kept - at);
      return 0;
    }
    return at - kept;
  }
  const std::size_t keep = std::min(window.size(), length_field.size() - 1);
  resync_tail_ = window.substr(window.size() - keep);
  return seen;
}

void frame_reader::fault(const std::string& reason, state next) {
  header_.clear();
  content_.clear();
  resync_tail_.clear();
  state_ = next;
  on_fault_(reason);
}

void append_frame(std::string_view json, std::string& out) {
  out += "Content-Length: ";
  out += std::to_string(json.size());
  out += "\r\n\r\n";
  out += json;
}

}  // namespace diagstream::lsp

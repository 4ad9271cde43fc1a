/*
 * Turns raw stream bytes into per-document diagnostic lists and works out which lists a client
 * must be sent anew. Bytes given to feed() pass through the record reader, whose callback hands
 * each record to the message reader, and finished messages land in add(), which files them under a
 * URI or as fileless text. finish() closes the stream and gives the result away, while snapshot()
 * copies it so that feeding can go on. changed_documents() then compares two such results.
 */
#include "lsp/stream_diagnostics.h"

namespace diagstream::lsp {
namespace {

// Has static lifetime because changed_documents() hands out its address.
const std::vector<lsp_diagnostic> no_diagnostics;

// Faults that only say the writer has not finished yet.
bool still_being_written(stream::fault_kind kind) {
  return kind == stream::fault_kind::header_cut_off || kind == stream::fault_kind::record_cut_off ||
         kind == stream::fault_kind::no_end_record;
}

// 0 stays 0, as subtracting would wrap to 4294967295; 1 becomes 0 and 5 becomes 4.
std::uint32_t zero_based(std::uint16_t n) { return n == 0 ? 0 : n - 1u; }

}  // namespace

lsp_severity lsp_severity_of(diagnostics::severity s) {
  return s == diagnostics::severity::warning ? lsp_severity::warning : lsp_severity::error;
}

contents_builder::contents_builder(std::string root, diagnostics::text_decoder& decoder)
    : root_(std::move(root)),
      paths_(root_),
      decoder_(decoder),
      reader_(
          [this](const stream::record& r) {
            record_end_ = r.offset + 1;
            messages_.take(r, [this](const diagnostics::diagnostic& d) { add(d); });
          },
          /*strict=*/false) {}

contents_builder::~contents_builder() = default;

bool contents_builder::feed(std::string_view bytes) {
  if (fault_) return false;
  fed_ += bytes.size();
  // fault_ stays unset here; finish() and snapshot() ask the reader for its fault.
  if (!reader_.feed({bytes.data(), bytes.size()})) return false;
  // fed_ already counts this whole piece, so its size is allowed on top: with pieces of 1000 bytes
  // the fault comes once the gap passes 66536.
  if (fed_ - record_end_ > max_record_length + bytes.size()) {
    fault_ = "at byte " + std::to_string(record_end_) + ": a record longer than " +
             std::to_string(max_record_length) + " bytes";
    return false;
  }
  return true;
}

stream_contents contents_builder::finish() {
  if (!fault_) {
    reader_.finish();
    if (const auto& f = reader_.fault(); f && !still_being_written(f->kind))
      fault_ = "at byte " + std::to_string(f->offset) + ": " + f->reason();
  }
  contents_.fault = fault_;
  contents_.ended = reader_.ended();
  // Moves the contents out, so the builder is spent afterwards.
  return std::move(contents_);
}

stream_contents contents_builder::snapshot(bool with_messages) const {
  stream_contents contents;
  if (with_messages) contents = contents_;
  contents.left_out = contents_.left_out;
  contents.fault = fault_;
  if (const auto& f = reader_.fault(); !fault_ && f && !still_being_written(f->kind))
    contents.fault = "at byte " + std::to_string(f->offset) + ": " + f->reason();
  contents.ended = reader_.ended();
  return contents;
}

const std::string& contents_builder::uri_of(std::string_view name) {
  // The empty check matters for a first name that is itself empty: it equals the initial
  // last_name_, yet no URI has been made.
  if (name != last_name_ || last_uri_.empty()) {
    last_name_.assign(name);
    std::string utf8;
    decoder_.append_utf8(name, utf8);
    std::string cleaned;
    const std::string path = absolute_path(root_, paths_.clean(utf8, cleaned).path);
    last_uri_ = path_to_uri(path);
    contents_.paths.emplace(last_uri_, path);
  }
  return last_uri_;
}

void contents_builder::add(const diagnostics::diagnostic& d) {
  if (kept_ == max_kept_messages) {
    ++contents_.left_out;
    return;
  }
  ++kept_;
  const lsp_severity level = lsp_severity_of(d.level);
  std::string text;
  decoder_.append_utf8(d.text, text);
  if (!d.file) {
    contents_.fileless.push_back({level, "line " + std::to_string(d.line) + ": " + text});
    return;
  }
  contents_.documents[uri_of(*d.file)].push_back(
      {zero_based(d.line), zero_based(d.column), level, std::move(text)});
}

std::vector<std::pair<std::string, const std::vector<lsp_diagnostic>*>> changed_documents(
    const diagnostics_by_uri& shown, const diagnostics_by_uri& next) {
  std::vector<std::pair<std::string, const std::vector<lsp_diagnostic>*>> changes;
  for (const auto& [uri, list] : next) {
    const auto old = shown.find(uri);
    // The pointer leads into `next`, which must outlive the result unmodified. Lists are compared
    // in order, so the same diagnostics reordered count as a change.
    if (old == shown.end() || old->second != list) changes.emplace_back(uri, &list);
  }
  for (const auto& [uri, list] : shown)
    if (!next.contains(uri)) changes.emplace_back(uri, &no_diagnostics);
  return changes;
}

}  // namespace diagstream::lsp

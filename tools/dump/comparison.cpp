/*
 * Tells which messages of a build are new, updated or unchanged against a baseline and which of
 * the baseline's are fixed, and can keep only those a patch touches. add_baseline() and
 * seal_baseline() come first; claim() then reads the build once to settle what stayed, and
 * judge_one() takes its messages again in the same order. Between the two, a temporary file keeps
 * what was located, so replay() need not make the keys again. take_fixed() comes last, over the
 * baseline once more. Each of these four readings has its own sum in sums_, to tell a stream that
 * changed in between.
 */
#include "dump/comparison.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dump/stream_file.h"

namespace diagstream::dump {
namespace {

std::uint16_t as_line(std::uint32_t line) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(line, 65535));
}

// A key as 64 bits, for the count of new findings.
std::uint64_t digest_of(const finding_key& key) {
  return key.high ^ (key.low * 0x9e3779b97f4a7c15ull);
}

// A finding of the build: its key's digest and line, as one value.
std::uint64_t finding_value(std::uint64_t digest, std::uint16_t line) {
  // For one digest, two lines never give the same value, as the line is XORed in unshifted as well
  // as into the top 16 bits.
  return digest ^ (std::uint64_t{line} << 48) ^ line;
}

// What a message adds to the sum of its two readings.
std::uint64_t message_value(std::uint16_t line, std::size_t text_size) {
  return (std::uint64_t{line} | std::uint64_t{text_size} << 16) * 0x9e3779b97f4a7c15ull;
}
// Used for the two readings of the baseline. The build's readings leave the file name out, since
// claim() adds up bare records.
std::uint64_t message_value(const diagnostic& d) {
  return message_value(d.line, d.text.size()) + d.file.value_or("").size();
}

}  // namespace

found_file::~found_file() {
  if (fd_ >= 0) ::close(fd_);
}

// The file is made at the first entry, so a build without messages needs none. After a failure
// entries are dropped silently; rewind() reports it.
void found_file::add(const entry& e) {
  if (failed_) return;
  if (fd_ < 0) {
    fd_ = make_unnamed_file();
    if (fd_ < 0) {
      failed_ = true;
      return;
    }
    buffer_.reserve(4096);
  }
  buffer_.push_back(e);
  if (buffer_.size() == 4096) flush();
}

bool found_file::flush() {
  if (!failed_ && !write_all(fd_, reinterpret_cast<const char*>(buffer_.data()),
                             buffer_.size() * sizeof(entry)))
    failed_ = true;
  // Cleared even when the write failed, so the buffer never grows past 4096 entries.
  buffer_.clear();
  return !failed_;
}

bool found_file::rewind() {
  if (fd_ < 0) return !failed_;  // nothing added: nothing to read back
  // The flush must come before the seek, or the last entries would be missing. It also empties the
  // buffer, so that the first next() reads from the file.
  if (failed_ || !flush() || ::lseek(fd_, 0, SEEK_SET) != 0) return false;
  at_ = 0;
  return true;
}

bool found_file::next(entry& e) {
  if (at_ == buffer_.size()) {
    if (fd_ < 0 || failed_) return false;
    buffer_.resize(4096);
    std::size_t got = 0;
    char* bytes = reinterpret_cast<char*>(buffer_.data());
    // A read may return less than was asked for, even part of an entry, so reading goes on until
    // the buffer is full, the file ends or an error stops it.
    while (got < buffer_.size() * sizeof(entry)) {
      const ssize_t n = ::read(fd_, bytes + got, buffer_.size() * sizeof(entry) - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Drops an incomplete entry at the end; a buffer left empty means there is nothing more.
    buffer_.resize(got / sizeof(entry));
    at_ = 0;
    if (buffer_.empty()) return false;
  }
  e = buffer_[at_++];
  return true;
}

clean_paths::named clean_paths::of(const diagnostic& d, const change_questions* renames) {
  const std::string_view name = d.file.value_or(std::string_view());
  // A run of messages of one file reuses the last result. Record 0 is never reused, and the name
  // is compared too, as the number alone does not settle it. `renames` is not part of the test, so
  // calls that use the seed must pass the same one each time.
  if (!made_ || d.file_record == 0 || d.file_record != file_record_ || name != name_) {
    made_ = true;
    file_record_ = d.file_record;
    name_.assign(name);
    if (d.file) clean_.assign(rule_.clean(name, scratch_).path);
    else clean_.clear();
    std::optional<std::string> current;
    if (renames && d.file) current = renames->current_name(clean_);
    // Only the seed follows a rename: the path stays the baseline's own, by which the patch is
    // asked, while the key matches the build's messages under the new name.
    seed_ = diagnostics::path_seed(current ? std::string_view(*current) : std::string_view(clean_));
  }
  return {clean_, seed_};
}

comparison::comparison(std::string_view root, std::unique_ptr<change_questions> patch,
                       std::optional<changed_mode> changed, bool with_baseline, bool count_new)
    : patch_(std::move(patch)),
      changed_(changed),
      with_baseline_(with_baseline),
      count_new_(count_new),
      baseline_paths_(root),
      keyed_paths_(root),
      judged_paths_(root) {}

void comparison::add_baseline(std::span<const stream::record> records) {
  if (baseline_bytes_ != 0 && !records.empty()) {
    // A quarter more than the first batch's share of messages in the file:
    // a build's messages are much alike from one part of it to the next.
    std::uint64_t messages = 0;
    for (const stream::record& r : records) messages += r.kind == stream::record_kind::message;
    const std::uint64_t span = records.back().offset + 1;
    // With 1,000,000 bytes and 500 messages in a first batch spanning 100,000, this is 10 * 500 *
    // 5 / 4 + 1024 = 7274, below the cap of 142858.
    baseline_.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(baseline_bytes_ / span * messages * 5 / 4 + 1024,
                                baseline_bytes_ / 7 + 1)));
    // Zero marks the room as made, so later batches skip the estimate.
    baseline_bytes_ = 0;
  }
  for (const stream::record& r : records)
    baseline_messages_.take(r, [&](const diagnostic& d) {
      const clean_paths::named file = baseline_paths_.of(d, patch_.get());
      const finding_key key = diagnostics::key_of(file.seed, d.text, scratch_);
      change_questions::place at{d.line, true};
      if (patch_ && d.line != 0) at = patch_->current_line(file.path, d.line);
      sums_[0] += message_value(d);
      // A mapped line beyond 65535 is clamped and so not exact: it must not be claimed by a
      // message that really is at 65535.
      baseline_.add(key, d.line, as_line(at.line), at.exact && at.line <= 65535, d.level);
    });
}

void comparison::seal_baseline() {
  baseline_.seal();
  baseline_messages_ = diagnostics::message_reader();
}

void comparison::next_input() {
  keyed_messages_ = diagnostics::message_reader();
  judged_messages_ = diagnostics::message_reader();
}

// Fills ranges_ and digests_ with one entry for each message of the batch, in order; claim() and
// judge_one() index them by that position. The work is in two loops so that the memory for all
// keys is asked for before the first lookup.
void comparison::locate(std::span<const stream::record> records) {
  ranges_.clear();
  digests_.clear();
  std::vector<finding_key>& keys = keys_scratch_;
  keys.clear();
  for (const stream::record& r : records)
    keyed_messages_.take(r, [&](const diagnostic& d) {
      const clean_paths::named file = keyed_paths_.of(d, nullptr);
      keys.push_back(diagnostics::key_of(file.seed, d.text, scratch_));
      baseline_.prefetch(keys.back());
    });
  for (const finding_key& key : keys) {
    ranges_.push_back(baseline_.locate(key));
    digests_.push_back(digest_of(key));
    baseline_.prefetch(ranges_.back());
  }
}

// Fills the same arrays as locate(), from the entries claim() stored, one for each message.
void comparison::replay(std::span<const stream::record> records) {
  ranges_.clear();
  digests_.clear();
  found_file::entry e{};
  for (const stream::record& r : records) {
    if (r.kind != stream::record_kind::message) continue;
    // Fewer than the first reading had: the stream changed, which the sums
    // tell; the rest are judged as new.
    if (!found_.next(e)) e = {0, 0, 0};
    ranges_.push_back(e.first == 0 ? baseline::range{0, 0} : baseline::range{e.first - 1, e.end});
    digests_.push_back(e.digest);
    baseline_.prefetch(ranges_.back());
  }
}

void comparison::claim(std::span<const stream::record> records) {
  locate(records);
  std::size_t i = 0;
  for (const stream::record& r : records) {
    if (r.kind != stream::record_kind::message) continue;
    sums_[2] += message_value(r.line, r.text.size());
    const baseline::range found = ranges_[i];
    baseline_.claim(found, r.line);
    // The first index is stored plus one, so that 0 can stand for no finding: the range 0 to 3 is
    // kept as 1 and 3, and replay() takes the one off again.
    found_.add({found.first == found.end ? 0 : static_cast<std::uint32_t>(found.first + 1),
                static_cast<std::uint32_t>(found.end), digests_[i]});
    ++i;
  }
}

void comparison::start_second_reading(bool in_step) {
  // rewind() is tried only where its entries would be used; if it fails, replaying_ stays false.
  replaying_ = with_baseline_ && in_step && found_.rewind();
}

// Reads *changed_, so it may be called only where a mode is set; both callers test that first.
bool comparison::on_a_line_or_file(const diagnostic& d) const {
  // A message with no line is on no added line and in no hunk.
  return d.file && (d.line != 0 || *changed_ == changed_mode::file);
}

comparison::verdict comparison::judge_one(const diagnostic& d, std::size_t i) {
  const bool kept =
      !changed_ || (on_a_line_or_file(d) &&
                    patch_->keeps_current(judged_paths_.of(d, nullptr).path, d.line, *changed_));
  if (!with_baseline_) return {kept, finding_state::new_finding};
  const baseline::range found = ranges_[i];
  sums_[3] += message_value(d.line, d.text.size());
  const baseline::outcome outcome =
      baseline_.compare(found,
                        found.first == found.end ? finding_key{} : baseline_.key_at(found.first),
                        d.line, d.level);
  bool repeat = false;
  if (outcome.state == finding_state::new_finding)
    repeat = count_new_ && !new_findings_.insert(finding_value(digests_[i], d.line));
  else repeat = !outcome.first;
  // compare() has run for messages the patch filter drops too, so the filter affects the counts
  // but not the pairing.
  if (kept && !repeat) {
    if (outcome.state == finding_state::new_finding) counts_.new_findings.add(d);
    else ++(outcome.state == finding_state::updated ? counts_.updated : counts_.unchanged);
  }
  return {kept, outcome.state, repeat};
}

bool comparison::take_fixed(const diagnostic& d) {
  // Fetched at the first call, so every message of the build must have been judged by then.
  if (baseline_read_ == 0) fixed_messages_ = baseline_.fixed_messages();
  // Counts all messages, also those not fixed, since the place must match the order in which
  // add_baseline() saw them.
  const std::uint64_t message = baseline_read_++;
  sums_[1] += message_value(d);
  if (message >= fixed_messages_.size() || !fixed_messages_[message]) return false;
  // The path is the baseline's own here. No renames are passed, as the seed is not used.
  if (changed_ && !(on_a_line_or_file(d) &&
                    patch_->keeps_fixed(baseline_paths_.of(d, nullptr).path, d.line, *changed_)))
    return false;
  ++counts_.fixed;
  return true;
}

// One error and two warnings new, four fixed and five unchanged give "3 new (1 error, 2 warnings),
// 4 fixed, 5 unchanged against " and the name; updated findings appear only when there are some.
std::string comparison_summary(const comparison_counts& counts, std::string_view baseline_name) {
  const tally& found = counts.new_findings;
  const std::uint64_t warnings = found.count(severity::warning);
  std::string text = std::to_string(found.messages()) + " new";
  if (found.messages() != 0) {
    // Only what there is of them: "(2 warnings)", "(1 error, 2 warnings)".
    std::string parts = found.messages() == warnings ? "" : errors_text(found);
    if (warnings != 0) {
      if (!parts.empty()) parts += ", ";
      parts += counted(warnings, "warning");
    }
    text += " (" + parts + ")";
  }
  text += ", " + std::to_string(counts.fixed) + " fixed";
  if (counts.updated != 0) text += ", " + std::to_string(counts.updated) + " updated";
  text += ", " + std::to_string(counts.unchanged) + " unchanged against ";
  text += baseline_name;
  return text;
}

}  // namespace diagstream::dump

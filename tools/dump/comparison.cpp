#include "dump/comparison.h"

#include <algorithm>

namespace diagstream::dump {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The clean path of a name as the build printed it.
void clean_name(std::string_view name, std::string_view root, std::string& out) {
  while (!name.empty() && is_blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
  std::size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  if (digits != 0 && digits + 1 < name.size() && name[digits] == '>')
    name.remove_prefix(digits + 1);
  out.assign(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  while (out.size() > 2 && out[0] == '.' && out[1] == '/') out.erase(0, 2);
  if (!root.empty() && out.size() > root.size() && out.compare(0, root.size(), root) == 0 &&
      (root.back() == '/' || out[root.size()] == '/'))
    out.erase(0, root.size() + (root.back() == '/' ? 0 : 1));
}

std::uint16_t as_line(std::uint32_t line) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(line, 65535));
}

// A finding of the build: its key and line, as one value.
std::uint64_t finding_value(const finding_key& key, std::uint16_t line) {
  return key.high ^ (key.low * 31) ^ (std::uint64_t{line} << 48) ^ line;
}

// What a message of the baseline adds to the sum of its two readings.
std::uint64_t message_value(const diagnostic& d) {
  return (std::uint64_t{d.line} | std::uint64_t{d.text.size()} << 16) * 0x9e3779b97f4a7c15ull +
         d.file.value_or("").size();
}

}  // namespace

clean_paths::named clean_paths::of(const diagnostic& d, const change_questions* renames) {
  const std::string_view name = d.file.value_or(std::string_view());
  if (!made_ || d.file_record == 0 || d.file_record != file_record_ || name != name_) {
    made_ = true;
    file_record_ = d.file_record;
    name_.assign(name);
    if (d.file) clean_name(name, root_, clean_);
    else clean_.clear();
    std::optional<std::string> current;
    if (renames && d.file) current = renames->current_name(clean_);
    seed_ = diagnostics::path_seed(current ? std::string_view(*current) : std::string_view(clean_));
  }
  return {clean_, seed_};
}

bool comparison_counts::any_new_at_or_above(severity s) const {
  for (std::size_t level = static_cast<std::size_t>(s); level < diagnostics::severity_count;
       ++level)
    if (new_by_level[level] != 0) return true;
  return false;
}

comparison::comparison(std::string root, std::unique_ptr<change_questions> patch,
                       std::optional<changed_mode> changed, bool with_baseline, bool count_new)
    : patch_(std::move(patch)),
      changed_(changed),
      with_baseline_(with_baseline),
      count_new_(count_new),
      baseline_paths_(root),
      keyed_paths_(root),
      judged_paths_(root) {}

void comparison::add_baseline(std::span<const stream::record> records) {
  for (const stream::record& r : records)
    baseline_messages_.take(r, [&](const diagnostic& d) {
      const clean_paths::named file = baseline_paths_.of(d, patch_.get());
      const finding_key key = diagnostics::key_of(file.seed, d.text, scratch_);
      change_questions::place at{d.line, true};
      if (patch_ && d.line != 0) at = patch_->current_line(file.path, d.line);
      sums_[0] += message_value(d);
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

void comparison::locate(std::span<const stream::record> records) {
  keys_.clear();
  ranges_.clear();
  for (const stream::record& r : records)
    keyed_messages_.take(r, [&](const diagnostic& d) {
      const clean_paths::named file = keyed_paths_.of(d, nullptr);
      keys_.push_back(diagnostics::key_of(file.seed, d.text, scratch_));
      baseline_.prefetch(keys_.back());
    });
  for (const finding_key& key : keys_) {
    ranges_.push_back(baseline_.locate(key));
    baseline_.prefetch(ranges_.back());
  }
}

void comparison::claim(std::span<const stream::record> records) {
  locate(records);
  std::size_t i = 0;
  for (const stream::record& r : records) {
    if (r.kind != stream::record_kind::message) continue;
    sums_[2] += finding_value(keys_[i], r.line);
    baseline_.claim(ranges_[i], r.line);
    ++i;
  }
}

comparison::verdict comparison::judge_one(const diagnostic& d, std::size_t i) {
  // A message with no line is on no added line and in no hunk.
  const bool kept =
      !changed_ || (d.file && (d.line != 0 || *changed_ == changed_mode::file) &&
                    patch_->keeps_current(judged_paths_.of(d, nullptr).path, d.line, *changed_));
  if (!with_baseline_) return {kept, finding_state::new_finding};
  const finding_key& key = keys_[i];
  sums_[3] += finding_value(key, d.line);
  const baseline::outcome outcome = baseline_.compare(ranges_[i], key, d.line, d.level);
  if (kept) {
    if (outcome.state == finding_state::new_finding) {
      if (!count_new_ || new_findings_.insert(finding_value(key, d.line)))
        ++counts_.new_by_level[static_cast<std::size_t>(d.level)];
    } else if (outcome.first) {
      ++(outcome.state == finding_state::updated ? counts_.updated : counts_.unchanged);
    }
  }
  return {kept, outcome.state};
}

bool comparison::take_fixed(const diagnostic& d) {
  if (baseline_read_ == 0) {
    fixed_messages_ = baseline_.fixed_messages();
    next_fixed_ = 0;
  }
  const std::uint64_t message = baseline_read_++;
  sums_[1] += message_value(d);
  if (next_fixed_ == fixed_messages_.size() || fixed_messages_[next_fixed_] != message)
    return false;
  ++next_fixed_;
  if (changed_ && !(d.file && (d.line != 0 || *changed_ == changed_mode::file) &&
                    patch_->keeps_fixed(baseline_paths_.of(d, nullptr).path, d.line, *changed_)))
    return false;
  ++counts_.fixed;
  return true;
}

namespace {

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::string comparison_summary(const comparison_counts& counts, std::string_view baseline_name) {
  const std::uint64_t warnings = counts.new_by_level[static_cast<std::size_t>(severity::warning)];
  const std::uint64_t fatal = counts.new_by_level[static_cast<std::size_t>(severity::fatal)];
  const std::uint64_t errors =
      counts.new_by_level[static_cast<std::size_t>(severity::error)] + fatal;
  std::string text = std::to_string(errors + warnings) + " new";
  if (errors + warnings != 0) {
    std::string parts;
    if (errors != 0) {
      parts = counted(errors, "error", "errors");
      if (fatal != 0) parts += " (" + std::to_string(fatal) + " fatal)";
    }
    if (warnings != 0) {
      if (!parts.empty()) parts += ", ";
      parts += counted(warnings, "warning", "warnings");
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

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
  if (digits != 0 && digits + 1 < name.size() && name[digits] == '>') name.remove_prefix(digits + 1);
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
  for (std::size_t level = static_cast<std::size_t>(s); level < diagnostics::severity_count; ++level)
    if (new_by_level[level] != 0) return true;
  return false;
}

comparison::comparison(std::string root, std::unique_ptr<change_questions> patch,
                       std::optional<changed_mode> changed, bool with_baseline, bool count_new)
    : patch_(std::move(patch)),
      changed_(changed),
      with_baseline_(with_baseline),
      count_new_(count_new),
      current_paths_(root),
      baseline_paths_(root) {}

void comparison::add_baseline(const diagnostic& d) {
  const clean_paths::named file = baseline_paths_.of(d, patch_.get());
  const finding_key key = diagnostics::key_of(file.seed, d.text, scratch_);
  change_questions::place at{d.line, true};
  if (patch_ && d.line != 0) at = patch_->current_line(file.path, d.line);
  sums_[0] += finding_value(key, d.line);
  baseline_.add(key, d.line, as_line(at.line), at.exact && at.line <= 65535, d.level);
}

finding_key comparison::key_current(const diagnostic& d, std::string_view* path) {
  const clean_paths::named file = current_paths_.of(d, nullptr);
  if (path) *path = file.path;
  return diagnostics::key_of(file.seed, d.text, scratch_);
}

void comparison::claim(const diagnostic& d) {
  const finding_key key = key_current(d, nullptr);
  sums_[2] += finding_value(key, d.line);
  baseline_.claim(key, d.line);
}

comparison::verdict comparison::judge(const diagnostic& d) {
  std::string_view path;
  if (!with_baseline_) {
    if (changed_) path = current_paths_.of(d, nullptr).path;
  }
  const finding_key key = with_baseline_ ? key_current(d, &path) : finding_key{};
  if (with_baseline_) sums_[3] += finding_value(key, d.line);
  // A message with no line is on no added line and in no hunk.
  const bool kept = !changed_ || (d.file && (d.line != 0 || *changed_ == changed_mode::file) &&
                                  patch_->keeps_current(path, d.line, *changed_));
  if (!with_baseline_) return {kept, finding_state::new_finding};
  const baseline::outcome outcome = baseline_.compare(key, d.line, d.level);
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
  const clean_paths::named file = baseline_paths_.of(d, patch_.get());
  const finding_key key = diagnostics::key_of(file.seed, d.text, scratch_);
  sums_[1] += finding_value(key, d.line);
  if (!baseline_.take_fixed(key, d.line)) return false;
  if (changed_ && !(d.file && (d.line != 0 || *changed_ == changed_mode::file) &&
                    patch_->keeps_fixed(file.path, d.line, *changed_)))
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
  const std::uint64_t errors = counts.new_by_level[static_cast<std::size_t>(severity::error)] + fatal;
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

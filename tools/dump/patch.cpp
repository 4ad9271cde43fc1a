#include "dump/patch.h"

#include "dump/unified_diff.h"

namespace diagstream::dump {
namespace {

// The comparison's questions, asked of a unified diff read whole.
class patch_questions final : public change_questions {
 public:
  explicit patch_questions(unified_diff diff) : diff_(std::move(diff)) {}

  std::optional<std::string> current_name(std::string_view baseline_path) const override {
    const auto name = diff_.new_name(baseline_path);
    if (!name) return std::nullopt;
    return std::string(*name);
  }
  place current_line(std::string_view baseline_path, std::uint32_t line) const override {
    if (const auto now = diff_.new_line(baseline_path, line)) return {*now, true};
    // Removed or changed: where the hunk put what replaced it, for the
    // nearest-line round; in a deleted file, where it was.
    return {diff_.nearest_new_line(baseline_path, line).value_or(line), false};
  }
  bool keeps_current(std::string_view path, std::uint32_t line, changed_mode mode) const override {
    switch (mode) {
      case changed_mode::added: return diff_.added(path, line);
      case changed_mode::hunk: return diff_.in_new_hunk(path, line);
      case changed_mode::file: return diff_.new_file_changed(path);
    }
    return false;
  }
  bool keeps_fixed(std::string_view baseline_path, std::uint32_t line,
                   changed_mode mode) const override {
    // A fixed finding's line is gone from the current file: it is kept where
    // the patch removed or changed that line, touched its hunk or its file.
    switch (mode) {
      case changed_mode::added: return diff_.removed(baseline_path, line);
      case changed_mode::hunk: return diff_.in_old_hunk(baseline_path, line);
      case changed_mode::file: return diff_.old_file_changed(baseline_path);
    }
    return false;
  }

 private:
  unified_diff diff_;
};

}  // namespace

std::unique_ptr<change_questions> read_patch(std::string_view text, std::string& error) {
  diff_read read = unified_diff::read(text);
  if (!read.diff) {
    error = "line " + std::to_string(read.fault.line) + ": " + read.fault.what;
    return nullptr;
  }
  return std::make_unique<patch_questions>(std::move(*read.diff));
}

}  // namespace diagstream::dump

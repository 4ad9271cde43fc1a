// What --baseline, --diff and --changed add to a run of the dump: the
// baseline read into findings, the patch's questions about paths and lines,
// and the judging of each message of the build against them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/clean_path.h"
#include "diagnostics/finding_key.h"
#include "diagnostics/message.h"
#include "dump/baseline.h"
#include "dump/tally.h"
#include "stream/stream_reader.h"

namespace diagstream::dump {

using diagnostics::diagnostic;

// Which messages --changed keeps: those on lines the patch added, within
// its hunks, or in files it changed.
enum class changed_mode { added, hunk, file };

// What the comparison asks of a patch, by clean path.
class change_questions {
 public:
  virtual ~change_questions() = default;
  // The current name of a file of the baseline's build (renamed or not);
  // none where the patch deleted it.
  virtual std::optional<std::string> current_name(std::string_view baseline_path) const = 0;
  struct place {
    std::uint32_t line;
    bool exact;  // false where the patch removed or changed the line
  };
  // Where a line of a baseline file is in the current file: the same line,
  // or for one the patch removed or changed, the nearest line.
  virtual place current_line(std::string_view baseline_path, std::uint32_t line) const = 0;
  // Whether --changed=MODE keeps a current message, and a fixed finding
  // (by its baseline file and line).
  virtual bool keeps_current(std::string_view path, std::uint32_t line,
                             changed_mode mode) const = 0;
  virtual bool keeps_fixed(std::string_view baseline_path, std::uint32_t line,
                           changed_mode mode) const = 0;
};

// The clean path of each message's file, made once for each file record.
class clean_paths {
 public:
  explicit clean_paths(std::string_view root) : rule_(root) {}
  // `d`'s clean path ("" for no file) and the key seed of its current name.
  struct named {
    std::string_view path;
    std::uint64_t seed;
  };
  named of(const diagnostic& d, const change_questions* renames);

 private:
  diagnostics::path_rule rule_;
  std::string scratch_;
  bool made_ = false;
  std::uint64_t file_record_ = 0;
  std::string name_;   // as the stream has it
  std::string clean_;  // its clean path
  std::uint64_t seed_ = 0;
};

struct comparison_counts {
  tally new_findings{false};  // by level, each once
  std::uint64_t fixed = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t updated = 0;
};

// What the first reading of the build found of each message, 16 bytes each,
// read back in the same order by the second.
class found_file {
 public:
  struct entry {
    std::uint32_t first;  // of the key's range in the baseline + 1; 0 for none
    std::uint32_t end;
    std::uint64_t digest;
  };
  found_file() = default;
  ~found_file();
  found_file(const found_file&) = delete;
  found_file& operator=(const found_file&) = delete;
  void add(const entry& e);
  // Whether everything added is there to be read back, from its start.
  bool rewind();
  // The next entry; false at the end or where it cannot be read.
  bool next(entry& e);

 private:
  bool flush();
  int fd_ = -1;
  bool failed_ = false;
  std::vector<entry> buffer_;
  std::size_t at_ = 0;  // of the next entry in buffer_, when reading
};

// One run's comparison. The build's records come twice: all of them to
// claim() first, then each batch again, in order, to judge(). Each FILE
// starts with next_input() in both readings.
class comparison {
 public:
  comparison(std::string_view root, std::unique_ptr<change_questions> patch,
             std::optional<changed_mode> changed, bool with_baseline, bool count_new);

  bool with_baseline() const { return with_baseline_; }
  // The baseline's size, where it is a file: its findings are reckoned from
  // those of the first batch, and room made for them at once.
  void expect_baseline_bytes(std::uint64_t bytes) { baseline_bytes_ = bytes; }
  // The baseline's records, while it is read.
  void add_baseline(std::span<const stream::record> records);
  void seal_baseline();

  void next_input();
  void claim(std::span<const stream::record> records);
  // After the first reading of every FILE; `in_step` where the second reads
  // the same messages in the same order.
  void start_second_reading(bool in_step);
  // Whether a message is kept (--changed), and what it is.
  struct verdict {
    bool kept;
    finding_state state;
    // A repeat of a finding of this build (its file, line and key again);
    // told of a new one only where the new findings are counted.
    bool repeat = false;
  };
  // Hands each message of `records` with its verdict to `deliver`, in order.
  template <class Deliver>
  void judge(std::span<const stream::record> records, Deliver deliver) {
    if (with_baseline_) {
      if (replaying_) replay(records);
      else locate(records);
    }
    std::size_t i = 0;
    for (const stream::record& r : records)
      judged_messages_.take(r, [&](const diagnostic& d) { deliver(d, judge_one(d, i++)); });
  }

  // The baseline's records read again after the build: hands each fixed
  // finding kept by --changed to `deliver`, once each.
  template <class Deliver>
  void fixed(std::span<const stream::record> records, Deliver deliver) {
    for (const stream::record& r : records)
      baseline_messages_.take(r, [&](const diagnostic& d) {
        if (take_fixed(d)) deliver(d);
      });
  }

  const comparison_counts& counts() const { return counts_; }
  // Sums over what each reading took, so that a stream read twice is known
  // to have given the same messages both times.
  std::uint64_t baseline_sum() const { return sums_[0]; }
  std::uint64_t fixed_sum() const { return sums_[1]; }
  std::uint64_t claimed_sum() const { return sums_[2]; }
  std::uint64_t judged_sum() const { return sums_[3]; }

 private:
  // The keys of the batch's messages and where the baseline has them,
  // looked up together.
  void locate(std::span<const stream::record> records);
  // The same from what the first reading found.
  void replay(std::span<const stream::record> records);
  verdict judge_one(const diagnostic& d, std::size_t i);
  // With --changed: whether `d` has what its mode asks of the patch, a file
  // and, but for file, a line.
  bool on_a_line_or_file(const diagnostic& d) const;
  bool take_fixed(const diagnostic& d);

  std::unique_ptr<change_questions> patch_;
  std::optional<changed_mode> changed_;
  bool with_baseline_;
  bool count_new_;
  baseline baseline_;
  value_set new_findings_;
  comparison_counts counts_;
  // The messages of each reading, and their clean paths.
  diagnostics::message_reader baseline_messages_;
  diagnostics::message_reader keyed_messages_;
  diagnostics::message_reader judged_messages_;
  clean_paths baseline_paths_;
  clean_paths keyed_paths_;
  clean_paths judged_paths_;
  std::vector<baseline::range> ranges_;
  std::vector<std::uint64_t> digests_;
  std::vector<finding_key> keys_scratch_;  // of each key, for the new findings' count
  // What the first reading found of each message, in a file of the
  // temporary folder, so that the second need neither make the keys nor
  // look them up again (flat memory); where none can be made, it does.
  found_file found_;
  bool replaying_ = false;
  std::vector<bool> fixed_messages_;
  std::uint64_t baseline_read_ = 0;  // messages of the baseline's second reading
  std::string scratch_;
  std::uint64_t sums_[4] = {};
  std::uint64_t baseline_bytes_ = 0;
};

// The summary line with a baseline: "3 new (1 error, 2 warnings), 2 fixed,
// 40 unchanged against NAME".
std::string comparison_summary(const comparison_counts& counts, std::string_view baseline_name);

}  // namespace diagstream::dump

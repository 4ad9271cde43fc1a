// A unified diff from one source tree to another (`git diff -M` output, or
// plain `diff -u`), read into what it says of each file's lines: where a line
// of the old tree is now, and which lines of the new tree a change added.
//
// Names are the patch's, without its prefixes and with slashes as written:
// `diff --git a/lib/x.c b/lib/x.c` names lib/x.c. A prefix is whatever the
// two names of a file do not share: of the longest ending they share that
// starts after a '/' (or is the whole name), the rest is the prefix, so that
// a/ b/, --no-prefix, the mnemonic c/ w/ i/ o/ and --src-prefix=x/y/ all read
// the same. `rename from`, `copy from` and their `to` lines carry no prefix
// and name the two files where they are given. A patch whose two prefixes are
// equal (--src-prefix=p/ --dst-prefix=p/) reads as one without prefixes.
//
// Without git's header (`diff -ruN old new`), the names lose the leading
// parts they do not share in the same way; where they share none (`diff -u
// x.c.orig x.c`) both are the new one. /dev/null on a side, in either form,
// makes a created or deleted file (diff -N's empty side, named and dated
// 1970, is a file of no lines before or after: the hunk says as much).
//
// Read as git writes it: any context (-U0 too), `\ No newline at end of
// file`, CR LF line ends (a patch saved on Windows), C-quoted names, binary
// files. Anything else where a header must be, text before the first file
// (`git show`'s commit header) or a hunk whose lines do not match its counts
// is a fault; a combined diff (`diff --cc`) is one too.
//
// Lines are 1-based; line 0 (no line) maps to 0 and is in no hunk, but for
// the rules of whole files (created, deleted, binary) that hold for every
// line. Memory grows with the files and the runs of changed lines, not with
// the lines; each question about a line is a binary search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diagstream::dump {

// What the patch says of one file. Lines a hunk does not show are unchanged
// and keep their order, so that they move by what the hunks before them
// removed and added.
class file_diff {
 public:
  // A run of changed lines: old lines [old_start, old_start + old_count)
  // removed and new lines [new_start, new_start + new_count) added in their
  // place; either count may be 0. Runs are in order on both sides.
  struct run {
    std::uint32_t old_start, old_count, new_start, new_count;
  };
  // A hunk's two ranges, as its `@@` line gives them, with the start of an
  // empty range moved to the line after (`-3,0` is the empty range before old
  // line 4).
  struct hunk {
    std::uint32_t old_start, old_count, new_start, new_count;
  };

  // The file's name in the old tree, empty where it was added; in the new
  // tree, empty where it was deleted.
  const std::string& old_path() const { return old_path_; }
  const std::string& new_path() const { return new_path_; }
  bool created() const { return !new_path_.empty() && old_path_.empty(); }
  bool deleted() const { return !old_path_.empty() && new_path_.empty(); }
  bool renamed() const { return !created() && !deleted() && !copied_ && old_path_ != new_path_; }
  bool copied() const { return copied_; }
  bool mode_changed() const { return mode_changed_; }
  // `Binary files ... differ` or `GIT binary patch`: the lines are unknown,
  // so every line counts as changed (a created or deleted file's lines count
  // as added or removed in any case).
  bool binary() const { return binary_; }
  const std::vector<hunk>& hunks() const { return hunks_; }
  const std::vector<run>& runs() const { return runs_; }

  // Questions about a line of the old file.
  // Its line in the new file; none where it was removed or changed, or the
  // file deleted.
  std::optional<std::uint32_t> new_line(std::uint32_t old_line) const;
  // The same where the line was kept; where it was not, the line the hunk
  // put in its place: the replacement line at the same offset in its run (the
  // last one of a shorter run), or, where lines were only removed, the line
  // now after them (before them where the hunk shows none after). None where
  // the file was deleted.
  std::optional<std::uint32_t> nearest_new_line(std::uint32_t old_line) const;
  bool removed(std::uint32_t old_line) const;
  bool in_old_hunk(std::uint32_t old_line) const;

  // Questions about a line of the new file.
  bool added(std::uint32_t new_line) const;
  bool in_new_hunk(std::uint32_t new_line) const;

 private:
  friend class diff_reader;
  std::string old_path_, new_path_;
  std::vector<hunk> hunks_;
  std::vector<run> runs_;
  bool copied_ = false;
  bool mode_changed_ = false;
  bool binary_ = false;
};

// Where a patch cannot be read: its line (1-based; one past the last for a
// patch that ends too early) and what is wrong, as a sentence without a
// trailing period.
struct diff_fault {
  std::uint64_t line = 0;
  std::string what;
};

struct diff_read;

// A whole patch. A file counts as changed when the patch names it at all, as
// `git diff --name-only` would: a hunk, a rename, a mode change, a binary
// change, a created or deleted file.
class unified_diff {
 public:
  // An empty input (or one of blank lines only) is a patch of no change;
  // anything else must start with a file's header.
  static diff_read read(std::string_view patch);

  const std::vector<file_diff>& files() const { return files_; }
  // The file whose old name is `old_path`, or null where the patch leaves it
  // alone. A copy leaves its source alone, so it is never found here.
  const file_diff* by_old_path(std::string_view old_path) const;
  // The file whose new name is `new_path`, or null where it is unchanged.
  const file_diff* by_new_path(std::string_view new_path) const;

  // The questions of file_diff by name, for a file the patch may not name:
  // such a file and its lines are unchanged.
  // An old file's name in the new tree: the same, the new name of a rename,
  // none where deleted.
  std::optional<std::string_view> new_name(std::string_view old_path) const;
  std::optional<std::uint32_t> new_line(std::string_view old_path, std::uint32_t old_line) const;
  std::optional<std::uint32_t> nearest_new_line(std::string_view old_path,
                                                std::uint32_t old_line) const;
  bool removed(std::string_view old_path, std::uint32_t old_line) const;
  bool in_old_hunk(std::string_view old_path, std::uint32_t old_line) const;
  bool old_file_changed(std::string_view old_path) const { return by_old_path(old_path); }

  bool added(std::string_view new_path, std::uint32_t new_line) const;
  bool in_new_hunk(std::string_view new_path, std::uint32_t new_line) const;
  bool new_file_changed(std::string_view new_path) const { return by_new_path(new_path); }

 private:
  friend class diff_reader;
  std::vector<file_diff> files_;
  // Numbers of files_, in the order of their old and of their new names.
  std::vector<std::uint32_t> by_old_, by_new_;
};

// Either the whole patch or its first fault, never part of it.
struct diff_read {
  std::optional<unified_diff> diff;  // set where there is no fault
  diff_fault fault;
};

}  // namespace diagstream::dump

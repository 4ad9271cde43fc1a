// The reading of unified diffs: patches that git itself writes from a scratch
// repository, whose every line the test knows the fate of, and hand-written
// broken ones, each with its fault and line.
#include "dump/unified_diff.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "case_names.h"

namespace diagstream::dump {
namespace {

namespace fs = std::filesystem;

// One file's change, line by line in the order of the diff: 'k' a line kept,
// 'r' one removed, 'a' one added. Every line's text is its own, so that the
// alignment git finds is the one the ops say.
struct file_edit {
  std::string old_path;  // empty: created
  std::string new_path;  // empty: deleted
  std::string ops;
  bool old_ends_in_newline = true;
  bool new_ends_in_newline = true;
};

struct git_case {
  std::string name;
  std::string diff_command;  // run in the repository, the index against HEAD
  // Must agree with the -U of the command, 3 where it has none: lay_out works out from it which
  // lines are in a hunk.
  unsigned context;          // of that command
  std::vector<file_edit> files;
  // Looked for after the CR LF conversion, so a case with crlf set has to spell its line ends as
  // \r\n here.
  std::string shows;  // what the patch must hold for the case to be the one it says
  bool crlf = false;  // the patch's lines end in CR LF, as written on Windows
};

void PrintTo(const git_case& c, std::ostream* os) { *os << c.name; }

// What the ops say of each line.
struct sides {
  std::vector<std::string> old_lines, new_lines;
  // Holds the 1-based number on the new side, or nothing for a removed line: ops "kra" give {1,
  // nothing}.
  std::vector<std::optional<std::uint32_t>> new_of_old;  // by old line - 1
  std::vector<bool> added;                               // by new line - 1
  std::vector<bool> in_old_hunk, in_new_hunk;
};

// A kept line that has a newline on one side only is another line to git:
// removed and added.
file_edit as_git_sees_it(file_edit e) {
  // Only additions can follow the last old line, and only removals the last new one. So where the
  // two positions differ the later line is not a kept one, and at most one line needs splitting.
  // With ops "kkkkka" and no newline at the end of the old side, the kept line at index 4 has a
  // newline in the new file only, where a line follows it: the ops become "kkkkraa".
  const std::size_t old_last = e.ops.find_last_not_of('a');
  const std::size_t new_last = e.ops.find_last_not_of('r');
  for (std::size_t t : {old_last, new_last}) {
    // One side may have no line at all, as with "aaaa" for the old one; the position is then npos
    // and must not be used as an index.
    if (t == std::string::npos || e.ops[t] != 'k') continue;
    const bool old_newline = t != old_last || e.old_ends_in_newline;
    const bool new_newline = t != new_last || e.new_ends_in_newline;
    if (old_newline != new_newline) {
      // Removal before addition, the order in which git prints a replaced line. The string is one
      // longer now and the positions found above are out of date, so the loop ends here.
      e.ops.replace(t, 1, "ra");
      break;
    }
  }
  return e;
}

// Works out the expected answers without git: first which ops lie in a hunk, then the lines of
// both sides in one walk. The tag, the file's index in the case, keeps the texts of different
// files apart, so git cannot take a line of one for a line of another when it looks for renames.
sides lay_out(const file_edit& edit, std::size_t tag, unsigned context) {
  const file_edit e = as_git_sees_it(edit);
  sides s;
  std::vector<bool> near_change(e.ops.size(), false);
  // A kept line is in a hunk where fewer than `context` kept lines lie
  // between it and a change.
  for (std::size_t i = 0; i < e.ops.size(); ++i) {
    if (e.ops[i] == 'k') continue;
    near_change[i] = true;
    // Each change marks its own surroundings, and the marks add up: hunks that git merges come out
    // as one marked stretch. Ops "kkkkrk" with a context of 2 mark indexes 2 to 5.
    for (int direction : {-1, 1}) {
      unsigned kept = 0;
      for (std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + direction;
           j >= 0 && j < static_cast<std::ptrdiff_t>(e.ops.size()) && kept < context;
           j += direction) {
        if (e.ops[j] == 'k') ++kept;
        near_change[j] = true;
      }
    }
  }
  for (std::size_t i = 0; i < e.ops.size(); ++i) {
    // Index 9 of the first file, if kept, becomes "k9 of file 0 ====", as 9 % 5 is 4. The index
    // makes a text unlike every other in its file; the run of '=' varies the lengths.
    std::string text(1, e.ops[i]);
    text.append(std::to_string(i)).append(" of file ").append(std::to_string(tag));
    text.append(1, ' ').append(i % 5, '=');
    if (e.ops[i] != 'a') {
      s.old_lines.push_back(text);
      s.new_of_old.push_back(
          e.ops[i] == 'k'
              ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(s.new_lines.size() + 1))
              : std::nullopt);
      s.in_old_hunk.push_back(near_change[i]);
    }
    if (e.ops[i] != 'r') {
      s.new_lines.push_back(text);
      s.added.push_back(e.ops[i] == 'a');
      s.in_new_hunk.push_back(near_change[i]);
    }
  }
  return s;
}

std::string joined(const std::vector<std::string>& lines, bool ends_in_newline) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  // Takes off just the newline of the last line. A file without lines is empty already, and
  // pop_back on an empty string is undefined.
  if (!ends_in_newline && !out.empty()) out.pop_back();
  return out;
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A folder of its own, removed with the test.
class scratch {
 public:
  scratch() {
    std::string name = (fs::temp_directory_path() / "diagstream-diff-XXXXXX").string();
    // mkdtemp replaces the six X in the string itself and creates the folder; only after it does
    // name hold the real path.
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~scratch() { fs::remove_all(path_); }
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  const fs::path& path() const { return path_; }
  // The command stands in parentheses after the `cd`, so that none of its parts, even one after a
  // ';', runs outside the folder. The result is its exit status, or -1 if the shell did not end
  // normally, for example on a signal.
  int run(const std::string& command) const {
    // git as installed, whatever the user's own settings (diff.noprefix,
    // color.ui, ...).
    const std::string line = "export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null; cd '" +
                             path_.string() + "' && (" + command + ")";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  fs::path path_;
};

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Committed before the edits and left as it is, so no patch names it: what the diff says of it is
// what it says of files it does not know.
constexpr const char* untouched = "lib/same.c";
constexpr const char* commit = "git -c user.name=t -c user.email=t@t commit -q -m c";

// The patch git writes for the case.
std::string git_patch(const git_case& c, std::vector<sides>& laid_out) {
  scratch repo;
  // EXPECT rather than ASSERT throughout: a failing ASSERT returns without a value, which does not
  // compile in a function that returns a string.
  EXPECT_EQ(repo.run("git init -q ."), 0);
  write(repo.path() / untouched, "int same;\n");
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    laid_out.push_back(lay_out(c.files[i], i, c.context));
    if (!c.files[i].old_path.empty())
      write(repo.path() / c.files[i].old_path,
            joined(laid_out[i].old_lines, c.files[i].old_ends_in_newline));
  }
  EXPECT_EQ(repo.run("git add -A && " + std::string(commit)), 0);
  // All old files go before any new one is written. A renamed or deleted file leaves nothing under
  // its old name, and no removal can hit a path just written.
  for (const auto& f : c.files)
    if (!f.old_path.empty()) fs::remove(repo.path() / f.old_path);
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    if (!c.files[i].new_path.empty())
      write(repo.path() / c.files[i].new_path,
            joined(laid_out[i].new_lines, c.files[i].new_ends_in_newline));
  }
  EXPECT_EQ(repo.run("git add -A && " + c.diff_command + " > ../" +
                     repo.path().filename().string() + ".patch"),
            0);
  const fs::path patch_file =
      repo.path().parent_path() / (repo.path().filename().string() + ".patch");
  std::string patch = read(patch_file);
  // The patch was written beside the scratch folder, not in it, so that folder's destructor would
  // not remove it.
  fs::remove(patch_file);
  if (c.crlf) {
    std::string crlf;
    for (const char ch : patch) {
      if (ch == '\n') crlf.push_back('\r');
      crlf.push_back(ch);
    }
    patch = crlf;
  }
  return patch;
}

class git_patches : public ::testing::TestWithParam<git_case> {};

TEST_P(git_patches, every_line_maps_as_the_edit_made_it) {
  if (!have("git")) GTEST_SKIP() << "git is not installed";
  const git_case& c = GetParam();
  std::vector<sides> laid_out;
  const std::string patch = git_patch(c, laid_out);
  ASSERT_NE(patch.find(c.shows), std::string::npos) << patch;
  const diff_read r = unified_diff::read(patch);
  ASSERT_TRUE(r.diff) << "line " << r.fault.line << ": " << r.fault.what << "\n" << patch;
  const unified_diff& d = *r.diff;
  SCOPED_TRACE(patch);

  EXPECT_EQ(d.new_name(untouched), std::optional<std::string_view>(untouched));
  EXPECT_FALSE(d.old_file_changed(untouched));
  EXPECT_FALSE(d.new_file_changed(untouched));
  EXPECT_EQ(d.new_line(untouched, 1), 1u);
  EXPECT_FALSE(d.added(untouched, 1));

  for (std::size_t i = 0; i < c.files.size(); ++i) {
    const file_edit& f = c.files[i];
    const sides& s = laid_out[i];
    SCOPED_TRACE(f.old_path + " -> " + f.new_path);
    if (!f.old_path.empty()) {
      EXPECT_TRUE(d.old_file_changed(f.old_path));
      EXPECT_EQ(d.new_name(f.old_path),
                f.new_path.empty() ? std::nullopt : std::optional<std::string_view>(f.new_path));
      for (std::uint32_t line = 1; line <= s.old_lines.size(); ++line) {
        SCOPED_TRACE("old line " + std::to_string(line));
        const auto expected = f.new_path.empty() ? std::nullopt : s.new_of_old[line - 1];
        EXPECT_EQ(d.new_line(f.old_path, line), expected);
        EXPECT_EQ(d.removed(f.old_path, line), !expected);
        EXPECT_EQ(d.in_old_hunk(f.old_path, line), f.new_path.empty() || s.in_old_hunk[line - 1]);
        const auto nearest = d.nearest_new_line(f.old_path, line);
        if (f.new_path.empty()) {
          EXPECT_EQ(nearest, std::nullopt);
        } else if (expected) {
          EXPECT_EQ(nearest, expected);
        } else {
          // For a removed line this only checks that the answer lies inside the new file; the
          // exact places are checked on a hand-written patch further down. A file left with no
          // lines still gets 1 as its upper bound.
          ASSERT_TRUE(nearest);
          EXPECT_GE(*nearest, 1u);
          EXPECT_LE(*nearest, std::max<std::size_t>(s.new_lines.size(), 1));
        }
      }
    }
    if (!f.new_path.empty()) {
      EXPECT_TRUE(d.new_file_changed(f.new_path));
      for (std::uint32_t line = 1; line <= s.new_lines.size(); ++line) {
        SCOPED_TRACE("new line " + std::to_string(line));
        EXPECT_EQ(d.added(f.new_path, line), f.old_path.empty() || s.added[line - 1]);
        EXPECT_EQ(d.in_new_hunk(f.new_path, line), f.old_path.empty() || s.in_new_hunk[line - 1]);
      }
    }
  }
}

// Changes of every kind the cases share: lines inserted above others,
// removed, replaced by more and by fewer, at both ends, and changes close
// enough for their hunks to merge and far enough not to.
const std::string edited = "kkkkaakkkkrkkkrrakkkkkkkkkkkkkaaarkkkkkkkkkkkkkkkkkrrrraakkkkkkkkkkk";
const std::string at_the_ends = "rakkkkkkkkkkkka";

std::vector<file_edit> many_files() {
  // The position here is the number in the texts: lib/edited.c is file 0, which the expected
  // pieces of the patches rely on. The empty paths make git write /dev/null for the missing side.
  return {{"lib/edited.c", "lib/edited.c", edited},
          {"top.c", "top.c", at_the_ends},
          {"gone.c", "", "rrrr"},
          {"", "src/new.c", "aaaaa"}};
}

const git_case git_cases[] = {
    {"default_context", "git diff --cached -M", 3, many_files(),
     "@@ -2,16 +2,16 @@ k0 of file 0\n"},
    {"no_context", "git diff --cached -M -U0", 0, many_files(), "\n@@ -9 +10,0 @@ "},
    {"wide_context", "git diff --cached -M -U5", 5, many_files(), "\n@@ -1,19 +1,19 @@\n"},
    {"no_prefix", "git diff --cached -M --no-prefix", 3, many_files(),
     "diff --git lib/edited.c lib/edited.c\n"},
    {"mnemonic_prefix", "git -c diff.mnemonicPrefix=true diff --cached -M", 3, many_files(),
     "diff --git c/lib/edited.c i/lib/edited.c\n"},
    {"other_prefixes", "git diff --cached -M --src-prefix=old/tree/ --dst-prefix=w/", 3,
     many_files(), "--- /dev/null\n+++ w/src/new.c\n"},
    {"crlf", "git diff --cached -M", 3, many_files(), "\r\n@@ -1,4 +0,0 @@\r\n", true},
    {"crlf_no_context", "git diff --cached -M -U0", 0, many_files(), "\r\n+++ /dev/null\r\n", true},
    {"rename_with_edits",
     "git diff --cached -M",
     3,
     {{"lib/old name.c", "src/new name.c", "kkkkkkkkkkkkrakkkkkkkkkkkka"},
      {"lib/moved.c", "moved.c", "kkkkkkkkkk"}},
     "--- a/lib/old name.c\t\n+++ b/src/new name.c\t\n"},
    {"rename_with_edits_no_prefix",
     "git diff --cached -M -U0 --no-prefix",
     0,
     {{"lib/old name.c", "src/new name.c", "kkkkkkkkkkkkrakkkkkkkkkkkka"}},
     "+++ src/new name.c\t\n"},
    {"no_newline_at_end",
     "git diff --cached -M",
     3,
     {{"a.c", "a.c", "kkkkka", false, true},
      {"b.c", "b.c", "kkkkkra", true, false},
      {"c.c", "c.c", "kkkkrra", false, false},
      {"", "d.c", "aa", true, false}},
     "\n-r4 of file 0 ====\n\\ No newline at end of file\n+a5 of file 0 \n"},
    {"no_newline_at_end_no_context",
     "git diff --cached -M -U0",
     0,
     {{"a.c", "a.c", "kkkkka", false, true}, {"b.c", "b.c", "kkkkkra", true, false}},
     "\\ No newline at end of file\n"},
    {"spaces_quotes_and_non_ascii",
     "git diff --cached -M",
     3,
     {{"my file.c", "my file.c", "kkrakk"},
      {"sp\xC3\xA9"
       "cial \"q\".c",
       "sp\xC3\xA9"
       "cial \"q\".c",
       "kkkak"},
      {"tab\there.c", "tab\there.c", "kak"},
      {"", "new \xC3\xA9 file.c", "aa"},
      {"old \xC3\xA9.c", "", "rr"}},
     "diff --git \"a/sp\\303\\251cial \\\"q\\\".c\" \"b/sp\\303\\251cial \\\"q\\\".c\"\n"},
    {"spaces_and_non_ascii_no_prefix",
     "git diff --cached -M --no-prefix",
     3,
     {{"my file.c", "my file.c", "kkrakk"},
      {"sp\xC3\xA9"
       "cial \"q\".c",
       "sp\xC3\xA9"
       "cial \"q\".c",
       "kkkak"},
      {"", "new file.c", "aa"}},
     "diff --git new file.c new file.c\nnew file mode"},
};

INSTANTIATE_TEST_SUITE_P(unified_diff, git_patches, ::testing::ValuesIn(git_cases),
                         testing::by_name{});

// A file whose only change is its mode, an empty file created, a binary
// change and a rename: no hunk, but each is changed, and a
// binary file's lines unknown. With names that hold spaces, so that only the
// `diff --git` line can tell where a name ends, under each kind of prefix.
class hunkless_files : public ::testing::TestWithParam<const char*> {};

TEST_P(hunkless_files, are_changed_files) {
  if (!have("git")) GTEST_SKIP() << "git is not installed";
  scratch repo;
  // printf writes a NUL into the .bin file, and git takes a file with one as binary, so it shows
  // no lines for it. The output file `patch` lies in the repository, but the shell creates it only
  // after `git add -A`, so it is not in the index.
  ASSERT_EQ(repo.run("git init -q . && mkdir lib && printf 'a\\nb\\n' > 'lib/mode file.sh' &&"
                     " printf 'x\\0y' > 'lib/data file.bin' && printf 'z\\n' > 'plain name.c' &&"
                     " echo gone > 'gone.c' && git add -A && " +
                     std::string(commit) +
                     " && chmod +x 'lib/mode file.sh' && printf 'x\\0z' > 'lib/data file.bin' &&"
                     " : > 'empty file.c' && git mv 'plain name.c' 'lib/moved name.c' &&"
                     " git rm -q gone.c && git add -A && " +
                     GetParam() + " > patch"),
            0);
  const std::string patch = read(repo.path() / "patch");
  SCOPED_TRACE(patch);
  const diff_read r = unified_diff::read(patch);
  ASSERT_TRUE(r.diff) << r.fault.line << ": " << r.fault.what;
  const unified_diff& d = *r.diff;
  ASSERT_EQ(d.files().size(), 5u);
  for (const char* name :
       {"lib/mode file.sh", "lib/data file.bin", "empty file.c", "lib/moved name.c"}) {
    ASSERT_NE(d.by_new_path(name), nullptr) << name;
    EXPECT_TRUE(d.new_file_changed(name));
  }
  EXPECT_TRUE(d.by_new_path("lib/mode file.sh")->mode_changed());
  EXPECT_FALSE(d.added("lib/mode file.sh", 1));
  EXPECT_FALSE(d.in_new_hunk("lib/mode file.sh", 1));
  EXPECT_EQ(d.new_line("lib/mode file.sh", 2), 2u);
  EXPECT_TRUE(d.by_new_path("empty file.c")->created());
  EXPECT_TRUE(d.added("empty file.c", 1));
  EXPECT_TRUE(d.by_new_path("lib/data file.bin")->binary());
  EXPECT_TRUE(d.added("lib/data file.bin", 1));
  EXPECT_TRUE(d.removed("lib/data file.bin", 1));
  EXPECT_EQ(d.new_line("lib/data file.bin", 1), std::nullopt);
  EXPECT_EQ(d.nearest_new_line("lib/data file.bin", 1), 1u);
  EXPECT_EQ(d.new_name("plain name.c"), std::optional<std::string_view>("lib/moved name.c"));
  // A renamed file is found by its old name on the old side and by its new name on the new side,
  // where the old name finds nothing. Its lines keep their numbers, as the contents are the same.
  ASSERT_NE(d.by_old_path("plain name.c"), nullptr);
  EXPECT_TRUE(d.by_old_path("plain name.c")->renamed());
  EXPECT_EQ(d.new_line("plain name.c", 1), 1u);
  EXPECT_FALSE(d.removed("plain name.c", 1));
  EXPECT_FALSE(d.added("lib/moved name.c", 1));
  EXPECT_EQ(d.by_new_path("plain name.c"), nullptr);
  EXPECT_EQ(d.new_name("gone.c"), std::nullopt);
  EXPECT_TRUE(d.removed("gone.c", 1));
  EXPECT_TRUE(d.old_file_changed("gone.c"));
}

INSTANTIATE_TEST_SUITE_P(
    unified_diff, hunkless_files,
    ::testing::Values("git diff --cached -M", "git diff --cached -M --no-prefix",
                      "git diff --cached -M --src-prefix=left/ --dst-prefix=r/",
                      "git -c diff.mnemonicPrefix=true diff --cached -M"),
    [](const ::testing::TestParamInfo<const char*>& info) {
      // The names go by position in the list above, so both must change together. A fifth value
      // would be called "mnemonic_prefix" again, and GoogleTest does not accept a name twice.
      return std::string(info.index == 0   ? "default_prefix"
                         : info.index == 1 ? "no_prefix"
                         : info.index == 2 ? "prefixes_of_two_lengths"
                                           : "mnemonic_prefix");
    });

// A copy (git diff -C) leaves its source as it was: the source's lines are
// found under its own name, the copy is a changed file of the new tree.
TEST(unified_diff, a_copy_leaves_its_source_alone) {
  if (!have("git")) GTEST_SKIP() << "git is not installed";
  scratch repo;
  // src.c gets a line of its own in the same change, so it stands in the patch both as the source
  // of the copy and as a changed file. Both files then have 21 lines, of which the last is new.
  ASSERT_EQ(repo.run("git init -q . && seq 1 20 > src.c && git add -A && " + std::string(commit) +
                     " && (seq 1 20; echo more) > copy.c && echo 0 >> src.c && git add -A &&"
                     " git diff --cached -C -C > patch"),
            0);
  const std::string patch = read(repo.path() / "patch");
  const diff_read r = unified_diff::read(patch);
  ASSERT_TRUE(r.diff) << r.fault.line << ": " << r.fault.what << "\n" << patch;
  const unified_diff& d = *r.diff;
  ASSERT_TRUE(d.by_new_path("copy.c")) << patch;
  EXPECT_TRUE(d.by_new_path("copy.c")->copied()) << patch;
  EXPECT_EQ(d.new_name("src.c"), std::optional<std::string_view>("src.c"));
  EXPECT_EQ(d.new_line("src.c", 20), 20u);
  EXPECT_TRUE(d.added("src.c", 21));
  EXPECT_TRUE(d.added("copy.c", 21));
  EXPECT_FALSE(d.added("copy.c", 20));
}

// GNU diff's own output, without git's header: `diff -ruN old new`.
TEST(unified_diff, reads_plain_diff_u) {
  if (!have("diff")) GTEST_SKIP() << "diff is not installed";
  scratch dir;
  const file_edit f{"lib/x.c", "lib/x.c", edited};
  const sides s = lay_out(f, 0, 3);
  write(dir.path() / "old" / f.old_path, joined(s.old_lines, true));
  write(dir.path() / "new" / f.new_path, joined(s.new_lines, true));
  // The same on both sides, so diff prints nothing for it and one file is left in the patch.
  write(dir.path() / "old/same.c", "same\n");
  write(dir.path() / "new/same.c", "same\n");
  // diff exits with 1 when it finds differences; 0 means none and 2 trouble.
  ASSERT_EQ(dir.run("diff -ruN old new > patch"), 1);
  const std::string patch = read(dir.path() / "patch");
  const diff_read r = unified_diff::read(patch);
  ASSERT_TRUE(r.diff) << r.fault.line << ": " << r.fault.what << "\n" << patch;
  const unified_diff& d = *r.diff;
  ASSERT_EQ(d.files().size(), 1u);
  // The patch has old/lib/x.c and new/lib/x.c; the folder in front is dropped like git's a/ and
  // b/.
  EXPECT_EQ(d.files()[0].new_path(), "lib/x.c");
  for (std::uint32_t line = 1; line <= s.old_lines.size(); ++line)
    EXPECT_EQ(d.new_line("lib/x.c", line), s.new_of_old[line - 1]) << line;
  for (std::uint32_t line = 1; line <= s.new_lines.size(); ++line)
    EXPECT_EQ(d.added("lib/x.c", line), s.added[line - 1]) << line;
}

// Where the replacement of a removed line is, on a patch that shows each
// way: a run replaced by a longer and by shorter ones, lines only removed with
// context after, and at the end of a -U0 hunk.
TEST(unified_diff, nearest_line_is_where_the_hunk_put_the_replacement) {
  const std::string patch =
      "--- a/x.c\n"
      "+++ b/x.c\n"
      "@@ -1,12 +1,10 @@\n"
      " k1\n"
      "-r2\n"
      "+a2\n"
      "+a3\n"
      "+a4\n"
      " k3\n"
      "-r4\n"
      "-r5\n"
      "-r6\n"
      "+a7\n"
      " k7\n"
      "-r8\n"
      " k9\n"
      "-r10\n"
      "-r11\n"
      "-r12\n"
      "+a9\n"
      "+a10\n"
      "@@ -20,2 +17,0 @@\n"
      "-r20\n"
      "-r21\n";
  const diff_read r = unified_diff::read(patch);
  ASSERT_TRUE(r.diff) << r.fault.line << ": " << r.fault.what;
  const unified_diff& d = *r.diff;
  struct expectation {
    std::uint32_t old_line;
    std::optional<std::uint32_t> kept, nearest;
  };
  for (const auto& e : {
           expectation{1, 1, 1},
           expectation{2, std::nullopt, 2},
           expectation{3, 5, 5},
           expectation{4, std::nullopt, 6},
           expectation{5, std::nullopt, 6},
           expectation{6, std::nullopt, 6},
           expectation{7, 7, 7},
           expectation{8, std::nullopt, 8},
           expectation{9, 8, 8},
           expectation{10, std::nullopt, 9},
           expectation{11, std::nullopt, 10},
           expectation{12, std::nullopt, 10},
           expectation{19, 17, 17},
           expectation{20, std::nullopt, 17},
           expectation{21, std::nullopt, 17},
           expectation{22, 18, 18},
       }) {
    EXPECT_EQ(d.new_line("x.c", e.old_line), e.kept) << e.old_line;
    EXPECT_EQ(d.nearest_new_line("x.c", e.old_line), e.nearest) << e.old_line;
  }
}

struct broken_case {
  std::string name;
  std::string patch;
  // Counted from 1. A patch that ends too soon has its fault on the line after its last: 7 lines
  // cut off inside a hunk give 8.
  std::uint64_t line;
  std::string what;  // a part of the fault's text
};

void PrintTo(const broken_case& c, std::ostream* os) { *os << c.name; }

class broken_patches : public ::testing::TestWithParam<broken_case> {};

TEST_P(broken_patches, are_a_fault_with_its_line) {
  const broken_case& c = GetParam();
  const diff_read r = unified_diff::read(c.patch);
  // A broken patch gives no diff at all, not even of the files read before the fault.
  ASSERT_FALSE(r.diff) << c.patch;
  EXPECT_EQ(r.fault.line, c.line) << r.fault.what;
  EXPECT_NE(r.fault.what.find(c.what), std::string::npos) << r.fault.what;
}

const std::string header = "diff --git a/x.c b/x.c\nindex 1..2 100644\n--- a/x.c\n+++ b/x.c\n";

const broken_case broken_cases[] = {
    {"hunk_before_any_file", "@@ -1 +1 @@\n-a\n+b\n", 1, "a hunk before any file header"},
    {"garbage_first", "hello\n", 1, "expected a file header"},
    {"commit_header_first", "commit 0123abc\nAuthor: t\n\n" + header + "@@ -1 +1 @@\n-a\n+b\n", 1,
     "found 'commit 0123abc'"},
    {"garbage_between_files", header + "@@ -1 +1 @@\n-a\n+b\nGarbage\n", 8,
     "expected a file header"},
    {"more_lines_than_counted", header + "@@ -1,2 +1,1 @@\n a\n+c\n-b\n", 7,
     "added line more than the hunk on line 5 counts"},
    {"fewer_lines_than_counted", header + "@@ -1,3 +1,3 @@\n a\n-b\n+c\n" + header, 9,
     "not a line of the hunk on line 5 (1 old and 1 new lines missing)"},
    {"line_past_the_hunk", header + "@@ -1 +1 @@\n-a\n+b\n+c\n", 8,
     "a line past the end of the hunk on line 5"},
    {"truncated_hunk", header + "@@ -1,3 +1,3 @@\n a\n-b\n", 8,
     "the patch ends inside the hunk on line 5"},
    {"truncated_after_header", "diff --git a/x.c b/x.c\nindex 1..2 100644\n", 3,
     "the patch ends after a file header"},
    {"truncated_after_minus", "diff --git a/x.c b/x.c\n--- a/x.c\n", 3,
     "the patch ends after a '---' line"},
    {"headers_without_hunk", header, 5, "without a hunk after them"},
    {"bad_hunk_header", header + "@@ -1,x +1 @@\n", 5, "not a hunk header"},
    {"hunk_at_line_0", header + "@@ -0,1 +1 @@\n-a\n+b\n", 5, "starts at line 0"},
    {"hunks_out_of_order", header + "@@ -5 +5 @@\n-a\n+b\n@@ -1 +1 @@\n-a\n+b\n", 8,
     "out of order"},
    {"hunk_offset_wrong", header + "@@ -5 +5,2 @@\n-a\n+b\n+c\n@@ -9 +9 @@\n-a\n+b\n", 9,
     "does not follow from the hunk before"},
    {"first_hunk_offset_wrong", header + "@@ -5 +6 @@\n-a\n+b\n", 5, "do not start alike"},
    {"file_twice", header + "@@ -1 +1 @@\n-a\n+b\n" + header + "@@ -1 +1 @@\n-a\n+b\n", 8,
     "a second old file named 'x.c' (the first is on line 1)"},
    {"combined_diff", "diff --cc x.c\nindex 1,2..3\n", 1, "combined diff"},
    {"names_disagree", "diff --git a/x.c b/x.c\n--- a/y.c\n+++ b/x.c\n@@ -1 +1 @@\n-a\n+b\n", 3,
     "different files"},
    {"bad_quoted_name", "diff --git \"a/x\\q\" \"b/x\\q\"\n--- \"a/x\\q\"\n", 2,
     "no file name in the '---' line"},
    {"minus_without_plus", "--- a/x.c\n@@ -1 +1 @@\n", 2, "without '+++' after it"},
    {"rename_half", "diff --git a/x.c b/y.c\nsimilarity index 90%\nrename from x.c\n", 1,
     "a rename without both"},
    {"crlf_truncated",
     "diff --git a/x.c b/x.c\r\n--- a/x.c\r\n+++ b/x.c\r\n@@ -1,2 +1,2 @@\r\n a\r\n", 6,
     "the patch ends inside the hunk on line 4 (1 old and 1 new lines missing)"},
    {"control_bytes_shown_escaped", "\x1b]0;title\x07\n", 1, "'\\x1b]0;title\\x07'"},
};

INSTANTIATE_TEST_SUITE_P(unified_diff, broken_patches, ::testing::ValuesIn(broken_cases),
                         testing::by_name{});

// A long name of many spaces where only the `diff --git` line names it (a
// mode change has no '---' line), under prefixes of one and of two lengths.
TEST(unified_diff, a_name_of_many_spaces_named_by_the_header_alone) {
  // The one line holds both names and some 400,000 spaces, and any of them could be the one
  // between the names. A reader that compared whole names at each could need billions of steps.
  std::string name = "dir/";
  for (int i = 0; i < 200'000; ++i) name += "x ";
  name += "end";
  for (const std::string& prefixes : {std::string("a/ b/"), std::string("left/ r/")}) {
    // Each string is a pair parted by a space: "left/ r/" gives "left/" and "r/". With "a/" and
    // "b/" both names are equally long and the middle of the line parts them; with prefixes of 5
    // and 2 characters it does not.
    const std::string a = prefixes.substr(0, prefixes.find(' '));
    const std::string b = prefixes.substr(prefixes.find(' ') + 1);
    const std::string patch =
        "diff --git " + a + name + " " + b + name + "\nold mode 100644\nnew mode 100755\n";
    const diff_read r = unified_diff::read(patch);
    ASSERT_TRUE(r.diff) << r.fault.what;
    ASSERT_EQ(r.diff->files().size(), 1u);
    EXPECT_EQ(r.diff->files()[0].new_path(), name);
  }
}

TEST(unified_diff, an_empty_patch_changes_nothing) {
  // Blank lines alone are no garbage but an empty diff, so every file answers as unchanged.
  for (const std::string patch : {"", "\n", "\r\n\n"}) {
    const diff_read r = unified_diff::read(patch);
    ASSERT_TRUE(r.diff) << r.fault.what;
    EXPECT_TRUE(r.diff->files().empty());
    EXPECT_EQ(r.diff->new_line("x.c", 7), 7u);
    EXPECT_FALSE(r.diff->added("x.c", 7));
    EXPECT_FALSE(r.diff->new_file_changed("x.c"));
  }
}

// A patch of 100,000 -U0 hunks over 50,000 files: every answer checked on a
// sample across it, and what is held one run per hunk.
std::string numbered_name(std::uint32_t f) {
  std::string name = "d";
  // The folders repeat after 97 files, but the number itself makes each path unique: file 100 is
  // "d3/f100.c".
  name.append(std::to_string(f % 97)).append("/f").append(std::to_string(f)).append(".c");
  return name;
}

TEST(unified_diff, a_large_patch) {
  std::string patch;
  constexpr std::uint32_t files = 50'000, hunks = 2;
  for (std::uint32_t f = 0; f < files; ++f) {
    const std::string name = numbered_name(f);
    patch += "diff --git a/" + name + " b/" + name + "\n--- a/" + name + "\n+++ b/" + name + "\n";
    // Line 10 replaced by two lines, line 100 removed.
    patch += "@@ -10 +10,2 @@\n-x\n+y\n+z\n@@ -100 +100,0 @@\n-w\n";
  }
  const diff_read r = unified_diff::read(patch);
  ASSERT_TRUE(r.diff) << r.fault.line << ": " << r.fault.what;
  const unified_diff& d = *r.diff;
  ASSERT_EQ(d.files().size(), files);
  for (std::uint32_t f = 0; f < files; f += 997) {
    const std::string name = numbered_name(f);
    EXPECT_EQ(d.new_line(name, 9), 9u);
    EXPECT_EQ(d.new_line(name, 10), std::nullopt);
    EXPECT_EQ(d.new_line(name, 11), 12u);
    EXPECT_EQ(d.new_line(name, 100), std::nullopt);
    EXPECT_EQ(d.new_line(name, 101), 101u);
    EXPECT_TRUE(d.added(name, 11));
    EXPECT_FALSE(d.added(name, 12));
    ASSERT_NE(d.by_new_path(name), nullptr) << name;
    EXPECT_EQ(d.by_new_path(name)->runs().size(), hunks);
    // Capacity as well as size: no room is held beyond one run for each hunk.
    EXPECT_EQ(d.by_new_path(name)->runs().capacity(), hunks);
  }
}

}  // namespace
}  // namespace diagstream::dump

#include "dump/unified_diff.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

namespace diagstream::dump {

namespace {

constexpr std::uint32_t no_more_lines = std::numeric_limits<std::uint32_t>::max();

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A patch's bytes as a failure shows them: printable ASCII as it is, every
// other byte as \xNN, cut after 60 bytes, so that nothing in a patch reaches
// a terminal as a control.
std::string shown(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  constexpr std::size_t limit = 60;
  std::string out = "'";
  for (const char c : bytes.substr(0, limit)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && u != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  out += bytes.size() > limit ? "'..." : "'";
  return out;
}

// The length of the longest ending `a` and `b` share that is the whole of
// each or starts after a '/' in each: what is left of both names once their
// prefixes are gone. 0 where they share none.
std::size_t shared_ending(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
  const auto starts_name = [n](std::string_view s, std::size_t length) {
    return length == s.size() || (length <= n && s[s.size() - length - 1] == '/');
  };
  std::size_t length = n;
  while (length > 0 && !(starts_name(a, length) && starts_name(b, length))) {
    // The ending that starts after the next '/' inside this one.
    const std::string_view ending = a.substr(a.size() - length);
    const std::size_t slash = ending.find('/');
    length = slash == std::string_view::npos ? 0 : length - slash - 1;
  }
  return length;
}

// A C-style quoted name as git writes one (`"a/sp\303\251cial \"q\".c"`),
// from its opening quote. Returns the name and the bytes after the closing
// quote, or none where it is not one.
struct unquoted {
  std::string name;
  std::string_view rest;
};
std::optional<unquoted> unquote(std::string_view s) {
  if (s.empty() || s[0] != '"') return std::nullopt;
  unquoted out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      if (out.name.find('\0') != std::string::npos) return std::nullopt;
      out.rest = s.substr(i + 1);
      return out;
    }
    if (c != '\\') {
      out.name += c;
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case '"': out.name += '"'; break;
      case '\\': out.name += '\\'; break;
      case 'a': out.name += '\a'; break;
      case 'b': out.name += '\b'; break;
      case 'f': out.name += '\f'; break;
      case 'n': out.name += '\n'; break;
      case 'r': out.name += '\r'; break;
      case 't': out.name += '\t'; break;
      case 'v': out.name += '\v'; break;
      default: {
        unsigned value = 0;
        for (int digit = 0; digit < 3; ++digit, ++i) {
          if (i == s.size() || s[i] < '0' || s[i] > '7') return std::nullopt;
          value = value * 8 + static_cast<unsigned>(s[i] - '0');
        }
        if (value > 0xFF) return std::nullopt;
        out.name += static_cast<char>(value);
        --i;
      }
    }
  }
  return std::nullopt;
}

// The name of a `---` or `+++` line: quoted, or up to a tab (git ends a name
// that has a space with one; diff -u puts the time after one).
std::optional<std::string> marker_name(std::string_view s) {
  if (!s.empty() && s[0] == '"') {
    auto q = unquote(s);
    if (!q || !(q->rest.empty() || q->rest[0] == '\t')) return std::nullopt;
    return std::move(q->name);
  }
  const std::string_view name = s.substr(0, s.find('\t'));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// The name of a `rename from` line and its like: quoted, or the rest.
std::optional<std::string> whole_name(std::string_view s) {
  if (!s.empty() && s[0] == '"') {
    auto q = unquote(s);
    if (!q || !q->rest.empty()) return std::nullopt;
    return std::move(q->name);
  }
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// The two names of `diff --git A B`, with their prefixes. Quoted ones say
// where they end. Unquoted ones may hold spaces: then the split is the one
// that leaves two names of the same length (no prefixes, or prefixes of one
// length such as a/ b/), else the one that leaves the same name after a first
// component on each side, whichever shares a name; each try is one compare.
std::optional<std::pair<std::string, std::string>> header_names(std::string_view s) {
  if (!s.empty() && s[0] == '"') {
    auto a = unquote(s);
    if (!a || !starts_with(a->rest, " ")) return std::nullopt;
    const std::string_view rest = a->rest.substr(1);
    auto b = whole_name(rest);
    if (!b) return std::nullopt;
    return std::pair{std::move(a->name), std::move(*b)};
  }
  if (!s.empty() && s.back() == '"') {
    // An unquoted name, then a quoted one: the quoted one starts after the
    // last ` "` that begins a whole quoted name.
    for (std::size_t at = s.rfind(" \""); at != std::string_view::npos && at > 0;
         at = s.rfind(" \"", at - 1)) {
      auto b = whole_name(s.substr(at + 1));
      if (b) return std::pair{std::string(s.substr(0, at)), std::move(*b)};
    }
    return std::nullopt;
  }
  const auto split_at = [s](std::size_t space) {
    return std::pair{std::string(s.substr(0, space)), std::string(s.substr(space + 1))};
  };
  const std::size_t first_space = s.find(' ');
  if (first_space == std::string_view::npos) return std::nullopt;
  if (s.find(' ', first_space + 1) == std::string_view::npos) return split_at(first_space);
  if (s.size() % 2 == 1 && s[s.size() / 2] == ' ') {
    const std::size_t middle = s.size() / 2;
    if (shared_ending(s.substr(0, middle), s.substr(middle + 1)) > 0) return split_at(middle);
  }
  // A first component on each side: A = p1 X, B = p2 X with p1 and p2 up to
  // their first '/'. The length of X fixes where B starts.
  const std::size_t first_slash = s.find('/');
  if (first_slash == std::string_view::npos) return std::nullopt;
  // The first '/' after each space, found once for all the spaces before it.
  std::size_t slash = first_slash;
  for (std::size_t space = s.find(' ', first_slash); space != std::string_view::npos;
       space = s.find(' ', space + 1)) {
    if (slash < space) slash = s.find('/', space + 1);
    if (slash == std::string_view::npos) break;
    const std::size_t a_rest = space - first_slash - 1;
    const std::size_t b_rest = s.size() - slash - 1;
    if (a_rest == b_rest && a_rest > 0 &&
        s.substr(first_slash + 1, a_rest) == s.substr(slash + 1, b_rest))
      return split_at(space);
    if (b_rest < a_rest) break;
  }
  return std::nullopt;
}

}  // namespace

// Reads a patch in one pass over its lines.
class diff_reader {
 public:
  explicit diff_reader(std::string_view patch) : patch_(patch) {}

  diff_read read() {
    diff_read result;
    if (!read_files() || !index()) {
      result.fault = std::move(fault_);
      return result;
    }
    result.diff = std::move(diff_);
    return result;
  }

 private:
  struct cursor {
    std::size_t at = 0;
    std::uint64_t line = 0;  // of the line last read
  };

  // The next line without its LF and a CR before it; false at the end.
  bool next(std::string_view& line) {
    if (here_.at >= patch_.size()) return false;
    const std::size_t end = patch_.find('\n', here_.at);
    const std::size_t stop = end == std::string_view::npos ? patch_.size() : end;
    line = patch_.substr(here_.at, stop - here_.at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    here_.at = end == std::string_view::npos ? patch_.size() : end + 1;
    ++here_.line;
    return true;
  }
  bool peek(std::string_view& line) {
    const cursor was = here_;
    const bool got = next(line);
    here_ = was;
    return got;
  }

  bool fail(std::uint64_t line, std::string what) {
    fault_ = {line, std::move(what)};
    return false;
  }
  bool fail(std::string what) { return fail(here_.line, std::move(what)); }

  bool read_files() {
    std::string_view line;
    while (next(line)) {
      if (line.empty()) continue;
      const bool after_hunk = last_hunk_line_ != 0;
      last_hunk_line_ = 0;
      if (starts_with(line, "diff --git ")) {
        if (!git_file(line.substr(11))) return false;
      } else if (starts_with(line, "diff --cc ") || starts_with(line, "diff --combined ")) {
        return fail("a combined diff of a merge, which names no single old file");
      } else if (starts_with(line, "--- ")) {
        if (!plain_file(line.substr(4))) return false;
      } else if (starts_with(line, "Binary files ")) {
        if (!plain_binary(line.substr(13))) return false;
      } else if (starts_with(line, "diff ")) {
        // The command line diff -r writes before each file.
      } else if (starts_with(line, "@@")) {
        return fail(diff_.files_.empty() ? "a hunk before any file header"
                                         : "a hunk without '---' and '+++' lines before it");
      } else if (after_hunk && (line[0] == ' ' || line[0] == '+' || line[0] == '-')) {
        return fail("a line past the end of the hunk on line " + std::to_string(hunk_line_) +
                    ", whose counts it exceeds");
      } else {
        return fail("expected a file header ('diff --git' or '---'), found " + shown(line));
      }
    }
    return true;
  }

  // What the header lines of a `diff --git` say of a file.
  struct git_header {
    std::optional<std::string> from, to;  // rename or copy
    std::optional<std::string> minus, plus;
    bool copy = false, renamed = false, created = false, deleted = false;
  };

  bool git_file(std::string_view names) {
    const std::uint64_t header_line = here_.line;
    file_diff file;
    git_header h;
    std::string_view line;
    bool more = true, told = false;  // told: a line said what changed
    while (more && peek(line)) {
      const auto name_of = [&](std::string_view rest, std::optional<std::string>& into) {
        into = whole_name(rest);
        return into ? true : fail("no file name in " + shown(line));
      };
      const bool told_before = told;
      told = told || !(starts_with(line, "index ") || starts_with(line, "similarity index ") ||
                       starts_with(line, "dissimilarity index "));
      if (starts_with(line, "old mode ") || starts_with(line, "new mode ")) {
        file.mode_changed_ = true;
      } else if (starts_with(line, "new file mode ")) {
        h.created = true;
      } else if (starts_with(line, "deleted file mode ")) {
        h.deleted = true;
      } else if (starts_with(line, "index ") || starts_with(line, "similarity index ") ||
                 starts_with(line, "dissimilarity index ")) {
      } else if (starts_with(line, "rename from ")) {
        h.renamed = true;
        if (!name_of(line.substr(12), h.from)) return false;
      } else if (starts_with(line, "rename to ")) {
        h.renamed = true;
        if (!name_of(line.substr(10), h.to)) return false;
      } else if (starts_with(line, "copy from ")) {
        h.copy = true;
        if (!name_of(line.substr(10), h.from)) return false;
      } else if (starts_with(line, "copy to ")) {
        h.copy = true;
        if (!name_of(line.substr(8), h.to)) return false;
      } else if (starts_with(line, "Binary files ")) {
        file.binary_ = true;
        more = false;
      } else if (starts_with(line, "GIT binary patch")) {
        file.binary_ = true;
        next(line);
        // Its base85 lines and the blank ones between them hold no space.
        while (peek(line) && !starts_with(line, "diff ")) next(line);
        break;
      } else if (starts_with(line, "--- ")) {
        next(line);
        if (!marker_names(line.substr(4), h.minus, h.plus)) return false;
        more = false;
        continue;
      } else {
        told = told_before;
        break;
      }
      next(line);
    }
    if (!told) {
      return fail(here_.line + 1,
                  here_.at >= patch_.size()
                      ? "the patch ends after a file header that says nothing "
                        "of the change"
                      : "expected a line of a file header, found " + shown(peek(line) ? line : ""));
    }
    if (!git_names(names, h, file, header_line)) return false;
    if (h.minus && !hunks(file)) return false;
    return add(std::move(file), header_line);
  }

  // The `---` line just read and the `+++` line that must follow it.
  bool marker_names(std::string_view minus, std::optional<std::string>& old_name,
                    std::optional<std::string>& new_name) {
    old_name = marker_name(minus);
    if (!old_name) return fail("no file name in the '---' line");
    std::string_view line;
    if (!next(line)) return fail(here_.line + 1, "the patch ends after a '---' line");
    if (!starts_with(line, "+++ ")) return fail("a '---' line without '+++' after it");
    new_name = marker_name(line.substr(4));
    if (!new_name) return fail("no file name in the '+++' line");
    return true;
  }

  // The names of a git file, without prefixes, into `file`.
  bool git_names(std::string_view names, git_header& h, file_diff& file,
                 std::uint64_t header_line) {
    const bool minus_null = h.minus && *h.minus == "/dev/null";
    const bool plus_null = h.plus && *h.plus == "/dev/null";
    h.created = h.created || minus_null;
    h.deleted = h.deleted || plus_null;
    if (h.created && h.deleted) return fail("a file both created and deleted");
    std::string old_name, new_name;
    if (h.from || h.to) {
      if (!h.from || !h.to)
        return fail(header_line, h.copy ? "a copy without both 'copy from' and 'copy to'"
                                        : "a rename without both 'rename from' and 'rename to'");
      if (h.copy && h.renamed) return fail("a file both copied and renamed");
      old_name = std::move(*h.from);
      new_name = std::move(*h.to);
      file.copied_ = h.copy;
    } else if (h.minus && h.plus && !minus_null && !plus_null) {
      const std::size_t n = shared_ending(*h.minus, *h.plus);
      if (n == 0) return fail("the '---' and '+++' lines name different files without a rename");
      old_name = new_name = h.minus->substr(h.minus->size() - n);
    } else {
      auto pair = header_names(names);
      // One side /dev/null: the other side's full name tells where the
      // header splits.
      const std::string* known = minus_null && h.plus   ? &*h.plus
                                 : plus_null && h.minus ? &*h.minus
                                                        : nullptr;
      if (known && (!pair || (minus_null ? pair->second : pair->first) != *known)) {
        if (minus_null && names.size() > known->size() &&
            names.substr(names.size() - known->size() - 1) == " " + *known) {
          pair = std::pair{std::string(names.substr(0, names.size() - known->size() - 1)), *known};
        } else if (plus_null && starts_with(names, *known + " ")) {
          pair = std::pair{*known, std::string(names.substr(known->size() + 1))};
        }
      }
      const std::size_t n = pair ? shared_ending(pair->first, pair->second) : 0;
      if (n == 0)
        return fail(header_line, "cannot tell the two names of the 'diff --git' line apart");
      old_name = new_name = pair->first.substr(pair->first.size() - n);
    }
    // What the '---' and '+++' lines name must end with these names.
    const auto names_it = [](const std::optional<std::string>& marker, const std::string& name) {
      return !marker || *marker == "/dev/null" || shared_ending(*marker, name) == name.size();
    };
    if (!names_it(h.minus, old_name))
      return fail("the '---' line names " + shown(*h.minus) + ", not " + shown(old_name));
    if (!names_it(h.plus, new_name))
      return fail("the '+++' line names " + shown(*h.plus) + ", not " + shown(new_name));
    if (h.created) old_name.clear();
    if (h.deleted) new_name.clear();
    file.old_path_ = std::move(old_name);
    file.new_path_ = std::move(new_name);
    return true;
  }

  // diff -u without git's header: `--- OLD[\tTIME]` and `+++ NEW[\tTIME]`.
  // The names lose the leading parts they do not share; where they share
  // none (`diff -u x.c.orig x.c`), both are the new one. /dev/null on one
  // side is a created or deleted file.
  bool plain_file(std::string_view minus) {
    const std::uint64_t header_line = here_.line;
    std::optional<std::string> old_name, new_name;
    if (!marker_names(minus, old_name, new_name)) return false;
    file_diff file;
    plain_names(*old_name, *new_name, file);
    if (!hunks(file)) return false;
    return add(std::move(file), header_line);
  }

  static void plain_names(const std::string& old_name, const std::string& new_name,
                          file_diff& file) {
    if (old_name == "/dev/null") {
      file.new_path_ = new_name;
    } else if (new_name == "/dev/null") {
      file.old_path_ = old_name;
    } else {
      const std::size_t n = shared_ending(old_name, new_name);
      file.old_path_ = file.new_path_ = n > 0 ? new_name.substr(new_name.size() - n) : new_name;
    }
  }

  // diff -r's `Binary files OLD and NEW differ`.
  bool plain_binary(std::string_view names) {
    const std::uint64_t header_line = here_.line;
    constexpr std::string_view differ = " differ", and_ = " and ";
    if (names.size() < differ.size() || names.substr(names.size() - differ.size()) != differ)
      return fail("expected 'Binary files OLD and NEW differ', found " + shown(names));
    names.remove_suffix(differ.size());
    std::size_t at = names.find(and_);
    if (at != std::string_view::npos && names.find(and_, at + 1) != std::string_view::npos) {
      // Names with " and " in them: the split that leaves two of one length.
      at = (names.size() - and_.size()) / 2;
      if (names.substr(at, and_.size()) != and_) at = std::string_view::npos;
    }
    if (at == std::string_view::npos) return fail("cannot tell the two names apart");
    const auto old_name = marker_name(names.substr(0, at));
    const auto new_name = marker_name(names.substr(at + and_.size()));
    if (!old_name || !new_name) return fail("no file name in 'Binary files'");
    file_diff file;
    file.binary_ = true;
    plain_names(*old_name, *new_name, file);
    return add(std::move(file), header_line);
  }

  // `@@ -a[,b] +c[,d] @@`: its four numbers, or false.
  static bool hunk_numbers(std::string_view s, std::uint64_t (&n)[4]) {
    const auto number = [&s](std::uint64_t& into) {
      std::size_t i = 0;
      into = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 10)
        into = into * 10 + static_cast<unsigned>(s[i++] - '0');
      s.remove_prefix(i);
      return i > 0 && into <= no_more_lines;
    };
    const auto literal = [&s](std::string_view l) {
      if (!starts_with(s, l)) return false;
      s.remove_prefix(l.size());
      return true;
    };
    if (!literal("@@ -") || !number(n[0])) return false;
    n[1] = 1;
    if (literal(",") && !number(n[1])) return false;
    if (!literal(" +") || !number(n[2])) return false;
    n[3] = 1;
    if (literal(",") && !number(n[3])) return false;
    return literal(" @@");
  }

  // The hunks of a file, after its `+++` line.
  bool hunks(file_diff& file) {
    std::string_view line;
    std::uint32_t old_end = 1, new_end = 1;  // past the last hunk's ranges
    if (!peek(line) || !starts_with(line, "@@")) {
      return fail(here_.line + 1, "'---' and '+++' lines without a hunk after them");
    }
    while (peek(line) && starts_with(line, "@@")) {
      next(line);
      const std::uint64_t hunk_line = here_.line;
      std::uint64_t n[4];
      if (!hunk_numbers(line, n)) return fail("not a hunk header: " + shown(line));
      if ((n[0] == 0 && n[1] != 0) || (n[2] == 0 && n[3] != 0))
        return fail("a hunk that starts at line 0");
      if (n[1] == 0 && n[3] == 0) return fail("a hunk of no lines");
      // An empty range is given by the line before it.
      const std::uint64_t old_start = n[1] == 0 ? n[0] + 1 : n[0];
      const std::uint64_t new_start = n[3] == 0 ? n[2] + 1 : n[2];
      if (old_start + n[1] > no_more_lines || new_start + n[3] > no_more_lines)
        return fail("a hunk past line " + std::to_string(no_more_lines));
      if (old_start < old_end || new_start < new_end)
        return fail("a hunk that overlaps the one before or is out of order");
      if (old_start - old_end != new_start - new_end)
        return fail(file.hunks_.empty()
                        ? "a first hunk whose old and new lines do not start alike"
                        : "a hunk whose start does not follow from the hunk before");
      file_diff::hunk h{static_cast<std::uint32_t>(old_start), static_cast<std::uint32_t>(n[1]),
                        static_cast<std::uint32_t>(new_start), static_cast<std::uint32_t>(n[3])};
      file.hunks_.push_back(h);
      if (!hunk_lines(file, h, hunk_line)) return false;
      old_end = h.old_start + h.old_count;
      new_end = h.new_start + h.new_count;
      last_hunk_line_ = hunk_line_ = hunk_line;
      if (peek(line) && starts_with(line, "\\")) next(line);
    }
    return true;
  }

  bool hunk_lines(file_diff& file, const file_diff::hunk& h, std::uint64_t hunk_line) {
    std::uint32_t old_left = h.old_count, new_left = h.new_count;
    std::uint32_t old_line = h.old_start, new_line = h.new_start;
    bool in_run = false, any = false;
    std::string_view line;
    const auto missing = [&] {
      return std::to_string(old_left) + " old and " + std::to_string(new_left) +
             " new lines missing";
    };
    while (old_left > 0 || new_left > 0) {
      if (!next(line)) {
        return fail(here_.line + 1, "the patch ends inside the hunk on line " +
                                        std::to_string(hunk_line) + " (" + missing() + ")");
      }
      const char kind = line.empty() ? ' ' : line[0];
      if (kind == '\\' && any) continue;
      if (kind != ' ' && kind != '-' && kind != '+') {
        return fail("not a line of the hunk on line " + std::to_string(hunk_line) + " (" +
                    missing() + "): " + shown(line));
      }
      if ((kind != '+' && old_left == 0) || (kind != '-' && new_left == 0)) {
        return fail(std::string("a ") +
                    (kind == ' '   ? "context"
                     : kind == '-' ? "removed"
                                   : "added") +
                    " line more than the hunk on line " + std::to_string(hunk_line) + " counts");
      }
      any = true;
      if (kind == ' ') {
        in_run = false;
        --old_left, --new_left;
        ++old_line, ++new_line;
        continue;
      }
      if (!in_run) {
        file.runs_.push_back({old_line, 0, new_line, 0});
        in_run = true;
      }
      if (kind == '-') {
        ++file.runs_.back().old_count;
        --old_left;
        ++old_line;
      } else {
        ++file.runs_.back().new_count;
        --new_left;
        ++new_line;
      }
    }
    return true;
  }

  bool add(file_diff&& file, std::uint64_t header_line) {
    file.hunks_.shrink_to_fit();
    file.runs_.shrink_to_fit();
    diff_.files_.push_back(std::move(file));
    header_lines_.push_back(header_line);
    return true;
  }

  // The two indexes of names; a name given twice on one side is a fault.
  bool index() {
    const auto& files = diff_.files_;
    for (std::uint32_t i = 0; i < files.size(); ++i) {
      if (!files[i].old_path_.empty() && !files[i].copied_) diff_.by_old_.push_back(i);
      if (!files[i].new_path_.empty()) diff_.by_new_.push_back(i);
    }
    const auto sort = [&](std::vector<std::uint32_t>& by, auto path, const char* side) {
      std::stable_sort(by.begin(), by.end(), [&](std::uint32_t a, std::uint32_t b) {
        return path(files[a]) < path(files[b]);
      });
      for (std::size_t i = 1; i < by.size(); ++i) {
        if (path(files[by[i - 1]]) == path(files[by[i]])) {
          return fail(header_lines_[by[i]], std::string("a second ") + side + " file named " +
                                                shown(path(files[by[i]])) +
                                                " (the first is on line " +
                                                std::to_string(header_lines_[by[i - 1]]) + ")");
        }
      }
      return true;
    };
    return sort(
               diff_.by_old_, [](const file_diff& f) -> const std::string& { return f.old_path_; },
               "old") &&
           sort(
               diff_.by_new_, [](const file_diff& f) -> const std::string& { return f.new_path_; },
               "new");
  }

  std::string_view patch_;
  cursor here_;
  unified_diff diff_;
  std::vector<std::uint64_t> header_lines_;
  // The line of the last hunk read, and the same only while nothing but
  // blank lines has come after it.
  std::uint64_t hunk_line_ = 0, last_hunk_line_ = 0;
  diff_fault fault_;
};

diff_read unified_diff::read(std::string_view patch) { return diff_reader(patch).read(); }

namespace {

// The first run whose old (new) range ends after `line`.
auto run_after_old(const std::vector<file_diff::run>& runs, std::uint32_t line) {
  return std::partition_point(runs.begin(), runs.end(), [line](const file_diff::run& r) {
    return std::uint64_t{r.old_start} + r.old_count <= line;
  });
}
auto run_after_new(const std::vector<file_diff::run>& runs, std::uint32_t line) {
  return std::partition_point(runs.begin(), runs.end(), [line](const file_diff::run& r) {
    return std::uint64_t{r.new_start} + r.new_count <= line;
  });
}

}  // namespace

std::optional<std::uint32_t> file_diff::new_line(std::uint32_t old_line) const {
  if (deleted() || binary()) return std::nullopt;
  const auto r = run_after_old(runs_, old_line);
  if (r != runs_.end() && r->old_start <= old_line) return std::nullopt;
  if (r == runs_.begin()) return old_line;
  const auto& before = *(r - 1);
  const std::uint64_t moved = std::uint64_t{old_line} - (before.old_start + before.old_count) +
                              before.new_start + before.new_count;
  if (moved > no_more_lines) return std::nullopt;
  return static_cast<std::uint32_t>(moved);
}

std::optional<std::uint32_t> file_diff::nearest_new_line(std::uint32_t old_line) const {
  if (deleted()) return std::nullopt;
  if (binary()) return old_line;
  if (const auto kept = new_line(old_line)) return kept;
  const auto r = run_after_old(runs_, old_line);
  if (r == runs_.end()) return std::nullopt;  // beyond what a line can be
  if (r->new_count > 0) return r->new_start + std::min(old_line - r->old_start, r->new_count - 1);
  const auto h = std::partition_point(hunks_.begin(), hunks_.end(), [r](const hunk& h) {
    return std::uint64_t{h.old_start} + h.old_count <= r->old_start;
  });
  if (h != hunks_.end() && r->new_start < h->new_start + h->new_count) return r->new_start;
  return r->new_start > 1 ? r->new_start - 1 : 1;
}

bool file_diff::removed(std::uint32_t old_line) const {
  if (deleted() || binary()) return true;
  const auto r = run_after_old(runs_, old_line);
  return r != runs_.end() && r->old_start <= old_line;
}

bool file_diff::in_old_hunk(std::uint32_t old_line) const {
  if (deleted() || binary()) return true;
  const auto h = std::partition_point(hunks_.begin(), hunks_.end(), [old_line](const hunk& h) {
    return std::uint64_t{h.old_start} + h.old_count <= old_line;
  });
  return h != hunks_.end() && h->old_start <= old_line;
}

bool file_diff::added(std::uint32_t new_line) const {
  if (created() || binary()) return true;
  const auto r = run_after_new(runs_, new_line);
  return r != runs_.end() && r->new_start <= new_line;
}

bool file_diff::in_new_hunk(std::uint32_t new_line) const {
  if (created() || binary()) return true;
  const auto h = std::partition_point(hunks_.begin(), hunks_.end(), [new_line](const hunk& h) {
    return std::uint64_t{h.new_start} + h.new_count <= new_line;
  });
  return h != hunks_.end() && h->new_start <= new_line;
}

const file_diff* unified_diff::by_old_path(std::string_view old_path) const {
  const auto i = std::partition_point(by_old_.begin(), by_old_.end(), [&](std::uint32_t f) {
    return std::string_view(files_[f].old_path()) < old_path;
  });
  return i != by_old_.end() && files_[*i].old_path() == old_path ? &files_[*i] : nullptr;
}

const file_diff* unified_diff::by_new_path(std::string_view new_path) const {
  const auto i = std::partition_point(by_new_.begin(), by_new_.end(), [&](std::uint32_t f) {
    return std::string_view(files_[f].new_path()) < new_path;
  });
  return i != by_new_.end() && files_[*i].new_path() == new_path ? &files_[*i] : nullptr;
}

std::optional<std::string_view> unified_diff::new_name(std::string_view old_path) const {
  const file_diff* f = by_old_path(old_path);
  if (!f) return old_path;
  if (f->deleted()) return std::nullopt;
  return std::string_view(f->new_path());
}

std::optional<std::uint32_t> unified_diff::new_line(std::string_view old_path,
                                                    std::uint32_t old_line) const {
  const file_diff* f = by_old_path(old_path);
  return f ? f->new_line(old_line) : old_line;
}

std::optional<std::uint32_t> unified_diff::nearest_new_line(std::string_view old_path,
                                                            std::uint32_t old_line) const {
  const file_diff* f = by_old_path(old_path);
  return f ? f->nearest_new_line(old_line) : old_line;
}

bool unified_diff::removed(std::string_view old_path, std::uint32_t old_line) const {
  const file_diff* f = by_old_path(old_path);
  return f && f->removed(old_line);
}

bool unified_diff::in_old_hunk(std::string_view old_path, std::uint32_t old_line) const {
  const file_diff* f = by_old_path(old_path);
  return f && f->in_old_hunk(old_line);
}

bool unified_diff::added(std::string_view new_path, std::uint32_t new_line) const {
  const file_diff* f = by_new_path(new_path);
  return f && f->added(new_line);
}

bool unified_diff::in_new_hunk(std::string_view new_path, std::uint32_t new_line) const {
  const file_diff* f = by_new_path(new_path);
  return f && f->in_new_hunk(new_line);
}

}  // namespace diagstream::dump

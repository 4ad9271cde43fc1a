// Arbitrary bytes as a unified diff. Nothing may crash; a fault names a line
// of the patch; a patch read whole answers consistently: its hunks and runs
// in order, every file found by its names, a kept line never added, a
// removed one within a hunk, kept lines in their order; and the same bytes
// with CR LF line ends read the same.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dump/unified_diff.h"

namespace {

namespace dump = diagstream::dump;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_unified_diff: %s\n", what);
  std::abort();
}

void check_order(const dump::file_diff& f) {
  std::uint64_t old_end = 1, new_end = 1;
  for (const auto& h : f.hunks()) {
    if (h.old_start < old_end || h.new_start < new_end) fail("hunks out of order");
    if (h.old_start - old_end != h.new_start - new_end) fail("hunks apart unlike on each side");
    old_end = std::uint64_t{h.old_start} + h.old_count;
    new_end = std::uint64_t{h.new_start} + h.new_count;
  }
  old_end = new_end = 1;
  for (const auto& r : f.runs()) {
    if (r.old_start < old_end || r.new_start < new_end) fail("runs out of order");
    if (r.old_count == 0 && r.new_count == 0) fail("a run of no lines");
    old_end = std::uint64_t{r.old_start} + r.old_count;
    new_end = std::uint64_t{r.new_start} + r.new_count;
  }
}

// The lines worth asking about: 0, those around each run's and hunk's ends.
template <class Ask>
void around_changes(const dump::file_diff& f, Ask ask) {
  ask(0), ask(1), ask(2);
  const auto near = [&](std::uint64_t line) {
    for (std::uint64_t l = line > 1 ? line - 1 : 0; l <= line + 1 && l <= 0xFFFFFFFFu; ++l)
      ask(static_cast<std::uint32_t>(l));
  };
  for (const auto& r : f.runs()) {
    near(r.old_start), near(std::uint64_t{r.old_start} + r.old_count);
    near(r.new_start), near(std::uint64_t{r.new_start} + r.new_count);
  }
  for (const auto& h : f.hunks()) near(h.old_start), near(std::uint64_t{h.old_start} + h.old_count);
}

void check_answers(const dump::unified_diff& d, const dump::file_diff& f) {
  if (!f.old_path().empty() && !f.copied() && d.by_old_path(f.old_path()) != &f)
    fail("a file not found by its old name");
  if (!f.new_path().empty() && d.by_new_path(f.new_path()) != &f)
    fail("a file not found by its new name");
  if (f.old_path().empty() && f.new_path().empty()) fail("a file of no name");
  around_changes(f, [&](std::uint32_t old_line) {
    const auto now = f.new_line(old_line);
    const auto nearest = f.nearest_new_line(old_line);
    if (now && f.added(*now) && !f.created() && !f.binary()) fail("a kept line is added");
    if (now && f.removed(old_line)) fail("a kept line is removed");
    if (!now && !f.removed(old_line) && old_line < 0x7FFFFFFFu)
      fail("a line neither kept nor removed");
    if (f.removed(old_line) && !f.in_old_hunk(old_line)) fail("a removed line outside the hunks");
    if (now && nearest != now) fail("the nearest line of a kept one is not where it is");
    if (f.deleted() != !nearest) fail("a nearest line for a deleted file, or none for another");
    if (nearest && *nearest == 0 && old_line != 0) fail("a nearest line 0");
  });
  // Kept lines keep their order.
  std::vector<std::uint32_t> asked;
  around_changes(f, [&](std::uint32_t l) { asked.push_back(l); });
  std::sort(asked.begin(), asked.end());
  std::optional<std::uint32_t> last_kept;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (i > 0 && asked[i] == asked[i - 1]) continue;
    const auto now = f.new_line(asked[i]);
    if (!now) continue;
    if (last_kept && *now <= *last_kept) fail("kept lines out of order");
    last_kept = now;
  }
  around_changes(f, [&](std::uint32_t new_line) {
    if (f.added(new_line) && !f.in_new_hunk(new_line)) fail("an added line outside the hunks");
  });
}

std::string with_crlf(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const dump::diff_read r = dump::unified_diff::read(bytes);
  std::uint64_t lines = 0;
  for (const char c : bytes) lines += c == '\n';
  if (!r.diff) {
    if (r.fault.line == 0 || r.fault.line > lines + 2) fail("a fault on no line of the patch");
    if (r.fault.what.empty()) fail("a fault that says nothing");
  } else {
    for (const auto& f : r.diff->files()) {
      check_order(f);
      check_answers(*r.diff, f);
    }
  }
  if (bytes.find('\r') == std::string_view::npos) {
    const dump::diff_read crlf = dump::unified_diff::read(with_crlf(bytes));
    if (!crlf.diff != !r.diff) fail("CR LF line ends read otherwise");
    if (!r.diff && (crlf.fault.line != r.fault.line || crlf.fault.what != r.fault.what))
      fail("CR LF line ends give another fault");
    if (r.diff && crlf.diff->files().size() != r.diff->files().size())
      fail("CR LF line ends give other files");
  }
  return 0;
}

// The reader library as a receiving program uses it: only its public header,
// on streams from a path, a descriptor and memory.
#include "diagstream/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_names.h"
#include "process.h"
#include "stream_builder.h"

// Heap in use and its peak, counted by the allocator's own sizes (so that a
// block freed by a path that did not count it cannot skew the sum).
namespace {
std::atomic<long long> heap_in_use{0};
std::atomic<long long> heap_peak{0};

void* counted(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const long long now = heap_in_use += static_cast<long long>(malloc_usable_size(p));
  long long peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {}
  return p;
}
void uncounted(void* p) {
  if (p == nullptr) return;
  heap_in_use -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace diagstream::testing {
namespace {

using diagstream::error_kind;
using diagstream::level;

// A message as the test keeps it, past the reader's next message.
struct kept {
  std::optional<std::string> file;
  std::uint16_t line;
  std::uint16_t column;
  level lvl;
  std::string text;
  bool operator==(const kept&) const = default;
};

void PrintTo(const kept& m, std::ostream* os) {
  *os << (m.file ? *m.file : "(no file)") << ":" << m.line << ":" << m.column << " "
      << level_name(m.lvl) << " " << ::testing::PrintToString(m.text);
}

struct read_result {
  std::vector<kept> messages;
  std::optional<stream_error> error;
};

read_result read_all(reader r) {
  read_result result;
  for (const diagstream::message& m : r)
    result.messages.push_back({m.file ? std::optional<std::string>(*m.file) : std::nullopt, m.line,
                               m.column, m.level, std::string(m.text)});
  result.error = r.error();
  return result;
}

// The same bytes through each way in: memory, a file by its path, and a
// pipe fed by a thread of its own, a piece at a time.
enum class source { bytes, path, pipe };
read_result read_from(source how, const std::string& bytes, const std::string& name,
                      checks c = checks::layout) {
  switch (how) {
    case source::bytes: return read_all(reader::from_bytes(bytes, c));
    case source::path: {
      scratch_folder folder("reader-" + name);
      write_file(folder.path() / "s", bytes);
      return read_all(reader::open(folder.path() / "s", c));
    }
    case source::pipe: {
      int fds[2];
      if (::pipe(fds) != 0) return {};
      std::thread writer([&] {
        for (std::size_t at = 0; at < bytes.size(); at += 1000)
          if (::write(fds[1], bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at)) <
              0)
            break;
        ::close(fds[1]);
      });
      read_result result = read_all(reader::from_fd(fds[0], c));
      writer.join();
      ::close(fds[0]);
      return result;
    }
  }
  return {};
}
constexpr source sources[] = {source::bytes, source::path, source::pipe};
const char* name_of(source s) {
  return s == source::bytes ? "bytes" : s == source::path ? "path" : "pipe";
}

TEST(reader, the_examples_from_every_source) {
  const std::string bytes = read_file(EXAMPLES_DIR "/starred.stream");
  for (const source s : sources) {
    SCOPED_TRACE(name_of(s));
    const read_result r = read_from(s, bytes, "starred");
    EXPECT_FALSE(r.error.has_value()) << r.error->description;
    ASSERT_EQ(r.messages.size(), 4u);
    EXPECT_EQ(r.messages[0],
              (kept{"boot.asm", 12, 1, level::warning, "Operand size not specified"}));
    EXPECT_EQ(r.messages[2],
              (kept{"disk.asm", 77, 1, level::error, "Undefined symbol: SECTOR_COUNT"}));
    EXPECT_EQ(r.messages[3], (kept{"disk.asm", 1, 1, level::fatal, "Out of memory"}));
  }
  const read_result keyword = read_all(reader::open(EXAMPLES_DIR "/keyword.stream"));
  EXPECT_FALSE(keyword.error.has_value());
  ASSERT_EQ(keyword.messages.size(), 5u);
  EXPECT_EQ(keyword.messages[1],
            (kept{"main.c", 27, 1, level::error, "error undeclared identifier 'total'"}));
}

TEST(reader, files_and_offsets_of_messages) {
  // A message before any file record, and after a file record with an empty
  // name, has no file.
  const std::string bytes = stream(message(1, "warning a") + file("x.c") + message(2, "error b") +
                                   file("") + message(3, "warning c"));
  reader r = reader::from_bytes(bytes);
  std::vector<std::pair<std::optional<std::string>, std::uint64_t>> seen;
  for (const diagstream::message& m : r)
    seen.emplace_back(m.file ? std::optional<std::string>(*m.file) : std::nullopt, m.offset);
  EXPECT_FALSE(r.error().has_value());
  const std::size_t first = header().size();
  const std::size_t second = first + message(1, "warning a").size() + file("x.c").size();
  const std::size_t third = second + message(2, "error b").size() + file("").size();
  EXPECT_EQ(seen, (decltype(seen){{std::nullopt, first}, {"x.c", second}, {std::nullopt, third}}));
  // Iteration is over: another loop yields nothing, and the error stays none.
  EXPECT_EQ(r.next(), nullptr);
  EXPECT_FALSE(r.error().has_value());
}

struct fault_case {
  const char* name;
  std::string bytes;
  checks check;
  std::size_t messages_before;  // given before the fault
  error_kind kind;
  std::uint64_t offset;
  const char* described;  // a part of the description
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name << ": " << excerpt(c.bytes); }

class reader_faults : public ::testing::TestWithParam<fault_case> {};

TEST_P(reader_faults, the_same_from_every_source) {
  const fault_case& c = GetParam();
  for (const source s : sources) {
    SCOPED_TRACE(std::string(name_of(s)) + " of " + excerpt(c.bytes));
    const read_result r = read_from(s, c.bytes, c.name, c.check);
    EXPECT_EQ(r.messages.size(), c.messages_before);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->kind, c.kind) << r.error->description;
    EXPECT_EQ(r.error->offset, c.offset) << r.error->description;
    EXPECT_EQ(r.error->system_error, 0);
    EXPECT_NE(r.error->description.find(c.described), std::string::npos) << r.error->description;
    EXPECT_NE(r.error->description.find("byte " + std::to_string(c.offset)), std::string::npos)
        << r.error->description;
  }
}

const std::string two = file("a.c") + message(3, "warning x") + message(4, "error y");
const std::size_t after_two = header().size() + two.size();

INSTANTIATE_TEST_SUITE_P(
    cases, reader_faults,
    ::testing::Values(
        fault_case{"build_log", "a.c:3: warning x\n", checks::layout, 0, error_kind::not_a_stream,
                   0, "not a diagstream message stream"},
        fault_case{"empty", "", checks::layout, 0, error_kind::cut_off, 0, "header cut off"},
        fault_case{"no_end_record", header() + two, checks::layout, 2, error_kind::cut_off,
                   after_two, "no end record"},
        fault_case{"cut_in_a_record", header() + two + message(5, "warning z").substr(0, 8),
                   checks::layout, 2, error_kind::cut_off, after_two, "record cut off"},
        fault_case{"bytes_after_end", stream(two) + "x", checks::layout, 2, error_kind::malformed,
                   after_two + 1, "bytes after the end record"},
        fault_case{"unknown_record_type", header() + two + "\x05", checks::layout, 2,
                   error_kind::malformed, after_two, "unknown record type 0x05"},
        fault_case{"unknown_class", stream(two + message(5, "z", 3)), checks::layout, 2,
                   error_kind::unknown_level, after_two, "unknown severity class 3"},
        fault_case{"line_zero_when_strict", stream(two + message(0, "warning z")), checks::strict,
                   2, error_kind::malformed, after_two, "line 0"},
        fault_case{"line_break_when_strict", stream(two + message(5, "warning z\x1b[2K\rforged")),
                   checks::strict, 2, error_kind::malformed, after_two, "line feed"}),
    by_name());

TEST(reader, layout_checks_take_what_strict_checks_refuse) {
  const read_result r = read_all(reader::from_bytes(stream(message(0, "warning z\r"))));
  EXPECT_FALSE(r.error.has_value());
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].text, "warning z\r");
}

TEST(reader, a_stream_of_version_0_1) {
  // keyword-0.1.stream: examples/keyword.txt through the filter of 0.1, whose
  // message records have no class byte. The first one's line (14) is taken
  // for its class.
  const read_result r = read_all(reader::open(std::string(FIXTURES_DIR) + "/keyword-0.1.stream"));
  EXPECT_TRUE(r.messages.empty());
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->kind, error_kind::unknown_level);
  EXPECT_EQ(r.error->offset, header().size() + file("main.c").size());
  EXPECT_NE(r.error->description.find("unknown severity class 14"), std::string::npos);
  EXPECT_NE(r.error->description.find("diagstream 0.1"), std::string::npos) << r.error->description;
}

TEST(reader, unreadable_paths_and_descriptors) {
  scratch_folder folder("reader-unreadable");
  struct unreadable {
    const char* what;
    reader r;
    error_kind kind;
    int system_error;
    bool known_at_once;
  };
  unreadable cases[] = {
      {"missing file", reader::open(folder.path() / "missing"), error_kind::open_failed, ENOENT,
       true},
      {"file under a file", reader::open(std::string(EXAMPLES_DIR "/keyword.stream/x")),
       error_kind::open_failed, ENOTDIR, true},
      {"folder", reader::open(folder.path()), error_kind::read_failed, EISDIR, false},
      {"closed descriptor", reader::from_fd(-1), error_kind::read_failed, EBADF, true},
  };
  for (unreadable& c : cases) {
    SCOPED_TRACE(c.what);
    // The error is known at once, and no message comes.
    ASSERT_EQ(c.r.error().has_value(), c.known_at_once);
    EXPECT_EQ(c.r.next(), nullptr);
    ASSERT_TRUE(c.r.error().has_value());
    EXPECT_EQ(c.r.error()->kind, c.kind);
    EXPECT_EQ(c.r.error()->system_error, c.system_error);
    EXPECT_EQ(c.r.error()->offset, 0u);
    EXPECT_NE(c.r.error()->description.find(std::strerror(c.system_error)), std::string::npos)
        << c.r.error()->description;
  }
}

TEST(reader, a_descriptor_stays_open_and_is_read_from_where_it_stands) {
  const std::string bytes = stream(two);
  scratch_folder folder("reader-fd");
  write_file(folder.path() / "s", "junk" + bytes);
  const int fd = ::open((folder.path() / "s").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
  const read_result r = read_all(reader::from_fd(fd));
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0) << "the reader closed the caller's descriptor";
  ::close(fd);
}

TEST(reader, a_non_blocking_pipe_is_waited_on) {
  const std::string bytes = stream(two);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  // The reader finds the pipe empty at first, whenever the writer starts.
  std::atomic<bool> started{false};
  std::thread writer([&] {
    while (!started) std::this_thread::yield();
    for (const char c : bytes)
      if (::write(fds[1], &c, 1) != 1) break;
    ::close(fds[1]);
  });
  reader r = reader::from_fd(fds[0]);
  started = true;
  const read_result result = read_all(std::move(r));
  writer.join();
  ::close(fds[0]);
  EXPECT_FALSE(result.error.has_value()) << result.error->description;
  EXPECT_EQ(result.messages.size(), 2u);
}

TEST(reader, a_live_pipe_gives_each_message_as_it_arrives) {
  // The writer holds back the rest of the stream until the first message has
  // been given: a reader that waited for more would never get it (ctest's
  // timeout then fails the test).
  const std::string first = header() + file("a.c") + message(3, "warning x");
  const std::string rest = message(4, "error y") + end();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<bool> given{false};
  std::thread writer([&] {
    if (::write(fds[1], first.data(), first.size()) < 0) return;
    while (!given) std::this_thread::yield();
    if (::write(fds[1], rest.data(), rest.size()) < 0) return;
    ::close(fds[1]);
  });
  reader r = reader::from_fd(fds[0]);
  const diagstream::message* m = r.next();
  given = true;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->text, "warning x");
  m = r.next();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->text, "error y");
  EXPECT_EQ(r.next(), nullptr);
  EXPECT_FALSE(r.error().has_value());
  writer.join();
  ::close(fds[0]);
}

// A stream far larger than what the reader holds: its records fall across
// every boundary of the reader's pieces, and a file named once holds for the
// messages of many pieces after it.
std::string large_stream(std::size_t messages) {
  std::string records = file("first.c");
  for (std::size_t i = 0; i < messages; ++i) {
    if (i == messages / 2) records += file("second.c");
    records += message(static_cast<std::uint16_t>(i % 65535 + 1),
                       (i % 3 == 0 ? "error " : "warning ") + std::string(i % 97, 'x'));
  }
  return stream(records);
}

TEST(reader, a_large_stream_in_flat_memory) {
  const std::size_t count = 400000;
  const std::string bytes = large_stream(count);
  ASSERT_GT(bytes.size(), 20u << 20);
  for (const source s : {source::bytes, source::pipe}) {
    SCOPED_TRACE(name_of(s));
    std::size_t seen = 0;
    bool all_right = true;
    long long peak;
    std::optional<stream_error> error;
    {
      int fds[2] = {-1, -1};
      if (s == source::pipe) { ASSERT_EQ(::pipe(fds), 0); }
      std::thread writer;
      const long long before = heap_in_use;
      heap_peak = before;
      reader r = s == source::bytes ? reader::from_bytes(bytes) : reader::from_fd(fds[0]);
      if (s == source::pipe) {
        writer = std::thread([&] {
          for (std::size_t at = 0; at < bytes.size(); at += 100000)
            if (::write(fds[1], bytes.data() + at,
                        std::min<std::size_t>(100000, bytes.size() - at)) < 0)
              break;
          ::close(fds[1]);
        });
      }
      for (const diagstream::message& m : r) {
        const std::size_t i = seen++;
        const std::string_view want_file = i < count / 2 ? "first.c" : "second.c";
        const std::string_view want_start = i % 3 == 0 ? "error " : "warning ";
        if (!m.file || *m.file != want_file || m.line != i % 65535 + 1 ||
            m.text.size() != want_start.size() + i % 97 || !m.text.starts_with(want_start) ||
            m.level != (i % 3 == 0 ? level::error : level::warning)) {
          ADD_FAILURE() << "message " << i << " at byte " << m.offset << " is " << excerpt(m.text);
          all_right = false;
          break;
        }
      }
      // The rest read, after a failure too, so that the writer ends.
      while (r.next() != nullptr) {}
      error = r.error();
      peak = heap_peak - before;
      if (writer.joinable()) writer.join();
      if (fds[0] >= 0) ::close(fds[0]);
    }
    EXPECT_TRUE(all_right);
    EXPECT_FALSE(error.has_value()) << error->description;
    EXPECT_EQ(seen, count);
    // The pieces' messages and the reader's buffers: under 2 MiB of a stream
    // of over 20.
    EXPECT_LT(peak, 2 << 20);
  }
}

TEST(reader, levels_by_name) {
  for (const level l : {level::warning, level::error, level::fatal}) {
    SCOPED_TRACE(level_name(l));
    EXPECT_EQ(level_named(level_name(l)), l);
  }
  EXPECT_EQ(level_name(level::fatal), "fatal");
  EXPECT_LT(level::warning, level::error);
  EXPECT_LT(level::error, level::fatal);
  for (const char* other : {"note", "Error", "", "warnings"})
    EXPECT_EQ(level_named(other), std::nullopt) << other;
}

TEST(reader, texts_as_utf8) {
  EXPECT_EQ(to_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(to_utf8("caf\xE9!"), "caf\xEF\xBF\xBD!");
  text_decoder latin1("latin1");
  ASSERT_TRUE(latin1.usable());
  EXPECT_EQ(latin1.to_utf8("caf\xE9"), "caf\xC3\xA9");
  text_decoder unknown("no-such-encoding");
  EXPECT_FALSE(unknown.usable());
  EXPECT_EQ(unknown.to_utf8("caf\xE9"), "caf\xEF\xBF\xBD");
}

TEST(reader, file_uris) {
  struct uri_case {
    std::string_view root, name, uri;
  };
  for (const uri_case& c : {
           uri_case{"", "src/a b.c", "src/a%20b.c"},
           uri_case{"", "/src/a.c", "file:///src/a.c"},
           uri_case{"", "C:\\src\\a.c", "file:///C:/src/a.c"},
           uri_case{"/home/u/build", "../src/a.c", "file:///home/u/src/a.c"},
           uri_case{"/home/u/build", "/abs/a.c", "file:///abs/a.c"},
           uri_case{"/b", "caf\xC3\xA9#1.c", "file:///b/caf%C3%A9%231.c"},
       }) {
    SCOPED_TRACE(std::string(c.root) + " + " + std::string(c.name));
    EXPECT_EQ(c.root.empty() ? file_uri(c.name) : file_uri(c.root, c.name), c.uri);
  }
  EXPECT_EQ(absolute_path("/home/u/build", "./x/../a.c"), "/home/u/build/a.c");
}

TEST(reader, library_version) { EXPECT_EQ(library_version(), DIAGSTREAM_VERSION_TEXT); }

}  // namespace
}  // namespace diagstream::testing

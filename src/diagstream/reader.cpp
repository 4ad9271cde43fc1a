/*
 * Hands out a stream's messages one at a time, from a descriptor or from bytes in memory, and
 * wraps the text and path helpers. next() serves the messages already held; when they run out it
 * reads pieces until one yields a message or the input ends. A piece goes to the stream decoder,
 * which calls back into take(), and take() copies the texts into one shared buffer. Stream and
 * read failures are stored, so a caller checks error() once next() returns null.
 */
#include "diagstream/reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "diagnostics/file_names.h"
#include "diagnostics/severity.h"
#include "diagnostics/text_decoder.h"
#include "stream/stream_reader.h"
#include "version.h"

namespace diagstream {
namespace {

// The casts between level, severity and a record's class rest on equal numbers: a renumbered enum
// must fail to compile here rather than mislabel messages.
static_assert(static_cast<int>(level::warning) == static_cast<int>(diagnostics::severity::warning));
static_assert(static_cast<int>(level::error) == static_cast<int>(diagnostics::severity::error));
static_assert(static_cast<int>(level::fatal) == static_cast<int>(diagnostics::severity::fatal));

// What one read asks for, and what is fed from memory at a time: the
// messages of one piece are all that is held.
constexpr std::size_t piece_size = 64 * 1024;

// A message of the piece being read: its texts are copied out of the
// record, which is valid only while the stream reader hands it over.
struct held_message {
  std::uint64_t offset;
  // Positions in held_text, not views: the string may reallocate as later texts of the piece are
  // appended, which would leave views dangling.
  std::size_t text_at, text_size;
  std::size_t file_at, file_size;
  bool has_file;
  std::uint16_t line, column;
  level lvl;
};

stream_error error_of(const stream::stream_fault& fault) {
  const std::string at = " at byte " + std::to_string(fault.offset) + ": ";
  switch (fault.kind) {
    case stream::fault_kind::bad_header:
      return {error_kind::not_a_stream, fault.offset, 0,
              "not a diagstream message stream: no stream header at byte " +
                  std::to_string(fault.offset) + " (the build log itself?)"};
    case stream::fault_kind::header_cut_off:
    case stream::fault_kind::record_cut_off:
    case stream::fault_kind::no_end_record:
      return {error_kind::cut_off, fault.offset, 0, "stream cut off" + at + fault.reason()};
    case stream::fault_kind::unknown_class:
      return {error_kind::unknown_level, fault.offset, 0,
              "malformed stream" + at + fault.reason() +
                  " (a stream of diagstream 0.1, which has no class byte, or of a later version?)"};
    default:
      return {error_kind::malformed, fault.offset, 0, "malformed stream" + at + fault.reason()};
  }
}

stream_error system_error_of(error_kind kind, std::uint64_t offset, int number) {
  std::string what = kind == error_kind::open_failed
                         ? "cannot open the stream: "
                         : "cannot read the stream at byte " + std::to_string(offset) + ": ";
  return {kind, offset, number, what + std::strerror(number)};
}

}  // namespace

std::string_view library_version() { return DIAGSTREAM_VERSION; }

std::string_view level_name(level l) {
  return diagnostics::severity_name(static_cast<diagnostics::severity>(l));
}

std::optional<level> level_named(std::string_view name) {
  const auto s = diagnostics::severity_named(name);
  if (!s) return std::nullopt;
  return static_cast<level>(*s);
}

struct reader::state {
  state(checks c, int descriptor, bool owned)
      : decoder(stream::stream_reader::batch_handler(
                    [this](std::span<const stream::record> records) { take(records); }),
                c == checks::strict),
        fd(descriptor),
        owns_fd(owned) {
    held_text.reserve(2 * piece_size);
  }
  // The decoder's handler captures this, so the state must keep its address: copying is deleted,
  // and the reader holds it by pointer, so that moving a reader leaves it in place.
  state(const state&) = delete;
  state& operator=(const state&) = delete;
  ~state() {
    if (owns_fd) ::close(fd);
  }

  void take(std::span<const stream::record> records) {
    for (const stream::record& r : records) {
      if (r.kind == stream::record_kind::file) {
        file.assign(r.text);
        file_held = false;
      } else if (r.kind == stream::record_kind::message) {
        // The name is stored once per piece, at the first message that needs it, and shared by
        // those after it. File "a.c" with texts "x" and "yy" gives held_text "a.cxyy": both
        // messages have file_at 0, and their texts start at 3 and 4.
        if (!file_held && !file.empty()) {
          file_at = held_text.size();
          held_text += file;
          file_held = true;
        }
        // Recorded before the text is appended, so held_text.size() is where it will start.
        // Without a file, file_at may be stale, and next() does not use it.
        held.push_back({r.offset, held_text.size(), r.text.size(), file_at, file.size(),
                        !file.empty(), r.line, r.column, static_cast<level>(r.level)});
        held_text += r.text;
      }
    }
  }

  // The next piece of the stream through the decoder; false once there is
  // no more to read.
  bool read_piece() {
    std::span<const char> piece;
    // A negative descriptor means the input is in memory. 150000 bytes come as pieces of 65536,
    // 65536 and 18928, then an empty one, which marks the end as a read of 0 bytes does.
    if (fd < 0) {
      piece = {bytes.data() + read_so_far, std::min(piece_size, bytes.size() - read_so_far)};
    } else {
      if (buffer.empty()) buffer.resize(piece_size);
      ssize_t n;
      for (;;) {
        n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          // A non-blocking descriptor: wait for it, as a blocking one would.
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
        }
        error = system_error_of(error_kind::read_failed, read_so_far, errno);
        return false;
      }
      piece = {buffer.data(), static_cast<std::size_t>(n)};
    }
    if (piece.empty()) {
      if (!decoder.finish()) error = error_of(*decoder.fault());
      return false;
    }
    read_so_far += piece.size();
    if (!decoder.feed(piece)) {
      error = error_of(*decoder.fault());
      return false;
    }
    return true;
  }

  // The result points at current, which the next message overwrites; its views into held_text last
  // until a call finds the held messages used up and clears them.
  const message* next() {
    if (next_held == held.size()) {
      held.clear();
      held_text.clear();
      next_held = 0;
      // held_text is empty now, so the current file's name must be copied again although no new
      // file record came.
      file_held = false;
      while (held.empty() && !done) done = !read_piece();
      // A piece may complete no message, hence the loop. One that failed after some messages still
      // delivers those first; null comes on the call after the last of them, with error already
      // set.
      if (held.empty()) return nullptr;
    }
    const held_message& h = held[next_held++];
    const std::string_view text(held_text);
    current.file = h.has_file ? std::optional(text.substr(h.file_at, h.file_size)) : std::nullopt;
    current.line = h.line;
    current.column = h.column;
    current.level = h.lvl;
    current.text = text.substr(h.text_at, h.text_size);
    current.offset = h.offset;
    return &current;
  }

  stream::stream_reader decoder;
  int fd;
  bool owns_fd;
  std::string_view bytes;  // the stream, without a descriptor
  std::vector<char> buffer;
  std::uint64_t read_so_far = 0;
  bool done = false;
  std::optional<stream_error> error;

  // The messages of the piece read last, their texts in held_text.
  std::vector<held_message> held;
  std::string held_text;
  std::size_t next_held = 0;
  // The file of the last file record, and whether held_text has it since
  // the last piece.
  std::string file;
  bool file_held = false;
  std::size_t file_at = 0;
  message current;
};

reader::reader(std::unique_ptr<state> s) : state_(std::move(s)) {}
reader::reader(reader&&) noexcept = default;
reader& reader::operator=(reader&&) noexcept = default;
reader::~reader() = default;

reader reader::open(const std::string& path, checks c) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto s = std::make_unique<state>(c, fd, fd >= 0);
  if (fd < 0) {
    s->error = system_error_of(error_kind::open_failed, 0, errno);
    // Keeps next() from reading: a negative descriptor would otherwise be taken for in-memory
    // input, here an empty one.
    s->done = true;
  }
  return reader(std::move(s));
}

// The caller keeps ownership of fd and closes it. A negative one is reported as EBADF, since it
// would otherwise select in-memory input.
reader reader::from_fd(int fd, checks c) {
  auto s = std::make_unique<state>(c, fd, false);
  if (fd < 0) {
    s->error = system_error_of(error_kind::read_failed, 0, EBADF);
    s->done = true;
  }
  return reader(std::move(s));
}

// Keeps a view, not a copy: the bytes must stay alive and unchanged until reading is over.
reader reader::from_bytes(std::string_view bytes, checks c) {
  auto s = std::make_unique<state>(c, -1, false);
  s->bytes = bytes;
  return reader(std::move(s));
}

const message* reader::next() { return state_->next(); }
const std::optional<stream_error>& reader::error() const { return state_->error; }

std::string to_utf8(std::string_view bytes) {
  std::string out;
  diagnostics::append_valid_utf8(bytes, out);
  return out;
}

struct text_decoder::state {
  explicit state(std::string_view encoding) : decoder(encoding) {}
  diagnostics::text_decoder decoder;
};

text_decoder::text_decoder(std::string_view encoding) : state_(std::make_unique<state>(encoding)) {}
text_decoder::text_decoder(text_decoder&&) noexcept = default;
text_decoder& text_decoder::operator=(text_decoder&&) noexcept = default;
text_decoder::~text_decoder() = default;

bool text_decoder::usable() const { return state_->decoder.usable(); }

std::string text_decoder::to_utf8(std::string_view bytes) {
  // An unknown encoding has no open converter to pass to iconv, so the bytes are read as UTF-8 and
  // repaired instead.
  if (!usable()) return diagstream::to_utf8(bytes);
  std::string out;
  state_->decoder.append_utf8(bytes, out);
  return out;
}

std::string file_uri(std::string_view utf8_name) { return diagnostics::file_uri(utf8_name); }

std::string file_uri(std::string_view root, std::string_view utf8_name) {
  return diagnostics::path_to_uri(diagnostics::absolute_path(root, utf8_name));
}

std::string absolute_path(std::string_view root, std::string_view utf8_name) {
  return diagnostics::absolute_path(root, utf8_name);
}

}  // namespace diagstream

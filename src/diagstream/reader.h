// diagstream's reader library: the messages of a diagstream message stream,
// for the program the stream is for (an editor, an IDE, a CI service).
//
//   #include <diagstream/reader.h>
//
//   diagstream::reader stream = diagstream::reader::open("build.stream");
//   for (const diagstream::message& m : stream)
//     std::printf("%s:%u: %s: %s\n", m.file ? std::string(*m.file).c_str() : "-",
//                 unsigned(m.line), diagstream::level_name(m.level).data(),
//                 diagstream::to_utf8(m.text).c_str());
//   if (const auto& e = stream.error()) std::fprintf(stderr, "%s\n", e->description.c_str());
//
// The stream is read in pieces of 64 KiB: memory stays flat on a stream of any
// size, from a file, a pipe or memory. A stream that cannot be opened or read,
// or that is malformed, is not an exception: iteration stops and error() says
// what went wrong and at which byte of the stream. The messages before the
// fault have been given. Only running out of memory throws (std::bad_alloc).
// From a pipe, a message is given as soon as its record has arrived; after
// the end record the reader reads on to the end of input, as bytes after it
// make the stream malformed. Readers share nothing: one for each thread is
// safe. A moved-from reader may only be assigned to or destroyed.
//
// Stability: this is version 0.2 of the library, and before 1.0 any minor
// version may change it: names, members and signatures in this header, the
// error kinds and their descriptions, and the stream layout itself (a 0.2
// reader does not read 0.1 streams). The CMake package and diagstream.pc
// ask for the same minor version for that reason. It is a static library
// with no ABI promise: rebuild against each version. What is meant to stay:
// open a stream from a path, a descriptor or bytes, iterate its messages with
// their file, line, column, level and text, and errors as values.
//
// Needs C++17. No other header of diagstream is needed or installed.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace diagstream {

// The version of the library linked in, "0.2.0".
std::string_view library_version();

// A message's level, from the severity class of its record. Ordered: a
// greater level is the more severe one.
enum class level : std::uint8_t { warning = 0, error = 1, fatal = 2 };

// "warning", "error" or "fatal".
std::string_view level_name(level l);
// The level of one of those names; none for any other.
std::optional<level> level_named(std::string_view name);

// One message. Its views point into the reader and are valid until the
// next message is read (or the reader is destroyed): copy what is kept.
struct message {
  // The file of the messages, as the build printed it (bytes, in the build's
  // encoding); none for a message before any file is named.
  std::optional<std::string_view> file;
  std::uint16_t line = 0;    // from 1
  std::uint16_t column = 0;  // from 1 (the filter writes 1)
  diagstream::level level = level::warning;
  // The text of the build's line, as its bytes: no character-set conversion,
  // and, unless the stream was read with checks::strict, possibly any byte
  // but NUL, control characters included. See to_utf8().
  std::string_view text;
  // Offset in the stream of the message's record.
  std::uint64_t offset = 0;
};

enum class error_kind {
  open_failed,    // the path could not be opened (system_error says why)
  read_failed,    // reading failed (system_error says why)
  not_a_stream,   // no stream header: a build log given in place of its stream?
  cut_off,        // the stream ends before its end record (a writer stopped?)
  unknown_level,  // a message's class is unknown: a 0.1 stream, or a newer one
  malformed,      // any other break of the stream's layout
};

struct stream_error {
  error_kind kind;
  // Byte offset in the stream: of the record at fault, or where the stream
  // ended for cut_off; where reading stopped for read_failed; 0 for
  // open_failed.
  std::uint64_t offset = 0;
  int system_error = 0;     // errno, for open_failed and read_failed
  std::string description;  // one line, in English: what went wrong, with the offset
};

// How much a stream is checked. layout: what the stream's layout needs.
// strict: also the rules every stream the filter writes keeps: lines from 1,
// column 1, texts at most 132 bytes and file names at most 79, with no line
// break in either, no file named twice in a row.
enum class checks { layout, strict };

class reader {
 public:
  // The stream in the file at `path`. An error opening it is given by
  // error(), at once, and the reader then yields no message.
  static reader open(const std::string& path, checks c = checks::layout);
  // The stream read from `fd` (a file, pipe, socket or terminal; a
  // non-blocking one is waited on), from where it stands to its end. The
  // descriptor stays the caller's: the reader does not close it.
  static reader from_fd(int fd, checks c = checks::layout);
  // The stream in `bytes`, which must stay valid while the reader is used.
  static reader from_bytes(std::string_view bytes, checks c = checks::layout);

  reader(reader&&) noexcept;
  reader& operator=(reader&&) noexcept;
  ~reader();

  // The next message; none at the stream's end or at its first error.
  // The message is valid until the next call.
  const message* next();

  // Why reading stopped before the end record, once next() gave none; none
  // for a stream read to its end record.
  const std::optional<stream_error>& error() const;

  // Iteration over the messages: `for (const message& m : r)`, then
  // error(). Single pass: a second loop goes on where the first stopped.
  class iterator;
  struct sentinel {};
  iterator begin();
  sentinel end() { return {}; }

 private:
  struct state;
  explicit reader(std::unique_ptr<state> s);
  std::unique_ptr<state> state_;
};

class reader::iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = message;
  using difference_type = std::ptrdiff_t;
  using pointer = const message*;
  using reference = const message&;

  iterator() = default;
  reference operator*() const { return *current_; }
  pointer operator->() const { return current_; }
  iterator& operator++() {
    current_ = reader_->next();
    return *this;
  }
  void operator++(int) { ++*this; }
  friend bool operator==(const iterator& i, sentinel) { return i.current_ == nullptr; }
  friend bool operator!=(const iterator& i, sentinel s) { return !(i == s); }
  friend bool operator==(sentinel s, const iterator& i) { return i == s; }
  friend bool operator!=(sentinel s, const iterator& i) { return !(i == s); }

 private:
  friend class reader;
  iterator(reader* r, const message* m) : reader_(r), current_(m) {}
  reader* reader_ = nullptr;
  const message* current_ = nullptr;
};

inline reader::iterator reader::begin() { return iterator(this, next()); }

// Texts and file names carry the build's bytes. As UTF-8: each ill-formed
// sequence becomes U+FFFD, so the result is always valid UTF-8.
std::string to_utf8(std::string_view bytes);

// The same from another encoding, for a build whose output is not UTF-8:
// "latin1", "cp1252", "cp437", ... as the C library's iconv names them.
class text_decoder {
 public:
  explicit text_decoder(std::string_view encoding);
  text_decoder(text_decoder&&) noexcept;
  text_decoder& operator=(text_decoder&&) noexcept;
  ~text_decoder();
  // False if the encoding is not known here; to_utf8() then decodes the
  // bytes as UTF-8, as diagstream::to_utf8() does.
  bool usable() const;
  std::string to_utf8(std::string_view bytes);

 private:
  struct state;
  std::unique_ptr<state> state_;
};

// File names (UTF-8, as to_utf8() gives them) as URIs, as SARIF and LSP
// want them. An absolute name (/x, C:\x, C:/x, \\host\share\x) becomes a
// file: URI; any other stays a relative URI reference. Backslashes become
// slashes; every byte outside the unreserved set is percent-encoded.
std::string file_uri(std::string_view utf8_name);
// The name taken relative to `root` (an absolute path: the build's
// directory) where it is not absolute, "." and ".." resolved by their text,
// as an absolute file: URI.
std::string file_uri(std::string_view root, std::string_view utf8_name);
// The same as a path: what an editor opens.
std::string absolute_path(std::string_view root, std::string_view utf8_name);

}  // namespace diagstream

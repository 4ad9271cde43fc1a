// An input of the dump, a FILE or standard input, read once to its end, and
// where a run must read it twice (a build compared with a baseline), read
// again from its start.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace diagstream::dump {

// Waits until `fd` is ready for `events`; false if it cannot be waited on.
bool wait_for(int fd, short events);

// Standard output or an input as the dump finds it: a pipe is made 1 MiB in
// place of the usual 64 KiB, so that the dump and the programs on either side
// of it wake each other far less often (where the system does not allow it,
// the pipe stays as it is). Says whether `fd` is a regular file, which it
// learns on the way.
bool prepare_stream(int fd);

// Where copies of what cannot be read twice are kept: $TMPDIR, else /tmp.
std::string temporary_folder();
// A file of its own in the temporary folder, with no name left (it goes when
// closed), open for reading and writing; -1, with errno, where none can be
// made.
int make_unnamed_file();
// Writes all `size` bytes to `fd`, again after a signal or a short write;
// false, with errno, on a failure.
bool write_all(int fd, const char* bytes, std::size_t size);

class stream_file {
 public:
  // Opens `name`; "-" is standard input. error() says whether it failed.
  explicit stream_file(const std::string& name);
  ~stream_file();
  stream_file(const stream_file&) = delete;
  stream_file& operator=(const stream_file&) = delete;

  // "standard input" for "-", else the name.
  const std::string& shown_name() const { return shown_name_; }
  // The errno of the last failure, 0 while none.
  int error() const { return error_; }
  bool opened() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  bool regular() const { return regular_; }

  // The next bytes: their count, 0 at the end, -1 on an error. Waits where a
  // non-blocking input has nothing yet, as a blocking read would.
  ssize_t read(std::span<char> buffer);

  // From here on, keeps what is read where the input cannot be read again (a
  // pipe, a terminal): in an unnamed file of the temporary folder. False,
  // with error(), where no such file can be made.
  bool keep_for_again();
  // Reads again from where keep_for_again() was called, as far as was read
  // since: a regular file from there (what was added to it since is not
  // read), else what was kept. False, with error(), where it cannot.
  bool again();

 private:
  ssize_t read_from(int fd, std::span<char> buffer);

  std::string shown_name_;
  int fd_ = -1;
  bool owned_ = false;
  bool regular_ = false;
  int error_ = 0;
  int kept_ = -1;  // the copy of what was read, for again()
  bool keeping_ = false;
  std::uint64_t start_ = 0;  // where a regular file was when keeping started
  std::uint64_t read_ = 0;   // bytes read since then
  std::int64_t left_ = -1;   // after again(): bytes left to read again
};

}  // namespace diagstream::dump

/*
 * Reads an input through raw descriptors and can replay it. A regular file is replayed by seeking
 * back, another input from a copy that read() writes as the bytes arrive. The order is
 * keep_for_again(), read(), then again(), which sets left_; from then on read() serves the replay
 * and copies nothing more.
 */
#include "dump/stream_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace diagstream::dump {

bool wait_for(int fd, short events) {
  pollfd ready{fd, events, 0};
  for (;;) {
    // No timeout: poll returns for an event, a hang-up or an error, and the caller's next read or
    // write tells which.
    const int n = ::poll(&ready, 1, -1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool prepare_stream(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
#if defined(F_SETPIPE_SZ)
  if (S_ISFIFO(st.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
  return S_ISREG(st.st_mode);
}

std::string temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

stream_file::stream_file(const std::string& name)
    : shown_name_(name == "-" ? "standard input" : name) {
  if (name == "-") {
    fd_ = 0;
  } else {
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    // Descriptor 0 is not owned, so the destructor leaves standard input open.
    owned_ = fd_ >= 0;
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
  }
  regular_ = prepare_stream(fd_);
}

stream_file::~stream_file() {
  if (owned_) ::close(fd_);
  if (kept_ >= 0) ::close(kept_);
}

ssize_t stream_file::read_from(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLIN)) continue;
    if (n < 0) error_ = errno;
    return n;
  }
}

bool write_all(int fd, const char* bytes, std::size_t size) {
  while (size != 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno; EIO gives the caller one to report.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int make_unnamed_file() {
  std::string name = temporary_folder() + "/diagstream-dump-XXXXXX";
  // mkostemp puts the chosen name into the string's own buffer, which unlink then uses.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

ssize_t stream_file::read(std::span<char> buffer) {
  if (fd_ < 0) return -1;
  if (left_ >= 0) {
    // Read again: no further than the first reading went.
    if (left_ == 0) return 0;
    // With 100 bytes to replay and a buffer of 64, the reads give at most 64, then 36, then 0.
    if (static_cast<std::uint64_t>(left_) < buffer.size())
      buffer = buffer.first(static_cast<std::size_t>(left_));
    const ssize_t n = read_from(regular_ ? fd_ : kept_, buffer);
    if (n > 0) left_ -= n;
    return n;
  }
  const ssize_t n = read_from(fd_, buffer);
  if (n > 0 && keeping_) {
    read_ += static_cast<std::uint64_t>(n);
    // A failed copy fails the read, since a later replay would lack these bytes.
    if (kept_ >= 0 && !write_all(kept_, buffer.data(), static_cast<std::size_t>(n))) {
      error_ = errno;
      return -1;
    }
  }
  return n;
}

bool stream_file::keep_for_again() {
  if (fd_ < 0) return false;
  keeping_ = true;
  read_ = 0;
  if (regular_) {
    // The offset may not be 0: standard input can be a file already read in part.
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at >= 0) {
      start_ = static_cast<std::uint64_t>(at);
      return true;
    }
    regular_ = false;  // a regular file that cannot seek is read as a pipe is
  }
  kept_ = make_unnamed_file();
  if (kept_ < 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool stream_file::again() {
  if (!keeping_) return false;
  const int fd = regular_ ? fd_ : kept_;
  // The copy's offset stands at its end after the writes, so it too must go back.
  if (::lseek(fd, regular_ ? static_cast<off_t>(start_) : 0, SEEK_SET) < 0) {
    error_ = errno;
    return false;
  }
  // A replay leaves read_ as it was, so again() may be called repeatedly.
  left_ = static_cast<std::int64_t>(read_);
  return true;
}

}  // namespace diagstream::dump

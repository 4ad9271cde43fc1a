#include "lsp/posix_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

namespace diagstream::lsp {
namespace {

constexpr auto poll_interval = std::chrono::milliseconds(1000);

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_state(const struct stat& a, const struct stat& b) {
  return same_file(a, b) && a.st_size == b.st_size && a.st_mode == b.st_mode &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool is_symbolic_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Writes all of `bytes`, waiting where standard output is non-blocking.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      ::poll(&out, 1, -1);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

read_outcome posix_stream_source::read(const std::string& path, std::uint64_t from,
                                       std::uint64_t limit,
                                       const std::optional<file_identity>& expected,
                                       const std::function<bool(std::string_view)>& sink) {
  // Non-blocking, so that a FIFO put in the file's place cannot stop the server.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
      return read_outcome(read_outcome::kind::missing, std::strerror(error));
    return read_outcome(read_outcome::kind::unreadable, std::strerror(error));
  }
  struct stat before {};
  if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
    ::close(fd);
    return read_outcome(read_outcome::kind::not_a_file,
                        S_ISDIR(before.st_mode) ? "is a folder" : "is not a regular file");
  }
  read_outcome outcome;
  outcome.file = {static_cast<std::uint64_t>(before.st_dev),
                  static_cast<std::uint64_t>(before.st_ino)};
  if (expected &&
      (*expected != outcome.file || static_cast<std::uint64_t>(before.st_size) < from)) {
    ::close(fd);
    outcome.what = read_outcome::kind::replaced;
    return outcome;
  }
  std::uint64_t total = 0;
  while (total < limit) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), limit - total));
    const ssize_t n = ::pread(fd, buffer_.data(), want, static_cast<off_t>(from + total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      outcome = read_outcome(read_outcome::kind::unreadable, std::strerror(errno));
      break;
    }
    if (n == 0) {
      outcome.at_end = true;
      break;
    }
    total += static_cast<std::uint64_t>(n);
    if (!sink({buffer_.data(), static_cast<std::size_t>(n)})) break;
  }
  struct stat after {};
  struct stat named {};
  const bool still_there = ::fstat(fd, &after) == 0 && ::stat(path.c_str(), &named) == 0;
  ::close(fd);
  if (outcome.what != read_outcome::kind::read) return outcome;
  outcome.size = static_cast<std::uint64_t>(after.st_size);
  // A file that says it is empty and gives bytes (one in /proc or /sys):
  // its size tells nothing, and cannot show it was cut.
  outcome.size_known = !(before.st_size == 0 && after.st_size == 0 && total != 0);
  // Renamed over, removed or cut shorter while read: what was read is not
  // the file that is there now.
  if (!still_there || !same_file(after, named) ||
      (outcome.size_known && outcome.size < from + total))
    return read_outcome(read_outcome::kind::changed_while_read, "changed while read");
  return outcome;
}

stream_watcher::stream_watcher(bool poll_only) : poll_only_(poll_only) {
  if (!poll_only_) inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

stream_watcher::~stream_watcher() {
  if (inotify_ >= 0) ::close(inotify_);
}

void stream_watcher::watch(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  folder_ = slash == 0 ? "/" : path.substr(0, slash);
  name_ = path.substr(slash + 1);
  if (watch_ >= 0) ::inotify_rm_watch(inotify_, watch_);
  watch_ = -1;
  add_watch();
  poll_changed();  // the state to compare with
}

void stream_watcher::add_watch() {
  if (inotify_ < 0) return;
  // The folder, so that a file created, renamed over or removed is seen too.
  watch_ =
      ::inotify_add_watch(inotify_, folder_.c_str(),
                          IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
}

bool stream_watcher::take_events() {
  alignas(inotify_event) char buffer[4096 + NAME_MAX + 1];
  bool relevant = false;
  for (;;) {
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) {
        relevant = true;
        if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          // The folder went away: poll until it is back.
          ::inotify_rm_watch(inotify_, watch_);
          watch_ = -1;
        }
      } else if (event->len != 0 && name_ == event->name) {
        relevant = true;
      }
    }
  }
  if (relevant) through_link_ = is_symbolic_link(folder_ + "/" + name_);
  return relevant;
}

bool stream_watcher::poll_changed() {
  if (watch_ < 0 && !poll_only_) add_watch();
  const std::string path = folder_ + "/" + name_;
  through_link_ = is_symbolic_link(path);
  struct stat now {};
  const int error = ::stat(path.c_str(), &now) == 0 ? 0 : errno;
  const bool changed = error != last_errno_ || (error == 0 && !same_state(now, last_));
  last_ = now;
  last_errno_ = error;
  return changed;
}

int serve(server& lsp, stream_watcher& watcher, int input_fd, int output_fd) {
  std::vector<char> input(64 * 1024);
  std::string watched;
  clock::time_point last_poll = clock::now();
  for (;;) {
    if (!write_all(output_fd, lsp.take_output())) return 1;
    if (auto status = lsp.finished()) return *status;

    clock::time_point now = clock::now();
    std::optional<clock::time_point> wake = lsp.next_due();
    const bool polling = !watched.empty() && watcher.polling();
    if (polling && (!wake || last_poll + poll_interval < *wake)) wake = last_poll + poll_interval;
    int timeout = -1;
    if (wake && *wake <= now) {
      timeout = 0;  // a reading under way: only a look at the client between slices
    } else if (wake) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
      timeout = static_cast<int>(std::clamp<long long>(wait, 0, INT_MAX));
    }
    pollfd fds[2] = {{input_fd, POLLIN, 0}, {watcher.event_fd(), POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return 1;
    now = clock::now();

    if (fds[0].revents != 0) {
      const ssize_t n = ::read(input_fd, input.data(), input.size());
      if (n > 0) {
        lsp.receive({input.data(), static_cast<std::size_t>(n)}, now);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        lsp.input_ended();
      }
    }
    // Watched from before its first reading, so that no change is missed.
    if (lsp.stream_path() != watched) {
      watched = lsp.stream_path();
      watcher.watch(watched);
    }
    if (fds[1].fd >= 0 && fds[1].revents != 0 && watcher.take_events()) lsp.stream_changed(now);
    if (polling && now >= last_poll + poll_interval) {
      last_poll = now;
      if (watcher.poll_changed()) lsp.stream_changed(now);
    }
    lsp.run_due(now);
  }
}

}  // namespace diagstream::lsp

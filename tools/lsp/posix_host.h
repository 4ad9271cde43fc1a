// The thin OS layer of diagstream-lsp: reading the stream file, watching it
// (inotify, or polling where inotify is missing or cannot watch), and the
// loop that moves bytes between standard input, the server and standard output.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "lsp/server.h"

namespace diagstream::lsp {

class posix_stream_source final : public stream_source {
 public:
  read_outcome read(const std::string& path, std::uint64_t from, std::uint64_t limit,
                    const std::optional<file_identity>& expected,
                    const std::function<bool(std::string_view)>& sink) override;

 private:
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

class stream_watcher {
 public:
  explicit stream_watcher(bool poll_only);
  ~stream_watcher();
  stream_watcher(const stream_watcher&) = delete;
  stream_watcher& operator=(const stream_watcher&) = delete;

  void watch(const std::string& path);
  // The descriptor to wait on for events, -1 when polling.
  int event_fd() const { return watch_ >= 0 ? inotify_ : -1; }
  // Also while the file is a symbolic link: a write through it lands in its
  // target's folder, which the watch does not see.
  bool polling() const { return watch_ < 0 || through_link_; }
  // Takes the waiting events; true if one may concern the stream file.
  bool take_events();
  // True if the file looks different since the last call (polling, and the
  // folder's watch being set up again).
  bool poll_changed();

 private:
  void add_watch();

  bool poll_only_;
  int inotify_ = -1;
  int watch_ = -1;
  bool through_link_ = false;
  std::string folder_;
  std::string name_;
  struct stat last_ {};
  int last_errno_ = -1;
};

// Serves the client on `input_fd` and `output_fd` (standard input and output,
// or pipes in a test) until exit or the end of the input; returns the exit
// status.
int serve(server& lsp, stream_watcher& watcher, int input_fd, int output_fd);

}  // namespace diagstream::lsp

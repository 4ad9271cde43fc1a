// The language server without its I/O: bytes from the client go in, framed
// messages for the client come out, the stream file is read through a
// stream_source and time is handed in. The thin layer in posix_host.* feeds it
// from standard input, inotify and a clock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/text_decoder.h"
#include "lsp/framing.h"
#include "lsp/stream_diagnostics.h"

namespace diagstream::lsp {

using clock = std::chrono::steady_clock;

// A change is read this long after the last one seen, and never later than
// max_wait after the first one not read yet: a build writing many blocks
// gives a few updates, not one per block.
inline constexpr clock::duration quiet_time = std::chrono::milliseconds(200);
inline constexpr clock::duration max_wait = std::chrono::milliseconds(1000);
// A reading goes this many bytes at a time, the client's messages answered
// between two: a few milliseconds of work each.
inline constexpr std::uint64_t reading_slice = 1 << 20;

struct server_options {
  std::optional<std::string> stream;  // --stream, taken against the current directory
  std::string encoding = "utf-8";
  std::string current_directory;  // the root when the client names none
};

// Which file a reading read: a file renamed over the path is another.
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const file_identity&) const = default;
};

// How a reading of part of the stream file went.
struct read_outcome {
  enum class kind { read, missing, not_a_file, unreadable, changed_while_read, replaced };
  read_outcome() = default;
  read_outcome(kind what_, std::string detail_ = {}) : what(what_), detail(std::move(detail_)) {}
  kind what = kind::read;
  std::string detail;      // why, for the user: "No such file or directory", "is a folder"
  file_identity file;      // the file read
  std::uint64_t size = 0;  // its size once read
  // False for a file whose size tells nothing of what it holds (one in /proc
  // says 0 and gives bytes): its size cannot show it was cut.
  bool size_known = true;
  bool at_end = false;  // the file ended before the limit
};

// The one seam to the file system.
class stream_source {
 public:
  virtual ~stream_source() = default;
  // Reads the file at `path` from byte `from`, at most `limit` bytes, handing
  // them to `sink` in pieces until it returns false, the limit is reached or
  // the file ends. When `expected` is given and the file is another one, or
  // (its size known) is shorter than `from`, nothing is read: `replaced`. A
  // file renamed over, removed or cut shorter while read is
  // `changed_while_read`.
  virtual read_outcome read(const std::string& path, std::uint64_t from, std::uint64_t limit,
                            const std::optional<file_identity>& expected,
                            const std::function<bool(std::string_view)>& sink) = 0;
  // The same, for bytes read before, read again to see they are still there.
  virtual read_outcome read_again(const std::string& path, std::uint64_t from, std::uint64_t limit,
                                  const file_identity& expected,
                                  const std::function<bool(std::string_view)>& sink) {
    return read(path, from, limit, expected, sink);
  }
};

// JSON-RPC and LSP error codes.
enum error_code {
  parse_error = -32700,
  invalid_request = -32600,
  method_not_found = -32601,
  invalid_params = -32602,
  internal_error = -32603,
  server_not_initialized = -32002,
};

class server {
 public:
  server(server_options options, stream_source& source);
  ~server();

  // Bytes the client sent.
  void receive(std::string_view bytes, clock::time_point now);
  // The input ended.
  void input_ended();
  // The watcher saw the stream file (or its folder) change.
  void stream_changed(clock::time_point now);
  // Does what is due at `now`: a reading of the stream file.
  void run_due(clock::time_point now);
  // When run_due() has something to do: a time already past while a reading
  // is under way, as it goes a slice at a time between the client's messages.
  std::optional<clock::time_point> next_due() const {
    if (reading_active_) return clock::time_point::min();
    return due_;
  }

  // Framed messages for the client, taken out.
  std::string take_output();
  // The stream file, once initialize named the root; empty before.
  const std::string& stream_path() const { return stream_path_; }
  // After exit or the end of the input: the exit status.
  std::optional<int> finished() const { return exit_status_; }

 private:
  void handle(std::string_view content, clock::time_point now);
  void handle_request(const nlohmann::json& id, const std::string& method,
                      const nlohmann::json& params);
  void handle_notification(const std::string& method, const nlohmann::json& params,
                           clock::time_point now);
  nlohmann::json initialize(const nlohmann::json& params);
  struct stream_reading;
  void reload(clock::time_point now);
  void read_slice(clock::time_point now);
  void verify_slice(clock::time_point now);
  void reading_failed(const read_outcome& outcome, clock::time_point now);
  void finish_reading();
  void publish_contents(stream_contents contents, bool with_messages);
  void publish_messages(stream_contents& contents);
  void left_out(const stream_contents& contents);
  void publish(const std::string& uri, const std::vector<lsp_diagnostic>& list);
  void report_state(const std::string& key, lsp_severity level, const std::string& text,
                    bool to_show);

  void send(const nlohmann::json& message);
  void respond(const nlohmann::json& id, nlohmann::json result);
  void respond_error(const nlohmann::json& id, int code, const std::string& message);
  void log(lsp_severity level, const std::string& text);
  void show(lsp_severity level, const std::string& text);

  server_options options_;
  stream_source& source_;
  std::unique_ptr<diagnostics::text_decoder> decoder_;
  frame_reader frames_;
  std::string output_;
  bool initialized_ = false;
  bool shutdown_ = false;
  std::optional<int> exit_status_;
  std::string root_;
  std::string stream_path_;

  std::optional<clock::time_point> due_;
  std::optional<clock::time_point> first_unread_change_;
  diagnostics_by_uri shown_;
  std::map<std::string, std::string> shown_paths_;  // URI -> path, for didOpen
  std::vector<fileless_message> logged_fileless_;
  std::string state_key_;  // what was last said about the stream file, said once
  std::size_t left_out_ = 0;
  bool left_out_shown_ = false;  // the stream passed max_kept_messages, said once
  std::size_t left_out_logged_ = 0;
  // The reading under way or the last one, which the next goes on from.
  std::unique_ptr<stream_reading> reading_;
  bool reading_active_ = false;
  clock::time_point now_{};  // of the bytes being received
};

// The command line; none when it is a usage error (`error` says why) or
// --help/--version was answered (`error` empty, `message` holds the text).
struct parsed_command_line {
  std::optional<server_options> options;
  std::string error;
  std::string message;
  bool poll = false;  // --poll: the watcher polls instead of using inotify
};
parsed_command_line parse_command_line(int argc, char** argv);

}  // namespace diagstream::lsp

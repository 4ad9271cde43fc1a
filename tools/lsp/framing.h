// The LSP base protocol: each message is a header block ("Content-Length: N"
// and other "Name: value" lines, each ended by CR LF, then an empty line) and
// N bytes of JSON. The reader works on bytes handed to it and never touches a
// file descriptor; its memory is bounded by the limits below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace diagstream::lsp {

// A message whose content is longer is skipped as it arrives, never held.
inline constexpr std::size_t max_content_length = 16 * 1024 * 1024;
// A header block longer than this is a framing fault.
inline constexpr std::size_t max_header_length = 8 * 1024;

class frame_reader {
 public:
  using message_handler = std::function<void(std::string_view content)>;
  // Told once per fault; the reader then goes on with the next message it can find.
  using fault_handler = std::function<void(const std::string& reason)>;

  frame_reader(message_handler on_message, fault_handler on_fault);

  void feed(std::string_view bytes);
  // True between messages: nothing of a message has arrived but not been handed on.
  bool between_messages() const;

 private:
  enum class state { header, content, skip, resync };
  // Each returns how many bytes of `bytes` it took.
  std::size_t take_header(std::string_view bytes);
  std::size_t take_content(std::string_view bytes);
  std::size_t take_skipped(std::string_view bytes);
  std::size_t take_resync(std::string_view bytes);
  void header_complete();
  void fault(const std::string& reason, state next);

  message_handler on_message_;
  fault_handler on_fault_;
  state state_ = state::header;
  std::string header_;
  std::string content_;
  std::uint64_t remaining_ = 0;  // content bytes still to come (content, skip)
  std::string resync_tail_;      // the last bytes seen while resynchronising
};

// Appends `json` framed as one message.
void append_frame(std::string_view json, std::string& out);

}  // namespace diagstream::lsp

// Arbitrary bytes as what a client sends diagstream-lsp, in pieces chosen by
// the first byte; what follows a "\n--stream--\n" line is the stream file.
// Nothing may crash or grow without bound; everything the server sends must
// be framed right and be JSON-RPC 2.0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lsp/framing.h"
#include "lsp/server.h"

namespace {

namespace lsp = diagstream::lsp;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_lsp: %s\n", what);
  std::abort();
}

class fixed_source final : public lsp::stream_source {
 public:
  explicit fixed_source(std::string_view bytes) : bytes_(bytes) {}
  lsp::read_outcome read(const std::string&, std::uint64_t from, std::uint64_t limit,
                         const std::optional<lsp::file_identity>&,
                         const std::function<bool(std::string_view)>& sink) override {
    if (bytes_.empty()) return {lsp::read_outcome::kind::missing, "No such file or directory"};
    lsp::read_outcome outcome;
    outcome.size = bytes_.size();
    if (from < bytes_.size()) sink(bytes_.substr(from, limit));
    outcome.at_end = bytes_.size() - std::min<std::uint64_t>(from, bytes_.size()) < limit;
    return outcome;
  }

 private:
  std::string_view bytes_;
};

// Everything the server sent must come apart into JSON-RPC messages.
void check_output(const std::string& output) {
  lsp::frame_reader frames(
      [](std::string_view content) {
        const auto message = nlohmann::json::parse(content, nullptr, false);
        if (message.is_discarded() || !message.is_object()) fail("a message that is not JSON");
        if (message.value("jsonrpc", "") != "2.0") fail("a message without jsonrpc 2.0");
      },
      [](const std::string&) { fail("output that is not framed right"); });
  frames.feed(output);
  if (!frames.between_messages()) fail("output ending inside a message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view stream_bytes;
  constexpr std::string_view separator = "\n--stream--\n";
  if (const std::size_t at = input.find(separator); at != std::string_view::npos) {
    stream_bytes = input.substr(at + separator.size());
    input = input.substr(0, at);
  }

  fixed_source source(stream_bytes);
  lsp::server_options options;
  options.current_directory = "/work";
  lsp::server server(options, source);
  lsp::clock::time_point now{};
  std::string output;
  while (!input.empty() && !server.finished()) {
    const std::string_view bytes = input.substr(0, piece);
    input.remove_prefix(bytes.size());
    server.receive(bytes, now);
    server.stream_changed(now);
    now += std::chrono::milliseconds(300);
    server.run_due(now);
    output += server.take_output();
  }
  server.input_ended();
  output += server.take_output();
  check_output(output);
  return 0;
}

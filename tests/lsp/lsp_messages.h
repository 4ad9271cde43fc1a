// Frames and unframes LSP messages for the tests, independently of the
// server's own frame reader.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace diagstream::testing {

using nlohmann::json;

inline std::string framed(std::string_view content) {
  return "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + std::string(content);
}
inline std::string framed_json(const json& message) { return framed(message.dump()); }

inline json request(int id, const std::string& method, json params = json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}
inline json notification(const std::string& method, json params = json::object()) {
  return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

// Takes the complete messages at the start of `bytes` out of it.
inline std::vector<json> unframe(std::string& bytes) {
  std::vector<json> messages;
  for (;;) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) break;
    const std::string header = bytes.substr(0, end);
    const std::size_t at = header.find("Content-Length: ");
    if (at == std::string::npos) throw std::runtime_error("no Content-Length in " + header);
    const std::size_t length = std::stoul(header.substr(at + 16));
    if (bytes.size() < end + 4 + length) break;
    messages.push_back(json::parse(bytes.substr(end + 4, length)));
    bytes.erase(0, end + 4 + length);
  }
  return messages;
}

inline bool is_method(const json& m, std::string_view method) {
  return m.contains("method") && m["method"] == method;
}

}  // namespace diagstream::testing

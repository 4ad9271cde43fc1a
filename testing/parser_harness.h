// Feeds lines to one parser, as the active parser of a fresh run, and keeps
// the records it writes.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "parsers/current_file.h"
#include "stream/record_writer.h"

namespace diagstream::testing {

class string_sink final : public stream::byte_sink {
 public:
  void put_bytes(std::span<const char> bytes) override {
    bytes_.append(bytes.data(), bytes.size());
  }
  const std::string& bytes() const { return bytes_; }
  void clear() { bytes_.clear(); }

 private:
  std::string bytes_;
};

struct parser_harness {
  string_sink sink;
  stream::record_writer out{sink};
  parsers::current_file file;
  parsers::parse_context context{file, out};

  // Returns whether `parser` accepted `line`.
  bool feed(parsers::line_parser parser, std::string line) {
    return parser(std::span<char>(line.data(), line.size()), context);
  }
};

}  // namespace diagstream::testing

#include "reference_filter.h"

#include <span>

#include "core/driver.h"
#include "stream/record_writer.h"

namespace diagstream::testing {
namespace {

class string_sink final : public stream::byte_sink {
 public:
  explicit string_sink(std::string& bytes) : bytes_(bytes) {}
  void put_bytes(std::span<const char> bytes) override { bytes_.append(bytes.data(), bytes.size()); }

 private:
  std::string& bytes_;
};

}  // namespace

std::string reference_stream(std::string_view input) {
  std::string output;
  string_sink sink(output);
  stream::record_writer out(sink);
  core::parser_selection parsers(out);
  out.write_header();
  std::string line;
  for (char byte : input) {
    if (byte == '\x1A') break;
    if (byte == '\r' || byte == '\0') continue;
    if (byte == '\n') {
      parsers.dispatch_line({line.data(), line.size()});
      line.clear();
    } else if (line.size() < core::max_line_length) {
      line += byte;
    }
  }
  parsers.dispatch_line({line.data(), line.size()});
  out.write_end_record();
  return output;
}

}  // namespace diagstream::testing

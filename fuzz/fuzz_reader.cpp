// Arbitrary bytes as a message stream: the reader, fed whole and in pieces,
// in both modes, and every format of diagstream-dump over what it decodes.
// Nothing may crash; the pieces must give what the whole gives; every JSON
// Lines line and the SARIF log must parse.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/text_decoder.h"
#include "dump/formats.h"
#include "stream/stream_reader.h"

namespace {

namespace dump = diagstream::dump;
namespace stream = diagstream::stream;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_reader: %s\n", what);
  std::abort();
}

std::string format_all(std::string_view bytes, const char* format_name, const char* encoding) {
  dump::text_decoder decoder(encoding);
  const auto format = dump::make_formatter(format_name, decoder);
  dump::record_formatter messages(*format);
  dump::output_buffer out;
  format->begin(out);
  stream::stream_reader reader([&](const stream::record& r) { messages.on_record(r, out); }, false);
  reader.feed(bytes);
  reader.finish();
  format->end(out);
  return std::string(out.written());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 17;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  for (bool strict : {false, true}) {
    const auto whole = stream::decode_stream(bytes, strict);
    std::vector<stream::owned_record> records;
    stream::stream_reader reader(
        [&](const stream::record& r) {
          records.push_back({r.kind, std::string(r.text), r.line, r.column, r.level});
        },
        strict);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      if (!reader.feed(bytes.substr(at, piece))) break;
    reader.finish();
    if (records != whole.records) fail("records differ when fed in pieces");
    if (reader.fault() != whole.fault) fail("fault differs when fed in pieces");
    if (whole.fault && whole.fault->offset > bytes.size()) fail("fault offset past the end");
  }

  const char* encoding = data[0] & 0x80 ? "cp437" : "utf-8";
  for (const char* format : {"text", "gcc", "github", "checkstyle", "markdown", "html"})
    format_all(bytes, format, encoding);
  std::istringstream lines(format_all(bytes, "jsonl", encoding));
  for (std::string line; std::getline(lines, line);)
    if (!nlohmann::json::accept(line)) fail("jsonl line is not JSON");
  if (!nlohmann::json::accept(format_all(bytes, "sarif", encoding))) fail("sarif is not JSON");
  if (!nlohmann::json::accept(format_all(bytes, "codeclimate", encoding)))
    fail("codeclimate is not JSON");
  return 0;
}

// The whole filter in-process on arbitrary input. Its first bytes choose how
// the input is delivered (seekable or not, read sizes, interruptions, the size
// of the working area); the rest is standard input. The output must be a
// well-formed stream that keeps every rule the filter promises, and the same
// bytes as the plain-way reference, however the input came. The line
// assembler alone, with every block scan the processor runs (the filter uses
// only the fastest) and the lines a sink asks for, must cut the reference's
// lines.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "stream/stream_reader.h"
#include "testing/collected_lines.h"
#include "testing/fake_os.h"
#include "testing/reference_filter.h"

namespace {

using diagstream::testing::fake_os;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_filter: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t mode = data[0];
  fake_os os;
  os.seekable = (mode & 1) != 0;
  os.read_limits = {1u + data[1] % 64u, 1u + data[2] * 257u % 40000u, 1u + data[1] * data[2]};
  if (mode & 2) os.read_errors = {{0, EINTR}, {2, EAGAIN}, {3, EINTR}};
  if (mode & 4) os.write_limits = {1u + data[3] % 13u, 32000};
  if (mode & 8) os.free = 2u + data[3] % 200u;  // chunks of a few bytes
  os.input.assign(reinterpret_cast<const char*>(data) + 4, size - 4);

  const std::string expected = diagstream::testing::reference_stream(os.input);
  const int status = diagstream::core::run(os);
  if (status != 0) fail("exit status not 0");
  if (os.output != expected) fail("stream differs from the reference");
  const auto decoded = diagstream::stream::decode_stream(os.output, true);
  if (decoded.fault) fail(decoded.fault->reason().c_str());

  const diagstream::core::wanted_lines wanted{(mode & 16) != 0, (mode & 32) != 0, (mode & 64) != 0};
  const auto expected_lines =
      diagstream::testing::only_wanted(diagstream::testing::reference_lines(os.input), wanted);
  const std::size_t piece = 1u + data[3] * 131u % 33000u;
  for (diagstream::core::block_scan scan : diagstream::testing::available_scans()) {
    diagstream::testing::collected_lines sink;
    sink.wanted = wanted;
    diagstream::core::line_assembler lines(sink, scan);
    std::string input = os.input;
    for (std::size_t at = 0; at < input.size(); at += piece)
      if (!lines.feed({input.data() + at, std::min(piece, input.size() - at)})) break;
    lines.finish();
    if (sink.lines != expected_lines) fail("lines differ from the reference's");
  }
  return 0;
}

// The conformance guard of the fast paths: the filter over many generated logs
// of every shape the benchmarks use, as they come and with stray bytes mixed
// in, delivered as from a file and as through a pipe, must write the same
// bytes as the plain-way reference. The real program is run the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process.h"
#include "testing/collected_lines.h"
#include "testing/fake_os.h"
#include "testing/log_generator.h"
#include "testing/random_bits.h"
#include "testing/reference_filter.h"

namespace diagstream::testing {
namespace {

using bench::log_shapes;
using bench::random_bits;

// Bytes that steer the scanner and the parsers, scattered over a log: line
// ends, removed bytes, the marks of a diagnostic, a tab; now and then a
// Ctrl-Z, after which nothing counts.
std::string with_stray_bytes(std::string log, std::uint64_t seed, bool ctrl_z) {
  random_bits r(seed);
  const char strays[] = {'\r', '\0', '(', ')', '*', ':', '\n', '\t', ' '};
  const unsigned every = 1 + r.below(200);
  for (std::size_t i = r.below(every); i < log.size(); i += 1 + r.below(2 * every))
    log[i] = r.pick(strays);
  if (ctrl_z && !log.empty()) log[r.below(static_cast<unsigned>(log.size()))] = '\x1A';
  return log;
}

struct delivery {
  bool seekable;
  std::vector<std::size_t> read_limits;
  std::size_t free;
};

const delivery deliveries[] = {
    {true, {}, 64000},       // a file
    {false, {4096}, 64000},  // a pipe, a page at a time
    {false, {1, 7, 65536, 333}, 64000},
    {true, {}, 1000},  // little memory: short chunks, many blocks
    {false, {100, 13}, 257},
};

TEST(conformance, every_shape_and_seed_as_the_reference) {
  int logs = 0;
  for (const auto& shape : log_shapes()) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      bench::log_generator generator(shape, seed * 7919 + logs);
      std::string log = generator.generate(160000 + 50000 * seed);
      if (seed >= 3) log = with_stray_bytes(std::move(log), seed + logs, seed == 4);
      ++logs;
      const std::string expected = reference_stream(log);
      for (const delivery& d : deliveries) {
        fake_os os;
        os.input = log;
        os.seekable = d.seekable;
        os.read_limits = d.read_limits;
        os.free = d.free;
        const filter_result result = run_filter(os);
        const auto where = ::testing::Message() << shape.name << ", seed " << seed << ", seekable "
                                                << d.seekable << ", free " << d.free;
        ASSERT_EQ(result.status, 0) << where;
        ASSERT_EQ(result.output.size(), expected.size()) << where;
        ASSERT_TRUE(result.output == expected) << where;
      }
    }
  }
}

// The line assembler alone with every block scan the processor runs (the
// filter uses the fastest), for every kind of line a sink may ask for.
TEST(conformance, every_block_scan_cuts_the_reference_lines) {
  const core::wanted_lines choices[] = {{true, true, true},
                                        {false, true, true},
                                        {false, true, false},
                                        {false, false, true}};
  int logs = 0;
  for (const auto& shape : log_shapes()) {
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
      bench::log_generator generator(shape, seed * 104729 + logs);
      std::string log = generator.generate(200000);
      if (seed == 2) log = with_stray_bytes(std::move(log), seed + logs, logs % 3 == 0);
      ++logs;
      const std::vector<std::string> lines = reference_lines(log);
      for (core::block_scan scan : available_scans()) {
        for (core::wanted_lines wanted : choices) {
          collected_lines sink;
          sink.wanted = wanted;
          core::line_assembler assembler(sink, scan);
          std::string rest = log;  // fed in chunks, as the filter reads it
          for (std::size_t at = 0; at < rest.size(); at += 32000) {
            const std::size_t n = std::min<std::size_t>(32000, rest.size() - at);
            if (!assembler.feed({rest.data() + at, n})) break;
          }
          assembler.finish();
          ASSERT_TRUE(sink.lines == only_wanted(lines, wanted))
              << shape.name << ", seed " << seed << ", scan " << static_cast<int>(scan);
        }
      }
    }
  }
}

// The real program, standard input a file and a pipe, on a few MB of each shape.
TEST(conformance, the_program_from_a_file_and_a_pipe) {
  scratch_folder folder("conformance");
  unsigned seed = 11;
  for (const auto& shape : log_shapes()) {
    bench::log_generator generator(shape, ++seed);
    std::string log = generator.generate(3'000'000);
    if (seed % 2 == 0) log = with_stray_bytes(std::move(log), seed, false);
    folder.write("build.log", log);
    ASSERT_EQ(folder.shell("\"$DIAGSTREAM\" < build.log > from-file"), 0) << shape.name;
    ASSERT_EQ(folder.shell("cat build.log | \"$DIAGSTREAM\" > from-pipe"), 0) << shape.name;
    const std::string expected = reference_stream(log);
    EXPECT_TRUE(folder.read("from-file") == expected) << shape.name << ": from a file";
    EXPECT_TRUE(folder.read("from-pipe") == expected) << shape.name << ": through a pipe";
  }
}

}  // namespace
}  // namespace diagstream::testing

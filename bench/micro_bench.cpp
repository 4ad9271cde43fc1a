// Micro-benchmarks of the filter's hot paths, on generated logs.
#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <vector>

#include "core/line_assembler.h"
#include "log_generator.h"
#include "parsers/current_file.h"
#include "parsers/keyword_parser.h"
#include "parsers/starred_parser.h"
#include "stream/record_writer.h"

namespace {

using namespace diagstream;

constexpr std::size_t chunk_size = 32000;

std::string sample_log(bench::log_form form) {
  return bench::log_generator(form, 7).generate(4 << 20);
}

struct counting_sink final : core::line_sink {
  std::size_t lines = 0;
  void dispatch_line(std::span<char> line) override {
    lines += 1;
    benchmark::DoNotOptimize(line.data());
  }
};

struct null_sink final : stream::byte_sink {
  void put_bytes(std::span<const char> bytes) override { benchmark::DoNotOptimize(bytes.data()); }
};

// Line scanning with CR, NUL and Ctrl-Z handling, chunk by chunk.
void line_scanning(benchmark::State& state, std::string log) {
  for (auto _ : state) {
    std::string& copy = log;  // scanning leaves the bytes as they are
    counting_sink sink;
    core::line_assembler lines(sink);
    for (std::size_t at = 0; at < copy.size(); at += chunk_size)
      lines.feed(std::span<char>(copy).subspan(at, std::min(chunk_size, copy.size() - at)));
    lines.finish();
    benchmark::DoNotOptimize(sink.lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK_CAPTURE(line_scanning, mixed_endings, sample_log(bench::log_form::keyword));
BENCHMARK_CAPTURE(line_scanning, lf_only, [] {
  std::string log = sample_log(bench::log_form::keyword);
  std::erase(log, '\r');
  return log;
}());
BENCHMARK_CAPTURE(line_scanning, nul_every_line, [] {
  std::string log = sample_log(bench::log_form::keyword);
  for (std::size_t at = 0; (at = log.find('\n', at)) != std::string::npos; ++at) log[at - 1] = '\0';
  return log;
}());

// Each parser on one line, as the active parser, the line copied in first.
void parse_line(benchmark::State& state, parsers::line_parser parser, std::string line) {
  null_sink sink;
  stream::record_writer out(sink);
  parsers::current_file file;
  parsers::parse_context context{file, out};
  std::string copy;
  for (auto _ : state) {
    copy = line;
    benchmark::DoNotOptimize(parser(std::span<char>(copy), context));
  }
}
BENCHMARK_CAPTURE(parse_line, keyword_accepted, parsers::parse_keyword_line,
                  std::string("src\\parser.c(2955): error C4028: 'config': conversion from 'int'"));
BENCHMARK_CAPTURE(parse_line, keyword_rejected_chatter, parsers::parse_keyword_line,
                  std::string("cc -O2 -Wall -I include -c src/audio319.c -o obj/out.o"));
BENCHMARK_CAPTURE(parse_line, keyword_rejected_note, parsers::parse_keyword_line,
                  std::string("parse.c(230): note: see declaration of 'token'"));
BENCHMARK_CAPTURE(parse_line, starred_accepted, parsers::parse_starred_line,
                  std::string("*Warning* src\\boot.asm(12) Undefined symbol: target"));
BENCHMARK_CAPTURE(parse_line, starred_without_position, parsers::parse_starred_line,
                  std::string("**Fatal** Out of memory"));
BENCHMARK_CAPTURE(parse_line, starred_rejected_chatter, parsers::parse_starred_line,
                  std::string("checking for compile() in -lmain... yes"));

void record_writing(benchmark::State& state) {
  null_sink sink;
  stream::record_writer out(sink);
  const std::string text = "error C4028: 'config': conversion from 'int' to 'short'";
  for (auto _ : state) out.write_message_record(1234, text);
}
BENCHMARK(record_writing);

}  // namespace

BENCHMARK_MAIN();

// Micro-benchmarks of the filter's hot paths, on generated logs.
#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <vector>

#include "core/line_assembler.h"
#include "diagnostics/file_names.h"
#include "diagnostics/text_decoder.h"
#include "dump/formats.h"
#include "parsers/current_file.h"
#include "parsers/keyword_parser.h"
#include "parsers/starred_parser.h"
#include "stream/record_writer.h"
#include "stream/stream_reader.h"
#include "testing/log_generator.h"

namespace {

using namespace diagstream;

// A stream made in memory, for the benchmarks that read one.
struct string_sink final : stream::byte_sink {
  std::string bytes;
  void put_bytes(std::span<const char> b) override { bytes.append(b.data(), b.size()); }
};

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
  for (auto _ : state) out.write_message_record(stream::error_class, 1234, text);
}
BENCHMARK(record_writing);

// diagstream-dump's formats over the stream of a generated log, read in the
// dump's pieces; bytes processed are the stream's.
void dump_format(benchmark::State& state, const char* format_name) {
  static const std::string stream_bytes = [] {
    string_sink sink;
    stream::record_writer out(sink);
    out.write_header();
    // Every line a diagnostic, as in the densest logs: one file per ten messages.
    std::string text;
    for (unsigned i = 0; i < 100000; ++i) {
      if (i % 10 == 0) out.write_file_record(i % 20 == 0 ? "src\\parser.c" : "src/lexer.c");
      text = "warning C4244: 'config': conversion from 'int' to 'short', possible loss of data ";
      text += std::to_string(i);
      out.write_message_record(stream::warning_class, static_cast<std::uint16_t>(1 + i % 5000),
                               text);
    }
    out.write_end_record();
    return sink.bytes;
  }();
  dump::text_decoder decoder("utf-8", false);
  const auto format = dump::make_formatter(format_name, decoder);
  dump::output_buffer output;
  for (auto _ : state) {
    // As the dump reads: records in batches, the output given back after
    // each read with its room kept.
    dump::record_formatter messages(*format);
    stream::stream_reader reader(stream::stream_reader::batch_handler(
                                     [&](std::span<const stream::record> records) {
                                       messages.on_records(records, output);
                                     }),
                                 false);
    format->begin(output);
    for (std::size_t at = 0; at < stream_bytes.size(); at += 65536) {
      const std::size_t n = std::min<std::size_t>(65536, stream_bytes.size() - at);
      reader.feed(std::span<const char>(stream_bytes).subspan(at, n));
      benchmark::DoNotOptimize(output.written().data());
      output.clear();
    }
    reader.finish();
    format->end(output);
    benchmark::DoNotOptimize(output.written().data());
    output.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream_bytes.size()));
}
BENCHMARK_CAPTURE(dump_format, text, "text");
BENCHMARK_CAPTURE(dump_format, gcc, "gcc");
BENCHMARK_CAPTURE(dump_format, jsonl, "jsonl");
BENCHMARK_CAPTURE(dump_format, sarif, "sarif");
BENCHMARK_CAPTURE(dump_format, github, "github");

// The stream reader alone (bytes::find_nul and the record loop) over the
// stream of a starred-dense log, in the dump's 64 KiB reads.
void stream_reading(benchmark::State& state) {
  static const std::string bytes = [] {
    string_sink sink;
    stream::record_writer out(sink);
    out.write_header();
    for (unsigned i = 0; i < 100000; ++i) {
      if (i % 3 == 0) out.write_file_record("src/module" + std::to_string(i % 700) + "/part.asm");
      out.write_message_record(static_cast<stream::severity_class>(i % 3),
                               static_cast<std::uint16_t>(1 + i % 5000),
                               "Undefined symbol: SECTOR_COUNT_" + std::to_string(i));
    }
    out.write_end_record();
    return sink.bytes;
  }();
  for (auto _ : state) {
    std::size_t records = 0;
    stream::stream_reader reader(stream::stream_reader::batch_handler(
                                     [&](std::span<const stream::record> batch) {
                                       records += batch.size();
                                     }),
                                 false);
    for (std::size_t at = 0; at < bytes.size(); at += 65536)
      reader.feed(
          std::span<const char>(bytes).subspan(at,
                                               std::min<std::size_t>(65536, bytes.size() - at)));
    reader.finish();
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(stream_reading);

// File names as URIs, as SARIF and the language server make them: a plain
// relative name, a Windows one and one with bytes to escape.
void file_uri(benchmark::State& state, std::string name) {
  std::string uri;
  for (auto _ : state) {
    uri.clear();
    diagnostics::append_file_uri(name, uri);
    benchmark::DoNotOptimize(uri.data());
  }
}
BENCHMARK_CAPTURE(file_uri, relative, std::string("src/network/protocol/handshake_state.c"));
BENCHMARK_CAPTURE(file_uri, windows, std::string("C:\\work\\build\\src\\parser\\lexer.c"));
BENCHMARK_CAPTURE(file_uri, escaped, std::string("my docs/r\xC3\xA9sum\xC3\xA9 (draft) #2.c"));

}  // namespace

BENCHMARK_MAIN();

#include "dump.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "formats.h"
#include "stream/stream_reader.h"

#ifndef DIAGSTREAM_VERSION
#define DIAGSTREAM_VERSION "unknown"
#endif

namespace diagstream::dump {
namespace {

constexpr const char* program = "diagstream-dump";

constexpr const char* usage_text =
    "Usage: diagstream-dump [--format=FORMAT] [--encoding=NAME] [--check] [FILE]\n"
    "Decode a diagstream message stream from FILE (or standard input, '-')\n"
    "and write its messages to standard output.\n"
    "\n"
    "  -f, --format=FORMAT    text (default: FILE:LINE:COLUMN: TEXT),\n"
    "                         gcc (FILE:LINE:COLUMN: SEVERITY: TEXT), jsonl,\n"
    "                         sarif (SARIF 2.1.0) or github (workflow commands)\n"
    "  -e, --encoding=NAME    encoding of the texts for jsonl, sarif and github:\n"
    "                         utf-8 (default), latin1, cp437, cp850, ...\n"
    "  -c, --check            only check that the stream is well formed\n"
    "      --strict           also check the rules the filter keeps (no file\n"
    "                         record repeats the one before, lines not 0, ...)\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 well formed, 1 malformed stream or write error,\n"
    "2 usage error or unreadable input.\n";

struct options {
  std::string format = "text";
  std::string encoding = "utf-8";
  bool check = false;
  bool strict = false;
  std::string file = "-";
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program,
               message.c_str(), program);
  return exit_usage;
}

// Parses the command line; returns an exit status when the run ends here.
std::optional<int> parse_options(int argc, char** argv, options& opts) {
  enum { strict_option = 256 };
  static const option long_options[] = {
      {"format", required_argument, nullptr, 'f'},
      {"encoding", required_argument, nullptr, 'e'},
      {"check", no_argument, nullptr, 'c'},
      {"strict", no_argument, nullptr, strict_option},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  optind = 1;
  for (int c; (c = getopt_long(argc, argv, ":f:e:chV", long_options, nullptr)) != -1;) {
    switch (c) {
      case 'f': opts.format = optarg; break;
      case 'e': opts.encoding = optarg; break;
      case 'c': opts.check = true; break;
      case strict_option: opts.strict = true; break;
      case 'h': std::fputs(usage_text, stdout); return exit_ok;
      case 'V': std::printf("%s %s\n", program, DIAGSTREAM_VERSION); return exit_ok;
      case ':': return usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
      default: return usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (argc - optind > 1) return usage_error("only one FILE may be given");
  if (argc - optind == 1) opts.file = argv[optind];
  return std::nullopt;
}

class output {
 public:
  // Writes what gathered in `pending`; false once a write failed.
  bool flush(std::string& pending) {
    if (!failed_ && !pending.empty() &&
        std::fwrite(pending.data(), 1, pending.size(), stdout) != pending.size())
      failed_ = true;
    pending.clear();
    return !failed_;
  }
  bool close() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) failed_ = true;
    return !failed_;
  }

 private:
  bool failed_ = false;
};

}  // namespace

int run(int argc, char** argv) {
  options opts;
  if (auto done = parse_options(argc, argv, opts)) return *done;

  text_decoder decoder(opts.encoding);
  if (!decoder.usable()) return usage_error("unknown encoding '" + opts.encoding + "'");
  std::unique_ptr<formatter> format = make_formatter(opts.format, decoder);
  if (!format) return usage_error("unknown format '" + opts.format + "'");

  const bool from_stdin = opts.file == "-";
  const std::string shown_name = from_stdin ? "standard input" : opts.file;
  const int fd = from_stdin ? 0 : ::open(opts.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "%s: %s: %s\n", program, shown_name.c_str(), std::strerror(errno));
    return exit_usage;
  }

  std::string pending;
  record_formatter messages(*format);
  stream::stream_reader reader(
      [&](const stream::record& r) {
        if (!opts.check) messages.on_record(r, pending);
      },
      opts.strict);

  output out;
  if (!opts.check) format->begin(pending);
  char buffer[65536];
  int read_error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error = errno;
    if (n <= 0) break;
    const bool good = reader.feed({buffer, static_cast<std::size_t>(n)});
    out.flush(pending);
    if (!good) break;
  }
  if (!from_stdin) ::close(fd);
  if (read_error != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", program, shown_name.c_str(),
                 std::strerror(read_error));
    if (!opts.check) format->end(pending);
    out.flush(pending);
    out.close();
    return exit_usage;
  }

  reader.finish();
  if (!opts.check) format->end(pending);
  const bool written = out.flush(pending) && out.close();
  if (const auto& fault = reader.fault()) {
    std::fprintf(stderr, "%s: %s: malformed stream at byte %llu: %s\n", program,
                 shown_name.c_str(), static_cast<unsigned long long>(fault->offset),
                 fault->reason().c_str());
    return exit_malformed;
  }
  if (!written) {
    std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(errno));
    return exit_malformed;
  }
  return exit_ok;
}

}  // namespace diagstream::dump

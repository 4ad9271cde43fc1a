#include "dump.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats.h"
#include "stream/stream_reader.h"
#include "terminal.h"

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
    "  -e, --encoding=NAME    encoding of the texts: utf-8 (the default for\n"
    "                         jsonl, sarif and github), latin1, cp437, cp850,\n"
    "                         ...; given, text and gcc are decoded to UTF-8 too\n"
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
  std::optional<std::string> encoding;  // utf-8 when not given
  bool check = false;
  bool strict = false;
  std::string file = "-";
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program,
               message.c_str(), program);
  return exit_usage;
}

int write_error(int error) {
  std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(error));
  return exit_malformed;
}

// Writes the text of --help or --version; exit 1 if it cannot be written.
int print_and_exit(const std::string& text) {
  errno = 0;
  if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0 || std::ferror(stdout))
    return write_error(errno != 0 ? errno : EIO);
  return exit_ok;
}

// The option getopt could not take, as the user wrote it: "-x" also inside a
// cluster such as "-cx", "--name" without its value for a long one.
std::string offending_option(char** argv) {
  const char* word = argv[optind - 1];
  if (optopt != 0 && !(word[0] == '-' && word[1] == '-')) return std::string("-") + char(optopt);
  std::string name(word);
  return name.substr(0, name.find('='));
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
  for (int c; (optopt = 0, c = getopt_long(argc, argv, ":f:e:chV", long_options, nullptr)) != -1;) {
    switch (c) {
      case 'f': opts.format = optarg; break;
      case 'e':
        if (*optarg == '\0') return usage_error("the encoding name is empty");
        opts.encoding = optarg;
        break;
      case 'c': opts.check = true; break;
      case strict_option: opts.strict = true; break;
      case 'h': return print_and_exit(usage_text);
      case 'V': return print_and_exit(std::string(program) + " " DIAGSTREAM_VERSION "\n");
      case ':': return usage_error("option '" + offending_option(argv) + "' needs a value");
      default: return usage_error("unknown option '" + offending_option(argv) + "'");
    }
  }
  if (argc - optind > 1) return usage_error("only one FILE may be given");
  if (argc - optind == 1) opts.file = argv[optind];
  return std::nullopt;
}

// Standard output, written straight with write(2) so that the first failed
// write is known at once and ends the run. To a terminal, control characters
// are shown visibly, so that no name or text can drive the terminal.
class output {
 public:
  output() : to_terminal_(::isatty(1) == 1) {}

  // Writes what gathered in `pending`; false once a write failed.
  bool flush(std::string& pending) {
    if (!error_ && to_terminal_) {
      visible_.clear();
      append_visible(pending, visible_);
      write_all(visible_);
    } else if (!error_) {
      write_all(pending);
    }
    pending.clear();
    return error_ == 0;
  }
  int error() const { return error_; }

 private:
  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(1, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  bool to_terminal_;
  int error_ = 0;
  std::string visible_;
};

// A pipe of 1 MiB in place of the usual 64 KiB: the dump and the programs on
// either side of it then wake each other far less often. Where the system
// does not allow it the pipe stays as it is.
void enlarge_pipe(int fd) {
#if defined(F_SETPIPE_SZ)
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
  (void)fd;
#endif
}

}  // namespace

int run(int argc, char** argv) {
  options opts;
  if (auto done = parse_options(argc, argv, opts)) return *done;

  const std::string encoding = opts.encoding.value_or("utf-8");
  text_decoder decoder(encoding, opts.encoding.has_value());
  if (!decoder.usable()) return usage_error("unknown encoding '" + encoding + "'");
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
  enlarge_pipe(fd);
  if (!opts.check) enlarge_pipe(1);
  if (!opts.check) format->begin(pending);
  // On the heap: a small stack limit must not end the run.
  std::vector<char> buffer(65536);
  int read_error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error = errno;
    if (n <= 0) break;
    const bool good = reader.feed({buffer.data(), static_cast<std::size_t>(n)});
    if (!out.flush(pending)) break;
    if (!good) break;
  }
  if (!from_stdin) ::close(fd);
  // Once standard output failed nothing more is read or written.
  if (out.error() != 0) return write_error(out.error());
  if (read_error != 0) {
    const std::string problem = shown_name + ": " + std::strerror(read_error);
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    if (!opts.check) {
      format->incomplete(problem);
      format->end(pending);
    }
    out.flush(pending);
    return exit_usage;
  }

  reader.finish();
  std::string problem;
  if (const auto& fault = reader.fault()) {
    char offset[24];
    std::snprintf(offset, sizeof offset, "%llu", static_cast<unsigned long long>(fault->offset));
    problem = shown_name + ": malformed stream at byte " + offset + ": " + fault->reason();
  }
  if (!opts.check) {
    if (!problem.empty()) format->incomplete(problem);
    format->end(pending);
  }
  const bool written = out.flush(pending);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    if (!written) write_error(out.error());
    return exit_malformed;
  }
  if (!written) return write_error(out.error());
  return exit_ok;
}

}  // namespace diagstream::dump

#include "dump/dump.h"

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dump/comparison.h"
#include "dump/formats.h"
#include "dump/patch.h"
#include "dump/project_root.h"
#include "dump/report_formats.h"
#include "dump/stream_file.h"
#include "dump/tally.h"
#include "dump/terminal.h"
#include "stream/stream_reader.h"
#include "version.h"

namespace diagstream::dump {
namespace {

constexpr const char* program = "diagstream-dump";

constexpr const char* usage_text =
    "Usage: diagstream-dump [OPTION]... [FILE]...\n"
    "Decode diagstream message streams from the FILEs in order (or standard\n"
    "input, '-') and write their messages to standard output.\n"
    "\n"
    "  -f, --format=FORMAT    text (default: FILE:LINE:COLUMN: TEXT),\n"
    "                         gcc (FILE:LINE:COLUMN: LEVEL: TEXT), jsonl,\n"
    "                         sarif (SARIF 2.1.0), github (workflow commands),\n"
    "                         codeclimate (GitLab Code Quality), checkstyle (XML),\n"
    "                         markdown (a summary with a table) or html (a page)\n"
    "  -e, --encoding=NAME    encoding of the texts: utf-8 (the default for the\n"
    "                         formats that write UTF-8), latin1, cp437, cp850,\n"
    "                         ...; given, text and gcc are decoded to UTF-8 too\n"
    "      --fail-on=LEVEL    exit 4 when a message at or above LEVEL was read:\n"
    "                         warning, error, fatal or none (default)\n"
    "      --summary          end with a line of counts on standard error\n"
    "      --max-rows=N       markdown and html: at most N rows in each table, the\n"
    "                         most severe first (default 100; html 5000)\n"
    "      --root=DIR         make absolute file names under DIR relative to it\n"
    "                         (default: the working directory); text and jsonl\n"
    "                         keep the names as the stream has them\n"
    "      --baseline=STREAM  compare with the stream of an earlier build: each\n"
    "                         message is new, unchanged or updated (its level\n"
    "                         changed), and the baseline's others are fixed;\n"
    "                         --fail-on and --summary count new findings only\n"
    "      --diff=PATCH       the change since the baseline's build (git diff -M),\n"
    "                         to follow the lines that moved and files renamed\n"
    "      --changed=MODE     keep only messages on lines the patch added (added),\n"
    "                         within its hunks (hunk) or in files it changed (file)\n"
    "      --new-only         with --baseline, write only new findings\n"
    "  -c, --check            only check that the stream is well formed\n"
    "      --strict           also check the rules the filter keeps (no file\n"
    "                         record repeats the one before, lines not 0, ...)\n"
    "      --list-formats     list the formats, one a line, and exit\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 well formed, 1 malformed stream or write error,\n"
    "2 usage error or unreadable input, 4 a message at the --fail-on level.\n"
    "Every message has the level its line had in the build log: warning,\n"
    "error or fatal (an error that stopped the build).\n";

struct options {
  std::string format_name = "text";
  std::optional<std::string> encoding;  // utf-8 when not given
  bool check = false;
  bool strict = false;
  bool summary = false;
  std::optional<severity> fail_on;
  std::optional<std::string> root;
  format_options format;
  std::vector<std::string> files;
  std::optional<std::string> baseline;
  std::optional<std::string> diff;
  std::optional<changed_mode> changed;
  bool new_only = false;
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, message.c_str(),
               program);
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

// A decimal count of rows, digits only.
std::optional<std::size_t> row_count(std::string_view text) {
  std::size_t rows = 0;
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    rows = rows * 10 + static_cast<std::size_t>(c - '0');
  }
  return rows;
}

// A name for each input FILE's SARIF run: the FILE as given, with "#2", "#3"
// after a name given before.
std::vector<std::string> run_names(const std::vector<std::string>& files) {
  std::vector<std::string> names;
  for (const std::string& file : files) {
    std::string name = file == "-" ? "standard-input" : file;
    const auto given_before = static_cast<std::ptrdiff_t>(names.size());
    const auto repeats = std::count(files.begin(), files.begin() + given_before, file);
    if (repeats != 0) {
      name += '#';
      name += std::to_string(repeats + 1);
    }
    names.push_back(std::move(name));
  }
  return names;
}

// Parses the command line; returns an exit status when the run ends here.
std::optional<int> parse_options(int argc, char** argv, options& opts) {
  enum {
    strict_option = 256,
    default_level_option,
    fail_on_option,
    summary_option,
    max_rows_option,
    list_formats_option,
    root_option,
    baseline_option,
    diff_option,
    changed_option,
    new_only_option
  };
  static const option long_options[] = {
      {"format", required_argument, nullptr, 'f'},
      {"encoding", required_argument, nullptr, 'e'},
      {"check", no_argument, nullptr, 'c'},
      {"strict", no_argument, nullptr, strict_option},
      {"default-level", required_argument, nullptr, default_level_option},
      {"fail-on", required_argument, nullptr, fail_on_option},
      {"summary", no_argument, nullptr, summary_option},
      {"max-rows", required_argument, nullptr, max_rows_option},
      {"list-formats", no_argument, nullptr, list_formats_option},
      {"root", required_argument, nullptr, root_option},
      {"baseline", required_argument, nullptr, baseline_option},
      {"diff", required_argument, nullptr, diff_option},
      {"changed", required_argument, nullptr, changed_option},
      {"new-only", no_argument, nullptr, new_only_option},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  optind = 1;
  for (int c; (optopt = 0, c = getopt_long(argc, argv, ":f:e:chV", long_options, nullptr)) != -1;) {
    switch (c) {
      case 'f': opts.format_name = optarg; break;
      case 'e':
        if (*optarg == '\0') return usage_error("the encoding name is empty");
        opts.encoding = optarg;
        break;
      case 'c': opts.check = true; break;
      case strict_option: opts.strict = true; break;
      // Known still, so that a script that gives it learns why it fails.
      case default_level_option:
        return usage_error(
            "option '--default-level' is no more: every message carries the level its line had "
            "in the build log");
      case fail_on_option:
        if (std::string_view(optarg) == "none") {
          opts.fail_on.reset();
          break;
        }
        if (const auto level = severity_named(optarg)) {
          opts.fail_on = level;
          break;
        }
        return usage_error(std::string("unknown level '") + optarg +
                           "' (warning, error, fatal or none)");
      case summary_option: opts.summary = true; break;
      case baseline_option:
        if (*optarg == '\0') return usage_error("the baseline's name is empty");
        opts.baseline = optarg;
        break;
      case diff_option:
        if (*optarg == '\0') return usage_error("the patch's name is empty");
        opts.diff = optarg;
        break;
      case changed_option: {
        const std::string_view mode = optarg;
        if (mode == "added") opts.changed = changed_mode::added;
        else if (mode == "hunk") opts.changed = changed_mode::hunk;
        else if (mode == "file") opts.changed = changed_mode::file;
        else return usage_error("unknown mode '" + std::string(mode) + "' (added, hunk or file)");
        break;
      }
      case new_only_option: opts.new_only = true; break;
      case max_rows_option:
        if (const auto rows = row_count(optarg)) {
          opts.format.max_rows = *rows;
          break;
        }
        return usage_error(std::string("invalid row count '") + optarg + "'");
      case root_option:
        if (*optarg == '\0') return usage_error("the root directory is empty");
        opts.root = optarg;
        break;
      case list_formats_option: {
        std::string names;
        for (const std::string_view name : format_names()) (names += name) += '\n';
        return print_and_exit(names);
      }
      case 'h': return print_and_exit(usage_text);
      case 'V': return print_and_exit(std::string(program) + " " DIAGSTREAM_VERSION "\n");
      case ':': return usage_error("option '" + offending_option(argv) + "' needs a value");
      default: return usage_error("unknown option '" + offending_option(argv) + "'");
    }
  }
  if (opts.new_only && !opts.baseline) return usage_error("option '--new-only' needs --baseline");
  if (opts.changed && !opts.diff) return usage_error("option '--changed' needs --diff");
  if (opts.diff && !opts.baseline && !opts.changed)
    return usage_error("option '--diff' needs --baseline or --changed");
  if (opts.check && (opts.baseline || opts.diff))
    return usage_error("option '--check' reads no baseline or patch");
  // Standard input can be read only once, as one of them.
  const bool input_from_stdin =
      optind == argc || std::find(argv + optind, argv + argc, std::string_view("-")) != argv + argc;
  if (input_from_stdin && opts.baseline == "-")
    return usage_error("the baseline and a FILE cannot both be standard input");
  if (input_from_stdin && opts.diff == "-")
    return usage_error("the patch and a FILE cannot both be standard input");
  if (opts.baseline == "-" && opts.diff == "-")
    return usage_error("the baseline and the patch cannot both be standard input");
  opts.format.baseline = opts.baseline;
  opts.format.new_only = opts.new_only;
  opts.files.assign(argv + optind, argv + argc);
  if (opts.files.empty()) opts.files.emplace_back("-");
  opts.format.inputs = run_names(opts.files);
  const std::optional<std::string> root = project_root(opts.root);
  // Without a working directory to know, names stay as they are, unless a
  // root was asked for.
  if (!root && opts.root)
    return usage_error("cannot make the root '" + *opts.root +
                       "' absolute: the working directory is unknown");
  opts.format.paths = path_rule(root.value_or(""));
  return std::nullopt;
}

// Standard output, written straight with write(2) so that the first failed
// write is known at once and ends the run. To a terminal, control characters
// are shown visibly, so that no name or text can drive the terminal.
class output {
 public:
  output()
      : to_terminal_(::isatty(1) == 1),
        lone_c1_bytes_(lone_c1_bytes_are_controls(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"),
                                                  std::getenv("LANG"))),
        offset_(start_offset()) {}

  // Writes what `pending` holds and empties it; false once a write failed.
  bool flush(output_buffer& pending) {
    write_out(pending.written());
    pending.clear();
    return error_ == 0;
  }
  // Writes as much of what `pending` holds as ends at a multiple of `piece`
  // bytes into the output, if that is any, and keeps the rest.
  void flush_pieces(output_buffer& pending, std::size_t piece) {
    const std::string_view written = pending.written();
    const std::size_t to_boundary = piece - static_cast<std::size_t>(offset_ % piece);
    if (written.size() < to_boundary) return;
    const std::size_t n = to_boundary + (written.size() - to_boundary) / piece * piece;
    write_out(written.substr(0, n));
    pending.drop_front(n);
  }
  int error() const { return error_; }
  // After the last write: what a terminal was held back is shown as it is,
  // no rest having come. False once a write failed.
  bool finish() {
    if (!error_ && !held_.empty()) {
      visible_.clear();
      append_visible(held_, visible_, lone_c1_bytes_);
      held_.clear();
      write_all(visible_);
    }
    return error_ == 0;
  }

 private:
  // Where in a regular file the output starts (it may be appended to one),
  // so that the pieces written end at multiples of their size in the file.
  static std::uint64_t start_offset() {
    const off_t at = ::lseek(1, 0, SEEK_CUR);
    return at > 0 ? static_cast<std::uint64_t>(at) : 0;
  }
  void write_out(std::string_view bytes) {
    if (!error_ && to_terminal_) {
      // A character that the last part cut is judged with its rest, in
      // whatever piece, read, batch or FILE the rest comes.
      std::string_view whole = bytes;
      if (!held_.empty()) {
        joined_.assign(held_);
        joined_.append(bytes);
        whole = joined_;
      }
      const std::size_t tail = incomplete_utf8_tail(whole);
      visible_.clear();
      append_visible(whole.substr(0, whole.size() - tail), visible_, lone_c1_bytes_);
      held_.assign(whole.substr(whole.size() - tail));
      write_all(visible_);
    } else if (!error_) {
      write_all(bytes);
    }
    offset_ += bytes.size();
  }
  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(1, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // Non-blocking standard output that is full: wait until it has room.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(1, POLLOUT)) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  bool to_terminal_;
  bool lone_c1_bytes_;
  std::uint64_t offset_;  // in the output file, as far as it was written
  int error_ = 0;
  std::string visible_;
  std::string held_;    // to a terminal: a character cut at the end of the last write
  std::string joined_;  // what was held and the next write
};

// From a regular file the output goes out in whole pieces of this size, each
// ending at a multiple of it in the output: fewer and larger writes, which
// the kernel copies into the page cache at less cost for each byte, and
// aligned ones, which it keeps in large pages (about a fifth less kernel time
// for a file here than pieces of any length). From a pipe or a terminal it
// goes out after every read, so that a live build's messages are seen as
// soon as they are read.
constexpr std::size_t file_output_piece = 256 * 1024;

// How many of the records (at least one) start within the first
// `batch_part` bytes of stream, which are formatted before the next piece
// goes out. A read's batch can be 64 KiB, whose output in the wider formats
// is as large as a piece again; a part's is a fraction of one.
constexpr std::uint64_t batch_part = 8 * 1024;
std::size_t batch_part_size(std::span<const stream::record> records) {
  const std::uint64_t end = records.front().offset + batch_part;
  std::size_t n = 1;
  while (n < records.size() && records[n].offset < end) ++n;
  return n;
}

// The worse of two exit statuses: an input that could not be read, then a
// malformed stream or a write error, then the --fail-on gate.
int worse(int a, int b) {
  const auto rank = [](int status) {
    switch (status) {
      case exit_usage: return 3;
      case exit_malformed: return 2;
      case exit_gate: return 1;
      default: return 0;
    }
  };
  return rank(b) > rank(a) ? b : a;
}

struct run_state {
  const options& opts;
  formatter* format;  // none with --check
  tally& counts;
  output& out;
  output_buffer& pending;
  std::vector<char>& buffer;
  comparison* compare = nullptr;  // with --baseline or --diff
};

// `problem` on standard error as one line: a FILE name may hold a line feed
// or an escape sequence, which show visibly (a terminal, a log read line by
// line), the line feed too.
void say(const std::string& problem) {
  const bool lone_c1 = lone_c1_bytes_are_controls(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"),
                                                  std::getenv("LANG"));
  std::string shown;
  std::string_view rest = problem;
  for (std::size_t lf; (lf = rest.find('\n')) != std::string_view::npos;) {
    append_visible(rest.substr(0, lf), shown, lone_c1);
    shown += "^J";
    rest.remove_prefix(lf + 1);
  }
  append_visible(rest, shown, lone_c1);
  std::fprintf(stderr, "%s: %s\n", program, shown.c_str());
}

// An input that could not be read to its end: on standard error, and to the
// format, for documents that record it.
void report(const std::string& problem, run_state& run) {
  say(problem);
  if (run.format) run.format->incomplete(problem);
}

// What is wrong with a stream that `reader` found at fault, for `name`.
std::string fault_text(const std::string& name, const stream::stream_fault& fault) {
  // A build log given in place of its stream, the most common slip.
  if (fault.kind == stream::fault_kind::bad_header)
    return name + ": not a message stream: pipe the build log through diagstream first";
  char offset[24];
  std::snprintf(offset, sizeof offset, "%llu", static_cast<unsigned long long>(fault.offset));
  return name + ": malformed stream at byte " + offset + ": " + fault.reason();
}

// What failed of `in`, its name and the system's reason.
std::string failure_of(const stream_file& in) {
  return in.shown_name() + ": " + std::strerror(in.error());
}

// Why `in`, which keep_for_again() could not keep, cannot be compared.
std::string keeping_failure_of(const stream_file& in) {
  return in.shown_name() + ": cannot keep a copy in the temporary folder (" + temporary_folder() +
         ") to read it twice: " + std::strerror(in.error());
}

// Reads a stream that is not written out (the baseline, a first reading of
// the build) to its end, handing each message to `each`; returns its status
// with the problem said on standard error.
// Faults are said where `say_faults`; else the reading that writes the
// stream says them. `after_read` runs after each read.
template <class Records, class AfterRead>
int read_records(stream_file& in, std::vector<char>& buffer, bool strict, bool say_faults,
                 Records each_batch, AfterRead after_read) {
  stream::stream_reader reader(stream::stream_reader::batch_handler(each_batch), strict);
  for (;;) {
    const ssize_t n = in.read(buffer);
    if (n < 0) {
      say(failure_of(in));
      return exit_usage;
    }
    if (n == 0) break;
    const bool good = reader.feed({buffer.data(), static_cast<std::size_t>(n)});
    if (!after_read() || !good) break;
  }
  reader.finish();
  if (const auto& fault = reader.fault()) {
    if (say_faults) say(fault_text(in.shown_name(), *fault));
    return exit_malformed;
  }
  return exit_ok;
}

// Reads one FILE through to its end, its first fault or the first failed
// write; returns its status (a failed write is left to the caller).
int read_input(stream_file& in, run_state& run) {
  if (!in.opened()) {
    report(failure_of(in), run);
    return exit_usage;
  }
  const bool from_file = in.regular();

  // The file state starts afresh with each FILE.
  // Counted only where --summary or --fail-on asks for the counts.
  const bool counting = run.opts.summary || run.opts.fail_on;
  record_formatter messages(run.format, counting && !run.compare
                                            ? std::function<void(const diagnostic&)>(
                                                  [&](const diagnostic& d) { run.counts.add(d); })
                                            : nullptr);
  // Compared with a baseline or filtered by a patch, each message is judged
  // first.
  const auto judged = [&](const diagnostic& d, comparison::verdict verdict) {
    if (!verdict.kept) return;
    if (run.opts.new_only && verdict.state != finding_state::new_finding) return;
    if (counting && !run.compare->with_baseline()) run.counts.add(d);
    if (!run.format) return;
    if (run.compare->with_baseline()) {
      if (verdict.repeat && !run.format->writes_repeats()) return;
      run.format->compared(d, verdict.state, run.pending);
    } else run.format->message(d, run.pending);
  };
  if (run.compare) run.compare->next_input();
  const auto handle = [&](std::span<const stream::record> records) {
    if (run.compare) run.compare->judge(records, judged);
    else messages.on_records(records, run.pending);
  };
  // From a file, whole pieces go out as soon as they are made, a part of a
  // batch at a time: what is held stays under a piece and one part's output,
  // so the dump's peak is the same on a short stream as on a long one.
  stream::stream_reader reader(stream::stream_reader::batch_handler(
                                   [&](std::span<const stream::record> records) {
                                     if (!from_file) {
                                       handle(records);
                                       return;
                                     }
                                     while (!records.empty()) {
                                       const std::size_t n = batch_part_size(records);
                                       handle(records.first(n));
                                       run.out.flush_pieces(run.pending, file_output_piece);
                                       records = records.subspan(n);
                                     }
                                   }),
                               run.opts.strict);

  int read_error = 0;
  for (;;) {
    const ssize_t n = in.read(run.buffer);
    if (n < 0) read_error = in.error();
    if (n <= 0) break;
    const bool good = reader.feed({run.buffer.data(), static_cast<std::size_t>(n)});
    if (!from_file && !run.out.flush(run.pending)) break;
    if (run.out.error() != 0 || !good) break;
  }
  // What a file's messages left is written before anything is said about it.
  run.out.flush(run.pending);
  // Once standard output failed nothing more is read or written.
  if (run.out.error() != 0) return exit_malformed;
  if (read_error != 0) {
    report(failure_of(in), run);
    return exit_usage;
  }

  reader.finish();
  if (const auto& fault = reader.fault()) {
    report(fault_text(in.shown_name(), *fault), run);
    return exit_malformed;
  }
  return exit_ok;
}

// The whole of a patch file, or none with the problem said.
std::optional<std::string> read_whole(stream_file& in, std::vector<char>& buffer) {
  std::string text;
  for (;;) {
    const ssize_t n = in.read(buffer);
    if (n < 0) {
      say(failure_of(in));
      return std::nullopt;
    }
    if (n == 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Reads the patch and the baseline into `compare`; an exit status where one
// of them cannot be read, before anything is written.
std::optional<int> prepare_comparison(const options& opts, const formatter* format,
                                      std::vector<char>& buffer,
                                      std::unique_ptr<comparison>& compare,
                                      std::unique_ptr<stream_file>& baseline_file) {
  std::unique_ptr<change_questions> patch;
  if (opts.diff) {
    stream_file in(*opts.diff);
    if (in.error() != 0) {
      say(failure_of(in));
      return exit_usage;
    }
    const std::optional<std::string> text = read_whole(in, buffer);
    if (!text) return exit_usage;
    std::string error;
    patch = read_patch(*text, error);
    if (!patch) {
      say(in.shown_name() + ": not a patch git can write: " + error);
      return exit_malformed;
    }
  }
  // The new findings are held, to tell each once, only where they are counted
  // or a format shows each once: else memory stays flat in the build.
  const bool count_new = opts.summary || (format && !format->writes_repeats());
  compare = std::make_unique<comparison>(opts.format.paths.root(), std::move(patch), opts.changed,
                                         opts.baseline.has_value(), count_new);
  if (!opts.baseline) return std::nullopt;
  baseline_file = std::make_unique<stream_file>(*opts.baseline);
  stream_file& in = *baseline_file;
  if (in.error() != 0) {
    say(failure_of(in));
    return exit_usage;
  }
  if (!in.keep_for_again()) {
    say(keeping_failure_of(in));
    return exit_usage;
  }
  struct stat st {};
  if (in.regular() && ::fstat(in.descriptor(), &st) == 0 && st.st_size > 0)
    compare->expect_baseline_bytes(static_cast<std::uint64_t>(st.st_size));
  const int status = read_records(
      in, buffer, false, true,
      [&](std::span<const stream::record> records) { compare->add_baseline(records); },
      [] { return true; });
  if (status != exit_ok) return status;
  compare->seal_baseline();
  return std::nullopt;
}

// A FILE of a build compared with a baseline, after its first reading.
struct first_reading {
  std::unique_ptr<stream_file> file;
  std::uint64_t sum = 0;  // over what it gave, to check its second reading
  bool failed = false;    // not read to its end, so not read again
};

// The first reading of `file`: opened, kept for its second reading, and its
// messages claimed.
first_reading read_first_time(const std::string& file, const options& opts, comparison& compare,
                              std::vector<char>& buffer) {
  first_reading first{std::make_unique<stream_file>(file)};
  stream_file& in = *first.file;
  const std::uint64_t before = compare.claimed_sum();
  if (!in.opened()) return first;  // said by its second reading
  if (!in.keep_for_again()) {
    say(keeping_failure_of(in));
    first.failed = true;
    return first;
  }
  compare.next_input();
  const auto claim = [&](std::span<const stream::record> records) { compare.claim(records); };
  first.failed =
      read_records(in, buffer, opts.strict, false, claim, [] { return true; }) == exit_usage ||
      !in.again();
  first.sum = compare.claimed_sum() - before;
  return first;
}

// The baseline's findings that no message took, from a second reading of
// it; its status.
int write_fixed(stream_file& baseline, run_state& run) {
  if (!baseline.again()) {
    say(failure_of(baseline));
    return exit_usage;
  }
  const bool from_file = baseline.regular();
  const int read = read_records(
      baseline, run.buffer, false, true,
      [&](std::span<const stream::record> records) {
        run.compare->fixed(records, [&](const diagnostic& d) {
          if (run.format && !run.opts.new_only) run.format->fixed(d, run.pending);
        });
      },
      [&] {
        if (from_file) run.out.flush_pieces(run.pending, file_output_piece);
        else run.out.flush(run.pending);
        return run.out.error() == 0;
      });
  if (read == exit_ok && run.out.error() == 0 &&
      run.compare->fixed_sum() != run.compare->baseline_sum()) {
    say(baseline.shown_name() + ": changed while it was read");
    return exit_malformed;
  }
  return read;
}

}  // namespace

int run(int argc, char** argv) {
  options opts;
  if (auto done = parse_options(argc, argv, opts)) return *done;

  const std::string encoding = opts.encoding.value_or("utf-8");
  text_decoder decoder(encoding, opts.encoding.has_value());
  if (!decoder.usable()) return usage_error("unknown encoding '" + encoding + "'");
  std::unique_ptr<formatter> format = make_formatter(opts.format_name, decoder, opts.format);
  if (!format) {
    std::string known;
    for (const std::string_view name : format_names()) {
      if (!known.empty()) known += ", ";
      known += name;
    }
    return usage_error("unknown format '" + opts.format_name + "' (" + known + ")");
  }
  if (opts.check) format.reset();

  // Held output stays under a piece, a batch part's output and a format's
  // room from a file, and under one read's output from a pipe, however long
  // the stream: its string is made that large at once, as growing it later
  // would hold the old copy and the new one at the same time. Only the pages
  // written to count against memory.
  output_buffer pending;
  pending.reserve(2 * file_output_piece);
  output out;
  // The distinct files are known only by holding their names: only
  // --summary, which names their number, pays that memory.
  tally counts(opts.summary, opts.format.paths);
  if (format) prepare_stream(1);
  // On the heap: a small stack limit must not end the run.
  std::vector<char> buffer(65536);
  std::unique_ptr<comparison> compare;
  std::unique_ptr<stream_file> baseline_file;
  if (opts.baseline || opts.diff) {
    if (auto done = prepare_comparison(opts, format.get(), buffer, compare, baseline_file))
      return *done;
  }
  run_state state{opts, format.get(), counts, out, pending, buffer, compare.get()};
  int status = exit_ok;

  // Compared with a baseline, the build is read twice: first to find every
  // finding that stayed where it was, so that none is taken for one that
  // moved, then to judge and write each message. What cannot be read again
  // (a pipe) is kept in the temporary folder on the way.
  const bool twice = compare && compare->with_baseline();
  std::vector<first_reading> firsts;
  if (twice) {
    for (const std::string& file : opts.files) {
      firsts.push_back(read_first_time(file, opts, *compare, buffer));
      if (firsts.back().failed) status = worse(status, exit_usage);
    }
    // What the first reading found is read back in step with the second,
    // unless a FILE is left out of it.
    compare->start_second_reading(std::none_of(firsts.begin(), firsts.end(),
                                               [](const first_reading& r) { return r.failed; }));
  }
  if (format) format->begin(pending);
  for (std::size_t i = 0; i < opts.files.size() && out.error() == 0; ++i) {
    if (i != 0 && format) format->next_input(pending);
    if (!twice) {
      stream_file in(opts.files[i]);
      status = worse(status, read_input(in, state));
      continue;
    }
    if (firsts[i].failed) continue;
    const std::uint64_t before = compare->judged_sum();
    const int read = read_input(*firsts[i].file, state);
    status = worse(status, read);
    if (read != exit_usage && out.error() == 0 && compare->judged_sum() - before != firsts[i].sum) {
      report(firsts[i].file->shown_name() + ": changed while it was read", state);
      status = worse(status, exit_malformed);
    }
  }
  firsts.clear();
  if (twice && out.error() == 0) status = worse(status, write_fixed(*baseline_file, state));
  if (format && out.error() == 0) {
    // A document made at its end goes out as it is made, so that memory holds
    // a piece of it, not the whole.
    pending.set_drain([&](output_buffer& piece) { return out.flush(piece); });
    format->end(pending);
  }
  out.flush(pending);
  if (!out.finish()) status = worse(status, write_error(out.error()));
  if (twice) {
    if (opts.summary) say(comparison_summary(compare->counts(), *opts.baseline));
    if (opts.fail_on && compare->counts().new_findings.any_at_or_above(*opts.fail_on))
      status = worse(status, exit_gate);
    return status;
  }
  if (opts.summary) std::fprintf(stderr, "%s: %s\n", program, summary_text(counts).c_str());
  if (opts.fail_on && counts.any_at_or_above(*opts.fail_on)) status = worse(status, exit_gate);
  return status;
}

}  // namespace diagstream::dump

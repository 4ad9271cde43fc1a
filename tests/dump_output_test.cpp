// diagstream-dump's standard output and command line under adverse
// conditions: a full disk, a closed descriptor, a terminal, a small stack.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "process.h"
#include "stream_builder.h"

namespace diagstream::testing {
namespace {

class dump_output : public scratch_test {};

// A stream that never ends: a header, then message records for ever. The
// `timeout` is only a net under a dump that would never stop (status 124).
const std::string endless_stream =
    "endless() { printf 'QZ#PIP#OK\\0\\0a.c\\0'; "
    "while printf '\\1\\0\\5\\0\\1\\0warning x\\0\\1\\1\\6\\0\\1\\0error y\\0'; do :; done; }\n";

TEST_F(dump_output, stops_at_the_first_failed_write) {
  struct target_case {
    const char* redirection;
    const char* error;
  };
  for (const auto& c : {target_case{"> /dev/full", "write error: No space left on device"},
                        target_case{">&-", "write error: Bad file descriptor"}}) {
    for (const char* format : {"text", "sarif"}) {
      EXPECT_EQ(shell(endless_stream + "endless | timeout 30 \"$DUMP\" --format=" + format + " " +
                      c.redirection + " 2> err"),
                1)
          << c.redirection << " " << format;
      EXPECT_EQ(read("err"), std::string("diagstream-dump: ") + c.error + "\n") << c.redirection;
    }
  }
}

TEST_F(dump_output, a_closed_pipe_is_a_write_error) {
  ASSERT_EQ(
      shell(endless_stream +
            "endless | (timeout 30 \"$DUMP\" 2> err; echo $? > status) | head -c 1 > /dev/null"),
      0);
  EXPECT_EQ(read("status"), "1\n");
  EXPECT_EQ(read("err"), "diagstream-dump: write error: Broken pipe\n");
}

// From a file the output goes out in whole pieces that end at multiples of
// their size in the output file, the rest held for the next: the bytes are
// the same as through a pipe, written to a fresh file, appended to one of an
// odd length, or cut off by a file size limit.
TEST_F(dump_output, the_same_bytes_in_pieces_to_a_file_at_any_offset) {
  std::string records = file("src/a.c");
  for (int i = 1; i <= 30000; ++i) {
    records += message(static_cast<std::uint16_t>(i), "warning: number " + std::to_string(i));
    if (i % 7 == 0) records += file("src/b" + std::to_string(i) + ".c");
  }
  write("s", stream(records));
  write("prefix", std::string(1000003, 'p'));
  // Every format: the reports too, which keep their room and (html) write
  // their page at the end; markdown with rows enough to fill the pieces.
  for (const char* format : {"text", "gcc", "jsonl", "sarif", "github", "codeclimate", "checkstyle",
                             "markdown --max-rows=30000", "html --max-rows=30000"}) {
    const std::string dump = std::string("\"$DUMP\" --format=") + format;
    ASSERT_EQ(shell("cat s | " + dump + " > piped && " + dump +
                    " s > out && cp prefix appended && " + dump +
                    " s >> appended && (ulimit -f 300; trap - XFSZ; " + dump +
                    " s > cut 2> err; echo $? > status)"),
              0)
        << format;
    const std::string piped = read("piped");
    ASSERT_GT(piped.size(), 3u * 256 * 1024) << format;
    EXPECT_EQ(read("out"), piped) << format;
    EXPECT_EQ(read("appended"), read("prefix") + piped) << format;
    EXPECT_EQ(read("cut"), piped.substr(0, 300 * 1024)) << format;
    EXPECT_EQ(read("status"), "1\n") << format;
    EXPECT_EQ(read("err"), "diagstream-dump: write error: File too large\n") << format;
  }
}

// Whether the process `pid` sleeps (waiting, as in poll) after its exec of
// `program`, or has ended: it is then waiting for a descriptor or gave up.
bool waits_or_ended(pid_t pid, const std::string& program) {
  for (int tries = 0; tries < 30000; ++tries) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    const char state =
        paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : 'Z';
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (state == 'Z' ||
        (state == 'S' && !error && std::filesystem::equivalent(exe, program, error)))
      return true;
    ::usleep(1000);
  }
  return false;
}

// A non-blocking descriptor that is not ready is waited for, as a blocking
// one would be: standard output that a late reader leaves full, standard
// input that nothing was written to yet.
TEST_F(dump_output, non_blocking_standard_streams_are_waited_for) {
  std::string records = file("a.c");
  for (int i = 1; i <= 100000; ++i) records += message(1, "warning number " + std::to_string(i));
  write("s", stream(records));
  ASSERT_EQ(shell("\"$DUMP\" s > expected"), 0);
  const std::string expected = read("expected");
  ASSERT_GT(expected.size(), std::size_t{2} << 20);  // more than the dump's pipe holds

  for (const bool output_side : {true, false}) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    const int dump_end = pipe_fds[output_side ? 1 : 0];
    const int test_end = pipe_fds[output_side ? 0 : 1];
    ASSERT_EQ(::fcntl(dump_end, F_SETFL, O_NONBLOCK), 0);
    const int stream_fd = ::open((folder_.path() / "s").c_str(), O_RDONLY | O_CLOEXEC);
    const int out_fd =
        ::open((folder_.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd =
        ::open((folder_.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::dup2(output_side ? stream_fd : dump_end, 0) < 0 ||
          ::dup2(output_side ? dump_end : out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0)
        ::_exit(126);
      ::execl(DUMP_BINARY, DUMP_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(dump_end);
    ::close(stream_fd);
    ::close(out_fd);
    ::close(err_fd);
    // Only once the dump waits (or gave up) does the other side move.
    ASSERT_TRUE(waits_or_ended(pid, DUMP_BINARY));
    std::string got;
    if (output_side) {
      char buffer[65536];
      for (ssize_t n; (n = ::read(test_end, buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    } else {
      const std::string bytes = read("s");
      std::signal(SIGPIPE, SIG_IGN);
      EXPECT_EQ(::write(test_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    ::close(test_end);
    const program_end end = wait_for_program(pid);
    EXPECT_EQ(end.status, 0) << (output_side ? "standard output" : "standard input");
    if (!output_side) got = read("out");
    // Not EXPECT_EQ: its diff of megabytes would take minutes.
    EXPECT_TRUE(got == expected) << (output_side ? "standard output" : "standard input") << ": "
                                 << got.size() << " of " << expected.size() << " bytes";
    EXPECT_EQ(read("err"), "");
  }
}

TEST_F(dump_output, a_file_size_limit_is_a_write_error) {
  // Past RLIMIT_FSIZE a write raises SIGXFSZ; the dump takes it as a failed
  // write, with its message, instead of dying with a cut output.
  ASSERT_EQ(shell(endless_stream +
                  "endless | (ulimit -f 8; trap - XFSZ; timeout 30 \"$DUMP\" > out 2> err; "
                  "echo $? > status)"),
            0);
  EXPECT_EQ(read("status"), "1\n");
  EXPECT_EQ(read("err"), "diagstream-dump: write error: File too large\n");
}

TEST_F(dump_output, help_and_version_report_a_failed_write) {
  for (const char* args : {"--help", "--version", "-h", "-V"}) {
    for (const char* redirection : {"> /dev/full", ">&-"}) {
      EXPECT_EQ(shell(std::string("\"$DUMP\" ") + args + " " + redirection + " 2> err"), 1)
          << args << " " << redirection;
      EXPECT_EQ(read("err").rfind("diagstream-dump: write error: ", 0), 0u) << read("err");
    }
  }
}

TEST_F(dump_output, usage_errors_name_the_option_as_written) {
  write("s", stream(""));
  struct option_case {
    const char* args;
    const char* message;
  };
  for (const auto& c : {
           option_case{"-xc s", "unknown option '-x'"},
           option_case{"-cx s", "unknown option '-x'"},
           option_case{"-c -q s", "unknown option '-q'"},
           option_case{"--bogus s", "unknown option '--bogus'"},
           option_case{"--bogus=1 s", "unknown option '--bogus'"},
           option_case{"--check=1 s", "unknown option '--check'"},
           option_case{"-cf", "option '-f' needs a value"},
           option_case{"-e", "option '-e' needs a value"},
           option_case{"--format", "option '--format' needs a value"},
           option_case{"--encoding= s", "the encoding name is empty"},
           option_case{"-e '' s", "the encoding name is empty"},
       }) {
    EXPECT_EQ(shell(std::string("\"$DUMP\" ") + c.args + " > out 2> err"), 2) << c.args;
    EXPECT_EQ(read("err"), std::string("diagstream-dump: ") + c.message +
                               "\nTry 'diagstream-dump --help' for more information.\n")
        << c.args;
    EXPECT_EQ(read("out"), "");
  }
}

TEST_F(dump_output, runs_under_a_small_stack_limit) {
  write("s", stream(file("a.c") + message(1, "x")));
  // Large buffers on the stack would end the run with SIGSEGV here.
  EXPECT_EQ(shell("ulimit -s 64 && \"$DUMP\" s > out && \"$DUMP\" -f sarif < s > /dev/null"), 0);
  EXPECT_EQ(read("out"), "a.c:1:1: x\n");
}

TEST_F(dump_output, encoding_option_decodes_the_text_forms) {
  write("s", stream(file("caf\x82.c") + message(1, "warning \xC4")));
  ASSERT_EQ(shell("\"$DUMP\" --encoding=cp437 s > out && \"$DUMP\" s > raw"), 0);
  EXPECT_EQ(read("out"), "caf\xC3\xA9.c:1:1: warning \xE2\x94\x80\n");
  EXPECT_EQ(read("raw"), "caf\x82.c:1:1: warning \xC4\n");
}

// Runs the dump with its standard output on a terminal; returns what the
// terminal received, nothing where no pseudo-terminal can be had.
std::optional<std::string> run_on_terminal(const std::string& stream_file,
                                           const std::string& format,
                                           const char* locale = nullptr) {
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return std::nullopt;
  if (child == 0) {
    if (locale != nullptr) ::setenv("LC_ALL", locale, 1);
    ::execl(DUMP_BINARY, DUMP_BINARY, ("--format=" + format).c_str(), stream_file.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the child closed its side
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(master);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return seen;
}

const std::string escapes =
    stream(file("\x1B]0;owned\x07.c") + message(1,
                                                "warning \x1B[2J\x1B[31mred\xC2\x9B"
                                                "0m\tend"));

TEST_F(dump_output, shows_control_characters_visibly_on_a_terminal) {
  write("s", escapes);
  for (const char* format : {"text", "gcc", "github"}) {
    const auto terminal = run_on_terminal((folder_.path() / "s").string(), format);
    if (!terminal) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
    const std::string& seen = *terminal;
    EXPECT_EQ(seen.find('\x1B'), std::string::npos) << format << ": " << seen;
    EXPECT_EQ(seen.find("\xC2\x9B"), std::string::npos) << format;
    EXPECT_NE(seen.find("^[]0;owned^G.c"), std::string::npos) << format << ": " << seen;
    EXPECT_NE(seen.find("^[[2J^[[31mred<U+009B>0m\tend"), std::string::npos) << format;
  }
}

TEST_F(dump_output, keeps_the_bytes_to_a_pipe_or_a_file) {
  write("s", escapes);
  ASSERT_EQ(shell("\"$DUMP\" s > out && \"$DUMP\" s | cat > piped"), 0);
  EXPECT_EQ(read("out"),
            "\x1B]0;owned\x07.c:1:1: warning \x1B[2J\x1B[31mred\xC2\x9B"
            "0m\tend\n");
  EXPECT_EQ(read("piped"), read("out"));
}

// A character whose two halves fall on either side of a piece written from a
// file (256 KiB) is judged whole: a C1 control cut so still shows visibly,
// also where the locale is UTF-8 and a lone half would pass.
TEST_F(dump_output, a_control_cut_by_a_piece_boundary_still_shows_visibly_on_a_terminal) {
  constexpr std::size_t piece = 256 * 1024;
  constexpr int messages = 4000;
  const std::string control = "\xC2\x9B";
  const auto stream_padded = [&](std::size_t pad) {
    std::string records = file("a.c");
    for (int i = 0; i < messages; ++i)
      records += message(1, "warning " + std::string(i == 0 ? 80 + pad : 80, 'x') + control + "2J");
    return stream(records);
  };
  for (const char* format : {"text", "gcc", "github", "jsonl", "sarif", "checkstyle"}) {
    // The control of some message starts one byte before the boundary once
    // the first message is padded: the padding shifts every one after it.
    write("s", stream_padded(0));
    ASSERT_EQ(shell(std::string("\"$DUMP\" --format=") + format + " s > out"), 0);
    const std::size_t before = read("out").rfind(control, piece - 1);
    ASSERT_NE(before, std::string::npos) << format;
    write("s", stream_padded(piece - 1 - before));
    ASSERT_EQ(shell(std::string("\"$DUMP\" --format=") + format + " s > out"), 0);
    ASSERT_EQ(read("out").substr(piece - 1, 2), control) << format;

    const auto terminal = run_on_terminal((folder_.path() / "s").string(), format, "C.UTF-8");
    if (!terminal) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
    EXPECT_EQ(terminal->find(control), std::string::npos) << format;
    std::size_t shown = 0;
    for (std::size_t at = 0; (at = terminal->find("<U+009B>2J", at)) != std::string::npos; ++at)
      ++shown;
    EXPECT_EQ(shown, std::size_t{messages}) << format;
  }
}

// codeclimate holds an 8-byte digest of each distinct finding in a table at
// most three quarters full, and no more than half empty: 11 to 22 bytes a
// finding, also at the moment its table grows.
// Two such tables: the findings (key and line), and the keys, which number
// the lines of one key: at most 44 bytes.
TEST_F(dump_output, codeclimate_holds_at_most_44_bytes_a_distinct_finding) {
  if (built_with_sanitizer) GTEST_SKIP() << "the sanitizers' own memory would be counted";
  if (::access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/time (Debian: time)";
  // Just past the point where a table of 2^21 slots doubles.
  constexpr long findings = 1600000;
  std::string records = file("a.c");
  for (long i = 0; i < findings; ++i)
    records += message(1, "warning distinct " + std::to_string(i));
  write("s", stream(records));
  records = {};
  ASSERT_EQ(shell(
                "/usr/bin/time -f %M -o text \"$DUMP\" s > /dev/null && "
                "/usr/bin/time -f %M -o codeclimate \"$DUMP\" --format=codeclimate s > /dev/null"),
            0);
  const long extra = (std::stol(read("codeclimate")) - std::stol(read("text"))) * 1024;
  EXPECT_LE(extra / findings, 44) << extra << " bytes for " << findings << " findings";
}

}  // namespace
}  // namespace diagstream::testing

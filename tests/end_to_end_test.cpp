// The built diagstream as a user runs it: standard input from a file or a
// pipe, standard output to a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>

#include "process.h"
#include "stream_builder.h"

namespace diagstream::testing {
namespace {

namespace fs = std::filesystem;

class end_to_end : public ::testing::Test {
 protected:
  int shell(const std::string& command) { return folder_.shell(command); }

  scratch_folder folder_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  const fs::path& dir_ = folder_.path();
};

const std::string log_text =
    "make: Entering directory '/src'\r\n"
    "cc -c main.c\r\n"
    "main.c(12): Warning value truncated\r\n"
    "main.c(40) : error missing ;\r\n"
    "util.c(7): error undefined x\r\n"
    "*Warning* ignored.asm(1) other form\r\n"
    "2 errors";

const std::string log_stream =
    stream(file("main.c") + message(12, "warning value truncated") +
           message(40, "error missing ;") + file("util.c") + message(7, "error undefined x"));

TEST_F(end_to_end, same_bytes_from_a_file_and_from_a_pipe) {
  write_file(dir_ / "build.log", log_text);
  ASSERT_EQ(shell("\"$DIAGSTREAM\" < build.log > from-file"), 0);
  ASSERT_EQ(shell("cat build.log | \"$DIAGSTREAM\" > from-pipe"), 0);
  EXPECT_EQ(read_file(dir_ / "from-file"), log_stream);
  EXPECT_EQ(read_file(dir_ / "from-pipe"), log_stream);
}

TEST_F(end_to_end, large_log_from_file_and_pipe_agree) {
  std::string big;
  for (int i = 1; i <= 20000; ++i)
    big += (i % 3 ? "chatter line " + std::to_string(i) + "\r\n"
                  : "f.c(" + std::to_string(i) + "): error e" + std::to_string(i) + "\n");
  write_file(dir_ / "big.log", big);
  ASSERT_EQ(shell("\"$DIAGSTREAM\" < big.log > from-file"), 0);
  ASSERT_EQ(shell("cat big.log | \"$DIAGSTREAM\" > from-pipe"), 0);
  const std::string out = read_file(dir_ / "from-file");
  EXPECT_GT(out.size(), 64000u);
  EXPECT_TRUE(well_formed(out));
  EXPECT_EQ(out, read_file(dir_ / "from-pipe"));
}

TEST_F(end_to_end, file_is_read_from_its_start) {
  // The shell has read the first line, a diagnostic, before diagstream starts;
  // read from where the shell left it, the stream would lack that message.
  write_file(dir_ / "build.log", "a.c(3): error first line\n" + log_text);
  ASSERT_EQ(shell("{ read -r first; \"$DIAGSTREAM\" > out; } < build.log"), 0);
  EXPECT_EQ(read_file(dir_ / "out"),
            stream(file("a.c") + message(3, "error first line") + file("main.c") +
                   message(12, "warning value truncated") + message(40, "error missing ;") +
                   file("util.c") + message(7, "error undefined x")));
}

TEST_F(end_to_end, output_appended_at_the_end_of_its_file) {
  write_file(dir_ / "build.log", log_text);
  write_file(dir_ / "out", "previous");
  ASSERT_EQ(shell("\"$DIAGSTREAM\" < build.log 1<> out"), 0);
  EXPECT_EQ(read_file(dir_ / "out"), "previous" + log_stream);
}

TEST_F(end_to_end, writer_into_the_pipe_is_not_cut_off_by_a_ctrl_z) {
  // Far more than a pipe holds follows the Ctrl-Z; the writer must still be
  // able to write all of it and finish.
  ASSERT_EQ(shell("( printf 'a.c(1): error x\\n\\032b.c(2): error y\\n';"
                  "  head -c 3000000 /dev/zero | tr '\\0' z && : > writer-finished ) |"
                  " \"$DIAGSTREAM\" > out"),
            0);
  EXPECT_TRUE(fs::exists(dir_ / "writer-finished"));
  EXPECT_EQ(read_file(dir_ / "out"), stream(file("a.c") + message(1, "error x")));
}

TEST_F(end_to_end, full_device_gives_status_1) {
  write_file(dir_ / "build.log", log_text);
  EXPECT_EQ(shell("\"$DIAGSTREAM\" < build.log > /dev/full"), 1);
}

TEST_F(end_to_end, closed_pipe_gives_status_1) {
  std::string big(200000, 'x');
  // More output than a pipe holds, even one enlarged to 1 MiB.
  for (int i = 0; i < 150000; ++i) big += "f.c(1): error e\n";
  write_file(dir_ / "big.log", big);
  // `true` exits without reading; the write then fails instead of killing us.
  EXPECT_EQ(shell("\"$DIAGSTREAM\" < big.log | (exec 0<&-; true); "
                  "exit ${PIPESTATUS[0]}"),
            1);
}

TEST_F(end_to_end, unreadable_input_gives_closed_stream_and_status_1) {
  EXPECT_EQ(shell("\"$DIAGSTREAM\" < . > out"), 1);
  EXPECT_EQ(read_file(dir_ / "out"), stream(""));
}

TEST_F(end_to_end, prints_nothing_of_its_own) {
  write_file(dir_ / "build.log", log_text);
  ASSERT_EQ(shell("\"$DIAGSTREAM\" < build.log > out 2> err"), 0);
  EXPECT_EQ(read_file(dir_ / "err"), "");
}

// --help and --version answer; any other argument is a usage error, and no
// input is read then.
TEST_F(end_to_end, arguments_are_answered_or_refused) {
  write_file(dir_ / "build.log", log_text);
  struct argument_case {
    const char* arguments;
    int status;
    const char* out_starts_with;
    const char* err;
  };
  const std::string refused =
      "diagstream: diagstream takes no arguments; it reads a build log on standard input\n"
      "Try 'diagstream --help' for more information.\n";
  for (const argument_case& c : {
           argument_case{"--help", 0, "Usage: diagstream < BUILD-LOG > STREAM\n", ""},
           argument_case{"--version", 0, "diagstream 0.2.0\n", ""},
           argument_case{"-h", 2, "", refused.c_str()},
           argument_case{"--help --version", 2, "", refused.c_str()},
           argument_case{"-", 2, "", refused.c_str()},
           argument_case{"''", 2, "", refused.c_str()},
           argument_case{"build.log", 2, "", refused.c_str()},
       }) {
    EXPECT_EQ(shell(std::string("\"$DIAGSTREAM\" ") + c.arguments + " < build.log > out 2> err"),
              c.status)
        << c.arguments;
    EXPECT_TRUE(read_file(dir_ / "out").starts_with(c.out_starts_with)) << c.arguments;
    EXPECT_EQ(read_file(dir_ / "err"), c.err) << c.arguments;
  }
  EXPECT_EQ(shell("\"$DIAGSTREAM\" --help > /dev/full"), 1);
}

// Status 3, no output and no message where not a single allocation succeeds.
TEST_F(end_to_end, no_memory_at_all_gives_status_3_and_nothing_else) {
  if (built_with_sanitizer)
    GTEST_SKIP() << "a sanitizer's allocator cannot be replaced; "
                    "cmake --workflow --preset test runs this test";
  write_file(dir_ / "build.log", log_text);
  const program_end end = run_program(DIAGSTREAM_BINARY, dir_ / "build.log", dir_ / "out",
                                      dir_ / "err", {"LD_PRELOAD=" FAILING_MALLOC_LIBRARY});
  EXPECT_EQ(end.signal, 0);
  EXPECT_EQ(end.status, 3);
  EXPECT_EQ(read_file(dir_ / "out"), "");
  EXPECT_EQ(read_file(dir_ / "err"), "");
}

// From an address-space limit under which the program cannot even be loaded
// to one under which it runs: every limit between gives a complete run, or
// status 3 with no output, never a signal, a message or a cut stream.
TEST_F(end_to_end, address_space_limits_give_status_3_or_a_complete_run) {
  if (built_with_sanitizer)
    GTEST_SKIP() << "a sanitizer reserves far more address space; "
                    "cmake --workflow --preset test runs this test";
  write_file(dir_ / "build.log", log_text);
  const auto run_under = [&](rlim_t bytes) {
    return run_program(DIAGSTREAM_BINARY, dir_ / "build.log", dir_ / "out", dir_ / "err", {},
                       limit(RLIMIT_AS, bytes));
  };
  const auto complete = [&](const program_end& end) {
    return end.status == 0 && read_file(dir_ / "out") == log_stream;
  };
  // The lowest limit (in pages) that gives a complete run.
  constexpr rlim_t page = 4096;
  rlim_t low = 0, high = 1 << 16;  // 256 MiB
  ASSERT_TRUE(complete(run_under(high * page)));
  while (high - low > 1) {
    const rlim_t middle = (low + high) / 2;
    (complete(run_under(middle * page)) ? high : low) = middle;
  }
  int no_memory_runs = 0, not_loaded_runs = 0;
  for (rlim_t pages = high > 512 ? high - 512 : 0; pages < high + 64; ++pages) {
    const program_end end = run_under(pages * page);
    const std::string out = read_file(dir_ / "out");
    const std::string err = read_file(dir_ / "err");
    if (end.status == 127 && out.empty()) {
      ++not_loaded_runs;  // the loader could not map the program or a library
      continue;
    }
    if (complete(end) && err.empty()) continue;
    ASSERT_TRUE(end.status == 3 && out.empty() && err.empty())
        << "limit " << pages * page << ": status " << end.status << ", signal " << end.signal
        << ", " << out.size() << " bytes out, errors: " << err;
    ++no_memory_runs;
  }
  EXPECT_GT(no_memory_runs, 0) << "no limit left too little for the working area";
  EXPECT_GT(not_loaded_runs, 0) << "the scan did not start low enough";
}

TEST_F(end_to_end, file_size_limit_gives_status_1_and_what_fitted) {
  std::string big;
  for (int i = 1; i <= 5000; ++i) big += "f.c(" + std::to_string(i) + "): error e\n";
  write_file(dir_ / "big.log", big);
  ASSERT_EQ(run_program(DIAGSTREAM_BINARY, dir_ / "big.log", dir_ / "whole", dir_ / "err").status,
            0);
  const std::string whole = read_file(dir_ / "whole");
  ASSERT_GT(whole.size(), 40000u);
  const program_end end = run_program(DIAGSTREAM_BINARY, dir_ / "big.log", dir_ / "out",
                                      dir_ / "err", {}, limit(RLIMIT_FSIZE, 1000));
  EXPECT_EQ(end.signal, 0);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(read_file(dir_ / "out"), whole.substr(0, 1000));
  EXPECT_EQ(read_file(dir_ / "err"), "");
}

// O_DIRECT refuses reads not aligned to the device's blocks; the filter reads
// such an input all the same. Skipped where no folder at hand allows O_DIRECT
// (tmpfs refuses it).
TEST_F(end_to_end, o_direct_input_is_read) {
  std::string log;
  while (log.size() < 100000) log += log_text + "\n";
  std::string expected_records = file("main.c");
  for (std::size_t i = 0; i * (log_text.size() + 1) < log.size(); ++i)
    expected_records += (i == 0 ? "" : file("main.c")) + message(12, "warning value truncated") +
                        message(40, "error missing ;") + file("util.c") +
                        message(7, "error undefined x");
  for (const fs::path& folder : {dir_, fs::current_path()}) {
    const fs::path input = folder / ("o-direct-" + std::to_string(::getpid()) + ".log");
    write_file(input, log);
    const int fd = ::open(input.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0) {
      fs::remove(input);
      continue;
    }
    const program_end end =
        wait_for_program(start_program(DIAGSTREAM_BINARY, fd, dir_ / "out", dir_ / "err"));
    ::close(fd);
    fs::remove(input);
    EXPECT_EQ(end.status, 0) << "input in " << folder;
    const std::string out = read_file(dir_ / "out");
    EXPECT_EQ(out.size(), stream(expected_records).size()) << "input in " << folder;
    EXPECT_TRUE(out == stream(expected_records)) << "input in " << folder;
    return;
  }
  GTEST_SKIP() << "no folder here allows O_DIRECT";
}

// The real OS layer on a non-blocking pipe: reads that find it empty wait for
// the writer instead of ending the input or failing.
TEST_F(end_to_end, non_blocking_pipe_is_read_to_its_end) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(pipe_fds[0], F_SETFL, ::fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK), 0);
  const pid_t pid = start_program(DIAGSTREAM_BINARY, pipe_fds[0], dir_ / "out", dir_ / "err");
  // In pieces, each once the filter has taken the one before, so that it
  // finds the pipe empty between them.
  for (std::size_t at = 0; at < log_text.size(); at += 20) {
    const std::string piece = log_text.substr(at, 20);
    ASSERT_EQ(::write(pipe_fds[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    int unread = 1;
    for (int tries = 0; tries < 2000 && unread > 0; ++tries) {
      ::usleep(1000);
      if (::ioctl(pipe_fds[0], FIONREAD, &unread) != 0) break;
    }
    if (unread > 0) break;  // the filter has stopped reading
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  const program_end end = wait_for_program(pid);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(read_file(dir_ / "out"), log_stream);
  EXPECT_EQ(read_file(dir_ / "err"), "");
}

// The dump on a record that never ends: it stops at the bound and reports the
// record, with the memory of a run on a short stream.
TEST_F(end_to_end, dump_memory_flat_on_a_record_without_end) {
  const auto run_dump_on = [&](std::size_t text_bytes) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return program_end{};
    const pid_t pid = start_program(DUMP_BINARY, pipe_fds[0], dir_ / "out", dir_ / "err");
    ::close(pipe_fds[0]);
    const auto old_handler = std::signal(SIGPIPE, SIG_IGN);  // the dump may stop reading
    std::string bytes = header() + file("a.c") + std::string(1, '\0');
    for (std::size_t sent = 0; sent < text_bytes;) {
      const std::size_t n = std::min<std::size_t>(std::size_t{1} << 16, text_bytes - sent);
      bytes.append(n, 'x');
      if (::write(pipe_fds[1], bytes.data(), bytes.size()) < 0) break;
      bytes.clear();
      sent += n;
    }
    ::close(pipe_fds[1]);
    std::signal(SIGPIPE, old_handler);
    return wait_for_program(pid);
  };
  const program_end small = run_dump_on(1000);
  EXPECT_EQ(small.status, 1);
  EXPECT_NE(read_file(dir_ / "err").find("record cut off"), std::string::npos)
      << read_file(dir_ / "err");
  const program_end endless = run_dump_on(std::size_t{256} << 20);
  EXPECT_EQ(endless.status, 1);
  EXPECT_NE(read_file(dir_ / "err").find("malformed stream at byte 15: record longer than"),
            std::string::npos)
      << read_file(dir_ / "err");
  EXPECT_LT(endless.peak_rss_kib - small.peak_rss_kib, 8 * 1024)
      << "peak RSS " << endless.peak_rss_kib << " KiB against " << small.peak_rss_kib << " KiB";
}

TEST_F(end_to_end, shipped_examples_give_their_streams) {
  for (const char* name : {"keyword", "starred"}) {
    const fs::path example = fs::path(EXAMPLES_DIR) / (std::string(name) + ".txt");
    const fs::path expected = fs::path(EXAMPLES_DIR) / (std::string(name) + ".stream");
    ASSERT_EQ(shell("\"$DIAGSTREAM\" < '" + example.string() + "' > out"), 0);
    EXPECT_EQ(read_file(dir_ / "out"), read_file(expected)) << name;
    EXPECT_TRUE(well_formed(read_file(dir_ / "out"))) << name;
  }
}

}  // namespace
}  // namespace diagstream::testing

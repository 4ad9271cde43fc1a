// Runs built programs as a user would, through bash, in a scratch folder, or
// directly where the test sets limits, signals or the kind of standard input.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace diagstream::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A folder of its own for one test, removed with it.
class scratch_folder {
 public:
  explicit scratch_folder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("diagstream-test-" + std::to_string(::getpid()) + "-" + name)) {
    std::filesystem::create_directories(path_);
  }
  ~scratch_folder() { std::filesystem::remove_all(path_); }
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Runs `command` with bash in the folder, DIAGSTREAM and DUMP naming the
  // built programs; returns its exit status.
  int shell(const std::string& command) const {
    write_file(path_ / "command.sh", "DIAGSTREAM='" DIAGSTREAM_BINARY
                                     "'\n"
                                     "DUMP='" DUMP_BINARY "'\n" +
                                         command + "\n");
    const std::string run = "cd '" + path_.string() + "' && bash command.sh";
    const int status = std::system(run.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string read(const std::string& name) const { return read_file(path_ / name); }
  void write(const std::string& name, const std::string& bytes) const {
    write_file(path_ / name, bytes);
  }

 private:
  std::filesystem::path path_;
};

// A test with a scratch folder of its own, named after the test, in which the
// built programs are run with `shell`.
class scratch_test : public ::testing::Test {
 protected:
  int shell(const std::string& command) { return folder_.shell(command); }
  std::string read(const std::string& name) { return folder_.read(name); }
  void write(const std::string& name, const std::string& bytes) { folder_.write(name, bytes); }

  scratch_folder folder_{
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
      "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

// Whether this build runs under a sanitizer, whose run-time wants far more
// address space than a limit leaves and its own allocator.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool built_with_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr bool built_with_sanitizer = true;
#else
inline constexpr bool built_with_sanitizer = false;
#endif
#else
inline constexpr bool built_with_sanitizer = false;
#endif

// How a program started by `start_program` ended.
struct program_end {
  int status = -1;  // exit status, or -1 where a signal ended it
  int signal = 0;   // the signal that ended it, or 0
  long peak_rss_kib = 0;
};

// What the child does between fork and exec: set limits, nothing that
// allocates.
using child_setup = std::function<void()>;

// Starts `program` with no arguments, standard input from `input_fd`, output
// and errors into the named files, signals at their defaults, `extra_env`
// added to the environment.
inline pid_t start_program(const std::string& program, int input_fd,
                           const std::filesystem::path& output, const std::filesystem::path& errors,
                           const std::vector<std::string>& extra_env = {},
                           const child_setup& setup = {}) {
  std::vector<std::string> env_strings(extra_env);
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  std::vector<char*> env;
  for (std::string& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program_copy = program;
  char* argv[] = {program_copy.data(), nullptr};
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(input_fd, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    // The test process may ignore these; the program must set them itself.
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    if (setup) setup();
    ::execve(argv[0], argv, env.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  return pid;
}

inline program_end wait_for_program(pid_t pid) {
  int status = 0;
  rusage usage{};
  program_end end;
  if (::wait4(pid, &status, 0, &usage) != pid) return end;
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  end.peak_rss_kib = usage.ru_maxrss;
  return end;
}

// Runs `program` with standard input from the file `input`.
inline program_end run_program(const std::string& program, const std::filesystem::path& input,
                               const std::filesystem::path& output,
                               const std::filesystem::path& errors,
                               const std::vector<std::string>& extra_env = {},
                               const child_setup& setup = {}) {
  const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {};
  const pid_t pid = start_program(program, in, output, errors, extra_env, setup);
  ::close(in);
  return wait_for_program(pid);
}

// A child setup that sets one resource limit.
inline child_setup limit(int resource, rlim_t value) {
  return [resource, value] {
    const rlimit l{value, value};
    if (::setrlimit(resource, &l) != 0) ::_exit(126);
  };
}

}  // namespace diagstream::testing

// Runs built programs as a user would, through bash, in a scratch folder.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
    write_file(path_ / "command.sh", "DIAGSTREAM='" DIAGSTREAM_BINARY "'\n"
                                     "DUMP='" DUMP_BINARY "'\n" + command + "\n");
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

}  // namespace diagstream::testing

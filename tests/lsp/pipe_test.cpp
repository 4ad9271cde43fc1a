// The whole server, OS layer included, in-process over pipes: real files in a
// scratch folder, watched with inotify and by polling.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "lsp/posix_host.h"
#include "lsp_messages.h"
#include "stream_builder.h"

namespace diagstream::testing {
namespace {

namespace fs = std::filesystem;
using test_clock = lsp::clock;

// Only a guard against a hang; no test depends on how fast anything is.
constexpr int give_up_ms = 30000;

class served_over_pipes {
 public:
  served_over_pipes(const fs::path& folder, bool poll_only) : watcher_(poll_only) {
    int to_server[2], from_server[2];
    if (::pipe(to_server) != 0 || ::pipe(from_server) != 0) throw std::runtime_error("pipe");
    to_server_ = to_server[1];
    from_server_ = from_server[0];
    lsp::server_options options;
    options.current_directory = folder.string();
    server_ = std::make_unique<lsp::server>(options, source_);
    thread_ = std::thread([this, in = to_server[0], out = from_server[1]] {
      status_ = lsp::serve(*server_, watcher_, in, out);
      ::close(in);
      ::close(out);
    });
  }
  ~served_over_pipes() {
    close_input();
    thread_.join();
    ::close(from_server_);
  }

  void send(const json& message) {
    const std::string bytes = framed_json(message);
    ASSERT_EQ(::write(to_server_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_input() {
    if (to_server_ >= 0) ::close(to_server_);
    to_server_ = -1;
  }
  // Reads messages until `done` says so; false if the server went quiet or
  // ended first.
  bool wait_for(const std::function<bool(const json&)>& done) {
    for (;;) {
      for (json& m : unframe(pending_)) queue_.push_back(std::move(m));
      while (!queue_.empty()) {
        json m = std::move(queue_.front());
        queue_.erase(queue_.begin());
        received.push_back(m);
        if (is_method(m, "textDocument/publishDiagnostics"))
          documents[m["params"]["uri"]] = m["params"]["diagnostics"];
        if (done(m)) return true;
      }
      pollfd in{from_server_, POLLIN, 0};
      if (::poll(&in, 1, give_up_ms) != 1) return false;
      char buffer[4096];
      const ssize_t n = ::read(from_server_, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  int finish() {
    thread_.join();
    thread_ = std::thread([] {});
    return status_;
  }

  std::vector<json> received;
  std::map<std::string, json> documents;

 private:
  lsp::posix_stream_source source_;
  lsp::stream_watcher watcher_;
  std::unique_ptr<lsp::server> server_;
  std::thread thread_;
  int status_ = -1;
  int to_server_ = -1;
  int from_server_ = -1;
  std::string pending_;
  std::vector<json> queue_;  // received, not looked at yet
};

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class over_pipes : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("diagstream-lsp-" + std::to_string(::getpid()) +
                                           (GetParam() ? "-poll" : "-inotify"));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    ::chmod((folder_ / "build.msg").c_str(), 0644);
    fs::remove_all(folder_);
  }
  std::string uri(const std::string& name) const { return "file://" + (folder_ / name).string(); }

  fs::path folder_;
};

TEST_P(over_pipes, follows_the_stream_file_through_its_changes) {
  const fs::path stream_file = folder_ / "build.msg";
  write_file(stream_file,
             stream(file("a.c") + message(3, "error a") + file("b.c") + message(4, "warning b")));
  served_over_pipes lsp(folder_, GetParam());
  lsp.send(request(1, "initialize", {{"rootUri", "file://" + folder_.string()}}));
  lsp.send(notification("initialized"));
  ASSERT_TRUE(lsp.wait_for([&](const json&) { return lsp.documents.size() == 2; }));
  EXPECT_EQ(lsp.documents[uri("a.c")][0]["range"]["start"]["line"], 2);
  EXPECT_EQ(lsp.documents[uri("b.c")][0]["severity"], 2);

  // Replaced by a rename, as an editor or `mv` does.
  write_file(folder_ / "new.msg", stream(file("c.c") + message(1, "error c")));
  fs::rename(folder_ / "new.msg", stream_file);
  ASSERT_TRUE(lsp.wait_for([&](const json&) {
    return lsp.documents[uri("a.c")].empty() && lsp.documents[uri("b.c")].empty() &&
           lsp.documents.contains(uri("c.c"));
  }));

  // Written again in place, as `make | diagstream > build.msg` does.
  // A fatal error is an Error to the client.
  write_file(stream_file, stream(file("d.c") + message(9, "fatal d", fatal_class)));
  ASSERT_TRUE(lsp.wait_for([&](const json&) {
    return lsp.documents[uri("c.c")].empty() && lsp.documents.contains(uri("d.c"));
  }));
  EXPECT_EQ(lsp.documents[uri("d.c")][0]["severity"], 1);

  // A folder in its place, then a FIFO: said, and the set is emptied.
  fs::remove(stream_file);
  fs::create_directory(stream_file);
  auto said = [](std::string text) {
    return [text](const json& m) {
      return is_method(m, "window/showMessage") &&
             m["params"]["message"].get<std::string>().find(text) != std::string::npos;
    };
  };
  ASSERT_TRUE(lsp.wait_for(said("is a folder")));
  ASSERT_TRUE(lsp.wait_for([&](const json&) { return lsp.documents[uri("d.c")].empty(); }));
  fs::remove(stream_file);
  ASSERT_EQ(::mkfifo(stream_file.c_str(), 0644), 0);
  ASSERT_TRUE(lsp.wait_for(said("is not a regular file")));
  fs::remove(stream_file);

  if (::geteuid() != 0) {  // root reads any file
    write_file(stream_file, stream(""));
    ::chmod(stream_file.c_str(), 0);
    ASSERT_TRUE(lsp.wait_for(said("Permission denied")));
  }

  lsp.send(request(2, "shutdown"));
  ASSERT_TRUE(lsp.wait_for([](const json& m) { return m.value("id", json()) == 2; }));
  lsp.send(notification("exit"));
  EXPECT_EQ(lsp.finish(), 0);
}

TEST_P(over_pipes, a_stream_file_that_appears_later_is_read) {
  served_over_pipes lsp(folder_, GetParam());
  lsp.send(request(1, "initialize", {{"rootUri", "file://" + folder_.string()}}));
  lsp.send(notification("initialized"));
  ASSERT_TRUE(lsp.wait_for([](const json& m) { return is_method(m, "window/logMessage"); }));
  EXPECT_NE(lsp.received.back()["params"]["message"].get<std::string>().find("does not exist yet"),
            std::string::npos);
  write_file(folder_ / "build.msg", stream(file("late.c") + message(2, "error")));
  ASSERT_TRUE(lsp.wait_for([&](const json&) { return lsp.documents.contains(uri("late.c")); }));
}

// build.msg a symbolic link to the build folder's stream: a write through it
// lands in the other folder, and is seen all the same.
TEST_P(over_pipes, a_stream_file_behind_a_symbolic_link_is_followed) {
  fs::create_directories(folder_ / "out");
  write_file(folder_ / "out" / "build.msg", stream(file("first.c") + message(1, "error")));
  fs::create_symlink(fs::path("out") / "build.msg", folder_ / "build.msg");
  served_over_pipes lsp(folder_, GetParam());
  lsp.send(request(1, "initialize", {{"rootUri", "file://" + folder_.string()}}));
  lsp.send(notification("initialized"));
  ASSERT_TRUE(lsp.wait_for([&](const json&) { return lsp.documents.contains(uri("first.c")); }));
  write_file(folder_ / "out" / "build.msg", stream(file("second.c") + message(2, "error")));
  ASSERT_TRUE(lsp.wait_for([&](const json&) {
    return lsp.documents.contains(uri("second.c")) && lsp.documents[uri("first.c")].empty();
  }));
}

TEST_P(over_pipes, the_input_ending_without_shutdown_ends_with_status_1) {
  served_over_pipes lsp(folder_, GetParam());
  lsp.send(request(1, "initialize", {{"rootUri", "file://" + folder_.string()}}));
  ASSERT_TRUE(lsp.wait_for([](const json& m) { return m.value("id", json()) == 1; }));
  lsp.close_input();
  EXPECT_EQ(lsp.finish(), 1);
}

TEST(posix_stream_source, a_file_replaced_or_cut_while_read_is_told_apart) {
  const fs::path folder =
      fs::temp_directory_path() / ("diagstream-lsp-source-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path path = folder / "build.msg";
  const std::string bytes(300 * 1024, 'x');  // several pieces of the source's buffer
  struct row {
    const char* name;
    std::function<void()> during_read;
    lsp::read_outcome::kind expected;
  };
  const std::vector<row> rows = {
      {"untouched", [] {}, lsp::read_outcome::kind::read},
      {"appended to", [&] { std::ofstream(path, std::ios::app) << "more"; },
       lsp::read_outcome::kind::read},
      {"renamed over",
       [&] {
         write_file(folder / "new.msg", "new");
         fs::rename(folder / "new.msg", path);
       },
       lsp::read_outcome::kind::changed_while_read},
      {"removed", [&] { fs::remove(path); }, lsp::read_outcome::kind::changed_while_read},
      {"cut shorter", [&] { fs::resize_file(path, 10); },
       lsp::read_outcome::kind::changed_while_read},
  };
  for (const row& r : rows) {
    write_file(path, bytes);
    lsp::posix_stream_source source;
    bool first = true;
    const auto outcome =
        source.read(path.string(), 0, ~std::uint64_t{0}, std::nullopt, [&](std::string_view) {
          if (first) r.during_read();
          first = false;
          return true;
        });
    EXPECT_EQ(outcome.what, r.expected) << r.name;
  }
  fs::remove_all(folder);
}

// A file whose size says 0 while it gives bytes (/proc, /sys): read to its
// end once, as it is, and not taken for one cut while read, again and again.
TEST(posix_stream_source, a_file_whose_size_tells_nothing_is_read_once_as_it_is) {
  if (::access("/proc/version", R_OK) != 0) GTEST_SKIP() << "no /proc/version";
  class counted final : public lsp::stream_source {
   public:
    lsp::read_outcome read(const std::string& path, std::uint64_t from, std::uint64_t limit,
                           const std::optional<lsp::file_identity>& expected,
                           const std::function<bool(std::string_view)>& sink) override {
      ++reads;
      return real.read(path, from, limit, expected, sink);
    }
    // Checking what was read is not another reading.
    lsp::read_outcome read_again(const std::string& path, std::uint64_t from, std::uint64_t limit,
                                 const lsp::file_identity& expected,
                                 const std::function<bool(std::string_view)>& sink) override {
      return real.read(path, from, limit, expected, sink);
    }
    lsp::posix_stream_source real;
    int reads = 0;
  } source;
  lsp::server_options options;
  options.current_directory = "/";
  lsp::server server(options, source);
  test_clock::time_point now{};
  server.receive(framed_json(request(1, "initialize",
                                     {{"initializationOptions", {{"stream", "/proc/version"}}}})) +
                     framed_json(notification("initialized")),
                 now);
  for (int i = 0; i < 100; ++i) {
    now += std::chrono::milliseconds(100);
    server.run_due(now);
  }
  std::string output = server.take_output();
  const std::vector<json> messages = unframe(output);
  std::vector<json> shown;
  for (const json& m : messages)
    if (is_method(m, "window/showMessage")) shown.push_back(m);
  // Not a stream: said once, with the reason.
  ASSERT_EQ(shown.size(), 1u) << json(messages).dump();
  EXPECT_NE(shown[0]["params"]["message"].get<std::string>().find("malformed stream at byte 0"),
            std::string::npos);
  EXPECT_EQ(source.reads, 1);
  EXPECT_FALSE(server.next_due());
}

INSTANTIATE_TEST_SUITE_P(watching, over_pipes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "polling" : "inotify"; });

}  // namespace
}  // namespace diagstream::testing

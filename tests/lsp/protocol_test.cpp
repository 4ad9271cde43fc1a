// The server's core driven in-process: bytes in, messages out, the stream
// file through a scripted source and time handed in.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "case_names.h"
#include "diagnostics/file_names.h"
#include "lsp/server.h"
#include "lsp_messages.h"
#include "stream_builder.h"

namespace diagstream::testing {
namespace {

using lsp::clock;
using lsp::read_outcome;
using namespace std::chrono_literals;

// An in-memory map stands in for the file system, so a test decides what each reading meets:
// bytes, a failure, or a change halfway through. The server under test keeps referring to this
// object, so what a test alters here is what the next reading finds.
class scripted_source final : public lsp::stream_source {
 public:
  struct file {
    // serve() goes on to the bytes only while this is kind::read, which is what a default-made
    // outcome has to mean for put() to give a readable file. Any other kind is handed back as it
    // is, with the bytes left untouched.
    read_outcome outcome;
    std::string bytes;
    // put() gives a fresh number and rewrite() keeps the old one. That difference is how a test
    // chooses between a file renamed into place and one cut and written again.
    std::uint64_t inode = 0;
  };
  read_outcome read(const std::string& path, std::uint64_t from, std::uint64_t limit,
                    const std::optional<lsp::file_identity>& expected,
                    const std::function<bool(std::string_view)>& sink) override {
    // Counted here and not in read_again(), so `reads` and `last_from` tell of readings through
    // read() alone. The debounce and growing-stream tests would give other figures if a second
    // look at the bytes were counted too.
    ++reads;
    last_from = from;
    return serve(path, from, limit, expected, sink);
  }
  read_outcome read_again(const std::string& path, std::uint64_t from, std::uint64_t limit,
                          const lsp::file_identity& expected,
                          const std::function<bool(std::string_view)>& sink) override {
    return serve(path, from, limit, expected, sink);
  }
  // A new file (as renamed into place) at `path`.
  void put(const std::string& path, std::string bytes) {
    // The whole entry is replaced, so a failure scripted for this path earlier is dropped along
    // with the old bytes. The counter is raised before use, so the first file gets 1 and no number
    // comes twice from here.
    files[path] = {{}, std::move(bytes), ++inodes};
  }
  // The same file written again in place (`> path`).
  void rewrite(const std::string& path, std::string bytes) { files[path].bytes = std::move(bytes); }

  std::map<std::string, file> files;
  int reads = 0;
  std::uint64_t last_from = 0;  // where the last read() began
  // Called once, when a read has handed on bytes up to this offset.
  std::pair<std::uint64_t, std::function<void()>> when_read_to;

 private:
  // Both kinds of reading end up here. The order of the checks matters: a missing path first, then
  // a scripted failure, then the identity, and only after these does the sink see a byte.
  read_outcome serve(const std::string& path, std::uint64_t from, std::uint64_t limit,
                     const std::optional<lsp::file_identity>& expected,
                     const std::function<bool(std::string_view)>& sink) {
    const auto it = files.find(path);
    if (it == files.end()) return {read_outcome::kind::missing, "No such file or directory"};
    const file& f = it->second;
    if (f.outcome.what != read_outcome::kind::read) return f.outcome;
    read_outcome outcome;
    // The first half is the same for all files, so two identities differ exactly when their inodes
    // do.
    outcome.file = {1, f.inode};
    // A file shorter than the offset counts as replaced even with its inode kept, since what was
    // read before cannot all be there still. One cut and written again to the same size or longer
    // passes this check, and the server has to notice that from the bytes.
    if (expected && (*expected != outcome.file || f.bytes.size() < from))
      return read_outcome::kind::replaced;
    // In small pieces, as a file being written is met; read from the file
    // as it is at each piece.
    std::uint64_t at = from;
    // The size is asked for again at each piece because the when_read_to callback may have swapped
    // the bytes since the last one. A reading can therefore hold the start of one version and the
    // end of another, which is what the in-place test needs.
    while (at < from + limit && at < it->second.bytes.size()) {
      // At most 7 bytes go out at a time, copied so that the view given to the sink does not
      // depend on the map's string. With 20 bytes, from 0 and a limit of 10, the pieces are 7 and
      // 3 bytes.
      const std::string piece =
          it->second.bytes.substr(at, static_cast<std::size_t>(
                                          std::min<std::uint64_t>(7, from + limit - at)));
      at += piece.size();
      if (!sink(piece)) break;
      // The callback is taken out of the pair before it runs, so it runs once though later pieces
      // are past the offset too. It comes after the sink, so the bytes up to that point are
      // already with the server when the file changes.
      if (when_read_to.second && at >= when_read_to.first)
        std::exchange(when_read_to.second, nullptr)();
    }
    // Taken after the loop, so a rewrite made during the reading shows in the size reported.
    outcome.size = it->second.bytes.size();
    // A slice that fills its limit does not claim the end, even when the file stops right there.
    // For 14 bytes and a limit of 14 this gives false; the next slice, from 14, hands on nothing
    // and gives true.
    outcome.at_end = at < from + limit;
    return outcome;
  }
  std::uint64_t inodes = 0;
};

// With this root a test's stream file is looked for at /ws/build.msg. Parameters without a usable
// root fall back on the session's /cwd instead, so the path given to put() has to match the
// parameters used.
const json default_initialize = {{"rootUri", "file:///ws"}, {"capabilities", json::object()}};

// One server with its source, its clock and the output not yet taken. Time stands still except in
// advance(), so readings happen when a test says so and no test sleeps.
struct session {
  // The inner parentheses make this a comma expression within one argument: the directory is set
  // first, then the options are moved on. A current_directory given by the caller is overwritten.
  explicit session(lsp::server_options options = {})
      : server((options.current_directory = "/cwd", std::move(options)), source) {}

  std::vector<json> send(const std::string& bytes) {
    server.receive(bytes, now);
    return take();
  }
  std::vector<json> send(const json& message) { return send(framed_json(message)); }
  std::vector<json> take() {
    // Output is added to what was left over and the messages are cut out of `pending`. Tests that
    // expect an empty list later rely on a message being handed out once.
    pending += server.take_output();
    return unframe(pending);
  }
  // initialize, initialized and the first reading.
  std::vector<json> start(const json& params = default_initialize) {
    // Both messages go in together and the first reply has to be the answer to initialize.
    // Whatever else the server says to these two is not returned, only what advance() brings, so a
    // test interested in it sends them itself, as the defaultLevel test does.
    auto replies = send(framed_json(request(1, "initialize", params)) +
                        framed_json(notification("initialized")));
    EXPECT_EQ(replies.at(0)["id"], 1);
    replies.erase(replies.begin());
    return advance(0ms);
  }
  // Time passes by `d`, and what is due by then is done: a reading slice
  // after slice.
  std::vector<json> advance(clock::duration d) {
    now += d;
    // run_due() is called at least once, then again while something is due at or before `now`. A
    // long reading is thus finished within one call, and advance(0ms) is enough for the first one.
    // The loop relies on the server setting a retry later than `now`, or it would not end.
    do { server.run_due(now); } while (server.next_due() && *server.next_due() <= now);
    return take();
  }
  // Waiting max_wait covers the quiet time after this one change, so the reading is done when the
  // messages are returned.
  std::vector<json> changed_and_read() {
    server.stream_changed(now);
    return advance(lsp::max_wait);
  }

  // Declared before the server because members are built in this order and torn down in reverse:
  // the source is there before the server gets it and outlives it.
  scripted_source source;
  lsp::server server;
  clock::time_point now{};
  std::string pending;
};

// A later publication for a URI overwrites an earlier one, as it does in a client. A document that
// was emptied is still in the map, with an empty array, so an empty map means that nothing was
// published, not that no diagnostics remain.
std::map<std::string, json> published(const std::vector<json>& messages) {
  std::map<std::string, json> by_uri;
  for (const json& m : messages)
    if (is_method(m, "textDocument/publishDiagnostics"))
      by_uri[m["params"]["uri"]] = m["params"]["diagnostics"];
  return by_uri;
}

std::vector<json> with_method(const std::vector<json>& messages, std::string_view method) {
  std::vector<json> found;
  for (const json& m : messages)
    if (is_method(m, method)) found.push_back(m);
  return found;
}

// Messages with a method are passed over, so a request from the server that happened to use the
// same id is not taken for an answer. The pointer leads into `messages`, which must outlive it;
// null means no answer.
const json* response(const std::vector<json>& messages, const json& id) {
  for (const json& m : messages)
    if (!m.contains("method") && m.contains("id") && m["id"] == id) return &m;
  return nullptr;
}

// --- Bad input: every row gets its answer, and the connection goes on.

struct bad_input_case {
  std::string name;
  std::string bytes;
  // When set, the bytes are the first the server sees, and the request sent after them is
  // initialize itself, the one it can accept at that point.
  bool before_initialize;
  // Expected: an error response with this code and id, or a logged message
  // containing `logged`, or (neither) nothing at all.
  std::optional<int> error_code;
  // Null where no usable id could be read from the message. A request that is wrong in another way
  // gets its own id back, such as 5 for the one without "jsonrpc".
  json error_id;
  std::string logged;
};

// GoogleTest finds this by its name and signature when it describes a parameter. The excerpt keeps
// failures readable, since some rows hold hundreds of thousands of bytes.
void PrintTo(const bad_input_case& c, std::ostream* os) {
  *os << (c.before_initialize ? "before initialize, " : "") << "bytes " << excerpt(c.bytes);
}

// These three makers each fill in one of the expectations and leave the others unset, so a row
// cannot ask for both an error response and a logged message.
bad_input_case answered(std::string name, std::string bytes, int code, json id = nullptr,
                        bool before_initialize = false) {
  return {std::move(name), std::move(bytes), before_initialize, code, std::move(id), ""};
}
bad_input_case logged(std::string name, std::string bytes, std::string text) {
  return {std::move(name), std::move(bytes), false, std::nullopt, nullptr, std::move(text)};
}
bad_input_case ignored(std::string name, std::string bytes, bool before_initialize = false) {
  return {std::move(name), std::move(bytes), before_initialize, std::nullopt, nullptr, ""};
}

std::vector<bad_input_case> bad_inputs() {
  // One byte over the limit, and the row's Content-Length states the true size. The server has to
  // pass over the whole body to find the next header, not merely refuse the message.
  const std::string big(lsp::max_content_length + 1, ' ');
  // Well-formed JSON, 100000 arrays deep, so it is refused for its depth with -32600 and not as a
  // parse error. A parser that recursed without a bound could run out of stack here.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  // Text that is no JSON at all gives -32700, JSON that is no valid request -32600, a valid
  // request for an unknown method -32601, and one sent too early -32002. Notifications and
  // responses get no answer, even unknown or early ones.
  return {
      answered("malformed_json", framed("{\"jsonrpc\":\"2.0\",\"id\":"), -32700),
      answered("json_not_an_object", framed("[1,2]"), -32600),
      answered("deeply_nested_json", framed(deep), -32600),
      answered("invalid_utf8", framed("{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"\xff\"}"),
               -32700),
      answered("id_of_wrong_type",
               framed_json(json{{"jsonrpc", "2.0"}, {"id", {{"x", 1}}}, {"method", "m"}}), -32600),
      answered("no_jsonrpc", framed_json(json{{"id", 5}, {"method", "shutdown"}}), -32600, 5),
      answered("method_not_a_string",
               framed_json(json{{"jsonrpc", "2.0"}, {"id", 6}, {"method", 7}}), -32600, 6),
      answered("no_method", framed_json(json{{"jsonrpc", "2.0"}, {"id", 7}}), -32600, 7),
      answered("unknown_request", framed_json(request(8, "workspace/symbol")), -32601, 8),
      answered("dollar_request", framed_json(request(9, "$/unknown")), -32601, 9),
      answered("string_id", framed_json(json{{"jsonrpc", "2.0"}, {"id", "abc"}, {"method", "x"}}),
               -32601, "abc"),
      answered("initialize_twice", framed_json(request(10, "initialize", default_initialize)),
               -32600, 10),
      answered("request_before_initialize", framed_json(request(11, "shutdown")), -32002, 11, true),
      answered("empty_content", "Content-Length: 0\r\n\r\n", -32700),
      ignored("unknown_notification", framed_json(notification("textDocument/didChange"))),
      ignored("cancel_notification", framed_json(notification("$/cancelRequest", {{"id", 1}}))),
      ignored("response_from_client",
              framed_json(json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", 3}})),
      ignored("notification_before_initialize", framed_json(notification("initialized")), true),
      logged("no_content_length", "Content-Type: application/json\r\n\r\n{}",
             "without Content-Length"),
      logged("content_length_not_a_number", "Content-Length: twelve\r\n\r\n{}", "not a number"),
      logged("content_length_overflows", "Content-Length: 99999999999999999999999\r\n\r\n{}",
             "not a number"),
      logged("content_length_negative", "Content-Length: -5\r\n\r\n", "not a number"),
      logged("two_content_lengths", "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
             "two different"),
      logged("header_line_without_colon", "Content-Length 2\r\n\r\n{}", "colon"),
      logged("header_block_too_long", std::string(lsp::max_header_length + 100, 'x'),
             "header block longer"),
      logged("message_over_the_limit",
             "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, "over the limit"),
  };
}

class bad_input : public ::testing::TestWithParam<bad_input_case> {};

TEST_P(bad_input, is_answered_and_the_connection_goes_on) {
  const bad_input_case& c = GetParam();
  session s;
  if (!c.before_initialize) s.start();
  // A request after it must still be answered: the framing is back in step.
  const json follow_up =
      request(99, c.before_initialize ? "initialize" : "unknown/method", default_initialize);
  // Bad bytes and follow-up arrive in one call, so framing that swallowed too much would take the
  // follow-up with it and id 99 would go unanswered.
  const auto replies = s.send(c.bytes + framed_json(follow_up));

  std::vector<json> others;
  // Messages without an id, such as log messages, read as null here and so land among the others.
  for (const json& m : replies)
    if (m.value("id", json()) != 99) others.push_back(m);
  ASSERT_NE(response(replies, 99), nullptr) << "no answer after the bad input";
  if (c.error_code) {
    ASSERT_EQ(others.size(), 1u) << json(others).dump();
    EXPECT_EQ(others[0]["error"]["code"], *c.error_code);
    EXPECT_EQ(others[0]["id"], c.error_id);
    EXPECT_EQ(others[0]["jsonrpc"], "2.0");
  } else if (!c.logged.empty()) {
    ASSERT_EQ(others.size(), 1u) << json(others).dump();
    EXPECT_TRUE(is_method(others[0], "window/logMessage"));
    EXPECT_EQ(others[0]["params"]["type"], 1);
    EXPECT_NE(others[0]["params"]["message"].get<std::string>().find(c.logged), std::string::npos)
        << others[0].dump();
  } else {
    EXPECT_TRUE(others.empty()) << json(others).dump();
  }
  // finished() holds a value only once the server is to end, and then it is the exit status. Bad
  // input must not bring that about.
  EXPECT_FALSE(s.server.finished());
}

INSTANTIATE_TEST_SUITE_P(table, bad_input, ::testing::ValuesIn(bad_inputs()), by_name());

// A Content-Length shorter than its content, or header lines ended by LF
// alone, run into the next message's header block: that message is still read.
TEST(protocol, a_message_whose_header_a_bad_one_ran_into_is_answered) {
  // In the first row the 5 bytes announced cut this text short, which gives the parse error. Its
  // remainder is then read as a header line running up to the next message's real Content-Length,
  // and that message must still be found.
  const std::string body = json(request(3, "unknown/method")).dump();
  struct case_ {
    std::string bytes;
    std::vector<std::string> said;  // the error code or logged text of each message before
  };
  // In the second row bare LFs do not end the header line, so the value runs on from "2" through
  // "{}" and the next header up to its CR LF, and is no number.
  for (const case_& c : {
           case_{"Content-Length: 5\r\n\r\n" + body, {"-32700", "without Content-Length"}},
           case_{"Content-Length: 2\n\n{}", {"not a number"}},
       }) {
    // Byte by byte and all at once: getting back in step must not depend on how much of the next
    // message has already arrived.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
      session s;
      s.start();
      const std::string bytes = c.bytes + framed_json(request(77, "shutdown"));
      std::vector<json> replies;
      for (std::size_t at = 0; at < bytes.size(); at += piece)
        for (json& m : s.send(bytes.substr(at, piece))) replies.push_back(std::move(m));
      ASSERT_EQ(replies.size(), c.said.size() + 1) << c.bytes << json(replies).dump();
      for (std::size_t i = 0; i < c.said.size(); ++i)
        EXPECT_NE(replies[i].dump().find(c.said[i]), std::string::npos) << replies[i].dump();
      const json* answer = response(replies, 77);
      ASSERT_NE(answer, nullptr) << c.bytes << " in pieces of " << piece;
      EXPECT_EQ((*answer)["result"], nullptr);
    }
  }
}

TEST(protocol, a_conversation_fed_in_pieces_gives_the_same_messages) {
  // Six messages come of this, in order: the answer to initialize, a log line for the length "x",
  // -32601 for "a", -32700 for "nope", a log line for the overlong header block, and the answer to
  // shutdown. The block of 'h' runs straight into the last header with no line break between.
  const std::string bytes =
      framed_json(request(1, "initialize", default_initialize)) + "Content-Length: x\r\n\r\n" +
      framed_json(request(2, "a")) + framed(std::string("nope")) + "Content-Length: 3\r\n" +
      std::string(lsp::max_header_length, 'h') + framed_json(request(3, "shutdown"));
  session whole;
  const auto expected = whole.send(bytes);
  ASSERT_EQ(expected.size(), 6u);
  // Sizes 1 to 7 split headers, their CR LF pairs and bodies at many places, while 4096 can hold
  // several messages in one piece.
  for (const std::size_t piece : {1, 2, 3, 7, 100, 4096}) {
    session pieces;
    std::vector<json> got;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      for (json& m : pieces.send(bytes.substr(at, piece))) got.push_back(std::move(m));
    EXPECT_EQ(got, expected) << "pieces of " << piece;
  }
}

TEST(protocol, initialize_answers_with_the_capabilities_it_has) {
  session s;
  const auto replies = s.send(request(1, "initialize", default_initialize));
  ASSERT_EQ(replies.size(), 1u);
  const json& result = replies[0]["result"];
  EXPECT_EQ(result["serverInfo"]["name"], "diagstream-lsp");
  // The whole object is compared, so a capability added to the server has to be added here as
  // well. A change kind of 0 tells the client not to send edits of the text.
  EXPECT_EQ(result["capabilities"],
            json({{"textDocumentSync", {{"openClose", true}, {"change", 0}}}}));
}

TEST(protocol, initialize_with_parameters_of_odd_shapes_still_starts) {
  // None of these gives a usable root or stream name: the values have the wrong type, or the URI
  // is not a file URI. The server must then use its defaults, so both the stream file and the
  // names in it are taken from /cwd.
  for (const json& params :
       {json(5), json(nullptr), json{{"rootUri", 7}, {"initializationOptions", 3}},
        json{{"rootUri", "http://x/y"}, {"workspaceFolders", {1, 2}}},
        json{{"initializationOptions", {{"stream", {1}}, {"encoding", 2}}}}}) {
    session s;
    s.source.put("/cwd/build.msg", stream(file("a.c") + message(1, "error e")));
    const auto messages = s.start(params);
    EXPECT_EQ(published(messages).count("file:///cwd/a.c"), 1u) << params.dump();
  }
}

TEST(protocol, shutdown_then_exit_ends_with_status_0_and_refuses_requests_between) {
  session s;
  s.start();
  EXPECT_EQ(s.send(request(2, "shutdown"))[0]["result"], nullptr);
  // After shutdown even initialize is refused, as an invalid request, and the server waits for
  // exit.
  const auto after = s.send(request(3, "initialize"));
  EXPECT_EQ(after[0]["error"]["code"], -32600);
  EXPECT_FALSE(s.server.finished());
  s.send(notification("exit"));
  // An optional without a value is not equal to 0, so this also shows that exit did end the
  // server.
  EXPECT_EQ(s.server.finished(), 0);
}

TEST(protocol, exit_without_shutdown_or_input_ending_gives_status_1) {
  session by_exit;
  by_exit.start();
  by_exit.send(notification("exit"));
  EXPECT_EQ(by_exit.server.finished(), 1);

  session by_end;
  by_end.start();
  // The end of input counts as an exit: status 1 here, and 0 below, where shutdown came first.
  by_end.server.input_ended();
  EXPECT_EQ(by_end.server.finished(), 1);

  session after_shutdown;
  after_shutdown.start();
  after_shutdown.send(request(2, "shutdown"));
  after_shutdown.server.input_ended();
  EXPECT_EQ(after_shutdown.server.finished(), 0);
}

// --- What the stream file gives.

TEST(diagnostics, positions_severities_texts_and_documents_come_from_the_records) {
  lsp::server_options options;
  options.encoding = "cp437";
  session s(options);
  // A file record holds for the messages after it until the next one, so src/a.c gets two messages
  // and the other files one each.
  s.source.put("/ws/build.msg",
               stream(file("src/a.c") + message(12, "warning value truncated") +
                      message(1, "error \x81 bad") + file("C:\\x\\y.c") +
                      message(3, "Out of memory", fatal_class) + file("/abs/dir/../b c%.c") +
                      message(65535, "error named, class warning", warning_class)));
  const auto documents = published(s.start());
  ASSERT_EQ(documents.size(), 3u) << json(documents).dump();
  const json& a = documents.at("file:///ws/src/a.c");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0], json({{"range",
                         {{"start", {{"line", 11}, {"character", 0}}},
                          {"end", {{"line", 11}, {"character", 0}}}}},
                        {"severity", 2},
                        {"source", "diagstream"},
                        {"message", "warning value truncated"}}));
  EXPECT_EQ(a[1]["severity"], 1);
  EXPECT_EQ(a[1]["message"], "error \xC3\xBC bad");  // CP437 0x81 is u with diaeresis
  // Backslashes become slashes and the drive gets a slash before it, its colon left unencoded. The
  // fatal class is shown as severity 1, the same as an error.
  EXPECT_EQ(documents.at("file:///C:/x/y.c")[0]["severity"], 1);
  // The class decides, never the text.
  const json& b = documents.at("file:///abs/b%20c%25.c");
  EXPECT_EQ(b[0]["severity"], 2);
  // 65535 is the largest line a 16-bit field holds, and it must still come out as one less,
  // without wrapping.
  EXPECT_EQ(b[0]["range"]["start"]["line"], 65534);
}

TEST(diagnostics, default_level_from_older_settings_is_ignored_and_said_once) {
  session s;
  s.source.put("/ws/build.msg", stream(file("a.c") + message(1, "Undefined", error_class) +
                                       message(2, "warning w")));
  json params = default_initialize;
  params["initializationOptions"] = {{"defaultLevel", "warning"}};
  // Sent by hand because start() would drop the log message that comes in reply to these two.
  const auto replies = s.send(framed_json(request(1, "initialize", params)) +
                              framed_json(notification("initialized")));
  const auto list = published(s.advance(0ms)).at("file:///ws/a.c");
  EXPECT_EQ(list[0]["severity"], 1);
  EXPECT_EQ(list[1]["severity"], 2);
  const auto logged = with_method(replies, "window/logMessage");
  ASSERT_EQ(logged.size(), 1u) << json(replies).dump();
  EXPECT_NE(logged[0]["params"]["message"].get<std::string>().find("defaultLevel is ignored"),
            std::string::npos);
  EXPECT_TRUE(with_method(s.changed_and_read(), "window/logMessage").empty());
}

TEST(diagnostics, an_empty_encoding_in_initialization_options_is_the_command_lines) {
  for (const char* command_line : {"utf-8", "latin1"}) {
    lsp::server_options options;
    options.encoding = command_line;
    session s(options);
    // The letter is the two bytes C3 A9 in UTF-8 and the single byte E9 in Latin-1. Decoded by the
    // command line's encoding, both end up as %C3%A9 in the URI. The std::string makes the
    // comparison one of text and not of pointers.
    const std::string e_acute = command_line == std::string("utf-8") ? "\xC3\xA9" : "\xE9";
    s.source.put("/ws/build.msg", stream(file(e_acute + ".c") + message(1, "error e")));
    json params = default_initialize;
    params["initializationOptions"] = {{"encoding", ""}};
    const auto messages = s.start(params);
    EXPECT_TRUE(published(messages).contains("file:///ws/%C3%A9.c")) << json(messages).dump();
    EXPECT_TRUE(with_method(messages, "window/showMessage").empty()) << json(messages).dump();
  }
}

TEST(diagnostics, the_stream_file_is_named_by_initialization_options_then_command_line) {
  lsp::server_options options;
  // A relative name from the command line is taken from the current directory, giving
  // /cwd/out/cli.msg, while one from the initialization options is taken from the workspace root.
  // Names within the stream go by the root in both cases.
  options.stream = "out/cli.msg";
  session s(options);
  s.source.put("/cwd/out/cli.msg", stream(file("from_cli.c") + message(1, "error")));
  s.source.put("/ws/sub/init.msg", stream(file("from_init.c") + message(1, "error")));
  EXPECT_TRUE(published(s.start()).contains("file:///ws/from_cli.c"));
  session t(options);
  // This copies the scripted files into the source that t's server already refers to; the server
  // itself is not touched.
  t.source = s.source;
  json params = default_initialize;
  params["initializationOptions"] = {{"stream", "sub/init.msg"}};
  EXPECT_TRUE(published(t.start(params)).contains("file:///ws/from_init.c"));
  EXPECT_EQ(t.server.stream_path(), "/ws/sub/init.msg");
}

TEST(diagnostics, a_new_set_replaces_the_old_and_stale_documents_are_emptied) {
  session s;
  s.source.put("/ws/build.msg",
               stream(file("a.c") + message(1, "error a") + file("b.c") + message(2, "error b")));
  s.start();
  s.source.put("/ws/build.msg", stream(file("b.c") + message(5, "error b moved") + file("c.c") +
                                       message(1, "warning c")));
  const auto documents = published(s.changed_and_read());
  // Three and not two: a.c has no messages any more, but a client keeps a document's list until it
  // gets another, so an empty one must be sent.
  ASSERT_EQ(documents.size(), 3u);
  EXPECT_EQ(documents.at("file:///ws/a.c"), json::array());
  EXPECT_EQ(documents.at("file:///ws/b.c")[0]["message"], "error b moved");
  EXPECT_EQ(documents.at("file:///ws/c.c").size(), 1u);
  // The same set again sends nothing.
  EXPECT_TRUE(s.changed_and_read().empty());
}

TEST(diagnostics, messages_without_a_file_are_logged_once) {
  session s;
  s.source.put("/ws/build.msg", header() + message(5, "warning first"));
  auto messages = s.start();
  EXPECT_TRUE(published(messages).empty());
  auto logged = with_method(messages, "window/logMessage");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["params"], json({{"type", 2}, {"message", "line 5: warning first"}}));
  // The stream grows: only what it added.
  s.source.put("/ws/build.msg", header() + message(5, "warning first") + file("") +
                                    message(1, "Out of memory") + end());
  logged = with_method(s.changed_and_read(), "window/logMessage");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["params"]["message"], "line 1: Out of memory");
  // A new stream: all of its own.
  s.source.put("/ws/build.msg", stream(message(5, "warning first")));
  EXPECT_EQ(with_method(s.changed_and_read(), "window/logMessage").size(), 1u);
}

TEST(diagnostics, a_stream_still_being_written_shows_its_complete_records_quietly) {
  const std::string complete = header() + file("a.c") + message(1, "error one");
  // The rows are a stream without its end record, the same cut 8 bytes into a further message, a
  // beginning too short to hold a record, and an empty file. A build still writing can leave each
  // of them, so none may be shown as a fault.
  for (const std::string& bytes : {complete, complete + message(2, "error two").substr(0, 8),
                                   std::string("QZ#P"), std::string()}) {
    session s;
    s.source.put("/ws/build.msg", bytes);
    const auto messages = s.start();
    EXPECT_TRUE(with_method(messages, "window/showMessage").empty());
    // The first two rows are well over 10 bytes and hold one complete message for a.c; the last
    // two have 4 bytes and none.
    EXPECT_EQ(published(messages).size(), bytes.size() > 10 ? 1u : 0u);
  }
}

TEST(diagnostics, a_malformed_stream_is_shown_once_with_offset_and_reason) {
  session s;
  const std::string bad = header() + file("a.c") + message(1, "error one") + "\x05" + end();
  s.source.put("/ws/build.msg", bad);
  auto messages = s.start();
  EXPECT_EQ(published(messages).size(), 1u);  // what came before the fault
  auto shown = with_method(messages, "window/showMessage");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["params"]["type"], 2);
  // Offsets count from 0. The header and the two good records take up 31 bytes, so the stray byte
  // after them is byte 31.
  EXPECT_EQ(shown[0]["params"]["message"],
            "diagstream-lsp: /ws/build.msg: malformed stream at byte 31: unknown record type 0x05");
  EXPECT_TRUE(with_method(s.changed_and_read(), "window/showMessage").empty());
  // Mended and broken again: said again.
  s.source.put("/ws/build.msg", stream(""));
  // The good stream in between is what makes the server forget the fault; without this reading the
  // last check would find no message.
  s.changed_and_read();
  s.source.put("/ws/build.msg", bad);
  EXPECT_EQ(with_method(s.changed_and_read(), "window/showMessage").size(), 1u);
}

TEST(diagnostics, a_record_without_end_longer_than_the_limit_is_a_fault) {
  session s;
  s.source.put("/ws/build.msg", header() + file("a.c") + message(1, "error one") +
                                    "\x01\x01\x00\x01\x00" +
                                    std::string(lsp::max_record_length + 100, 'x'));
  const auto messages = s.start();
  // The message before the overlong record is kept and published, as with other faults.
  EXPECT_EQ(published(messages).size(), 1u);
  const auto shown = with_method(messages, "window/showMessage");
  ASSERT_EQ(shown.size(), 1u);
  // The limit stands here as a number, so a change to max_record_length has to be made in this
  // text too.
  EXPECT_NE(shown[0]["params"]["message"].get<std::string>().find("longer than 65536"),
            std::string::npos);
}

TEST(diagnostics, a_stream_file_that_cannot_be_read_is_said_once_and_clears_the_set) {
  struct row {
    read_outcome outcome;
    const char* method;
    const char* said;
  };
  // The first two failures are shown to the user, while a file that does not exist is only logged,
  // as something that may yet appear.
  for (const row& r : {row{{read_outcome::kind::not_a_file, "is a folder"},
                           "window/showMessage",
                           "cannot read /ws/build.msg: is a folder"},
                       row{{read_outcome::kind::unreadable, "Permission denied"},
                           "window/showMessage",
                           "cannot read /ws/build.msg: Permission denied"},
                       row{{read_outcome::kind::missing, "No such file or directory"},
                           "window/logMessage",
                           "/ws/build.msg does not exist yet"}}) {
    session s;
    s.source.put("/ws/build.msg", stream(file("a.c") + message(1, "error")));
    s.start();
    // Only the outcome is altered; bytes and inode stay, and serve() returns the failure before it
    // looks at them.
    s.source.files["/ws/build.msg"].outcome = r.outcome;
    const auto messages = s.changed_and_read();
    EXPECT_EQ(published(messages).at("file:///ws/a.c"), json::array()) << r.said;
    const auto said = with_method(messages, r.method);
    ASSERT_EQ(said.size(), 1u) << r.said;
    EXPECT_NE(said[0]["params"]["message"].get<std::string>().find(r.said), std::string::npos);
    // The same failure again sends nothing at all: neither the text nor a second empty list.
    EXPECT_TRUE(s.changed_and_read().empty()) << r.said;
  }
}

TEST(diagnostics, a_file_replaced_while_read_is_read_again_before_anything_is_sent) {
  session s;
  s.source.put("/ws/build.msg", stream(file("a.c") + message(1, "error")));
  s.source.files["/ws/build.msg"].outcome = {read_outcome::kind::changed_while_read, ""};
  EXPECT_TRUE(published(s.start()).empty());
  // The server has to set the retry itself, since no stream_changed() follows in this test. It
  // must lie after `now`, or start() would have gone on reading.
  ASSERT_TRUE(s.server.next_due());
  s.source.files["/ws/build.msg"].outcome = {};
  EXPECT_EQ(published(s.advance(lsp::max_wait)).size(), 1u);
}

// The messages published for `uri`, each tagged by the version it came from.
std::set<std::string> tags_of(const std::vector<json>& messages, const std::string& uri) {
  std::set<std::string> tags;
  const auto documents = published(messages);
  // A document that was not published and one published empty both give an empty set. "error " is
  // 6 characters, so the tag is the 3 after it.
  if (const auto it = documents.find(uri); it != documents.end())
    for (const json& d : it->second) tags.insert(d["message"].get<std::string>().substr(6, 3));
  return tags;
}

std::string tagged_stream(const std::string& tag, int messages, bool ended = true) {
  std::string records = file("a.c");
  for (int i = 1; i <= messages; ++i)
    records += message(static_cast<std::uint16_t>(i), "error " + tag);
  return ended ? stream(records) : header() + records;
}

// `> build.msg`: the file is cut and written again in place, its inode kept,
// and may grow past what was read before it is read again. Nothing of a
// reading that mixes the two is sent.
TEST(diagnostics, a_file_written_again_in_place_is_never_shown_mixed) {
  const std::string path = "/ws/build.msg";
  const std::string a = tagged_stream("AAA", 50);
  const std::string b = tagged_stream("BBB", 50);
  const std::string longer = tagged_stream("CCC", 80);
  {
    // Written again while read: the reading is read again, once it settles.
    session s;
    s.source.put(path, a);
    // The first half read is AAA and the rest BBB, with inode and size unchanged. The source
    // reports nothing that tells the two versions apart, so the server has to find the mix in the
    // bytes themselves.
    s.source.when_read_to = {a.size() / 2, [&] { s.source.rewrite(path, b); }};
    EXPECT_TRUE(published(s.start()).empty());
    EXPECT_EQ(tags_of(s.advance(lsp::max_wait), "file:///ws/a.c"), std::set<std::string>{"BBB"});
  }
  // Neither version is shorter than what was read before, so the source does not report the file
  // as replaced. Reading on from the old offset alone would leave AAA on show.
  for (const std::string& next : {b, longer}) {
    // Written again between two readings, to the same size or past it.
    session s;
    s.source.put(path, a);
    EXPECT_EQ(tags_of(s.start(), "file:///ws/a.c"), std::set<std::string>{"AAA"});
    s.source.rewrite(path, next);
    const auto messages = s.changed_and_read();
    // One tag means that all messages come from a single version, and the next line rules out the
    // old one.
    EXPECT_EQ(tags_of(messages, "file:///ws/a.c").size(), 1u) << json(messages).dump();
    EXPECT_FALSE(tags_of(messages, "file:///ws/a.c").contains("AAA"));
  }
}

// A stream a build appends to is read from where the last reading stopped.
TEST(diagnostics, a_growing_stream_is_read_on_from_where_the_last_reading_stopped) {
  const std::string path = "/ws/build.msg";
  session s;
  const std::string first = tagged_stream("AAA", 3, /*ended=*/false);
  s.source.put(path, first);
  s.start();
  std::string grown = first + message(4, "error AAA") + file("b.c") + message(1, "error BBB");
  // rewrite() keeps the inode, so this is growth of the same file. With put() it would be a new
  // file, to be read from the start.
  s.source.rewrite(path, grown);
  const auto documents = published(s.changed_and_read());
  // `first` stops at the end of a record, so nothing is left to read twice and the new reading
  // begins exactly at its size.
  EXPECT_EQ(s.source.last_from, first.size());
  EXPECT_EQ(documents.at("file:///ws/a.c").size(), 4u);
  EXPECT_EQ(documents.at("file:///ws/b.c").size(), 1u);
  // Cut in a record: what is complete is shown, the rest read on later.
  s.source.rewrite(path, grown + message(2, "error BBB two").substr(0, 6));
  EXPECT_TRUE(published(s.changed_and_read()).empty());
  // The record cut after 6 bytes is now whole. It must be counted once, joined from both parts,
  // which gives b.c its second message.
  s.source.rewrite(path, grown + message(2, "error BBB two") + end());
  EXPECT_EQ(published(s.changed_and_read()).at("file:///ws/b.c").size(), 2u);
}

// Past the messages kept, a stream that grows says so once, not at each
// reading; its count is logged once it has ended.
TEST(diagnostics, messages_left_out_are_shown_once_and_counted_once_ended) {
  const std::string path = "/ws/build.msg";
  session s;
  // Two messages more than are kept, so the first reading already leaves 2 out. The stream has no
  // end record, so that count is not final.
  std::string bytes = tagged_stream("AAA", static_cast<int>(lsp::max_kept_messages) + 2, false);
  s.source.put(path, bytes);
  std::vector<json> messages = s.start();
  for (int more = 0; more < 3; ++more) {
    bytes += message(1, "error more");
    s.source.rewrite(path, bytes);
    for (json& m : s.changed_and_read()) messages.push_back(std::move(m));
  }
  const auto shown = with_method(messages, "window/showMessage");
  ASSERT_EQ(shown.size(), 1u) << json(shown).dump();
  EXPECT_EQ(shown[0]["params"]["message"],
            "diagstream-lsp: only the first 100000 messages are shown; 2 left out so far");
  EXPECT_TRUE(with_method(messages, "window/logMessage").empty());
  // The end record turns the running count into a final one: the 2 left out at first and the 3
  // added in the loop make 5.
  s.source.rewrite(path, bytes + end());
  const auto ended = s.changed_and_read();
  EXPECT_TRUE(with_method(ended, "window/showMessage").empty());
  const auto logged = with_method(ended, "window/logMessage");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["params"]["message"],
            "diagstream-lsp: the stream has ended; 5 messages past the first 100000 were left "
            "out");
}

TEST(diagnostics, changes_are_debounced) {
  session s;
  s.source.put("/ws/build.msg", stream(""));
  s.start();
  const int first = s.source.reads;
  // A change every 50 ms for 5 s: a reading at most every max_wait.
  for (int i = 0; i < 100; ++i) {
    // Each change puts off the quiet time again, so during the loop it is max_wait that brings a
    // reading about.
    s.server.stream_changed(s.now);
    s.advance(50ms);
  }
  const int during = s.source.reads - first;
  // The bounds follow from max_wait and the 5 s of the loop, so they have to be changed together
  // with that constant.
  EXPECT_GE(during, 4);
  EXPECT_LE(during, 5);
  // Quiet again: read once, quiet_time after the last change.
  s.server.stream_changed(s.now);
  s.advance(lsp::quiet_time - 1ms);
  // Counted one millisecond before the quiet time is over, so the difference below can come only
  // from a reading that falls due at that very moment.
  const int before_quiet = s.source.reads;
  s.advance(1ms);
  EXPECT_EQ(s.source.reads, before_quiet + 1);
}

TEST(diagnostics, an_opened_document_gets_its_diagnostics_again) {
  session s;
  s.source.put("/ws/build.msg", stream(file("src/a.c") + message(3, "error")));
  s.start();
  // %61 is an encoded "a", so both URIs name the same file. The answer has to carry the URI as the
  // client wrote it, or the client would not match it to the document it opened.
  for (const char* uri : {"file:///ws/src/a.c", "file:///ws/src/%61.c"}) {
    const auto documents = published(s.send(
        notification("textDocument/didOpen", {{"textDocument", {{"uri", uri}, {"text", ""}}}})));
    ASSERT_EQ(documents.size(), 1u) << uri;
    EXPECT_EQ(documents.begin()->first, uri);
    EXPECT_EQ(documents.begin()->second.size(), 1u);
  }
  // A document the stream says nothing about gets no publication, not even an empty one.
  EXPECT_TRUE(s.send(notification("textDocument/didOpen",
                                  {{"textDocument", {{"uri", "file:///ws/other.c"}}}}))
                  .empty());
}

TEST(command_line, options_and_usage_errors) {
  struct row {
    std::vector<const char*> args;
    bool ok;
  };
  // A value may follow its option or be joined to it by "=". --default-level is refused here in
  // all its forms, unlike defaultLevel in the initialization options, which is merely ignored;
  // --poll takes no value.
  for (const row& r :
       {row{{"--stream", "x.msg", "--encoding=latin1", "--stdio"}, true},
        row{{"--default-level", "warning"}, false}, row{{"--default-level=error"}, false},
        row{{"--poll"}, true}, row{{"--stream"}, false}, row{{"--encoding=nope"}, false},
        row{{"--encoding="}, false}, row{{"--default-level=fatal"}, false},
        row{{"--poll=1"}, false}, row{{"extra"}, false}}) {
    // parse_command_line() takes the arguments as main() gets them, with the program's name first,
    // and the casts are there to fit that signature.
    std::vector<char*> argv{const_cast<char*>("diagstream-lsp")};
    for (const char* a : r.args) argv.push_back(const_cast<char*>(a));
    const auto parsed = lsp::parse_command_line(static_cast<int>(argv.size()), argv.data());
    // A result has either options or an error text, not both and not neither; this and the next
    // line check the two halves.
    EXPECT_EQ(parsed.options.has_value(), r.ok) << r.args[0];
    EXPECT_EQ(parsed.error.empty(), r.ok) << r.args[0];
  }
}

// --- Names to URIs.

TEST(uri, names_are_made_absolute_and_encoded) {
  struct row {
    const char* name;
    const char* uri;
  };
  // Steps up stop at the root, or at the drive for a name that has one, so "d:/p/../q.c" keeps its
  // "d:". In "a:1:b.c" no separator follows the colon, so it is a relative name and its colons are
  // encoded.
  for (const row& r :
       {row{"a.c", "file:///ws/a.c"}, row{"./src//b.c", "file:///ws/src/b.c"},
        row{"../up.c", "file:///up.c"}, row{"../../../up.c", "file:///up.c"},
        row{"src\\win.c", "file:///ws/src/win.c"}, row{"/abs/x.c", "file:///abs/x.c"},
        row{"C:\\Proj\\x.c", "file:///C:/Proj/x.c"}, row{"d:/p/../q.c", "file:///d:/q.c"},
        row{"\\\\host\\share\\x.c", "file://host/share/x.c"},
        // A host that is no plain name: encoded, so that no '#' or space in it
        // ends the authority or the URI.
        row{"\\\\h o#s?t%\\share\\x.c", "file://h%20o%23s%3Ft%25/share/x.c"},
        row{"a:1:b.c", "file:///ws/a%3A1%3Ab.c"},
        row{"sp ace#?%.c", "file:///ws/sp%20ace%23%3F%25.c"},
        row{"\xC3\xA9.c", "file:///ws/%C3%A9.c"}}) {
    EXPECT_EQ(lsp::path_to_uri(lsp::absolute_path("/ws", r.name)), r.uri) << r.name;
  }
}

// Every spelling of a file is one document, named as the dump's formats name
// it: the path rule, then the workspace root.
TEST(uri, spellings_of_a_file_are_one_document) {
  session s;
  // Besides the separators, "./" and the absolute form, the last two names lose what stands before
  // them: "1>c.c" is c.c, and the blanks before d.c go.
  s.source.put("/ws/build.msg",
               stream(file("lib\\net\\s.c") + message(1, "warning a") + file("lib/net/s.c") +
                      message(2, "warning b") + file("./lib/net/s.c") + message(3, "warning c") +
                      file("/ws/lib/net/s.c") + message(4, "warning d") + file("1>c.c") +
                      message(5, "warning e") + file("   d.c") + message(6, "warning f")));
  const auto documents = published(s.start());
  std::set<std::string> uris;
  for (const auto& [uri, list] : documents) uris.insert(uri);
  EXPECT_EQ(uris,
            (std::set<std::string>{"file:///ws/c.c", "file:///ws/d.c", "file:///ws/lib/net/s.c"}))
      << json(documents).dump();
  // The messages of all four spellings are gathered in one list. Published separately under one
  // URI, the last would have replaced the others.
  EXPECT_EQ(documents.at("file:///ws/lib/net/s.c").size(), 4u);
}

TEST(uri, file_uris_give_their_paths) {
  // Escapes are decoded, the scheme is matched in either case, and the slash before a drive is
  // dropped. "localhost" means this machine and vanishes, while another host becomes a path
  // starting with "//". Query and fragment are cut off, and a URI of another scheme has no path.
  EXPECT_EQ(lsp::uri_to_path("file:///home/u/p%20q"), "/home/u/p q");
  EXPECT_EQ(lsp::uri_to_path("FILE:///C:/x"), "C:/x");
  EXPECT_EQ(lsp::uri_to_path("file:///c%3A/x"), "c:/x");
  EXPECT_EQ(lsp::uri_to_path("file://localhost/etc"), "/etc");
  EXPECT_EQ(lsp::uri_to_path("file://host/share/x"), "//host/share/x");
  EXPECT_EQ(lsp::uri_to_path("file:///a?q#f"), "/a");
  EXPECT_EQ(lsp::uri_to_path("untitled:1"), std::nullopt);
}

}  // namespace
}  // namespace diagstream::testing

#include "lsp/server.h"

#include <algorithm>
#include <utility>

#include "diagnostics/file_names.h"
#include "lsp/json_text.h"
#include "lsp/message_parser.h"
#include "version.h"

namespace diagstream::lsp {
namespace {

using nlohmann::json;

const json null_json;

// The member `key` of `object` if it is a string.
std::optional<std::string> string_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const json& member(const json& object, const char* key) {
  if (!object.is_object()) return null_json;
  const auto it = object.find(key);
  return it == object.end() ? null_json : *it;
}

}  // namespace

server::server(server_options options, stream_source& source)
    : options_(std::move(options)),
      source_(source),
      decoder_(std::make_unique<diagnostics::text_decoder>(options_.encoding)),
      frames_([this](std::string_view content) { handle(content, now_); },
              [this](const std::string& reason) {
                log(lsp_severity::error, "diagstream-lsp: " + reason);
              }) {}

void server::receive(std::string_view bytes, clock::time_point now) {
  now_ = now;
  frames_.feed(bytes);
}

void server::input_ended() {
  if (!exit_status_) exit_status_ = shutdown_ ? 0 : 1;
}

std::string server::take_output() { return std::exchange(output_, {}); }

void server::handle(std::string_view content, clock::time_point now) {
  if (exit_status_) return;
  const json message = parse_message(content);
  if (message.is_discarded()) return respond_error(nullptr, parse_error, "the message is not JSON");
  if (!message.is_object())
    return respond_error(nullptr, invalid_request, "a message must be a JSON object");

  const auto id_member = message.find("id");
  const bool has_id = id_member != message.end();
  json id;  // copied only once known to be a number, a string or null
  if (has_id) {
    if (!id_member->is_number_integer() && !id_member->is_string() && !id_member->is_null())
      return respond_error(nullptr, invalid_request, "an id must be a number or a string");
    id = *id_member;
  }
  const auto method = message.find("method");
  if (method == message.end()) {
    // A response to a request of ours: this server sends none, so there is
    // nothing to match it with.
    if (has_id && (message.contains("result") || message.contains("error"))) return;
    return respond_error(id, invalid_request, "a message needs a method");
  }
  if (!method->is_string())
    return respond_error(id, invalid_request, "the method must be a string");
  if (string_member(message, "jsonrpc") != "2.0") {
    if (has_id) return respond_error(id, invalid_request, "jsonrpc must be \"2.0\"");
    return log(lsp_severity::error,
               "diagstream-lsp: a notification without jsonrpc \"2.0\" ignored");
  }
  const std::string& name = method->get_ref<const std::string&>();
  const json& params = member(message, "params");
  try {
    if (has_id) {
      handle_request(id, name, params);
    } else {
      handle_notification(name, params, now);
    }
  } catch (const json::exception& e) {
    // Parameters of an unexpected shape that a check above let through.
    if (has_id) return respond_error(id, invalid_params, e.what());
    log(lsp_severity::error, std::string("diagstream-lsp: ") + name + ": " + e.what());
  }
}

void server::handle_request(const json& id, const std::string& method, const json& params) {
  if (method == "initialize") {
    if (initialized_) return respond_error(id, invalid_request, "initialize was already received");
    return respond(id, initialize(params));
  }
  if (!initialized_) return respond_error(id, server_not_initialized, "initialize must come first");
  if (shutdown_) return respond_error(id, invalid_request, "shutdown was already received");
  if (method == "shutdown") {
    shutdown_ = true;
    due_.reset();
    reading_active_ = false;
    return respond(id, nullptr);
  }
  respond_error(id, method_not_found, "diagstream-lsp has no method " + method);
}

void server::handle_notification(const std::string& method, const json& params,
                                 clock::time_point now) {
  if (method == "exit") {
    exit_status_ = shutdown_ ? 0 : 1;
    return;
  }
  if (!initialized_ || shutdown_) return;
  if (method == "initialized") {
    due_ = now;  // the first reading, at once
    return;
  }
  if (method == "textDocument/didOpen") {
    // Clients that keep diagnostics only for open documents (eglot) get
    // those of a document again when it is opened.
    const auto uri = string_member(member(params, "textDocument"), "uri");
    if (!uri) return;
    auto shown = shown_.find(*uri);
    if (shown == shown_.end()) {
      const auto path = uri_to_path(*uri);
      if (!path) return;
      const auto same = std::find_if(shown_paths_.begin(), shown_paths_.end(),
                                     [&](const auto& entry) { return entry.second == *path; });
      if (same == shown_paths_.end()) return;
      shown = shown_.find(same->first);
      if (shown == shown_.end()) return;
      // Sent under the client's own name for the document.
      return publish(*uri, shown->second);
    }
    return publish(shown->first, shown->second);
  }
  // Other notifications ($/cancelRequest, didChange, didClose, ...) need nothing.
}

json server::initialize(const json& params) {
  initialized_ = true;
  if (auto uri = string_member(params, "rootUri")) {
    if (auto path = uri_to_path(*uri)) root_ = *path;
  }
  if (root_.empty()) {
    if (auto path = string_member(params, "rootPath")) root_ = *path;
  }
  if (root_.empty()) {
    const json& folders = member(params, "workspaceFolders");
    if (folders.is_array() && !folders.empty()) {
      if (auto uri = string_member(folders.front(), "uri")) {
        if (auto path = uri_to_path(*uri)) root_ = *path;
      }
    }
  }
  if (root_.empty()) root_ = options_.current_directory;
  root_ = absolute_path(options_.current_directory, root_);

  const json& settings = member(params, "initializationOptions");
  if (auto stream = string_member(settings, "stream")) {
    stream_path_ = absolute_path(root_, *stream);
  } else if (options_.stream) {
    stream_path_ = absolute_path(options_.current_directory, *options_.stream);
  } else {
    stream_path_ = absolute_path(root_, "build.msg");
  }
  // An empty name is a client's way of asking for the default: the command
  // line's.
  if (auto encoding = string_member(settings, "encoding"); encoding && !encoding->empty()) {
    auto decoder = std::make_unique<diagnostics::text_decoder>(*encoding);
    if (decoder->usable()) {
      decoder_ = std::move(decoder);
    } else {
      show(lsp_severity::warning,
           "diagstream-lsp: unknown encoding '" + *encoding + "'; using " + options_.encoding);
    }
  }
  // Settings written for an older server may still send it.
  if (member(settings, "defaultLevel") != null_json)
    log(lsp_severity::information,
        "diagstream-lsp: defaultLevel is ignored: every message carries the level its line had "
        "in the build log");
  return {
      {"capabilities",
       // Documents are opened and closed only so that their diagnostics can be
       // sent again; their text is not used.
       {{"textDocumentSync", {{"openClose", true}, {"change", 0}}}}},
      {"serverInfo", {{"name", "diagstream-lsp"}, {"version", DIAGSTREAM_VERSION}}},
  };
}

void server::stream_changed(clock::time_point now) {
  if (!initialized_ || shutdown_ || stream_path_.empty()) return;
  if (!first_unread_change_) first_unread_change_ = now;
  due_ = std::min(now + quiet_time, *first_unread_change_ + max_wait);
}

namespace {

// The bytes read are hashed a block at a time, to be checked once read.
constexpr std::uint64_t hash_block = 1 << 20;
// The last bytes read are kept to be checked too, as those a file cut and
// written again differs in even where it begins the same.
constexpr std::size_t tail_window = 64 * 1024;
constexpr std::uint64_t fnv_basis = 0xcbf29ce484222325ULL;

std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Hashes bytes given in any pieces, a block of the file at a time.
struct block_hasher {
  std::vector<std::uint64_t> blocks;  // of each whole block
  std::uint64_t length = 0;           // bytes hashed
  std::uint64_t partial = fnv_basis;  // of the block not whole yet

  void add(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = static_cast<std::size_t>(
          std::min<std::uint64_t>(hash_block - length % hash_block, bytes.size()));
      partial = fnv1a(partial, bytes.substr(0, n));
      length += n;
      bytes.remove_prefix(n);
      if (length % hash_block == 0) {
        blocks.push_back(partial);
        partial = fnv_basis;
      }
    }
  }
};

}  // namespace

// A reading of the stream file, kept once done so that the next one goes on
// from where it stopped. What it read is checked before anything of it is
// sent: a file cut and written again (`> build.msg`) keeps its inode and may
// grow past what was read before it is read again, so neither the inode nor
// the size tells it from one that only grew.
struct server::stream_reading {
  stream_reading(const std::string& root, diagnostics::text_decoder& decoder)
      : builder(root, decoder) {}

  void take(std::string_view bytes) {
    if (hashing) hashed.add(bytes);
    tail.append(bytes);
    if (tail.size() > 2 * tail_window) tail.erase(0, tail.size() - tail_window);
    offset += bytes.size();
  }

  contents_builder builder;
  std::optional<file_identity> file;  // none before its first bytes
  bool size_known = true;
  std::uint64_t offset = 0;  // bytes fed to the builder
  std::uint64_t target = 0;  // this reading stops here: the size when it began
  bool starting = true;      // the next slice begins a reading
  bool stopped = false;      // the builder takes no more (a fault)
  // What is kept is hashed (past max_kept_messages only counts follow, and
  // reading them again each time would cost as much as reading them).
  bool hashing = true;
  block_hasher hashed;
  std::string tail;  // the last bytes fed
  // Checking: what was read again so far.
  bool verifying = false;
  block_hasher again;
  bool mismatch = false;
  bool published = false;  // a reading of it was sent
  std::size_t kept_when_published = 0;
};

server::~server() = default;

void server::run_due(clock::time_point now) {
  if (exit_status_) return;
  if (reading_active_) return reading_->verifying ? verify_slice(now) : read_slice(now);
  if (due_ && now >= *due_) reload(now);
}

void server::reload(clock::time_point now) {
  due_.reset();
  first_unread_change_.reset();
  if (!reading_) reading_ = std::make_unique<stream_reading>(root_, *decoder_);
  reading_->starting = true;
  reading_active_ = true;
  read_slice(now);
}

void server::read_slice(clock::time_point now) {
  stream_reading& r = *reading_;
  const read_outcome outcome =
      source_.read(stream_path_, r.offset, reading_slice, r.file, [&](std::string_view bytes) {
        r.stopped = !r.builder.feed(bytes);
        r.take(bytes);
        return !r.stopped;
      });
  if (outcome.what == read_outcome::kind::replaced) {
    // Another file, or this one cut: read it from its start.
    reading_ = std::make_unique<stream_reading>(root_, *decoder_);
    return;
  }
  if (outcome.what != read_outcome::kind::read) return reading_failed(outcome, now);
  if (!r.file) {
    r.file = outcome.file;
    r.size_known = outcome.size_known;
  }
  if (r.starting) r.target = outcome.size;
  r.starting = false;
  if (r.builder.full()) r.hashing = false;
  // A file that grows while read is read as far as it was when the reading
  // began; the rest is for the next reading, which its change brings.
  if (r.stopped || outcome.at_end || (r.size_known && r.offset >= r.target)) {
    r.verifying = true;
    r.again = {};
    r.mismatch = false;
  }
}

void server::verify_slice(clock::time_point now) {
  stream_reading& r = *reading_;
  const std::uint64_t from = r.again.length;
  if (from < r.hashed.length) {
    std::uint64_t got = 0;
    const read_outcome outcome =
        source_.read_again(stream_path_, from, std::min(reading_slice, r.hashed.length - from),
                           *r.file, [&](std::string_view bytes) {
                             got += bytes.size();
                             const std::size_t whole = r.again.blocks.size();
                             r.again.add(bytes);
                             for (std::size_t i = whole; i < r.again.blocks.size(); ++i)
                               if (r.again.blocks[i] != r.hashed.blocks[i]) r.mismatch = true;
                             return !r.mismatch;
                           });
    if (outcome.what != read_outcome::kind::read || got == 0) r.mismatch = true;
    if (!r.mismatch && r.again.length == r.hashed.length && r.again.partial != r.hashed.partial)
      r.mismatch = true;
  } else {
    // The last bytes read, which the hashes may not reach.
    std::string seen;
    const read_outcome outcome =
        source_.read_again(stream_path_, r.offset - r.tail.size(), r.tail.size(), *r.file,
                           [&](std::string_view bytes) {
                             seen.append(bytes);
                             return true;
                           });
    if (outcome.what != read_outcome::kind::read || seen != r.tail) r.mismatch = true;
    if (!r.mismatch) return finish_reading();
  }
  if (r.mismatch) {
    // The file is not what was read: it was written again. Nothing of this
    // reading is sent. Written again since the last reading (a new build):
    // read afresh now; while this reading went on: once it settles.
    if (r.published) {
      reading_ = std::make_unique<stream_reading>(root_, *decoder_);
      return;
    }
    reading_.reset();
    reading_active_ = false;
    stream_changed(now);
  }
}

void server::reading_failed(const read_outcome& outcome, clock::time_point now) {
  reading_.reset();
  reading_active_ = false;
  switch (outcome.what) {
    case read_outcome::kind::changed_while_read:
    case read_outcome::kind::replaced:
      // What was read mixes two files: read the new one once it settles.
      stream_changed(now);
      return;
    case read_outcome::kind::missing:
      report_state("missing", lsp_severity::information,
                   "diagstream-lsp: " + stream_path_ + " does not exist yet; waiting for it",
                   /*to_show=*/false);
      break;
    case read_outcome::kind::not_a_file:
    case read_outcome::kind::unreadable:
    case read_outcome::kind::read:
      report_state("unreadable " + outcome.detail, lsp_severity::warning,
                   "diagstream-lsp: cannot read " + stream_path_ + ": " + outcome.detail,
                   /*to_show=*/true);
      break;
  }
  publish_contents({}, true);
}

void server::finish_reading() {
  reading_active_ = false;
  stream_reading& r = *reading_;
  r.verifying = false;
  // Past the messages kept a growing stream adds only counts: its lists are
  // not copied again to be compared with what was sent.
  const bool same_messages = r.published && r.builder.kept() == r.kept_when_published;
  r.published = true;
  r.kept_when_published = r.builder.kept();
  stream_contents contents = r.builder.snapshot(/*with_messages=*/!same_messages);
  if (contents.fault) {
    report_state("fault " + *contents.fault, lsp_severity::warning,
                 "diagstream-lsp: " + stream_path_ + ": malformed stream " + *contents.fault,
                 /*to_show=*/true);
  } else {
    report_state("read", lsp_severity::information, "", false);
  }
  publish_contents(std::move(contents), !same_messages);
}

void server::publish_contents(stream_contents contents, bool with_messages) {
  if (with_messages) publish_messages(contents);
  left_out(contents);
}

void server::publish_messages(stream_contents& contents) {
  for (const auto& [uri, list] : changed_documents(shown_, contents.documents)) publish(uri, *list);
  shown_ = std::move(contents.documents);
  shown_paths_ = std::move(contents.paths);

  // Messages without a file are logged once: a stream that grew logs only
  // what it added, a new one all of its own.
  auto& fileless = contents.fileless;
  const bool grew = fileless.size() >= logged_fileless_.size() &&
                    std::equal(logged_fileless_.begin(), logged_fileless_.end(), fileless.begin());
  for (std::size_t i = grew ? logged_fileless_.size() : 0; i < fileless.size(); ++i)
    log(fileless[i].severity, fileless[i].text);
  logged_fileless_ = std::move(fileless);
}

void server::left_out(const stream_contents& contents) {
  // Past max_kept_messages: shown once for a stream, not at each reading of
  // one that grows; the count it ends with is logged once it has ended.
  left_out_ = contents.left_out;
  if (left_out_ == 0) {
    left_out_shown_ = false;
    left_out_logged_ = 0;
    return;
  }
  const std::string kept = std::to_string(max_kept_messages);
  if (!left_out_shown_) {
    left_out_shown_ = true;
    show(lsp_severity::warning, "diagstream-lsp: only the first " + kept + " messages are shown; " +
                                    std::to_string(left_out_) + " left out" +
                                    (contents.ended ? "" : " so far"));
    if (contents.ended) left_out_logged_ = left_out_;
  }
  if (contents.ended && left_out_logged_ != left_out_) {
    left_out_logged_ = left_out_;
    log(lsp_severity::warning, "diagstream-lsp: the stream has ended; " +
                                   std::to_string(left_out_) + " messages past the first " + kept +
                                   " were left out");
  }
}

void server::report_state(const std::string& key, lsp_severity level, const std::string& text,
                          bool to_show) {
  if (key == state_key_) return;
  state_key_ = key;
  if (text.empty()) return;
  if (to_show) {
    show(level, text);
  } else {
    log(level, text);
  }
}

void server::publish(const std::string& uri, const std::vector<lsp_diagnostic>& list) {
  // Written straight, keys in the order nlohmann would write them: a list of
  // 100,000 diagnostics made as JSON values first costs a million nodes and
  // most of a second, the client waiting.
  std::string content = R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics",)"
                        R"("params":{"diagnostics":[)";
  content.reserve(content.size() + list.size() * 160 + uri.size());
  const auto position = [&](const lsp_diagnostic& d) {
    content += R"({"character":)";
    content += std::to_string(d.character);
    content += R"(,"line":)";
    content += std::to_string(d.line);
    content += '}';
  };
  for (const lsp_diagnostic& d : list) {
    if (&d != list.data()) content += ',';
    content += R"({"message":)";
    // UTF-8 already: the decoder's, or a name made valid.
    append_json_string(d.message, content);
    content += R"(,"range":{"end":)";
    position(d);
    content += R"(,"start":)";
    position(d);
    content += R"(},"severity":)";
    content += std::to_string(static_cast<int>(d.severity));
    content += R"(,"source":"diagstream"})";
  }
  content += R"(],"uri":)";
  append_json_string(uri, content);
  content += "}}";
  append_frame(content, output_);
}

void server::send(const json& message) {
  append_frame(message.dump(-1, ' ', false, json::error_handler_t::replace), output_);
}

void server::respond(const json& id, json result) {
  send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void server::respond_error(const json& id, int code, const std::string& message) {
  send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void server::log(lsp_severity level, const std::string& text) {
  send({{"jsonrpc", "2.0"},
        {"method", "window/logMessage"},
        {"params", {{"type", static_cast<int>(level)}, {"message", text}}}});
}

void server::show(lsp_severity level, const std::string& text) {
  send({{"jsonrpc", "2.0"},
        {"method", "window/showMessage"},
        {"params", {{"type", static_cast<int>(level)}, {"message", text}}}});
}

}  // namespace diagstream::lsp

#include "server.h"

#include <algorithm>
#include <utility>

#include "diagnostics/file_names.h"
#include "message_parser.h"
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

json position(const lsp_diagnostic& d) { return {{"line", d.line}, {"character", d.character}}; }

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

void server::run_due(clock::time_point now) {
  if (due_ && now >= *due_ && !exit_status_) reload(now);
}

void server::reload(clock::time_point now) {
  due_.reset();
  first_unread_change_.reset();
  contents_builder builder(root_, *decoder_);
  const read_outcome outcome =
      source_.read(stream_path_, [&](std::string_view bytes) { return builder.feed(bytes); });
  stream_contents contents;
  switch (outcome.what) {
    case read_outcome::kind::changed_while_read:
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
      report_state("unreadable " + outcome.detail, lsp_severity::warning,
                   "diagstream-lsp: cannot read " + stream_path_ + ": " + outcome.detail,
                   /*to_show=*/true);
      break;
    case read_outcome::kind::read:
      contents = builder.finish();
      if (contents.fault) {
        report_state("fault " + *contents.fault, lsp_severity::warning,
                     "diagstream-lsp: " + stream_path_ + ": malformed stream " + *contents.fault,
                     /*to_show=*/true);
      } else {
        report_state("read", lsp_severity::information, "", false);
      }
      break;
  }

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

  if (contents.left_out != left_out_) {
    left_out_ = contents.left_out;
    if (left_out_ != 0)
      show(lsp_severity::warning, "diagstream-lsp: only the first " +
                                      std::to_string(max_kept_messages) + " messages are shown; " +
                                      std::to_string(left_out_) + " left out");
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
  json diagnostics = json::array();
  for (const lsp_diagnostic& d : list) {
    diagnostics.push_back({
        {"range", {{"start", position(d)}, {"end", position(d)}}},
        {"severity", static_cast<int>(d.severity)},
        {"source", "diagstream"},
        {"message", d.message},
    });
  }
  send({{"jsonrpc", "2.0"},
        {"method", "textDocument/publishDiagnostics"},
        {"params", {{"uri", uri}, {"diagnostics", std::move(diagnostics)}}}});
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

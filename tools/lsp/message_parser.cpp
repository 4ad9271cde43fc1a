#include "lsp/message_parser.h"

#include <algorithm>
#include <vector>

namespace diagstream::lsp {
namespace {

using nlohmann::json;

// Where a value is, as far as the server reads into it.
enum class place {
  root,
  params,
  folders,   // params.workspaceFolders
  folder,    // its first element
  options,   // params.initializationOptions
  document,  // params.textDocument
  leaf,      // kept, nothing in it is read
  dropped,
};

bool one_of(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (const std::string_view k : keys)
    if (k == key) return true;
  return false;
}

// The place of a member `key` (or, in an array, element `index`) of a
// container at `parent`.
place child(place parent, bool in_array, std::string_view key, std::size_t index) {
  if (in_array) return parent == place::folders && index == 0 ? place::folder : place::dropped;
  switch (parent) {
    case place::root:
      if (key == "params") return place::params;
      return one_of(key, {"jsonrpc", "id", "method", "result", "error"}) ? place::leaf
                                                                         : place::dropped;
    case place::params:
      if (key == "workspaceFolders") return place::folders;
      if (key == "initializationOptions") return place::options;
      if (key == "textDocument") return place::document;
      return one_of(key, {"rootUri", "rootPath"}) ? place::leaf : place::dropped;
    case place::folder:
    case place::document: return key == "uri" ? place::leaf : place::dropped;
    case place::options:
      return one_of(key, {"stream", "encoding", "defaultLevel"}) ? place::leaf : place::dropped;
    case place::folders:
    case place::leaf:
    case place::dropped: return place::dropped;
  }
  return place::dropped;
}

struct container {
  place where;
  bool is_array;
  std::size_t next_index = 0;
};

}  // namespace

json parse_message(std::string_view content) {
  std::vector<container> open;       // the containers being read, outermost first
  place key_place = place::dropped;  // of the member whose key was just read
  // The place of the value that starts now.
  const auto place_of_next = [&]() {
    if (open.empty()) return place::root;
    container& parent = open.back();
    if (parent.is_array) return child(parent.where, true, {}, parent.next_index++);
    return key_place;
  };
  // The parser tells the end of a container only when it is kept: `depth`
  // (the containers open around the event) closes the others.
  const json::parser_callback_t keep = [&](int depth, json::parse_event_t event, json& parsed) {
    open.resize(std::min(open.size(), static_cast<std::size_t>(depth)));
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        const place where = place_of_next();
        open.push_back({where, event == json::parse_event_t::array_start});
        return where != place::dropped;
      }
      case json::parse_event_t::key:
        key_place = open.back().where == place::dropped
                        ? place::dropped
                        : child(open.back().where, false, parsed.get_ref<const std::string&>(), 0);
        return key_place != place::dropped;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end: return true;
      case json::parse_event_t::value: return place_of_next() != place::dropped;
    }
    return true;
  };
  return json::parse(content, keep, /*allow_exceptions=*/false);
}

}  // namespace diagstream::lsp

// Parses a client's message keeping only what the server reads of it, so that
// memory follows the size of the message, not the number of values in it: a
// message of millions of empty objects must not make millions of nodes.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace diagstream::lsp {

// The message as JSON, with only these members kept: at the top jsonrpc, id,
// method, params, result and error; in params rootUri, rootPath, the first of
// workspaceFolders with its uri, initializationOptions' stream, encoding and
// defaultLevel, and textDocument's uri. Every other member and element is
// dropped; an array or object that is kept but not looked into is kept empty,
// so that its type still shows. A discarded value when it is not JSON.
nlohmann::json parse_message(std::string_view content);

}  // namespace diagstream::lsp

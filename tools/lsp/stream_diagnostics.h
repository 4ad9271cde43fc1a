// The diagnostics of one reading of a message stream, grouped by document, and
// what must be sent so that a client shows exactly them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/clean_path.h"
#include "diagnostics/file_names.h"
#include "diagnostics/message.h"
#include "diagnostics/severity.h"
#include "diagnostics/text_decoder.h"
#include "stream/stream_reader.h"

namespace diagstream::lsp {

using diagnostics::absolute_path;
using diagnostics::path_to_uri;
using diagnostics::uri_to_path;

// LSP's DiagnosticSeverity and MessageType share these numbers.
enum class lsp_severity { error = 1, warning = 2, information = 3 };
// A warning is a Warning; an error and a fatal error are Errors, the most
// severe level LSP has.
lsp_severity lsp_severity_of(diagnostics::severity s);

struct lsp_diagnostic {
  std::uint32_t line;       // 0-based
  std::uint32_t character;  // 0-based
  lsp_severity severity;
  std::string message;  // UTF-8
  bool operator==(const lsp_diagnostic&) const = default;
};

// A message without a file, for window/logMessage.
struct fileless_message {
  lsp_severity severity;
  std::string text;  // "line N: TEXT", UTF-8
  bool operator==(const fileless_message&) const = default;
};

// Keyed by document URI.
using diagnostics_by_uri = std::map<std::string, std::vector<lsp_diagnostic>>;

struct stream_contents {
  diagnostics_by_uri documents;
  std::map<std::string, std::string> paths;  // URI -> absolute path
  std::vector<fileless_message> fileless;
  // A fault that more bytes cannot mend; a stream merely not finished yet
  // (cut off in a record, no end record) has none.
  std::optional<std::string> fault;  // "at byte N: REASON"
  bool ended = false;
  std::size_t left_out = 0;  // messages past max_kept_messages
};

// Memory stays bounded by the diagnostics kept, whatever the file holds.
inline constexpr std::size_t max_kept_messages = 100000;
// No record the format allows comes near this; a longer one is a fault.
inline constexpr std::size_t max_record_length = 64 * 1024;

class contents_builder {
 public:
  // Names are cleaned by the path rule (slashes, no blanks at the ends, no
  // MSBuild node prefix or leading ./) and relative ones taken against `root`.
  contents_builder(std::string root, diagnostics::text_decoder& decoder);
  ~contents_builder();
  contents_builder(const contents_builder&) = delete;
  contents_builder& operator=(const contents_builder&) = delete;

  // The next bytes of the stream; false once reading further is of no use.
  bool feed(std::string_view bytes);
  stream_contents finish();
  // What was read so far, the stream not taken as ended: a record cut off at
  // the end is one still being written. More may be fed after.
  // Without `with_messages`, only the counts, the fault and the end.
  stream_contents snapshot(bool with_messages = true) const;
  // The messages kept so far, with and without a file.
  std::size_t kept() const { return kept_; }
  // Whether max_kept_messages are kept: what comes after only counts.
  bool full() const { return kept_ == max_kept_messages; }

 private:
  void add(const diagnostics::diagnostic& d);
  const std::string& uri_of(std::string_view name);

  std::string root_;
  diagnostics::path_rule paths_;
  diagnostics::text_decoder& decoder_;
  diagnostics::message_reader messages_;
  stream::stream_reader reader_;
  std::uint64_t fed_ = 0;
  std::uint64_t record_end_ = 0;  // where the last record handed on ended, about
  std::optional<std::string> fault_;
  stream_contents contents_;
  std::size_t kept_ = 0;
  std::string last_name_;
  std::string last_uri_;
};

// The notifications that take a client from `shown` to `next`: every
// document whose list changed, and an empty list for every document in
// `shown` that `next` no longer names.
std::vector<std::pair<std::string, const std::vector<lsp_diagnostic>*>> changed_documents(
    const diagnostics_by_uri& shown, const diagnostics_by_uri& next);

}  // namespace diagstream::lsp

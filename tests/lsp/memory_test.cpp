// The built server's peak memory on the largest messages the framing admits:
// it holds the message and what it reads of it, not a node per JSON value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "lsp/framing.h"
#include "lsp_messages.h"
#include "process.h"

namespace diagstream::testing {
namespace {

// A JSON array of `element` repeated to fill `size` bytes, as a request's
// params or as the whole message.
std::string filled_array(std::string_view element, std::size_t size) {
  std::string array = "[";
  while (array.size() + element.size() + 2 <= size) {
    array += element;
    array += ',';
  }
  array.back() = ']';
  return array;
}

TEST(memory, a_message_of_many_small_values_costs_its_size_not_its_values) {
  if (built_with_sanitizer) GTEST_SKIP() << "the sanitizers' own memory would be counted";
  if (::access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/time (Debian: time)";
  constexpr std::size_t limit = lsp::max_content_length;
  const std::string request_head = R"({"jsonrpc":"2.0","id":5,"method":"x","params":{"a":)";
  struct message_case {
    const char* name;
    std::string content;
  };
  const std::string keys = [&] {
    std::string object = "{";
    for (std::size_t i = 0; object.size() + 16 < limit; ++i)
      object += "\"k" + std::to_string(i) + "\":0,";
    object.back() = '}';
    return object;
  }();
  for (const message_case& c : {
           message_case{"empty objects", filled_array("{}", limit)},
           message_case{"zeros", filled_array("0", limit)},
           message_case{"empty arrays", filled_array("[]", limit)},
           message_case{"params of empty objects",
                        request_head + filled_array("{}", limit - request_head.size() - 2) + "}}"},
           message_case{"distinct keys", keys},
       }) {
    ASSERT_LE(c.content.size(), limit) << c.name;
    scratch_folder folder(std::string("lsp-memory-") + std::to_string(c.content.size()));
    folder.write("in", framed_json(request(1, "initialize", json::object())) +
                           framed_json(notification("initialized")) + framed(c.content) +
                           framed_json(request(77, "shutdown")) +
                           framed_json(notification("exit")));
    // Measured by time(1): a child of the test would count the test's own
    // pages from before its exec.
    ASSERT_EQ(folder.shell("/usr/bin/time -f %M -o rss '" LSP_BINARY "' < in > out"), 0) << c.name;
    EXPECT_NE(folder.read("out").find(R"("id":77,"jsonrpc":"2.0","result":null)"),
              std::string::npos)
        << c.name;
    // 64 MiB for the server itself and what it reads, and the message.
    const long peak = std::stol(folder.read("rss")) * 1024;
    EXPECT_LT(peak, (64 << 20) + static_cast<long>(c.content.size())) << c.name;
  }
}

}  // namespace
}  // namespace diagstream::testing

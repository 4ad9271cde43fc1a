// Runs a stream through one of diagstream-dump's formats in-process.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/text_decoder.h"
#include "dump/formats.h"
#include "stream/stream_reader.h"

namespace diagstream::dump {

// What `format` writes for the stream `bytes`, with `--encoding=ENCODING` when
// one is given.
inline std::string render(std::string_view format, std::string_view bytes,
                          std::optional<std::string_view> encoding = std::nullopt) {
  text_decoder decoder(encoding.value_or("utf-8"), encoding.has_value());
  EXPECT_TRUE(decoder.usable()) << *encoding;
  auto formatter = make_formatter(format, decoder);
  EXPECT_TRUE(formatter) << format;
  if (!formatter) return {};
  output_buffer out;
  record_formatter messages(*formatter);
  stream::stream_reader reader([&](const stream::record& r) { messages.on_record(r, out); }, false);
  formatter->begin(out);
  reader.feed(bytes);
  reader.finish();
  formatter->end(out);
  return std::string(out.written());
}

// `bytes` decoded from `encoding` to UTF-8, as the JSON formats decode texts.
inline std::string utf8(std::string_view encoding, std::string_view bytes) {
  text_decoder decoder(encoding);
  EXPECT_TRUE(decoder.usable()) << encoding;
  std::string out;
  decoder.append_utf8(bytes, out);
  return out;
}

}  // namespace diagstream::dump

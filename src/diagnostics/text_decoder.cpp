#include "diagnostics/text_decoder.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "bytes/vector_search.h"

namespace diagstream::diagnostics {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_utf8_name(std::string_view name) {
  std::string lowered;
  for (char c : name)
    if (c != '-' && c != '_')
      lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lowered == "utf8";
}

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Length of the well-formed sequence at the start of `s`, or, negated, how
// many bytes the ill-formed start takes (at least 1).
int sequence_length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  int need;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (in(b0, 0xC2, 0xDF)) need = 1;
  else if (b0 == 0xE0) {
    need = 2;
    low = 0xA0;
  } else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) need = 2;
  else if (b0 == 0xED) {
    need = 2;
    high = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3;
    low = 0x90;
  } else if (in(b0, 0xF1, 0xF3)) need = 3;
  else if (b0 == 0xF4) {
    need = 3;
    high = 0x8F;
  } else return -1;
  for (int i = 1; i <= need; ++i) {
    if (static_cast<std::size_t>(i) >= s.size()) return -i;
    const auto b = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    if (i == 1 ? !in(b, low, high) : !in(b, 0x80, 0xBF)) return -i;
  }
  return need + 1;
}

// Length of the well-formed UTF-8 that starts `s`: runs of ASCII sixteen
// bytes at a time (bytes::find_first) in a text of sixteen bytes or more,
// eight at a time in a shorter one, other sequences one by one.
std::size_t valid_prefix(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    if (s.size() >= 16) {
      at = bytes::find_first(bytes::not_ascii{}, s.data(), s.size(), at);
      if (at == s.size()) break;
    } else if (s.size() - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + at, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        at += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[at]) < 0x80) {
      ++at;
      continue;
    }
    const int n = sequence_length(s.substr(at));
    if (n < 0) break;
    at += static_cast<std::size_t>(n);
  }
  return at;
}

// How many bytes the sequence led by `lead` takes in what an encoder wrote,
// counting the 5- and 6-byte forms some write above U+10FFFF.
std::size_t encoded_length(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  const std::size_t length = lead >= 0xFC   ? 6
                             : lead >= 0xF8 ? 5
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC0 ? 2
                                            : 1;
  std::size_t n = 1;
  while (n < length && n < s.size() && in(static_cast<unsigned char>(s[n]), 0x80, 0xBF)) ++n;
  return n;
}

// Appends what iconv wrote, each sequence that is not a Unicode scalar value
// (above U+10FFFF, a surrogate, not UTF-8 at all) replaced by one U+FFFD. So
// is U+0000, which a stateful encoding can spell and no stream text holds.
void append_scalar_values(std::string_view converted, std::string& out) {
  while (!converted.empty()) {
    const int n = sequence_length(converted);
    if (n > 0 && converted[0] != '\0') {
      out.append(converted.substr(0, static_cast<std::size_t>(n)));
      converted.remove_prefix(static_cast<std::size_t>(n));
    } else {
      out.append(replacement);
      converted.remove_prefix(encoded_length(converted));
    }
  }
}

}  // namespace

std::string_view valid_utf8(std::string_view bytes, std::string& scratch) {
  std::size_t good = valid_prefix(bytes);
  if (good == bytes.size()) return bytes;
  scratch.clear();
  while (!bytes.empty()) {
    scratch.append(bytes.substr(0, good));
    bytes.remove_prefix(good);
    if (bytes.empty()) break;
    scratch.append(replacement);
    bytes.remove_prefix(static_cast<std::size_t>(-sequence_length(bytes)));
    good = valid_prefix(bytes);
  }
  return scratch;
}

void append_valid_utf8(std::string_view bytes, std::string& out) {
  std::string scratch;
  out.append(valid_utf8(bytes, scratch));
}

text_decoder::text_decoder(std::string_view encoding, bool chosen) : chosen_(chosen) {
  if (is_utf8_name(encoding)) {
    utf8_ = true;
    return;
  }
  converter_ = ::iconv_open("UTF-8", std::string(encoding).c_str());
}

text_decoder::~text_decoder() {
  if (converter_ != iconv_t(-1)) ::iconv_close(converter_);
}

std::string_view text_decoder::utf8(std::string_view bytes, std::string& scratch) {
  if (utf8_) return valid_utf8(bytes, scratch);
  scratch.clear();
  append_utf8(bytes, scratch);
  return scratch;
}

void text_decoder::append_utf8(std::string_view bytes, std::string& out) {
  if (utf8_) {
    out.append(valid_utf8(bytes, scratch_));
    return;
  }
  ::iconv(converter_, nullptr, nullptr, nullptr, nullptr);
  char* in_ptr = const_cast<char*>(bytes.data());  // iconv does not write it
  std::size_t in_left = bytes.size();
  char buffer[512];
  while (in_left > 0) {
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t done = ::iconv(converter_, &in_ptr, &in_left, &out_ptr, &out_left);
    append_scalar_values({buffer, static_cast<std::size_t>(out_ptr - buffer)}, out);
    // With //IGNORE iconv reports the bytes it skipped only at the end, when
    // nothing is left to step over.
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG && in_left > 0) {
      // A byte this encoding has no character for: replace it and go on.
      out.append(replacement);
      ++in_ptr;
      --in_left;
      ::iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

int utf8_sequence_length(std::string_view s) { return sequence_length(s); }

}  // namespace diagstream::diagnostics

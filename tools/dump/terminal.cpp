#include "terminal.h"

#include <cstdio>

#include "encoding.h"

namespace diagstream::dump {

void append_visible(std::string_view bytes, std::string& out) {
  while (!bytes.empty()) {
    const auto c = static_cast<unsigned char>(bytes[0]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
        out += '^';
        out += static_cast<char>(c ^ 0x40);
      } else {
        out += static_cast<char>(c);
      }
      bytes.remove_prefix(1);
      continue;
    }
    const int n = utf8_sequence_length(bytes);
    char shown[12];
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[1]) < 0xA0) {
      std::snprintf(shown, sizeof shown, "<U+%04X>", static_cast<unsigned char>(bytes[1]));
      out += shown;
    } else if (n < 0 && c < 0xA0) {
      std::snprintf(shown, sizeof shown, "<%02X>", c);
      out += shown;
    } else {
      out.append(bytes.substr(0, static_cast<std::size_t>(n > 0 ? n : 1)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n > 0 ? n : 1));
  }
}

}  // namespace diagstream::dump

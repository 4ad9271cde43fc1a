/*
 * Spells control characters out as text, so that a terminal shows them and does not obey them.
 * Helpers find a UTF-8 sequence cut off at the end of a piece of input, and judge from the
 * locale's charset whether single bytes from 0x80 to 0x9F act as controls.
 */
#include "dump/terminal.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "diagnostics/text_decoder.h"

namespace diagstream::dump {

void append_visible(std::string_view bytes, std::string& out, bool lone_c1_bytes) {
  while (!bytes.empty()) {
    const auto c = static_cast<unsigned char>(bytes[0]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
        out += '^';
        // Flipping bit 0x40 gives caret notation: ESC, 0x1B, becomes ^[ and DEL, 0x7F, becomes ^?.
        out += static_cast<char>(c ^ 0x40);
      } else {
        out += static_cast<char>(c);
      }
      bytes.remove_prefix(1);
      continue;
    }
    const int n = diagnostics::utf8_sequence_length(bytes);
    char shown[12];
    // C2 80 to C2 9F encode U+0080 to U+009F, the second byte being the code point: C2 9B is shown
    // as <U+009B>.
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[1]) < 0xA0) {
      std::snprintf(shown, sizeof shown, "<U+%04X>", static_cast<unsigned char>(bytes[1]));
      out += shown;
    } else if (lone_c1_bytes && n < 0 && c < 0xA0) {
      std::snprintf(shown, sizeof shown, "<%02X>", c);
      out += shown;
    } else {
      out.append(bytes.substr(0, static_cast<std::size_t>(n > 0 ? n : 1)));
    }
    // Malformed input still advances by one byte, so the loop ends.
    bytes.remove_prefix(static_cast<std::size_t>(n > 0 ? n : 1));
  }
}

std::size_t incomplete_utf8_tail(std::string_view bytes) {
  // A sequence has at most four bytes, so an unfinished one has at most three.
  for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
    const std::string_view tail = bytes.substr(bytes.size() - k);
    const auto lead = static_cast<unsigned char>(tail[0]);
    if (lead < 0x80) return 0;
    // A lead byte, and its sequence runs out at the end with all well formed.
    if (lead >= 0xC2 && lead <= 0xF4)
      return diagnostics::utf8_sequence_length(tail) == -static_cast<int>(k) ? k : 0;
  }
  return 0;
}

bool lone_c1_bytes_are_controls(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* locale = "";
  // The first variable that is set and not empty decides, in the order POSIX gives them.
  for (const char* name : {lc_all, lc_ctype, lang}) {
    if (name != nullptr && *name != '\0') {
      locale = name;
      break;
    }
  }
  // The charset follows the first dot: "en_US.UTF-8", "C.utf8".
  const char* dot = std::strchr(locale, '.');
  if (dot == nullptr) return true;
  std::string charset;
  for (const char* p = dot + 1; *p != '\0' && *p != '@'; ++p) {
    // UTF-8, utf8 and UTF_8 all compare as utf8; a modifier after '@' is left out.
    if (*p != '-' && *p != '_')
      charset += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  return charset != "utf8";
}

}  // namespace diagstream::dump

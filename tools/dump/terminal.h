// What diagstream-dump writes to a terminal: no byte of a name or text may
// drive it (set its title, clear its screen, move its cursor).
#pragma once

#include <string>
#include <string_view>

namespace diagstream::dump {

// Appends `bytes` with every control character but tab and line feed shown
// visibly, as `less` and `cat -v` show them: C0 controls and DEL in caret
// notation (ESC as ^[, DEL as ^?), C1 controls encoded in UTF-8 as <U+009B>,
// and, where `lone_c1_bytes` is set, a byte 0x80-0x9F outside any UTF-8
// sequence as <9B>. All other bytes stay as they are.
void append_visible(std::string_view bytes, std::string& out, bool lone_c1_bytes = true);

// How many bytes at the end of `bytes` (0 to 3) start a UTF-8 sequence that
// is well formed so far but not complete: what writes to a terminal in parts
// holds them back for the next part, so that a character split between two
// parts is shown as the whole it is (a C1 control split in two would
// otherwise pass as two ill-formed bytes).
std::size_t incomplete_utf8_tail(std::string_view bytes);

// Whether a lone byte 0x80-0x9F may act as a C1 control on the terminal: not
// where the locale (LC_ALL, LC_CTYPE, LANG, the first one set) is UTF-8, since
// a UTF-8 terminal takes such a byte for an ill-formed character. There it is
// left as it is, so that a file name in a legacy code page (as a build on a
// pty, such as Emacs's M-x compile, prints it) still names its file.
bool lone_c1_bytes_are_controls(const char* lc_all, const char* lc_ctype, const char* lang);

}  // namespace diagstream::dump

// What diagstream-dump writes to a terminal: no byte of a name or text may
// drive it (set its title, clear its screen, move its cursor).
#pragma once

#include <string>
#include <string_view>

namespace diagstream::dump {

// Appends `bytes` with every control character but tab and line feed shown
// visibly, as `less` and `cat -v` show them: C0 controls and DEL in caret
// notation (ESC as ^[, DEL as ^?), C1 controls encoded in UTF-8 as <U+009B>,
// and a lone byte 0x80-0x9F, outside any UTF-8 sequence, as <9B>. All other
// bytes stay as they are.
void append_visible(std::string_view bytes, std::string& out);

}  // namespace diagstream::dump

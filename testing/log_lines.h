// The lines of a generated build log, without their ends. `target` is the
// wanted length in bytes: 0 for the line as a tool would print it; otherwise
// the line is padded in its own manner and cut to exactly that length (a
// diagnostic is never cut before its keyword or prefix, so it stays one).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "random_bits.h"

namespace diagstream::bench {

enum class log_form;

// A source file name as a compiler prints it: Windows or Unix paths of a few
// levels, now and then one longer than 79 bytes. `tiny`: a bare name of up
// to six bytes.
std::string make_file_name(random_bits& r, bool tiny);

// Tool chatter: compiler and linker command lines, make's directory lines,
// progress lines, configure checks, test results, and lines that look like
// a diagnostic of `form` until late (a note, a see-reference, a banner).
void append_chatter(random_bits& r, log_form form, std::size_t target, std::string& out);

// `FILE(LINE): warning C4244: ...` with the spacing and case varied.
void append_keyword_diagnostic(random_bits& r, std::string_view file, std::size_t target,
                               std::string& out);

// `*Warning* FILE(LINE) message`, `**Error** ...`, `**Fatal** ...`, a few
// without a position.
void append_starred_diagnostic(random_bits& r, std::string_view file, std::size_t target,
                               std::string& out);

}  // namespace diagstream::bench

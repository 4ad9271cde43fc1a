/*
 * Composes log lines from word tables and a seeded random source, leaving out the line end. A
 * diagnostic is built around a file name passed in; chatter comes from line templates chosen by
 * weight. Both note where their line starts in the caller's string and, when a target length is
 * given, finish in fit, which pads or cuts from that point. The random source is the only state
 * carried from call to call, so the number and order of draws decide the text: one draw more or
 * less changes what comes after it.
 */
#include "log_lines.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "log_generator.h"

namespace diagstream::bench {
namespace {

using sv = std::string_view;

// pick takes a draw modulo the table's length, so adding, removing or moving an entry in these
// tables changes the text a seed gives. An entry listed twice, as in the keyword and prefix lists
// further down, comes up twice as often.
const sv dirs[] = {"src",    "lib",   "include",  "net",     "render", "audio",       "util",
                   "core",   "io",    "platform", "win32",   "posix",  "third_party", "zlib",
                   "parser", "tests", "common",   "drivers", "ui",     "storage"};
const sv stems[] = {"main",        "socket",    "parser",       "lexer",     "strings",
                    "buffer",      "config",    "shader_cache", "allocator", "thread_pool",
                    "mixer",       "inflate",   "crc32",        "window",    "event_loop",
                    "file_system", "options",   "logging",      "hash_map",  "scheduler",
                    "codec",       "tokenizer", "registry",     "device",    "timer"};
const sv source_exts[] = {".c", ".cpp", ".cc", ".h", ".hpp", ".asm", ".cxx"};
const sv tiny_names[] = {"a.c",  "io.c",  "x.h",  "m.asm", "db.c",  "ui.cc",
                         "fs.h", "net.c", "gl.c", "os.h",  "t.cpp", "rt.c"};
// These words, the flags and the identifiers are what fit pads with. None holds a parenthesis or a
// star, so padding cannot add a position or a prefix to a line.
const sv words[] = {"checking", "for",      "object", "module", "build",   "target",
                    "linking",  "library",  "static", "shared", "compile", "install",
                    "generate", "header",   "source", "depend", "config",  "release",
                    "symbols",  "optimise", "the",    "value",  "type",    "with",
                    "from",     "into",     "done",   "files",  "cache",   "debug"};
const sv flags[] = {"-O2",
                    "-g",
                    "-Wall",
                    "-Wextra",
                    "-Wshadow",
                    "-fPIC",
                    "-pipe",
                    "-MD",
                    "-DNDEBUG",
                    "-D_GNU_SOURCE",
                    "-DHAVE_CONFIG_H",
                    "-std=c11",
                    "-std=c++20",
                    "-Iinclude",
                    "-I../common/include",
                    "-I/usr/include/freetype2",
                    "-fno-exceptions",
                    "-march=x86-64",
                    "-ffunction-sections",
                    "-MF",
                    "/nologo",
                    "/W4",
                    "/EHsc",
                    "/O2",
                    "/MD",
                    "/Zi",
                    "/DWIN32",
                    "/I..\\include"};
const sv identifiers[] = {"count",  "size",  "offset", "buffer", "handle", "result", "index",
                          "length", "flags", "state",  "ptr",    "node",   "entry",  "key"};
const sv types[] = {"int",    "short", "char", "unsigned int", "size_t",
                    "double", "float", "long", "const char *", "uint8_t"};

void append_number(random_bits& r, unsigned low, unsigned high, std::string& out) {
  out += std::to_string(r.between(low, high));
}

// Appends pieces from `filler`, space-separated, until the line reaches the
// target, then cuts it to the target exactly.
template <std::size_t N>
void fit(random_bits& r, const sv (&filler)[N], std::size_t target, std::size_t start,
         std::string& out) {
  if (target == 0) return;
  // The string may already hold earlier lines, so the length counts from where this line began.
  const std::size_t end = start + target;
  while (out.size() < end) {
    out += ' ';
    out += r.pick(filler);
  }
  // The loop has brought the line to its end or past it, so this only cuts, and it also shortens a
  // line that came in too long. With target 6, "ok" takes " debug", reaches 8 bytes and becomes
  // "ok deb".
  out.resize(end);
}

// Writes `depth` directories, each followed by the slash, then a stem; an extension is left to the
// caller. Depth 2 can give src/net/lexer, depth 0 just lexer.
void append_path(random_bits& r, char slash, unsigned depth, std::string& out) {
  for (unsigned i = 0; i < depth; ++i) {
    out += r.pick(dirs);
    out += slash;
  }
  out += r.pick(stems);
}

void compiler_command(random_bits& r, std::string& out) {
  const bool windows = r.one_in(3);
  const char slash = windows ? '\\' : '/';
  out += windows ? "cl" : (r.one_in(2) ? "cc" : "/usr/bin/c++");
  // Most command lines are short; one in ten carries many flags and runs past
  // the 132 bytes a diagnostic line can hold.
  const unsigned n = r.one_in(10) ? r.between(12, 30) : r.between(2, 6);
  for (unsigned i = 0; i < n; ++i) {
    out += ' ';
    out += r.pick(flags);
  }
  out += windows ? " /c " : " -c ";
  append_path(r, slash, r.between(1, 3), out);
  out += windows ? ".cpp /Foobj\\" : ".c -o obj/";
  out += r.pick(stems);
  out += windows ? ".obj" : ".o";
}

void make_directory(random_bits& r, std::string& out) {
  out += "make[";
  append_number(r, 1, 4, out);
  out += r.one_in(2) ? "]: Entering directory '/home/build/project/"
                     : "]: Leaving directory '/home/build/project/";
  append_path(r, '/', r.between(0, 2), out);
  out += '\'';
}

void progress(random_bits& r, std::string& out) {
  switch (r.below(3)) {
    case 0: {
      const unsigned percent = r.between(0, 100);
      // The blanks keep the number three columns wide: "[  7%]", "[ 42%]", "[100%]".
      out += percent < 10 ? "[  " : percent < 100 ? "[ " : "[";
      out += std::to_string(percent);
      out += "%] Building CXX object src/CMakeFiles/app.dir/";
      break;
    }
    case 1:
      out += '[';
      append_number(r, 1, 999, out);
      out += '/';
      // The total starts at 999, the highest step number, so the step never exceeds it.
      append_number(r, 999, 4000, out);
      out += "] Building C object CMakeFiles/core.dir/";
      break;
    default: out += r.one_in(2) ? "  CC      " : "  CXX     "; break;
  }
  append_path(r, '/', r.between(0, 2), out);
  out += ".o";
}

void configure_check(random_bits& r, std::string& out) {
  out += "checking for ";
  if (r.one_in(2)) {
    out += r.pick(identifiers);
    out += "() in -l";
    out += r.pick(stems);
  } else {
    out += "sys/";
    out += r.pick(stems);
    out += ".h";
  }
  out += r.one_in(3) ? "... no" : "... yes";
}

void test_result(random_bits& r, std::string& out) {
  out += r.one_in(8) ? "FAIL: test_" : "PASS: test_";
  out += r.pick(stems);
  out += " (0.";
  // Starting at 10 gives two decimals without zero padding: 0.10 to 0.99.
  append_number(r, 10, 99, out);
  out += " s)";
}

// Lines that a keyword parser reads far into before it can refuse them.
void keyword_near_miss(random_bits& r, std::string& out) {
  // The first two cases have a full FILE(LINE) position and differ from a diagnostic only in the
  // word after it. The other two have no position at all.
  switch (r.below(4)) {
    case 0:
      append_path(r, '\\', r.between(1, 3), out);
      out += ".cpp(";
      append_number(r, 1, 9999, out);
      out += "): note: see declaration of '";
      out += r.pick(identifiers);
      out += '\'';
      break;
    case 1:
      append_path(r, '\\', r.between(1, 3), out);
      out += ".h(";
      append_number(r, 1, 9999, out);
      out += ") : see reference to function template instantiation 'void f<";
      out += r.pick(types);
      out += ">(T)' being compiled";
      break;
    case 2:
      out += "Note: including file:  C:\\include\\";
      out += r.pick(stems);
      out += ".h";
      break;
    default:
      out += "   Creating library lib\\";
      out += r.pick(stems);
      out += ".lib and object lib\\";
      out += r.pick(stems);
      out += ".exp";
  }
}

// Lines that open with a star but are no starred diagnostic.
void starred_near_miss(random_bits& r, std::string& out) {
  // Each case breaks the prefix in one place: a third star, a colon where the blank should be, or
  // no blank after the closing star.
  switch (r.below(3)) {
    case 0:
      out += "*** Build of configuration Release for project ";
      out += r.pick(stems);
      break;
    case 1:
      out += "**Error**: ";
      out += r.pick(words);
      out += " summary";
      break;
    default:
      out += "*Warning*";
      out += r.pick(stems);
      out += "(12) no space after the prefix";
  }
}

// Diagnostics of other tools, which neither form takes.
void other_tools(random_bits& r, std::string& out) {
  // Here positions are written with colons and not in parentheses, and make's stars come after
  // other text, not at the start of the line.
  switch (r.below(3)) {
    case 0:
      append_path(r, '/', r.between(1, 2), out);
      out += ".c:";
      append_number(r, 1, 999, out);
      out += ":";
      append_number(r, 1, 40, out);
      out += ": warning: unused variable '";
      out += r.pick(identifiers);
      out += "' [-Wunused-variable]";
      break;
    case 1:
      append_path(r, '/', r.between(1, 2), out);
      out += ".c: In function '";
      out += r.pick(identifiers);
      out += "':";
      break;
    default:
      out += "make: *** [Makefile:";
      append_number(r, 10, 400, out);
      out += ": all] Error 2";
  }
}

// A progress meter that redraws itself with lone carriage returns.
void redrawn_progress(random_bits& r, std::string& out) {
  out += "Downloading ";
  out += r.pick(stems);
  out += ".tar.gz";
  // Each step adds at least 5, so the loop ends after 4 to 20 redraws, and the last one need not
  // show 100%. The CRs lie inside the line; reference_lines drops them, which leaves the meter as
  // one line.
  for (unsigned p = r.between(1, 9); p <= 100; p += r.between(5, 30)) {
    out += "\r ";
    out += std::to_string(p);
    out += '%';
  }
}

// The longest entry is 18 bytes, so a target under that may cut it and a larger one gets words
// added. Two entries hold parentheses without being a position.
const sv tiny_chatter[] = {"ok",
                           "yes",
                           "done.",
                           "CC a.o",
                           "[3/97] x.c",
                           "Linking...",
                           "main.c",
                           "PASS 12",
                           "  AR libx.a",
                           "ok 7 - io",
                           "-- Done",
                           "1 file(s) copied.",
                           "Generating Code...",
                           "Compiling...",
                           "f(x) = 1",
                           "ld: ok",
                           "make: done",
                           "[ 42%]"};

}  // namespace

std::string make_file_name(random_bits& r, bool tiny) {
  std::string name;
  if (tiny) return std::string(r.pick(tiny_names));
  // Three names in four use backslashes. The absolute prefix and the climb are drawn separately,
  // so a name can have both, as in C:\work\project\..\..\src\main.c.
  const bool windows = r.below(4) != 0;
  const char slash = windows ? '\\' : '/';
  if (windows && r.one_in(4)) name += "C:\\work\\project\\";
  if (!windows && r.one_in(4)) name += "/home/build/project/";
  if (r.one_in(8)) name += windows ? "..\\..\\" : "../../";
  // One name in twenty is longer than the 79 bytes a record keeps.
  append_path(r, slash, r.one_in(20) ? r.between(6, 9) : r.between(0, 3), name);
  name += r.pick(source_exts);
  return name;
}

void append_chatter(random_bits& r, log_form form, std::size_t target, std::string& out) {
  const std::size_t start = out.size();
  // A longer template would be cut down to its first few bytes here, so short targets start from a
  // line that is short already.
  if (target != 0 && target <= 25) {
    out += r.pick(tiny_chatter);
    fit(r, words, target, start, out);
    return;
  }
  // One draw from 0 to 99 sets the mix: below 20 a compiler command, 20 to 29 a make line, 30 to
  // 49 progress, and so on up to 85 and above, a run of words. Kinds 75 and 76 add nothing, so the
  // line is empty unless fit pads it. Kind 77 is the redrawn meter only when the target is 0; with
  // a target it falls through to the bare file name.
  const unsigned kind = r.below(100);
  if (kind < 20) {
    compiler_command(r, out);
    // Padding with flags keeps a stretched command looking like one, hence the return before the
    // common padding with words.
    fit(r, flags, target, start, out);
    return;
  }
  if (kind < 30) make_directory(r, out);
  else if (kind < 50) progress(r, out);
  else if (kind < 57) configure_check(r, out);
  else if (kind < 62) test_result(r, out);
  else if (kind < 72)
    form == log_form::keyword ? keyword_near_miss(r, out) : starred_near_miss(r, out);
  else if (kind < 75) other_tools(r, out);
  else if (kind < 77) { /* an empty line */ } else if (kind < 78 && target == 0)
    redrawn_progress(r, out);
  else if (kind < 85) {
    out += r.pick(stems);
    out += ".cpp";
  } else {
    const unsigned n = r.between(2, 12);
    for (unsigned i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += r.pick(words);
    }
  }
  fit(r, words, target, start, out);
}

// Builds the line from left to right: file, position, separator, keyword, then code and message.
// What stands up to the keyword is the part that must survive the cut.
void append_keyword_diagnostic(random_bits& r, std::string_view file, std::size_t target,
                               std::string& out) {
  const std::size_t start = out.size();
  out += file;
  out += '(';
  // Only one argument of this call draws from r. With two, the compiler would choose their order,
  // and one seed could give different text.
  append_number(r, 1, r.one_in(4) ? 99 : 19999, out);
  if (target == 0 && r.one_in(10)) {  // a column after the line, as some compilers print it
    out += ',';
    append_number(r, 1, 80, out);
  }
  out += ')';
  static const sv separators[] = {": ", ": ", " : ", ":", " :  "};
  out += r.pick(separators);
  static const sv keywords[] = {"warning", "warning", "Warning", "error", "Error"};
  out += r.pick(keywords);
  const std::size_t keep = out.size() - start;
  if (target != 0 && target <= 25) {
    // The larger of the two lengths protects the keyword. "a.c(57): error" is 14 bytes: target 20
    // pads it to "a.c(57): error count", while target 10 leaves all 14.
    fit(r, identifiers, std::max(target, keep), start, out);
    return;
  }
  out += " C";
  append_number(r, 2000, 4999, out);
  out += ": '";
  out += r.pick(identifiers);
  switch (r.below(10)) {
    case 0:
    case 1:
    case 2:
      out += "': conversion from '";
      out += r.pick(types);
      out += "' to '";
      out += r.pick(types);
      out += r.one_in(3) ? "', possible loss of data" : "'";
      break;
    case 3:
    case 4:
    case 5: out += "': undeclared identifier"; break;
    case 6:
    case 7:
    case 8: out += "': unreferenced local variable"; break;
    default:
      // This text alone is 139 bytes, so with target 0 one diagnostic in ten runs past the 132
      // bytes a line may hold.
      out +=
          "': This function or variable may be unsafe. Consider using a safer form instead. "
          "To disable deprecation, define the macro that silences it.";
  }
  if (target != 0) fit(r, words, std::max(target, keep), start, out);
}

// Unlike the keyword form, this one has no branch for short targets: the message is written in
// full and then cut back. One line in twelve has no position, and `file` then goes unused.
void append_starred_diagnostic(random_bits& r, std::string_view file, std::size_t target,
                               std::string& out) {
  const std::size_t start = out.size();
  static const sv prefixes[] = {"*Warning* ", "*Warning* ", "**Error** ", "**Fatal** "};
  out += r.pick(prefixes);
  if (!r.one_in(12)) {
    out += file;
    out += '(';
    append_number(r, 1, r.one_in(4) ? 99 : 19999, out);
    out += r.one_in(3) ? ")" : ") ";
  }
  // Covers the prefix and, if present, the position. "*Warning* a.c(57) " keeps 18 bytes even for
  // target 12; without a position the 10 bytes of the prefix remain.
  const std::size_t keep = out.size() - start;
  static const sv messages[] = {"Undefined symbol: ",
                                "Symbol already defined: ",
                                "Relative jump out of range by 0012h bytes near ",
                                "Operand types do not match for ",
                                "Illegal instruction at ",
                                "Out of memory while expanding ",
                                "Extra characters on line after "};
  out += r.pick(messages);
  out += r.pick(identifiers);
  if (target != 0) fit(r, identifiers, std::max(target, keep), start, out);
}

}  // namespace diagstream::bench

#include "log_generator.h"

#include <cstdint>
#include <string>

#include "log_lines.h"

namespace diagstream::bench {
namespace {

using lengths = line_lengths;
using ends = line_ends;

constexpr log_shape shapes[] = {
    {"keyword", log_form::keyword, 8, lengths::classic, ends::lf_and_crlf,
     "keyword form, 1 line in 8 a diagnostic, the first benchmarks' chatter"},
    {"starred", log_form::starred, 8, lengths::classic, ends::lf_and_crlf,
     "starred form, 1 line in 8 a diagnostic, the first benchmarks' chatter"},
    {"keyword-build", log_form::keyword, 8, lengths::realistic, ends::lf_and_crlf,
     "keyword form, 1 line in 8, build chatter (about 60 bytes a line, a few over 132)"},
    {"keyword-short", log_form::keyword, 8, lengths::short_lines, ends::lf_and_crlf,
     "keyword form, 1 line in 8, short lines (about 50 bytes)"},
    {"keyword-very-short", log_form::keyword, 8, lengths::very_short, ends::lf_and_crlf,
     "keyword form, 1 line in 8, very short lines (5 to 25 bytes)"},
    {"keyword-sparse", log_form::keyword, 1000, lengths::realistic, ends::lf_and_crlf,
     "keyword form, 1 line in 1,000 a diagnostic, build chatter"},
    {"keyword-long", log_form::keyword, 8, lengths::long_lines, ends::lf_and_crlf,
     "keyword form, 1 line in 8, long lines (150 to 400 bytes)"},
    {"keyword-dense", log_form::keyword, 1, lengths::realistic, ends::lf_and_crlf,
     "keyword form, every line a diagnostic"},
    {"starred-dense", log_form::starred, 1, lengths::realistic, ends::lf_and_crlf,
     "starred form, every line a diagnostic"},
    {"keyword-cr", log_form::keyword, 8, lengths::realistic, ends::cr_only,
     "keyword form, 1 line in 8, build chatter, every line ended by a lone CR"},
    {"starred-cr", log_form::starred, 8, lengths::realistic, ends::cr_only,
     "starred form, 1 line in 8, build chatter, every line ended by a lone CR"},
};

// The first benchmarks' lines, kept byte for byte so that their figures stay
// comparable.
namespace classic {

const char* const words[] = {"checking", "for",     "object",   "module",  "build",
                             "target",   "linking", "library",  "static",  "shared",
                             "compile",  "install", "generate", "header",  "source",
                             "depend",   "config",  "release",  "symbols", "optimise"};
const char* const modules[] = {"main", "parser", "lexer",  "util",  "io",
                               "net",  "db",     "render", "audio", "input"};

void chatter(random_bits& r, std::string& line) {
  switch (r.below(6)) {
    case 0:
      line += "cc -O2 -Wall -I include -c src/";
      line += modules[r.below(10)];
      line += std::to_string(r.below(500));
      line += ".c -o obj/out.o";
      break;
    case 1:
      line += "make[" + std::to_string(r.below(4)) + "]: Entering directory '/home/build/src'";
      break;
    case 2:
      line += "checking for ";
      line += words[r.below(20)];
      line += "() in -l";
      line += modules[r.below(10)];
      line += "... yes";
      break;
    default: {
      const unsigned n = 1 + r.below(16);
      for (unsigned i = 0; i < n; ++i) {
        if (i) line += ' ';
        line += words[r.below(20)];
      }
    }
  }
}

void keyword_line(random_bits& r, std::string& line) {
  line += "src\\";
  line += modules[r.below(10)];
  line += ".c(" + std::to_string(1 + r.below(4000)) + ")";
  line += r.below(2) ? " : " : ": ";
  static const char* const kinds[] = {"warning", "Warning", "error", "Error"};
  line += kinds[r.below(4)];
  line += " C" + std::to_string(4000 + r.below(999)) + ": '";
  line += words[r.below(20)];
  line += "': conversion from 'int' to 'short', possible loss of data";
}

void starred_line(random_bits& r, std::string& line) {
  static const char* const prefixes[] = {"*Warning* ", "**Error** ", "**Fatal** "};
  line += prefixes[r.below(3)];
  if (r.below(10) != 0) {
    line += "src\\";
    line += modules[r.below(10)];
    line += ".asm(" + std::to_string(1 + r.below(4000)) + ") ";
  }
  line += "Undefined symbol: ";
  line += words[r.below(20)];
}

}  // namespace classic

// The wanted length of a line of the shape, 0 for its natural length.
std::size_t target_length(random_bits& r, line_lengths lengths, bool diagnostic) {
  switch (lengths) {
    case lengths::short_lines: return diagnostic ? r.between(45, 75) : r.between(20, 70);
    case lengths::very_short: return r.between(5, 25);
    case lengths::long_lines: return r.between(150, 400);
    default: return 0;
  }
}

}  // namespace

std::span<const log_shape> log_shapes() { return shapes; }

const log_shape* find_log_shape(std::string_view name) {
  for (const log_shape& shape : shapes)
    if (shape.name == name) return &shape;
  return nullptr;
}

log_generator::log_generator(log_form form, std::uint64_t seed)
    : log_generator(shapes[form == log_form::keyword ? 0 : 1], seed) {}

log_generator::log_generator(const log_shape& shape, std::uint64_t seed)
    : shape_(shape), state_(seed), random_(seed ^ 0x5DEECE66Dull) {}

void log_generator::append_classic_line(std::string& out) {
  random_bits r(state_);
  state_ = r.next();
  const unsigned pick = r.below(800);
  if (pick < 100) {
    shape_.form == log_form::keyword ? classic::keyword_line(r, out)
                                     : classic::starred_line(r, out);
  } else if (pick < 102) {
    out.append(200 + r.below(4000), static_cast<char>('a' + r.below(26)));
  } else {
    classic::chatter(r, out);
  }
  out += r.below(2) ? "\r\n" : "\n";
}

void log_generator::append_line(std::string& out) {
  if (shape_.lengths == lengths::classic) return append_classic_line(out);
  random_bits& r = random_;
  const bool diagnostic = r.one_in(shape_.diagnostic_one_in);
  const std::size_t target = target_length(r, shape_.lengths, diagnostic);
  if (diagnostic) {
    // Diagnostics come in runs for one file, as a compiler reports them.
    if (file_left_ == 0) {
      file_ = make_file_name(r, shape_.lengths == lengths::very_short);
      file_left_ = r.one_in(4) ? r.between(5, 40) : r.between(1, 4);
    }
    --file_left_;
    shape_.form == log_form::keyword ? append_keyword_diagnostic(r, file_, target, out)
                                     : append_starred_diagnostic(r, file_, target, out);
  } else {
    append_chatter(r, shape_.form, target, out);
  }
  if (shape_.ends == ends::cr_only) {
    out += '\r';
    return;
  }
  // Tools on one build write LF or CR LF; a log holds runs of each.
  if (r.one_in(48)) crlf_ = !crlf_;
  out += crlf_ ? "\r\n" : "\n";
}

std::string log_generator::generate(std::size_t size) {
  std::string out;
  while (out.size() < size) append_line(out);
  out.resize(size);
  return out;
}

}  // namespace diagstream::bench

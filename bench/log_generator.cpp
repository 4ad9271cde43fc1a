#include "log_generator.h"

#include <cstdint>
#include <string>

namespace diagstream::bench {
namespace {

class random_bits {
 public:
  explicit random_bits(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }

 private:
  std::uint64_t state_;
};

const char* const words[] = {"checking", "for", "object", "module", "build", "target",
                             "linking", "library", "static", "shared", "compile",
                             "install", "generate", "header", "source", "depend",
                             "config", "release", "symbols", "optimise"};
const char* const modules[] = {"main", "parser", "lexer", "util", "io", "net", "db",
                               "render", "audio", "input"};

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

}  // namespace

log_generator::log_generator(log_form form, std::uint64_t seed) : form_(form), state_(seed) {}

void log_generator::append_line(std::string& out) {
  random_bits r(state_);
  state_ = r.next();
  const unsigned pick = r.below(800);
  if (pick < 100) {
    form_ == log_form::keyword ? keyword_line(r, out) : starred_line(r, out);
  } else if (pick < 102) {
    out.append(200 + r.below(4000), static_cast<char>('a' + r.below(26)));
  } else {
    chatter(r, out);
  }
  out += r.below(2) ? "\r\n" : "\n";
}

std::string log_generator::generate(std::size_t size) {
  std::string out;
  while (out.size() < size) append_line(out);
  out.resize(size);
  return out;
}

}  // namespace diagstream::bench

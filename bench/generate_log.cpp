// Writes a synthetic build log of one shape (see log_generator.h) to standard
// output. `generate_log --help` documents the command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "testing/log_generator.h"

namespace {

using diagstream::bench::log_form;
using diagstream::bench::log_shape;
using diagstream::bench::log_shapes;

void print_help() {
  std::printf(
      "Usage: generate_log SHAPE BYTES [SEED]\n"
      "       generate_log --list\n"
      "Write BYTES bytes of a synthetic build log of SHAPE to standard output.\n"
      "The same SHAPE, BYTES and SEED (a decimal number, default 1) give the same\n"
      "bytes; other seeds give other texts of the same shape. The log is cut at\n"
      "BYTES, so its last line may be unended.\n"
      "\n"
      "  --list   one line per shape: NAME FORM ONE_IN, tab-separated, where\n"
      "           FORM is keyword or starred and 1 line in ONE_IN is a\n"
      "           diagnostic (1: every line)\n"
      "  --help   show this help\n"
      "\n"
      "Shapes:\n");
  for (const log_shape& shape : log_shapes())
    std::printf("  %-20.*s%.*s\n", static_cast<int>(shape.name.size()), shape.name.data(),
                static_cast<int>(shape.description.size()), shape.description.data());
  std::printf(
      "\n"
      "Apart from the classic shapes keyword and starred, lines are build chatter\n"
      "(compiler command lines, make's directory lines, progress, configure\n"
      "checks, lines that look like a diagnostic until late) and diagnostics in\n"
      "runs per file; line ends are runs of LF and of CR LF, or lone CRs.\n"
      "Exit status: 0 written, 1 write error, 2 usage error.\n");
}

bool parse_number(const char* text, unsigned long long& value) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    print_help();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const log_shape& shape : log_shapes())
      std::printf("%.*s\t%s\t%u\n", static_cast<int>(shape.name.size()), shape.name.data(),
                  shape.form == log_form::keyword ? "keyword" : "starred", shape.diagnostic_one_in);
    return 0;
  }
  const log_shape* shape = argc >= 3 ? diagstream::bench::find_log_shape(argv[1]) : nullptr;
  unsigned long long size = 0;
  unsigned long long seed = 1;
  if (shape == nullptr || argc > 4 || !parse_number(argv[2], size) ||
      (argc == 4 && !parse_number(argv[3], seed))) {
    std::fprintf(
        stderr,
        "usage: generate_log SHAPE BYTES [SEED]   (generate_log --help lists the shapes)\n");
    return 2;
  }
  diagstream::bench::log_generator generator(*shape, seed);
  std::string block;
  for (unsigned long long written = 0; written < size;) {
    block.clear();
    while (block.size() < (1u << 20)) generator.append_line(block);
    const auto n =
        static_cast<std::size_t>(std::min<unsigned long long>(block.size(), size - written));
    if (std::fwrite(block.data(), 1, n, stdout) != n) return 1;
    written += n;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

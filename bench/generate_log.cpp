// Writes a synthetic build log (see log_generator.h) to standard output:
//   generate_log keyword|starred BYTES [SEED]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log_generator.h"

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "keyword") != 0 && std::strcmp(argv[1], "starred") != 0)) {
    std::fprintf(stderr, "usage: generate_log keyword|starred BYTES [SEED]\n");
    return 2;
  }
  using diagstream::bench::log_form;
  const log_form form = std::strcmp(argv[1], "keyword") == 0 ? log_form::keyword : log_form::starred;
  const unsigned long long size = std::strtoull(argv[2], nullptr, 10);
  diagstream::bench::log_generator generator(form, argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
  std::string block;
  for (unsigned long long written = 0; written < size;) {
    block.clear();
    while (block.size() < (1u << 20)) generator.append_line(block);
    const auto n = static_cast<std::size_t>(std::min<unsigned long long>(block.size(), size - written));
    if (std::fwrite(block.data(), 1, n, stdout) != n) return 1;
    written += n;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

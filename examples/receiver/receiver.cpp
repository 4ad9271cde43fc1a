// Prints the messages of diagstream message streams, one line each:
//   FILE:LINE:COLUMN: LEVEL: TEXT
// as a receiving program reads them with the reader library. FILE "-" is
// standard input. Exits 0, 1 if a stream could not be read to its end (after
// printing the messages before the fault), 2 on a usage error.
#include <diagstream/reader.h>

#include <cstdio>
#include <string>

namespace {

// The build's bytes as UTF-8, with control characters shown as \xNN: a text
// must not move the cursor or colour the terminal it is shown on.
std::string shown(std::string_view bytes) {
  std::string out;
  for (const char c : diagstream::to_utf8(bytes)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: receiver STREAM...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    auto stream = name == "-" ? diagstream::reader::from_fd(0) : diagstream::reader::open(name);
    for (const diagstream::message& m : stream) {
      std::printf("%s:%u:%u: %s: %s\n", m.file ? shown(*m.file).c_str() : "(no file)",
                  unsigned{m.line}, unsigned{m.column}, diagstream::level_name(m.level).data(),
                  shown(m.text).c_str());
    }
    if (const auto& error = stream.error()) {
      std::fflush(stdout);
      std::fprintf(stderr, "receiver: %s: %s\n", name.c_str(), error->description.c_str());
      status = 1;
    }
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? status : 1;
}

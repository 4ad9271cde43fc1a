// Synthetic build logs, the same for the same shape and seed, different for
// different seeds. A shape fixes the diagnostic form, how often a line is a
// diagnostic, how long the lines are and how they end; the text itself
// (chatter, file names, numbers, messages) comes from the seed.
//
// The two classic shapes, "keyword" and "starred", are the logs of the first
// benchmarks, unchanged: about one line in eight a diagnostic, the rest tool
// chatter of varied length, some with parentheses, a few lines longer than a
// diagnostic line can be; line ends mix LF and CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "random_bits.h"

namespace diagstream::bench {

enum class log_form { keyword, starred };

enum class line_lengths {
  classic,      // the first benchmarks' chatter
  realistic,    // build chatter as it comes, about 60 bytes, a few over 132
  short_lines,  // about 50 bytes
  very_short,   // 5 to 25 bytes
  long_lines,   // 150 to 400 bytes
};

enum class line_ends {
  lf_and_crlf,  // runs of LF lines and of CR LF lines
  cr_only,      // a lone CR after every line
};

struct log_shape {
  std::string_view name;
  log_form form;
  unsigned diagnostic_one_in;  // 1: every line is a diagnostic
  line_lengths lengths;
  line_ends ends;
  std::string_view description;
};

// Every shape, the classic two first.
std::span<const log_shape> log_shapes();
// The shape of that name, or null.
const log_shape* find_log_shape(std::string_view name);

class log_generator {
 public:
  // The classic shape of the form.
  log_generator(log_form form, std::uint64_t seed);
  log_generator(const log_shape& shape, std::uint64_t seed);
  // Appends the next line, with its end.
  void append_line(std::string& out);
  // The next `size` bytes of the log.
  std::string generate(std::size_t size);

 private:
  void append_classic_line(std::string& out);

  const log_shape& shape_;
  std::uint64_t state_;  // classic shapes: the seed of the next line
  random_bits random_;
  std::string file_;        // the file of the diagnostics in progress
  unsigned file_left_ = 0;  // diagnostics still to come for it
  bool crlf_ = false;       // the line end of the run in progress
};

}  // namespace diagstream::bench

// Synthetic build logs, the same for the same seed. About one line in eight is
// a diagnostic of the chosen form; the rest is tool chatter of varied length,
// some with parentheses, a few lines longer than a diagnostic line can be.
// Line ends mix LF and CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace diagstream::bench {

enum class log_form { keyword, starred };

class log_generator {
 public:
  log_generator(log_form form, std::uint64_t seed);
  // Appends the next line, with its end.
  void append_line(std::string& out);
  // The next `size` bytes of the log.
  std::string generate(std::size_t size);

 private:
  log_form form_;
  std::uint64_t state_;
};

}  // namespace diagstream::bench

// The first of the two passes over a chunk: a scan that marks, per 64-byte
// block, the line feeds and the "interesting" bytes: those decoding removes
// (a CR or NUL, but not one just before a line feed, which the line's end
// drops cheaply) and those that make a line wanted: a '(' anywhere, a '*' at a
// line's start. It also says whether a Ctrl-Z stands in the chunk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/os_layer.h"

namespace diagstream::core {

// Bytes one pass takes: a whole chunk of standard input.
inline constexpr std::size_t pass_size = 32768;
static_assert(pass_size >= working_area_size / 2);

struct pass_masks {
  static constexpr std::size_t blocks = pass_size / 64;
  // Bit i of entry b stands for byte 64 * b + i.
  std::uint64_t line_feeds[blocks];
  std::uint64_t interesting[blocks];
  // Whether the pass holds a removed byte; where none does, as in most logs,
  // no line needs the look for one.
  bool any_removed;
  std::uint64_t removed[blocks];
  // Counted by the AVX2 scan (the others leave both 0): where most lines hold
  // an interesting byte, as in a log of nothing but diagnostics, a walk over
  // the line feeds costs less than one over the interesting bytes.
  std::size_t line_count, interesting_count;
};

// How the blocks are scanned; the marks are the same.
enum class block_scan { portable, sse2, avx2 };
bool available(block_scan scan);
// The fastest scan this processor runs.
block_scan best_block_scan();

// Marks bytes [0, size) of data, size <= pass_size, with '*' and '(' as asked;
// returns whether a Ctrl-Z stands among them.
bool mark_pass(block_scan scan, bool star, bool paren, const char* data, std::size_t size,
               pass_masks& masks);

}  // namespace diagstream::core

// The walks that cut a chunk into lines, as templates over the sink: included
// where a sink of a known final class is fed (see line_assembler::feed_to).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/line_assembler.h"

namespace diagstream::core {

// A chunk is cut in two passes: the block scan (block_scan.h) marks its line
// feeds and interesting bytes, and the walks below visit only the lines that
// hold an interesting byte, so a line the sink does not want costs no step of
// its own, and a wanted line whose text needs no decoding is dispatched where
// it lies.

namespace line_cutting {

constexpr std::uint64_t all_bits = ~std::uint64_t{0};

// Whether any bit in positions [from, to) is set in the masks that
// `mask_of(block)` gives.
template <class MaskOf>
[[gnu::always_inline]] inline bool any_bit_of(MaskOf mask_of, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  std::size_t block = from / 64;
  const std::size_t last = (to - 1) / 64;
  std::uint64_t bits = mask_of(block) & (all_bits << (from % 64));
  while (block != last) {
    if (bits != 0) return true;
    bits = mask_of(++block);
  }
  return (bits & (all_bits >> (63 - (to - 1) % 64))) != 0;
}

// Whether any bit of `masks` in positions [from, to) is set.
[[gnu::always_inline]] inline bool any_bit(const std::uint64_t* masks, std::size_t from,
                                           std::size_t to) {
  return any_bit_of([masks](std::size_t block) { return masks[block]; }, from, to);
}

// Whether any bit set in `masks` and clear in `except` stands in positions
// [from, to).
[[gnu::always_inline]] inline bool any_bit_but(const std::uint64_t* masks,
                                               const std::uint64_t* except, std::size_t from,
                                               std::size_t to) {
  return any_bit_of([masks, except](std::size_t block) { return masks[block] & ~except[block]; },
                    from, to);
}

constexpr std::size_t npos = ~std::size_t{0};

// The first set bit of `masks` in positions [from, to), or npos.
[[gnu::always_inline]] inline std::size_t first_bit(const std::uint64_t* masks, std::size_t from,
                                                    std::size_t to) {
  if (from >= to) return npos;
  std::size_t block = from / 64;
  const std::size_t last = (to - 1) / 64;
  std::uint64_t bits = masks[block] & (all_bits << (from % 64));
  while (block != last) {
    if (bits != 0) return block * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
    bits = masks[++block];
  }
  bits &= all_bits >> (63 - (to - 1) % 64);
  return bits == 0 ? npos : block * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
}

// A sink that takes, with a line, where its first interesting byte stands.
template <class Sink>
concept takes_first_interesting = requires(Sink& sink, std::span<char> line, std::size_t at) {
  sink.dispatch_line_at(line, at);
};

// The first set bit of `masks` at or after `from`, or npos.
[[gnu::always_inline]] inline std::size_t next_set_bit(const std::uint64_t* masks, std::size_t from,
                                                       std::size_t blocks) {
  std::size_t block = from / 64;
  if (block >= blocks) return npos;
  std::uint64_t bits = masks[block] & (all_bits << (from % 64));
  while (bits == 0) {
    if (++block == blocks) return npos;
    bits = masks[block];
  }
  return block * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
}

// Just after the last line feed in [floor, at), or `floor`, itself the start
// of a line.
[[gnu::always_inline]] inline std::size_t line_start(const pass_masks& m, std::size_t at,
                                                     std::size_t floor) {
  if (at <= floor) return floor;
  std::size_t block = (at - 1) / 64;
  std::uint64_t bits = m.line_feeds[block] & (all_bits >> (63 - (at - 1) % 64));
  while (bits == 0) {
    if (block <= floor / 64) return floor;
    bits = m.line_feeds[--block];
  }
  return std::max(floor, block * 64 + 64 - static_cast<std::size_t>(__builtin_clzll(bits)));
}

inline bool wants(wanted_lines wanted, std::span<const char> line) {
  return wanted.every_line || (wanted.starting_with_star && !line.empty() && line[0] == '*') ||
         (wanted.holding_paren && std::memchr(line.data(), '(', line.size()) != nullptr);
}

}  // namespace line_cutting

template <class Sink>
bool line_assembler::feed_to(Sink& sink, std::span<char> raw) {
  pass_masks masks;  // filled by the scan as far as the pass reaches
  while (!raw.empty()) {
    wanted_ = sink.lines_wanted();
    const std::size_t size = std::min(raw.size(), pass_size);
    char* const data = raw.data();
    std::size_t text = size;
    const bool star = !wanted_.every_line && wanted_.starting_with_star;
    const bool paren = !wanted_.every_line && wanted_.holding_paren;
    if (mark_pass(scan_, star, paren, data, size, masks)) {
      text = text_length({data, size});
      // No line ends past the Ctrl-Z.
      if (text < size) masks.line_feeds[text / 64] &= (std::uint64_t{1} << (text % 64)) - 1;
    }
    if (wanted_.every_line) cut_every_line(sink, data, text, masks);
    else if (masks.interesting_count * 2 > masks.line_count)
      cut_dense_lines(sink, data, text, masks);
    else cut_wanted_lines(sink, data, text, masks);
    if (text < size) return false;
    raw = raw.subspan(size);
  }
  return true;
}

template <class Sink>
void line_assembler::cut_every_line(Sink& sink, char* data, std::size_t size,
                                    const pass_masks& masks) {
  std::size_t start = 0;
  for (std::size_t block = 0; block * 64 < size; ++block) {
    for (std::uint64_t lf = masks.line_feeds[block]; lf != 0; lf &= lf - 1) {
      const std::size_t end = block * 64 + static_cast<std::size_t>(__builtin_ctzll(lf));
      end_line(sink, data, start, end, masks);
      start = end + 1;
    }
  }
  carry(data + start, size - start);
}

// Every line feed in turn, a line looked at only where it holds an interesting byte.
template <class Sink>
void line_assembler::cut_dense_lines(Sink& sink, char* data, std::size_t size,
                                     const pass_masks& masks) {
  std::size_t start = 0;
  for (std::size_t block = 0; block * 64 < size; ++block) {
    for (std::uint64_t lf = masks.line_feeds[block]; lf != 0; lf &= lf - 1) {
      const std::size_t end = block * 64 + static_cast<std::size_t>(__builtin_ctzll(lf));
      if (pending_length_ != 0) [[unlikely]] {
        end_line(sink, data, start, end, masks);
      } else if constexpr (line_cutting::takes_first_interesting<Sink>) {
        // Where the interesting byte stands, for the sink.
        const std::size_t at = line_cutting::first_bit(masks.interesting, start,
                                                       std::min(end, start + max_line_length));
        if (at != line_cutting::npos) end_interesting_line(sink, data, start, at, end, masks);
      } else if (line_cutting::any_bit(masks.interesting, start,
                                       std::min(end, start + max_line_length))) {
        end_interesting_line(sink, data, start, start, end, masks);
      }
      start = end + 1;
    }
  }
  carry(data + start, size - start);
}

template <class Sink>
void line_assembler::cut_wanted_lines(Sink& sink, char* data, std::size_t size,
                                      const pass_masks& masks) {
  const std::size_t blocks = (size + 63) / 64;
  std::size_t next = 0;        // the start of the first line not yet cut
  if (pending_length_ != 0) {  // the line began in an earlier chunk
    const std::size_t end = line_cutting::next_set_bit(masks.line_feeds, 0, blocks);
    if (end == line_cutting::npos) {
      carry(data, size);
      return;
    }
    end_line(sink, data, 0, end, masks);
    next = end + 1;
  }
  for (;;) {
    const std::size_t at = line_cutting::next_set_bit(masks.interesting, next, blocks);
    if (at == line_cutting::npos) break;
    const std::size_t start = line_cutting::line_start(masks, at, next);
    const std::size_t end = line_cutting::next_set_bit(masks.line_feeds, at, blocks);
    if (end == line_cutting::npos) {  // the last line, unended: carried to the next chunk
      carry(data + start, size - start);
      return;
    }
    end_interesting_line(sink, data, start, at, end, masks);
    next = end + 1;
  }
  // The last line, unended, holds nothing interesting so far: only the bytes
  // decoding keeps are carried, as it may become wanted later.
  if (next < size) {
    const std::size_t start = line_cutting::line_start(masks, size, next);
    carry(data + start, size - start);
  }
}

// A line begun in an earlier chunk, or any line where every line is wanted.
template <class Sink>
[[gnu::always_inline]] inline void line_assembler::end_line(Sink& sink, char* data,
                                                            std::size_t start, std::size_t end,
                                                            const pass_masks& masks) {
  if (pending_length_ != 0) [[unlikely]] {  // the line began in an earlier chunk
    carry(data + start, end - start);
    dispatch_if_wanted(sink, {pending_.data(), pending_length_});
    pending_length_ = 0;
    return;
  }
  const std::size_t cut = std::min(end, start + max_line_length);
  if (masks.any_removed && line_cutting::any_bit(masks.removed, start, cut)) [[unlikely]] {
    // Decoded in place: the text closes up over the removed bytes.
    const std::size_t length =
        decode_text({data + start, end - start}, data + start, max_line_length);
    dispatch_if_wanted(sink, {data + start, length});
    return;
  }
  std::size_t length = cut - start;
  // At most the one removed byte before the line feed is left.
  if (cut == end && length != 0 && is_removed(data[end - 1])) --length;
  sink.dispatch_line({data + start, length});
}

// A line whose first interesting byte is at `at`: it is wanted if that byte
// stands among its first characters, as what follows is '(' or a starting '*'.
// Undecoded, that byte is a '(' or a starting '*', and a sink that can use
// where it stands is told.
template <class Sink>
[[gnu::always_inline]] inline void line_assembler::end_interesting_line(Sink& sink, char* data,
                                                                        std::size_t start,
                                                                        std::size_t at,
                                                                        std::size_t end,
                                                                        const pass_masks& masks) {
  const std::size_t cut = std::min(end, start + max_line_length);
  if (masks.any_removed && line_cutting::any_bit(masks.removed, at, cut)) [[unlikely]] {
    // A line that only a '(' makes wanted and that holds none is not: what
    // decoding removes cannot add one.
    if (wanted_.holding_paren && !wanted_.starting_with_star && !wanted_.every_line &&
        !line_cutting::any_bit_but(masks.interesting, masks.removed, at, end))
      return;
    // No byte before `at` is removed, so where `at` is not one itself (a line
    // that ends in CR CR LF, say), decoding leaves it where it is.
    [[maybe_unused]] const bool at_stays = !is_removed(data[at]);
    const std::size_t length =
        decode_text({data + start, end - start}, data + start, max_line_length);
    if constexpr (line_cutting::takes_first_interesting<Sink>) {
      if (at_stays) {
        sink.dispatch_line_at({data + start, length}, at - start);
        return;
      }
    }
    dispatch_if_wanted(sink, {data + start, length});
    return;
  }
  if (at >= cut) return;
  std::size_t length = cut - start;
  // Not empty: `at` is in it. Without a branch, as a log's lines end in LF or
  // in CR LF in runs of either, and a branch on it is often mispredicted.
  const char last = data[end - 1];
  length -= static_cast<std::size_t>(
      static_cast<int>(cut == end) &
      (static_cast<int>(last == carriage_return) | static_cast<int>(last == nul)));
  if constexpr (line_cutting::takes_first_interesting<Sink>)
    sink.dispatch_line_at({data + start, length}, at - start);
  else sink.dispatch_line({data + start, length});
}

template <class Sink>
void line_assembler::dispatch_if_wanted(Sink& sink, std::span<char> line) {
  if (line_cutting::wants(wanted_, line)) sink.dispatch_line(line);
}

}  // namespace diagstream::core

// The pieces the formats write, for every message: a writer that appends to a
// string or the output buffer through a plain pointer, numbers without the C
// library, and the machinery of the escapes (escapes.h, markup.h), which copy
// whole runs of bytes that need none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "bytes/short_bytes.h"
#include "bytes/vector_search.h"
#include "dump/output_buffer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace diagstream::dump {

// Appends to the end of `out` through a pointer, with no capacity check or
// call per piece: room for `most` bytes is made at once and what is left
// unused is cut off when the writer goes (or, in an output_buffer, kept as
// its room). `most` must bound what is written, unless more room is asked
// for with make_room() or ensure().
class tail_writer {
 public:
  tail_writer(std::string& out, std::size_t most) : out_(out), most_(most) {
    const std::size_t start = out.size();
    out.resize(start + most);
    at_ = out.data() + start;
    end_ = out.data() + out.size();
    limit_room(most);
  }
  tail_writer(output_buffer& out, std::size_t most) : out_(out.bytes_), buffer_(&out), most_(most) {
    out.check_no_writer();
#if defined(DIAGSTREAM_CHECK_ROOM)
    out.writing_ = true;
#endif
    const std::size_t start = out.used_;
    if (out_.size() - start < most) out_.resize(start + most + output_buffer::step);
    at_ = out_.data() + start;
    end_ = out_.data() + out_.size();
    limit_room(most);
  }
  ~tail_writer() {
    const auto used = static_cast<std::size_t>(at_ - out_.data());
    if (buffer_ == nullptr) {
      out_.resize(used);
    } else {
      buffer_->used_ = used;
#if defined(DIAGSTREAM_CHECK_ROOM)
      buffer_->writing_ = false;
#endif
    }
  }
  tail_writer(const tail_writer&) = delete;
  tail_writer& operator=(const tail_writer&) = delete;

  // Room for `n` more bytes, for the rare piece that `most` did not count,
  // and again for `most`, so that what follows it still fits.
  void make_room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n + most_) grow(n + most_);
    limit_room(n + most_);
  }
  // Room for the `most` bytes of the next message, for a writer that writes
  // many: one comparison while the room kept lasts.
  [[gnu::always_inline]] void ensure(std::size_t most) {
    most_ = most;
    if (static_cast<std::size_t>(end_ - at_) < most) grow(most);
    limit_room(most);
  }

  void put(char c) {
    check_room(1);
    *at_++ = c;
  }
  void put(std::string_view s) {
    check_room(s.size());
    std::memcpy(at_, s.data(), s.size());
    at_ += s.size();
  }
  // put() for a piece of a length known only at run time, usually short (a
  // file name, the run between two escapes): copied inline, with no call.
  void put_run(std::string_view s) {
    check_room(s.size());
    bytes::copy_short(at_, s.data(), s.size());
    at_ += s.size();
  }
  // Where the writer is in its string: what the string holds before it.
  std::size_t size() const { return static_cast<std::size_t>(at_ - out_.data()); }
  // For a piece written in place: where it goes, with room for `n` bytes,
  // and then how many of them it took.
  char* place(std::size_t n) {
    check_room(n);
    return at_;
  }
  void advance(std::size_t n) { at_ += n; }
  // Decimal, as std::to_string writes it: two digits at a time, from the end.
  // Inline in every format's message, which else may outgrow what the
  // compiler inlines: a call for every number costs more than its digits.
  [[gnu::always_inline]] void number(unsigned value);

 private:
  friend class cursor;
  // The string made longer by `n` bytes past what was written, and by as
  // many again as an output buffer's room grows at once.
  [[gnu::noinline]] void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(at_ - out_.data());
    out_.resize(used + n + (buffer_ != nullptr ? output_buffer::step : 0));
    at_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }
  // Where the room asked for ends, which the sanitizer builds check each
  // piece against: the string may go on beyond it.
  void limit_room([[maybe_unused]] std::size_t n) {
#if defined(DIAGSTREAM_CHECK_ROOM)
    limit_ = at_ + n;
#endif
  }
  void check_room([[maybe_unused]] std::size_t n) const {
#if defined(DIAGSTREAM_CHECK_ROOM)
    if (static_cast<std::size_t>(limit_ - at_) < n) __builtin_trap();
#endif
  }

  std::string& out_;
  output_buffer* buffer_ = nullptr;
  std::size_t most_;
  char* at_;
  char* end_;  // of the string
#if defined(DIAGSTREAM_CHECK_ROOM)
  char* limit_;
#endif
};

// Longest number() writes.
inline constexpr std::size_t max_number_length = 10;

// Writes `value` in decimal at `p`, as std::to_string writes it, and returns
// the end: two digits at a time, from the end.
[[gnu::always_inline]] inline char* put_decimal(char* p, unsigned value) {
  if (value < 10) {  // every column, and many a line
    *p = static_cast<char>('0' + value);
    return p + 1;
  }
  static constexpr char pairs[] =
      "000102030405060708091011121314151617181920212223242526272829303132333435363738394041424344"
      "4546474849"
      "505152535455565758596061626364656667686970717273747576777879808182838485868788899091929394"
      "9596979899";
  // Line and column numbers have at most five digits: each length written
  // straight, with no loop.
  if (value < 100) {
    std::memcpy(p, pairs + 2 * value, 2);
    return p + 2;
  }
  if (value < 10000) {
    const unsigned high = value / 100, low = value % 100;
    if (high < 10) {
      *p = static_cast<char>('0' + high);
      std::memcpy(p + 1, pairs + 2 * low, 2);
      return p + 3;
    }
    std::memcpy(p, pairs + 2 * high, 2);
    std::memcpy(p + 2, pairs + 2 * low, 2);
    return p + 4;
  }
  if (value < 100000) {
    const unsigned rest = value % 10000;
    *p = static_cast<char>('0' + value / 10000);
    std::memcpy(p + 1, pairs + 2 * (rest / 100), 2);
    std::memcpy(p + 3, pairs + 2 * (rest % 100), 2);
    return p + 5;
  }
  unsigned digits = 5;
  for (unsigned rest = value / 100000; rest != 0; rest /= 10) ++digits;
  char* const end = p + digits;
  p = end;
  for (; value >= 100; value /= 100) {
    p -= 2;
    std::memcpy(p, pairs + 2 * (value % 100), 2);
  }
  if (value >= 10) std::memcpy(p - 2, pairs + 2 * value, 2);
  else p[-1] = static_cast<char>('0' + value);
  return end;
}

inline void tail_writer::number(unsigned value) {
  check_room(max_number_length);
  at_ = put_decimal(at_, value);
}

// A piece of at most `Width` bytes kept in `Width`, so that it is stored with
// a move or two whatever its length: the level words, for instance.
template <std::size_t Width>
struct padded_piece {
  char bytes[Width];
  std::size_t size;
};
using padded_word = padded_piece<16>;
template <std::size_t Width = 16, std::size_t N>
constexpr padded_piece<Width> padded(const char (&piece)[N]) {
  static_assert(N - 1 <= Width, "the piece fits its width");
  padded_piece<Width> p{};
  for (std::size_t i = 0; i + 1 < N; ++i) p.bytes[i] = piece[i];
  p.size = N - 1;
  return p;
}

// What cursor::put_padded_run() may read and write past the end of a run.
inline constexpr std::size_t padded_run_slack = 15;

// A tail_writer's place held in a local pointer while a message's pieces are
// written: the compiler keeps it in a register, where a store through the
// writer's own pointer (a char pointer, which may point anywhere) makes it
// load and store that pointer again around each piece. What the writer does
// itself in between (an escape, more room) comes between sync() and reload().
class cursor {
 public:
  explicit cursor(tail_writer& w) : w_(w), at_(w.at_) {}
  ~cursor() { sync(); }
  cursor(const cursor&) = delete;
  cursor& operator=(const cursor&) = delete;

  void sync() { w_.at_ = at_; }
  void reload() { at_ = w_.at_; }

  void put(char c) {
    check_room(1);
    *at_++ = c;
  }
  // A literal, copied with moves of its known length.
  template <std::size_t N>
  [[gnu::always_inline]] void put(const char (&literal)[N]) {
    check_room(N - 1);
    std::memcpy(at_, literal, N - 1);
    at_ += N - 1;
  }
  // All `Width` bytes are stored: there must be room for them.
  template <std::size_t Width>
  [[gnu::always_inline]] void put(const padded_piece<Width>& piece) {
    check_room(Width);
    std::memcpy(at_, piece.bytes, Width);
    at_ += piece.size;
  }
  [[gnu::always_inline]] void put_run(std::string_view s) {
    check_room(s.size());
    bytes::copy_short(at_, s.data(), s.size());
    at_ += s.size();
  }
  // A run followed by at least padded_run_slack readable bytes, copied in
  // whole blocks of sixteen: up to that many bytes past it are written too,
  // for the pieces after it to write over. The room must count them.
  [[gnu::always_inline]] void put_padded_run(std::string_view s) {
    check_room(s.size() + padded_run_slack);
    for (std::size_t i = 0; i < s.size(); i += 16) std::memcpy(at_ + i, s.data() + i, 16);
    at_ += s.size();
  }
  [[gnu::always_inline]] void number(unsigned value) {
    check_room(max_number_length);
    at_ = put_decimal(at_, value);
  }
  // Copies `s` up to its first byte that `Special` picks out; returns how
  // many bytes it copied (see copy_until_special()).
  template <class Special>
  [[gnu::always_inline]] std::size_t put_until(std::string_view s);

 private:
  void check_room([[maybe_unused]] std::size_t n) const {
#if defined(DIAGSTREAM_CHECK_ROOM)
    if (static_cast<std::size_t>(w_.limit_ - at_) < n) __builtin_trap();
#endif
  }

  tail_writer& w_;
  char* at_;
};

// A Special (static vector() and byte()) as the match bytes::find_first takes.
template <class Special>
struct special_match {
#if defined(__SSE2__)
  __m128i vector(__m128i v) const { return Special::vector(v); }
#endif
  bool scalar(unsigned char c) const { return Special::byte(c); }
};

// Index of the first byte at or after `at` in `s` that `Special` picks out,
// or s.size(): sixteen bytes at a time where the CPU has SSE2. Guarded by
// micro_bench's dump_format cases.
template <class Special>
std::size_t next_special(std::string_view s, std::size_t at) {
  return bytes::find_first(special_match<Special>{}, s.data(), s.size(), at);
}

#if defined(__SSE2__)
namespace vector_bytes {
inline __m128i equal(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
// Bytes 0x00-0x1F.
inline __m128i control(__m128i v) {
  const __m128i top = _mm_set1_epi8(0x1F);
  return _mm_cmpeq_epi8(_mm_min_epu8(v, top), v);
}
}  // namespace vector_bytes
#define DIAGSTREAM_VECTOR(expression) \
  static __m128i vector(__m128i v) {  \
    using namespace vector_bytes;     \
    return expression;                \
  }
#else
#define DIAGSTREAM_VECTOR(expression)
#endif
// DIAGSTREAM_VECTOR(expression) in a Special type: the vector() of sixteen
// bytes `v`, the bytes it picks out as 0xFF (see escapes.h).

// What `Special` picks out, and every byte that is not ASCII.
template <class Special>
struct or_not_ascii {
  static bool byte(unsigned char c) { return c >= 0x80 || Special::byte(c); }
  DIAGSTREAM_VECTOR(_mm_or_si128(Special::vector(v), v))  // the top bit is what counts
};

// Copies the `n` bytes at `from` to `to` up to the first that `Special` picks
// out, and returns how many it copied (n if none is special). One pass that
// both copies and looks, sixteen bytes at a time where the CPU has SSE2: a
// special byte found in a block is stored too, past what is counted, so the
// next piece writes over it. `to` must have room for n bytes.
template <class Special>
[[gnu::always_inline]] inline std::size_t copy_until_special(const char* from, std::size_t n,
                                                             char* to) {
  std::size_t at = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    for (; at + 16 <= n; at += 16) {
      const auto v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), v);
      if (const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(Special::vector(v))))
        return at + static_cast<std::size_t>(__builtin_ctz(bits));
    }
    if (at < n) {
      // The last sixteen bytes, of which those before `at` were copied and
      // checked already.
      const auto v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), v);
      const unsigned bits =
          static_cast<unsigned>(_mm_movemask_epi8(Special::vector(v))) >> (16 - (n - at));
      at = bits != 0 ? at + static_cast<std::size_t>(__builtin_ctz(bits)) : n;
    }
    return at;
  }
#endif
  for (; at < n && !Special::byte(static_cast<unsigned char>(from[at])); ++at) to[at] = from[at];
  return at;
}

// Copies `s` through `out` up to its first byte that `Special` picks out, and
// returns how many bytes it copied (s.size() if none is special). The writer
// must have room for `s`.
template <class Special>
inline std::size_t put_until_special(std::string_view s, tail_writer& out) {
  const std::size_t copied = copy_until_special<Special>(s.data(), s.size(), out.place(s.size()));
  out.advance(copied);
  return copied;
}

template <class Special>
inline std::size_t cursor::put_until(std::string_view s) {
  check_room(s.size());
  const std::size_t copied = copy_until_special<Special>(s.data(), s.size(), at_);
  at_ += copied;
  return copied;
}

// The most bytes the escapes (escapes.h, markup.h) write for one input byte.
inline constexpr std::size_t max_escape = 6;  // \u001F, &quot;

// Writes the byte at `i` of `s`, which an escape picks out, by `escape(c,
// out)`, or by `escape(s, i, out)` for an escape that may take a character of
// more than one byte; returns the index after what it took.
template <class Escape>
[[gnu::always_inline]] inline std::size_t escape_at(std::string_view s, std::size_t i,
                                                    tail_writer& out, Escape escape) {
  if constexpr (std::is_invocable_v<Escape, std::string_view, std::size_t, tail_writer&>) {
    return escape(s, i, out);
  } else {
    escape(static_cast<unsigned char>(s[i]), out);
    return i + 1;
  }
}

// Writes `s` through `out`, each byte `Special` picks out written by
// `escape(c, out)` and every run between them copied whole. An escape may
// also take the text and the special byte's index, and return the index
// after what it took, for a character of more than one byte. The writer must
// have room for `s` as it is; room for what an escape adds is made here.
// Most texts need no escape: they are written in one call, and only the rare
// rest goes to put_escaped_from().
template <class Special, class Escape>
void put_escaped_from(std::string_view s, std::size_t special, tail_writer& out, Escape escape) {
  // Room once for the rest escaped throughout, in place of a check at each
  // escape: names such as C:\src\a.c have many.
  out.make_room(max_escape * (s.size() - special));
  for (;;) {
    std::size_t at = escape_at(s, special, out, escape);
    if (s.size() - at >= 16) {
      special = at + put_until_special<Special>(s.substr(at), out);
    } else {
      // A short rest, looked at in the last sixteen bytes of `s` at once
      // rather than byte by byte, then copied.
      special = next_special<Special>(s, at);
      out.put_run(s.substr(at, special - at));
    }
    if (special == s.size()) return;
  }
}

template <class Special, class Escape>
inline void put_escaped(std::string_view s, tail_writer& out, Escape escape) {
  const std::size_t special = put_until_special<Special>(s, out);
  if (special != s.size()) put_escaped_from<Special>(s, special, out, escape);
}

}  // namespace diagstream::dump

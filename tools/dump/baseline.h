// The comparison of a build's messages with a baseline: the messages of an
// earlier build, held as findings of a fixed size each (their key, line and
// level, never their texts).
//
// A finding is a (path, line, key) of one build: the same one repeated (a
// header's warning once for each translation unit) is one finding. The
// findings of one path and key are paired between the builds in three
// rounds: the same line of the source (the baseline's line mapped through
// the patch, or its own number without one), then the nearest line. The
// first round is settled for the whole build before any message is judged
// (claim(), a first pass over the build), so that a finding that only moved
// never takes the place of one that stayed; in the same pass each finding
// that is at no baseline finding proposes to the nearest that no finding is
// at, and in the second that one is left to the nearest of its proposers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <vector>

#include "diagnostics/finding.h"
#include "diagnostics/finding_key.h"
#include "diagnostics/severity.h"

namespace diagstream::dump {

using diagnostics::finding_key;
using diagnostics::finding_state;
using diagnostics::severity;

// The nearest member of a key's range of baseline findings to a line,
// among those still wanted, where what is wanted only shrinks. A large range
// (the same text at thousands of lines of a file) is searched through links
// to the next wanted member on either side, made the first time it is
// searched and shortened as they are followed, so that a crafted baseline
// and build cost no more than a few steps a message; a small one is looked
// at whole.
class nearest_links {
 public:
  static constexpr std::size_t small_range = 32;
  // Makes the links of the range [first, first + size) where none are made
  // yet, `wanted(i)` telling which members are; false for a small range.
  template <class Wanted>
  bool prepare(std::size_t first, std::size_t size, Wanted wanted) {
    if (size <= small_range) return false;
    auto [at, added] = ranges_.try_emplace(first);
    if (added) {
      links& l = at->second;
      l.right.resize(size + 1);
      l.left.resize(size + 1);
      l.right[size] = static_cast<std::uint32_t>(size);
      l.left[0] = 0;
      for (std::size_t i = 0; i < size; ++i) {
        const bool w = wanted(first + i);
        l.right[i] = static_cast<std::uint32_t>(w ? i : i + 1);
        l.left[i + 1] = static_cast<std::uint32_t>(w ? i + 1 : i);
      }
    }
    return true;
  }
  // The member at `i` of a range with links is no longer wanted.
  void remove(std::size_t first, std::size_t i) {
    const auto at = ranges_.find(first);
    if (at == ranges_.end()) return;
    at->second.right[i - first] = static_cast<std::uint32_t>(i - first + 1);
    at->second.left[i - first + 1] = static_cast<std::uint32_t>(i - first);
  }
  // The first wanted member at or after `i` and the last before it, as
  // indexes; `end` where there is none.
  std::size_t right_of(std::size_t first, std::size_t end, std::size_t i);
  std::size_t left_of(std::size_t first, std::size_t end, std::size_t i);

 private:
  struct links {
    std::vector<std::uint32_t> right;  // member i: itself if wanted, else a later one
    std::vector<std::uint32_t> left;   // member i - 1 (0: none): the same leftwards
  };
  std::unordered_map<std::size_t, links> ranges_;
};

class baseline {
 public:
  // The baseline's next message as a finding; `line` as the baseline has
  // it, `mapped` the line of the current source it is at (where the patch
  // removed or changed it, the nearest line, and `exact` false).
  void add(const finding_key& key, std::uint16_t line, std::uint16_t mapped, bool exact,
           severity level);
  // Room for `findings` more, made at once: the table is not grown (and
  // copied, and held twice) as it fills.
  // Where the system refuses so much at once, the table grows as it fills.
  void reserve(std::size_t findings) {
    try {
      occurrences_.reserve(occurrences_.size() + findings);
    } catch (const std::bad_alloc&) {}
  }
  // After the last add(): sorts and indexes what was added.
  void seal();
  std::size_t findings() const { return occurrences_.size(); }

  // The findings of one key: the first and one past the last.
  struct range {
    std::size_t first;
    std::size_t end;
  };
  range locate(const finding_key& key) const;
  // The key of the finding at `i` of a range.
  const finding_key& key_at(std::size_t i) const { return occurrences_[i].key; }
  // Asks the memory for where locate(key) will look: a run locates a batch
  // of keys, each after all have been asked for, as each lookup would else
  // wait for memory in turn.
  void prefetch(const finding_key& key) const;
  void prefetch(range r) const;

  // First pass: a current finding at `line` takes the baseline finding of
  // its key (the range locate() gave) mapped to that line, if there is one.
  void claim(range r, std::uint16_t line);

  struct outcome {
    finding_state state;
    // Whether the message is the first of a baseline finding's pairing: the
    // findings the counts count. New findings are told apart by the caller.
    bool first;
  };
  // Second pass, in the build's order: what the message at `line` is.
  outcome compare(range r, const finding_key& key, std::uint16_t line, severity level);

  // After the second pass: for each message of the baseline, by its place
  // in it from 0, whether it is a finding that no current finding took (the
  // first message of it, where the baseline repeats it).
  std::vector<bool> fixed_messages() const;

 private:
  struct occurrence {
    finding_key key;
    std::uint32_t message;  // its place in the baseline
    std::uint16_t line;
    std::uint16_t mapped;
    std::uint16_t paired_line;  // the current line that took it
    std::uint16_t proposer;     // the nearest current line not at a baseline finding
    std::uint8_t level;
    std::uint8_t flags;
  };
  static constexpr std::uint8_t exact_flag = 1;    // `mapped` is the line itself
  static constexpr std::uint8_t claimed_flag = 2;  // a current finding is at `mapped`
  static constexpr std::uint8_t paired_flag = 4;
  static constexpr std::uint8_t updated_flag = 8;
  static constexpr std::uint8_t proposed_flag = 16;  // `proposer` is set

  std::size_t slot_of(const finding_key& key) const;
  // The first occurrence of the range whose mapped line is `line` or after.
  std::size_t first_mapped_at(range r, std::uint16_t line) const;
  // The occurrence of the range whose mapped line is `line` and exact; end if none.
  std::size_t exact_at(range r, std::uint16_t line) const;
  outcome pair(occurrence& o, std::uint16_t line, severity level);
  static outcome state_of(const occurrence& o);

  std::vector<occurrence> occurrences_;  // by bucket, key, then line
  // Where each bucket of occurrences_ starts, and one past the last.
  std::vector<std::uint32_t> starts_;
  unsigned slot_bits_ = 0;  // there are 2 to this many buckets
  // The baseline findings paired in the later rounds, by their key and the
  // current line that took them, for that finding's repeats.
  std::unordered_map<std::uint64_t, std::uint32_t> moved_;
  // The baseline finding each finding at none proposed to, by its key and
  // line (a later proposer may have taken it since).
  std::unordered_map<std::uint64_t, std::uint32_t> proposals_;
  nearest_links unclaimed_;      // first reading: not claimed
  nearest_links free_unwanted_;  // second: neither claimed, paired nor proposed to
  // The nearest member of `r` to `line` by its mapped line among those
  // `links` (or, in a small range, `wanted`) holds; r.end for none.
  template <class Wanted>
  std::size_t nearest(range r, std::uint16_t line, nearest_links& links, Wanted wanted);
  std::uint32_t messages_ = 0;
};

// Distinct 64-bit values, for counting the new findings of a build once each.
class value_set {
 public:
  // Whether `value` was not held yet; holds it.
  bool insert(std::uint64_t value);
  std::size_t size() const { return size_; }

 private:
  void grow();
  std::vector<std::uint64_t> slots_;  // 0 is an empty slot: value 0 is held apart
  std::size_t size_ = 0;
  bool has_zero_ = false;
};

}  // namespace diagstream::dump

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
#include <unordered_map>
#include <vector>

#include "diagnostics/finding.h"
#include "diagnostics/finding_key.h"
#include "diagnostics/severity.h"

namespace diagstream::dump {

using diagnostics::finding_key;
using diagnostics::finding_state;
using diagnostics::severity;

class baseline {
 public:
  // The baseline's next message as a finding; `line` as the baseline has
  // it, `mapped` the line of the current source it is at (where the patch
  // removed or changed it, the nearest line, and `exact` false).
  void add(const finding_key& key, std::uint16_t line, std::uint16_t mapped, bool exact,
           severity level);
  // After the last add(): sorts and indexes what was added.
  void seal();
  std::size_t findings() const { return occurrences_.size(); }

  // The findings of one key: the first and one past the last.
  struct range {
    std::size_t first;
    std::size_t end;
  };
  range locate(const finding_key& key) const;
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

  // After the second pass: which messages of the baseline, by their place
  // in it from 0, are findings that no current finding took, in order.
  std::vector<std::uint64_t> fixed_messages() const;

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
  // The occurrence of the range whose mapped line is `line` and exact; end if none.
  std::size_t exact_at(range r, std::uint16_t line) const;
  outcome pair(occurrence& o, std::uint16_t line, severity level);
  static outcome state_of(const occurrence& o);

  std::vector<occurrence> occurrences_;  // by key, then line
  // Open addressing: each key's first occurrence + 1 (0 for an empty slot)
  // and one past its last.
  struct slot {
    std::uint32_t first;
    std::uint32_t end;
  };
  std::vector<slot> slots_;
  unsigned slot_bits_ = 0;  // slots_.size() is 2 to this
  // The baseline findings paired in the later rounds, by their key and the
  // current line that took them, for that finding's repeats.
  std::unordered_map<std::uint64_t, std::uint32_t> moved_;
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

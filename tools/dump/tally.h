// Counts of what a run read, for --summary, --fail-on and the report formats.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dump/formats.h"

namespace diagstream::dump {

// Bytes kept for the whole run, in blocks that are never moved or grown: what
// is held never costs twice its size while it is copied to a larger block.
// A piece is at most block_size bytes (a record's text, even decoded, is far
// less) and never straddles two blocks.
class byte_arena {
 public:
  static constexpr std::size_t block_size = std::size_t{1} << 20;
  // Where the piece was kept: its block * block_size + its offset.
  std::uint64_t add(std::string_view bytes);
  // The piece at `at` ends where the next one starts, if that is in the same
  // block, else at the end of what its block holds.
  std::string_view piece(std::uint64_t at, std::uint64_t next) const {
    const std::uint64_t block = at / block_size;
    const std::uint64_t end = next / block_size == block ? next % block_size : used(block);
    return {blocks_[block].get() + at % block_size, end - at % block_size};
  }
  // Where the next piece would start if it fits in the last block.
  std::uint64_t end() const {
    return blocks_.empty() ? 0 : (blocks_.size() - 1) * block_size + used_;
  }
  std::size_t used(std::uint64_t block) const {
    return block + 1 == blocks_.size() ? used_ : full_[block];
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::uint32_t> full_;  // what each block but the last holds
  std::size_t used_ = 0;             // what the last block holds
};

// Distinct byte strings, numbered from 0 in the order they were first added.
// Held compactly, as a build may name a million files: the bytes in an arena,
// where each starts (8 bytes), and a table of one 8-byte slot each (part of
// the hash beside the number) at most three quarters full. Strings whose
// hashes agree are told apart by their bytes.
class string_index {
 public:
  struct found {
    std::uint64_t number;
    bool added;
  };
  found insert(std::string_view bytes);
  std::size_t size() const { return starts_.size(); }
  std::string_view operator[](std::uint64_t number) const {
    return arena_.piece(starts_[number],
                        number + 1 < starts_.size() ? starts_[number + 1] : arena_.end());
  }

 private:
  // A slot: the number + 1 in the low bits (0 for an empty slot), the top of
  // the hash above them.
  static constexpr unsigned number_bits = 40;
  static constexpr std::uint64_t number_mask = (std::uint64_t{1} << number_bits) - 1;
  void grow();
  // The slot a hash starts at: its top bits.
  std::size_t position(std::uint64_t hash) const {
    return static_cast<std::size_t>(hash >> (64 - slot_bits_));
  }

  byte_arena arena_;
  std::vector<std::uint64_t> starts_;
  std::vector<std::uint64_t> slots_;
  unsigned slot_bits_ = 0;  // slots_.size() is 2 to this
};

class tally {
 public:
  // Without `count_files` files() stays 0 and no name is held. Files are
  // told apart by their names under `paths`, so that lib\x.c and lib/x.c
  // are one.
  explicit tally(bool count_files = true, const path_rule& paths = {})
      : count_files_(count_files), paths_(paths) {}
  void add(const diagnostic& d) {
    ++counts_[static_cast<std::size_t>(d.level)];
    // Messages come in runs of one file: the file record that named it, or
    // else the name itself, tells that it is the file of the message before.
    if (count_files_ && d.file && (d.file_record == 0 || d.file_record != last_file_record_))
      add_file(d);
  }

  std::uint64_t count(severity s) const { return counts_[static_cast<std::size_t>(s)]; }
  std::uint64_t messages() const;
  // The distinct named files that have messages (by their clean names).
  std::size_t files() const { return files_.size(); }
  bool any_at_or_above(severity s) const;

 private:
  void add_file(const diagnostic& d);

  bool count_files_;
  path_rule paths_;
  std::string cleaned_;  // a name the rule made anew
  std::array<std::uint64_t, diagnostics::severity_count> counts_{};
  string_index files_;
  std::uint64_t last_file_ = 0;  // the number of the last message's file, if it had one
  std::uint64_t last_file_record_ = 0;
  bool has_last_file_ = false;
};

// "1 error", "3 errors": `n` and `noun`, in the plural but for 1.
std::string counted(std::uint64_t n, const char* noun);
// "3 errors", "3 errors (1 fatal)" where a fatal one was read: fatal errors
// are errors too, as --fail-on=error counts them.
std::string errors_text(const tally& counts);

// "3 errors, 12 warnings in 7 files", "3 errors (1 fatal), 12 warnings in 7
// files" where a fatal one was read ("1 error", "1 file" in the singular).
std::string summary_text(const tally& counts);
// The same with the files counted elsewhere.
std::string summary_text(const tally& counts, std::uint64_t files);

}  // namespace diagstream::dump

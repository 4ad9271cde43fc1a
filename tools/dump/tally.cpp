#include "dump/tally.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace diagstream::dump {
std::string counted(std::uint64_t n, const char* noun) {
  return std::to_string(n) + ' ' + noun + (n == 1 ? "" : "s");
}

namespace {

// Eight bytes at a time, each folded in with a multiply; then mixed
// (murmur3's finaliser), so that the low bits that pick the slot and the top
// ones kept in it both depend on every byte.
std::uint64_t hash_bytes(std::string_view s) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = k ^ s.size();
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    h = (h ^ word) * k;
    h ^= h >> 32;
  }
  if (i < s.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, s.data() + i, s.size() - i);
    h = (h ^ word) * k;
    h ^= h >> 32;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}

}  // namespace

std::uint64_t byte_arena::add(std::string_view bytes) {
  if (bytes.size() > block_size) throw std::length_error("a piece longer than an arena block");
  if (blocks_.empty() || block_size - used_ < bytes.size()) {
    if (!blocks_.empty()) full_.push_back(static_cast<std::uint32_t>(used_));
    // Not cleared: only the pages written are ever touched.
    blocks_.emplace_back(new char[block_size]);
    used_ = 0;
  }
  const std::uint64_t at = end();
  if (!bytes.empty()) std::memcpy(blocks_.back().get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return at;
}

string_index::found string_index::insert(std::string_view bytes) {
  if ((starts_.size() + 1) * 4 > slots_.size() * 3) grow();
  const std::uint64_t hash = hash_bytes(bytes);
  const std::uint64_t tag = hash & ~number_mask;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = position(hash);; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) {
      starts_.push_back(arena_.add(bytes));
      slots_[i] = tag | starts_.size();
      return {starts_.size() - 1, true};
    }
    if ((slot & ~number_mask) == tag && (*this)[(slot & number_mask) - 1] == bytes)
      return {(slot & number_mask) - 1, false};
  }
}

void string_index::grow() {
  std::vector<std::uint64_t> old(slots_.empty() ? 64 : slots_.size() * 2);
  old.swap(slots_);
  slot_bits_ = static_cast<unsigned>(std::countr_zero(slots_.size()));
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t slot : old) {
    if (slot == 0) continue;
    // A slot holds the top of its hash, which is where it goes in a table
    // of up to 2^24 slots; in a larger one the hash is made again.
    std::size_t i = position(
        slot_bits_ <= 64 - number_bits ? slot : hash_bytes((*this)[(slot & number_mask) - 1]));
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void tally::add_file(const diagnostic& d) {
  last_file_record_ = d.file_record;
  const std::string_view name = paths_.clean(*d.file, cleaned_).path;
  if (has_last_file_ && files_[last_file_] == name) return;
  last_file_ = files_.insert(name).number;
  has_last_file_ = true;
}

std::uint64_t tally::messages() const { return counts_[0] + counts_[1] + counts_[2]; }

bool tally::any_at_or_above(severity s) const {
  for (const severity counted_level : diagnostics::severities_most_severe_first)
    if (diagnostics::at_or_above(counted_level, s) && count(counted_level) != 0) return true;
  return false;
}

std::string summary_text(const tally& counts) { return summary_text(counts, counts.files()); }

std::string errors_text(const tally& counts) {
  // A fatal error is an error too, as --fail-on=error counts it.
  const std::uint64_t fatal = counts.count(severity::fatal);
  std::string text = counted(counts.count(severity::error) + fatal, "error");
  if (fatal != 0) text += " (" + std::to_string(fatal) + " fatal)";
  return text;
}

std::string summary_text(const tally& counts, std::uint64_t files) {
  return errors_text(counts) + ", " + counted(counts.count(severity::warning), "warning") + " in " +
         counted(files, "file");
}

}  // namespace diagstream::dump

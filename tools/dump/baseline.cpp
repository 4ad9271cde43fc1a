#include "dump/baseline.h"

#include <algorithm>
#include <bit>

namespace diagstream::dump {

namespace {

std::uint16_t distance(std::uint16_t a, std::uint16_t b) {
  return static_cast<std::uint16_t>(a > b ? a - b : b - a);
}

}  // namespace

void baseline::add(const finding_key& key, std::uint16_t line, std::uint16_t mapped, bool exact,
                   severity level) {
  occurrences_.push_back(occurrence{key, messages_++, line, mapped, 0, 0,
                                    static_cast<std::uint8_t>(level),
                                    static_cast<std::uint8_t>(exact ? exact_flag : 0)});
}

// Keys are hashes already: their top bits will do.
std::size_t baseline::slot_of(const finding_key& key) const {
  return slot_bits_ == 0 ? 0 : static_cast<std::size_t>(key.low >> (64 - slot_bits_));
}

void baseline::prefetch(const finding_key& key) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(key)]);
}

void baseline::prefetch(range r) const {
  if (r.first != r.end) __builtin_prefetch(&occurrences_[r.first]);
}

void baseline::seal() {
  std::sort(occurrences_.begin(), occurrences_.end(), [](const occurrence& a, const occurrence& b) {
    return a.key != b.key ? a.key < b.key : a.line < b.line;
  });
  // The same finding repeated is one: the first (most severe is not
  // guessed at; the build printed it first) stays.
  occurrences_.erase(std::unique(occurrences_.begin(), occurrences_.end(),
                                 [](const occurrence& a, const occurrence& b) {
                                   return a.key == b.key && a.line == b.line;
                                 }),
                     occurrences_.end());
  occurrences_.shrink_to_fit();
  // Twice as many slots as keys at least: short probes.
  std::size_t keys = 0;
  for (std::size_t i = 0; i < occurrences_.size(); ++i)
    if (i == 0 || occurrences_[i].key != occurrences_[i - 1].key) ++keys;
  slot_bits_ = keys == 0 ? 0 : static_cast<unsigned>(std::bit_width(2 * keys - 1));
  slots_.assign(std::size_t{1} << slot_bits_, slot{0, 0});
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = 0; i < occurrences_.size();) {
    std::size_t end = i + 1;
    while (end < occurrences_.size() && occurrences_[end].key == occurrences_[i].key) ++end;
    std::size_t s = slot_of(occurrences_[i].key);
    while (slots_[s].first != 0) s = (s + 1) & mask;
    slots_[s] = slot{static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(end)};
    i = end;
  }
}

baseline::range baseline::locate(const finding_key& key) const {
  if (occurrences_.empty()) return {0, 0};
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = slot_of(key); slots_[s].first != 0; s = (s + 1) & mask) {
    const std::size_t first = slots_[s].first - 1;
    if (occurrences_[first].key == key) return {first, slots_[s].end};
  }
  return {0, 0};
}

std::size_t baseline::exact_at(range r, std::uint16_t line) const {
  // Mapped lines rise with the lines in a key's range, as a patch keeps the
  // order of what it does not remove: a binary search.
  const auto begin = occurrences_.begin() + static_cast<std::ptrdiff_t>(r.first);
  const auto end = occurrences_.begin() + static_cast<std::ptrdiff_t>(r.end);
  auto at = std::lower_bound(begin, end, line,
                             [](const occurrence& o, std::uint16_t l) { return o.mapped < l; });
  for (; at != end && at->mapped == line; ++at)
    if (at->flags & exact_flag) return static_cast<std::size_t>(at - occurrences_.begin());
  return r.end;
}

void baseline::claim(range r, std::uint16_t line) {
  if (r.first == r.end) return;
  const std::size_t at = exact_at(r, line);
  if (at != r.end) {
    occurrences_[at].flags |= claimed_flag;
    return;
  }
  // Not where any baseline finding is: the nearest one that none is at
  // takes this finding as its proposer, unless a nearer one proposed (the
  // lower line where two are as near).
  std::size_t nearest = r.end;
  for (std::size_t i = r.first; i < r.end; ++i) {
    if (occurrences_[i].flags & claimed_flag) continue;
    if (nearest == r.end ||
        distance(occurrences_[i].mapped, line) < distance(occurrences_[nearest].mapped, line))
      nearest = i;
  }
  if (nearest == r.end) return;
  occurrence& o = occurrences_[nearest];
  const std::uint16_t d = distance(o.mapped, line);
  if (!(o.flags & proposed_flag) || d < distance(o.mapped, o.proposer) ||
      (d == distance(o.mapped, o.proposer) && line < o.proposer)) {
    o.flags |= proposed_flag;
    o.proposer = line;
  }
}

baseline::outcome baseline::state_of(const occurrence& o) {
  return {o.flags & updated_flag ? finding_state::updated : finding_state::unchanged, false};
}

baseline::outcome baseline::pair(occurrence& o, std::uint16_t line, severity level) {
  o.flags |= paired_flag;
  o.paired_line = line;
  if (static_cast<severity>(o.level) != level) o.flags |= updated_flag;
  return {state_of(o).state, true};
}

baseline::outcome baseline::compare(range r, const finding_key& key, std::uint16_t line,
                                    severity level) {
  if (r.first == r.end) return {finding_state::new_finding, false};
  // The same line of the source.
  const std::size_t at = exact_at(r, line);
  if (at != r.end) {
    occurrence& o = occurrences_[at];
    if (!(o.flags & paired_flag)) return pair(o, line, level);
    if (o.paired_line == line) return state_of(o);
  }
  // This finding again, paired in a later round by its first message.
  const std::uint64_t moved_key = key.low ^ (std::uint64_t{line} * 0x9e3779b97f4a7c15ull);
  if (const auto it = moved_.find(moved_key); it != moved_.end()) {
    const occurrence& o = occurrences_[it->second];
    if (o.key == key && o.paired_line == line) return state_of(o);
  }
  // The nearest line, among the baseline findings that no current finding
  // is at: the one this finding proposed to in the first reading, if still
  // free, else the nearest that no finding proposed to. One that another
  // finding is the nearest to is left to it.
  std::size_t best = r.end;
  std::size_t unwanted = r.end;
  for (std::size_t i = r.first; i < r.end; ++i) {
    const occurrence& o = occurrences_[i];
    if (o.flags & (paired_flag | claimed_flag)) continue;
    if ((o.flags & proposed_flag) && o.proposer == line) {
      best = i;
      break;
    }
    if (!(o.flags & proposed_flag) &&
        (unwanted == r.end ||
         distance(o.mapped, line) < distance(occurrences_[unwanted].mapped, line)))
      unwanted = i;
  }
  if (best == r.end) best = unwanted;
  if (best == r.end) return {finding_state::new_finding, false};
  moved_[moved_key] = static_cast<std::uint32_t>(best);
  return pair(occurrences_[best], line, level);
}

std::vector<std::uint64_t> baseline::fixed_messages() const {
  std::vector<std::uint64_t> fixed;
  for (const occurrence& o : occurrences_)
    if (!(o.flags & paired_flag)) fixed.push_back(o.message);
  std::sort(fixed.begin(), fixed.end());
  return fixed;
}

bool value_set::insert(std::uint64_t value) {
  if (value == 0) {
    const bool added = !has_zero_;
    has_zero_ = true;
    size_ += added;
    return added;
  }
  if (4 * (size_ + 1) > 3 * slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = (value * 0x9e3779b97f4a7c15ull) >> 32 & mask;; s = (s + 1) & mask) {
    if (slots_[s] == value) return false;
    if (slots_[s] == 0) {
      slots_[s] = value;
      ++size_;
      return true;
    }
  }
}

void value_set::grow() {
  std::vector<std::uint64_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : 2 * old.size(), 0);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t value : old) {
    if (value == 0) continue;
    std::size_t s = (value * 0x9e3779b97f4a7c15ull) >> 32 & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = value;
  }
}

}  // namespace diagstream::dump

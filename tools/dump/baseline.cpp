#include "dump/baseline.h"

#include <algorithm>
#include <bit>

namespace diagstream::dump {

namespace {

// The order of the findings: by the low half of the key first, whose top
// bits are the bucket, so that the buckets are in order too.
bool key_before(const finding_key& a, const finding_key& b) {
  return a.low != b.low ? a.low < b.low : a.high < b.high;
}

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
  if (!starts_.empty()) __builtin_prefetch(&starts_[slot_of(key)]);
}

void baseline::prefetch(range r) const {
  if (r.first != r.end) __builtin_prefetch(&occurrences_[r.first]);
}

void baseline::seal() {
  // Ordered by bucket (the top bits of the key's low half, one bucket or so
  // for each finding), then key, then line: by the low half first, which
  // orders the buckets too. The bucket starts cost 4 bytes a bucket where a
  // table of keys beside the findings would cost 8 a slot.
  const std::size_t n = occurrences_.size();
  slot_bits_ = n == 0 ? 0 : static_cast<unsigned>(std::bit_width(n));
  const std::size_t buckets = std::size_t{1} << slot_bits_;
  std::sort(occurrences_.begin(), occurrences_.end(), [](const occurrence& x, const occurrence& y) {
    return x.key != y.key ? key_before(x.key, y.key) : x.line < y.line;
  });
  // The same finding repeated is one: the first stays (the level is not
  // guessed at; the build printed that one first).
  occurrences_.erase(std::unique(occurrences_.begin(), occurrences_.end(),
                                 [](const occurrence& x, const occurrence& y) {
                                   return x.key == y.key && x.line == y.line;
                                 }),
                     occurrences_.end());
  // What was reserved and not filled was never touched, and costs no memory
  // the system gives: it is kept, as making it smaller would copy it.
  starts_.assign(buckets + 1, 0);
  for (const occurrence& o : occurrences_) ++starts_[slot_of(o.key) + 1];
  for (std::size_t b = 0; b < buckets; ++b) starts_[b + 1] += starts_[b];
}

baseline::range baseline::locate(const finding_key& key) const {
  if (occurrences_.empty()) return {0, 0};
  const std::size_t b = slot_of(key);
  std::size_t i = starts_[b];
  const std::size_t bucket_end = starts_[b + 1];
  while (i < bucket_end && key_before(occurrences_[i].key, key)) ++i;
  std::size_t last = i;
  while (last < bucket_end && occurrences_[last].key == key) ++last;
  return i == last ? range{0, 0} : range{i, last};
}

std::size_t baseline::first_mapped_at(range r, std::uint16_t line) const {
  // Mapped lines rise with the lines in a key's range, as a patch keeps the
  // order of what it does not remove: a binary search.
  const auto begin = occurrences_.begin() + static_cast<std::ptrdiff_t>(r.first);
  const auto end = occurrences_.begin() + static_cast<std::ptrdiff_t>(r.end);
  return static_cast<std::size_t>(
      std::lower_bound(begin, end, line,
                       [](const occurrence& o, std::uint16_t l) { return o.mapped < l; }) -
      occurrences_.begin());
}

std::size_t baseline::exact_at(range r, std::uint16_t line) const {
  for (std::size_t at = first_mapped_at(r, line); at != r.end && occurrences_[at].mapped == line;
       ++at)
    if (occurrences_[at].flags & exact_flag) return at;
  return r.end;
}

std::size_t nearest_links::right_of(std::size_t first, std::size_t end, std::size_t i) {
  std::vector<std::uint32_t>& right = ranges_.at(first).right;
  std::size_t at = i - first;
  while (right[at] != at) {
    right[at] = right[right[at]];  // halve the path as it is followed
    at = right[at];
  }
  return at == end - first ? end : first + at;
}

std::size_t nearest_links::left_of(std::size_t first, std::size_t end, std::size_t i) {
  std::vector<std::uint32_t>& left = ranges_.at(first).left;
  std::size_t at = i - first;  // members before i: left index at is member at - 1
  while (left[at] != at) {
    left[at] = left[left[at]];
    at = left[at];
  }
  return at == 0 ? end : first + at - 1;
}

template <class Wanted>
std::size_t baseline::nearest(range r, std::uint16_t line, nearest_links& links, Wanted wanted) {
  const auto closer = [&](std::size_t a, std::size_t b) {
    return b == r.end ||
           distance(occurrences_[a].mapped, line) < distance(occurrences_[b].mapped, line);
  };
  std::size_t best = r.end;
  if (!links.prepare(r.first, r.end - r.first, wanted)) {
    for (std::size_t i = r.first; i < r.end; ++i)
      if (wanted(i) && closer(i, best)) best = i;
    return best;
  }
  const std::size_t at = first_mapped_at(r, line);
  // The lower line first where two are as near, as the whole look does.
  best = links.left_of(r.first, r.end, at);
  const std::size_t right = links.right_of(r.first, r.end, at);
  if (right != r.end && closer(right, best)) best = right;
  return best;
}

void baseline::claim(range r, std::uint16_t line) {
  if (r.first == r.end) return;
  const std::size_t at = exact_at(r, line);
  if (at != r.end) {
    occurrences_[at].flags |= claimed_flag;
    unclaimed_.remove(r.first, at);
    return;
  }
  // Not where any baseline finding is: the nearest one that none is at
  // takes this finding as its proposer, unless a nearer one proposed (the
  // lower line where two are as near).
  const std::size_t near = nearest(r, line, unclaimed_, [this](std::size_t i) {
    return !(occurrences_[i].flags & claimed_flag);
  });
  if (near == r.end) return;
  occurrence& o = occurrences_[near];
  const std::uint16_t d = distance(o.mapped, line);
  if (!(o.flags & proposed_flag) || d < distance(o.mapped, o.proposer) ||
      (d == distance(o.mapped, o.proposer) && line < o.proposer)) {
    o.flags |= proposed_flag;
    o.proposer = line;
    proposals_[o.key.low ^ (std::uint64_t{line} * 0x9e3779b97f4a7c15ull)] =
        static_cast<std::uint32_t>(near);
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
    if (!(o.flags & paired_flag)) {
      free_unwanted_.remove(r.first, at);
      return pair(o, line, level);
    }
    if (o.paired_line == line) return state_of(o);
  }
  // This finding again, paired in a later round by its first message.
  const std::uint64_t moved_key = key.low ^ (std::uint64_t{line} * 0x9e3779b97f4a7c15ull);
  if (const auto it = moved_.find(moved_key); it != moved_.end()) {
    const occurrence& o = occurrences_[it->second];
    if (o.key == key && o.paired_line == line) return state_of(o);
  }
  // The nearest line, among the baseline findings that no current finding
  // is at: the one this finding proposed to in the first reading, if it is
  // still its own, else the nearest that no finding proposed to. One that
  // another finding is the nearest to is left to it.
  std::size_t best = r.end;
  if (const auto it = proposals_.find(moved_key); it != proposals_.end()) {
    const occurrence& o = occurrences_[it->second];
    if (o.key == key && o.proposer == line && !(o.flags & (paired_flag | claimed_flag)))
      best = it->second;
  }
  if (best == r.end)
    best = nearest(r, line, free_unwanted_, [this](std::size_t i) {
      return !(occurrences_[i].flags & (paired_flag | claimed_flag | proposed_flag));
    });
  if (best == r.end) return {finding_state::new_finding, false};
  free_unwanted_.remove(r.first, best);
  moved_[moved_key] = static_cast<std::uint32_t>(best);
  return pair(occurrences_[best], line, level);
}

std::vector<bool> baseline::fixed_messages() const {
  // A bit for each message: no sort of what may be most of the baseline.
  std::vector<bool> fixed(messages_, false);
  for (const occurrence& o : occurrences_)
    if (!(o.flags & paired_flag)) fixed[o.message] = true;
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

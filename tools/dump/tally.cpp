#include "tally.h"

namespace diagstream::dump {
namespace {

std::string counted(std::uint64_t n, const char* noun) {
  return std::to_string(n) + ' ' + noun + (n == 1 ? "" : "s");
}

}  // namespace

void tally::add(const diagnostic& d) {
  ++counts_[static_cast<std::size_t>(d.level)];
  // Messages come in runs of one file: the set is only searched (and a key
  // made) when the file is not the one of the message before.
  if (count_files_ && d.file && (!has_last_file_ || last_file_ != *d.file)) {
    files_.emplace(*d.file);
    last_file_.assign(*d.file);
    has_last_file_ = true;
  }
}

std::uint64_t tally::messages() const { return counts_[0] + counts_[1] + counts_[2]; }

bool tally::any_at_or_above(severity s) const {
  for (std::size_t i = 0; i <= static_cast<std::size_t>(s); ++i)
    if (counts_[i] != 0) return true;
  return false;
}

std::string summary_text(const tally& counts) {
  return counted(counts.count(severity::error), "error") + ", " +
         counted(counts.count(severity::warning), "warning") + ", " +
         counted(counts.count(severity::note), "note") + " in " + counted(counts.files(), "file");
}

}  // namespace diagstream::dump

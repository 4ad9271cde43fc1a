#include "parsers/current_file.h"

#include <algorithm>

namespace diagstream::parsers {

bool current_file::announce(std::string_view name, stream::record_writer& out) {
  name = cut_file_name(name);
  if (name == this->name()) return false;
  std::copy(name.begin(), name.end(), name_.begin());
  length_ = name.size();
  out.write_file_record(name);
  return true;
}

void current_file::announce_empty(stream::record_writer& out) {
  length_ = 0;
  out.write_file_record({});
}

}  // namespace diagstream::parsers

#include "parsers/current_file.h"

#include <algorithm>

namespace diagstream::parsers {

void current_file::change_to(std::string_view name, stream::record_writer& out) {
  std::copy(name.begin(), name.end(), name_.begin());
  length_ = name.size();
  out.write_file_record(name);
}

void current_file::announce_empty(stream::record_writer& out) {
  length_ = 0;
  out.write_file_record({});
}

}  // namespace diagstream::parsers

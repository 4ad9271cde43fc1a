#include "dump/patch.h"

namespace diagstream::dump {

std::unique_ptr<change_questions> read_patch(std::string_view /*text*/, std::string& error) {
  error = "patches cannot be read yet";
  return nullptr;
}

}  // namespace diagstream::dump

// A patch given with --diff, read into the questions the comparison asks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dump/comparison.h"

namespace diagstream::dump {

// The patch in `text` (a unified diff as git writes it); null with `error`
// set where it is malformed.
std::unique_ptr<change_questions> read_patch(std::string_view text, std::string& error);

}  // namespace diagstream::dump

#pragma once

namespace diagstream::dump {

// Exit statuses of diagstream-dump.
inline constexpr int exit_ok = 0;
inline constexpr int exit_malformed = 1;  // also: standard output could not be written
inline constexpr int exit_usage = 2;      // also: the input could not be opened or read

// diagstream-dump [--format=FORMAT] [--encoding=NAME] [--check] [FILE]
int run(int argc, char** argv);

}  // namespace diagstream::dump

#pragma once

namespace diagstream::dump {

// Exit statuses of diagstream-dump.
inline constexpr int exit_ok = 0;
inline constexpr int exit_malformed = 1;  // also: standard output could not be written
inline constexpr int exit_usage = 2;      // also: the input could not be opened or read
// --fail-on: a message at or above the level was read (and all else went well).
// Neither 1 nor 2, nor the filter's 3, so that a pipeline's status tells it apart.
inline constexpr int exit_gate = 4;

// diagstream-dump [OPTION]... [FILE]...
int run(int argc, char** argv);

}  // namespace diagstream::dump

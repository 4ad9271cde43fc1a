#!/usr/bin/env bash
# The reader library as a receiving program gets it from an installed tree
# (`cmake --install --prefix PREFIX`, a .deb unpacked, the tarball): its one
# header compiles on its own, and examples/receiver builds out of tree both
# through find_package (CMAKE_PREFIX_PATH) and through pkg-config
# (PKG_CONFIG_PATH and a plain c++ command line); both print the example
# streams as examples/receiver/expected.txt has them.
#
# Usage: check_receiver.sh PREFIX
set -euo pipefail
prefix=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
example=$source/examples/receiver
fail() { echo "check_receiver: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cxx=${CXX:-c++}

echo "-- the library's files under $prefix"
(cd "$prefix" && find include lib -type f | sort)
headers=$(cd "$prefix/include" && find . -type f | sort)
[ "$headers" = "./diagstream/reader.h" ] || fail "installed headers are not diagstream/reader.h alone: $headers"
pc_files=("$prefix"/lib/pkgconfig/diagstream.pc "$prefix"/lib/*/pkgconfig/diagstream.pc)
pc_files=($(ls "${pc_files[@]}" 2>/dev/null || true))
[ ${#pc_files[@]} -eq 1 ] || fail "want one diagstream.pc under $prefix/lib, found: ${pc_files[*]}"
pc_dir=$(dirname "${pc_files[0]}")

# The header alone, as the oldest standard it promises, warnings as errors.
for compiler in "$cxx" clang++; do
  command -v "$compiler" >/dev/null || continue
  echo '#include <diagstream/reader.h>' |
    "$compiler" -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -x c++ - ||
    fail "diagstream/reader.h does not compile on its own with $compiler -std=c++17"
done

run() {  # run NAME BINARY: the example streams, and a fault
  "$2" "$source/examples/keyword.stream" "$source/examples/starred.stream" >"$scratch/$1.out"
  diff "$example/expected.txt" "$scratch/$1.out" || fail "the $1 receiver's output differs"
  # Standard input as well; a build log in place of its stream is an error.
  "$2" - <"$source/examples/keyword.stream" | cmp - <(head -n 5 "$example/expected.txt") ||
    fail "the $1 receiver reads standard input differently"
  if "$2" "$source/examples/keyword.txt" 2>"$scratch/$1.err"; then fail "the $1 receiver took a build log"; fi
  grep -q "not a diagstream message stream" "$scratch/$1.err" || fail "the $1 receiver: $(cat "$scratch/$1.err")"
}

echo "-- examples/receiver through find_package(diagstream 0.2 CONFIG REQUIRED)"
cmake -S "$example" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >"$scratch/configure.log" ||
  { cat "$scratch/configure.log"; fail "the example does not configure"; }
found=$(sed -n 's/^diagstream_DIR:PATH=//p' "$scratch/cmake/CMakeCache.txt")
[[ $found == "$prefix"/* ]] || fail "find_package found diagstream in $found, not under $prefix"
echo "diagstream_DIR=$found"
cmake --build "$scratch/cmake" >/dev/null
run cmake "$scratch/cmake/receiver"
cat "$scratch/cmake.out"

# The version file: 0.2 and 0.2.0 are found; 0.1, 0.3 and 1 are not.
mkdir "$scratch/probe"
cat >"$scratch/probe/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(probe LANGUAGES CXX)  # the library architecture: lib/x86_64-linux-gnu
find_package(diagstream ${WANT} CONFIG)
message(STATUS "found=${diagstream_FOUND}")
EOF
version=$(sed -n 's/^Version: //p' "${pc_files[0]}")
for want in 0.2 "$version" 0.1 0.3 1.0; do
  expected=0
  [ "$want" = 0.2 ] || [ "$want" = "$version" ] && expected=1
  rm -rf "$scratch/probe/build"
  got=$(cmake -S "$scratch/probe" -B "$scratch/probe/build" -DCMAKE_PREFIX_PATH="$prefix" -DWANT="$want" 2>/dev/null |
        sed -n 's/^-- found=//p')
  [ "$got" = "$expected" ] || fail "find_package(diagstream $want) gives found=$got with $version installed"
done
echo "find_package: 0.2 and $version found; 0.1, 0.3 and 1.0 refused"

echo "-- examples/receiver through pkg-config ($pc_dir)"
export PKG_CONFIG_PATH=$pc_dir
pkg-config --validate diagstream
[ "$(pkg-config --modversion diagstream)" = "$version" ] || fail "pkg-config --modversion"
flags=$(pkg-config --cflags --libs diagstream)
echo "pkg-config --cflags --libs diagstream: $flags"
# Relocatable: the flags name the tree it lies in, wherever that is.
[ "$(cd "$(pkg-config --variable=includedir diagstream)" && pwd)" = "$prefix/include" ] ||
  fail "pkg-config's includedir is not $prefix/include"
# shellcheck disable=SC2086  # the flags are words
"$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror "$example/receiver.cpp" $flags -o "$scratch/receiver"
run pkg-config "$scratch/receiver"
# The README's example, as it stands there.
awk '/^## Reading the stream in a program/ {in_section = 1}
     in_section && /^```cpp/ {in_code = 1; next}
     in_code && /^```/ {exit}
     in_code' "$source/README.md" >"$scratch/readme.cpp"
[ -s "$scratch/readme.cpp" ] || fail "no C++ example in the README's section for receiving programs"
# shellcheck disable=SC2086
"$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror "$scratch/readme.cpp" $flags -o "$scratch/readme"
"$scratch/readme" "$source/examples/starred.stream" | grep -q '^disk.asm:1: fatal: Out of memory$' ||
  fail "the README's example does not print the starred example's fatal message"
echo "check_receiver: the example receiver builds against $prefix both ways"

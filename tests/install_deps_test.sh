#!/usr/bin/env bash
# tools/install-deps on made-up machines: which commands are on PATH and which
# files are under INSTALL_DEPS_ROOT is chosen per case, and apt-get, sudo, npm
# and id are stand-ins that write down how they were called. Nothing is
# installed.
#
# Usage: install_deps_test.sh WORK_DIR
set -uo pipefail
source_script=$(cd "$(dirname "$0")/.." && pwd)/tools/install-deps
work=$1
failures=0

fail() { echo "FAIL: $case_name: $*"; failures=$((failures + 1)); }

# machine NAME COMMAND...: a PATH holding only the utilities the script uses,
# and a stand-in for each COMMAND; an empty root for the files; a copy of the
# script in a tree of its own, whose build/clients-npm npm is asked about.
machine() {
  case_name=$1
  shift
  dir=$work/$case_name
  rm -rf "$dir"
  mkdir -p "$dir/bin" "$dir/root" "$dir/tree/tools" "$dir/tree/build/clients-npm"
  script=$dir/tree/tools/install-deps
  cp "$source_script" "$script"
  for tool in bash dirname sed sort head mkdir; do ln -s "$(command -v $tool)" "$dir/bin/$tool"; done
  for command in "$@"; do stand_in "$command" 'exit 0'; done
  stand_in cmake 'echo "cmake version ${CMAKE_VERSION_SAID:-3.25.1}"'
  stand_in id 'echo "${UID_SAID:-0}"'
}
stand_in() {  # COMMAND BODY: a command that logs its arguments, then runs BODY
  printf '#!%s\necho "%s $*" >>"%s/calls"\n%s\n' "$(command -v bash)" "$1" "$dir" "$2" >"$dir/bin/$1"
  chmod +x "$dir/bin/$1"
}
with_file() { mkdir -p "$(dirname "$dir/root$1")" && : >"$dir/root$1"; }
run() {  # ARGS...: the script on this machine; its output in $out, status in $status
  : >"$dir/calls"
  out=$(PATH=$dir/bin INSTALL_DEPS_ROOT=$dir/root DEBIAN_FRONTEND= bash "$script" "$@" 2>&1)
  status=$?
}
expect_status() { [ "$status" -eq "$1" ] || fail "exit status $status, expected $1; output: $out"; }
expect_output() { [ "$out" = "$1" ] || fail "output: [$out], expected [$1]"; }
expect_calls() {
  local calls
  calls=$(cat "$dir/calls")
  [ "$calls" = "$1" ] || fail "calls: [$calls], expected [$1]"
}
contains() { [[ $out == *"$1"* ]] || fail "output lacks [$1]: $out"; }

build_tools=(ninja g++)
test_tools=(make script python3 git vim nvim emacs node npm xmllint cmark-gfm jq chromium)
ci_tools=(clang++ clang-format clang-tidy dpkg-shlibdeps lintian man)
all_files() {
  with_file /usr/include/nlohmann/json.hpp
  with_file /usr/include/gtest/gtest.h
  with_file /usr/share/emacs/site-lisp/elpa/eglot-1.12/eglot.el
  with_file /usr/bin/time
  with_file /usr/include/benchmark/benchmark.h
  with_file /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
}

# Debian 12 with CMake, Ninja, g++ and GoogleTest, without nlohmann-json: the
# quick start's first command installs that one package, as root.
machine fresh "${build_tools[@]}" apt-get
with_file /usr/include/gtest/gtest.h
run --dry-run
expect_status 0
expect_output "Debian packages: nlohmann-json3-dev"
# As root, apt asks no questions.
stand_in apt-get 'echo "  with DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}" >>"'"$dir"'/calls"'
run
expect_status 0
expect_calls "cmake --version
id -u
apt-get -o DPkg::Lock::Timeout=600 update -qq
  with DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 install -y -qq nlohmann-json3-dev
  with DEBIAN_FRONTEND=noninteractive"

# The quick start's second command on the same machine: the suites' programs
# and the npm packages; npm's own check says they are not there.
machine fresh-tests "${build_tools[@]}" make script python3 apt-get
stand_in npm 'exit 1'
with_file /usr/include/gtest/gtest.h
run --tests --dry-run
expect_status 0
expect_output "Debian packages: nlohmann-json3-dev git vim-nox neovim emacs-nox elpa-eglot nodejs libxml2-utils cmark-gfm jq chromium
npm packages into build/clients-npm: @actions/core@3.0.1 @microsoft/sarif-multitool@5.7.0"
# CI's own tools on a machine that has the rest.
machine fresh-ci "${build_tools[@]}" "${test_tools[@]}"
all_files
rm "$dir/root/usr/include/benchmark/benchmark.h"
run --ci --dry-run
expect_status 0
expect_output "Debian packages: clang clang-format clang-tidy libbenchmark-dev dpkg-dev lintian man-db"

# Everything present: nothing is run but the version and npm checks, even for
# a user who is not root and has no sudo.
machine complete "${build_tools[@]}" "${test_tools[@]}" "${ci_tools[@]}" apt-get
all_files
UID_SAID=1000 run --ci
expect_status 0
expect_output ""
expect_calls "cmake --version
npm ls --depth=0 @actions/core@3.0.1 @microsoft/sarif-multitool@5.7.0"

# Not root: sudo where there is one, else the command to run, and exit 1.
machine no-root "${build_tools[@]}" apt-get sudo
UID_SAID=1000 run
expect_status 0
contains "installing nlohmann-json3-dev"
expect_calls "cmake --version
id -u
sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq nlohmann-json3-dev"
machine no-root-no-sudo "${build_tools[@]}" apt-get
UID_SAID=1000 run
expect_status 1
expect_output "tools/install-deps: missing: nlohmann-json3-dev; as root, run: apt-get install nlohmann-json3-dev"
expect_calls "cmake --version
id -u"

# For the tests, the same, and how to run the suites that need none of them.
machine no-root-tests "${build_tools[@]}" "${test_tools[@]}" apt-get
with_file /usr/include/nlohmann/json.hpp
with_file /usr/include/gtest/gtest.h
UID_SAID=1000 run --tests
expect_status 1
expect_output "tools/install-deps: missing: elpa-eglot; as root, run: apt-get install elpa-eglot (without them, cmake --workflow --preset test runs the other suites)"
# Without GoogleTest no suite builds: no such hint.
rm "$dir/root/usr/include/gtest/gtest.h"
UID_SAID=1000 run --tests
expect_output "tools/install-deps: missing: libgtest-dev elpa-eglot; as root, run: apt-get install libgtest-dev elpa-eglot"

# No apt: the Debian names, and exit 1.
machine no-apt "${build_tools[@]}"
run
expect_status 1
contains "missing: nlohmann-json3-dev (Debian package names), and there is no apt-get here"

# A cmake older than the presets read.
machine old-cmake "${build_tools[@]}" apt-get
all_files
CMAKE_VERSION_SAID=3.18.4 run
expect_status 1
expect_output "tools/install-deps: cmake 3.18.4 is older than 3.25, which the presets need"
expect_calls "cmake --version"

machine usage
run --everything
expect_status 2

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "install-deps: all cases passed"

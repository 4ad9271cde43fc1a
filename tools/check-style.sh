#!/usr/bin/env bash
# Checks the style of every tracked C++ file: clang-format (.clang-format) on
# all of them, clang-tidy (.clang-tidy) on the sources of the programs. Exits 1
# on any difference or finding. Written for clang-format and clang-tidy 14;
# CLANG_FORMAT and CLANG_TIDY name others. To reformat the tree:
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
clang_tidy=${CLANG_TIDY:-clang-tidy}
jobs=${STYLE_JOBS:-6}
status=0

echo "clang-format: $(git ls-files '*.cpp' '*.h' | wc -l) files"
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 "$clang_format" --dry-run --Werror; then
  echo "clang-format: the files above differ from .clang-format"
  status=1
fi

# clang-tidy reads the compile commands of a build tree of its own.
build=build/style
cmake -S . -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
sources=$(git ls-files 'src/*.cpp' 'tools/*.cpp')
echo "clang-tidy: $(echo "$sources" | wc -l) files"
# Its count of warnings in system headers, suppressed, is left out.
if ! echo "$sources" | xargs -P "$jobs" -n 1 "$clang_tidy" -p "$build" --quiet 2>"$build/tidy.err"; then
  grep -v 'warnings\? generated\.$' "$build/tidy.err" >&2 || true
  echo "clang-tidy: findings above"
  status=1
fi
exit $status

#!/usr/bin/env bash
# A generated build log of SIZE_MIB (default 1024) through a pipe and from a
# file: the same stream both ways, well formed, and peak memory as flat as on
# an empty input. Needs the release and bench builds:
#   cmake --workflow --preset release && cmake --workflow --preset bench
set -euo pipefail
cd "$(dirname "$0")/../.."
size_mib=${1:-1024}
diagstream=build/release/diagstream
dump=build/release/diagstream-dump
generate=build/bench/bench/generate_log
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rss_of() {  # rss_of OUTPUT COMMAND...: peak RSS in KiB of COMMAND, stdin as given
  local out=$1
  shift
  /usr/bin/time -f '%M' -o "$work/rss" "$@" > "$out"
  cat "$work/rss"
}

status=0
check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; status=1; fi
}

: > "$work/empty"
# Start-up alone varies by a few hundred KiB from run to run (where the
# libraries land); the baseline is the highest of several empty runs.
empty_rss=0
for _ in 1 2 3 4 5 6 7 8; do
  rss=$(rss_of "$work/empty.out" "$diagstream" < "$work/empty")
  [ "$rss" -gt "$empty_rss" ] && empty_rss=$rss
done

for form in keyword starred; do
  "$generate" "$form" $((size_mib * 1024 * 1024)) 7 > "$work/log"
  pipe_rss=$("$generate" "$form" $((size_mib * 1024 * 1024)) 7 | rss_of "$work/pipe.out" "$diagstream")
  file_rss=$(rss_of "$work/file.out" "$diagstream" < "$work/log")
  echo "$form: $size_mib MiB, stream $(stat -c %s "$work/pipe.out") bytes," \
       "peak RSS pipe $pipe_rss KiB, file $file_rss KiB, empty input $empty_rss KiB"
  check "$form: pipe and file give the same stream" cmp -s "$work/pipe.out" "$work/file.out"
  check "$form: the stream is well formed" "$dump" --check --strict "$work/pipe.out"
  check "$form: memory flat through a pipe" test $((pipe_rss - empty_rss)) -le 256
  check "$form: memory flat from a file" test $((file_rss - empty_rss)) -le 256
  check "$form: under 4 MiB" test "$pipe_rss" -lt 4096
  rm -f "$work/log"
done
exit $status

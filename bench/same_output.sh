#!/usr/bin/env bash
# The guard of a rewrite that must not change what diagstream-dump writes: this
# tree's dump and BASELINE's, on the same streams, in every format and a spread
# of options, from a file, appended to a file and through a pipe, must give the
# same standard output, standard error and exit status.
#
#   BASELINE=REV bench/same_output.sh [MAX_CORPUS_INPUTS]
#
# The streams: the shipped examples, the client suites' fixtures, streams of
# every generated log shape, and the first MAX_CORPUS_INPUTS (default 400) of
# the reader fuzz corpus. Builds the release preset here and BASELINE under
# build/same-output from `git archive`. Prints the number of runs and of
# differences, and the first differences; exits 1 on any.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${BASELINE:-}" ] || { echo "usage: BASELINE=REV bench/same_output.sh [MAX_CORPUS_INPUTS]" >&2; exit 2; }
max_corpus=${1:-400}
rev=$(git rev-parse --verify --quiet "$BASELINE^{commit}") ||
  { echo "same_output.sh: BASELINE=$BASELINE names no commit" >&2; exit 2; }

top=build/same-output
base=$PWD/$top/baseline-${rev:0:12}
mkdir -p "$top"
{ cmake --preset release && cmake --build --preset release; } > "$top/build.log" 2>&1 ||
  { cat "$top/build.log" >&2; exit 2; }
if [ ! -x "$base/build/diagstream-dump" ]; then
  rm -rf "$base" && mkdir -p "$base/src"
  { git archive "$rev" | tar -x -C "$base/src" &&
    cmake -S "$base/src" -B "$base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$base/build" --target diagstream-dump; } >> "$top/build.log" 2>&1 ||
    { cat "$top/build.log" >&2; rm -rf "$base"; exit 2; }
fi
filter=$PWD/build/release/diagstream
dump=$PWD/build/release/diagstream-dump
base_dump=$base/build/diagstream-dump
work=$(mktemp -d "$PWD/$top/run.XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- the streams ----------------------------------------------------------------
mkdir "$work/in"
cp examples/*.stream "$work/in/"
for log in tests/clients/fixtures/*.log tests/fixtures/*.log; do
  "$filter" < "$log" > "$work/in/$(basename "$log" .log).stream"
done
for msgs in tests/clients/fixtures/*.msgs; do
  bash tests/clients/make_stream.sh "$msgs" > "$work/in/$(basename "$msgs" .msgs).stream"
done
if [ -x build/bench/bench/generate_log ]; then
  while IFS=$'\t' read -r shape _; do
    build/bench/bench/generate_log "$shape" 600000 7 | "$filter" > "$work/in/shape-$shape.stream"
  done < <(build/bench/bench/generate_log --list)
fi
# Each corpus input's first byte chooses how the fuzz target feeds it.
n=0
for input in fuzz/corpus/reader/*; do
  [ $n -lt "$max_corpus" ] || break
  tail -c +2 "$input" > "$work/in/corpus-$(basename "$input")"
  n=$((n + 1))
done

# --- the runs ---------------------------------------------------------------------
option_sets=("" "--encoding=cp437" "--summary --fail-on=warning" "--strict --summary")
mapfile -t formats < <("$dump" --list-formats)
runs=0 differences=0
: > "$work/differences"
run_both() {  # HOW STREAM ARGS...: one way of running both dumps, compared
  local how=$1 stream=$2; shift 2
  local d
  for d in new old; do
    local program=$dump
    [ $d = old ] && program=$base_dump
    case $how in
      file) "$program" "$@" "$stream" > "$work/$d.out" 2> "$work/$d.err" && echo 0 > "$work/$d.status" || echo $? > "$work/$d.status" ;;
      append) printf 'x' > "$work/$d.out"; "$program" "$@" "$stream" >> "$work/$d.out" 2> "$work/$d.err" && echo 0 > "$work/$d.status" || echo $? > "$work/$d.status" ;;
      pipe) { cat "$stream" | "$program" "$@" - | cat > "$work/$d.out"; } 2> "$work/$d.err" && echo "${PIPESTATUS[1]}" > "$work/$d.status" || echo "${PIPESTATUS[1]}" > "$work/$d.status" ;;
    esac
  done
  runs=$((runs + 1))
  if ! cmp -s "$work/new.out" "$work/old.out" || ! cmp -s "$work/new.err" "$work/old.err" ||
     ! cmp -s "$work/new.status" "$work/old.status"; then
    differences=$((differences + 1))
    echo "$how $(basename "$stream") $*" >> "$work/differences"
  fi
}
for stream in "$work"/in/*; do
  for format in "${formats[@]}"; do
    for options in "${option_sets[@]}"; do
      # shellcheck disable=SC2086  # the options are words
      run_both file "$stream" --format="$format" $options
    done
    # From a pipe and appended, with the default options: the output goes out
    # in other pieces then.
    run_both pipe "$stream" --format="$format"
    run_both append "$stream" --format="$format"
  done
done
echo "same_output.sh: $runs runs on $(ls "$work/in" | wc -l) streams against ${rev:0:12}: $differences differ"
if [ "$differences" -ne 0 ]; then
  head -20 "$work/differences"
  exit 1
fi

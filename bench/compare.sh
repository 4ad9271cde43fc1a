#!/usr/bin/env bash
# Whole-process comparison of diagstream with grep and wc on generated logs.
#   bench/compare.sh [SIZE_MIB] [ROUNDS]      (defaults: 256 MiB, 7 rounds)
# Builds the bench preset, generates one log per form, runs diagstream, grep
# and wc interleaved for ROUNDS rounds with standard input from the file, and
# prints the medians, their ratios, and peak resident memory. Exits 1 if a
# target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-256}
rounds=${2:-7}

cmake --workflow --preset bench >/dev/null
bin=build/bench
timed=$bin/bench/run_timed
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for form in keyword starred; do
  "$bin/bench/generate_log" "$form" $((size_mib * 1024 * 1024)) 1 > "$work/$form.log"
done
: > "$work/empty"
printf '#include <string>\nint main(int argc, char**) { std::string s(argc, 0); return s.size() > 99; }\n' \
  > "$work/minimal.cpp"
c++ -O2 -o "$work/minimal" "$work/minimal.cpp"

declare -A pattern=(
  [keyword]='^[^(]*\([^)]*\) *: *[WwEe](arning|rror)'
  [starred]='^\*Warning\* |^\*\*(Error|Fatal)\*\* '
)

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Runs a command once on INPUT; appends "seconds rss" to FILE.
run() { local input=$1 file=$2; shift 2; "$timed" "$input" "$work/out" "$@" >> "$file"; }

status=0
verdict() {  # verdict NAME VALUE LIMIT
  if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then echo "ok"; else status=1; echo "MISSED"; fi
}

printf '%-8s %12s %12s %12s %10s %10s %10s\n' form diagstream grep wc 'd/grep' 'd/wc' 'rss KiB'
for form in keyword starred; do
  log="$work/$form.log"
  for ((r = 0; r < rounds; r++)); do
    run "$log" "$work/$form.d" "$bin/diagstream"
    run "$log" "$work/$form.g" env LC_ALL=C grep -c -E "${pattern[$form]}"
    run "$log" "$work/$form.w" wc -l
  done
  d=$(cut -d' ' -f1 "$work/$form.d" | median)
  g=$(cut -d' ' -f1 "$work/$form.g" | median)
  w=$(cut -d' ' -f1 "$work/$form.w" | median)
  rss=$(cut -d' ' -f2 "$work/$form.d" | sort -n | tail -1)
  rg=$(awk -v a="$d" -v b="$g" 'BEGIN { printf "%.3f", a / b }')
  rw=$(awk -v a="$d" -v b="$w" 'BEGIN { printf "%.3f", a / b }')
  printf '%-8s %11.3fs %11.3fs %11.3fs %9sx %9sx %10s\n' "$form" "$d" "$g" "$w" "$rg" "$rw" "$rss"
  eval "ratio_grep_$form=$rg ratio_wc_$form=$rw rss_$form=$rss"
done

for ((r = 0; r < 101; r++)); do
  run "$work/empty" "$work/empty.d" "$bin/diagstream"
  run "$work/empty" "$work/empty.m" "$work/minimal"
done
empty_d=$(cut -d' ' -f1 "$work/empty.d" | median)
empty_m=$(cut -d' ' -f1 "$work/empty.m" | median)
empty_rss=$(cut -d' ' -f2 "$work/empty.d" | sort -n | tail -1)
empty_ratio=$(awk -v a="$empty_d" -v b="$empty_m" 'BEGIN { printf "%.3f", a / b }')
printf '%-8s %11.6fs (minimal C++ program %.6fs: %sx), rss %s KiB\n' empty "$empty_d" "$empty_m" \
  "$empty_ratio" "$empty_rss"

echo
echo "targets (median of $rounds rounds, $size_mib MiB logs):"
for form in keyword starred; do
  eval "rg=\$ratio_grep_$form rw=\$ratio_wc_$form rss=\$rss_$form"
  echo "  $form: diagstream/grep $rg <= 0.75 $(verdict g "$rg" 0.75) (aim 0.5)," \
       "diagstream/wc $rw <= 5 $(verdict w "$rw" 5) (aim 3)"
  growth=$((rss - empty_rss))
  echo "  $form: peak RSS $rss KiB < 4096 $(verdict r "$rss" 4095)," \
       "growth over empty input $growth KiB <= 256 $(verdict r "$growth" 256)"
done
echo "  empty input: $empty_ratio <= 1.5 $(verdict e "$empty_ratio" 1.5)"
exit $status

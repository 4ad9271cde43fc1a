#!/usr/bin/env bash
# diagstream-dump --baseline: the comparison of a stream with the stream of an
# earlier build, against the plain dump of the same stream, and its memory.
#
#   bench/baseline_bench.sh [--quick] [MESSAGES] [ROUNDS]
#
# MESSAGES: messages of the current stream and of the baseline (default
# 1000000); ROUNDS: odd number of interleaved rounds (default 5). --quick:
# 100000 messages and 3 rounds, a smoke run that judges memory, not speed.
# Environment: BENCH_BIN, a built bench preset (default build/bench; compare.sh
# passes its own and has built it); SEED (default 1).
#
# The logs are bench/generate_log's keyword-dense shape (every line a
# diagnostic). The baseline is one log; the current build is the same log with
# one line in 7 moved 3 lines down and one line in 20 replaced by a line of
# another log (new findings, and as many fixed ones). Measured, each through
# run_timed (standard input the stream, output a file):
#   plain      diagstream-dump --format=jsonl S
#   baseline   diagstream-dump --format=jsonl --baseline=B S
# with the ratio (median of the per-round ratios) judged at 4x (the aim is 2x),
# and against its floor in the same rounds (the build side alone, against an
# empty baseline, plus the baseline side alone, against an empty build: the
# readings and keys every comparison by content makes) at 2x; peak RSS
# judged under 128 MiB; then the peak RSS with a baseline of the
# same findings with short texts and with long ones (the growth must not
# follow the texts: under 1/4 of the bytes the longer texts add), and with the
# current stream doubled (2x messages, the same baseline: flat, under 1 MiB
# more). Prints Markdown tables; exits 1 if a target is missed, 2 if a command
# failed. Files stay under the build tree and are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;; esac
quick=0
if [ "${1:-}" = --quick ]; then quick=1; shift; fi
messages=${1:-$((quick ? 100000 : 1000000))}
rounds=${2:-$((quick ? 3 : 5))}
seed=${SEED:-1}
case "$messages$rounds$seed" in *[!0-9]*) echo "usage: bench/baseline_bench.sh [--quick] [MESSAGES] [ROUNDS]" >&2; exit 2 ;; esac

bin=${BENCH_BIN:-build/bench}
if [ -z "${BENCH_BIN:-}" ]; then
  mkdir -p "$bin"
  if ! { nice cmake --preset bench && nice cmake --build --preset bench -j6; } > "$bin/baseline-bench-build.log" 2>&1; then
    cat "$bin/baseline-bench-build.log" >&2
    exit 2
  fi
fi
generate=$bin/bench/generate_log timed=$bin/bench/run_timed filter=$bin/diagstream dump=$bin/diagstream-dump
work=$(mktemp -d "$PWD/$bin/baseline-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "baseline_bench.sh: $*" >&2; exit 2; }

# A log of exactly N lines of the shape (the generator writes bytes: ask for
# more than enough and keep N whole lines).
log_of() {  # SEED LINES
  # head stops reading there: the generator's broken pipe is expected.
  (set +o pipefail; "$generate" keyword-dense $(($2 * 200)) "$1" | head -n "$2")
}
count() { "$dump" --summary --check "$1" 2>&1 >/dev/null | sed -E 's/^diagstream-dump: //'; }

log_of "$seed" "$messages" > "$work/base.log"
log_of $((seed + 1)) "$messages" > "$work/other.log"
log_of $((seed + 2)) "$messages" > "$work/more.log"
# The current build: one line in 20 another log's (new, and the baseline's
# fixed), one in 7 of the others moved 3 lines down.
awk 'NR == FNR { other[FNR] = $0; next }
     FNR % 20 == 0 { print other[FNR]; next }
     FNR % 7 == 0 && match($0, /\([0-9]+\)/) {
       n = substr($0, RSTART + 1, RLENGTH - 2) + 3
       print substr($0, 1, RSTART) n substr($0, RSTART + RLENGTH - 1); next }
     { print }' "$work/other.log" "$work/base.log" > "$work/current.log"
cat "$work/current.log" "$work/more.log" > "$work/current2.log"
# The same findings (file and line of each baseline line, a text of its own)
# with a short text and with one 100 bytes longer.
awk '{ i = index($0, ")"); printf "%s: warning w%d\n", substr($0, 1, i), NR }' \
  "$work/base.log" > "$work/short.log"
filler=$(printf '%0100d' 0 | tr 0 x)
awk -v f="$filler" '{ i = index($0, ")"); printf "%s: warning w%d %s\n", substr($0, 1, i), NR, f }' \
  "$work/base.log" > "$work/long.log"
: | "$filter" > "$work/empty.msg" || fail "the filter failed on an empty log"
for name in base current current2 short long; do
  "$filter" < "$work/$name.log" > "$work/$name.msg" || fail "the filter failed on $name.log"
done
rm -f "$work"/*.log

run_on() {  # INPUT RESULTS COMMAND...: appends "seconds peak_rss_kib"
  local input=$1 results=$2; shift 2
  rm -f "$work/out"
  "$timed" "$input" "$work/out" "$@" >> "$results" || fail "failed: $*"
}
run() { run_on "$work/current.msg" "$@"; }
# The floor of a comparison by content, in the same rounds: each side alone,
# read as the comparison reads it, with every key made and nothing looked up:
# the build against an empty baseline (two readings, a key for each message),
# and the baseline against an empty build (its findings held and sorted, and
# read again for the fixed ones, which --new-only does not write).
floor_runs() {
  run "$work/build_side" "$dump" --format=jsonl --baseline="$work/empty.msg"
  run_on "$work/empty.msg" "$work/baseline_side" "$dump" --format=jsonl --new-only \
    --baseline="$work/base.msg"
}
for ((r = 1; r <= rounds; r++)); do
  echo "round $r of $rounds" >&2
  if ((r % 2)); then
    run "$work/plain" "$dump" --format=jsonl
    floor_runs
    run "$work/compared" "$dump" --format=jsonl --baseline="$work/base.msg"
  else
    run "$work/compared" "$dump" --format=jsonl --baseline="$work/base.msg"
    floor_runs
    run "$work/plain" "$dump" --format=jsonl
  fi
done
"$dump" --format=jsonl --summary --baseline="$work/base.msg" "$work/current.msg" 2> "$work/summary" > /dev/null
# Memory: the address space laid out the same each run, where setarch can.
fixed=()
setarch "$(uname -m)" -R true 2> /dev/null && fixed=(setarch "$(uname -m)" -R)
peak_of() {  # BASELINE CURRENT [OPTION]: peak RSS in KiB of the comparison
  rm -f "$work/out"
  "$timed" "$2" "$work/out" "${fixed[@]}" "$dump" --format=jsonl --baseline="$1" ${3:+"$3"} 2> /dev/null |
    cut -d' ' -f2
}
rss_short=$(peak_of "$work/short.msg" "$work/current.msg")
rss_long=$(peak_of "$work/long.msg" "$work/current.msg")
rss_one=$(peak_of "$work/base.msg" "$work/current.msg")
rss_two=$(peak_of "$work/base.msg" "$work/current2.msg")
# --summary counts each distinct new finding once, which it holds: shown, not judged.
rss_one_summary=$(peak_of "$work/base.msg" "$work/current.msg" --summary)
rss_two_summary=$(peak_of "$work/base.msg" "$work/current2.msg" --summary)
new_two=$("$dump" --format=jsonl --summary --baseline="$work/base.msg" "$work/current2.msg" 2>&1 >/dev/null |
  sed -E 's/^diagstream-dump: ([0-9]+) new.*/\1/')
rss_plain=$(cut -d' ' -f2 "$work/plain" | sort -n | tail -1)

median() { cut -d' ' -f1 "$1" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
least() { cut -d' ' -f1 "$1" | sort -g | head -1; }
ratio() { paste -d' ' "$1" "$2" | awk '{ print $1 / $3 }' | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.0f ms", s * 1000 }'; }
status=0 misses=()
judge() {  # KIND WHAT VALUE LIMIT: sets verdict
  if awk -v v="$3" -v l="$4" 'BEGIN { exit !(v <= l) }'; then verdict=ok
  elif [ "$quick" = 1 ] && [ "$1" = speed ]; then verdict="over (not judged)"
  else verdict=MISSED status=1 misses+=("$2: $3 > $4"); fi
}

text_bytes=$(( $(stat -c %s "$work/long.msg") - $(stat -c %s "$work/short.msg") ))
echo
echo "diagstream-dump --format=jsonl on a stream of $(count "$work/current.msg"), from a file," \
  "output to a file under $bin; the baseline $(count "$work/base.msg"); medians (and minimum)" \
  "of $rounds interleaved rounds, a ratio the median of the per-round ratios, seed $seed:"
echo
cat "$work/summary"
echo
echo "| run | time | minimum | peak RSS | target | |"
echo "|---|---|---|---|---|---|"
echo "| plain dump | $(ms "$(median "$work/plain")") | $(ms "$(least "$work/plain")") | $rss_plain KiB | | |"
r=$(ratio "$work/compared" "$work/plain")
judge speed "--baseline / plain" "$r" 4
v1=$verdict
paste -d' ' "$work/build_side" "$work/baseline_side" | awk '{ print $1 + $3, 0 }' > "$work/floor"
rf=$(ratio "$work/compared" "$work/floor")
judge speed "--baseline / its floor" "$rf" 2
vf=$verdict
rss=$(cut -d' ' -f2 "$work/compared" | sort -n | tail -1)
judge memory "--baseline peak RSS, KiB" "$rss" 131072
echo "| --baseline | $(ms "$(median "$work/compared")") | $(ms "$(least "$work/compared")") | $rss KiB |" \
  "≤ 4x plain (aim 2x): ${r}x; < 128 MiB | $v1, memory $verdict |"
echo "| its floor: the build side | $(ms "$(median "$work/build_side")") | $(ms "$(least "$work/build_side")") | | | |"
echo "| its floor: the baseline side | $(ms "$(median "$work/baseline_side")") | $(ms "$(least "$work/baseline_side")") | | | |"
echo "| --baseline against its floor | | | | ≤ 2x the two sides: ${rf}x | $vf |"
echo
echo "Peak RSS of the comparison (the address space laid out the same each run):"
echo
echo "| baseline | current | peak RSS | growth | target | |"
echo "|---|---|---|---|---|---|"
echo "| the same findings, short texts | 1x | $rss_short KiB | | | |"
judge memory "growth with $text_bytes more bytes of baseline text, KiB" $((rss_long - rss_short)) $((text_bytes / 4096))
echo "| the same findings, texts 100 bytes longer ($((text_bytes / 1048576)) MiB more) | 1x | $rss_long KiB |" \
  "$((rss_long - rss_short)) KiB | < $((text_bytes / 4096)) KiB (1/4 of the text) | $verdict |"
echo "| shared with the current | 1x | $rss_one KiB | | | |"
judge memory "growth with the current stream doubled, KiB" $((rss_two - rss_one)) 1024
echo "| shared with the current | 2x ($(count "$work/current2.msg")) | $rss_two KiB | $((rss_two - rss_one)) KiB | flat (< 1 MiB) | $verdict |"
echo "| shared with the current, --summary | 1x | $rss_one_summary KiB | | | |"
echo "| shared with the current, --summary | 2x ($new_two new findings) | $rss_two_summary KiB |" \
  "$((rss_two_summary - rss_one_summary)) KiB | shown: the new findings counted | |"
echo
if [ "$status" = 0 ]; then
  echo "Every baseline target met.$([ "$quick" = 1 ] && echo " (Quick run: speed not judged.)")"
else
  echo "Missed baseline targets:"
  printf '  %s\n' "${misses[@]}"
fi
exit $status

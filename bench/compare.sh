#!/usr/bin/env bash
# Whole-process comparison of diagstream with grep, wc, dd and cat on logs of
# every shape that bench/generate_log makes, and of diagstream-dump in every
# format with the filter that wrote its stream, alone and in the whole pipeline,
# and the comparison with a baseline (bench/baseline_bench.sh).
#
#   bench/compare.sh [--quick] [SIZE_MIB] [ROUNDS] [SHAPE,SHAPE...]
#
# SIZE_MIB: size of each log (default 256); ROUNDS: odd number of rounds
# (default 7); SHAPES: a comma-separated subset of `generate_log --list`
# (default all). --quick: 8 MiB and 3 rounds, a smoke run that judges only
# memory and correctness, not speed.
# Environment: SEED, the first seed; each shape takes SEED plus its place in
# the list (default: a random SEED, printed so a run can be repeated).
# BASELINE, a git revision: its diagstream and diagstream-dump (built once
# under build/bench from `git archive`) run beside these in the same rounds,
# so that before and after meet the same load; the filter's streams must be
# byte for byte the baseline's.
#
# Builds the bench preset; generates the logs under build/bench; runs every
# command on every shape once per round, rounds interleaved; prints the
# medians, the ratios (each the median of the ratios of runs made back to
# back in one round) and peak memory as Markdown tables; exits 1 if a target
# is missed (2 if a command failed). All files stay under the build tree and
# are removed at the end, but for the samples (build/bench/compare-samples).
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;; esac
quick=0
if [ "${1:-}" = --quick ]; then quick=1; shift; fi
size_mib=${1:-$((quick ? 8 : 256))}
rounds=${2:-$((quick ? 3 : 7))}
only_shapes=${3:-}
seed=${SEED:-$(( (RANDOM << 15 | RANDOM) + 1 ))}
case "$size_mib$rounds$seed" in *[!0-9]*) echo "usage: bench/compare.sh [--quick] [SIZE_MIB] [ROUNDS] [SHAPE,...]" >&2; exit 2;; esac

bin=build/bench
mkdir -p "$bin"
if ! { nice cmake --preset bench && nice cmake --build --preset bench -j6; } > "$bin/compare-build.log" 2>&1; then
  cat "$bin/compare-build.log" >&2
  exit 2
fi
base_filter='' base_dump=''
if [ -n "${BASELINE:-}" ]; then
  rev=$(git rev-parse --verify --quiet "$BASELINE^{commit}") ||
    { echo "compare.sh: BASELINE=$BASELINE names no commit" >&2; exit 2; }
  base=$PWD/$bin/baseline-${rev:0:12}
  if [ ! -x "$base/build/diagstream" ] || [ ! -x "$base/build/diagstream-dump" ]; then
    rm -rf "$base"
    mkdir -p "$base/src"
    if ! { git archive "$rev" | tar -x -C "$base/src" &&
           nice cmake -S "$base/src" -B "$base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
             -DDIAGSTREAM_TESTS=OFF &&
           nice cmake --build "$base/build" -j6 --target diagstream diagstream-dump
         } >> "$bin/compare-build.log" 2>&1; then
      cat "$bin/compare-build.log" >&2
      rm -rf "$base"
      exit 2
    fi
  fi
  base_filter=$base/build/diagstream base_dump=$base/build/diagstream-dump
fi
generate=$bin/bench/generate_log
timed=$bin/bench/run_timed
filter=$bin/diagstream
dump=$bin/diagstream-dump
work=$(mktemp -d "$PWD/$bin/compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

declare -A pattern=(
  [keyword]='^[^(]*\([^)]*\) *: *[WwEe](arning|rror)'
  [starred]='^\*Warning\* |^\*\*(Error|Fatal)\*\* '
)

# --- the shapes and their logs -------------------------------------------------
declare -a shapes=()
declare -A form_of=() one_in_of=() seed_of=()
index=0
while IFS=$'\t' read -r name form one_in; do
  if [ -z "$only_shapes" ] || [[ ",$only_shapes," == *",$name,"* ]]; then
    shapes+=("$name")
    form_of[$name]=$form one_in_of[$name]=$one_in seed_of[$name]=$((seed + index))
  fi
  index=$((index + 1))
done < <("$generate" --list)
[ ${#shapes[@]} -gt 0 ] || { echo "compare.sh: no shape named in '$only_shapes'" >&2; exit 2; }

pids=()
for shape in "${shapes[@]}"; do
  "$generate" "$shape" $((size_mib * 1024 * 1024)) "${seed_of[$shape]}" > "$work/$shape.log" &
  pids+=($!)
  if [ ${#pids[@]} -ge 6 ]; then
    wait "${pids[0]}" || { echo "compare.sh: generate_log failed" >&2; exit 2; }
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || { echo "compare.sh: generate_log failed" >&2; exit 2; }; done

: > "$work/empty"
printf '#include <string>\nint main(int argc, char**) { std::string s(argc, 0); return s.size() > 99; }\n' \
  > "$work/minimal.cpp"
c++ -O2 -o "$work/minimal" "$work/minimal.cpp"
"$filter" < "$work/empty" > "$work/empty.msg"

# The dump's formats, as it lists them.
mapfile -t formats < <("$dump" --list-formats)
[ ${#formats[@]} -gt 0 ] || { echo "compare.sh: diagstream-dump --list-formats lists none" >&2; exit 2; }
declare -A base_has=()  # the formats the baseline's dump has too
for format in "${formats[@]}"; do
  [ -n "$base_dump" ] && "$base_dump" --format="$format" "$work/empty.msg" > /dev/null 2>&1 &&
    base_has[$format]=1
done

# --- measuring -------------------------------------------------------------------
failed=0
run() {  # run INPUT OUTPUT RESULTS COMMAND...: appends "seconds peak_rss_kib" to RESULTS
  local input=$1 output=$2 results=$3
  shift 3
  # A fresh output file: truncating the last run's would be timed with this one.
  [ "$output" = /dev/null ] || rm -f "$output"
  if ! "$timed" "$input" "$output" "$@" >> "$results"; then
    echo "compare.sh: failed: $* < $input" >&2
    failed=1
  fi
}
median() { cut -d' ' -f1 "$1" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak() { cut -d' ' -f2 "$1" | sort -n | tail -1; }
# The lowest peak of a command's runs: growth is judged from it against the
# highest peak of the small runs, so that start-up's page-to-page variation
# (a page or two from run to run) is not taken for memory that grows.
least_peak() { cut -d' ' -f2 "$1" | sort -n | head -1; }
# The ratio of two commands' times: the median of the ratios of their runs
# made back to back in the same round (the k-th sample of each), which cancels
# the load that drifts from round to round on a shared machine.
ratio() {  # ratio SAMPLES_A SAMPLES_B
  paste -d' ' "$1" "$2" | awk '{ print $1 / $3 }' | sort -g |
    awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'
}
ms() { awk -v s="$1" 'BEGIN { printf(s < 0.1 ? "%.1f ms" : "%.0f ms", s * 1000) }'; }

# The dump's memory is judged against its run on the stream of a 1 MiB log of
# the same shape: flat means it does not grow with the stream.
dense_shapes=()
for shape in "${shapes[@]}"; do
  [ "${one_in_of[$shape]}" = 1 ] || continue
  dense_shapes+=("$shape")
  "$generate" "$shape" $((1024 * 1024)) "${seed_of[$shape]}" | "$filter" > "$work/$shape.small.msg"
done

echo "seed $seed, $size_mib MiB logs, $rounds rounds, formats: ${formats[*]}${BASELINE:+, baseline $BASELINE}" >&2
declare -A dump_same=()
for ((r = 1; r <= rounds; r++)); do
  echo "round $r of $rounds" >&2
  for shape in "${shapes[@]}"; do
    log=$work/$shape.log
    res=$work/$shape
    # Beside a baseline, which of the two runs first alternates from round to round.
    [ -z "$base_filter" ] || ((r % 2)) || run "$log" "$work/$shape.base.msg" "$res.base_filter" "$base_filter"
    run "$log" "$work/$shape.msg" "$res.filter" "$filter"
    [ -z "$base_filter" ] || ! ((r % 2)) || run "$log" "$work/$shape.base.msg" "$res.base_filter" "$base_filter"
    run "$log" "$work/grep.out" "$res.grep" env LC_ALL=C grep -c -E "${pattern[${form_of[$shape]}]}"
    run "$log" "$work/wc.out" "$res.wc" wc -l
    run "$log" /dev/null "$res.dd" dd bs=32000 of=/dev/null status=none
    run "$log" /dev/null "$res.cat" cat
    # Times through a pipe scatter far more than from a file (two processes to
    # schedule on a shared machine), so each round takes three of each, in
    # alternating order.
    for ((k = r; k < r + 3; k++)); do
      if ((k % 2)); then
        run "$log" "$work/$shape.pipe.msg" "$res.pipe_filter" sh -c 'cat | "$0"' "$filter"
        run "$log" "$work/wc.out" "$res.pipe_wc" sh -c 'cat | wc -l'
        [ -z "$base_filter" ] || run "$log" "$work/wc.out" "$res.base_pipe_filter" sh -c 'cat | "$0"' "$base_filter"
      else
        [ -z "$base_filter" ] || run "$log" "$work/wc.out" "$res.base_pipe_filter" sh -c 'cat | "$0"' "$base_filter"
        run "$log" "$work/wc.out" "$res.pipe_wc" sh -c 'cat | wc -l'
        run "$log" "$work/$shape.pipe.msg" "$res.pipe_filter" sh -c 'cat | "$0"' "$filter"
      fi
    done
  done
  for shape in "${dense_shapes[@]}"; do
    for format in "${formats[@]}"; do
      # The whole pipeline, beside the filter alone through a pipe, back to back.
      run "$work/${shape}.log" "$work/pipe-dump.out" "$work/$shape.pipe_dump.$format" \
        sh -c 'cat | "$0" | "$1" --format="$2"' "$filter" "$dump" "$format"
      run "$work/${shape}.log" "$work/pipe-dump.out" "$work/$shape.pipe_ref.$format" \
        sh -c 'cat | "$0"' "$filter"
      run "$work/$shape.msg" "$work/dump.out" "$work/$shape.dump.$format" "$dump" --format="$format"
      # What writing that much output to a file costs by itself: the same bytes
      # copied by dd in the dump's pieces.
      run "$work/dump.out" "$work/floor.out" "$work/$shape.floor.$format" dd bs=262144 status=none
      [ -n "${base_has[$format]:-}" ] || continue
      run "$work/$shape.msg" "$work/base-dump.out" "$work/$shape.base_dump.$format" "$base_dump" \
        --format="$format"
      if [ "$r" = "$rounds" ]; then
        cmp -s "$work/dump.out" "$work/base-dump.out" && dump_same[$shape.$format]=same ||
          dump_same[$shape.$format]=differs
      fi
    done
  done
  for ((e = 0; e < 15; e++)); do
    run "$work/empty" "$work/empty.out" "$work/empty.filter" "$filter"
    run "$work/empty" "$work/empty.out" "$work/empty.minimal" "$work/minimal"
  done
  for shape in "${dense_shapes[@]}"; do
    for format in "${formats[@]}"; do
      run "$work/$shape.small.msg" "$work/dump.out" "$work/$shape.small.$format" "$dump" --format="$format"
    done
  done
done

# The dump's memory growth, judged on one more run of each format on the small
# and the large stream with the address space laid out the same each time:
# with it laid out at random, the same run's peak moves by up to 200 KiB,
# which would hide growth or make it up. Without setarch, the timed runs'
# peaks are used.
fixed_layout=()
setarch "$(uname -m)" -R true 2> /dev/null && fixed_layout=(setarch "$(uname -m)" -R)
if [ ${#fixed_layout[@]} -gt 0 ]; then
  for shape in "${dense_shapes[@]}"; do
    for format in "${formats[@]}"; do
      run "$work/$shape.small.msg" "$work/dump.out" "$work/$shape.small_fixed.$format" \
        "${fixed_layout[@]}" "$dump" --format="$format"
      run "$work/$shape.msg" "$work/dump.out" "$work/$shape.large_fixed.$format" \
        "${fixed_layout[@]}" "$dump" --format="$format"
    done
  done
fi

# The same stream from a file and through a pipe, and a well-formed one.
for shape in "${shapes[@]}"; do
  cmp -s "$work/$shape.msg" "$work/$shape.pipe.msg" ||
    { echo "compare.sh: $shape: the stream through a pipe differs from the one from a file" >&2; failed=1; }
  "$dump" --check --strict "$work/$shape.msg" ||
    { echo "compare.sh: $shape: the stream is malformed" >&2; failed=1; }
  [ -z "$base_filter" ] || cmp -s "$work/$shape.msg" "$work/$shape.base.msg" ||
    { echo "compare.sh: $shape: the stream differs from the baseline's" >&2; failed=1; }
done

# The samples, one "seconds peak_rss_kib" per run, stay for a closer look.
rm -rf "$bin/compare-samples"
mkdir "$bin/compare-samples"
find "$work" -maxdepth 1 -type f ! -name '*.log' ! -name '*.msg' ! -name '*.out' ! -name 'minimal*' \
  ! -name empty -exec cp {} "$bin/compare-samples/" \;

# --- the tables --------------------------------------------------------------------
status=0
misses=()
verdict=
judge() {  # judge speed|memory WHAT VALUE LIMIT: sets verdict to ok or MISSED, notes a miss
  local kind=$1 what=$2 value=$3 limit=$4
  if awk -v v="$value" -v l="$limit" 'BEGIN { exit !(v <= l) }'; then
    verdict=ok
  elif [ "$quick" = 1 ] && [ "$kind" = speed ]; then
    verdict="over (not judged)"
  else
    verdict=MISSED
    status=1
    misses+=("$what: $value > $limit")
  fi
}

empty_filter=$(median "$work/empty.filter")
empty_minimal=$(median "$work/empty.minimal")
empty_rss=$(peak "$work/empty.filter")

echo
echo "From a file (standard input the log; diagstream writes a file under build/bench," \
  "grep -c and wc -l print a count, dd and cat write to /dev/null). Medians of $rounds rounds" \
  "(a ratio is the median of the ratios within a round)," \
  "$size_mib MiB logs, seed $seed:"
echo
extra_head='' extra_rule=''
[ -z "$base_filter" ] || extra_head=" baseline | diagstream / baseline |" extra_rule="---|---|"
echo "| shape | diagstream | grep -c -E | wc -l | dd bs=32000 | cat | diagstream / grep | diagstream / wc | grep / wc | peak RSS | target | |$extra_head"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|$extra_rule"
declare -A filter_time=()
for shape in "${shapes[@]}"; do
  res=$work/$shape
  d=$(median "$res.filter") g=$(median "$res.grep") w=$(median "$res.wc")
  filter_time[$shape]=$d
  dg=$(ratio "$res.filter" "$res.grep") dw=$(ratio "$res.filter" "$res.wc") gw=$(ratio "$res.grep" "$res.wc")
  rss=$(peak "$res.filter")
  if awk -v x="$gw" 'BEGIN { exit !(x <= 2) }'; then
    rule="≤ 2x wc (grep within 2x wc)"
    judge speed "$shape: diagstream / wc -l" "$dw" 2
  else
    rule="≤ 0.75x grep"
    judge speed "$shape: diagstream / grep" "$dg" 0.75
  fi
  verdicts=$verdict
  cap=5
  [ "${one_in_of[$shape]}" = 1 ] && cap=8
  rule="$rule, ≤ ${cap}x wc"
  judge speed "$shape: diagstream / wc -l (never over ${cap}x)" "$dw" "$cap"
  verdicts="$verdicts, $verdict"
  judge memory "$shape: peak RSS, KiB" "$rss" 4095
  verdicts="$verdicts, memory $verdict"
  judge memory "$shape: peak RSS over an empty input's, KiB" $(($(least_peak "$res.filter") - empty_rss)) 128
  [ "$verdict" = ok ] || verdicts="$verdicts (growth $verdict)"
  extra=''
  [ -z "$base_filter" ] ||
    extra=" $(ms "$(median "$res.base_filter")") | $(ratio "$res.filter" "$res.base_filter")x |"
  echo "| $shape | $(ms "$d") | $(ms "$g") | $(ms "$w") | $(ms "$(median "$res.dd")") |" \
    "$(ms "$(median "$res.cat")") | ${dg}x | ${dw}x | ${gw}x | $rss KiB | $rule | $verdicts |$extra"
done

echo
echo "Through a pipe (cat LOG | diagstream > file, cat LOG | wc -l; medians of $((3 * rounds)) runs):"
echo
echo "| shape | cat \\| diagstream | cat \\| wc -l | ratio | peak RSS | target ≤ 1.5x |$extra_head"
echo "|---|---|---|---|---|---|$extra_rule"
for shape in "${shapes[@]}"; do
  res=$work/$shape
  p=$(median "$res.pipe_filter") pw=$(median "$res.pipe_wc")
  pr=$(ratio "$res.pipe_filter" "$res.pipe_wc")
  judge speed "$shape: cat | diagstream / cat | wc -l" "$pr" 1.5
  extra=''
  [ -z "$base_filter" ] ||
    extra=" $(ms "$(median "$res.base_pipe_filter")") | $(ratio "$res.pipe_filter" "$res.base_pipe_filter")x |"
  echo "| $shape | $(ms "$p") | $(ms "$pw") | ${pr}x | $(peak "$res.pipe_filter") KiB | $verdict |$extra"
done

# Reports that hold what they need by nature, as their man page says: html
# every message, codeclimate the repeats of each finding, markdown the set of
# named files for its counts. Their memory is shown, not judged.
holding_formats="html codeclimate markdown"
if [ ${#dense_shapes[@]} -gt 0 ]; then
  echo
  echo "diagstream-dump on the stream of the every-line-a-diagnostic logs (from the file, output to a" \
    "file under build/bench), against the time the filter took to write that stream; beside it," \
    "the dump's output copied into a file by dd bs=256k, what writing that much costs by itself:"
  echo
  [ -z "$base_dump" ] || extra_head=" baseline | dump / baseline | output |" extra_rule="---|---|---|"
  echo "| shape | stream | format | dump | filter | dump / filter | its output copied by dd / filter | peak RSS | over a 1 MiB log's stream | target ≤ 1.0x, flat |$extra_head"
  echo "|---|---|---|---|---|---|---|---|---|---|$extra_rule"
  for shape in "${dense_shapes[@]}"; do
    stream_mb=$(awk -v b="$(stat -c %s "$work/$shape.msg")" 'BEGIN { printf "%.0f MB", b / 1e6 }')
    for format in "${formats[@]}"; do
      t=$(median "$work/$shape.dump.$format")
      dr=$(ratio "$work/$shape.dump.$format" "$work/$shape.filter")
      rss=$(peak "$work/$shape.dump.$format")
      if [ ${#fixed_layout[@]} -gt 0 ]; then
        growth=$(($(peak "$work/$shape.large_fixed.$format") - $(peak "$work/$shape.small_fixed.$format")))
      else
        growth=$(($(least_peak "$work/$shape.dump.$format") - $(peak "$work/$shape.small.$format")))
      fi
      judge speed "$shape: dump --format=$format / filter" "$dr" 1.0
      verdicts=$verdict
      case " $holding_formats " in
        *" $format "*) verdicts="$verdicts, memory grows (documented)" ;;
        *)
          judge memory "$shape: dump --format=$format peak RSS over its run on a 1 MiB log's stream, KiB" "$growth" 128
          verdicts="$verdicts, memory $verdict"
          ;;
      esac
      extra=''
      if [ -n "${base_has[$format]:-}" ]; then
        b=$(median "$work/$shape.base_dump.$format")
        extra=" $(ms "$b") | $(ratio "$work/$shape.dump.$format" "$work/$shape.base_dump.$format")x |"
        extra="$extra ${dump_same[$shape.$format]:-} |"
      elif [ -n "$base_dump" ]; then
        extra=" – | – | new format |"
      fi
      floor=$(ratio "$work/$shape.floor.$format" "$work/$shape.filter")
      echo "| $shape | $stream_mb | $format | $(ms "$t") | $(ms "${filter_time[$shape]}") | ${dr}x |" \
        "${floor}x | $rss KiB | $growth KiB | $verdicts |$extra"
    done
  done
fi

if [ ${#dense_shapes[@]} -gt 0 ]; then
  echo
  echo "The whole pipeline, cat LOG | diagstream | diagstream-dump --format=F > file, against" \
    "cat LOG | diagstream > file run beside it (medians of $rounds; shown, not judged: the" \
    "target is the dump's own time above):"
  echo
  echo "| shape | format | pipeline | filter alone | pipeline / filter alone | peak RSS |"
  echo "|---|---|---|---|---|---|"
  for shape in "${dense_shapes[@]}"; do
    for format in "${formats[@]}"; do
      echo "| $shape | $format | $(ms "$(median "$work/$shape.pipe_dump.$format")") |" \
        "$(ms "$(median "$work/$shape.pipe_ref.$format")") |" \
        "$(ratio "$work/$shape.pipe_dump.$format" "$work/$shape.pipe_ref.$format")x |" \
        "$(peak "$work/$shape.pipe_dump.$format") KiB |"
    done
  done
fi

echo
start_ratio=$(ratio "$work/empty.filter" "$work/empty.minimal")
judge speed "start-up / a minimal C++ program's" "$start_ratio" 1.5
echo "Start-up: diagstream on an empty input $(awk -v s="$empty_filter" 'BEGIN { printf "%.2f ms", s * 1000 }')," \
  "a minimal C++ program $(awk -v s="$empty_minimal" 'BEGIN { printf "%.2f ms", s * 1000 }'):" \
  "${start_ratio}x (target ≤ 1.5x: $verdict), peak RSS $empty_rss KiB"

# Comparing with a baseline: its own script, its own targets.
echo
baseline_status=0
BENCH_BIN=$bin SEED=$seed bench/baseline_bench.sh $([ "$quick" = 1 ] && echo --quick) || baseline_status=$?
[ "$baseline_status" != 2 ] || failed=1
[ "$baseline_status" != 1 ] || { status=1; misses+=("the baseline comparison (above)"); }

echo
if [ "$failed" = 1 ]; then
  echo "A command failed (see above)."
  exit 2
fi
if [ "$status" = 0 ]; then
  echo "Every target met.$([ "$quick" = 1 ] && echo " (Quick run: speed not judged.)")"
else
  echo "Missed targets:"
  printf '  %s\n' "${misses[@]}"
fi
exit $status

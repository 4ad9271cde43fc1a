#!/usr/bin/env bash
# Runs one real client program on diagstream-dump's output of the fixtures and
# compares what it read with what it should read.
#
# Usage: run.sh CLIENT WORK_DIR
#   CLIENT: vim, neovim, emacs, vscode-gcc, actions-core, sarif-multitool
# Environment: DIAGSTREAM and DUMP (the built programs); CLIENTS_NPM (the folder
# npm installed the packages into, for the node clients).
#
# Each case is a file expected/CLIENT/NAME.txt:
#   #! FIXTURE MODE [ARG...]    the first line: what to run (see read_* below)
#   #pending: WHY               the dump does not do this right yet: the case is
#                               expected to fail; it fails the run once it passes,
#                               so that the mark is taken away
#   # ...                       a comment
#   READING  ## WHY             one line the client must read, in order; what
#                               follows '  ## ' explains it (a program's limit)
# '{*}' in a reading stands for any characters.
# Exit status: 0 all cases as expected, 1 otherwise, 77 the client is missing.
set -euo pipefail
export LC_ALL=C

client=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/fixtures
: "${DIAGSTREAM:?}" "${DUMP:?}"
DIAGSTREAM=$(realpath "$DIAGSTREAM") DUMP=$(realpath "$DUMP")

# Each reason ends with the command that enables the test.
skip() { echo "SKIP: $*; \`tools/install-deps --tests\` installs it"; exit 77; }

node_package() {  # NAME: the package's folder, or skip
  command -v node >/dev/null || skip "node is not installed (Debian: nodejs)"
  local dir=${CLIENTS_NPM:-}/node_modules/$1
  if [ -z "${CLIENTS_NPM:-}" ] || [ ! -d "$dir" ]; then
    skip "npm package $1 is not installed in ${CLIENTS_NPM:-build/clients-npm}"
  fi
}
need_make() { command -v make >/dev/null || skip "make is not installed (Debian: make), and the README recipes run it"; }

case $client in
  vim) command -v vim >/dev/null || skip "vim is not installed (Debian: vim-nox)"; need_make ;;
  neovim) command -v nvim >/dev/null || skip "nvim is not installed (Debian: neovim)"; need_make ;;
  emacs) command -v emacs >/dev/null || skip "emacs is not installed (Debian: emacs-nox)"; need_make ;;
  vscode-gcc) command -v node >/dev/null || skip "node is not installed (Debian: nodejs)"; need_make
              command -v script >/dev/null || skip "script is not installed (Debian: util-linux)" ;;
  actions-core) node_package @actions/core ;;
  sarif-multitool) node_package @microsoft/sarif-multitool-linux ;;
  *) echo "run.sh: unknown client $client" >&2; exit 2 ;;
esac

rm -rf "$work"
mkdir -p "$work/bin" "$work/streams" "$work/readings"
# The recipes call the programs by name.
ln -s "$DIAGSTREAM" "$work/bin/diagstream"
ln -s "$DUMP" "$work/bin/diagstream-dump"
export PATH="$work/bin:$PATH"
unset MAKEFLAGS MAKELEVEL MFLAGS

stream_of() {  # FIXTURE: the path of its stream, built once
  local out=$work/streams/$1.msg
  if [ ! -f "$out" ]; then
    if [ -f "$fixtures/$1.log" ]; then
      diagstream < "$fixtures/$1.log" > "$out"
    else
      "$here/make_stream.sh" "$fixtures/$1.msgs" > "$out"
    fi
  fi
  echo "$out"
}

dump() {  # OUTPUT ARG...: diagstream-dump ARG... into OUTPUT; it must exit with $status
  local output=$1 got=0; shift
  diagstream-dump "$@" > "$output" || got=$?
  [ "$got" -eq "${status:-0}" ] || { echo "diagstream-dump $* exited with $got, not ${status:-0}" >&2; return 1; }
}

readme_line() {  # PATTERN: the first README line matching it (a recipe)
  local line
  line=$(grep -m1 -e "$1" "$here/../../README.md") || { echo "README.md has no line matching $1" >&2; return 1; }
  echo "$line"
}

# A scratch project whose make prints the fixture's log, as a build would.
make_project() {  # FIXTURE DIR
  mkdir -p "$2"
  printf 'all:\n\t@cat %s\n' "$fixtures/$1.log" > "$2/Makefile"
  cp "$(stream_of "$1")" "$2/build.msg"
}

# Each read_CLIENT FIXTURE MODE [ARG...] prints the client's reading.
#   dump ARG...   the client reads the output of diagstream-dump ARG... STREAM
#                 (which exits 0; with mode dump-status-N it must exit N)
#   readme-*      the client runs the README's recipe in a scratch project

# shellcheck disable=SC2016  # the backquotes are the README's, not the shell's
read_vim() {
  local fixture=$1 mode=$2; shift 2
  local dir=$work/case input
  rm -rf "$dir"; mkdir -p "$dir"
  case $mode in
    dump) dump "$dir/out.txt" "$@" "$(stream_of "$fixture")" || return 1
          input=$dir/out.txt; mode=cfile ;;
    readme-makeprg) make_project "$fixture" "$dir"; input=$(readme_line '^:set makeprg=') || return 1; mode=makeprg ;;
    readme-cexpr) make_project "$fixture" "$dir"
                  input=$(readme_line ':cexpr system(' | sed -E 's/.*`(:cexpr [^`]*)`.*/\1/') || return 1
                  mode=cexpr ;;
    *) echo "vim: unknown mode $mode" >&2; return 1 ;;
  esac
  # A UTF-8 locale, as a user has; what :make shows is kept for a failure.
  (cd "$dir" && LC_ALL=C.UTF-8 CLIENT_MODE=$mode CLIENT_INPUT=$input CLIENT_OUTPUT=$dir/reading \
     ${vim:-vim -es -N} -u NONE -i NONE -n -S "$here/vim/read_quickfix.vim" </dev/null >"$dir/vim.log" 2>&1) ||
    { cat "$dir/vim.log" >&2; return 1; }
  cat "$dir/reading"
}

# Neovim reads as Vim does (same default errorformat): the same script and cases.
read_neovim() { vim='nvim -es' read_vim "$@"; }

# shellcheck disable=SC2016  # as above
read_emacs() {
  local fixture=$1 mode=$2; shift 2
  local dir=$work/case command=
  rm -rf "$dir"; mkdir -p "$dir"
  case $mode in
    dump) dump "$dir/out.txt" "$@" "$(stream_of "$fixture")" || return 1 ;;
    readme-compile) make_project "$fixture" "$dir"
                    command=$(readme_line '^`M-x compile` with' | sed -E 's/^`M-x compile` with `([^`]*)`.*/\1/') || return 1 ;;
    *) echo "emacs: unknown mode $mode" >&2; return 1 ;;
  esac
  (cd "$dir" && LC_ALL=C.UTF-8 CLIENT_INPUT=$dir/out.txt CLIENT_COMMAND=$command \
     emacs --batch -Q -l "$here/emacs/read-compilation.el" 2>"$dir/stderr" </dev/null) ||
    { cat "$dir/stderr" >&2; return 1; }
}

read_vscode-gcc() {
  local fixture=$1 mode=$2; shift 2
  local dir=$work/case
  rm -rf "$dir"; mkdir -p "$dir"
  case $mode in
    dump) dump "$dir/out.txt" "$@" "$(stream_of "$fixture")" || return 1 ;;
    readme-task) make_project "$fixture" "$dir"
                 local command
                 command=$(readme_line '"command": ".*diagstream' | sed -E 's/.*"command": "(.*)",?$/\1/') || return 1
                 # A task runs in VS Code's terminal: on a pty, as script(1) gives it.
                 (cd "$dir" && script -qec "$command" /dev/null) > "$dir/out.txt" || return 1 ;;
    *) echo "vscode-gcc: unknown mode $mode" >&2; return 1 ;;
  esac
  node "$here/node/vscode_gcc.mjs" "$dir/out.txt"
}

read_actions-core() {
  local fixture=$1 mode=$2; shift 2
  local dir=$work/case stream
  rm -rf "$dir"; mkdir -p "$dir"
  [ "$mode" = dump ] || { echo "actions-core: unknown mode $mode" >&2; return 1; }
  stream=$(stream_of "$fixture")
  # The properties come from the JSON Lines form of the same stream, decoded
  # the same way.
  dump "$dir/ours.txt" "$@" "$stream" || return 1
  dump "$dir/properties.jsonl" "$@" --format=jsonl "$stream" || return 1
  # The file names by the path rule, as the annotations give them: codeclimate's
  # paths, one issue a message in the same order.
  dump "$dir/paths.json" "$@" --format=codeclimate "$stream" || return 1
  node "$here/node/actions_core.mjs" "$CLIENTS_NPM/node_modules/@actions/core/lib/core.js" \
    "$dir/properties.jsonl" "$dir/ours.txt" "$dir/paths.json"
}

read_sarif-multitool() {
  local fixture=$1 mode=$2; shift 2
  local dir=$work/case
  rm -rf "$dir"; mkdir -p "$dir"
  [ "$mode" = dump ] || { echo "sarif-multitool: unknown mode $mode" >&2; return 1; }
  dump "$dir/log.sarif" "$@" "$(stream_of "$fixture")" || return 1
  # The GitHub rules (Gh: what code scanning's upload checks) and the SARIF
  # ones; every level, so that nothing is left out of the reading.
  # Invariant globalization: the tool then needs no libicu, which a fresh machine may
  # lack. A proxy that refuses at once keeps it off the network: it would fetch the
  # log's $schema (SARIF2006, a note), and an unanswered request would only wait.
  (cd "$dir" && HOME=$dir DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_SYSTEM_GLOBALIZATION_INVARIANT=1 \
     http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 \
     "$CLIENTS_NPM/node_modules/@microsoft/sarif-multitool-linux/Sarif.Multitool" validate \
     --rule-kind "Sarif;Gh" --level "Error;Warning;Note" -o "$dir/validation.sarif" log.sarif \
     > "$dir/console.txt" 2>&1) || { cat "$dir/console.txt" >&2; return 1; }
  node "$here/node/sarif_results.mjs" "$dir/validation.sarif" "$dir/log.sarif"
}

# Compares READING (a file) with the readings of EXPECTED; prints differences.
matches() {  # PATTERN LINE
  local pattern=$1 glob
  glob=$(printf '%s' "$pattern" | sed -e 's/[][*?\\]/\\&/g' -e 's/{\\\*}/*/g')
  # shellcheck disable=SC2053  # the pattern is a glob on purpose
  [[ $2 == $glob ]]
}

compare() {  # EXPECTED READING
  local -a want got
  mapfile -t want < <(grep -v '^#' "$1" | sed -E 's/ +## .*$//')
  mapfile -t got < "$2"
  local i n=${#want[@]} ok=0
  [ ${#got[@]} -gt "$n" ] && n=${#got[@]}
  for ((i = 0; i < n; i++)); do
    if [ $i -ge ${#want[@]} ]; then
      echo "    extra:    ${got[i]}"; ok=1
    elif [ $i -ge ${#got[@]} ]; then
      echo "    missing:  ${want[i]}"; ok=1
    elif ! matches "${want[i]}" "${got[i]}"; then
      echo "    expected: ${want[i]}"
      echo "    read:     ${got[i]}"; ok=1
    fi
  done
  return $ok
}

failed=0 passed=0 xfailed=0
for expected in "$here/expected/$client"/*.txt; do
  name=$(basename "$expected" .txt)
  read -r marker fixture mode args < "$expected"
  [ "$marker" = '#!' ] || { echo "FAIL $name: the first line is not '#! FIXTURE MODE ...'"; failed=$((failed + 1)); continue; }
  pending=$(sed -n 's/^#pending: //p' "$expected")
  status=0
  if [[ $mode == dump-status-* ]]; then status=${mode#dump-status-}; mode=dump; fi
  # shellcheck disable=SC2086  # the arguments are words
  if ! status=$status "read_$client" "$fixture" "$mode" $args > "$work/reading.txt"; then
    echo "FAIL $name: $client did not run"; failed=$((failed + 1)); continue
  fi
  cp "$work/reading.txt" "$work/readings/$name.txt"  # kept for a look after the run
  if differences=$(compare "$expected" "$work/reading.txt"); then
    if [ -n "$pending" ]; then
      echo "XPASS $name: passes now; take away its '#pending' line ($pending)"
      failed=$((failed + 1))
    else
      echo "ok   $name"; passed=$((passed + 1))
    fi
  elif [ -n "$pending" ]; then
    echo "XFAIL $name (pending: $pending)"
    echo "$differences"
    xfailed=$((xfailed + 1))
  else
    echo "FAIL $name"
    echo "$differences"
    failed=$((failed + 1))
  fi
done
echo "$client: $passed ok, $xfailed expected to fail (pending), $failed failed"
[ $failed -eq 0 ]

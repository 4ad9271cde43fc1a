#!/usr/bin/env bash
# Runs a real LSP client (neovim or emacs) against diagstream-lsp on the
# streams of two fixture logs and compares what the client holds with the
# expected sets. Exit 77 (skipped) when the client is not installed.
set -euo pipefail
client=$1 lsp=$2 diagstream=$3
here=$(cd "$(dirname "$0")" && pwd)

case $client in
  neovim)
    command -v nvim >/dev/null || { echo "SKIP: nvim not installed (Debian: neovim); `tools/install-deps --tests` installs it"; exit 77; } ;;
  emacs)
    command -v emacs >/dev/null || { echo "SKIP: emacs not installed (Debian: emacs-nox); `tools/install-deps --tests` installs it"; exit 77; }
    emacs --batch --eval "(require 'eglot)" >/dev/null 2>&1 ||
      { echo "SKIP: eglot not installed (Debian: elpa-eglot); `tools/install-deps --tests` installs it"; exit 77; } ;;
  *) echo "unknown client $client" >&2; exit 2 ;;
esac

# A real path: clients name documents by their true names.
ws=$(realpath "$(mktemp -d)")
trap 'rm -rf "$ws"' EXIT
mkdir "$ws/src"
for f in a.c "with space.c" win.c b.c; do
  for i in $(seq 1 60); do echo "int line_$i;"; done > "$ws/src/$f"
done
"$diagstream" < "$here/fixtures/first.log" > "$ws/build.msg"

export WORKSPACE=$ws LSP_BIN=$lsp
export REWRITE="'$diagstream' < '$here/fixtures/second.log' > '$ws/build.msg'"
export EXPECTED_FIRST=$here/expected/$client-first.txt EXPECTED_SECOND=$here/expected/$client-second.txt
export OUT_FIRST=$ws/first.out OUT_SECOND=$ws/second.out

if [ "$client" = neovim ]; then
  timeout 120 nvim --headless --clean -c "luafile $here/neovim_client.lua" </dev/null
else
  timeout 120 emacs --batch -l "$here/emacs_client.el" </dev/null
fi

status=0
for phase in first second; do
  echo "== $client received ($phase stream):"
  cat "$ws/$phase.out"
  diff -u "$here/expected/$client-$phase.txt" "$ws/$phase.out" || status=1
done
exit $status

#!/bin/sh
# diagstream-lsp started with standard input or output closed: it ends with
# status 1, watching with inotify as with --poll, and does not take a
# descriptor it opens for the closed one.
# Usage: closed_descriptors.sh DIAGSTREAM_LSP
lsp=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
initialize='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}'
initialized='{"jsonrpc":"2.0","method":"initialized"}'
frame() { printf 'Content-Length: %d\r\n\r\n%s' "${#1}" "$1"; }
failed=0
check() {  # what, status
  # 124 is timeout's: the server waited on a descriptor that is not its input.
  if [ "$2" -ne 1 ]; then
    echo "FAILED: $1: status $2, not 1"
    failed=1
  fi
}
for watch in "" --poll; do
  timeout 20 "$lsp" $watch <&- > /dev/null
  check "standard input closed ${watch:-(inotify)}" $?
  { frame "$initialize"; frame "$initialized"; sleep 1; } | timeout 20 "$lsp" $watch >&-
  check "standard output closed ${watch:-(inotify)}" $?
done
exit $failed

#!/bin/sh
# diagstream-lsp --help and --version whose output cannot be written: exit 1,
# with a message saying so.
# Usage: help_write_error.sh DIAGSTREAM_LSP
lsp=$1
err=$(mktemp)
trap 'rm -f "$err"' EXIT
failed=0
for args in --help --version; do
  for target in /dev/full closed; do
    if [ "$target" = closed ]; then
      "$lsp" "$args" >&- 2> "$err"
    else
      "$lsp" "$args" > "$target" 2> "$err"
    fi
    status=$?
    case $(cat "$err") in
      "diagstream-lsp: write error: "*) message=ok ;;
      *) message="no write-error message: '$(cat "$err")'" ;;
    esac
    if [ "$status" -ne 1 ] || [ "$message" != ok ]; then
      echo "FAILED: $args to $target: status $status, $message"
      failed=1
    fi
  done
done
exit $failed

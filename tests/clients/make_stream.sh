#!/usr/bin/env bash
# Builds a message stream from a readable description, for the cases the filter
# never writes (line 0, a CR in a text, a 132-byte text, an empty name after a
# file). Each line of the description is one record:
#   file NAME                   a file record (NAME may be empty)
#   message CLASS LINE COLUMN TEXT
#                               a message record; CLASS is its level, warning,
#                               error or fatal, or a byte 0xNN (a class no
#                               reader takes)
#   cut                         the stream stops here, without its end record
#                               (as when the filter is killed)
# NAME and TEXT take printf %b escapes (\r, \n, \e, \x82); '#' starts a comment
# line. The header and the end record are added.
# Usage: make_stream.sh DESCRIPTION > STREAM
set -euo pipefail

# shellcheck disable=SC2059  # the format is the escape being built
u16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8)))"; }

printf 'QZ#PIP#OK\0'
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    '#'* | '') ;;
    'file') printf '\0\0' ;;
    'file '*) printf '\0%b\0' "${line#file }" ;;
    'message '*)
      # Split by hand: TEXT keeps its spaces and may be empty.
      rest=${line#message }
      level=${rest%% *}; rest=${rest#"$level"}; rest=${rest# }
      case $level in
        warning) level=0 ;;
        error) level=1 ;;
        fatal) level=2 ;;
        0x[0-9a-f][0-9a-f]) level=$((level)) ;;
        *) echo "make_stream.sh: not a class: $level in: $line" >&2; exit 2 ;;
      esac
      number=${rest%% *}; rest=${rest#"$number"}; rest=${rest# }
      column=${rest%% *}; rest=${rest#"$column"}; text=${rest# }
      printf '\1'; printf '%b' "\\x$(printf %02x "$level")"; u16 "$number"; u16 "$column"; printf '%b\0' "$text"
      ;;
    'cut') exit 0 ;;
    *) echo "make_stream.sh: not a record: $line" >&2; exit 2 ;;
  esac
done < "$1"
printf '\177'

#!/usr/bin/env bash
# The packages as a user gets them (`cmake --workflow --preset package`):
# lintian on the .deb; the .deb unpacked into a scratch root, its programs run
# on the shipped examples and its man pages read by man; the tarball holding
# the same files; the example receiving program built against the library
# of each (check_receiver.sh). The scratch root is removed on the way out.
#
# Usage: check_packages.sh BUILD_DIR   (build/package)
set -euo pipefail
build=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
shopt -s nullglob
debs=("$build"/diagstream_*.deb)
tarballs=("$build"/diagstream-*.tar.gz)
if [ ${#debs[@]} -ne 1 ] || [ ${#tarballs[@]} -ne 1 ]; then
  echo "check_packages: want one .deb and one .tar.gz in $build, found: ${debs[*]} ${tarballs[*]}" >&2
  exit 1
fi
deb=${debs[0]} tarball=${tarballs[0]}
version=$(dpkg-deb -f "$deb" Version)
fail() { echo "check_packages: $*" >&2; exit 1; }

echo "-- $(basename "$deb"): control"
dpkg-deb -f "$deb" Package Version Architecture Section Maintainer Depends
for field in Description Maintainer Section Depends; do
  [ -n "$(dpkg-deb -f "$deb" $field)" ] || fail "the .deb has no $field"
done
# Dependencies come from dpkg-shlibdeps: the C and C++ runtimes, with versions.
dpkg-deb -f "$deb" Depends | grep -Eq 'libc6 \(>= [0-9.]+\).*libstdc\+\+6 \(>= [0-9.]+\)' ||
  fail "Depends lacks the versioned runtimes dpkg-shlibdeps finds"

echo "-- lintian"
# Errors fail the run; warnings and notes are shown.
lintian --fail-on error --info --display-info "$deb" >"$build/lintian.txt" 2>&1 ||
  { cat "$build/lintian.txt"; fail "lintian found errors"; }
grep -v '^running with root privileges' "$build/lintian.txt" | grep -v '^N:' || echo "lintian: no tags"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root/deb"
usr=$root/deb/usr

echo "-- the installed programs on the shipped examples"
for example in keyword starred; do
  "$usr/bin/diagstream" <"$source/examples/$example.txt" >"$root/$example.stream"
  cmp "$root/$example.stream" "$source/examples/$example.stream" ||
    fail "the installed diagstream's stream of examples/$example.txt is not examples/$example.stream"
  "$usr/bin/diagstream-dump" --check "$root/$example.stream"
done
"$usr/bin/diagstream-dump" "$root/keyword.stream"
[ "$("$usr/bin/diagstream-dump" --version)" = "diagstream-dump $version" ] || fail "diagstream-dump --version"
[ "$("$usr/bin/diagstream-lsp" --version)" = "diagstream-lsp $version" ] || fail "diagstream-lsp --version"
# SARIF names the installed man page as the tool's documentation.
uri=$("$usr/bin/diagstream-dump" --format=sarif "$root/keyword.stream" |
      python3 -c 'import json, sys; print(json.load(sys.stdin)["runs"][0]["tool"]["driver"]["informationUri"])')
[ -f "$root/deb${uri#file://}" ] || fail "SARIF's informationUri $uri is not a file of the package"

echo "-- the reader library from the .deb"
"$source/tests/package/check_receiver.sh" "$usr"

echo "-- the installed man pages"
for page in diagstream diagstream-dump diagstream-lsp; do
  file=$usr/share/man/man1/$page.1.gz
  [ -f "$file" ] || fail "no $file"
  text=$(MANPATH=$usr/share/man MANWIDTH=80 man -P cat "$page" 2>"$root/man-warnings")
  [ ! -s "$root/man-warnings" ] || fail "man $page: $(cat "$root/man-warnings")"
  # The version is the package's, configured in: no @PROJECT_VERSION@ left.
  [[ $text == *"diagstream $version"* ]] || fail "man $page does not show diagstream $version"
  ! grep -Eq "@[A-Z_]+@" <<<"$text" || fail "man $page shows an unconfigured @VARIABLE@"
  [ "$(MANWIDTH=80 man -l -P cat "$file")" = "$text" ] || fail "man -l $file differs from man $page"
done
MANPATH=$usr/share/man MANWIDTH=80 man -P cat diagstream | head -n 12

echo "-- $(basename "$tarball"): the same files"
mkdir "$root/tar"
tar -xzf "$tarball" -C "$root/tar"
top=("$root"/tar/*)
[ ${#top[@]} -eq 1 ] || fail "the tarball has more than one top folder"
# The .deb's files under /usr, less Debian's own copyright and changelog;
# the tarball carries the license as it is.
(cd "$usr" && find . -type f | grep -v '^./share/doc/diagstream/\(copyright\|changelog.gz\)$' | sort) >"$root/deb.list"
(cd "${top[0]}" && find . -type f | grep -v '^./share/doc/diagstream/LICENSE$' | sort) >"$root/tar.list"
diff "$root/deb.list" "$root/tar.list" || fail "the tarball's files are not the .deb's"
"${top[0]}/bin/diagstream" <"$source/examples/keyword.txt" | cmp - "$source/examples/keyword.stream"
# Unpacked anywhere, the tarball's library is found where it lies.
"$source/tests/package/check_receiver.sh" "${top[0]}" >/dev/null

echo "check_packages: $(basename "$deb") and $(basename "$tarball") are good"

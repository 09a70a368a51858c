#!/bin/sh
# znb quality end to end: the shipped sample knowledge base, one named by
# VRD/PATH in the installation's settings, damaged ones, and the usage.
# Usage: znb_quality_test.sh PATH_TO_ZNB
set -eu
znb="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
shipped="$(dirname "$znb")/../share"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# expect STATUS ARGS...: runs znb quality ARGS (with $home as ZNEXEC_HOME
# when set), output in out.txt and err.txt, and checks the exit status.
home=""
expect() {
  want=$1
  shift
  status=0
  env -i PATH=/usr/bin:/bin ${home:+ZNEXEC_HOME="$home"} "$znb" quality "$@" > "$dir/out.txt" 2> "$dir/err.txt" ||
    status=$?
  [ "$status" -eq "$want" ] || fail "znb quality $*: status $status, wanted $want; stderr: $(cat "$dir/err.txt")"
}
same() {
  printf '%s\n' "$2" > "$dir/want.txt"
  cmp -s "$1" "$dir/want.txt" || fail "$1 holds '$(cat "$1")', wanted '$2'"
}
has() {
  grep -q -F -- "$2" "$1" || fail "$1 lacks '$2': $(cat "$1")"
}

# The shipped sample.
expect 0 locales
same "$dir/out.txt" "$(printf 'en_US\t1033\nde_DE\t1031')"
expect 0 load de_DE
same "$dir/out.txt" "$(printf 'de_DE\tloaded\t1031')"
expect 0 standardize --locale en_US "12 main st." "  wm  o'brien jr, NY"
same "$dir/out.txt" "$(printf "12 Main Street\nWilliam O'Brien Junior New York")"
expect 0 standardize --locale de_DE "hauptstr 5" "müller gmbh"
same "$dir/out.txt" "$(printf 'Hauptstraße 5\nMüller GmbH')"

# Failures: unknown locale, a text that is not UTF-8.
expect 1 load xx_XX
has "$dir/err.txt" "znb quality: cannot load locale 'xx_XX' (-20)"
expect 1 standardize --locale en_US "$(printf 'caf\351')"
has "$dir/err.txt" "not UTF-8 text"

# A knowledge base of one's own through VRD/PATH; then damaged.
mkdir -p "$dir/home/etc" "$dir/kb/en_US"
cp -R "$shipped/home/etc/." "$dir/home/etc/"
printf 'VRD/PATH=%s\n' "$dir/kb" >> "$dir/home/etc/app.cfg"
printf 'format 1\nengine 10\nlocale en_US\nend\n' > "$dir/kb/manifest.txt"
printf 'default upper\n' > "$dir/kb/en_US/casing.txt"
printf 'rd => Road\nthis is no rule\n' > "$dir/kb/en_US/standard.txt"
home="$dir/home"
expect 0 locales
same "$dir/out.txt" "$(printf 'en_US\t1033')"
expect 0 standardize --locale en_US "1 mill rd"
same "$dir/out.txt" "1 MILL ROAD"
expect 1 load de_DE
has "$dir/err.txt" "cannot load locale 'de_DE' (-21)"
printf 'format 1\nengine 10\nlocale en_US\n' > "$dir/kb/manifest.txt"
expect 1 locales
has "$dir/err.txt" "cannot open the knowledge base '$dir/kb' (-12)"
has "$dir/err.txt" "no 'end' line (half written)"
rm "$dir/kb/manifest.txt"
expect 1 locales
has "$dir/err.txt" "(-11)"
home=""

# Usage errors.
expect 2
expect 2 load
expect 2 standardize "text"
expect 2 standardize --locale en_US
expect 2 frobnicate
expect 0 --help
has "$dir/out.txt" "usage: znb quality"
echo "znb quality: all checks passed"

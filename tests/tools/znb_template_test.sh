#!/bin/sh
# znb template end to end: values from --set and from the options store,
# the variable list, malformed and unreadable files, and the usage.
# Usage: znb_template_test.sh PATH_TO_ZNB
set -eu
znb="$1"
dir=$(mktemp -d)
trap 'chmod -R u+rwx "$dir"; rm -rf "$dir"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# expect STATUS ARGS...: runs znb template ARGS, output in out.txt and
# err.txt, and checks the exit status.
expect() {
  want=$1
  shift
  status=0
  env -i PATH=/usr/bin:/bin "$znb" template "$@" > "$dir/out.txt" 2> "$dir/err.txt" || status=$?
  [ "$status" -eq "$want" ] || fail "znb template $*: status $status, wanted $want; stderr: $(cat "$dir/err.txt")"
}
# same FILE TEXT: the file holds exactly TEXT.
same() {
  printf '%s' "$2" > "$dir/want.txt"
  cmp -s "$1" "$dir/want.txt" || fail "$1 holds '$(cat "$1")', wanted '$2'"
}
has() {
  grep -q -F -- "$2" "$1" || fail "$1 lacks '$2': $(cat "$1")"
}

temp=$(env -i PATH=/usr/bin:/bin "$znb" options --get BASE/TEMP)
[ -n "$temp" ] || fail "no BASE/TEMP to compare with"

# Values: --set wins (names compared without regard to case, the last one
# given counts), the options store serves the rest, escapes stay single.
printf 'Dear {name}, temp [BASE/TEMP] {{x}} [[y]] }}\n\303\251' > "$dir/a.tpl"
expect 0 "$dir/a.tpl" --set NAME=Ann --set name=Bob
same "$dir/out.txt" "$(printf 'Dear Bob, temp %s {x} [y] }\n\303\251' "$temp")"
expect 0 "$dir/a.tpl" --set name= --set BASE/TEMP=elsewhere=here
same "$dir/out.txt" "$(printf 'Dear , temp elsewhere=here {x} [y] }\n\303\251')"

# A variable with no value anywhere fails and names it.
expect 1 "$dir/a.tpl"
has "$dir/err.txt" "'name'"
[ ! -s "$dir/out.txt" ] || fail "output despite a failed render"

# The list: case-insensitive order, bracket kind kept, no values needed.
printf '{b} [A] {c}' > "$dir/list.tpl"
expect 0 "$dir/list.tpl" --list
printf '[A]\n{b}\n{c}\n' | cmp -s - "$dir/out.txt" || fail "list: $(cat "$dir/out.txt")"

# Malformed templates, invalid UTF-8 and NUL bytes.
printf '{x}\n{ y}' > "$dir/bad.tpl"
expect 1 "$dir/bad.tpl" --list
has "$dir/err.txt" "line 2"
printf 'a}x' > "$dir/bad.tpl"
expect 1 "$dir/bad.tpl"
has "$dir/err.txt" "found 'x'"
printf 'text {x' > "$dir/bad.tpl"
expect 1 "$dir/bad.tpl" --set x=1
has "$dir/err.txt" "ends where '}' was expected"
printf '\377{x}\376' > "$dir/raw.tpl"
expect 0 "$dir/raw.tpl" --set x=1
same "$dir/out.txt" "$(printf '\3771\376')"
printf 'a\000{x}' > "$dir/nul.tpl"
expect 1 "$dir/nul.tpl" --set x=1
has "$dir/err.txt" "NUL byte at offset 1"

# An empty template renders nothing.
: > "$dir/empty.tpl"
expect 0 "$dir/empty.tpl"
[ ! -s "$dir/out.txt" ] || fail "output from an empty template"

# Missing and unreadable files.
expect 1 "$dir/missing.tpl"
has "$dir/err.txt" "cannot read"
mkdir "$dir/folder.tpl"
expect 1 "$dir/folder.tpl"
has "$dir/err.txt" "cannot read"

# Usage errors.
expect 2
expect 2 "$dir/a.tpl" --set
expect 2 "$dir/a.tpl" --set =v
expect 2 "$dir/a.tpl" --set novalue
expect 2 "$dir/a.tpl" "$dir/list.tpl"
expect 2 "$dir/a.tpl" --bogus
expect 0 --help
has "$dir/out.txt" "usage: znb template"
echo "znb template: all checks passed"

#!/bin/sh
# znb config end to end: list, get, set, delete and comment on real files; a
# UTF-16 file keeps its encoding and mark, a link stays a link, the mode is
# kept; failures give exit status 1 and a message, usage errors 2.
# Usage: znb_config_test.sh PATH_TO_ZNB
set -eu
znb="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
dir=$(mktemp -d)
trap 'chmod -R u+rwx "$dir"; rm -rf "$dir"' EXIT
# Others may enter: the unprivileged run below works in here.
chmod 755 "$dir"
cd "$dir"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# expect STATUS COMMAND...: runs znb config with the arguments, keeping its
# output in out.txt and err.txt, and checks the exit status.
expect() {
  want=$1
  shift
  status=0
  "$znb" config "$@" > out.txt 2> err.txt || status=$?
  [ "$status" -eq "$want" ] || fail "znb config $*: status $status, wanted $want; stderr: $(cat err.txt)"
}
same() {
  [ "$(cat "$1")" = "$2" ] || fail "$1 holds '$(cat "$1")', wanted '$2'"
}
# has FILE TEXT: the file holds TEXT somewhere.
has() {
  grep -q -F -- "$2" "$1" || fail "$1 lacks '$2': $(cat "$1")"
}

# ---- Reading and editing ------------------------------------------------------
printf '# settings\nA = 1\nb=2\n' > app.cfg
expect 0 list app.cfg
same out.txt "$(printf 'A=1\nb=2')"
expect 0 get app.cfg a
same out.txt 1
expect 1 get app.cfg missing
has err.txt "'missing' is not set"
expect 0 set app.cfg B 3
expect 0 set app.cfg new 4
expect 0 delete app.cfg a
has app.cfg '#-DELETED a=1'
expect 1 delete app.cfg a
expect 0 comment app.cfg b 'the b'
expect 0 list app.cfg
same out.txt "$(printf 'b=3\nnew=4')"
# The deletion marker stood directly above b, so it was b's comment, which
# the new one replaced.
printf '# settings\r\n#the b\r\nb=3\r\n\r\nnew=4\r\n' > want.cfg
cmp app.cfg want.cfg || fail "app.cfg: $(od -c app.cfg)"
# A value that would come back as two lines is refused; the file stays.
expect 1 set app.cfg b "$(printf 'x\ny=1')"
has err.txt "cannot write"
cmp app.cfg want.cfg || fail "refused value changed app.cfg"

# ---- Encoding and mark kept --------------------------------------------------------
printf '\377\376k\000=\000v\000\r\000\n\000' > u16.cfg
expect 0 get u16.cfg k
same out.txt v
expect 0 set u16.cfg k w
printf '\377\376k\000=\000w\000\r\000\n\000' > want16.cfg
cmp u16.cfg want16.cfg || fail "u16.cfg: $(od -c u16.cfg)"

# ---- Links followed, mode kept -------------------------------------------------------
mkdir real
printf 'k=1\n' > real/target.cfg
chmod 640 real/target.cfg
ln -s real/target.cfg link.cfg
expect 0 set link.cfg k 2
[ -L link.cfg ] || fail "link.cfg is no longer a link"
same real/target.cfg "$(printf 'k=2\r')"
[ "$(stat -c %a real/target.cfg)" = 640 ] || fail "mode became $(stat -c %a real/target.cfg)"
[ "$(ls -A real)" = target.cfg ] || fail "left behind: $(ls -A real)"

# A file of another user, edited by root, stays that user's (an ordinary
# user cannot own another's file, so there is nothing to check then).
if [ "$(id -u)" -eq 0 ]; then
  printf 'k=1\n' > theirs.cfg
  chown 65534:65534 theirs.cfg
  chmod 600 theirs.cfg
  expect 0 set theirs.cfg k 2
  [ "$(stat -c %u:%g:%a theirs.cfg)" = 65534:65534:600 ] || fail "theirs.cfg: $(stat -c %u:%g:%a theirs.cfg)"
fi

# ---- Failures ------------------------------------------------------------------------
expect 1 get nothing.cfg k
has err.txt "'nothing.cfg' does not exist"
expect 1 list real
has err.txt "cannot read"
expect 2 get app.cfg
has err.txt "Usage:"
expect 2 frobnicate app.cfg
# set creates a missing file.
expect 0 set fresh.cfg k v
same fresh.cfg "$(printf '\r\nk=v\r')"

# A file the user may write in a directory the user may not: the file cannot
# be replaced, so nothing changes. Root may write anywhere, so as root the
# command runs as nobody.
mkdir locked
printf 'k=1\n' > locked/app.cfg
chmod 666 locked/app.cfg
chmod 555 locked
as_user() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
  else
    "$@"
  fi
}
status=0
as_user "$znb" config set locked/app.cfg k 2 > out.txt 2> err.txt || status=$?
[ "$status" -eq 1 ] || fail "locked: status $status; stderr: $(cat err.txt)"
has err.txt "znb config: cannot write 'locked/app.cfg'"
has err.txt "Permission denied"
same locked/app.cfg k=1
[ "$(ls -A locked)" = app.cfg ] || fail "left behind: $(ls -A locked)"

# ---- Overlay over a base file --------------------------------------------------
# The program reaches the overlay command; an overlay the user may not read is
# never replaced by the edit.
printf '#about a\na=1\n' > base.cfg
expect 0 overlay base.cfg user.cfg set a 2
expect 0 overlay base.cfg user.cfg
same out.txt "$(printf 'a\tbase: 1\toverlay: 2')"
printf '\r\n#about a\r\na=2\r\n' > want.cfg
cmp user.cfg want.cfg || fail "user.cfg: $(od -c user.cfg)"
same base.cfg "$(printf '#about a\na=1')"
chmod 200 user.cfg
status=0
as_user "$znb" config overlay base.cfg user.cfg set b 3 > out.txt 2> err.txt || status=$?
[ "$status" -eq 1 ] || fail "unreadable overlay: status $status; stderr: $(cat err.txt)"
has err.txt "znb config: cannot read 'user.cfg'"
chmod 600 user.cfg
cmp user.cfg want.cfg || fail "unreadable overlay changed"

echo "znb config: all checks passed"

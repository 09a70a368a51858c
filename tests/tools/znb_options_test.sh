#!/bin/sh
# znb options end to end: the built program runs start-up against a fixture
# installation home and a user directory, with every kind of source, and
# prints the options it ends with; then against the home shipped beside it.
# Usage: znb_options_test.sh PATH_TO_ZNB
set -eu
znb="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
prefix=$(cd "$(dirname "$znb")/.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# line_of TEXT FILE: the number of the line that is exactly TEXT.
line_of() {
  n=$(grep -n -x -F -- "$1" "$2" | head -n 1 | cut -d: -f1)
  [ -n "$n" ] || fail "no line '$1' in $2"
  echo "$n"
}

home="$dir/home"
user="$dir/user"
mkdir -p "$home/etc/macros" "$home/share" "$user/macros"
ln -s "$prefix/share/msg" "$home/share/msg"
cat > "$home/etc/app.cfg" <<'CFG'
SITE/NAME = home
SITE/COLOR = blue
SITE/SHAPE = triangle
BASE/AUTH_SERVER_LOC = auth:8561,pass=topsecret,user=bob
BASE/AUTH_SERVER_PASS = topsecret2
CFG
echo 'SITE/NAME = user' > "$user/app.cfg"
echo 'SITE/EXTRA = %%SITE/NAME%%-extra' > "$home/etc/extra.cfg"
echo 'SITE/COLOR = green' > "$home/etc/macros/colors.cfg"
echo 'MACRO/XML = from xml' > "$home/etc/macros/more.xml"
echo 'MACRO/USER = from user macros' > "$user/macros/mine.cfg"
echo 'SITE/SHAPE = square' > "$home/etc/macros.cfg"

run() {
  env -i PATH=/usr/bin:/bin ZNEXEC_HOME="$home" SITE_ENV=env SITE_OVERRIDE=env \
    ZNB_TEST_DB_PASSWORD=envcanary1 API_TOKEN=envcanary2 SITE_DSN='uid=bob;PWD={envcanary3;x};port=1' "$znb" options \
    --config extra.cfg --set SITE/SHAPE=round --options 'SITE/COLOR=red;LOOP=%%LOOP%%' \
    --set SITE_OVERRIDE=cmd --user-dir "$user" "$@"
}

run > out.txt 2> err.txt || { cat err.txt >&2; fail "znb options failed"; }
for expected in \
    "SITE/NAME=user" "SITE/COLOR=red" "SITE/SHAPE=round" "SITE/EXTRA=%%SITE/NAME%%-extra" \
    "MACRO/XML=from xml" "MACRO/USER=from user macros" "SITE_ENV=env" "SITE_OVERRIDE=cmd" \
    "LOOP=%%LOOP%%" "BASE/AUTH_SERVER_LOC=auth:8561,pass=********,user=bob" \
    "BASE/AUTH_SERVER_PASS=********" "ZNEXEC_HOME=$home" "BASE/MACROS_PATH=$home/etc/macros" \
    "BASE/MESSAGE_PATH=$home/share/msg" "BASE/EXE_PATH=$(dirname "$znb")"; do
  line_of "$expected" out.txt > /dev/null
done
! grep -q topsecret out.txt || fail "a password is shown"
# Secrets from the environment: by key name, and as an attribute of a value.
for expected in "ZNB_TEST_DB_PASSWORD=********" "API_TOKEN=********" "SITE_DSN=uid=bob;PWD=********;port=1"; do
  line_of "$expected" out.txt > /dev/null
done
! grep -q envcanary out.txt || fail "a secret from the environment is shown"
# Store order: the plug-in path first, then the sources in the order read.
[ "$(head -n 1 out.txt)" = "BASE/PLUGIN_PATH=$(dirname "$znb")" ] || fail "first line: $(head -n 1 out.txt)"
[ "$(line_of BASE/AUTH_SERVER_LOC=auth:8561,pass=********,user=bob out.txt)" -lt "$(line_of SITE/EXTRA=%%SITE/NAME%%-extra out.txt)" ] ||
  fail "app.cfg after the registered file"
[ "$(line_of SITE/EXTRA=%%SITE/NAME%%-extra out.txt)" -lt "$(line_of 'MACRO/XML=from xml' out.txt)" ] ||
  fail "registered file after the macros"
[ "$(line_of 'MACRO/XML=from xml' out.txt)" -lt "$(line_of SITE_ENV=env out.txt)" ] || fail "macros after the environment"
[ "$(line_of SITE_ENV=env out.txt)" -lt "$(line_of 'LOOP=%%LOOP%%' out.txt)" ] || fail "environment after the command line"

# One value, expanded.
[ "$(run --get SITE/EXTRA 2>/dev/null)" = "user-extra" ] || fail "--get SITE/EXTRA"
[ "$(run --get site/shape 2>/dev/null)" = "round" ] || fail "--get is case-insensitive"
# A value asked for by name is shown as it is, secret or not.
[ "$(run --get ZNB_TEST_DB_PASSWORD 2>/dev/null)" = "envcanary1" ] || fail "--get ZNB_TEST_DB_PASSWORD"
[ "$(run --get SITE_DSN 2>/dev/null)" = "uid=bob;PWD={envcanary3;x};port=1" ] || fail "--get SITE_DSN"

# A value that refers to itself, or an unknown key: a message and status 1.
status=0
run --get LOOP > /dev/null 2> err.txt || status=$?
[ "$status" -eq 1 ] || fail "--get LOOP status $status"
grep -q "LOOP" err.txt || fail "--get LOOP message"
status=0
run --get NO/SUCH/KEY > /dev/null 2> err.txt || status=$?
[ "$status" -eq 1 ] || fail "--get NO/SUCH/KEY status $status"
grep -q "is not set" err.txt || fail "--get NO/SUCH/KEY message"

# Bad usage: status 2.
status=0
"$znb" options --set NOVALUE > /dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "--set without '=' status $status"
status=0
"$znb" options --bogus > /dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "unknown argument status $status"

# Without ZNEXEC_HOME: the home shipped beside the program, with its catalog
# and logging set-up, and nothing on stderr.
env -i PATH=/usr/bin:/bin "$znb" options > default.txt 2> err.txt || { cat err.txt >&2; fail "default home"; }
[ ! -s err.txt ] || { cat err.txt >&2; fail "default home wrote to stderr"; }
shipped=$(sed -n 's/^ZNEXEC_HOME=//p' default.txt)
[ -f "$shipped/etc/app.cfg" ] || fail "shipped home '$shipped' has no etc/app.cfg"
line_of "BASE/MACROS_PATH=$shipped/etc/macros" default.txt > /dev/null
[ "$(env -i PATH=/usr/bin:/bin "$znb" options --get DATA_HOME)" = "$shipped/data" ] || fail "macro from the shipped home"
catalog=$(env -i PATH=/usr/bin:/bin "$znb" options --get BASE/MESSAGE_PATH)
[ -f "$catalog/en_US/base_services.msg" ] || fail "shipped catalog '$catalog'"
echo "znb options: all checks passed"

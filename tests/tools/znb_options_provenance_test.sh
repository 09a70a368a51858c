#!/bin/sh
# znb options --explain and --sources end to end: a fixture home where every
# layer of start-up sets the same key, then hostile input (a file registered
# twice, a value that refers to itself, a path that is not UTF-8, secrets),
# then the home shipped beside the program.
# Usage: znb_options_provenance_test.sh PATH_TO_ZNB PATH_TO_secret_canary.h
set -eu
znb="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
canary=$(sed -n 's/^#define ZNB_SECRET_CANARY "\(.*\)"$/\1/p' "$2")
[ -n "$canary" ] || { echo "FAIL: no canary in $2" >&2; exit 1; }
prefix=$(cd "$(dirname "$znb")/.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
expect_line() {
  grep -q -x -F -- "$1" "$2" || { cat "$2" >&2; fail "no line '$1' in $2"; }
}

home="$dir/home"
user="$dir/user"
mkdir -p "$home/etc/macros" "$home/share" "$user/macros"
ln -s "$prefix/share/msg" "$home/share/msg"
cat > "$home/etc/app.cfg" <<CFG
BASE/OPTION_HISTORY_LIMIT = 16
SITE_KEY = installation app
DB_PASSWORD = $canary
REF = x%%DB_PASSWORD%%
CFG
echo 'SITE_KEY = user app' > "$user/app.cfg"
echo 'SITE_KEY = registered' > "$home/etc/layer.cfg"
echo 'SITE_KEY = registered, user' > "$user/layer.cfg"
printf '# a comment line\nSITE_KEY = macros cfg\n' > "$home/etc/macros/a.cfg"
echo 'SITE_KEY = macros xml' > "$home/etc/macros/b.xml"
echo 'SITE_KEY = user macros' > "$user/macros/u.cfg"
echo 'SITE_KEY = installation macros.cfg' > "$home/etc/macros.cfg"
echo 'SITE_KEY = user macros.cfg' > "$user/macros.cfg"

run() {
  env -i PATH=/usr/bin:/bin ZNEXEC_HOME="$home" SITE_KEY=env "$znb" options \
    --config layer.cfg --set SITE_KEY=cmd --user-dir "$user" "$@"
}

# Every layer, in the order of the start-up sequence, the winner last.
run --explain site_key > explain.txt 2> err.txt || { cat err.txt >&2; fail "--explain failed"; }
cat > expected.txt <<EOF
key: SITE_KEY
value: 'cmd'
set by: command-line option 'SITE_KEY' [command line]
history (oldest first, the current value last):
  1. 'installation app' from configuration file '$home/etc/app.cfg' line 2 [installation app.cfg]
  2. 'user app' from configuration file '$user/app.cfg' line 1 [user app.cfg]
  3. 'registered' from configuration file '$home/etc/layer.cfg' line 1 [registered file 1]
  4. 'registered, user' from configuration file '$user/layer.cfg' line 1 [registered file 1, user directory]
  5. 'macros cfg' from macros file '$home/etc/macros/a.cfg' line 2 [macros directory, *.cfg]
  6. 'macros xml' from macros file '$home/etc/macros/b.xml' line 1 [macros directory, *.xml]
  7. 'user macros' from macros file '$user/macros/u.cfg' line 1 [user macros directory, *.cfg]
  8. 'installation macros.cfg' from configuration file '$home/etc/macros.cfg' line 1 [installation macros.cfg]
  9. 'user macros.cfg' from configuration file '$user/macros.cfg' line 1 [user macros.cfg]
  10. 'env' from environment variable 'SITE_KEY' [environment]
  11. 'cmd' from command-line option 'SITE_KEY' [command line] (current)
EOF
diff -u expected.txt explain.txt || fail "--explain SITE_KEY"

# The layers and their counts: app.cfg sets four keys, every later file
# layer one that it overrides; the environment overrides SITE_KEY only.
run --sources > sources.txt 2> err.txt || { cat err.txt >&2; fail "--sources failed"; }
cat > expected.txt <<EOF
1. installation app.cfg: set 4, overrode 0; $home/etc/app.cfg
2. user app.cfg: set 1, overrode 1; $user/app.cfg
3. registered file 1: set 1, overrode 1; $home/etc/layer.cfg
4. registered file 1, user directory: set 1, overrode 1; $user/layer.cfg
5. macros directory, *.cfg: set 1, overrode 1; $home/etc/macros
6. macros directory, *.xml: set 1, overrode 1; $home/etc/macros
7. user macros directory, *.cfg: set 1, overrode 1; $user/macros
8. installation macros.cfg: set 1, overrode 1; $home/etc/macros.cfg
9. user macros.cfg: set 1, overrode 1; $user/macros.cfg
EOF
head -n 9 sources.txt | diff -u expected.txt - || fail "--sources file layers"
# The environment holds PATH, ZNEXEC_HOME and SITE_KEY (and whatever
# initialisation added); only SITE_KEY was set before.
env_line=$(sed -n 10p sources.txt)
case "$env_line" in
  "10. environment: set "[3-9]", overrode 1") ;;
  *) fail "environment layer: $env_line" ;;
esac
expect_line "11. command line: set 1, overrode 1" sources.txt
[ "$(wc -l < sources.txt)" -eq 11 ] || fail "layer count: $(cat sources.txt)"

# The default bound keeps the last eight values and says how many went.
sed -i '/OPTION_HISTORY_LIMIT/d' "$home/etc/app.cfg"
run --explain SITE_KEY > explain.txt
expect_line "  (3 earlier values not kept; BASE/OPTION_HISTORY_LIMIT sets how many are)" explain.txt
expect_line "  1. 'registered, user' from configuration file '$user/layer.cfg' line 1 [registered file 1, user directory]" explain.txt
expect_line "  8. 'cmd' from command-line option 'SITE_KEY' [command line] (current)" explain.txt

# Secrets stay masked in every value, and an expansion that takes one in is
# masked whole; the chain still names the source.
run --set "DB_PASSWORD=2$canary" --explain DB_PASSWORD > secret.txt
expect_line "value: '********'" secret.txt
expect_line "  1. '********' from configuration file '$home/etc/app.cfg' line 2 [installation app.cfg]" secret.txt
run --explain REF > ref.txt
expect_line "value: 'x%%DB_PASSWORD%%'" ref.txt
expect_line "expanded: '********'" ref.txt
expect_line "  %%DB_PASSWORD%% = '********' from configuration file '$home/etc/app.cfg' line 2 [installation app.cfg]" ref.txt
! grep -q -F "$canary" secret.txt ref.txt || fail "a secret is shown"

# A file registered twice is read twice and said so; a value that refers to
# itself; a registered file whose name is not UTF-8.
bad=$(printf 'bad\377.cfg')
printf 'BADKEY = from a bad name\nLOOP = a%%%%LOOP%%%%b\n' > "$home/etc/$bad"
run --config layer.cfg --config "$bad" --sources > sources.txt
expect_line "5. registered file 2: set 1, overrode 1; $home/etc/layer.cfg (again, as layer 3)" sources.txt
expect_line "7. registered file 3: set 2, overrode 0; $home/etc/bad\\xFF.cfg" sources.txt
run --config "$bad" --explain BADKEY > bad.txt
expect_line "set by: configuration file '$home/etc/bad\\xFF.cfg' line 1 [registered file 2]" bad.txt
run --config "$bad" --explain LOOP > loop.txt
expect_line "value: 'a%%LOOP%%b'" loop.txt
expect_line "expanded: 'a%%LOOP%%b' (incomplete)" loop.txt
expect_line "  %%LOOP%% refers back to a value being expanded: the expansion stops here" loop.txt

# Errors: an unknown key, and options that exclude each other.
status=0
run --explain NO/SUCH/KEY > /dev/null 2> err.txt || status=$?
[ "$status" -eq 1 ] || fail "--explain of an unknown key: status $status"
grep -q "is not set" err.txt || fail "--explain of an unknown key: $(cat err.txt)"
status=0
"$znb" options --sources --get X > /dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "--sources with --get: status $status"

# Without ZNEXEC_HOME: the shipped home.
env -i PATH=/usr/bin:/bin "$znb" options --sources > default.txt 2> err.txt || { cat err.txt >&2; fail "default home"; }
[ ! -s err.txt ] || { cat err.txt >&2; fail "default home wrote to stderr"; }
first=$(head -n 1 default.txt)
case "$first" in
  "1. installation app.cfg: set "*"/etc/app.cfg") ;;
  *) fail "shipped home first layer: $first" ;;
esac
env -i PATH=/usr/bin:/bin "$znb" options --explain DATA_HOME > default.txt
grep -q "^set by: macros file '.*/etc/macros/.*' line [0-9]* \[macros directory, \*.cfg\]$" default.txt ||
  fail "shipped DATA_HOME: $(cat default.txt)"
grep -q "^  %%ZNEXEC_HOME%% = '.*' from start-up (the installation home)$" default.txt ||
  fail "shipped DATA_HOME chain: $(cat default.txt)"
echo "znb options provenance: all checks passed"

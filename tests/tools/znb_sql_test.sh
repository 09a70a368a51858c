#!/bin/sh
# znb sql end to end over SQLite files: statements and their rows, a named
# data source, --explain with and without a cache hit, a password given on
# standard input (never shown) and refused on the command line, and failures.
# Usage: znb_sql_test.sh PATH_TO_ZNB SECRET_CANARY_HEADER
set -eu
znb="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
canary=$(sed -n 's/^#define ZNB_SECRET_CANARY "\(.*\)"$/\1/p' "$2")
[ -n "$canary" ] || { echo "FAIL: no canary in $2" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir -p home/etc
ZNEXEC_HOME="$dir/home"
export ZNEXEC_HOME
db="$dir/a.db"
printf '[local]\nDBTYPE = SQLITE\nDATABASE = %s\n' "$db" > home/etc/dac_dsn.ini

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# run STATUS INPUT ARGS...: znb ARGS with INPUT on standard input; checks the
# status and that no output shows the canary.
run() {
  want=$1
  input=$2
  shift 2
  status=0
  printf '%s' "$input" | "$znb" "$@" > out.txt 2> err.txt || status=$?
  [ "$status" -eq "$want" ] || fail "znb $*: status $status, wanted $want; stderr: $(cat err.txt)"
  if grep -q -F -- "$canary" out.txt err.txt; then fail "znb $*: the password is in its output"; fi
}
has() {
  grep -q -F -- "$2" "$1" || fail "$1 lacks '$2': $(cat "$1")"
}

run 0 "" sql "DBTYPE=SQLITE;DATABASE=$db;CREATE=1" "CREATE TABLE t(id INTEGER, name TEXT)"
run 0 "" sql "DBTYPE=SQLITE;DATABASE=$db" "INSERT INTO t VALUES (1, 'Ada'), (2, NULL), (3, 'tab	in')"
run 0 "" sql local "SELECT id, name FROM t ORDER BY id"
printf 'id\tname\n1\tAda\n2\t\n3\ttab\\tin\n' > want.txt
cmp -s out.txt want.txt || fail "rows: $(cat out.txt)"

# A data source name is cached; a string without "dsn" is not.
run 0 "" sql --explain local
has out.txt "Storable connect string: DSN=local;DBTYPE=SQLITE;DATABASE=$db;"
has out.txt "Product: SQLITE"
has out.txt "First connect: cache miss"
has out.txt "Second connect: cache hit"
run 0 "" sql --explain "DBTYPE=SQLITE;DATABASE=$db"
has out.txt "Second connect: cache miss"

# Passwords: refused as an argument, taken from standard input, never shown;
# a string with a typed password is never cached.
run 2 "" sql "DSN=x;DBTYPE=SQLITE;DATABASE=$db;PWD=$canary" "SELECT 1"
has err.txt "carries a password"
run 0 "DSN=x;DBTYPE=SQLITE;DATABASE=$db;UID=u;PWD=$canary" sql --explain -
has out.txt "PWD=****"
has out.txt "Second connect: cache miss"
run 0 "DBTYPE=SQLITE;DATABASE=$db;PWD={$canary}" sql - "SELECT count(*) AS n FROM t"
has out.txt "3"

# Failures: a text, status 1, nothing else.
run 1 "" sql local "SELECT nope FROM t"
has err.txt "no such column"
run 1 "" sql nosuch "SELECT 1"
has err.txt "'nosuch' is not defined"
run 1 "" sql "DBTYPE=SQLITE;DATABASE={x" "SELECT 1"
has err.txt "Unbalanced braces"
run 2 "" sql --explain
run 2 "" sql --kind 3 local "SELECT 1"
echo "znb sql: all checks passed"

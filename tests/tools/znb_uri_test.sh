#!/bin/sh
# znb uri end to end: every URI kind, texts that are no URI, and the usage.
# Usage: znb_uri_test.sh PATH_TO_ZNB
set -eu
znb="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# expect STATUS EXPECTED_OUTPUT_FILE ARGS...: runs znb uri ARGS and checks
# the exit status and the whole standard output.
expect() {
  status=$1
  expected=$2
  shift 2
  set +e
  env -i PATH=/usr/bin:/bin "$znb" uri "$@" > "$dir/out.txt" 2> "$dir/err.txt"
  got=$?
  set -e
  [ "$got" -eq "$status" ] || { cat "$dir/err.txt" >&2; fail "znb uri $*: exit status $got, not $status"; }
  diff -u "$expected" "$dir/out.txt" >&2 || fail "znb uri $*: output differs"
}

# Each kind, one text each; all are URIs, so the status is 0.
cat > "$dir/kinds.txt" <<'OUT'
s://host/dir/a%20b?k=v#frag
  kind: generic
  scheme: s
  host: host
  path: dir/a b
  query: k=v
  fragment: frag
  composed: s://host/dir/a%20b?k=v#frag
  escaped: s://host/dir/a%20b?k=v#frag

znd://dsn/schema.table
  kind: data
  scheme: znd
  host: dsn.ODBC
  path: ///
  query:
  fragment:
  source name: dsn
  source type: ODBC
  first part:
  second part:
  middle part:
  object name: schema.table
  file source:
  composed: znd://dsn/schema.table
  escaped: znd://dsn.ODBC////schema.table

znf://fs/dir/file.txt
  kind: data
  scheme: znf
  host: fs.
  path: dir////
  query:
  fragment:
  source name: dir
  source type:
  first part:
  second part:
  middle part:
  object name: file.txt
  file source: fs
  composed: znf://fs/dir/file.txt
  escaped: znf://fs./dir////file.txt

znr://server/folder/name(Job)
  kind: repository
  scheme: znr
  host: server
  path: folder/name
  query:
  fragment:
  server: server
  object name: name
  object type: Job
  parent: znr://server/folder(Folder)
  local string: znr:///folder/name(Job)
  composed: znr://server/folder/name(Job)
  escaped: znr://server/folder/name(Job)

hvsref://server/path?ObjectType=Job
  kind: server-reference
  scheme: hvsref
  host: server
  path: path
  query: ObjectType=Job
  fragment:
  server: server
  object name: path
  object type: Job
  service type:
  local string: hvsref:///path?ObjectType=Job
  composed: hvsref://server/path?ObjectType=Job
  escaped: hvsref://server/path?ObjectType=Job

znr:x//server/p?k=a://b
  kind: generic
  scheme: znr
  host: server
  path: p
  query: k=a://b
  fragment:
  composed: znr:x//server/p?k=a://b
  escaped: znr:://server/p?k=a://b
OUT
expect 0 "$dir/kinds.txt" 's://host/dir/a%20b?k=v#frag' 'znd://dsn/schema.table' 'znf://fs/dir/file.txt' \
  'znr://server/folder/name(Job)' 'hvsref://server/path?ObjectType=Job' 'znr:x//server/p?k=a://b'

# Malformed texts and the kinds still to come are no URI: status 1, and the
# texts around them are still shown.
cat > "$dir/malformed.txt" <<'OUT'
no scheme
  kind: not a URI

s://h/p
  kind: generic
  scheme: s
  host: h
  path: p
  query:
  fragment:
  composed: s://h/p
  escaped: s://h/p

://host/p
  kind: not a URI

znwt://TABLE
  kind: not a URI

hadoop:///dir/file
  kind: not a URI
OUT
expect 1 "$dir/malformed.txt" 'no scheme' 's://h/p' '://host/p' 'znwt://TABLE' 'hadoop:///dir/file'

# Without a text: the usage on standard error, status 2.
: > "$dir/empty.txt"
expect 2 "$dir/empty.txt"
grep -q '^Usage: znb uri TEXT' "$dir/err.txt" || fail "no usage text"
echo "znb uri: ok"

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

# The Hadoop and work-table kinds with their own components.
cat > "$dir/settings.txt" <<'OUT'
hadoop:///dir/f?znCfg=a.xml,b = 'x y',znUser=u,znPass=p,znBufSz=64
  kind: Hadoop
  scheme: hadoop
  host:
  path: dir/f
  query: znCfg=a.xml,b=x%20y,znUser=u,znPass=p,znBufSz=64
  fragment:
  configuration: a.xml
  property: b = x y
  user: u
  password: (set)
  domain:
  buffer size: 64
  composed: hadoop:///dir/f?znCfg=a.xml,b='x y',znUser='u',znPass='p'
  escaped: hadoop:///dir/f?znCfg=a.xml,b=x%20y,znUser=u,znPass=p,znBufSz=64

znwt://T?a,b=Integer'42',c='x%2Cy'#start=1,count=2
  kind: work-table
  scheme: znwt
  host:
  path: T
  query: a,b=Integer'42',c='x%2Cy'
  fragment: start=1,count=2
  table: T
  start: 1
  count: 2
  column: a (Unknown)
  column: b (Integer) = 42
  column: c (Unknown) = x,y
  composed: znwt://T?a,b=Integer'42',c='x%2Cy'#start=1,count=2
  escaped: znwt://T?a,b=Integer'42',c='x%2Cy'#start=1,count=2
OUT
expect 0 "$dir/settings.txt" "hadoop:///dir/f?znCfg=a.xml,b = 'x y',znUser=u,znPass=p,znBufSz=64" \
  "znwt://T?a,b=Integer'42',c='x%2Cy'#start=1,count=2"

# Malformed texts are no URI: status 1, and the texts around them are still
# shown.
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

znwt://TABLE?=x
  kind: not a URI

hadoop:///dir/file?znBufSz=x
  kind: not a URI
OUT
expect 1 "$dir/malformed.txt" 'no scheme' 's://h/p' '://host/p' 'znwt://TABLE?=x' 'hadoop:///dir/file?znBufSz=x'

# Without a text: the usage on standard error, status 2.
: > "$dir/empty.txt"
expect 2 "$dir/empty.txt"
grep -q '^Usage: znb uri TEXT' "$dir/err.txt" || fail "no usage text"
echo "znb uri: ok"

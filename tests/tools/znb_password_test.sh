#!/bin/sh
# znb password end to end, with passwords on standard input: round trips
# under the installation's key and a named key file, tampered and foreign
# texts, refused key files, password arguments refused, and malformed input.
# The secret canary goes in; it may come out only of a decode.
# Usage: znb_password_test.sh PATH_TO_ZNB SECRET_CANARY_HEADER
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

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# expect STATUS INPUT ARGS...: runs znb password ARGS with INPUT on standard
# input, output in out.txt and err.txt, and checks the status. Neither
# output may show the canary (a decode's output is checked by its caller).
expect() {
  want=$1
  input=$2
  shift 2
  status=0
  printf '%s' "$input" | "$znb" password "$@" > out.txt 2> err.txt || status=$?
  [ "$status" -eq "$want" ] || fail "znb password $*: status $status, wanted $want; stderr: $(cat err.txt)"
  if grep -q -F -- "$canary" err.txt; then fail "znb password $*: the password is in its error output"; fi
}
no_canary_out() {
  if grep -q -F -- "$canary" out.txt; then fail "the password is in the output of $*"; fi
}
has() {
  grep -q -F -- "$2" "$1" || fail "$1 lacks '$2': $(cat "$1")"
}

# ---- Round trips ------------------------------------------------------------------
expect 0 "$canary
" encode
no_canary_out encode
grep -q -x '{ZNPW1}[A-Za-z0-9+/=]*' out.txt || fail "encoded form: $(cat out.txt)"
encoded=$(cat out.txt)
[ "$(stat -c %a home/etc/pwkey.bin)" = 600 ] || fail "key file mode $(stat -c %a home/etc/pwkey.bin)"
[ "$(stat -c %s home/etc/pwkey.bin)" = 32 ] || fail "key file size $(stat -c %s home/etc/pwkey.bin)"
expect 0 "$encoded
" decode
[ "$(cat out.txt)" = "$canary" ] || fail "decode did not give the password back"
# Each encoding is fresh; a CRLF line end and a missing final line end are
# taken off alike; only the first line is read.
expect 0 "$canary" encode
[ "$(cat out.txt)" != "$encoded" ] || fail "two encodings are the same text"
expect 0 "$encoded
{ZNPW1}junk
" decode
[ "$(cat out.txt)" = "$canary" ] || fail "decode of the first of two lines"
printf '%s\r\n' "$canary" | "$znb" password encode > crlf.txt
expect 0 "$(cat crlf.txt)" decode
[ "$(cat out.txt)" = "$canary" ] || fail "CRLF line end kept in the password"
# A password with quotes, spaces and non-ASCII text.
odd="it's \"quoted\" \\ and naïve ü"
expect 0 "$odd
" encode
expect 0 "$(cat out.txt)" decode
[ "$(cat out.txt)" = "$odd" ] || fail "odd password came back as '$(cat out.txt)'"

# ---- Another key file -----------------------------------------------------------------
head -c 32 /dev/urandom > other.key
chmod 600 other.key
expect 0 "$canary" encode --key-file "$dir/other.key"
other=$(cat out.txt)
expect 0 "$other" decode --key-file="$dir/other.key"
[ "$(cat out.txt)" = "$canary" ] || fail "round trip under --key-file"
# Under the installation's key the other key's text is refused, and the other
# way round.
expect 1 "$other" decode
has err.txt "cannot decode"
[ ! -s out.txt ] || fail "a refused decode printed '$(cat out.txt)'"
expect 1 "$encoded" decode --key-file "$dir/other.key"
# The installation's configuration may name the key file; --key-file wins.
mkdir -p home2/etc
printf 'TKN/PW_KEY_FILE = %s\n' "$dir/other.key" > home2/etc/app.cfg
(
  ZNEXEC_HOME="$dir/home2"
  expect 0 "$other" decode
  [ "$(cat out.txt)" = "$canary" ] || fail "the configured key file was not used"
  expect 0 "$encoded" decode --key-file "$dir/home/etc/pwkey.bin"
  [ "$(cat out.txt)" = "$canary" ] || fail "--key-file did not win over the configured key file"
  [ ! -e home2/etc/pwkey.bin ] || fail "a key was made beside the configured one"
)

# ---- Tampered, truncated and foreign texts -------------------------------------------------
# One base64 character in the middle replaced by another.
ch=$(printf '%s' "$encoded" | cut -c20)
if [ "$ch" = A ]; then repl=B; else repl=A; fi
flipped="$(printf '%s' "$encoded" | cut -c1-19)$repl$(printf '%s' "$encoded" | cut -c21-)"
[ "$flipped" != "$encoded" ] || fail "the tampered text is unchanged"
expect 1 "$flipped" decode
has err.txt "cannot decode"
[ ! -s out.txt ] || fail "a tampered text decoded to '$(cat out.txt)'"
expect 1 "$(printf '%s' "$encoded" | cut -c1-30)" decode
expect 1 "{ZNPW9}AAAA" decode
expect 1 "plain text" decode
has err.txt "no encoded password"
[ ! -s out.txt ] || fail "a plain text was echoed back"

# ---- Refused key files ---------------------------------------------------------------------
chmod 644 other.key
expect 1 "$canary" encode --key-file "$dir/other.key"
has err.txt "cannot encode"
chmod 600 other.key
head -c 16 /dev/urandom > short.key
chmod 600 short.key
expect 1 "$encoded" decode --key-file "$dir/short.key"
(
  unset ZNEXEC_HOME
  expect 1 "$canary" encode
  has err.txt "ZNEXEC_HOME"
)

# ---- Passwords never from arguments; usage ---------------------------------------------------
for arg in --password --password=x --pass --passwd=y --pw -p; do
  expect 2 "" encode "$arg" "$canary"
  has err.txt "passwords are never taken from the command line"
  [ ! -s out.txt ] || fail "$arg: output '$(cat out.txt)'"
done
expect 2 "" scramble
has err.txt "unknown action 'scramble'"
expect 2 "" encode decode
expect 2 "" encode --key-file
has err.txt "'--key-file' needs a value"
expect 2 "" encode --colour
expect 0 "" --help
has out.txt "Usage: znb password encode"

# ---- Malformed input ---------------------------------------------------------------------------
expect 1 "" encode
has err.txt "standard input ended"
printf 'ab\000cd\n' | { "$znb" password encode > out.txt 2> err.txt && fail "a NUL byte was taken"; } || true
has err.txt "NUL byte"
head -c 5000 /dev/zero | tr '\0' x > long.txt
expect 1 "$(cat long.txt)" encode
has err.txt "longer than 4096 bytes"
head -c 4096 /dev/zero | tr '\0' y > max.txt
expect 0 "$(cat max.txt)" encode
expect 0 "$(cat out.txt)" decode
cmp -s out.txt max.txt || [ "$(cat out.txt)" = "$(cat max.txt)" ] || fail "a 4096-byte password did not come back"
# A full output device is a failure, not a silent success.
if [ -w /dev/full ]; then
  status=0
  printf '%s' "$encoded" | "$znb" password decode > /dev/full 2> err.txt || status=$?
  [ "$status" -eq 1 ] || fail "decode to a full device: status $status"
  has err.txt "cannot write"
  status=0
  printf '%s' "$canary" | "$znb" password encode > /dev/full 2> err.txt || status=$?
  [ "$status" -eq 1 ] || fail "encode to a full device: status $status"
fi
echo "znb password: all checks passed"

#!/bin/sh
# znb mail end to end: the mail file it hands over, a real delivery through
# msmtp to a loopback SMTP server, hostile recipients, failures and usage.
# Usage: znb_mail_test.sh PATH_TO_ZNB SOURCE_DIR
set -eu
znb="$1"
scripts="$2/tests/core/util"
dir=$(mktemp -d)
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir "$dir/tmp" "$dir/spool"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# run STATUS ARGS...: runs znb mail ARGS with its temporary files in
# $dir/tmp, checks the exit status and that no temporary file stays.
run() {
  status=$1
  shift
  set +e
  env -i PATH=/usr/bin:/bin TMPDIR="$dir/tmp" "$znb" mail "$@" > "$dir/out.txt" 2> "$dir/err.txt"
  got=$?
  set -e
  [ "$got" -eq "$status" ] || { cat "$dir/err.txt" >&2; fail "znb mail $*: exit status $got, not $status"; }
  [ -z "$(ls -A "$dir/tmp")" ] || fail "znb mail $*: temporary files left: $(ls -A "$dir/tmp")"
}
expect_error() {
  grep -qF -- "$1" "$dir/err.txt" || { cat "$dir/err.txt" >&2; fail "no error text '$1'"; }
}

# The mail file as the command sees it: texts in the order given, line ends
# CR LF, the attachment in base64.
printf 'from a file\n' > "$dir/body.txt"
printf 'attached' > "$dir/data.bin"
run 0 --to ann@example.org --from bob@example.org --subject 'Report' --text 'first' \
  --text-file "$dir/body.txt" --text 'third' --attach "$dir/data.bin" --command "cp %B '$dir/sent.eml'"
printf 'To: ann@example.org\r\nFrom: bob@example.org\r\nSubject: Report\r\n' > "$dir/head.txt"
head -c "$(wc -c < "$dir/head.txt")" "$dir/sent.eml" | cmp -s - "$dir/head.txt" || fail "headers differ"
tr -d '\r' < "$dir/sent.eml" | grep -n -e '^first$' -e '^from a file$' -e '^third$' -e '^YXR0YWNoZWQ=$' \
  | cut -d: -f2 | tr '\n' ' ' > "$dir/order.txt"
[ "$(cat "$dir/order.txt")" = "first from a file third YXR0YWNoZWQ= " ] || fail "parts: $(cat "$dir/order.txt")"
grep -q 'from a file'"$(printf '\r')"'$' "$dir/sent.eml" || fail "a bare line feed was not made CR LF"

# Recipients are one shell word: nothing in them runs.
for to in "a@b; touch $dir/ran" "\$(touch $dir/ran)" "\`touch $dir/ran\`" "x'; touch $dir/ran; '"; do
  run 0 --to "$to" --subject s --command "printf '%s' %T > '$dir/arg'"
  [ "$(cat "$dir/arg")" = "$to" ] || fail "recipient arrived as '$(cat "$dir/arg")'"
  [ ! -e "$dir/ran" ] || fail "recipient '$to' ran a command"
done
# A line break in a header is refused before anything runs.
run 1 --to 'a@b' --subject "$(printf 'x\r\nBcc: eve@example.org')" --command "touch '$dir/ran'"
expect_error "holds a line break"
[ ! -e "$dir/ran" ] || fail "the command ran for a refused header"

# Failures: what the command printed, its exit code, a missing attachment,
# a missing command.
run 1 --to a@b --subject s --command 'echo refused by the relay'
expect_error "reported: refused by the relay"
run 1 --to a@b --subject s --command 'exit 4'
expect_error "exit code 4"
run 1 --to a@b --subject s --attach "$dir/none.bin" --command true
expect_error "Cannot open the e-mail attachment"
run 1 --to a@b --subject s --command '/no/such/mailer %T'
expect_error "not found"

# Usage errors.
run 2 --to a@b --command true
run 2 --to a@b --subject s
run 2 --to a@b --subject s --command true --bogus x
run 2 --to a@b --subject s --command true --text

# A real delivery: msmtp to an SMTP server on the loopback interface.
/usr/bin/python3 "$scripts/smtp_sink.py" "$dir/spool" > "$dir/port" 2> "$dir/server.err" &
server=$!
tries=0
while ! grep -q . "$dir/port" 2>/dev/null; do
  tries=$((tries + 1))
  [ "$tries" -lt 200 ] || { cat "$dir/server.err" >&2; fail "the SMTP server did not start"; }
  sleep 0.05
done
port=$(cat "$dir/port")
run 0 --to ann@example.org --subject "$(printf 'Gr\303\274\303\237e')" --text 'over the wire' \
  --attach "$dir/data.bin" \
  --command "msmtp -C /dev/null --host=127.0.0.1 --port=$port --from=s@example.org --auth=off --tls=off -- %T < %B"
[ -e "$dir/spool/msg1.eml" ] || fail "nothing arrived"
mkdir "$dir/parsed"
/usr/bin/python3 "$scripts/parse_mail.py" "$dir/spool/msg1.eml" "$dir/parsed"
[ "$(cat "$dir/parsed/Subject")" = "$(printf 'Gr\303\274\303\237e')" ] || fail "subject arrived as $(cat "$dir/parsed/Subject")"
[ "$(cat "$dir/parsed/part1.data")" = "attached" ] || fail "attachment differs"
[ "$(cat "$dir/spool/msg1.rcpt")" = "ann@example.org" ] || fail "envelope recipient differs"
echo "znb mail: all checks passed"

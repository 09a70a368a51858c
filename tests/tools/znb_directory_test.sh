#!/bin/sh
# znb directory and znb subject end to end, as the programs are used: a
# directory made with a low hash cost, users, groups, domains, servers, jobs,
# stored credentials, every list; then signing on as a user, as the trusted
# account running the test, and failing to; every refusal and usage error.
# The secret canary is the password of every account and of the stored
# credentials: it must show up in no output, no error text and no byte of the
# directory file.
# Usage: znb_directory_test.sh PATH_TO_ZNB SECRET_CANARY_HEADER
set -eu
znb="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
canary=$(sed -n 's/^#define ZNB_SECRET_CANARY "\(.*\)"$/\1/p' "$2")
[ -n "$canary" ] || { echo "FAIL: no canary in $2" >&2; exit 1; }
dir=$(mktemp -d)
trap 'chmod -R u+rwx "$dir"; rm -rf "$dir"' EXIT
# Others may enter: the unprivileged runs below work in here.
chmod 755 "$dir"
cd "$dir"
mkdir -p home/etc
ZNEXEC_HOME="$dir/home"
export ZNEXEC_HOME
db="$dir/home/etc/directory.db"
me=$(id -un)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# run STATUS INPUT COMMAND ARGS...: runs znb COMMAND ARGS with INPUT on
# standard input, output in out.txt and err.txt, checks the status, and that
# neither output shows the canary.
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
lacks() {
  if grep -q -F -- "$2" "$1"; then fail "$1 holds '$2': $(cat "$1")"; fi
}
# row TABLE PATTERN: `list TABLE` has a line that the basic regular
# expression PATTERN matches whole (\t in it stands for a tab).
row() {
  run 0 "" directory list "$1"
  pattern=$(printf '%s' "$2" | sed 's/\\t/\t/g')
  grep -q -x -- "$pattern" out.txt || fail "list $1 lacks a row '$2': $(cat out.txt)"
}
no_canary_in_directory() {
  for file in "$db" "$db-wal" "$db-shm"; do
    if [ -f "$file" ] && grep -q -a -F -- "$canary" "$file"; then fail "the password is stored in $file"; fi
  done
}

# ---- A new directory ----------------------------------------------------------------
# Without an installation home nothing is made anywhere (not in the home
# shipped beside the program).
(
  unset ZNEXEC_HOME
  run 1 "" directory init --scrypt-logn 10
  has err.txt "ZNEXEC_HOME"
  run 1 "$canary" subject whoami --user alice --location "$db"
  has err.txt "ZNEXEC_HOME"
)
prefix=$(cd "$(dirname "$znb")/.." && pwd)
[ ! -e "$prefix/share/home/etc/directory.db" ] || fail "a directory was made in the shipped home"
run 1 "" directory list users
has err.txt "cannot open the directory"
run 0 "" directory init --scrypt-logn 10 --lockout 3 60
[ -f "$db" ] || fail "no directory file at $db"
run 1 "" directory init --scrypt-logn 10
has err.txt "cannot create the directory"
row groups 'G1\tPUBLIC\tEvery user'
has out.txt ADMINISTRATORS
for bad in "--scrypt-logn 9" "--scrypt-logn 25" "--scrypt-logn x" "--lockout 3" "--lockout -1 5" "--lockout 3 0"; do
  # shellcheck disable=SC2086
  run 2 "" directory init --location "$dir/other.db" $bad
done
[ ! -e "$dir/other.db" ] || fail "a refused init made a file"
run 0 "" directory settings
[ "$(cat out.txt)" = "$(printf 'scrypt-logn\t10\nscrypt-r\t8\nscrypt-p\t1\nlockout-count\t3\nlockout-seconds\t60')" ] ||
  fail "settings: $(cat out.txt)"
run 0 "" directory settings --scrypt-logn 11 --lockout 4 90
has out.txt "$(printf 'scrypt-logn\t11')"
run 0 "" directory settings --lockout 3 60
has out.txt "$(printf 'scrypt-logn\t11')"
has out.txt "$(printf 'lockout-count\t3')"
run 2 "" directory settings --scrypt-logn 30
run 0 "" directory settings
has out.txt "$(printf 'scrypt-logn\t11')"

# ---- Users, groups, domains, servers, jobs, subjects -------------------------------------
run 0 "$canary
" directory add-user alice --description "Alice A" --admin
run 0 "$canary" directory add-domain CORP --description "Corporate" --part-of-login --upn
run 0 "$canary
" directory add-user bob --domain CORP
run 0 "$canary
" directory add-user "$me" --trusted
run 0 "" directory add-group staff --description "All staff"
run 0 "" directory add-group ops
run 0 "" directory add-member staff ops
# CORP is part of the login: its users are named "name@CORP".
run 0 "" directory add-member ops bob@CORP
run 0 "" directory add-member staff alice
run 0 "" directory add-server hvserver main --host h1.example --port 8561 --protocol tcp --auth-domain CORP
run 0 "" directory add-job main /jobs/nightly /deploy/nightly.job
run 0 "" directory add-subject service --description "A service"
row users 'U3\talice\t\tAlice A\tfalse\t0\t\ttrue'
has out.txt "bob"
row domains 'CORP\tCorporate\ttrue\tfalse\ttrue'
row members 'staff\tops\tG[0-9]*\ttrue'
row members 'ADMINISTRATORS\talice\tU3\tfalse'
row servers 'HVSERVER\tmain\t\ttcp\th1.example\t8561\tCORP\t\t'
row jobs 'main\tHVSERVER\t/jobs/nightly\t/deploy/nightly.job'
row subjects 'S1\tservice\tA service'
run 0 "" directory list groups
has out.txt "staff	All staff"
# A description with a tab and a line break stays on one line, escaped.
run 0 "" directory add-group "odd" --description "$(printf 'a\tb\\c')"
run 0 "" directory list groups
has out.txt "$(printf 'odd\ta\\tb\\\\c')"

# Refusals: a second user or group of a name, an unknown member or group, a
# group inside itself, an empty or missing password, a missing domain, a
# name with a control character. Nothing is half written.
run 1 "$canary" directory add-user alice
has err.txt "cannot add user 'alice'"
run 1 "" directory add-group staff
run 1 "" directory add-member staff nobody-here
run 1 "" directory add-member nogroup alice
run 1 "" directory add-member ops staff
has err.txt "cannot add 'staff' to group 'ops'"
run 1 "
" directory add-user carol
has err.txt "an empty password is refused"
run 1 "" directory add-user carol
has err.txt "standard input ended"
run 1 "$canary" directory add-user carol --domain NOWHERE
run 1 "$canary" directory add-user "$(printf 'car\tol')"
run 0 "" directory list users
lacks out.txt carol
# --admin on a user the directory refuses adds nothing at all.
run 1 "$canary" directory add-user alice --admin --trusted
run 1 "" directory list nothing

# ---- Stored credentials ------------------------------------------------------------------
run 0 "$canary
" directory map-credentials dbs CORP dbuser --consumer staff --description "Databases"
run 0 "$canary" directory map-credentials personal OTHER otheruser --consumer bob@CORP
row logins 'L1\tdbs\tDatabases\tCORP\tdbuser\tstaff'
row logins 'L2\tpersonal\t\tOTHER\totheruser\tbob'
run 1 "$canary" directory map-credentials dbs CORP dbuser --consumer nobody-here
has err.txt "could not be made a consumer"
no_canary_in_directory

# ---- Passwords: change, lockout, unlock -----------------------------------------------------
run 0 "$canary" subject whoami --user alice
run 0 "new-$canary" directory passwd alice
run 1 "$canary" subject whoami --user alice
run 0 "new-$canary" subject whoami --user alice
run 1 "x" directory passwd nobody-here
for attempt in 1 2 3; do run 1 "wrong" subject whoami --user bob@CORP; done
run 1 "$canary" subject whoami --user bob@CORP
has err.txt "lock"
run 0 "" directory unlock bob@CORP
run 0 "$canary" subject whoami --user bob@CORP
run 1 "" directory unlock nobody-here

# ---- What a subject sees -------------------------------------------------------------------------
run 0 "new-$canary" subject whoami --user alice
has out.txt "Name: alice"
has out.txt "Description: Alice A"
has out.txt "Administrator: yes"
has out.txt "Identity: directory user"
has out.txt "Directory: sqlite://$db"
run 0 "$canary" subject whoami --user bob@CORP
has out.txt "Resolved name: bob@CORP"
has out.txt "Administrator: no"
# Without --user: the account running the test, which the directory trusts;
# no password is read.
run 0 "" subject whoami
has out.txt "Name: $me"
has out.txt "Identity: the account running this program"
# Trust withdrawn, then given back.
run 0 "" directory set-trusted "$me" no
run 1 "" subject whoami
has err.txt "<process owner>"
run 0 "" directory set-trusted "$me" yes
run 0 "" subject whoami
run 2 "" directory set-trusted "$me" maybe
run 1 "" directory set-trusted nobody-here yes
run 0 "$canary" subject groups --user bob@CORP
[ "$(head -n 1 out.txt)" = "$(printf 'Name\tID\tDescription\tDepth')" ] || fail "groups header: $(head -n 1 out.txt)"
grep -q "^ops	G[0-9]*		1$" out.txt || fail "bob's direct group: $(cat out.txt)"
grep -q "^staff	G[0-9]*	All staff	2$" out.txt || fail "bob's nested group: $(cat out.txt)"
grep -q "^PUBLIC	G1	Every user	0$" out.txt || fail "public group: $(cat out.txt)"
run 0 "$canary" subject groups --direct --user bob@CORP
lacks out.txt staff
run 0 "$canary" subject members staff --user bob@CORP
grep -q "^ops	G[0-9]*	1$" out.txt || fail "members of staff: $(cat out.txt)"
lacks out.txt bob
run 0 "$canary" subject members staff --nested --user bob@CORP
grep -q "^bob	U[0-9]*	0$" out.txt || fail "nested members of staff: $(cat out.txt)"
run 1 "$canary" subject members alice --user bob@CORP
has err.txt "'alice' is a user, not a group"
run 1 "$canary" subject members no-such-group --user bob@CORP
has err.txt "no group 'no-such-group'"
run 0 "$canary" subject servers hvserver --user bob@CORP
[ "$(sed -n 2p out.txt)" = "$(printf 'main\t\ttcp\th1.example\t8561\tCORP\t\t')" ] || fail "servers: $(cat out.txt)"
run 0 "$canary" subject servers NONE --user bob@CORP
[ "$(wc -l < out.txt)" -eq 1 ] || fail "servers of an unknown type: $(cat out.txt)"
# Credentials: alice through staff, bob his own for OTHER; the password is
# said to be stored but never printed.
run 0 "new-$canary" subject credentials corp --user alice
has out.txt "User: dbuser"
has out.txt "Password: stored (not shown)"
run 0 "$canary" subject credentials OTHER --user bob@CORP
has out.txt "User: otheruser"
run 1 "new-$canary" subject credentials OTHER --user alice
has err.txt "OTHER"
# Under another key file the stored password cannot be read, and says so.
head -c 32 /dev/urandom > other.key
chmod 600 other.key
run 1 "$canary" subject credentials OTHER --user bob@CORP --key-file "$dir/other.key"

# ---- Signing on fails alike for a wrong password and an unknown user -------------------------
run 1 "wrong" subject whoami --user alice
cp err.txt wrong.txt
run 1 "wrong" subject whoami --user nobody-here
sed 's/nobody-here/alice/' err.txt > unknown.txt
cmp -s wrong.txt unknown.txt || fail "wrong password and unknown user differ: $(cat wrong.txt) / $(cat unknown.txt)"
run 1 "$canary" subject whoami --user "$(head -c 10000 /dev/zero | tr '\0' u)"
run 1 "$canary" subject whoami --user "it's \"quoted\""
run 1 "" subject whoami --user alice
has err.txt "standard input ended"
# Another directory given by path or location, and a missing one.
run 1 "$canary" subject whoami --user alice --location "$dir/missing.db"
run 0 "new-$canary" subject whoami --user alice --location "$db"
run 0 "new-$canary" subject whoami --user alice --location "sqlite://$db"
# A relative path is taken from the current folder.
(
  cd home
  run 0 "new-$canary" subject whoami --user alice --location etc/directory.db
  has out.txt "Directory: sqlite://$db"
  rm -f out.txt err.txt
)
# A directory file that is not one.
printf 'not a database' > junk.db
run 1 "$canary" subject whoami --user alice --location "$dir/junk.db"
run 1 "" directory list users --location "$dir/junk.db"
# BASE/AUTH_SERVER_LOC from the installation's configuration is the default.
# Its TKN/PW_KEY_FILE names the key of stored credentials, and --key-file
# overrides that.
mkdir -p home2/etc
printf 'BASE/AUTH_SERVER_LOC = sqlite://%s\nTKN/PW_KEY_FILE = %s\n' "$db" "$dir/other.key" > home2/etc/app.cfg
(
  ZNEXEC_HOME="$dir/home2"
  run 0 "new-$canary" subject whoami --user alice
  has out.txt "Name: alice"
  run 0 "" directory list subjects
  has out.txt service
  run 1 "$canary" subject credentials OTHER --user bob@CORP
  has err.txt "altered or made with another key"
  [ ! -e home2/etc/pwkey.bin ] || fail "a new key was made in place of the configured one"
  run 0 "$canary" subject credentials OTHER --user bob@CORP --key-file "$dir/home/etc/pwkey.bin"
  has out.txt "User: otheruser"
)

# ---- A directory file that may not be read, a folder that may not be written ---------------
# As root the commands run as nobody, so the permission checks mean something.
as_user() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
  else
    "$@"
  fi
}
[ "$(stat -c %a "$db")" = 600 ] || fail "directory file mode $(stat -c %a "$db")"
cp "$db" private.db
chmod 000 private.db
mkdir readonly
chmod 555 readonly
status=0
as_user "$znb" directory list users --location "$dir/private.db" > out.txt 2> err.txt || status=$?
[ "$status" -eq 1 ] || fail "an unreadable directory was listed: status $status"
has err.txt "cannot be read"
status=0
printf '%s' "$canary" | as_user "$znb" subject whoami --user bob@CORP --location "$dir/private.db" \
  > out.txt 2> err.txt || status=$?
[ "$status" -eq 1 ] || fail "signed on to an unreadable directory: status $status"
has err.txt "cannot be read"
lacks err.txt "$canary"
status=0
as_user "$znb" directory init --location "$dir/readonly/new.db" > out.txt 2> err.txt || status=$?
[ "$status" -eq 1 ] || fail "init in a folder that may not be written: status $status"
has err.txt "cannot create the directory"
[ ! -e readonly/new.db ] || fail "a refused init left a file"

# A configured server location that carries an account's password is shown
# masked (run checks that the canary is in no output).
mkdir -p home3/etc
printf 'BASE/AUTH_SERVER_LOC = auth:8561,user=svc,pass=%s\n' "$canary" > home3/etc/app.cfg
(
  ZNEXEC_HOME="$dir/home3"
  run 0 "new-$canary" subject whoami --user alice --location "$db"
  has out.txt "Directory: auth:8561,user=svc,pass="
)

# ---- Passwords never from arguments; usage -------------------------------------------------------
for arg in --password --password="$canary" --passwd -p --pw; do
  run 2 "" subject whoami --user alice "$arg"
  has err.txt "passwords are never taken from the command line"
  run 2 "" directory add-user dave "$arg"
  has err.txt "passwords are never taken from the command line"
done
run 0 "" directory list users
lacks out.txt dave
run 2 "" directory
run 2 "" directory frobnicate
has err.txt "unknown action 'frobnicate'"
run 2 "" directory add-user
has err.txt "'add-user' takes 1 word"
run 2 "" directory add-member staff
run 2 "" directory add-group x --admin
has err.txt "unknown option '--admin'"
run 2 "" directory add-group x --description
has err.txt "needs a value"
run 2 "" directory add-group x --description a --description b
has err.txt "given twice"
run 0 "" directory --help
has out.txt "map-credentials LOGIN DOMAIN USER"
has out.txt "set-trusted NAME yes|no"
run 2 "" subject
run 2 "" subject whoami extra
run 2 "" subject members
run 2 "" subject fly
run 2 "" subject whoami --user ""
run 2 "" subject groups --nested
run 0 "" subject --help
has out.txt "never printed"
run 0 "" --help
has out.txt "directory init"
has out.txt "subject whoami"
has out.txt "password encode"
# Output to a full device fails, and says so.
if [ -w /dev/full ]; then
  status=0
  "$znb" directory list groups > /dev/full 2> err.txt || status=$?
  [ "$status" -eq 1 ] || fail "list to a full device: status $status"
  has err.txt "cannot write"
  status=0
  printf '%s' "$canary" | "$znb" subject groups --user bob@CORP > /dev/full 2> err.txt || status=$?
  [ "$status" -eq 1 ] || fail "subject groups to a full device: status $status"
  has err.txt "cannot write"
fi
no_canary_in_directory
echo "znb directory and subject: all checks passed"

#!/bin/sh
# znb directory import-ldif end to end: an export with nested groups, a
# domain, a server and its job goes into a new directory; the summary names
# what was left out; a user signs on once given a password and sees the
# nesting; a damaged file changes nothing and names its line.
# Usage: znb_import_ldif_test.sh PATH_TO_ZNB
set -eu
znb="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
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
run() {
  want=$1
  input=$2
  shift 2
  status=0
  printf '%s' "$input" | "$znb" "$@" > out.txt 2> err.txt || status=$?
  [ "$status" -eq "$want" ] || fail "znb $*: status $status, wanted $want; stderr: $(cat err.txt)"
}
has() {
  grep -q -F -- "$2" "$1" || fail "$1 lacks '$2': $(cat "$1")"
}

cat > export.ldif <<'LDIF'
version: 1

dn: ou=people,dc=example,dc=org
objectClass: organizationalUnit
ou: people

dn: cn=CORP,ou=config,dc=example,dc=org
objectClass: znbDomain
cn: CORP
znbPartOfLogin: TRUE

dn: uid=alice,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
uid: alice
cn: alice
sn: alice
description:: QWxpY2Ugw6k=

dn: uid=carol,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
objectClass: znbAccount
uid: carol
cn: carol
sn: carol
znbDomainName: CORP

dn: cn=staff,ou=groups,dc=example,dc=org
objectClass: groupOfNames
cn: staff
member: uid=alice,ou=people,dc=example,dc=org

dn: cn=everyone,ou=groups,dc=example,dc=org
objectClass: groupOfNames
cn: everyone
member: cn=staff,ou=groups,dc=example,dc=org
member: uid=carol,ou=people,dc=example,dc=org
member: uid=ghost,ou=people,dc=example,dc=org

dn: cn=ADMINISTRATORS,ou=groups,dc=example,dc=org
objectClass: groupOfNames
cn: ADMINISTRATORS
member: uid=carol,ou=people,
 dc=example,dc=org

dn: cn=jobs1,ou=servers,dc=example,dc=org
objectClass: znbServer
cn: jobs1
znbServerType: HVSERVER
znbHost: host1

dn: znbJobPath=/jobs/daily.job,cn=jobs1,ou=servers,dc=example,dc=org
objectClass: znbDeployedJob
znbJobPath: /jobs/daily.job
znbDeployedFile: daily.bin
LDIF

run 2 "" directory import-ldif
has err.txt "'import-ldif' takes 1 word"
run 0 "" directory --help
has out.txt "import-ldif FILE"
run 0 "" directory init --scrypt-logn 10
run 1 "" directory import-ldif missing.ldif
has err.txt "cannot read 'missing.ldif'"

run 1 "" directory import-ldif export.ldif --location ldap://127.0.0.1:1/dc=example,dc=org
has err.txt "an LDAP directory is edited with its server's own tools"

# A damaged file is refused as a whole, with its line.
printf 'dn: uid=x,dc=example,dc=org\nobjectClass: inetOrgPerson\nuid: x\n\ndn: cn=g,dc=example,dc=org\nchangetype: add\n' > change.ldif
run 1 "" directory import-ldif change.ldif
has err.txt "line 6: change records"
printf 'dn: uid=x,dc=example,dc=org\nuid:: eA\n' > cut.ldif
run 1 "" directory import-ldif cut.ldif
has err.txt "line 2: the base64 value"
run 0 "" directory list users
[ "$(wc -l < out.txt)" -eq 1 ] || fail "a refused file added users: $(cat out.txt)"

run 0 "" directory import-ldif export.ldif --location "$dir/home/etc/directory.db"
has out.txt "imported: 2 users, 2 groups, 3 members, 1 administrators, 1 domains"
has out.txt "1 servers, 1 jobs"
has out.txt "skipped: 1"
has out.txt "cn=everyone,ou=groups,dc=example,dc=org: member \"uid=ghost,ou=people,dc=example,dc=org\" is no imported user or group"
has out.txt "znb directory passwd NAME"
run 0 "" directory list members
grep -q "^everyone	staff	G[0-9]*	true$" out.txt || fail "everyone > staff: $(cat out.txt)"
grep -q "^ADMINISTRATORS	carol	U[0-9]*	false$" out.txt || fail "ADMINISTRATORS > carol: $(cat out.txt)"
run 0 "" directory list users
grep -q "^U[0-9]*	alice		Alice é	false	0		false$" out.txt || fail "alice: $(cat out.txt)"
run 0 "" directory list jobs
has out.txt "/jobs/daily.job"

# With a password, alice signs on and sees both levels of nesting.
run 0 "alice-pw" directory passwd alice
run 0 "alice-pw" subject groups --user alice
grep -q "^staff	G[0-9]*		1$" out.txt || fail "alice's direct group: $(cat out.txt)"
grep -q "^everyone	G[0-9]*		2$" out.txt || fail "alice's nested group: $(cat out.txt)"

# A second import adds nothing and says why for each entry.
run 0 "" directory import-ldif export.ldif
has out.txt "imported: 0 users, 0 groups"
has out.txt "uid=alice,ou=people,dc=example,dc=org: "
echo "znb directory import-ldif: all checks passed"

#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config      # toolchain
  clang libclang-rt-dev                 # sanitizer builds
  libgtest-dev libgmock-dev             # tests
  libbenchmark-dev                      # benchmarks
  libboost-dev                          # header-only peer for the decimal benchmark
  libtbb-dev                            # task-group peer for the thread pool benchmark
  libicu-dev                            # Unicode properties, case mapping, encodings
  liblog4cxx-dev                        # logging
  libssl-dev                            # AES-256-GCM and random bytes for stored passwords
  libsqlite3-dev                        # the toolkit's embedded user directory
  python3                               # test-data generators
  python3-aiosmtpd msmtp                # the e-mail tests' SMTP server and mail client
  locales                               # a comma-decimal locale for locale tests
  # database access library: native clients, the ODBC driver manager, and the
  # ODBC drivers and PostgreSQL server its tests run against
  libpq-dev postgresql
  unixodbc-dev libsqliteodbc odbc-postgresql
  libldap-dev                           # the toolkit's LDAP/LDAPS directory back end
  slapd ldap-utils                      # the LDAP tests' directory server and its loading tools
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# Tests check that numbers are written and read with '.' whatever the C
# locale's decimal point is; they need one locale whose decimal point is ','.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "Generating locale de_DE.UTF-8"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

#!/bin/sh
# znb convert and znb cat end to end: UTF-8 to UTF-16LE with a byte-order
# mark and CR LF line ends, back to UTF-8 with LF, and cat of the UTF-16 file.
# Usage: znb_text_convert_test.sh PATH_TO_ZNB
set -eu
znb="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

printf 'h\303\251llo\nworld \342\202\254\nlast' > in.txt
"$znb" convert --from UTF-8 --to UTF-16LE --bom --eol crlf in.txt wide.txt
printf '\377\376h\000\351\000l\000l\000o\000\r\000\n\000w\000o\000r\000l\000d\000 \000\254 \r\000\n\000l\000a\000s\000t\000\r\000\n\000' > expected16.txt
cmp wide.txt expected16.txt

"$znb" convert --from UTF-16LE --to UTF-8 --eol lf wide.txt back.txt
printf 'h\303\251llo\nworld \342\202\254\nlast\n' > expected8.txt
cmp back.txt expected8.txt

"$znb" cat --detect-bom wide.txt > cat.txt
cmp cat.txt expected8.txt
"$znb" cat --detect-bom back.txt wide.txt > both.txt
cat expected8.txt expected8.txt > expected_both.txt
cmp both.txt expected_both.txt

# Failures: a missing file (1, the library's text), bad usage (2).
status=0
"$znb" cat missing.txt 2> err.txt || status=$?
test "$status" -eq 1
grep -q "missing.txt" err.txt
# With a home of its own that holds no catalog (only etc/), the failure still
# reads as the catalog shipped with the program tells it.
mkdir -p home/etc
status=0
ZNEXEC_HOME="$dir/home" "$znb" cat missing.txt 2> err.txt || status=$?
test "$status" -eq 1
grep -q "missing.txt" err.txt || { cat err.txt >&2; exit 1; }
status=0
"$znb" convert --from UTF-8 in.txt out.txt 2> /dev/null || status=$?
test "$status" -eq 2
echo "ok"

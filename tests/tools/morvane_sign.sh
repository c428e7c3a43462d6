#!/usr/bin/env bash
# morvane-sign: a key pair, a signature, and its check, as the vendor uses them; the damaged and
# the mistaken uses each refused with their own status.
set -euo pipefail
tool=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# expect_status STATUS COMMAND...: runs the command, its output kept in out.txt and err.txt.
expect_status() {
  local expected=$1 status=0
  shift
  "$@" >out.txt 2>err.txt || status=$?
  [ "$status" = "$expected" ] || fail "$*: status $status, expected $expected: $(cat out.txt err.txt)"
}

expect_status 0 "$tool" keygen vendor.key
public=$(cat out.txt)
expect_status 0 test "$(cat vendor.key.pub)" = "$public"
# 32 bytes of public key, 64 of secret key, each one base64 line.
expect_status 0 test "$(base64 -d vendor.key.pub | wc -c)" = 32
expect_status 0 test "$(base64 -d vendor.key | wc -c)" = 64
expect_status 0 test "$(stat -c %a vendor.key)" = 600
# An existing key is never replaced.
cp vendor.key vendor.key.before
expect_status 2 "$tool" keygen vendor.key
cmp -s vendor.key vendor.key.before || fail "keygen replaced an existing key"

head -c 300000 /dev/urandom > PACKAGE.zip
expect_status 0 "$tool" sign vendor.key PACKAGE.zip PACKAGE 19/12/2026
[ "$(wc -l < PACKAGE.zip.sig)" = 4 ] || fail "the signature file is not four lines: $(cat PACKAGE.zip.sig)"
expect_status 0 test "$(sed -n 1,3p PACKAGE.zip.sig)" = "morvane-package-signature 1
code PACKAGE
date 19/12/2026"
expect_status 0 test "$(sed -n 's/^ed25519 //p' PACKAGE.zip.sig | base64 -d | wc -c)" = 64
expect_status 0 "$tool" verify vendor.key.pub PACKAGE.zip PACKAGE 19/12/2026
grep -qx 'valid: key 1 of 1' out.txt || fail "verify said: $(cat out.txt)"
# The signature is Ed25519 over the domain-separated message with the archive's SHA-512, as
# docs/security.md gives it: checked here with another implementation of both.
{ printf '302a300506032b6570032100' | xxd -r -p; base64 -d vendor.key.pub; } > vendor.der
openssl pkey -pubin -inform DER -in vendor.der -out vendor.pem
{ printf 'morvane-package-signature 1\0PACKAGE\0%s\0' 19/12/2026; openssl dgst -sha512 -binary PACKAGE.zip; } > message.bin
sed -n 's/^ed25519 //p' PACKAGE.zip.sig | base64 -d > signature.bin
expect_status 0 openssl pkeyutl -verify -pubin -inkey vendor.pem -rawin -in message.bin -sigfile signature.bin
# The date is written as the list shows it, dd/mm/yyyy, whichever way it was typed.
expect_status 0 "$tool" sign vendor.key PACKAGE.zip PACKAGE 1/2/2027
grep -qx 'date 01/02/2027' PACKAGE.zip.sig || fail "the date was not written dd/mm/yyyy: $(cat PACKAGE.zip.sig)"
expect_status 0 "$tool" verify vendor.key.pub PACKAGE.zip PACKAGE 01/02/2027
expect_status 0 "$tool" sign vendor.key PACKAGE.zip PACKAGE 19/12/2026
# Ed25519 signs deterministically: the same key, archive, code and date give the same file.
cp PACKAGE.zip.sig first.sig
expect_status 0 "$tool" sign vendor.key PACKAGE.zip PACKAGE 19/12/2026
cmp -s first.sig PACKAGE.zip.sig || fail "a second signature of the same archive differs"

# A list of keys, as PackageKeys takes it: the second one matches.
expect_status 0 "$tool" keygen other.key
printf '%s, %s\n' "$(cat other.key.pub)" "$public" > both.pub
expect_status 0 "$tool" verify both.pub PACKAGE.zip PACKAGE 19/12/2026
grep -qx 'valid: key 2 of 2' out.txt || fail "verify said: $(cat out.txt)"

# Each of these is not valid (status 1), and says which of the three disagrees.
expect_status 1 "$tool" verify other.key.pub PACKAGE.zip PACKAGE 19/12/2026
expect_status 1 "$tool" verify vendor.key.pub PACKAGE.zip OTHER 19/12/2026
grep -q 'for the package PACKAGE, not for OTHER' out.txt || fail "another code was not named: $(cat out.txt)"
expect_status 1 "$tool" verify vendor.key.pub PACKAGE.zip PACKAGE 20/12/2026
grep -q 'for the release of 19/12/2026, not for the one of 20/12/2026' out.txt || fail "another date was not named: $(cat out.txt)"
cp PACKAGE.zip CHANGED.zip
printf 'X' | dd of=CHANGED.zip bs=1 seek=1000 conv=notrunc status=none
cmp -s PACKAGE.zip CHANGED.zip && printf 'Y' | dd of=CHANGED.zip bs=1 seek=1000 conv=notrunc status=none
cp PACKAGE.zip.sig CHANGED.zip.sig
expect_status 1 "$tool" verify vendor.key.pub CHANGED.zip PACKAGE 19/12/2026
grep -q 'not valid for the archive' out.txt || fail "a changed archive was not named so: $(cat out.txt)"
head -c -49 PACKAGE.zip.sig > CUT.zip.sig && cp PACKAGE.zip CUT.zip
expect_status 1 "$tool" verify vendor.key.pub CUT.zip PACKAGE 19/12/2026
grep -q 'holds 30 bytes' out.txt || fail "a cut signature was not named so: $(cat out.txt)"

# Mistakes of use (status 2): a damaged secret key, a secret key given as public, no archive,
# a code or a date that no list could give.
secret=$(cat vendor.key)
# Another last character of the public half: the key file no longer agrees with itself.
last=${secret:84:1}; [ "$last" = A ] && swap=B || swap=A
printf '%s\n' "${secret:0:84}$swap${secret:85}" > damaged.key
expect_status 2 "$tool" sign damaged.key PACKAGE.zip PACKAGE 19/12/2026
grep -q 'damaged' err.txt || fail "a damaged key was not named so: $(cat err.txt)"
expect_status 2 "$tool" sign vendor.key.pub PACKAGE.zip PACKAGE 19/12/2026
expect_status 2 "$tool" verify vendor.key PACKAGE.zip PACKAGE 19/12/2026
expect_status 2 "$tool" sign vendor.key MISSING.zip MISSING 19/12/2026
[ ! -e MISSING.zip.sig ] || fail "a signature was written for a missing archive"
expect_status 2 "$tool" verify vendor.key.pub MISSING.zip MISSING 19/12/2026
cp first.sig before.sig
for bad in "PACK AGE|19/12/2026" "|19/12/2026" "PAY-ROLL|19/12/2026" "PACKAGE|31/11/2026" "PACKAGE|2026-12-19"; do
  expect_status 2 "$tool" sign vendor.key PACKAGE.zip "${bad%%|*}" "${bad#*|}"
  cmp -s before.sig PACKAGE.zip.sig || fail "a refused sign [$bad] changed the signature file"
done
expect_status 2 "$tool"
expect_status 2 "$tool" sign vendor.key PACKAGE.zip
expect_status 2 "$tool" verify vendor.key.pub PACKAGE.zip
expect_status 2 "$tool" frobnicate
echo ok

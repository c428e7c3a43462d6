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
expect_status 0 "$tool" sign vendor.key PACKAGE.zip
[ "$(wc -l < PACKAGE.zip.sig)" = 1 ] || fail "the signature is not one line"
expect_status 0 test "$(base64 -d PACKAGE.zip.sig | wc -c)" = 64
expect_status 0 "$tool" verify vendor.key.pub PACKAGE.zip
grep -qx 'valid: key 1 of 1' out.txt || fail "verify said: $(cat out.txt)"
# Ed25519 signs deterministically: the same key and archive give the same file.
cp PACKAGE.zip.sig first.sig
expect_status 0 "$tool" sign vendor.key PACKAGE.zip
cmp -s first.sig PACKAGE.zip.sig || fail "a second signature of the same archive differs"

# A list of keys, as PackageKeys takes it: the second one matches.
expect_status 0 "$tool" keygen other.key
printf '%s, %s\n' "$(cat other.key.pub)" "$public" > both.pub
expect_status 0 "$tool" verify both.pub PACKAGE.zip
grep -qx 'valid: key 2 of 2' out.txt || fail "verify said: $(cat out.txt)"

# Each of these is not valid (status 1).
expect_status 1 "$tool" verify other.key.pub PACKAGE.zip
cp PACKAGE.zip CHANGED.zip
printf 'X' | dd of=CHANGED.zip bs=1 seek=1000 conv=notrunc status=none
cmp -s PACKAGE.zip CHANGED.zip && printf 'Y' | dd of=CHANGED.zip bs=1 seek=1000 conv=notrunc status=none
cp PACKAGE.zip.sig CHANGED.zip.sig
expect_status 1 "$tool" verify vendor.key.pub CHANGED.zip
head -c 40 PACKAGE.zip.sig > CUT.zip.sig && cp PACKAGE.zip CUT.zip
expect_status 1 "$tool" verify vendor.key.pub CUT.zip
grep -q 'holds 30 bytes' out.txt || fail "a cut signature was not named so: $(cat out.txt)"

# Mistakes of use (status 2): a damaged secret key, a secret key given as public, no archive.
secret=$(cat vendor.key)
# Another last character of the public half: the key file no longer agrees with itself.
last=${secret:84:1}; [ "$last" = A ] && swap=B || swap=A
printf '%s\n' "${secret:0:84}$swap${secret:85}" > damaged.key
expect_status 2 "$tool" sign damaged.key PACKAGE.zip
grep -q 'damaged' err.txt || fail "a damaged key was not named so: $(cat err.txt)"
expect_status 2 "$tool" sign vendor.key.pub PACKAGE.zip
expect_status 2 "$tool" verify vendor.key PACKAGE.zip
expect_status 2 "$tool" sign vendor.key MISSING.zip
[ ! -e MISSING.zip.sig ] || fail "a signature was written for a missing archive"
expect_status 2 "$tool" verify vendor.key.pub MISSING.zip
expect_status 2 "$tool"
expect_status 2 "$tool" sign vendor.key
expect_status 2 "$tool" frobnicate
echo ok

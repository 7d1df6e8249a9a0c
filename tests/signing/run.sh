#!/usr/bin/env bash
# Signing a release: a throwaway self-signed code-signing certificate made
# with openssl here (no key is kept anywhere), scripts/build.sh given it
# through its environment variables, and every signed file checked with
# osslsigncode verify against that certificate. Also: a wrong password stops
# the build, and an unsigned file does not verify.
#
#   tests/signing/run.sh
#
# Builds into a scratch folder (TAMSELL_OUT_DIR), so out/ is left alone.
# Prints "N passed, M failed"; exits 1 on any failure.
set -u
SRC=$(cd "$(dirname "$0")/../.." && pwd)
. "$SRC/tests/lib/wine_layout.sh"
fixedWineLayout "$0" "$@"
TMP=$(mktemp -d /tmp/tamsell-signing.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
. "$SRC/tests/lib/checks.sh"
. "$SRC/tests/lib/wine_prefix.sh"
# Run first when the Wine prefix goes.
extraCleanup() { rm -rf "$TMP"; }
FAIL_OUT_LINES=20

PASSWORD="throwaway-$$-$RANDOM"
run openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -keyout "$TMP/key.pem" -out "$TMP/cert.pem" \
    -subj "/CN=Tamsell Overlay test signing" -addext "extendedKeyUsage=codeSigning" \
    -addext "keyUsage=digitalSignature"
[ "$RC" = 0 ] || { fail "openssl made no certificate"; echo "$PASSED passed, $FAILED failed"; exit 1; }
run openssl pkcs12 -export -out "$TMP/test.pfx" -inkey "$TMP/key.pem" -in "$TMP/cert.pem" -passout "pass:$PASSWORD"
[ "$RC" = 0 ] || { fail "openssl made no PFX"; echo "$PASSED passed, $FAILED failed"; exit 1; }
rm -f "$TMP/key.pem"

run env TAMSELL_OUT_DIR="$TMP/out" TAMSELL_SIGN_PFX="$TMP/test.pfx" TAMSELL_SIGN_PASSWORD="$PASSWORD" \
    "$SRC/scripts/build.sh"
if [ "$RC" = 0 ] && grep -q '^== Signed: ' <<<"$OUT" && ! grep -q UNSIGNED <<<"$OUT"; then
    pass "build.sh with a certificate: succeeds and its summary says signed"
else
    fail "build.sh with a certificate (exit code $RC)"
fi
if grep -qF -- "$PASSWORD" <<<"$OUT"; then
    fail "build.sh printed the certificate's password"
else
    pass "build.sh does not print the certificate's password"
fi

SETUP=$(ls "$TMP"/out/Tamsell_Overlay-*-setup.exe 2>/dev/null | head -n 1)
for file in "$TMP/out/release/Tamsell_Overlay.dll" "$TMP"/out/release/*.exe "$TMP"/out/release/tools/*.exe "$SETUP"; do
    name=${file#"$TMP/out/"}
    run osslsigncode verify -CAfile "$TMP/cert.pem" -in "$file"
    if [ "$RC" = 0 ] && grep -q "Signature verification: ok" <<<"$OUT" &&
        grep -q "Tamsell Overlay test signing" <<<"$OUT"; then
        pass "signed: $name verifies against the test certificate"
    else
        fail "signed: $name (osslsigncode verify exit code $RC)"
    fi
done

# The uninstaller is written by the setup program at install time: install
# the signed setup under Wine and check the uninstaller it wrote.
if [ -x "$WINE" ] && [ -n "$SETUP" ]; then
    makeWinePrefix signing
    run timeout 180 "$WINE" "$SETUP" /S
    UNINSTALLER="$WINEPREFIX/drive_c/Program Files/Tamsell Overlay/uninstall.exe"
    if [ "$RC" = 0 ]; then pass "the signed setup program runs (Wine, /S)"; else fail "the signed setup program (exit code $RC)"; fi
    run osslsigncode verify -CAfile "$TMP/cert.pem" -in "$UNINSTALLER"
    if [ "$RC" = 0 ] && grep -q "Signature verification: ok" <<<"$OUT"; then
        pass "signed: the uninstaller the setup wrote verifies against the test certificate"
    else
        fail "signed: the installed uninstall.exe (osslsigncode verify exit code $RC)"
    fi
else
    OUT=""
    fail "Wine or the setup program is missing: the uninstaller's signature was not checked"
fi

# The checksums are of the signed downloads.
run sh -c "cd '$TMP/out' && sha256sum -c SHA256SUMS.txt"
if [ "$RC" = 0 ]; then pass "SHA256SUMS.txt matches the signed setup and zip"; else fail "SHA256SUMS.txt"; fi

# The zip carries the signed DLL.
run sh -c "cd '$TMP' && unzip -q -o out/Tamsell_Overlay-*.zip -d unzipped && cmp unzipped/*/Tamsell_Overlay.dll out/release/Tamsell_Overlay.dll"
if [ "$RC" = 0 ]; then pass "the zip holds the signed DLL"; else fail "the zip's DLL is not the signed one"; fi

# A negative control: the same check refuses a file without a signature.
cp "$SRC/build/mingw/Tamsell_Overlay.dll" "$TMP/unsigned.dll"
run osslsigncode verify -CAfile "$TMP/cert.pem" -in "$TMP/unsigned.dll"
if [ "$RC" != 0 ]; then pass "an unsigned DLL does not verify"; else fail "an unsigned DLL verified"; fi

run env TAMSELL_OUT_DIR="$TMP/out-wrong" TAMSELL_SIGN_PFX="$TMP/test.pfx" TAMSELL_SIGN_PASSWORD="not-$PASSWORD" \
    "$SRC/scripts/build.sh"
if [ "$RC" != 0 ] && grep -q "could not sign" <<<"$OUT" && ! ls "$TMP"/out-wrong/*.zip >/dev/null 2>&1; then
    pass "a wrong password stops the build before any download is made"
else
    fail "a wrong password (exit code $RC)"
fi

run env TAMSELL_OUT_DIR="$TMP/out-missing" TAMSELL_SIGN_PFX="$TMP/missing.pfx" TAMSELL_SIGN_PASSWORD=x \
    "$SRC/scripts/build.sh"
if [ "$RC" != 0 ] && grep -q "cannot read the certificate" <<<"$OUT"; then
    pass "a missing certificate stops the build"
else
    fail "a missing certificate (exit code $RC)"
fi

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]

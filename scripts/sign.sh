#!/usr/bin/env bash
# Signs Windows binaries in place with Authenticode (osslsigncode), SHA-256.
#
#   scripts/sign.sh FILE...
#
# TAMSELL_SIGN_PFX        the code-signing certificate and its key (a PFX file)
# TAMSELL_SIGN_PASSWORD   the PFX's password
# TAMSELL_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamping server, so
#                         the signature stays valid after the certificate expires
#
# scripts/build.sh calls it for the DLL and the tools, and makensis for the
# setup program and its uninstaller. Fails, leaving the file as it was, when
# a signature cannot be made.
set -euo pipefail

if [ -z "${TAMSELL_SIGN_PFX:-}" ]; then
    echo "sign.sh: TAMSELL_SIGN_PFX is not set" >&2
    exit 2
fi
if [ ! -r "$TAMSELL_SIGN_PFX" ]; then
    echo "sign.sh: cannot read the certificate $TAMSELL_SIGN_PFX" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The password goes through a private file, not the command line, where any
# user of the machine could read it.
umask 077
printf '%s' "${TAMSELL_SIGN_PASSWORD:-}" >"$work/password"

timestamp=()
if [ -n "${TAMSELL_SIGN_TIMESTAMP_URL:-}" ]; then
    timestamp=(-ts "$TAMSELL_SIGN_TIMESTAMP_URL")
fi

for file in "$@"; do
    osslsigncode sign -pkcs12 "$TAMSELL_SIGN_PFX" -readpass "$work/password" -h sha256 \
        -n "Tamsell Overlay" "${timestamp[@]}" -in "$file" -out "$work/signed" >"$work/log" 2>&1 || {
        echo "sign.sh: could not sign $file:" >&2
        sed 's/^/    /' "$work/log" >&2
        exit 1
    }
    # cat keeps the file's own permissions and name.
    cat "$work/signed" >"$file"
    rm -f "$work/signed"
    echo "   signed $(basename "$file")"
done

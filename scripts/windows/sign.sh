#!/usr/bin/env bash
# Signs Windows programs, DLLs, setup programs and MSIs with osslsigncode (Authenticode,
# SHA-256) and verifies every signature made, so a release is never shipped with a
# signature that does not check.
#
#   KRNA_WIN_SIGN_CERT=release.pfx KRNA_WIN_SIGN_PASSWORD=... bash scripts/windows/sign.sh FILE...
#
# KRNA_WIN_SIGN_CERT   the certificate: a PKCS#12 file (.pfx/.p12, with its key), or a
#                      PEM certificate with its key in KRNA_WIN_SIGN_KEY
# KRNA_WIN_SIGN_PASSWORD  the PKCS#12 file's or the key's password (may be empty)
# KRNA_WIN_SIGN_CA     the certificates the signature must chain to when verified
#                      (default: the system's trusted ones and the signing certificate
#                      itself, so a company's own self-signed certificate checks too)
# KRNA_WIN_SIGN_TIMESTAMP  a time-stamping server's address (none by default: a
#                      signature without a time stamp stops checking when the
#                      certificate expires)
# Each file is replaced by its signed form; exit status 1 when a signing or a
# verification failed (the file is then left as it was).
set -euo pipefail

cert=${KRNA_WIN_SIGN_CERT:?KRNA_WIN_SIGN_CERT names no certificate}
[ -f "$cert" ] || {
  echo "error: the certificate $cert does not exist" >&2
  exit 1
}
password=${KRNA_WIN_SIGN_PASSWORD:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sign_args=(-h sha256 -n "Drapewise sync agent" -i "https://vellacor.example/drapewise")
case "$cert" in
  *.pfx | *.p12)
    sign_args+=(-pkcs12 "$cert" -pass "$password")
    openssl pkcs12 -in "$cert" -passin "pass:$password" -nokeys -clcerts -out "$work/cert.pem" 2>/dev/null ||
      openssl pkcs12 -legacy -in "$cert" -passin "pass:$password" -nokeys -clcerts -out "$work/cert.pem"
    ;;
  *)
    key=${KRNA_WIN_SIGN_KEY:?a PEM certificate needs its key in KRNA_WIN_SIGN_KEY}
    sign_args+=(-certs "$cert" -key "$key")
    [ -n "$password" ] && sign_args+=(-pass "$password")
    cp "$cert" "$work/cert.pem"
    ;;
esac
[ -n "${KRNA_WIN_SIGN_TIMESTAMP:-}" ] && sign_args+=(-ts "$KRNA_WIN_SIGN_TIMESTAMP")

if [ -n "${KRNA_WIN_SIGN_CA:-}" ]; then
  ca="$KRNA_WIN_SIGN_CA"
else
  ca="$work/ca.pem"
  cat /etc/ssl/certs/ca-certificates.crt "$work/cert.pem" >"$ca" 2>/dev/null || cp "$work/cert.pem" "$ca"
fi

failed=0
for f in "$@"; do
  signed="$work/$(basename "$f")"
  if ! osslsigncode sign "${sign_args[@]}" -in "$f" -out "$signed" >"$work/sign.log" 2>&1; then
    echo "error: $f could not be signed:" >&2
    sed 's/^/    /' "$work/sign.log" >&2
    failed=1
    continue
  fi
  if ! osslsigncode verify -CAfile "$ca" -in "$signed" >"$work/verify.log" 2>&1; then
    echo "error: the signature of $f does not verify:" >&2
    sed 's/^/    /' "$work/verify.log" >&2
    failed=1
    continue
  fi
  mv -f "$signed" "$f"
  echo "[windows sign] signed and verified: $(basename "$f")"
done
exit $failed

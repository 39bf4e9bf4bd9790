#!/bin/sh
# check-signing.sh: the signing of tools/package-windows.sh, tried with a
# certificate of its own: it makes a self-signed code-signing certificate
# and key (openssl, valid two days, in a temporary folder removed at the
# end), builds the packages signed with it into build-windows-signed/ (or
# $BUILD_DIR), and checks with osslsigncode verify, against that
# certificate, that the four programs (deployed and in the zip) and the
# installer carry a valid signature of it, that a file it did not sign (a
# Qt DLL) fails the same check, and that SHA256SUMS matches the files.
# No time-stamp server is asked (KAVEL_SIGN_TIMESTAMP_URL is cleared).
set -eu
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build-windows-signed}
for tool in openssl osslsigncode; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "check-signing: $tool is missing (tools/windows/install-packages.sh installs it)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-signing: $*" >&2; exit 1; }

subject="KAVEL NT Logger test signing"
echo "== A self-signed code-signing certificate: $subject"
openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -nodes -subj "/CN=$subject/O=KAVEL" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/openssl.log" || {
    cat "$work/openssl.log" >&2; fail "openssl could not make the certificate"; }
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -name "$subject" \
    -out "$work/test.pfx" -passout "pass:$password"

KAVEL_SIGN_PFX=$work/test.pfx KAVEL_SIGN_PASSWORD=$password KAVEL_SIGN_TIMESTAMP_URL="" BUILD_DIR=$BUILD_DIR \
    tools/package-windows.sh

# signed FILE: FILE carries a valid signature by the test certificate.
signed() {
    osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1 &&
        grep -q "^Signature verification: ok" "$work/verify.log" &&
        grep -q "Subject: /CN=$subject/O=KAVEL" "$work/verify.log"
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
name=kavel-nt-logger-$version-win64
mkdir "$work/zip"
unzip -q "$BUILD_DIR/$name.zip" -d "$work/zip"
echo "== osslsigncode verify, against the test certificate"
for file in "$BUILD_DIR/$name.msi" "$BUILD_DIR/$name"/*.exe "$work/zip/$name"/*.exe; do
    signed "$file" || { cat "$work/verify.log" >&2; fail "$file: no valid signature"; }
    echo "   signed: ${file#"$work/zip/"}"
done
[ "$(ls "$BUILD_DIR/$name"/*.exe | wc -l)" -eq 4 ] || fail "not four programs in $BUILD_DIR/$name"
# The check itself: what was not signed fails it.
! signed "$BUILD_DIR/$name/Qt5Core.dll" || fail "an unsigned file passed the check"
echo "   not signed, as expected: Qt5Core.dll"

echo "== SHA256SUMS"
(cd "$BUILD_DIR" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS does not match"
echo "Signing checked: the installer and the four programs verify; SHA256SUMS matches."

#!/usr/bin/env bash
# The Debian package as a user gets it: made by scripts/package.sh from the
# build (lintian must report no error), holding what it must, unpacked into a
# scratch root and its console program run there against the simulated
# controller. Its checksum in SHA256SUMS beside it, signed with a throwaway
# OpenPGP key (throwaway-keys.sh) as a vendor signs it: gpg --verify accepts
# the signature, and one changed byte in SHA256SUMS or in the package fails
# the check. Made without a key, it says that SHA256SUMS is unsigned.
#   package_test.sh <source dir> <build dir>
set -euo pipefail
top=${1:?usage: package_test.sh <source dir> <build dir>}
build=${2:?usage: package_test.sh <source dir> <build dir>}
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$top/scripts/signing.sh"
unset "${qx17_signing_variables[@]}"

root=$(mktemp -d /tmp/qx17-package.XXXXXX)
keys=$root/keys
cleanup() {
  [ ! -d "$keys/gnupg" ] || GNUPGHOME=$keys/gnupg gpgconf --kill gpg-agent 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
bash "$top/tests/packaging/throwaway-keys.sh" "$keys"
signed=$(GNUPGHOME=$keys/gnupg QX17_GPG_KEY=$(cat "$keys/gnupg/fingerprint") \
  QX17_BUILD_DIR="$build" bash "$top/scripts/package.sh" --no-build 2>&1) || fail "package.sh with a key failed: $signed"
deb=$(ls -t "$build"/qx17-updater_*_amd64.deb | head -n1)
grep -qF "SHA256SUMS ($(basename "$deb")) signed with OpenPGP key $(cat "$keys/gnupg/fingerprint")" <<<"$signed" \
  || fail "package.sh does not say that it signed SHA256SUMS: $signed"
[ "$(awk '{print $2}' "$build/SHA256SUMS")" = "$(basename "$deb")" ] || fail "SHA256SUMS names $(cat "$build/SHA256SUMS")"
# As a user checks what was downloaded into one folder.
mkdir "$root/download"
cp "$deb" "$build/SHA256SUMS" "$build/SHA256SUMS.asc" "$root/download/"
export GNUPGHOME=$keys/gnupg
(cd "$root/download" && gpg --batch --quiet --verify SHA256SUMS.asc SHA256SUMS 2>/dev/null && sha256sum -c --quiet SHA256SUMS) \
  || fail "gpg --verify or sha256sum -c refuses the signed package"
cp "$root/download/SHA256SUMS" "$root/SHA256SUMS.changed"
bash "$top/tests/packaging/change-one-byte.sh" "$root/SHA256SUMS.changed" 0
if gpg --batch --quiet --verify "$root/download/SHA256SUMS.asc" "$root/SHA256SUMS.changed" 2>/dev/null; then
  fail "gpg --verify accepts a SHA256SUMS with one byte changed"
fi
unset GNUPGHOME
bash "$top/tests/packaging/change-one-byte.sh" "$root/download/$(basename "$deb")" \
  $(($(stat -c %s "$deb") / 2))
if (cd "$root/download" && sha256sum -c --quiet SHA256SUMS >/dev/null 2>&1); then
  fail "sha256sum -c accepts a package with one byte changed"
fi

unsigned=$(QX17_BUILD_DIR="$build" bash "$top/scripts/package.sh" --no-build 2>&1) || fail "package.sh failed: $unsigned"
echo "$unsigned"
grep -qF "SHA256SUMS ($(basename "$deb")) is unsigned" <<<"$unsigned" || fail "package.sh does not say that SHA256SUMS is unsigned"
[ ! -e "$build/SHA256SUMS.asc" ] || fail "package.sh without a key left SHA256SUMS.asc"
(cd "$build" && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c refuses the unsigned package's SHA256SUMS"
deb=$(ls -t "$build"/qx17-updater_*_amd64.deb | head -n1)
version=$(dpkg-deb --field "$deb" Version)
[ "$(basename "$deb")" = "qx17-updater_${version}_amd64.deb" ] || fail "the package is named $(basename "$deb")"

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for wanted in ./usr/bin/qx17-updater ./usr/bin/qx17-updater-cli \
    ./usr/lib/udev/rules.d/70-qx17-updater.rules ./usr/share/applications/qx17-updater.desktop \
    ./usr/share/icons/hicolor/32x32/apps/qx17-updater.png ./usr/share/icons/hicolor/256x256/apps/qx17-updater.png \
    ./usr/share/man/man1/qx17-updater-cli.1.gz ./usr/share/doc/qx17-updater/README.md \
    ./usr/share/doc/qx17-updater/copyright; do
    grep -qxF "$wanted" <<<"$contents" || fail "the package lacks $wanted"
done
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libqt6widgets6 libudev1 libxml2 libssl3; do
    grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
grep -qx './postinst' <<<"$control" || fail "no postinst to reload the udev rule"

dpkg-deb -x "$deb" "$root/tree"
# The manual page reads as one.
zcat "$root/tree/usr/share/man/man1/qx17-updater-cli.1.gz" | grep -q '^\.SH NAME' || fail "the manual page has no NAME section"

set +e
out=$(env -u QX17_SIM_SCRIPT QX17_DEVICE=simulated "$root/tree/usr/bin/qx17-updater-cli" --yes </dev/null 2>"$root/stderr")
status=$?
set -e
echo "$out" | tail -n 3
[ "$status" -eq 0 ] || fail "the installed qx17-updater-cli exited $status: $(cat "$root/stderr")"
[ "$(tail -n 1 <<<"$out")" = "Update complete, new version is FW v01.26" ] || fail "the installed program did not complete the update"
[ "$("$root/tree/usr/bin/qx17-updater" --version | head -n 1)" = "qx17-updater $version" ] || fail "the installed window program has another version"
echo "ok: $deb"

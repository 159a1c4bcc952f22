#!/usr/bin/env bash
# Builds the Debian package build/qx17-updater_<version>_amd64.deb with CPack
# (both programs, the udev rule, the desktop entry, the icons, the manual page
# of qx17-updater-cli, the README; dependencies from dpkg-shlibdeps) and checks
# it with lintian, which must report no error. Beside it, build/SHA256SUMS
# holds the package's checksum and, given an OpenPGP key (QX17_GPG_KEY,
# scripts/signing.sh), build/SHA256SUMS.asc its detached signature. The same
# commit gives the same package in every clone (scripts/check-reproducible.sh
# shows it). Installs what is missing first.
#   scripts/package.sh [--no-build]   (--no-build: package what build/ holds)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QX17_BUILD_DIR:-$top/build}
me=package
bash "$top/scripts/install-deps.sh" run package sign
. "$top/scripts/signing.sh"
# The key is checked before a build of minutes, not after it.
qx17_openpgp_settings || true
if [ "${1:-}" != --no-build ]; then
  bash "$top/scripts/build.sh"
fi
# CPack gives the members of the package's outer archive the modes of the
# files it wrote them from, so the umask of the one who packs would show.
(cd "$build" && umask 0022 && cpack --config CPackConfig.cmake -G DEB >/dev/null)
deb=$(ls -t "$build"/qx17-updater_*_amd64.deb | head -n1)
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
# lintian runs as root here (CI); errors fail, warnings are shown.
lintian --allow-root --tag-display-limit 0 "$deb" | tee "$build/lintian.txt" || true
if grep -q '^E: ' "$build/lintian.txt"; then
  echo "package: lintian reports errors" >&2
  exit 1
fi
echo "package: lintian reports no error"
qx17_checksums "$build" "$(basename "$deb")" "$(basename "$deb")"

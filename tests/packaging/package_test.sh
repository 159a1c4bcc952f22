#!/usr/bin/env bash
# The Debian package as a user gets it: made by scripts/package.sh from the
# build (lintian must report no error), holding what it must, unpacked into a
# scratch root and its console program run there against the simulated
# controller.
#   package_test.sh <source dir> <build dir>
set -euo pipefail
top=${1:?usage: package_test.sh <source dir> <build dir>}
build=${2:?usage: package_test.sh <source dir> <build dir>}
fail() { echo "FAIL: $*" >&2; exit 1; }

QX17_BUILD_DIR="$build" bash "$top/scripts/package.sh" --no-build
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

root=$(mktemp -d /tmp/qx17-package.XXXXXX)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
# The manual page reads as one.
zcat "$root/usr/share/man/man1/qx17-updater-cli.1.gz" | grep -q '^\.SH NAME' || fail "the manual page has no NAME section"

set +e
out=$(env -u QX17_SIM_SCRIPT QX17_DEVICE=simulated "$root/usr/bin/qx17-updater-cli" --yes </dev/null 2>"$root/stderr")
status=$?
set -e
echo "$out" | tail -n 3
[ "$status" -eq 0 ] || fail "the installed qx17-updater-cli exited $status: $(cat "$root/stderr")"
[ "$(tail -n 1 <<<"$out")" = "Update complete, new version is FW v01.26" ] || fail "the installed program did not complete the update"
[ "$("$root/usr/bin/qx17-updater" --version)" = "$version" ] || fail "the installed window program has another version"
echo "ok: $deb"

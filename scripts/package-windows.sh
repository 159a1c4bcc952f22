#!/usr/bin/env bash
# Makes the Windows download build-windows/qx17-updater-<version>-win64.zip
# from the Windows build: one folder of the same name holding both programs
# (stripped, as the Debian package's are), README.txt for Windows users, the
# copyright and licence that the Debian package ships, and SHA256SUMS of those
# files. The version is the project's, the one the Debian package carries.
#
# Given a code-signing certificate (scripts/signing.sh says how), both
# programs carry an Authenticode signature, and the checksums are made of the
# signed programs, the ones in the zip; given an OpenPGP key, SHA256SUMS.asc
# beside SHA256SUMS is its detached signature. Without them the download is
# made all the same, and the script says that it is unsigned. An unsigned
# download is the same, byte for byte, from every clone of one commit
# (scripts/check-reproducible.sh shows it).
#   scripts/package-windows.sh [--no-build]   (--no-build: pack what build-windows/ holds)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${QX17_WINDOWS_BUILD_DIR:-$top/build-windows}")
me=package-windows
bash "$top/scripts/install-deps.sh" windows sign
. "$top/scripts/signing.sh"
# The settings are checked before a build of minutes, not after it.
sign_programs=0
if qx17_authenticode_settings; then
  sign_programs=1
fi
qx17_openpgp_settings || true
if [ "${1:-}" != --no-build ]; then
  bash "$top/scripts/build-windows.sh"
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package-windows: no project version in $build/CMakeCache.txt" >&2; exit 1; }
changelog_version=$(dpkg-parsechangelog -l "$top/packaging/changelog" -SVersion)
if [ "$changelog_version" != "$version" ]; then
  echo "package-windows: the build is version $version, packaging/changelog's newest entry $changelog_version" >&2
  exit 1
fi
name=qx17-updater-$version-win64
zip=$build/$name.zip
# The same build packs into the same zip: the programs' headers and every
# file's date are the build's (the commit's time, cmake/reproducible.cmake),
# the modes are fixed, the zip stores no extra attributes (owner, other
# times), and its files come in a fixed order.
epoch=$(sed -n 's/^QX17_SOURCE_DATE_EPOCH:INTERNAL=//p' "$build/CMakeCache.txt")
[ -n "$epoch" ] || { echo "package-windows: no QX17_SOURCE_DATE_EPOCH in $build/CMakeCache.txt; configure it again" >&2; exit 1; }

# A run that fails while packing leaves no download, so that an older one is
# not taken for it.
rm -f "$zip"
stage=$(mktemp -d "$build/package-windows.XXXXXX")
trap 'rm -rf "$stage"' EXIT
dir=$stage/$name
mkdir "$dir"
mkdir "$stage/stripped"
# Each program with the name Windows shows for it when it asks about a signed one.
for entry in "qx17-updater.exe|QX17 Updater" "qx17-updater-cli.exe|QX17 Updater (console)"; do
  program=${entry%%|*}
  [ -f "$build/bin/$program" ] || { echo "package-windows: $build/bin/$program is missing" >&2; exit 1; }
  # strip writes the time into the PE header, SOURCE_DATE_EPOCH's if set.
  SOURCE_DATE_EPOCH=$epoch x86_64-w64-mingw32-strip -o "$stage/stripped/$program" "$build/bin/$program"
  if [ "$sign_programs" = 1 ]; then
    qx17_authenticode_sign "$stage/stripped/$program" "$dir/$program" "${entry#*|}"
  else
    mv "$stage/stripped/$program" "$dir/$program"
  fi
done
if [ "$sign_programs" = 1 ]; then
  echo "package-windows: both programs signed (Authenticode, SHA-256) by $(qx17_authenticode_signer "$dir/qx17-updater.exe")${QX17_SIGN_TIMESTAMP_URL:+, time-stamped by $QX17_SIGN_TIMESTAMP_URL}"
else
  echo "package-windows: the programs are unsigned: no code-signing certificate given (QX17_SIGN_PKCS12, or QX17_SIGN_CERT and QX17_SIGN_KEY); Windows will call their publisher unknown"
fi
# Text for Notepad: CR LF line ends, which every Windows shows as lines.
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$top/packaging/windows/README.txt" >"$dir/README.txt"
sed -e 's/$/\r/' "$top/packaging/copyright" >"$dir/copyright.txt"
qx17_checksums "$dir" "the zip's files" qx17-updater.exe qx17-updater-cli.exe README.txt copyright.txt
files=("$name/" "$name/qx17-updater.exe" "$name/qx17-updater-cli.exe" "$name/README.txt" "$name/copyright.txt"
       "$name/SHA256SUMS")
[ ! -f "$dir/SHA256SUMS.asc" ] || files+=("$name/SHA256SUMS.asc")

# The modes as well, whatever the umask of the one who packs.
chmod 0755 "$dir" "$dir"/*.exe
chmod 0644 "$dir"/*.txt "$dir"/SHA256SUMS*
find "$dir" -exec touch -h -d "@$epoch" {} +
rm -f "$zip"
(cd "$stage" && TZ=UTC zip -q -X -9 "$zip" "${files[@]}")
echo "package-windows: $zip ($(du -h "$zip" | cut -f1))"

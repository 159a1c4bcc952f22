#!/usr/bin/env bash
# The Windows download as a user gets it: made by scripts/package-windows.sh
# from this build, named and versioned as the Debian package is, holding the
# files it must and no others, its checksums right, its README telling what
# the programs take, and its programs running under Wine.
#   package_test.sh <source dir> <build dir> <wine-run.sh>
set -euo pipefail
top=${1:?usage: package_test.sh <source dir> <build dir> <wine-run.sh>}
build=${2:?usage: package_test.sh <source dir> <build dir> <wine-run.sh>}
wine_run=${3:?usage: package_test.sh <source dir> <build dir> <wine-run.sh>}
fail() { echo "FAIL: $*" >&2; exit 1; }

QX17_WINDOWS_BUILD_DIR="$build" bash "$top/scripts/package-windows.sh" --no-build
# The Debian package takes its version from the same project version and
# checks it against the changelog; the zip must carry the same one.
version=$(dpkg-parsechangelog -l "$top/packaging/changelog" -SVersion)
name=qx17-updater-$version-win64
zip=$build/$name.zip
[ -f "$zip" ] || fail "no $zip: $(ls "$build"/*.zip 2>/dev/null)"

listing=$(zipinfo -1 "$zip" | sort)
expected=$(printf '%s\n' "$name/" "$name/qx17-updater.exe" "$name/qx17-updater-cli.exe" "$name/README.txt" \
  "$name/copyright.txt" "$name/SHA256SUMS" | sort)
[ "$listing" = "$expected" ] || fail "the zip holds
$listing
instead of
$expected"

work=$(mktemp -d /tmp/qx17-zip.XXXXXX)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
dir=$work/$name
(cd "$dir" && sha256sum -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS fails"
[ "$(awk '{print $2}' "$dir/SHA256SUMS" | sort | tr '\n' ' ')" = \
  "README.txt copyright.txt qx17-updater-cli.exe qx17-updater.exe " ] || fail "SHA256SUMS does not name every file"

# The text files read as lines in Notepad: every line ends in CR LF.
for text in README.txt copyright.txt; do
  if grep -qv $'\r$' "$dir/$text"; then fail "$text has a line without CR LF"; fi
done
diff <(tr -d '\r' <"$dir/copyright.txt") "$top/packaging/copyright" >/dev/null \
  || fail "copyright.txt is not the Debian package's copyright"

readme=$(tr -d '\r' <"$dir/README.txt")
# The README tells how to check the checksums on both sides, how to reach
# the boot loader in the words the other README uses, and every option the
# program's own usage lists, from the packed (stripped) program itself.
boot_loader="hold two of its buttons while plugging it in"
grep -qF -- "$boot_loader" <<<"$(tr '\n' ' ' <"$top/README.md" | tr -s ' ')" \
  || fail "README.md no longer says '$boot_loader'; say it the same way in packaging/windows/README.txt"
for wanted in "QX17 Updater $version for Windows" "certutil -hashfile" "sha256sum -c SHA256SUMS" "$boot_loader"; do
  grep -qF -- "$wanted" <<<"$(tr '\n' ' ' <<<"$readme" | tr -s ' ')" || fail "README.txt lacks '$wanted'"
done
usage=$(bash "$wine_run" "$dir/qx17-updater-cli.exe" --help </dev/null | tr -d '\r') \
  || fail "the packed qx17-updater-cli.exe --help failed"
options=$(sed -n 's/^  \(-[-a-z?]*\).*/\1/p' <<<"$usage")
[ -n "$options" ] || fail "no options found in the program's usage:
$usage"
for option in $options; do
  grep -qE -- "^  $option( |,|\[)" <<<"$readme" || fail "README.txt does not describe $option"
done
for status in 0 1 2 3 4 5 6; do
  grep -qE "^  $status  " <<<"$readme" || fail "README.txt does not give exit status $status"
done
shown=$(bash "$wine_run" "$dir/qx17-updater-cli.exe" --version </dev/null | tr -d '\r')
[ "$shown" = "$version" ] || fail "the packed program says its version is '$shown', the zip $version"

# The same build packs into the same bytes.
first=$(sha256sum <"$zip")
QX17_WINDOWS_BUILD_DIR="$build" bash "$top/scripts/package-windows.sh" --no-build >/dev/null
[ "$(sha256sum <"$zip")" = "$first" ] || fail "packing the same build twice gives two different zips"
echo "ok: $zip"

#!/usr/bin/env bash
# The Windows download as a user gets it: made by scripts/package-windows.sh
# from this build, named and versioned as the Debian package is, holding the
# files it must and no others, its checksums right, its README telling what
# the programs take, and its programs running under Wine.
#
# Signed as a vendor signs it, with keys made for this run alone
# (tests/packaging/throwaway-keys.sh) and a time-stamping service on the
# loopback interface: osslsigncode, trusting only the throwaway root, accepts
# both programs and their time stamps, one changed byte fails that check and
# gpg's of SHA256SUMS, the signed programs are the unsigned ones with a
# signature and no other change, they run under Wine and the planted DLLs stay
# unloaded. Settings that can't be used are refused before anything is
# packed, and no password shows in what the script prints. Unsigned, it says
# so.
#   package_test.sh <source dir> <build dir> <wine-run.sh> <planted.dll> <window driver.exe>
set -euo pipefail
# One virtual display for every program run here, the planted DLL test's
# window among them: Wine's desktop starts on the display of the first
# program of a server that makes a window, and the console program makes a
# hidden one (planted_dll_test.sh says more).
if [ -z "${QX17_PLANTED_DISPLAY:-}" ]; then
  QX17_PLANTED_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
usage="usage: package_test.sh <source dir> <build dir> <wine-run.sh> <planted.dll> <window driver.exe>"
top=${1:?$usage}
build=${2:?$usage}
wine_run=${3:?$usage}
planted_dll=${4:?$usage}
window_driver=${5:?$usage}
fail() { echo "FAIL: $*" >&2; exit 1; }

# No signing setting may come from the caller's environment into the
# unsigned runs.
. "$top/scripts/signing.sh"
unset "${qx17_signing_variables[@]}"
pack() {
  QX17_WINDOWS_BUILD_DIR="$build" bash "$top/scripts/package-windows.sh" --no-build
}

packed=$(pack 2>&1) || fail "package-windows.sh failed: $packed"
echo "$packed"
grep -q "the programs are unsigned" <<<"$packed" || fail "an unsigned download does not say that its programs are unsigned"
grep -q "SHA256SUMS (the zip's files) is unsigned" <<<"$packed" || fail "an unsigned download does not say that SHA256SUMS is unsigned"
# The Debian package takes its version from the same project version and
# checks it against the changelog; the zip must carry the same one.
version=$(dpkg-parsechangelog -l "$top/packaging/changelog" -SVersion)
name=qx17-updater-$version-win64
zip=$build/$name.zip
[ -f "$zip" ] || fail "no $zip: $(ls "$build"/*.zip 2>/dev/null)"
first=$(sha256sum <"$zip")

listing=$(zipinfo -1 "$zip" | sort)
expected=$(printf '%s\n' "$name/" "$name/qx17-updater.exe" "$name/qx17-updater-cli.exe" "$name/README.txt" \
  "$name/copyright.txt" "$name/SHA256SUMS" | sort)
[ "$listing" = "$expected" ] || fail "the zip holds
$listing
instead of
$expected"

work=$(mktemp -d /tmp/qx17-zip.XXXXXX)
keys=$work/keys
tsa_pid=
cleanup() {
  [ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null || true
  [ ! -d "$keys/gnupg" ] || GNUPGHOME=$keys/gnupg gpgconf --kill gpg-agent 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
unzip -q "$zip" -d "$work/unsigned"
dir=$work/unsigned/$name
for program in qx17-updater.exe qx17-updater-cli.exe; do
  if osslsigncode verify -in "$dir/$program" >/dev/null 2>&1; then fail "the unsigned $program has a signature"; fi
done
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
for wanted in "QX17 Updater $version for Windows" "certutil -hashfile" "sha256sum -c SHA256SUMS" "$boot_loader" \
    "Digital Signatures" "Get-AuthenticodeSignature" "gpg --verify SHA256SUMS.asc SHA256SUMS"; do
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
for status in 0 1 2 3 4 5 6 7; do
  grep -qE "^  $status  " <<<"$readme" || fail "README.txt does not give exit status $status"
done
shown=$(bash "$wine_run" "$dir/qx17-updater-cli.exe" --version </dev/null | tr -d '\r' | head -n 1)
[ "$shown" = "qx17-updater-cli $version" ] || fail "the packed program says its version is '$shown', the zip $version"

# Settings that can't be used stop the script before it packs, with a reason
# (status 2), and the password given never shows.
bash "$top/tests/packaging/throwaway-keys.sh" "$keys"
password=$(cat "$keys/signer.password")
inside=
if [[ "$(realpath "$build")/" == "$(realpath "$top")/"* ]]; then
  inside=$(mktemp -d "$build/key-inside-the-tree.XXXXXX")
  cp "$keys/signer.key" "$inside/signer.key"
fi
refusals=(
  "QX17_SIGN_CERT=$keys/signer-chain.pem|go together"
  "QX17_SIGN_PKCS12=$keys/signer.p12 QX17_SIGN_KEY=$keys/signer.key|both set"
  "QX17_SIGN_PKCS12=$keys/signer.p12 QX17_SIGN_PASSWORD=$password QX17_SIGN_PASSWORD_FILE=$keys/signer.password|both set"
  "QX17_SIGN_PASSWORD=$password|no certificate"
  "QX17_SIGN_PKCS12=$keys/missing.p12|no readable file"
  "QX17_SIGN_PKCS12=$keys/signer.p12 QX17_SIGN_TIMESTAMP_URL=ftp://127.0.0.1/|no http"
  "GNUPGHOME=$keys/gnupg QX17_GPG_KEY=nobody@example.org|no secret key"
)
[ -z "$inside" ] || refusals+=("QX17_SIGN_CERT=$keys/signer-chain.pem QX17_SIGN_KEY=$inside/signer.key|inside the source tree")
for refusal in "${refusals[@]}"; do
  read -ra assignments <<<"${refusal%|*}"
  set +e
  said=$(env "${assignments[@]}" QX17_WINDOWS_BUILD_DIR="$build" bash "$top/scripts/package-windows.sh" --no-build 2>&1)
  status=$?
  set -e
  [ "$status" = 2 ] || fail "package-windows.sh with ${refusal%|*} exited $status, not 2: $said"
  grep -qF -- "${refusal#*|}" <<<"$said" || fail "package-windows.sh with ${refusal%|*} said '$said', not '${refusal#*|}'"
  if grep -qF -- "$password" <<<"$said"; then fail "package-windows.sh printed the password: $said"; fi
done
[ -z "$inside" ] || rm -rf "$inside"
set +e
said=$(QX17_SIGN_PKCS12=$keys/signer.p12 QX17_SIGN_PASSWORD=not-$password pack 2>&1)
status=$?
set -e
[ "$status" != 0 ] || fail "package-windows.sh signed with a wrong password"
if grep -qF -- "$password" <<<"$said"; then fail "package-windows.sh printed the password: $said"; fi

# Signed: the PKCS#12 file with the password from the environment, a time
# stamp for each program, and the checksums' OpenPGP signature.
python3 "$top/tests/packaging/tsa_server.py" "$keys" >"$work/tsa.url" &
tsa_pid=$!
for _ in $(seq 50); do [ -s "$work/tsa.url" ] && break; sleep 0.1; done
tsa=$(head -n 1 "$work/tsa.url")
[ -n "$tsa" ] || fail "the time-stamping service did not start"
signed=$(QX17_SIGN_PKCS12=$keys/signer.p12 QX17_SIGN_PASSWORD=$password QX17_SIGN_TIMESTAMP_URL=$tsa \
  GNUPGHOME=$keys/gnupg QX17_GPG_KEY=$(cat "$keys/gnupg/fingerprint") pack 2>&1) || fail "signing failed: $signed"
echo "$signed"
if grep -qF -- "$password" <<<"$signed"; then fail "package-windows.sh printed the password: $signed"; fi
grep -qF "signed (Authenticode, SHA-256) by /O=QX17 test/CN=QX17 Updater developers, time-stamped by $tsa" <<<"$signed" \
  || fail "package-windows.sh does not name the signer and the time-stamping service: $signed"
[ "$(zipinfo -1 "$zip" | sort)" = "$(printf '%s\n' "$expected" "$name/SHA256SUMS.asc" | sort)" ] \
  || fail "the signed zip holds $(zipinfo -1 "$zip" | tr '\n' ' ')"
unzip -q "$zip" -d "$work/signed"
sdir=$work/signed/$name
(cd "$sdir" && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c fails on the signed download"
export GNUPGHOME=$keys/gnupg
gpg --batch --quiet --verify "$sdir/SHA256SUMS.asc" "$sdir/SHA256SUMS" 2>/dev/null || fail "gpg --verify refuses SHA256SUMS.asc"
for program in qx17-updater.exe qx17-updater-cli.exe; do
  verified=$(osslsigncode verify -CAfile "$keys/root-ca.pem" -TSA-CAfile "$keys/root-ca.pem" -in "$sdir/$program" 2>&1) \
    || fail "osslsigncode verify refuses the signed $program: $verified"
  grep -q "Timestamp Server Signature verification: ok" <<<"$verified" || fail "the signed $program has no valid time stamp: $verified"
  # Signing adds the signature and nothing else: without it the program is
  # the unsigned one, so a signed download can be checked against a build.
  osslsigncode remove-signature -in "$sdir/$program" -out "$work/$program.bare" >/dev/null
  cmp -s "$work/$program.bare" "$dir/$program" || fail "the signed $program without its signature is not the unsigned program"
done
# One changed byte, in the middle of a program (its code) or in SHA256SUMS,
# and the check fails.
cp "$sdir/qx17-updater-cli.exe" "$work/changed.exe"
bash "$top/tests/packaging/change-one-byte.sh" "$work/changed.exe" $(($(stat -c %s "$work/changed.exe") / 2))
if osslsigncode verify -CAfile "$keys/root-ca.pem" -in "$work/changed.exe" >/dev/null 2>&1; then
  fail "osslsigncode verify accepts a program with one byte changed"
fi
cp "$sdir/SHA256SUMS" "$work/SHA256SUMS"
bash "$top/tests/packaging/change-one-byte.sh" "$work/SHA256SUMS" 0
if gpg --batch --quiet --verify "$sdir/SHA256SUMS.asc" "$work/SHA256SUMS" 2>/dev/null; then
  fail "gpg --verify accepts a SHA256SUMS with one byte changed"
fi
unset GNUPGHOME
kill "$tsa_pid"
tsa_pid=
# The signed programs run as the unsigned ones do, and take no DLL planted
# beside them.
shown=$(bash "$wine_run" "$sdir/qx17-updater-cli.exe" --version </dev/null | tr -d '\r' | head -n 1)
[ "$shown" = "qx17-updater-cli $version" ] || fail "the signed qx17-updater-cli.exe says its version is '$shown'"
bash "$top/tests/windows/planted_dll_test.sh" "$wine_run" "$planted_dll" "$window_driver" "$sdir/qx17-updater.exe" \
  "$sdir/qx17-updater-cli.exe" "$work/planted" || fail "the planted DLL test fails for the signed programs"

# A certificate and key as PEM files, the chain beside the certificate.
QX17_SIGN_CERT=$keys/signer-chain.pem QX17_SIGN_KEY=$keys/signer.key pack >/dev/null || fail "signing with PEM files failed"
unzip -q -o "$zip" "$name/qx17-updater.exe" -d "$work/pem"
osslsigncode verify -CAfile "$keys/root-ca.pem" -in "$work/pem/$name/qx17-updater.exe" >/dev/null 2>&1 \
  || fail "osslsigncode verify refuses the program signed with PEM files"

# Last, the unsigned download again, which the build folder keeps: the same
# build packs into the same bytes.
pack >/dev/null
[ "$(sha256sum <"$zip")" = "$first" ] || fail "packing the same build twice gives two different zips"
echo "ok: $zip"

#!/usr/bin/env bash
# Shows that one commit builds into the same bytes twice: the Debian package
# and the unsigned Windows download, each made in two fresh clones of the
# commit that differ in everything that must not matter. The second clone
# lies at another depth under another name, is made and built later, with
# another umask, time zone and locale, and without ccache, so that no object
# comes from the first clone's compilations. Each clone runs the scripts a
# release is made with (scripts/build.sh and scripts/package.sh,
# scripts/build-windows.sh and scripts/package-windows.sh), building the
# programs without the tests. Then every file is compared; for one that
# differs the script names the member of the package or zip that differs and
# the first byte where, and adds diffoscope's report.
#   scripts/check-reproducible.sh [--quick] [COMMIT]
# COMMIT defaults to HEAD. --quick (what CI runs) builds the second clone
# through ccache too, in the caller's locale as the first (ccache's hash
# holds it), so that it compiles nothing the first did: about a minute
# instead of several. All it can't see then is a name of the compilation
# folder written into an object, which the cache would hand on unchanged;
# every other difference shows (dates, modes, order, the links, the
# generated files, the packing). The clones go to a new folder under
# QX17_REPRODUCIBLE_DIR (default /tmp), removed after a success and kept
# after a failure for a closer look. Signing settings are ignored:
# signatures differ by their time by design, and the signed programs are the
# unsigned ones with their signatures added (tests/windows/package_test.sh).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/scripts/timing.sh"
usage="usage: scripts/check-reproducible.sh [--quick] [COMMIT]"
case "${1:-}" in
  -h | --help) echo "$usage"; sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
  -*) [ "$1" = --quick ] || { echo "check-reproducible: unknown option $1" >&2; echo "$usage" >&2; exit 2; } ;;
esac
quick=0
if [ "${1:-}" = --quick ]; then
  quick=1
  shift
fi
[ $# -le 1 ] || { echo "$usage" >&2; exit 2; }
commit=$(git -C "$top" rev-parse --verify --quiet "${1:-HEAD}^{commit}") || { echo "check-reproducible: no commit ${1:-HEAD}" >&2; exit 2; }
bash "$top/scripts/install-deps.sh" run test windows package sign reproducible
if [ -n "$(git -C "$top" status --porcelain --untracked-files=no)" ]; then
  echo "check-reproducible: note: this clone has uncommitted changes; the check builds commit ${commit:0:12} without them"
fi

work=$(mktemp -d "${QX17_REPRODUCIBLE_DIR:-/tmp}/qx17-reproducible.XXXXXX")
first=$work/first/qx17-updater
second=$work/second/elsewhere/deeper/updater-clone
# What the caller's environment must not bring into the clones' builds.
. "$top/scripts/signing.sh"
settings=("${qx17_signing_variables[@]}" SOURCE_DATE_EPOCH QX17_BUILD_DIR QX17_WINDOWS_BUILD_DIR)

# build_clone DIR UMASK TZ LOCALE NO_CCACHE: clones the commit into DIR and
# makes both packages there (in LOCALE, or the caller's when it is empty;
# without ccache when NO_CCACHE is 1); its output goes to DIR.log.
build_clone() {
  local dir=$1 mask=$2 zone=$3 locale=$4 no_ccache=$5 extra=()
  [ -z "$locale" ] || extra+=(LC_ALL="$locale")
  [ "$no_ccache" = 0 ] || extra+=(CCACHE_DISABLE=1)
  mkdir -p "$(dirname "$dir")"
  qx17_step_begin
  (
    umask "$mask"
    git clone --quiet --no-hardlinks --no-checkout "$top" "$dir"
    git -C "$dir" checkout --quiet --detach "$commit"
    cd "$dir"
    env "${settings[@]/#/--unset=}" -u CCACHE_DISABLE TZ="$zone" "${extra[@]}" \
      bash -c 'bash scripts/build.sh -DQX17_BUILD_TESTS=OFF -DQX17_BUILD_BENCH=OFF &&
               bash scripts/package.sh --no-build &&
               bash scripts/build-windows.sh -DQX17_BUILD_TESTS=OFF &&
               bash scripts/package-windows.sh --no-build'
  ) >"$dir.log" 2>&1 || { echo "check-reproducible: the build in $dir failed; the end of $dir.log:" >&2; tail -n 30 "$dir.log" >&2; exit 1; }
  qx17_step_end "built and packed in $dir$([ "$no_ccache" = 1 ] && echo ", without ccache")"
}

echo "check-reproducible: commit $commit, two clones in $work"
# The first clone in the caller's locale, in which the caller's own builds
# filled ccache; the second, when it compiles everything anyway, in another.
build_clone "$first" 0022 UTC "" 0
if [ "$quick" = 1 ]; then
  build_clone "$second" 0002 Pacific/Chatham "" 0
else
  other_locale=C
  [ "${LC_ALL:-${LANG:-C}}" != C ] || other_locale=C.UTF-8
  build_clone "$second" 0002 Pacific/Chatham "$other_locale" 1
fi

# explain A B: where two files of the same name differ.
explain() {
  local a=$1 b=$2 x=$work/explain/a y=$work/explain/b
  rm -rf "$work/explain"
  mkdir -p "$x" "$y"
  case "$a" in
    *.deb)
      (cd "$x" && ar x "$a") && (cd "$y" && ar x "$b")
      for member in "$x"/*; do
        cmp -s "$member" "$y/$(basename "$member")" || echo "  the package's member $(basename "$member") differs"
      done
      for side in "$x" "$y"; do
        mkdir "$side/data" "$side/control"
        tar -xf "$side"/data.tar.* -C "$side/data"
        tar -xf "$side"/control.tar.* -C "$side/control"
      done
      diff <(tar -tvf "$x"/data.tar.* --full-time) <(tar -tvf "$y"/data.tar.* --full-time) | sed 's/^/    /' || true
      ;;
    *.zip)
      unzip -q "$a" -d "$x" && unzip -q "$b" -d "$y"
      diff <(zipinfo -T -l "$a" | sed 1d) <(zipinfo -T -l "$b" | sed 1d) | sed 's/^/    /' || true
      ;;
    *) cp "$a" "$x/" && cp "$b" "$y/" ;;
  esac
  (cd "$x" && find . -type f | sort) | while read -r file; do
    if [ ! -f "$y/$file" ]; then
      echo "  ${file#./} is missing from the second"
    elif ! cmp -s "$x/$file" "$y/$file"; then
      echo "  ${file#./} differs: $(cmp "$x/$file" "$y/$file" | sed 's/.* differ: //'), $(cmp -l "$x/$file" "$y/$file" | wc -l) bytes in all"
    fi
  done
  if command -v diffoscope >/dev/null; then
    echo "  diffoscope (first 200 lines):"
    diffoscope --no-progress --text - "$a" "$b" 2>&1 | head -n 200 | sed 's/^/    /' || true
  fi
}

status=0
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$first/build/CMakeCache.txt")
for file in "build/qx17-updater_${version}_amd64.deb" build/SHA256SUMS "build-windows/qx17-updater-$version-win64.zip"; do
  if [ ! -f "$first/$file" ] || [ ! -f "$second/$file" ]; then
    echo "check-reproducible: $file was not made in both clones"
    status=1
  elif cmp -s "$first/$file" "$second/$file"; then
    echo "check-reproducible: the same: $file ($(stat -c %s "$first/$file") bytes, SHA-256 $(sha256sum <"$first/$file" | cut -c1-64))"
  else
    echo "check-reproducible: DIFFERS: $file"
    explain "$first/$file" "$second/$file"
    status=1
  fi
done
if [ "$status" = 0 ]; then
  rm -rf "$work"
  echo "check-reproducible: commit ${commit:0:12} builds into the same bytes twice"
else
  echo "check-reproducible: the clones and their logs stay in $work"
fi
exit "$status"

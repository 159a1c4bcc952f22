#!/usr/bin/env bash
# Cross-builds the Windows programs on this Linux machine with MinGW-w64 into
# build-windows/ (programs in build-windows/bin/): every program one
# self-contained .exe that imports only system DLLs (preset "windows";
# QX17_WINDOWS_BUILD_DIR builds elsewhere). Extra arguments go to CMake's
# configure step.
#
# Its libraries come from Debian's own sources, built once and kept in
# build-windows/deps/:
#   - libxml2: the source package of the pinned version below, downloaded with
#     apt through a private configuration under deps/apt (the machine's own apt
#     sources, lists and cache are not touched), built static;
#   - GoogleTest: the source that libgtest-dev installs in /usr/src/googletest.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QX17_WINDOWS_BUILD_DIR:-$top/build-windows}
deps=$build/deps
prefix=$deps/prefix
toolchain=$top/cmake/mingw-w64-x86_64-posix.cmake

# The libxml2 the Windows programs are built with: bookworm's, the same release
# as the Linux build's libxml2-dev. When Debian replaces it with a newer
# revision (a security update), the old one can no longer be downloaded and
# this build stops here; move the pin to the new revision then.
libxml2_version=2.9.14+dfsg-1.3~deb12u6

. "$top/scripts/presets.sh"
. "$top/scripts/timing.sh"
bash "$top/scripts/install-deps.sh" run test windows
mkdir -p "$deps"
# The libraries' builds go through ccache too, as the project's own do
# (CMakeLists.txt), so that a fresh clone finds them compiled.
launcher=()
if command -v ccache >/dev/null; then
  for lang in C CXX; do
    launcher+=("-DCMAKE_${lang}_COMPILER_LAUNCHER=env;CCACHE_BASEDIR=$top;CCACHE_NOHASHDIR=1;ccache")
  done
fi

# Each library is built once; a stamp holds what was built and how, so a changed
# pin, flags or GoogleTest source is rebuilt.
stamp_matches() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }

build_libxml2() {
  local stamp=$prefix/.libxml2 apt=$deps/apt src=$deps/libxml2-src
  # libxml2 names its own source files in messages (__FILE__). They are
  # written relative to its build folder, as ccache hands them to the
  # compiler, so that the programs hold no clone's folder, with ccache or
  # without it (cmake/reproducible.cmake does the same for the project's own).
  local maps="-ffile-prefix-map=$deps/=../ -ffile-prefix-map=$deps/libxml2-build/="
  stamp_matches "$stamp" "$libxml2_version $maps" && return 0
  echo "build-windows: libxml2 $libxml2_version from Debian's source package"
  qx17_step_begin

  # A private apt: the system's package sources as deb-src entries, with lists
  # and a cache of their own.
  rm -rf "$apt" "$src"
  mkdir -p "$apt/etc/sources.list.d" "$apt/etc/preferences.d" "$apt/lists/partial" \
           "$apt/cache/archives/partial" "$src"
  : > "$apt/etc/sources.list"
  local found=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f" > "$apt/etc/sources.list.d/$(basename "$f")"
    found=1
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list > "$apt/etc/sources.list"
    [ -s "$apt/etc/sources.list" ] && found=1
  fi
  if [ "$found" = 0 ]; then
    echo "build-windows: no apt sources found in /etc/apt to download libxml2's source from" >&2
    exit 1
  fi
  local -a apt_opts=(
    -o "Dir::Etc::SourceList=$apt/etc/sources.list"
    -o "Dir::Etc::SourceParts=$apt/etc/sources.list.d"
    -o "Dir::Etc::Preferences=$apt/etc/preferences"
    -o "Dir::Etc::PreferencesParts=$apt/etc/preferences.d"
    -o "Dir::State::Lists=$apt/lists"
    -o "Dir::Cache=$apt/cache"
    # The download runs as the user that runs this script; apt's sandbox user
    # could not write into this folder.
    -o "APT::Sandbox::User=$(id -un)"
  )
  apt-get "${apt_opts[@]}" -q update >/dev/null
  # apt checks the files against the signed Release and Sources indexes.
  if ! (cd "$src" && apt-get "${apt_opts[@]}" -q source --download-only "libxml2=$libxml2_version" >/dev/null); then
    echo "build-windows: libxml2 $libxml2_version can't be downloaded; the archive now has:" >&2
    apt-cache "${apt_opts[@]}" showsrc libxml2 | sed -n 's/^Version: /  /p' >&2
    echo "build-windows: move libxml2_version in $0 to the bookworm release above" >&2
    exit 1
  fi
  local dsc=$src/libxml2_${libxml2_version#*:}.dsc
  local got
  got=$(sed -n 's/^Version: //p' "$dsc")
  if [ "$got" != "$libxml2_version" ]; then
    echo "build-windows: downloaded libxml2 $got, not the pinned $libxml2_version" >&2
    exit 1
  fi
  dpkg-source --no-check -x "$dsc" "$src/libxml2" >/dev/null

  # Only what the descriptor loader uses: parsing from memory and XPath. No
  # network, no compression, no character set library (descriptors are UTF-8).
  cmake -S "$src/libxml2" -B "$deps/libxml2-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$maps" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "${launcher[@]}" \
    -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_LZMA=OFF \
    -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF \
    -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_MODULES=OFF \
    -DLIBXML2_WITH_XPATH=ON -DLIBXML2_WITH_TREE=ON >/dev/null
  cmake --build "$deps/libxml2-build" -j2 >/dev/null
  cmake --install "$deps/libxml2-build" >/dev/null
  rm -rf "$deps/libxml2-build" "$src/libxml2"
  echo "$libxml2_version $maps" > "$stamp"
  qx17_step_end "libxml2"
}

build_googletest() {
  local stamp=$prefix/.googletest version
  version=$(dpkg-query -W -f='${Version}' googletest)
  stamp_matches "$stamp" "$version" && return 0
  echo "build-windows: GoogleTest $version from /usr/src/googletest"
  qx17_step_begin
  cmake -S /usr/src/googletest -B "$deps/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "${launcher[@]}" >/dev/null
  cmake --build "$deps/googletest-build" -j2 >/dev/null
  cmake --install "$deps/googletest-build" >/dev/null
  rm -rf "$deps/googletest-build"
  echo "$version" > "$stamp"
  qx17_step_end "GoogleTest"
}

build_libxml2
build_googletest

# Preset "windows"; the prefix is passed for a build folder of another name.
qx17_step_begin
qx17_configure windows "$build" -DQX17_WINDOWS_PREFIX="$prefix" "$@"
qx17_build windows "$build"
qx17_step_end "configure and build"

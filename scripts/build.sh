#!/usr/bin/env bash
# Installs what building and testing need, then configures and builds build/
# (preset "default"; programs in build/bin/).
#   scripts/build.sh [--target NAME]... [CMAKE_CONFIGURE_ARGS...]
# Without --target everything is built (programs, tools, tests, benchmarks, fuzz
# replays); with it only the named targets and what they need. Arguments after
# the --target options go to CMake's configure step. QX17_BUILD_DIR builds
# elsewhere.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/scripts/presets.sh"
targets=()
while [ $# -gt 0 ] && [ "$1" = --target ]; do
  [ $# -ge 2 ] || { echo "build: --target needs a name" >&2; exit 2; }
  targets+=(--target "$2")
  shift 2
done
bash "$top/scripts/install-deps.sh" run test
build=${QX17_BUILD_DIR:-$top/build}
qx17_configure default "$build" "$@"
qx17_build default "$build" "${targets[@]}"

#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/ (programs in build/bin/).
#   scripts/build.sh [--target NAME]... [CMAKE_CONFIGURE_ARGS...]
# Without --target everything is built (programs, tools, tests, benchmarks, fuzz
# replays); with it only the named targets and what they need, e.g.
# qx17-programs, the two programs that scripts/run.sh starts. Arguments after
# the --target options go to CMake's configure step.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
targets=()
while [ $# -gt 0 ] && [ "$1" = --target ]; do
  [ $# -ge 2 ] || { echo "build: --target needs a name" >&2; exit 2; }
  targets+=(--target "$2")
  shift 2
done
bash "$top/scripts/install-deps.sh"
build=${QX17_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja "$@"
cmake --build "$build" -j"$(nproc)" "${targets[@]}"

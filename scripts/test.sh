#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/scripts/build.sh"
build=${QX17_BUILD_DIR:-$top/build}
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"

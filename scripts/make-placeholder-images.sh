#!/usr/bin/env bash
# Regenerates the placeholder firmware images shipped in resources/firmware/ with
# the stamping tool, from an obviously artificial body text. Replace them with the
# product's real images (stamped the same way) before a release.
#   scripts/make-placeholder-images.sh [STAMP_TOOL] [OUTPUT_DIR]
# STAMP_TOOL defaults to build/bin/qx17-stamp, OUTPUT_DIR to resources/firmware.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stamp=${1:-$root/build/bin/qx17-stamp}
out=${2:-$root/resources/firmware}
version=01.26
line='QX17 PLACEHOLDER FIRMWARE - replace with the real image'
# 2340 lines of 56 bytes: as many whole lines as fit in front of the trailer at 0x1FFF0.
lines=2340

if [ ! -x "$stamp" ]; then
  echo "make-placeholder-images: stamping tool $stamp not found; build the qx17-stamp target first" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < lines; i++)); do printf '%s\n' "$line"; done >"$work/placeholder.raw"
mkdir -p "$out"
for variant in 0 1; do
  "$stamp" --version "$version" "$root/resources/descriptors/variant$variant.xml" "$work/placeholder.raw" \
    "$out/variant$variant.bin"
done

#!/usr/bin/env bash
# Changes the byte at OFFSET of FILE in place (its lowest bit flipped), as a
# tampered download or a bad sector would, for tests of signature checks.
#   change-one-byte.sh FILE OFFSET
set -euo pipefail
file=${1:?usage: change-one-byte.sh FILE OFFSET}
offset=${2:?usage: change-one-byte.sh FILE OFFSET}
byte=$(od -An -tu1 -j "$offset" -N1 "$file" | tr -d ' ')
[ -n "$byte" ] || { echo "change-one-byte: $file has no byte at $offset" >&2; exit 1; }
printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none

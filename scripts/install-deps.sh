#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing, for
# the purposes named (run, test, kernel, fuzz, windows, package), or for every
# purpose when none is named:
#   scripts/install-deps.sh [PURPOSE...]
# It installs packages only; the udev rule is scripts/install-udev-rule.sh's.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
list=$here/packages.txt
mapfile -t known < <(sed -n 's/^\[\([a-z]*\)\][[:space:]]*$/\1/p' "$list")
for purpose in "$@"; do
  if ! printf '%s\n' "${known[@]}" | grep -qx -- "$purpose"; then
    echo "install-deps: unknown purpose '$purpose' (${known[*]})" >&2
    exit 2
  fi
done
[ $# -gt 0 ] || set -- "${known[@]}"

# The packages of the purposes asked for: the lines after each "[purpose]"
# up to the next one, without comments and blank lines.
mapfile -t wanted < <(awk -v asked=" $* " '
  { sub(/#.*/, ""); gsub(/^[ \t]+|[ \t]+$/, "") }
  /^\[[a-z]+\]$/ { section = substr($0, 2, length($0) - 2); next }
  $0 != "" && index(asked, " " section " ") { print }' "$list")
# One dpkg-query for all of them: on a busy machine one per package takes seconds.
declare -A installed=()
while read -r name state; do
  [ "$state" != installed ] || installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for p in "${wanted[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing for $*: ${missing[*]}"
# Another install (a second build started meanwhile) holds dpkg's lock for a
# while; wait for it instead of failing.
lock=(-o DPkg::Lock::Timeout=900)
"${as_root[@]}" apt-get "${lock[@]}" update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" install -y --no-install-recommends "${missing[@]}"

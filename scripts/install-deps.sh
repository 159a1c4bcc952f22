#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are missing,
# and the udev rule that lets the logged-in user open the controller.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/packages.txt")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  # Another install (a second build started meanwhile) holds dpkg's lock for a
  # while; wait for it instead of failing.
  lock=(-o DPkg::Lock::Timeout=900)
  "${as_root[@]}" apt-get "${lock[@]}" update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" install -y --no-install-recommends "${missing[@]}"
fi

# Without this rule only root may open the controller's /dev/hidraw node.
rule="$here/../resources/udev/70-qx17-updater.rules"
target=/etc/udev/rules.d/70-qx17-updater.rules
if [ -d /etc/udev ] && ! cmp -s "$rule" "$target"; then
  echo "Installing the udev rule $target"
  "${as_root[@]}" install -D -m 0644 "$rule" "$target"
  # udev reads its rules anew only when asked; where it does not run (a
  # container, CI) the rule takes effect at its next start.
  if command -v udevadm >/dev/null && "${as_root[@]}" udevadm control --ping >/dev/null 2>&1; then
    "${as_root[@]}" udevadm control --reload || true
    "${as_root[@]}" udevadm trigger --subsystem-match=hidraw --action=add || true
  fi
fi

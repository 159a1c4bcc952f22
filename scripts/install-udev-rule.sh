#!/usr/bin/env bash
# Installs the udev rule that lets the logged-in user open the controller's
# /dev/hidraw node, or updates it, when /etc/udev/rules.d lacks it or holds
# another version; otherwise does nothing and says nothing. scripts/run.sh
# calls it before it starts a program; the Debian package installs its own copy
# under /usr/lib/udev/rules.d instead. Builds and tests never write to /etc.
# QX17_UDEV_RULES_DIR names another folder than /etc/udev/rules.d.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rule=$here/../resources/udev/70-qx17-updater.rules
target=${QX17_UDEV_RULES_DIR:-/etc/udev/rules.d}/70-qx17-updater.rules

# No udev here (a container, a chroot): nothing would read the rule.
[ -d "$(dirname "$(dirname "$target")")" ] || exit 0
cmp -s "$rule" "$target" && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
if [ -e "$target" ]; then
  echo "install-udev-rule: updating $target, which differs from the project's rule" >&2
else
  echo "install-udev-rule: installing $target, so that the controller can be opened without root" >&2
fi
"${as_root[@]}" install -D -m 0644 "$rule" "$target"
# udev reads its rules anew only when asked; where it does not run the rule
# takes effect at its next start. A controller already plugged in gets its
# rights from the trigger.
if command -v udevadm >/dev/null && "${as_root[@]}" udevadm control --ping >/dev/null 2>&1; then
  "${as_root[@]}" udevadm control --reload || true
  "${as_root[@]}" udevadm trigger --subsystem-match=hidraw --action=add || true
fi

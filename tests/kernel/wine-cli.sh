#!/bin/sh
# Runs the Windows console program under Wine in the test guest, through Wine's
# own HID stack: winebus.sys reads the controller's hidraw node, hid.dll and
# SetupAPI list it as Windows would. Arguments go to the program; its exit
# status is this script's. A scenario line calls it through with-controller.sh,
# e.g.  update with-controller.sh ... -- wine-cli.sh --yes
#
# The prefix (/root/wine) and the host's /usr come from scripts/kernel-wine-test.sh.
# Wine's services are started here, once the controller is present: no udev
# daemon runs in the guest, so winebus.sys sees only the devices there when it
# starts.
export WINEPREFIX=/root/wine WINEARCH=win64 WINEDEBUG=-all HOME=/root
export WINESERVER=/usr/lib/wine/wineserver64
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
wine=/usr/lib/wine/wine64
program=/etc/qx17/qx17-updater-cli.exe
# The device interface that Wine registers for the boot loader's IDs.
interface='hid#vid_1209&pid_0001'
ready_limit=90

up() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v a="$1" -v b="$(up)" 'BEGIN { printf "%.1f", b - a }'; }

started=$(up)
# Nothing of ours for the server and the services to inherit: they outlive the
# program, and a pipe they held would never close.
"$WINESERVER" -p </dev/null >/dev/null 2>&1
"$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1
waited=0
until "$wine" reg query 'HKLM\System\CurrentControlSet\Control\DeviceClasses\{4d1e55b2-f16f-11cf-88cb-001111000030}' \
    </dev/null 2>/dev/null | grep -qiF "$interface"; do
    if [ "$waited" -ge "$ready_limit" ]; then
        echo "wine-cli: Wine listed no HID interface $interface within ${ready_limit} s" >&2
        "$WINESERVER" -k
        exit 125
    fi
    sleep 1
    waited=$((waited + 1))
done
echo "wine-cli: Wine up, the controller's HID interface listed, after $(since "$started") s" >/dev/console

# A Windows program ends its lines with CR LF; the checks compare Linux lines.
run_started=$(up)
errors=$(mktemp /tmp/wine-cli.XXXXXX)
{ "$wine" "$program" "$@" </dev/null 2>"$errors"; echo $? >"$errors.status"; } | tr -d '\r'
status=$(cat "$errors.status" 2>/dev/null || echo 255)
tr -d '\r' <"$errors" >&2
rm -f "$errors" "$errors.status"
echo "wine-cli: the program exited $status after $(since "$run_started") s;" \
    "memory in use $(awk '/^MemTotal:/ { t = $2 } /^MemAvailable:/ { a = $2 } END { printf "%d", (t - a) / 1024 }' /proc/meminfo) MB" >/dev/console
"$WINESERVER" -k
exit "$status"

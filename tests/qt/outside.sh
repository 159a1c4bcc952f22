# Sourced by the tests that drive the real program from outside.
# run_outside <drive_window.py arguments...> runs the driver on a virtual X
# display of its own (xvfb-run -a, so parallel runs never share one) with a
# session D-Bus of its own, on which the accessibility bus is started when the
# program or the driver first asks for it.

outside_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for tool in xvfb-run dbus-run-session xdotool import convert identify /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
# Debian's own Python, which has the AT-SPI bindings, whatever python3 is first
# on the PATH.
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' \
  || { echo "missing the AT-SPI bindings for Python (scripts/install-deps.sh installs them)" >&2; exit 1; }

run_outside() {
  # Only the buses started here: none that the calling environment names.
  env -u AT_SPI_BUS_ADDRESS -u DBUS_SESSION_BUS_ADDRESS \
    xvfb-run -a -s "-screen 0 1024x768x24" \
    dbus-run-session -- /usr/bin/python3 "$outside_dir/drive_window.py" "$@"
}

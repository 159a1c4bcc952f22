# Sourced by the tests that drive the real program from outside.
# run_outside <drive_window.py arguments...> runs the driver on a virtual X
# display of its own with a session D-Bus of its own, on which the
# accessibility bus is started when the program or the driver first asks for
# it. Xvfb picks a free display number itself and reports it once it is ready
# (-displayfd), so parallel runs never share a display. -noreset: an X server
# resets when its last client leaves, and a client that connects meanwhile (the
# program, just after the accessibility bus launcher has been and gone) is
# refused.

outside_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for tool in Xvfb dbus-run-session xdotool import convert identify /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
# Debian's own Python, which has the AT-SPI bindings, whatever python3 is first
# on the PATH.
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' \
  || { echo "missing the AT-SPI bindings for Python (scripts/install-deps.sh installs them)" >&2; exit 1; }

run_outside() {
  local work display status=0
  work=$(mktemp -d)
  mkfifo "$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  outside_xvfb=$!
  trap 'kill "$outside_xvfb" 2>/dev/null || true' EXIT
  # Blocks until the server is ready; end of file if it failed to start.
  read -r display <"$work/display" || true
  if [ -z "$display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    status=1
  else
    # Only the buses started here: none that the calling environment names.
    env -u AT_SPI_BUS_ADDRESS -u DBUS_SESSION_BUS_ADDRESS -u XAUTHORITY DISPLAY=":$display" \
      dbus-run-session -- /usr/bin/python3 "$outside_dir/drive_window.py" "$@" || status=$?
  fi
  kill "$outside_xvfb" 2>/dev/null || true
  wait "$outside_xvfb" 2>/dev/null || true
  trap - EXIT
  rm -rf "$work"
  return "$status"
}

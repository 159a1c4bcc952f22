#!/usr/bin/env bash
# The updater set beside its bare loops, as one table of ratios from one run.
# Builds the benchmarks in Release (build-bench/) and runs, each pair side by
# side in the same program with their repetitions interleaved:
#   - a whole update on a simulated controller that answers at once, through
#     the recording window, a window that does nothing and the Qt window
#     (offscreen), against the bare loop of the same exchanges; and how long the
#     window's thread went without its 10 ms timer during those updates;
#   - the same update through the Win32 window under Wine on a virtual X
#     display, against the bare loop in the same Windows program (a few s;
#     built in the Windows tree, build-windows/, as scripts/build-windows.sh
#     makes it);
#   - the same update and bare loop on a link of 1 ms per transfer, against the
#     protocol's floor of 8192 x 2 ms (about 2 x 17 s per repetition);
#   - qx17-updater-cli --all updating 8 controllers at once, each on its own
#     1 ms link, against one on the same link: wall time and peak memory
#     (scripts/parallel-bench.sh; about 40 s per repetition);
#   - start-up: OnInitDialog against the bare loads and checks;
#   - an update traced (to a file, as --trace writes it, and in memory, as the
#     windows keep it) against the same update untraced, on the instant link
#     and the 1 ms link, and the size of one whole update's trace;
#   - the real kernel: the update against a bare hidraw loop in the QEMU guest,
#     with the controller behind /dev/uhid and as a USB device on dummy_hcd, and
#     --all over 4 controllers against one, in a guest of one processor and in
#     one of four (scripts/kernel-bench.sh; a few minutes). Each line names its
#     guest's processors.
# Prints one table whose lines end with the ratio, headed by the date, the
# machine and its load. A benchmark, not a test: nothing here passes or fails
# on a figure; it fails only when a build or a benchmark program fails.
#
#   scripts/bench.sh [--repetitions N] [--quick] [--no-kernel] [--no-slow-link]
#                    [--no-wine] [--build-dir DIR]
#
#   --repetitions N  repetitions of each benchmark, medians reported (default 5)
#   --no-kernel      leave out the real-kernel guest
#   --no-slow-link   leave out the link of 1 ms per transfer (and with it the
#                    8 controllers at once)
#   --no-wine        leave out the Win32 window under Wine
#   --quick          both of the above: about a minute
#   --build-dir DIR  where to build (default build-bench/), configured Release
#                    (preset bench)
#
# Every program's own output is kept in DIR/bench-logs/.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
repetitions=5
kernel=1
slow_link=1
wine=1
build="$top/build-bench"
while [ $# -gt 0 ]; do
  case "$1" in
    --repetitions)
      [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || { echo "bench: --repetitions needs a whole number above 0" >&2; exit 2; }
      repetitions=$2; shift 2 ;;
    --no-kernel) kernel=0; shift ;;
    --no-slow-link) slow_link=0; shift ;;
    --no-wine) wine=0; shift ;;
    --quick) kernel=0; slow_link=0; shift ;;
    --build-dir)
      [ $# -ge 2 ] || { echo "bench: --build-dir needs a folder" >&2; exit 2; }
      build=$2; shift 2 ;;
    *) echo "bench: unknown argument: $1 (see the head of $0)" >&2; exit 2 ;;
  esac
done

. "$top/scripts/presets.sh"
. "$top/scripts/timing.sh"
bash "$top/scripts/install-deps.sh" run test kernel $([ "$wine" = 1 ] && echo windows)
qx17_step_begin
# The kernel benchmark needs the test guest's controller program, which the
# tests' part of the build defines.
qx17_configure bench "$build" >/dev/null
targets=(qx17-bench-update)
if grep -q '^QX17_BUILD_QT:BOOL=ON' "$build/CMakeCache.txt"; then targets+=(qx17-bench-qt-update); fi
if [ "$kernel" = 1 ]; then targets+=(qx17-bench-kernel qx17-uhid-controller qx17-usb-controller qx17-updater-cli); fi
if [ "$slow_link" = 1 ] && [ "$kernel" = 0 ]; then targets+=(qx17-updater-cli); fi
qx17_build bench "$build" --target "${targets[@]}"
windows_build=${QX17_WINDOWS_BUILD_DIR:-$top/build-windows}
if [ "$wine" = 1 ]; then
  # A Windows tree not configured yet is made whole (with its libraries) first.
  if [ ! -f "$windows_build/CMakeCache.txt" ]; then
    bash "$top/scripts/build-windows.sh" >"$build/build-windows.log" 2>&1 ||
      { tail -n 40 "$build/build-windows.log"; echo "bench: the Windows build failed" >&2; exit 1; }
  fi
  qx17_build windows "$windows_build" --target qx17-bench-win32-update
fi
qx17_step_end "configure and build"

logs="$build/bench-logs"
mkdir -p "$logs"
table=$(mktemp /tmp/qx17-bench-table.XXXXXX)
trap 'rm -f "$table"' EXIT
export QX17_BENCH_TABLE="$table"
load() { cut -d' ' -f1-3 /proc/loadavg; }
# The kernel's pressure stall figure: microseconds in which some runnable task
# waited for a processor. Its share of the run says how busy the machine was
# better than the load average does.
cpu_waited() { sed -n 's/^some .*total=\([0-9]*\)$/\1/p' /proc/pressure/cpu 2>/dev/null; }
load_at_start=$(load)
waited_at_start=$(cpu_waited)
run_started=$(date +%s.%N)
when=$(date '+%Y-%m-%d %H:%M %Z')
interleaved=(--benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true
  --benchmark_report_aggregates_only=true)

# run <log name> <what, for the progress line> <command...>
run() {
  local name=$1 what=$2 status=0
  shift 2
  echo "bench: $what ..."
  qx17_step_begin
  "$@" >"$logs/$name.txt" 2>&1 || status=$?
  qx17_step_end "$name, output in $logs/$name.txt" "$status"
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$logs/$name.txt"
    echo "bench: $name failed (exit $status); its output is in $logs/$name.txt" >&2
    exit 1
  fi
}

filter='UpdateRecordingWindow|UpdateNullWindow|BareDownload/|WindowCallsOnly|Startup|TicksWithoutUpdate'
filter="$filter|UpdateUntraced/|UpdateTracedToFile|UpdateTracedInMemory"
if [ "$slow_link" = 1 ]; then
  filter="$filter|FullSpeedLink"
  what="updates on the instant link, on the 1 ms link (about $((repetitions * 75)) s) and start-up"
else
  what="updates on the instant link and start-up"
fi
run update "$what" "$build/bin/qx17-bench-update" --benchmark_filter="$filter" "${interleaved[@]}"
if [ -x "$build/bin/qx17-bench-qt-update" ]; then
  run qt-update "updates through the Qt window (offscreen)" \
    env QT_QPA_PLATFORM=offscreen "$build/bin/qx17-bench-qt-update" "${interleaved[@]}"
fi
if [ "$slow_link" = 1 ]; then
  run parallel "8 controllers at once against one, on the 1 ms link (about $((repetitions * 40)) s)" \
    bash "$top/scripts/parallel-bench.sh" --build-dir "$build" --rounds "$repetitions"
fi
if [ "$wine" = 1 ]; then
  run win32-update "updates through the Win32 window under Wine" \
    xvfb-run -a -s "-screen 0 1024x768x24" \
    bash "$top/scripts/wine-run.sh" "$windows_build/bin/qx17-bench-win32-update.exe" "$repetitions"
  # A Windows program writes no Linux path such as QX17_BENCH_TABLE's: it
  # prints its table line instead.
  sed -n 's/\r$//; s/^table: //p' "$logs/win32-update.txt" >>"$table"
fi
if [ "$kernel" = 1 ]; then
  run kernel "updates through the real kernel in the QEMU guest (a few minutes)" \
    bash "$top/scripts/kernel-bench.sh" --build-dir "$build" --rounds "$repetitions"
fi
load_at_end=$(load)
waited_at_end=$(cpu_waited)
run_ended=$(date +%s.%N)

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
mhz=$(sed -n 's/^cpu MHz[[:space:]]*: \([0-9]*\).*/\1/p' /proc/cpuinfo | head -n 1)
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
compiler="$("${compiler:-c++}" --version | head -n 1)"

echo
echo "QX17 Updater benchmarks, $when"
echo "machine: $(nproc) cores, $cpu${mhz:+ at $mhz MHz}, Linux $(uname -r), $compiler, Release build"
echo "load average (1, 5, 15 min): $load_at_start at the start, $load_at_end at the end"
if [ -n "$waited_at_start" ] && [ -n "$waited_at_end" ]; then
  awk -v a="$waited_at_start" -v b="$waited_at_end" -v s="$run_started" -v e="$run_ended" 'BEGIN {
    printf "some task waited for a processor during %.0f %% of the run (/proc/pressure/cpu)\n", (b - a) / ((e - s) * 1e6) * 100 }'
fi
echo "each figure the median of $repetitions repetitions (but for the worst repetition where a line says so);"
echo "both sides of a ratio measured in the same run, their repetitions interleaved"
echo
# Lines in a fixed order: the instant link through each window, the real
# kernel, the 1 ms link, start-up, the window thread's ticks, the rest.
awk -F'|' '
  function rank(what) {
    if (what ~ /tick gap/) return 5
    if (what ~ /instant link\)$/ && what ~ /^update\/bare/) return 1
    if (what ~ /real kernel/) return 2
    if (what ~ /1 ms link/) return 3
    if (what ~ /^start-up/) return 4
    return 6
  }
  { print rank($1) "\t" NR "\t" $0 }' "$table" | sort -t "$(printf '\t')" -k1,1n -k2,2n | cut -f3- |
  awk -F'|' 'BEGIN { printf "%-82s %10s %16s %9s\n", "what", "figure", "against", "ratio" }
             { printf "%-82s %10s %16s %9s\n", $1, $2, $3, $4 }'
echo
[ "$slow_link" = 1 ] || echo "(the 1 ms link was left out: --no-slow-link or --quick)"
[ "$kernel" = 1 ] || echo "(the real kernel was left out: --no-kernel or --quick)"
[ "$wine" = 1 ] || echo "(the Win32 window under Wine was left out: --no-wine)"
cat <<'EOF'
Targets: update/bare at most 2x with the recording or the null window and 3x
through Qt and through the Win32 window under Wine on the instant link, at
most 1.05x through the real kernel behind uhid, update/bounded at most 1.10x
over USB; 4 units at once at most 1.10x one unit's wall time through the real
kernel on a host with four processors free; on the 1 ms link the update and
the bare loop each at most 1.01x the floor, and 8 units at once at most 1.10x
one unit's wall time and 2x its peak memory; the longest tick gap at most
20 ms (2x the 10 ms period); a traced update at most 2x an untraced one on the
instant link and 1.05x on the 1 ms link. "bounded" is the bare hidraw loop
with each write on a thread that its caller waits for with a time-out, the
least that gives up on a write the driver holds; update/bounded is what the
updater adds to that. What
each line measures: bench/README.md. Ratios set
side by side hold on a busy machine; times against a fixed floor or period
need a quiet one (load well under the number of cores).
EOF

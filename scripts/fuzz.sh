#!/usr/bin/env bash
# Builds the libFuzzer programs with clang (address and undefined-behaviour
# sanitizers) into build-fuzz/ and runs each on a temporary copy of its seed
# corpus. A finding (crash, sanitizer report, leak, broken invariant, time-out,
# out of memory) fails the run; its input is kept under
# build-fuzz/findings/<target>/. Prints, per target, how many inputs it ran and
# the coverage it reached (libFuzzer's edges "cov" and features "ft").
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#   scripts/fuzz.sh --long [TARGET...]
#
# The first form is the bounded run of the test command: SECONDS_PER_TARGET
# defaults to 60, and fuzz/corpus/ is never written.
#
# --long is the long run, kept out of CI: every target whose inputs are quick
# runs until it has executed QX17_FUZZ_LONG_RUNS inputs (default 10 million;
# it stops anyway after QX17_FUZZ_LONG_MAX_SECONDS, default 14400), and the
# simulated boot loader, whose inputs can each run a whole download, for
# QX17_FUZZ_LONG_SECONDS (default 3600). Afterwards the inputs that add
# coverage to the committed corpus are minimised into it (libFuzzer
# -merge=1), so fuzz/corpus/ changes: review and commit them. Full logs stay in
# build-fuzz/logs/. On a shared machine run it at low priority:
#   nice -n 19 scripts/fuzz.sh --long
#
# TARGET names (descriptor_fuzz, ...) default to every target in
# fuzz/CMakeLists.txt. QX17_FUZZ_BUILD_DIR overrides the build directory
# (preset "fuzz", build-fuzz/). The targets run QX17_FUZZ_JOBS at a time
# (default: one per processor), each with its whole budget.
# Exits 0 when no target found anything, 1 otherwise, 2 for bad arguments.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Targets whose single input may run for a long time; --long gives them time
# instead of a number of executions.
slow_targets=" sim_controller_fuzz "

long=0
seconds=60
if [ "${1:-}" = "--long" ]; then
  long=1
  shift
elif [ $# -gt 0 ]; then
  seconds=$1
  shift
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "fuzz: SECONDS_PER_TARGET must be a whole number above 0, not '$seconds'" >&2
  exit 2
fi
long_runs=${QX17_FUZZ_LONG_RUNS:-10000000}
long_max_seconds=${QX17_FUZZ_LONG_MAX_SECONDS:-14400}
long_seconds=${QX17_FUZZ_LONG_SECONDS:-3600}
for value in "$long_runs" "$long_max_seconds" "$long_seconds"; do
  if ! [[ "$value" =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz: QX17_FUZZ_LONG_* must be whole numbers above 0, not '$value'" >&2
    exit 2
  fi
done
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  read -r -a targets < <(sed -n 's/^set(QX17_FUZZ_TARGETS \(.*\))$/\1/p' "$top/fuzz/CMakeLists.txt")
fi

. "$top/scripts/presets.sh"
. "$top/scripts/timing.sh"
bash "$top/scripts/install-deps.sh" run fuzz
build=${QX17_FUZZ_BUILD_DIR:-$top/build-fuzz}
qx17_step_begin
qx17_configure fuzz "$build"
qx17_build fuzz "$build" --target "${targets[@]/#/qx17-fuzz-}"
qx17_step_end "configure and build"

# Leaks are findings too; undefined behaviour stops the input where it happens.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

work=$(mktemp -d /tmp/qx17-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT

# fuzz_one <target>: runs one target and leaves its one-line result in
# $work/<target>/summary, and "failed" or "merge failed" in $work/<target>/failed
# where it found something. Several run at once, each printing only its own
# start and result lines.
fuzz_one() {
  local target=$1
  local program="$build/fuzz/qx17-fuzz-$target" seeds="$top/fuzz/corpus/$target" dir="$work/$target"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  if [ ! -x "$program" ] || [ ! -d "$seeds" ]; then
    echo "fuzz: $target: no program $program or no corpus $seeds" >&2
    echo "$target: no program or no seed corpus" >"$dir/summary"
    echo failed >"$dir/failed"
    return
  fi
  cp -R "$seeds/." "$dir/corpus/"
  local log="$dir/log" budget
  if [ "$long" -eq 0 ]; then
    budget=(-max_total_time="$seconds")
    echo "fuzz: $target for $seconds s"
  elif [[ "$slow_targets" == *" $target "* ]]; then
    budget=(-max_total_time="$long_seconds")
    echo "fuzz: $target for $long_seconds s (long run)"
  else
    budget=(-runs="$long_runs" -max_total_time="$long_max_seconds")
    echo "fuzz: $target for $long_runs executions, at most $long_max_seconds s (long run)"
  fi
  local target_started
  target_started=$(date +%s)
  # -timeout: an input that runs 10 s is a hang, and a finding. libFuzzer
  # measures it on the wall clock, and a long run at the lowest priority on a
  # shared machine can wait that long for a processor (a 1 ms input was once
  # stopped after 27 s), so the long run allows a minute.
  local hang=10
  [ "$long" -eq 0 ] || hang=60
  local status=0
  # libFuzzer also keeps an input that ran 10 s as a "slow unit" artifact;
  # on a long run at the lowest priority that is the machine, not the input
  # (the ones seen replayed in 0.1 s), so only a hang counts there.
  "$program" "${budget[@]}" -timeout="$hang" -report_slow_units="$hang" -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$log" 2>&1 || status=$?
  local took runs coverage line
  took=$(($(date +%s) - target_started))
  runs=$(sed -n 's/^Done \([0-9]*\) runs in .*/\1/p' "$log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)
  if [ "$long" -eq 1 ]; then
    mkdir -p "$build/logs"
    cp "$log" "$build/logs/$target.log"
  fi
  if [ "$status" -eq 0 ] && [ -n "$runs" ] && [ -z "$(ls -A "$dir/artifacts")" ]; then
    line="$target: $runs executions in $took s, $coverage, no finding"
    line+=" ($(find "$dir/corpus" -type f | wc -l) corpus inputs at the end)"
    if [ "$long" -eq 1 ]; then
      # Only what adds coverage to the committed corpus goes into it, each
      # input as small as libFuzzer can make it.
      local before
      before=$(find "$seeds" -type f | wc -l)
      "$program" -merge=1 -timeout="$hang" "$seeds" "$dir/corpus" >"$dir/merge.log" 2>&1 || {
        tail -n 20 "$dir/merge.log"
        echo "merge failed" >"$dir/failed"
      }
      line+="; $(($(find "$seeds" -type f | wc -l) - before)) inputs that add coverage merged into fuzz/corpus/$target"
    fi
  else
    tail -n 60 "$log"
    mkdir -p "$build/findings/$target"
    cp -R "$dir/artifacts/." "$build/findings/$target/" 2>/dev/null || true
    cp "$log" "$build/findings/$target/log"
    line="$target: FINDING (exit $status) after ${runs:-an unknown number of} executions; input and log in $build/findings/$target/"
    echo failed >"$dir/failed"
  fi
  echo "$line" >"$dir/summary"
  echo "fuzz: $line"
}

# Each target is one process on one processor: as many at once as
# QX17_FUZZ_JOBS says (default: the number of processors), each for its whole
# budget, so that the bounded run takes the time of one target per processor.
jobs=${QX17_FUZZ_JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz: QX17_FUZZ_JOBS must be a whole number above 0, not '$jobs'" >&2
  exit 2
fi
running=0
qx17_step_begin
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

failed=()
summary=()
for target in "${targets[@]}"; do
  summary+=("$(cat "$work/$target/summary" 2>/dev/null || echo "$target: ended without a result")")
  if [ -f "$work/$target/failed" ]; then
    failed+=("$target$(grep -q merge "$work/$target/failed" && echo ' (merge)')")
  elif [ ! -f "$work/$target/summary" ]; then
    failed+=("$target")
  fi
done
qx17_step_end "${#targets[@]} targets, $jobs at a time" "${#failed[@]}"

echo "fuzz: results"
printf '  %s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]}"
  exit 1
fi
echo "fuzz: no findings"

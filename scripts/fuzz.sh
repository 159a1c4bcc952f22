#!/usr/bin/env bash
# Builds the libFuzzer programs with clang (address and undefined-behaviour
# sanitizers) into build-fuzz/ and runs each for a bounded time on a temporary
# copy of its seed corpus: fuzz/corpus/ is never written. A finding (crash,
# sanitizer report, leak, broken invariant, time-out, out of memory) fails the
# run; its input is kept under build-fuzz/findings/<target>/. Prints, per target,
# how many inputs it ran without a finding.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#
# SECONDS_PER_TARGET defaults to 60; TARGET names (descriptor_fuzz, ...) default
# to every target in fuzz/CMakeLists.txt. QX17_FUZZ_BUILD_DIR overrides the
# build directory. Exits 0 when no target found anything, 1 otherwise.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "fuzz: SECONDS_PER_TARGET must be a whole number above 0, not '$seconds'" >&2
  exit 2
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  read -r -a targets < <(sed -n 's/^set(QX17_FUZZ_TARGETS \(.*\))$/\1/p' "$top/fuzz/CMakeLists.txt")
fi

bash "$top/scripts/install-deps.sh"
build=${QX17_FUZZ_BUILD_DIR:-$top/build-fuzz}
started=$(date +%s)
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQX17_FUZZ=ON -DQX17_SANITIZE=address -DQX17_BUILD_QT=OFF -DQX17_BUILD_TESTS=OFF -DQX17_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/qx17-fuzz-}"
echo "fuzz: configure and build took $(($(date +%s) - started)) s"

# Leaks are findings too; undefined behaviour stops the input where it happens.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

work=$(mktemp -d /tmp/qx17-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=()
summary=()
for target in "${targets[@]}"; do
  program="$build/fuzz/qx17-fuzz-$target"
  seeds="$top/fuzz/corpus/$target"
  if [ ! -x "$program" ] || [ ! -d "$seeds" ]; then
    echo "fuzz: $target: no program $program or no corpus $seeds" >&2
    failed+=("$target")
    continue
  fi
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp -R "$seeds/." "$work/$target/corpus/"
  log="$work/$target/log"
  echo "fuzz: $target for $seconds s"
  set +e
  # -timeout: an input that runs 10 s is a hang, and a finding.
  "$program" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" >"$log" 2>&1
  status=$?
  set -e
  runs=$(sed -n 's/^Done \([0-9]*\) runs in .*/\1/p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ] && [ -n "$runs" ] && [ -z "$(ls -A "$work/$target/artifacts")" ]; then
    summary+=("$target: $runs executions in $seconds s, no finding ($(find "$work/$target/corpus" -type f | wc -l) corpus inputs at the end)")
  else
    tail -n 60 "$log"
    mkdir -p "$build/findings/$target"
    cp -R "$work/$target/artifacts/." "$build/findings/$target/" 2>/dev/null || true
    cp "$log" "$build/findings/$target/log"
    summary+=("$target: FINDING (exit $status) after ${runs:-an unknown number of} executions; input and log in $build/findings/$target/")
    failed+=("$target")
  fi
done

echo "fuzz: results"
printf '  %s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]}"
  exit 1
fi
echo "fuzz: no findings"

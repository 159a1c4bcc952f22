#!/usr/bin/env bash
# Installs what is missing (every package of scripts/packages.txt), builds, and
# runs every test:
#   1. the whole suite under AddressSanitizer with UBSan and leak checks, and the
#      threaded tests under ThreadSanitizer (scripts/test-sanitizers.sh);
#   2. the Windows build and its tests under Wine (scripts/test-windows.sh),
#      then the packages made in two new clones of the commit and compared
#      byte for byte (scripts/check-reproducible.sh --quick);
#   3. a bounded fuzzing run of every fuzz target (scripts/fuzz.sh,
#      QX17_FUZZ_SECONDS per target, default 52: seven targets in the time six
#      had at 60), one target at a time, and
#      beside it, on the other processor, the Windows console program under
#      Wine in the real-kernel guest (scripts/kernel-wine-test.sh): each is one
#      process that keeps one processor busy, and side by side they take the
#      time of the longer instead of the sum;
#   4. the whole suite of the normal build through CTest, with the seed corpus
#      replays, the soak and the real-kernel tests; extra arguments go to this
#      CTest run.
# QX17_TEST_QUICK=1 runs only the fourth, for a quick look while developing.
# Every part runs even when an earlier one failed; the exit status is non-zero
# when any did. The end of the output gives the time of each part and of each
# of its steps (scripts/timing.sh).
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/scripts/presets.sh"
. "$top/scripts/timing.sh"
build=${QX17_BUILD_DIR:-$top/build}
qx17_times_collect
trap 'rm -f "$qx17_times_own"' EXIT

qx17_timed "installing the packages" bash "$top/scripts/install-deps.sh" || exit 1
qx17_timed "build/: configure and build" bash "$top/scripts/build.sh" || exit 1

# Whatever a part's CTest run names as failed after this moment is repeated at
# the very end: CI keeps only the tail of the output, and a sanitizer's report
# from the first part would otherwise scroll out of it under the later parts.
stamp=$(mktemp)
trap 'rm -f "$stamp" "$qx17_times_own"' EXIT

# failures_since_start: for each build whose last CTest run failed during this
# script, the tests it names, the sanitizers' own one-line summaries and the
# end of what each of those tests printed.
failures_since_start() {
  local dir list
  for dir in "$top/build-asan" "$top/build-tsan" "${QX17_WINDOWS_BUILD_DIR:-$top/build-windows}" "$build"; do
    list=$dir/Testing/Temporary/LastTestsFailed.log
    [ -f "$list" ] && [ "$list" -nt "$stamp" ] || continue
    echo "test: failed in $(basename "$dir"):"
    sed 's/^/  /' "$list"
    grep -hE '^SUMMARY: |^WARNING: ThreadSanitizer|^ERROR: [A-Za-z]+Sanitizer|runtime error:' \
      "$dir/Testing/Temporary/LastTest.log" 2>/dev/null | sort | uniq -c | head -20 || true
    # The last lines each failed test printed, where its own assertion or the
    # sanitizer's stack usually is.
    cut -d: -f2- "$list" | while IFS= read -r name; do
      echo "test: the end of what $name printed:"
      awk -v name="$name" '
        $0 ~ /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); mine = ($0 == name); next }
        /^<end of output>$/ { mine = 0 }
        mine { print "    " $0 }' "$dir/Testing/Temporary/LastTest.log" 2>/dev/null | tail -n 25
    done
  done
}

failed=()
if [ "${QX17_TEST_QUICK:-0}" != 1 ]; then
  qx17_timed "sanitizers (build-asan/, build-tsan/)" bash "$top/scripts/test-sanitizers.sh" all ||
    failed+=("sanitizers")
  # The guest part waits for the fuzzers' processor to be free of builds: it
  # starts below, once the Windows build is there.
  qx17_timed "Windows build and tests under Wine (build-windows/)" \
    env QX17_WINDOWS_KERNEL_GUEST=0 bash "$top/scripts/test-windows.sh" || failed+=("windows")
  qx17_timed "reproducibility: two clones packed and compared" \
    bash "$top/scripts/check-reproducible.sh" --quick || failed+=("reproducibility")

  # Its output waits in a file until the fuzzers' is done, so that the two
  # do not run into each other.
  guest_log=$(mktemp)
  qx17_timed "Wine in the kernel guest, beside the fuzzing" bash "$top/scripts/kernel-wine-test.sh" \
    >"$guest_log" 2>&1 &
  guest_pid=$!
  qx17_timed "fuzzing (build-fuzz/), beside the guest" \
    env QX17_FUZZ_JOBS=1 bash "$top/scripts/fuzz.sh" "${QX17_FUZZ_SECONDS:-52}" || failed+=("fuzzing")
  echo "test: waiting for the console program under Wine in the kernel guest"
  wait "$guest_pid" || failed+=("console program under Wine in the kernel guest")
  echo "test: the console program under Wine in the kernel guest:"
  cat "$guest_log"
  rm -f "$guest_log"
fi

# Last, so that CTest's summary closes the output.
qx17_timed "normal suite (build/)" qx17_test default "$build" "$@" || failed+=("suite")

qx17_times
if [ ${#failed[@]} -gt 0 ]; then
  failures_since_start
  echo "test: FAILED: ${failed[*]}"
  exit 1
fi

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the whole suite under AddressSanitizer with UBSan and leak checks, and the
#      threaded tests under ThreadSanitizer (scripts/test-sanitizers.sh);
#   2. a bounded fuzzing run of every fuzz target (scripts/fuzz.sh,
#      QX17_FUZZ_SECONDS per target, default 60);
#   3. the Windows build and its tests under Wine (scripts/test-windows.sh);
#   4. the whole suite of the normal build through CTest, with the seed corpus
#      replays, the soak and the real-kernel tests; extra arguments go to this
#      CTest run.
# QX17_TEST_QUICK=1 runs only the fourth, for a quick look while developing.
# Every part runs even when an earlier one failed; the exit status is non-zero
# when any did.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QX17_BUILD_DIR:-$top/build}
bash "$top/scripts/build.sh" || exit 1

failed=()
if [ "${QX17_TEST_QUICK:-0}" != 1 ]; then
  started=$SECONDS
  bash "$top/scripts/test-sanitizers.sh" all || failed+=("sanitizers")
  echo "test: sanitizer suites took $((SECONDS - started)) s"
  started=$SECONDS
  bash "$top/scripts/fuzz.sh" "${QX17_FUZZ_SECONDS:-60}" || failed+=("fuzzing")
  echo "test: fuzzing took $((SECONDS - started)) s"
  started=$SECONDS
  bash "$top/scripts/test-windows.sh" || failed+=("windows")
  echo "test: Windows build and tests took $((SECONDS - started)) s"
fi

# Last, so that CTest's summary closes the output.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@" || failed+=("suite")

if [ ${#failed[@]} -gt 0 ]; then
  echo "test: FAILED: ${failed[*]}"
  exit 1
fi

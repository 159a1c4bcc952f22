# Sourced by the scripts that build: each build tree is a preset of
# CMakePresets.json, and these three calls configure, build and test one the
# way a developer does by hand (cmake --preset asan && cmake --build --preset
# asan && ctest --preset asan), in another folder when QX17_BUILD_DIR or
# QX17_WINDOWS_BUILD_DIR names one. Needs $top, the clone's top folder.
#
#   qx17_configure PRESET DIR [CMAKE_ARGS...]
#   qx17_build PRESET DIR [BUILD_ARGS...]     (e.g. --target NAME)
#   qx17_test PRESET DIR [CTEST_ARGS...]
#
# DIR may be relative to the folder the script was started in.

qx17_jobs=${QX17_JOBS:-$(nproc)}

# The folder a preset builds in when nothing overrides it.
qx17_preset_dir() {
  case "$1" in
    default | programs) echo "$top/build" ;;
    *) echo "$top/build-$1" ;;
  esac
}

qx17_configure() {
  local preset=$1 dir
  dir=$(realpath -m "$2")
  shift 2
  (cd "$top" && cmake --preset "$preset" -B "$dir" "$@")
}

# A build preset knows only its own folder; another one is built directly, with
# the same jobs.
qx17_build() {
  local preset=$1 dir
  dir=$(realpath -m "$2")
  shift 2
  if [ "$dir" -ef "$(qx17_preset_dir "$preset")" ]; then
    (cd "$top" && cmake --build --preset "$preset" -j"$qx17_jobs" "$@")
  else
    cmake --build "$dir" -j"$qx17_jobs" "$@"
  fi
}

qx17_test() {
  local preset=$1 dir
  dir=$(realpath -m "$2")
  shift 2
  (cd "$top" && ctest --preset "$preset" --test-dir "$dir" -j"$qx17_jobs" "$@")
}

# Sourced by every script that times its steps, so that a person reads every
# step's time in one format as the step ends, and the script that started the
# others prints all of them at its end without reading their output. Needs
# nothing of the script that sources it but bash.
#
#   qx17_timed STEP COMMAND...   runs COMMAND as one step: prints
#                                "<script>: STEP took N s" (", FAILED" after
#                                it when COMMAND failed), records the step and
#                                returns COMMAND's status. COMMAND runs on the
#                                left of ||, where bash ignores set -e: give it
#                                a program or a script, and time a shell
#                                function that relies on set -e with the two
#                                calls below.
#   qx17_step_begin              a step that is not one command begins here;
#   qx17_step_end STEP [STATUS]  the last step begun ends here, as above
#                                (STATUS 0 unless given).
#   qx17_times_collect           at the start of a script that prints the times
#                                at its end: keeps them in a file of its own
#                                unless a caller already collects them, which
#                                then prints them at its own end. The script's
#                                EXIT trap removes "$qx17_times_own" (empty
#                                when a caller collects).
#   qx17_times                   prints, where this script collects, every step
#                                recorded since, each under the step that ran
#                                it, and the whole run's time.
#   qx17_timing_fd               where the step lines go: 1 unless the script
#                                sets it (2 for a script whose standard output
#                                is another program's).
#
# The record: when QX17_TIMES_FILE names a file, each step that ends appends a
# line to it: its key, its script, the step, its seconds and "ok" or "FAILED",
# separated by tabs. A step's key is the key of the step that ran its script
# (QX17_TIMING_KEY, exported to the commands a step runs) and the step's own
# start (microseconds since the epoch, and the process), so that the lines
# sorted by key are the tree of steps, whatever ran beside what.

qx17_timing_script=$(basename "${BASH_SOURCE[1]:-$0}" .sh)
qx17_timing_fd=${qx17_timing_fd:-1}
qx17_timing_keys=()
qx17_timing_parents=()
qx17_timing_starts=()
qx17_times_own=${qx17_times_own:-}

qx17_step_begin() {
  local now=${EPOCHREALTIME/[.,]/} key
  printf -v key '%s/%s.%07d' "${QX17_TIMING_KEY:-}" "$now" "$BASHPID"
  qx17_timing_keys+=("$key")
  qx17_timing_parents+=("${QX17_TIMING_KEY:-}")
  qx17_timing_starts+=("$now")
  export QX17_TIMING_KEY=$key
}

qx17_step_end() {
  local step=$1 status=${2:-0} last=$((${#qx17_timing_keys[@]} - 1))
  if [ "$last" -lt 0 ]; then
    echo "$qx17_timing_script: step '$step' ended without qx17_step_begin" >&2
    return 1
  fi
  local now=${EPOCHREALTIME/[.,]/} key=${qx17_timing_keys[$last]}
  local seconds=$(((now - qx17_timing_starts[last] + 500000) / 1000000)) outcome=ok failed=""
  export QX17_TIMING_KEY=${qx17_timing_parents[$last]}
  unset "qx17_timing_keys[$last]" "qx17_timing_parents[$last]" "qx17_timing_starts[$last]"
  if [ "$status" -ne 0 ]; then
    outcome=FAILED
    failed=", FAILED"
  fi
  echo "$qx17_timing_script: $step took $seconds s$failed" >&"$qx17_timing_fd"
  if [ -n "${QX17_TIMES_FILE:-}" ]; then
    printf '%s\t%s\t%s\t%s\t%s\n' "$key" "$qx17_timing_script" "$step" "$seconds" "$outcome" >>"$QX17_TIMES_FILE"
  fi
}

qx17_timed() {
  local step=$1 status=0
  shift
  qx17_step_begin
  "$@" || status=$?
  qx17_step_end "$step" "$status"
  return "$status"
}

qx17_times_collect() {
  if [ -z "${QX17_TIMES_FILE:-}" ]; then
    QX17_TIMES_FILE=$(mktemp "${TMPDIR:-/tmp}/qx17-times.XXXXXX")
    export QX17_TIMES_FILE
    qx17_times_own=$QX17_TIMES_FILE
  fi
}

# Each step under the one that ran it, two columns further in; the times stay
# in one column, right of the longest name. A step of this script itself goes
# without the script's name.
qx17_times() {
  [ -n "$qx17_times_own" ] || return 0
  echo "$qx17_timing_script: times"
  LC_ALL=C sort -t "$(printf '\t')" -k1,1 "$QX17_TIMES_FILE" |
    awk -F'\t' -v me="$qx17_timing_script" -v base="${QX17_TIMING_KEY:-}" -v whole="$SECONDS" '
      BEGIN { below = split(base "/", parts, "/") - 1; width = 60 }
      index($1, base "/") == 1 {
        depth = split($1, parts, "/") - below
        label = (depth == 1 && $2 == me) ? $3 : $2 ": " $3
        n++
        line[n] = sprintf("%" (2 * depth) "s", "") label
        seconds[n] = $4
        outcome[n] = $5 == "ok" ? "" : ", FAILED"
        if (length(line[n]) > width) width = length(line[n])
      }
      END {
        for (i = 1; i <= n; i++) printf "%-" width "s %5d s%s\n", line[i], seconds[i], outcome[i]
        printf "%-" width "s %5d s\n", "  the whole run", whole
      }'
}

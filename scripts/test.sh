#!/usr/bin/env bash
# Sets up a fresh machine, builds and runs the whole test suite: once plain, once with
# AddressSanitizer + UndefinedBehaviorSanitizer, and the phone's own 32-bit tree where the
# machine runs no 32-bit programs (the other two are then 64-bit; its chosen suites run under
# qemu-i386, see cmake/EmulatedTests.cmake). Ends with one line per build: "N passed, N failed".
# JOBS=N limits each build and each suite to N jobs (default: the machine's processors).
# Each build goes through scripts/build.sh (progress, and the first error when it fails), with
# compiler warnings as errors (CAMERA_WERROR); while the suites run, their progress shows.
#
# The suites run side by side and beside the last build: the board paces its frames for
# tests, so their outcomes do not depend on the machine's load.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bits=$(bash scripts/wordbits.sh)
jobs=$(bash scripts/jobs.sh)
logs=build-logs
mkdir -p "$logs"

builds=(default asan phone32)
declare -A configure_args=(
  [default]="-DCAMERA_WORD_BITS=$bits"
  [asan]="-DCAMERA_WORD_BITS=$bits"
  [phone32]="-DCAMERA_TARGET_EMULATOR="
)
if [ "$bits" = 64 ]; then
  configure_args[phone32]="-DCAMERA_TARGET_EMULATOR=qemu-i386"
else
  # Where the machine runs 32-bit programs, the plain and sanitized trees are the phone's own
  # build: every layout check holds there and every suite runs natively, so a third tree
  # would only repeat them.
  builds=(default asan)
fi

declare -A built
build() {
  local b=$1
  echo "=== ${b} build (log: $logs/$b-build.log)"
  # shellcheck disable=SC2086
  if bash scripts/build.sh "$b" "$logs/$b-build.log" ${configure_args[$b]} -DCAMERA_WERROR=ON; then
    built[$b]=1
  fi
}
# Each suite marks its end in a file: the machine's process numbers wrap quickly under a
# suite's thousands of processes, so neither "kill -0 PID" nor "wait PID" can be trusted to
# mean our suite once it has ended.
suites=()
run_suite() {
  local b=$1
  [ -n "${built[$b]:-}" ] || return 0
  echo "=== ${b} tests (log: $logs/$b-test.log)"
  rm -f "$logs/$b-test.done"
  ( ctest --preset "$b" -j "$jobs" >"$logs/$b-test.log" 2>&1 || true; touch "$logs/$b-test.done" ) &
  suites+=("$b")
}
# Each suite starts as soon as its tree is built, the longest (the sanitized one) first;
# the later builds share the machine with it.
build asan
run_suite asan
build default
run_suite default
if [[ " ${builds[*]} " == *" phone32 "* ]]; then
  build phone32
  run_suite phone32
fi
# The suites still running, with how far each is, at least every 30 s.
suites_progress() {
  local b step
  for b in "${builds[@]}"; do
    [ -n "${built[$b]:-}" ] || continue
    step=$(grep -oE '^ *[0-9]+/[0-9]+ Test' "$logs/$b-test.log" 2>/dev/null | tail -1 | grep -oE '[0-9]+/[0-9]+' || true)
    echo "  $b tests: ${step:-0/?} done (${SECONDS} s, log: $logs/$b-test.log)"
  done
}
SECONDS=0
next=20
while true; do
  running=0
  for b in "${suites[@]}"; do [ -e "$logs/$b-test.done" ] || running=1; done
  [ "$running" -eq 1 ] || break
  sleep 1
  if [ "$SECONDS" -ge "$next" ]; then
    suites_progress
    next=$((SECONDS + 20))
  fi
done
# Reap them; the outcome is read from the logs below.
wait || true

status=0
lines=()
for b in "${builds[@]}"; do
  if [ -z "${built[$b]:-}" ]; then
    lines+=("$b: 0 passed, 1 failed (the build failed)")
    status=1
    continue
  fi
  sed -n '/The following tests FAILED:/,$p' "$logs/$b-test.log"
  summary=$(bash scripts/ctest-summary.sh <"$logs/$b-test.log")
  grep -q ' skipped$' <<<"$summary" && echo "$b: $(head -1 <<<"$summary")"
  line=$(tail -1 <<<"$summary")
  lines+=("$b: $line")
  case "$line" in *" 0 failed") ;; *) status=1 ;; esac
done
if [ "$bits" = 32 ]; then
  echo "(phone32: not built apart: the default tree is the phone's 32-bit build on this machine)"
fi
printf '%s\n' "${lines[@]}" | tee "$logs/summary.txt"
exit $status

#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang-14, AddressSanitizer + UBSan, 32-bit where the
# machine runs 32-bit programs, see scripts/wordbits.sh) in
# build-fuzz/ and runs each for a given time.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]    default: 60 seconds, every target
#
# FUZZ_JOBS=N runs N targets at once (default 1); JOBS=N limits the build's jobs (default: the
# machine's processors). Each target's corpus grows in build-fuzz/corpus/<target>/ (seeded from
# fuzz/corpus/<target>/), its log is
# build-fuzz/fuzz-<target>.log, and anything it finds lands in build-fuzz/crashes/<target>/.
# Exit status 1 when any target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
jobs=${FUZZ_JOBS:-1}
build_jobs=$(bash scripts/jobs.sh)

bash scripts/setup.sh
# clang and its runtimes (libFuzzer, sanitizers) only when fuzzing is asked for.
bash scripts/setup.sh clang-14 libclang-rt-14-dev

mkdir -p build-fuzz
if ! { CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAMERA_FUZZ=ON \
         -DCAMERA_WORD_BITS="$(bash scripts/wordbits.sh)" &&
       cmake --build build-fuzz -j "$build_jobs" --target fuzzers; } >build-fuzz/build.log 2>&1; then
  tail -30 build-fuzz/build.log
  echo "fuzz: the build failed (build-fuzz/build.log)"
  exit 2
fi

targets=("$@")
[ ${#targets[@]} -eq 0 ] && mapfile -t targets < build-fuzz/fuzzers.txt

# The shared sanitizer runtime is found by RUNPATH, not loaded first.
export ASAN_OPTIONS=verify_asan_link_order=0:allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# A run that stopped because the leak checker itself failed, with no finding
# of a sanitizer in the log.
sanitizer_failed() {
  grep -q 'LeakSanitizer has encountered a fatal error' "$1" &&
    ! grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer: detected)|runtime error|deadly signal' "$1"
}

# The input the stopped run wrote, run alone three times.
rerun_clean() {
  local t=$1 log=build-fuzz/fuzz-$1.log unit
  unit=$(grep -o 'Test unit written to .*' "$log" | tail -1 | sed 's/^Test unit written to //')
  [ -n "$unit" ] && [ -f "$unit" ] || return 1
  for _ in 1 2 3; do
    build-fuzz/bin/fuzz_"$t" -timeout=25 -rss_limit_mb=2560 "$unit" >>"$log" 2>&1 || return 1
  done
  rm -f "$unit"
}

run_one() {
  local t=$1
  local corpus=build-fuzz/corpus/$t crashes=build-fuzz/crashes/$t
  mkdir -p "$corpus" "$crashes"
  if build-fuzz/bin/fuzz_"$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$corpus" "fuzz/corpus/$t" >"build-fuzz/fuzz-$t.log" 2>&1; then
    echo "fuzz: $t: clean ($(grep -E '^#[0-9]+.*DONE' "build-fuzz/fuzz-$t.log" | tail -1 | sed 's/ *lim:.*//'))"
  elif sanitizer_failed "build-fuzz/fuzz-$t.log" && rerun_clean "$t"; then
    # The leak checker's own tracer can crash under load (a signal while it
    # stops the threads); that is no finding when the input runs clean again.
    echo "fuzz: $t: clean (the leak checker itself failed once; its input runs clean again)"
  else
    echo "fuzz: $t: FAULT, see build-fuzz/fuzz-$t.log and $crashes/"
    grep -E 'ERROR|SUMMARY|runtime error|deadly signal' "build-fuzz/fuzz-$t.log" | head -3 | sed 's/^/    /'
    return 1
  fi
}

echo "fuzz: ${#targets[@]} targets, ${seconds} s each, ${jobs} at a time"
status=0
running=0
pids=()
for t in "${targets[@]}"; do
  [ -x "build-fuzz/bin/fuzz_$t" ] || { echo "fuzz: no target \"$t\" (see build-fuzz/fuzzers.txt)"; exit 2; }
  run_one "$t" &
  pids+=($!)
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
    running=$((running - 1))
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status

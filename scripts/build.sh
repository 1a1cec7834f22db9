#!/usr/bin/env bash
# Configures and builds one tree with its output in a log, and keeps the person waiting
# informed: a progress line at least every 20 s (Ninja's steps done of all), and when the
# configure or the build fails, its first error (file:line and message), the targets that
# failed and the log's tail. demo.sh and test.sh build through it. The tree's root gets
# compile_commands.json, a link to the plain tree's compile database, for editors.
#
#   bash scripts/build.sh PRESET LOG [CONFIGURE-ARG...] [-- BUILD-ARG...]
#
# e.g. `bash scripts/build.sh default build-logs/demo-build.log -DCAMERA_WORD_BITS=64 --
# --target mainjob`. Builds with JOBS jobs (scripts/jobs.sh). Exit code 0 built, 1 failed.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  echo "usage: bash scripts/build.sh PRESET LOG [CONFIGURE-ARG...] [-- BUILD-ARG...]" >&2
  exit 2
fi
preset=$1 log=$2
shift 2
configure=() build_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do configure+=("$1"); shift; done
[ $# -gt 0 ] && shift
build_args=("$@")
jobs=$(bash scripts/jobs.sh)
mkdir -p "$(dirname "$log")"

# The builder runs in a process group of its own, so that stopping this script (Ctrl-C, or
# a kill) stops the whole build with it, compilers included.
# Its outcome comes back in a file: process numbers wrap quickly on a busy machine, so a
# "wait PID" after the fact can find the number gone or reused.
done_file=$log.status
rm -f "$done_file"
set -m
{
  {
    cmake --preset "$preset" "${configure[@]}" &&
      cmake --build --preset "$preset" -j "$jobs" "${build_args[@]}"
  } >"$log" 2>&1
  echo $? >"$done_file.new" && mv "$done_file.new" "$done_file"
} &
builder=$!
set +m
trap 'kill -- -"$builder" 2>/dev/null; exit 130' INT TERM

# Ninja numbers its steps [done/all]; the last one in the log tells how far the build is.
progress() {
  local step
  step=$(grep -o '^\[[0-9]*/[0-9]*\]' "$log" 2>/dev/null | tail -1 || true)
  if [ -n "$step" ]; then
    echo "  $preset: ${step//[\[\]]/} steps built (${SECONDS} s, log: $log)"
  else
    echo "  $preset: configuring (${SECONDS} s, log: $log)"
  fi
}
SECONDS=0
next=20
while [ ! -e "$done_file" ] && kill -0 "$builder" 2>/dev/null; do
  sleep 1
  if [ "$SECONDS" -ge "$next" ]; then
    progress
    next=$((SECONDS + 20))
  fi
done
wait "$builder" 2>/dev/null || true
built=$(cat "$done_file" 2>/dev/null || echo 1)
rm -f "$done_file"

# The compile database (every preset exports one) for editors and linters, found at the
# tree's root: the plain tree's, or the first one configured (a git-ignored link).
case "$preset" in
  default) binary=build ;;
  phone32) binary=build-32 ;;
  *) binary=build-$preset ;;
esac
if [ -e "$binary/compile_commands.json" ] && { [ "$preset" = default ] || [ ! -e compile_commands.json ]; }; then
  ln -sfn "$binary/compile_commands.json" compile_commands.json
fi
if [ "$built" = 0 ]; then
  echo "  $preset: built in ${SECONDS} s"
  exit 0
fi

# The first error is the cause; what follows it is often only its consequences. Paths are
# made relative to the source tree (the compiler names them from the build directory), and
# a CMake error's message (the indented paragraph under it) joins its line.
first=$(grep -n -m1 -E ': (fatal )?error:|^CMake Error|undefined reference|^ninja: error|: No such file' "$log" |
  cut -d: -f1 || true)
first_error() {
  awk -v n="$first" '
    NR == n { line = $0; if ($0 !~ /^CMake Error/) { done = 1; exit } next }
    NR > n && /^[[:space:]]*$/ { if (joined) { done = 1; exit } next }
    NR > n { sub(/^[[:space:]]+/, ""); line = line " " $0; joined = 1 }
    END { print line }' "$log" | sed 's#^\(\.\./\)*##'
}
echo "=== $preset: the build failed after ${SECONDS} s (log: $log)"
if [ -n "$first" ]; then
  echo "--- the first error:"
  first_error
fi
if grep -q '^FAILED: ' "$log"; then
  echo "--- failed targets:"
  grep '^FAILED: ' "$log" | sort -u | head -20
fi
echo "--- the log's last 40 lines:"
tail -40 "$log"
if [ -n "$first" ]; then
  echo "=== $preset: the build failed; first error: $(first_error | cut -c1-300)"
else
  echo "=== $preset: the build failed (log: $log)"
fi
exit 1

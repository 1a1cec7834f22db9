#!/usr/bin/env bash
# Formats the tree's C++ sources with its .clang-format, or checks them.
#
#   bash scripts/format.sh [FILE...]            formats in place (default: every tracked
#                                                C++ file)
#   bash scripts/format.sh --check [FILE...]    changes nothing: names each file that
#                                                differs with the lines it would change,
#                                                then the total; exit 1 when any differs
#
# CLANG_FORMAT names the program (default: clang-format); JOBS limits the jobs
# (scripts/jobs.sh). Exit code 0 formatted or all alike, 1 files differ, 2 usage.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
elif [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
elif [[ "${1:-}" == -* ]]; then
  echo "format.sh: unknown option \"$1\" (--check, --help)" >&2
  exit 2
fi
tool=${CLANG_FORMAT:-clang-format}
# Installed like the build's packages when missing (Debian's; the tree was measured with 14).
[ -n "${CLANG_FORMAT:-}" ] || command -v "$tool" >/dev/null || bash scripts/setup.sh clang-format
if ! command -v "$tool" >/dev/null; then
  echo "format.sh: $tool is not installed" >&2
  exit 2
fi
jobs=$(bash scripts/jobs.sh)

files=()
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c' '*.cc' '*.hpp')
fi
[ ${#files[@]} -gt 0 ] || exit 0

if [ "$check" = 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$jobs" -n 20 "$tool" -i --style=file
  exit 0
fi

# Each file against its formatted self: the lines that would change (as diff counts
# them on the file's side).
report=$(printf '%s\0' "${files[@]}" | xargs -0 -P "$jobs" -n 20 sh -c '
  tool=$1; shift
  for f; do
    n=$("$tool" --style=file "$f" | diff -- "$f" - | grep -c "^<" || true)
    [ "$n" -gt 0 ] && echo "$f: $n lines"
  done
  exit 0' sh "$tool" | sort)
if [ -z "$report" ]; then
  echo "${#files[@]} files formatted as .clang-format says"
  exit 0
fi
echo "$report"
echo "$(echo "$report" | wc -l) of ${#files[@]} files differ, $(echo "$report" | awk '{n += $(NF-1)} END {print n}') lines" \
  "(bash scripts/format.sh formats them)"
exit 1

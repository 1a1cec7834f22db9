#!/usr/bin/env bash
# How many build and test jobs the scripts run at once: JOBS from the environment, else
# the machine's processors. Every script reads it here, so one knob limits them all.
set -euo pipefail
jobs=${JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "JOBS must be a positive number of jobs, not \"$jobs\"" >&2
  exit 2
fi
echo "$jobs"

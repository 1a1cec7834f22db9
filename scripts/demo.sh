#!/usr/bin/env bash
# Sets up a fresh machine, builds the stack and runs the main job on the simulated phone:
# the device manager loads the camera driver, camcapture opens the camera through it as
# a capture application does, streams preview frames of the sensor's chart (saved as a
# .y4m file), focuses while the preview runs, and takes a JPEG still with EXIF and a
# thumbnail; both land in the device image's fs/DCIM.
#
# Only what the main job needs is built (the target mainjob). The build's output goes to
# build-logs/demo-build.log; a progress line shows while it runs, and its tail when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(bash scripts/jobs.sh)
logs=build-logs
mkdir -p "$logs"
log=$logs/demo-build.log

echo "=== building the main job with $jobs jobs (log: $log)"
{
  cmake --preset default -DCAMERA_WORD_BITS="$(bash scripts/wordbits.sh)" &&
    cmake --build --preset default -j "$jobs" --target mainjob
} >"$log" 2>&1 &
builder=$!
# Ninja numbers its steps [done/all]: the last one tells how far the build is.
shown=""
seconds=0
while kill -0 "$builder" 2>/dev/null; do
  sleep 1
  seconds=$((seconds + 1))
  [ $((seconds % 15)) -eq 0 ] || continue
  step=$(grep -o '^\[[0-9]*/[0-9]*\]' "$log" | tail -1 || true)
  if [ -n "$step" ] && [ "$step" != "$shown" ]; then
    echo "  built ${step//[\[\]]/} steps (${seconds} s)"
    shown=$step
  fi
done
if ! wait "$builder"; then
  tail -40 "$log"
  echo "=== the build failed (log: $log)"
  exit 1
fi
echo "=== built in ${seconds} s"

bin=build/bin
dcim=build/image/fs/DCIM
mkdir -p "$dcim"
echo "The camera as the driver offers it"
"$bin/camcapture" --list | grep -E '^(camera|pin)' | sed 's/^/  /'
echo "Preview, focus and a still through the driver"
"$bin/camcapture" --stream 30 "$dcim/PREVIEW.y4m" --size 640x480 --focus \
  --still "$dcim/IMG0001.jpg" --quality 90 --exif 0x0131=camcapture
echo "Preview frames: $dcim/PREVIEW.y4m (YUV4MPEG2, for ffplay or ffmpeg)"
echo "Still:          $dcim/IMG0001.jpg"
if command -v exiftool >/dev/null; then
  exiftool -s -FileType -ImageSize -Make -Model -Software -DateTimeOriginal -ThumbnailImage "$dcim/IMG0001.jpg" |
    sed 's/^/  /'
fi

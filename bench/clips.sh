#!/usr/bin/env bash
# The benchmark clips, made once with ffmpeg and kept in a folder; sourced by the bench scripts,
# or run as `bench/clips.sh [--work DIR] NAME...` to make them ahead.
#
#   mid-gop   10 minutes of 1080p25 H.264 (x264 ultrafast, 3 B-frames) with a key frame 5 s
#             before each position of the default 5 x 3 sheet and none between
#   4k10      60 s of 3840x2160 25 fps 10-bit HEVC (x265 ultrafast), a key frame every 250 frames
#   hevc720   3 minutes of 1280x720 25 fps HEVC (x265 ultrafast), a key frame every 250 frames
#
# bench_clip NAME prints the clip's path, making it first when it is missing.

bench_clip_dir=${bench_clip_dir:-build/bench-clips}

bench_clip() {
  local name=$1 path="$bench_clip_dir/$1.mkv" src enc
  if [ -s "$path" ]; then echo "$path"; return 0; fi
  mkdir -p "$bench_clip_dir"
  case $name in
    mid-gop)
      # The sheet's cells lie at 20 s + k * 40 s of a 600 s clip; the key frames 5 s before.
      local keys=0 k
      for ((k = 0; k < 15; k++)); do keys+=",$((15 + 40 * k))"; done
      src="testsrc2=size=1920x1080:rate=25:duration=600"
      enc=(-c:v libx264 -preset ultrafast -bf 3 -g 100000 -keyint_min 100000 -sc_threshold 0
           -force_key_frames "$keys" -pix_fmt yuv420p) ;;
    4k10)
      src="testsrc2=size=3840x2160:rate=25:duration=60"
      enc=(-c:v libx265 -preset ultrafast -x265-params keyint=250:min-keyint=250:scenecut=0:log-level=error
           -pix_fmt yuv420p10le) ;;
    hevc720)
      src="testsrc2=size=1280x720:rate=25:duration=180"
      enc=(-c:v libx265 -preset ultrafast -x265-params keyint=250:min-keyint=250:scenecut=0:log-level=error
           -pix_fmt yuv420p) ;;
    *) echo "unknown clip $name" >&2; return 2 ;;
  esac
  echo "making $path ..." >&2
  local t0=$EPOCHREALTIME
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$src" "${enc[@]}" "$path.tmp.mkv" >&2 ||
    { rm -f "$path.tmp.mkv"; return 1; }
  mv "$path.tmp.mkv" "$path"
  echo "made in $(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }') s" >&2
  echo "$path"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  [ "${1:-}" != --work ] || { bench_clip_dir=$2; shift 2; }
  for name in "${@:-mid-gop 4k10 hevc720}"; do
    for n in $name; do bench_clip "$n"; done
  done
fi

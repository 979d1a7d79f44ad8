#!/usr/bin/env bash
# A desktop thumbnail of 256 pixels, framesheet against ffmpegthumbnailer (Debian's
# ffmpegthumbnailer package; the common thumbnailer of file managers), as a file manager runs
# them: one process per video, the picture written to a PNG file. The clips are made once into
# build/bench-clips: 10 minutes of 1080p H.264 with a key frame every 10 s, and 60 s of 4K HEVC
# with one every 250 frames. Runs interleaved; medians and the median of the pairs' ratios.
#   bench/thumbnail_bench.sh [--binary PATH] [--reps N] [--size N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$(dirname "$0")/timing.sh"
binary=$root/build/framesheet
reps=15
size=256
while [ $# -gt 0 ]; do
  case $1 in
    --binary) binary=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    *) echo "usage: bench/thumbnail_bench.sh [--binary PATH] [--reps N] [--size N]" >&2; exit 2 ;;
  esac
done
command -v ffmpegthumbnailer >/dev/null || { echo "ffmpegthumbnailer is not installed (apt-get install ffmpegthumbnailer)"; exit 1; }
clips=$root/build/bench-clips
mkdir -p "$clips"
make_clip() {  # make_clip NAME ffmpeg-arguments...
  local name=$1; shift
  [ -s "$clips/$name" ] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$clips/tmp.$$.$name"
  mv "$clips/tmp.$$.$name" "$clips/$name"
}
make_clip thumb1080.mp4 -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=600 \
  -c:v libx264 -preset ultrafast -g 250 -pix_fmt yuv420p
make_clip thumb4k.mp4 -f lavfi -i testsrc2=size=3840x2160:rate=25:duration=60 \
  -c:v libx265 -preset ultrafast -x265-params keyint=250:log-level=error -pix_fmt yuv420p10le

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
for clip in thumb1080.mp4 thumb4k.mp4; do
  ours=() theirs=() ratios=()
  for ((r = 0; r < reps; r++)); do
    t0=$EPOCHREALTIME
    "$binary" -s "$clips/$clip" -o "$out/ours.png" -thumb "$size" -quiet </dev/null >/dev/null
    t1=$EPOCHREALTIME
    ffmpegthumbnailer -i "$clips/$clip" -o "$out/theirs.png" -s "$size" </dev/null >/dev/null 2>&1
    t2=$EPOCHREALTIME
    a=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
    b=$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
    ours+=("$a") theirs+=("$b") ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')")
  done
  echo "$clip at $size px: framesheet $(median <<<"${ours[*]}") ms, ffmpegthumbnailer $(median <<<"${theirs[*]}") ms," \
    "median ratio $(median <<<"${ratios[*]}") ($reps pairs; $(file -b "$out/ours.png" | cut -d, -f2) against$(file -b "$out/theirs.png" | cut -d, -f2))"
done

#!/usr/bin/env bash
# Compares FrameSource grabs with the ffmpeg command on a 1080p H.264 clip with a key frame
# every 10 seconds: 15 positions spread over 3 minutes, each between two key frames (ffmpeg run
# once per position with its accurate seek), and 300 positions 0.2 s apart (against one ffmpeg
# run decoding the same minute). Every figure is the median of three rounds.
#
#   bench/frame_source_bench.sh [path/to/frame_source_bench]
set -euo pipefail
bench=${1:-build/bench/frame_source_bench}
work=${FRAMESHEET_BENCH_DIR:-/tmp/framesheet_bench}
mkdir -p "$work"
clip=$work/clip.mp4

if [ ! -s "$clip" ]; then
  echo "making $clip (3 minutes of 1080p25, one key frame every 10 s)..."
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=180 \
    -vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -colorspace bt709 -color_range tv \
    -c:v libx264 -preset ultrafast -g 250 -keyint_min 250 -sc_threshold 0 -threads 4 "$work/tmp.mp4"
  mv "$work/tmp.mp4" "$clip"
fi

spread=()
for i in $(seq 0 14); do spread+=("$(echo "12 * $i + 5.52" | bc)"); done
steps=()
for i in $(seq 0 299); do steps+=("$(echo "60 + 0.2 * $i" | bc)"); done

now() { date +%s.%N; }
. "$(dirname "$0")/timing.sh"
ffgrab() {  # ffgrab SECONDS FRAMES OUTPUT
  ffmpeg -nostdin -hide_banner -loglevel error -y -ss "$1" -i "$clip" -frames:v "$2" \
    -pix_fmt bgr0 -f rawvideo "$3"
}

echo "cores: $(nproc)"
echo "== same frames: ours against ffmpeg's frame at the position and the one after"
mkdir -p "$work/ref"
for i in "${!spread[@]}"; do ffgrab "${spread[$i]}" 2 "$work/ref/$i.raw"; done
"$bench" --compare "$work/ref" "$clip" "${spread[@]}" | grep -E "grab|difference"

echo "== 15 grabs spread over 3 minutes"
ours=(); theirs=()
for round in 1 2 3; do
  t0=$(now); "$bench" "$clip" "${spread[@]}" >/dev/null; t1=$(now)
  for s in "${spread[@]}"; do ffgrab "$s" 1 /dev/null; done; t2=$(now)
  ours+=("$(echo "$t1 - $t0" | bc)"); theirs+=("$(echo "$t2 - $t1" | bc)")
done
o=$(median <<<"${ours[*]}"); t=$(median <<<"${theirs[*]}")
echo "frame source, one process: ${ours[*]} s, median $o s"
echo "ffmpeg, 15 processes:      ${theirs[*]} s, median $t s"
echo "ratio ours/theirs: $(echo "scale=3; $o / $t" | bc)"

echo "== 300 grabs 0.2 s apart from 60 s on"
ours=(); theirs=()
for round in 1 2 3; do
  t0=$(now); "$bench" "$clip" "${steps[@]}" >/dev/null; t1=$(now)
  ffmpeg -nostdin -hide_banner -loglevel error -y -ss 60 -t 60 -i "$clip" -vf fps=5 \
    -pix_fmt bgr0 -f rawvideo /dev/null; t2=$(now)
  ours+=("$(echo "$t1 - $t0" | bc)"); theirs+=("$(echo "$t2 - $t1" | bc)")
done
o=$(median <<<"${ours[*]}"); t=$(median <<<"${theirs[*]}")
echo "frame source, 300 grabs: ${ours[*]} s, median $o s"
echo "ffmpeg, one decode:      ${theirs[*]} s, median $t s"
echo "ratio ours/theirs: $(echo "scale=3; $o / $t" | bc)"

echo "== peak memory"
/usr/bin/time -v "$bench" "$clip" "${spread[@]}" 2>&1 >/dev/null | grep "Maximum resident" |
  sed 's/^\s*/frame source, 15 grabs: /'
/usr/bin/time -v ffmpeg -nostdin -hide_banner -loglevel error -y -ss "${spread[7]}" -i "$clip" \
  -frames:v 1 -pix_fmt bgr0 -f rawvideo /dev/null 2>&1 | grep "Maximum resident" |
  sed 's/^\s*/ffmpeg, one grab: /'

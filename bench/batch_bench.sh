#!/usr/bin/env bash
# Times a folder of short clips three ways, side by side in one run: framesheet given the folder,
# a sequential shell loop (find | xargs -n1 framesheet -s) and a parallel one (xargs -P cores).
# Reports the cores, the median of each, the ratios and the peak memory.
#
# usage: bench/batch_bench.sh [options] [FRAMESHEET]
#   FRAMESHEET     program to time (default $FRAMESHEET, else build/framesheet)
#   --clips N      clips in the folder (default 100)
#   --seconds S    length of each clip (default 2)
#   --reps R       repetitions, the three ways interleaved in each (default 5)
#   --work DIR     where the clips are made (default /tmp/framesheet-batch-bench)
#   --args "ARGS"  options given to every run besides the input (default none)
set -euo pipefail

fs=${FRAMESHEET:-build/framesheet}
clips=100 seconds=2 reps=5 work=/tmp/framesheet-batch-bench args=""
while [ $# -gt 0 ]; do
  case $1 in
    --clips) clips=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --reps) reps=$2; shift ;;
    --work) work=$2; shift ;;
    --args) args=$2; shift ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) fs=$1 ;;
  esac
  shift
done
fs=$(realpath "$fs")
cores=$(nproc)

# The clips: 1280x720 H.264 at 25 frames a second, a key frame every second, each one different.
dir=$work/clips-$clips-${seconds}s
if [ "$(find "$dir" -name '*.mp4' 2>/dev/null | wc -l)" -ne "$clips" ]; then
  echo "making $clips clips in $dir ..."
  rm -rf "$dir" && mkdir -p "$dir"
  seq 1 "$clips" | xargs -P "$cores" -I{} ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$seconds,hue=h={}*3.6" \
    -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p "$dir/clip{}.mp4"
fi

# Each way writes every sheet anew: -force for the folder, and the loops never skip.
# shellcheck disable=SC2086  # $args holds several options
run_batch() { "$fs" -s "$dir" -force -quiet $args >/dev/null; }
run_loop() { find "$dir" -name '*.mp4' -print0 | xargs -0 -n1 "$fs" $args -s >/dev/null; }
run_parallel() {
  find "$dir" -name '*.mp4' -print0 | xargs -0 -n1 -P "$cores" "$fs" $args -s >/dev/null
}

# One timing: wall seconds and the peak resident memory of the largest process, in KiB.
export fs dir args cores
export -f run_batch run_loop run_parallel
stats=$(mktemp)
trap 'rm -f "$stats"' EXIT
measure() {
  /usr/bin/time -f '%e %M' -o "$stats" bash -c "$1"
  cat "$stats"
}

declare -A times peaks
for way in batch loop parallel; do times[$way]=""; peaks[$way]=0; done
for ((r = 1; r <= reps; r++)); do
  for way in batch loop parallel; do
    read -r seconds_taken peak_kb < <(measure "run_$way")
    times[$way]+="$seconds_taken "
    [ "$peak_kb" -gt "${peaks[$way]}" ] && peaks[$way]=$peak_kb
  done
done

. "$(dirname "$0")/timing.sh"
b=$(median <<<"${times[batch]}")
l=$(median <<<"${times[loop]}")
p=$(median <<<"${times[parallel]}")
echo "cores: $cores; $clips clips of $seconds s in $dir; $reps repetitions; framesheet options: ${args:-none}"
printf '%-44s %8s %10s\n' way "median s" "peak MiB"
printf '%-44s %8.2f %10.1f\n' "framesheet -s DIR" "$b" "$(bc -l <<<"${peaks[batch]} / 1024")"
printf '%-44s %8.2f %10.1f\n' "find | xargs -n1 framesheet -s" "$l" "$(bc -l <<<"${peaks[loop]} / 1024")"
printf '%-44s %8.2f %10.1f  (per process; up to %d at once)\n' \
  "find | xargs -n1 -P $cores framesheet -s" "$p" "$(bc -l <<<"${peaks[parallel]} / 1024")" "$cores"
printf 'ratio to the sequential loop: %.3f (goal <= 0.5); to the parallel loop: %.3f (goal <= 1)\n' \
  "$(bc -l <<<"$b / $l")" "$(bc -l <<<"$b / $p")"
echo "all times: batch ${times[batch]}| loop ${times[loop]}| parallel ${times[parallel]}"

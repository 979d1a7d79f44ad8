#!/usr/bin/env bash
# How close framesheet's default sheet comes to the decoding limit of each clip: chain_limit
# times each cell's decode alone, then framesheet and one multi-threaded ffmpeg decode of the
# whole file are timed, interleaved, with medians and peak memory.
#
# usage: bench/limit_bench.sh [options] [CLIP...]
#   CLIP               a clip of bench/clips.sh (mid-gop, 4k10, hevc720) or a video file
#                      (default: mid-gop 4k10)
#   --build DIR        the build with framesheet and bench/chain_limit (default build)
#   --args "ARGS"      extra framesheet options, for both the limit and the runs (default none)
#   --variant "ARGS"   time framesheet with these options too; repeat for several
#   --reps R           repetitions of the timed runs (default 5)
#   --ffmpeg           time one multi-threaded ffmpeg decode of the whole file too, for memory
#   --work DIR         where the clips are cached (default BUILD/bench-clips)
# Pin it with taskset to time fewer cores, e.g. taskset -c 0-6 bench/limit_bench.sh
set -euo pipefail

build=build args="" reps=5 work="" clips=() variants=("") ffmpeg=0
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift ;;
    --args) args=$2; shift ;;
    --variant) variants+=("$2"); shift ;;
    --reps) reps=$2; shift ;;
    --work) work=$2; shift ;;
    --ffmpeg) ffmpeg=1 ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) clips+=("$1") ;;
  esac
  shift
done
[ ${#clips[@]} -gt 0 ] || clips=(mid-gop 4k10)
bench_clip_dir=${work:-$build/bench-clips}
. "$(dirname "$0")/clips.sh"
. "$(dirname "$0")/timing.sh"

cores=$(nproc)
echo "cores $cores; medians of $reps; ratio = wall / limit"
printf '%-12s %-22s %10s %10s %8s %10s\n' clip run "limit (ms)" "wall (ms)" ratio "RSS (MB)"
for c in "${clips[@]}"; do
  clip=$c
  [ -f "$clip" ] || clip=$(bench_clip "$c")
  read -ra extra <<<"$args"
  limit=$("$build/bench/chain_limit" -s "$clip" "${extra[@]}" | sed -n 's/^limit //p')
  [ -n "$limit" ] || { echo "no limit for $clip" >&2; exit 1; }
  runs=()
  for v in "${variants[@]}"; do runs+=("$build/framesheet -s $clip -o OUT $args $v"); done
  [ "$ffmpeg" = 0 ] || runs+=("ffmpeg -nostdin -loglevel error -i $clip -f null -")
  time_runs "$reps" "${runs[@]}"
  for ((i = 0; i < ${#runs[@]}; i++)); do
    if ((i < ${#variants[@]})); then name="framesheet ${variants[i]:-(default)}"; else name="ffmpeg full decode"; fi
    printf '%-12s %-22s %10.1f %10.1f %8.3f %10.1f\n' "$(basename "$clip")" "$name" "$limit" \
      "${wall_median[i]}" "$(bc -l <<<"${wall_median[i]} / $limit")" "${rss_median[i]}"
  done
done

#!/usr/bin/env bash
# Dense sheets, whose cells lie closer than the key frames, against one multi-threaded ffmpeg
# decode of the whole file, timed interleaved, with medians and peak memory.
#
# usage: bench/dense_bench.sh [options] [CLIP]
#   CLIP               a clip of bench/clips.sh or a video file (default: hevc720)
#   --build DIR        the build with framesheet (default build)
#   --grid CxR         a sheet of C columns and R rows; repeat for several (default 40x40 20x20)
#   --args "ARGS"      extra framesheet options (default none)
#   --reps R           repetitions (default 5)
#   --work DIR         where the clips are cached (default BUILD/bench-clips)
#   --other PROGRAM    time another framesheet (an older build) on the same grids, interleaved
# Pin it with taskset to time fewer cores, e.g. taskset -c 0-6 bench/dense_bench.sh
set -euo pipefail

build=build args="" reps=5 work="" clip=hevc720 grids=() other=""
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift ;;
    --grid) grids+=("$2"); shift ;;
    --args) args=$2; shift ;;
    --reps) reps=$2; shift ;;
    --work) work=$2; shift ;;
    --other) other=$2; shift ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) clip=$1 ;;
  esac
  shift
done
[ ${#grids[@]} -gt 0 ] || grids=(40x40 20x20)
bench_clip_dir=${work:-$build/bench-clips}
. "$(dirname "$0")/clips.sh"
. "$(dirname "$0")/timing.sh"
[ -f "$clip" ] || clip=$(bench_clip "$clip")

runs=("ffmpeg -nostdin -loglevel error -i $clip -f null -")
names=("ffmpeg full decode")
for g in "${grids[@]}"; do
  runs+=("$build/framesheet -s $clip -o OUT -c ${g%x*} -r ${g#*x} $args") names+=("framesheet $g")
  [ -z "$other" ] || runs+=("$other -s $clip -o OUT -c ${g%x*} -r ${g#*x} $args") names+=("other $g")
done
time_runs "$reps" "${runs[@]}"
echo "cores $(nproc); $clip; medians of $reps; ratio = wall / ffmpeg's"
printf '%-22s %10s %8s %10s\n' run "wall (ms)" ratio "RSS (MB)"
for ((i = 0; i < ${#runs[@]}; i++)); do
  printf '%-22s %10.1f %8.3f %10.1f\n' "${names[i]}" "${wall_median[i]}" \
    "$(bc -l <<<"${wall_median[i]} / ${wall_median[0]}")" "${rss_median[i]}"
done

#!/usr/bin/env bash
# How close framesheet's default sheet comes to the decoding limit of each clip. Each round
# measures the limit with chain_limit (each cell's decode timed alone) and times framesheet (and
# the variants), so that the limit and the runs share the machine's load of the moment; the
# ratio is the median of the rounds' ratios, and the best is the lowest, the one least disturbed
# on a shared machine.
#
# usage: bench/limit_bench.sh [options] [CLIP...]
#   CLIP               a clip of bench/clips.sh (mid-gop, 4k10, hevc720) or a video file
#                      (default: mid-gop 4k10)
#   --build DIR        the build with framesheet and bench/chain_limit (default build)
#   --args "ARGS"      extra framesheet options, for both the limit and the runs (default none)
#   --variant "ARGS"   time framesheet with these options too; repeat for several
#   --reps R           rounds (default 5)
#   --ffmpeg           time one multi-threaded ffmpeg decode of the whole file too, for memory
#   --other PROGRAM    time another framesheet (an older build) too, with ARGS, in the same rounds
#   --work DIR         where the clips are cached (default BUILD/bench-clips)
# Pin it with taskset to time fewer cores, e.g. taskset -c 0-6 bench/limit_bench.sh
set -euo pipefail

build=build args="" reps=5 work="" clips=() variants=("") ffmpeg=0 other=""
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift ;;
    --args) args=$2; shift ;;
    --variant) variants+=("$2"); shift ;;
    --reps) reps=$2; shift ;;
    --work) work=$2; shift ;;
    --ffmpeg) ffmpeg=1 ;;
    --other) other=$2; shift ;;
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

echo "cores $(nproc); $reps rounds; ratio = median of the rounds' wall / limit, best = lowest"
printf '%-12s %-22s %10s %10s %8s %8s %10s\n' clip run "limit (ms)" "wall (ms)" ratio best "RSS (MB)"
for c in "${clips[@]}"; do
  clip=$c
  [ -f "$clip" ] || clip=$(bench_clip "$c")
  read -ra extra <<<"$args"
  runs=()
  for v in "${variants[@]}"; do runs+=("$build/framesheet -s $clip -o OUT $args $v"); done
  [ -z "$other" ] || runs+=("$other -s $clip -o OUT $args")
  [ "$ffmpeg" = 0 ] || runs+=("ffmpeg -nostdin -loglevel error -i $clip -f null -")
  n=${#runs[@]} limits="" walls=() rsss=() ratios=()
  for ((r = 0; r < reps; r++)); do
    limit=$("$build/bench/chain_limit" -s "$clip" "${extra[@]}" | sed -n 's/^limit //p')
    [ -n "$limit" ] || { echo "no limit for $clip" >&2; exit 1; }
    limits+="$limit "
    rotated=("${runs[@]:r % n}" "${runs[@]:0:r % n}")   # no run always goes first
    time_runs 1 "${rotated[@]}"
    for ((i = 0; i < n; i++)); do
      j=$(((i + r) % n))
      walls[j]+="${wall_median[i]} " rsss[j]+="${rss_median[i]} "
      ratios[j]+="$(bc -l <<<"${wall_median[i]} / $limit") "
    done
  done
  for ((i = 0; i < n; i++)); do
    if ((i < ${#variants[@]})); then name="framesheet ${variants[i]:-(default)}"
    elif [ -n "$other" ] && ((i == ${#variants[@]})); then name="other $(basename "$other")"
    else name="ffmpeg full decode"; fi
    printf '%-12s %-22s %10.1f %10.1f %8.3f %8.3f %10.1f\n' "$(basename "$clip")" "$name" \
      "$(median <<<"$limits")" "$(median <<<"${walls[i]}")" "$(median <<<"${ratios[i]}")" \
      "$(tr ' ' '\n' <<<"${ratios[i]}" | grep . | sort -g | head -n 1)" "$(median <<<"${rsss[i]}")"
  done
done

#!/usr/bin/env bash
# Times framesheet builds (or one build with different arguments) side by side on the clip that
# bench/sheet_bench.sh makes, runs interleaved, and prints each one's median wall time and the
# median ratio of each to the first, round by round.
#
# usage: bench/compare_builds.sh [--reps R] [--clip FILE] NAME=COMMAND...
#   NAME=COMMAND   e.g. old=/tmp/old/build/framesheet "one=build/framesheet -j 1"; the command
#                  gets "-s CLIP -o OUT" appended
#   --reps R       repetitions (default 7)
#   --clip FILE    video (default the 3-minute 1080p clip of bench/sheet_bench.sh)
# Pin it with taskset to time fewer cores: taskset -c 2,3 bench/compare_builds.sh ...
set -euo pipefail
. "$(dirname "$0")/timing.sh"
reps=7 clip=/tmp/framesheet-bench/clip-1080p-3m-g256.mp4
runs=()
while [ $# -gt 0 ]; do
  case $1 in
    --reps) reps=$2; shift ;;
    --clip) clip=$2; shift ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *=*) runs+=("$1") ;;
    *) echo "not NAME=COMMAND: $1" >&2; exit 2 ;;
  esac
  shift
done
[ ${#runs[@]} -gt 0 ] || { echo "nothing to time" >&2; exit 2; }
[ -s "$clip" ] || { echo "no clip at $clip: run bench/sheet_bench.sh once to make it" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
declare -A times
for ((r = 0; r < reps; r++)); do
  for ((i = 0; i < ${#runs[@]}; i++)); do
    run=${runs[(i + r) % ${#runs[@]}]}   # rotate the order so no build always runs first
    name=${run%%=*}
    read -ra cmd <<<"${run#*=}"
    t0=$EPOCHREALTIME
    "${cmd[@]}" -s "$clip" -o "$out/$name.jpg" </dev/null >/dev/null 2>&1 || echo "note: $name failed"
    t1=$EPOCHREALTIME
    times[$name]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }') "
  done
done
echo "$(nproc) cores, $reps runs each"
for run in "${runs[@]}"; do
  name=${run%%=*}
  printf '%-12s median %7.3f s   %s\n' "$name" "$(median <<<"${times[$name]}")" "${times[$name]}"
done
# Runs of one round are close in time and share the machine's load of the moment, so the ratio
# of each round is steadier than the ratio of the medians.
first=${runs[0]%%=*}
for run in "${runs[@]:1}"; do
  name=${run%%=*}
  paste <(tr ' ' '\n' <<<"${times[$name]}" | grep .) <(tr ' ' '\n' <<<"${times[$first]}" | grep .) |
    awk '{ print $1 / $2 }' | median | xargs printf '%-12s / %-12s median of the rounds %.3f\n' "$name" "$first"
done

#!/usr/bin/env bash
# Sourced by the bench scripts: time_runs REPS COMMAND... runs each command REPS times, the
# commands interleaved and their order rotated each round, and sets wall_median (ms) and
# rss_median (MB, peak resident memory by /usr/bin/time) for each command in turn. OUT in a
# command becomes a fresh output file name. A failing command is reported and its time kept.

median() {
  tr ' ' '\n' | grep . | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

time_runs() {
  local reps=$1 r i j t0 t1 out cmd=()
  shift
  local n=$#
  local runs=("$@") walls=() rsss=()
  out=$(mktemp -d)
  for ((r = 0; r < reps; r++)); do
    for ((i = 0; i < n; i++)); do
      j=$(((i + r) % n))
      read -ra cmd <<<"${runs[j]//OUT/$out/out$j.jpg}"
      t0=$EPOCHREALTIME
      /usr/bin/time -f %M -o "$out/rss" "${cmd[@]}" </dev/null >/dev/null 2>"$out/err" ||
        echo "note: failed: ${runs[j]} ($(tail -n 2 "$out/err" | tr '\n' ' '))" >&2
      t1=$EPOCHREALTIME
      walls[j]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }') "
      rsss[j]+="$(tail -n 1 "$out/rss") "
    done
  done
  wall_median=() rss_median=()
  for ((i = 0; i < n; i++)); do
    wall_median+=("$(median <<<"${walls[i]}")")
    rss_median+=("$(median <<<"${rsss[i]}" | awk '{ printf "%.1f", $1 / 1024 }')")
  done
  rm -rf "$out"
}

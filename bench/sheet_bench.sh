#!/usr/bin/env bash
# Times framesheet against the ffmpeg command line making the same 5 x 3 contact sheet of a long
# H.264 clip, side by side in one run, and reports medians, ratios and peak memory.
#
# usage: bench/sheet_bench.sh [options] [FRAMESHEET]
#   FRAMESHEET         program to time (default $FRAMESHEET, else build/framesheet); any command
#                      works as a stand-in, e.g. `true` to try the ffmpeg side alone
#   --args "ARGS"      framesheet command line; CLIP and OUT are replaced (default "-s CLIP -o OUT")
#   --variant "ARGS"   extra arguments appended to --args; repeat for several variants, e.g.
#                      --variant "-j 1" --variant "" (default: one variant with none)
#   --reps R           repetitions, the variants interleaved in each (default 5)
#   --minutes N        clip length (default 3); --4k makes a 3840x2160 clip instead of 1920x1080
#   --gop N            key frame distance in frames (default 256, so no cell lands on a key frame)
#   --work DIR         where the clip is cached and the sheets are written (default /tmp/framesheet-bench)
#   --check            match one framesheet cell against the ffmpeg cells of neighbouring frames
set -euo pipefail

fs=${FRAMESHEET:-build/framesheet}
args="-s CLIP -o OUT"
variants=()
reps=5 minutes=3 gop=256 work=/tmp/framesheet-bench check=0 size=1920x1080 tag=1080p
while [ $# -gt 0 ]; do
  case $1 in
    --args) args=$2; shift ;;
    --variant) variants+=("$2"); shift ;;
    --reps) reps=$2; shift ;;
    --minutes) minutes=$2; shift ;;
    --4k) size=3840x2160 tag=4k ;;
    --gop) gop=$2; shift ;;
    --work) work=$2; shift ;;
    --check) check=1 ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) fs=$1 ;;
  esac
  shift
done
[ ${#variants[@]} -gt 0 ] || variants=("")
[ "$reps" -ge 1 ] || { echo "--reps must be at least 1" >&2; exit 2; }
ffq=(ffmpeg -nostdin -hide_banner -loglevel error -y)
ff() { "${ffq[@]}" "$@"; }
probe() { ffprobe -v error -select_streams v:0 "$@"; }

# 1. The clip, made once. testsrc2 moves every frame, so neighbouring frames differ.
mkdir -p "$work"
clip=$work/clip-$tag-${minutes}m-g$gop.mp4
if [ ! -s "$clip" ]; then
  echo "making $clip ..."
  t0=$EPOCHREALTIME
  ff -f lavfi -i "testsrc2=size=$size:rate=25:duration=$((minutes * 60))" -c:v libx264 \
    -preset ultrafast -g "$gop" -keyint_min "$gop" -sc_threshold 0 -bf 3 -pix_fmt yuv420p \
    "$clip.tmp.mp4"
  mv "$clip.tmp.mp4" "$clip"
  echo "made in $(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s"
fi

# 2. The 15 positions in 100-ns units, the frame shown at each, its key frame distance.
info=$(probe -show_entries stream=width,height,r_frame_rate,time_base,duration_ts,start_time \
  -of default=nw=1 "$clip")
field() { sed -n "s|^$1=||p" <<<"$info"; }
width=$(field width) height=$(field height) start_time=$(field start_time) duration_ts=$(field duration_ts)
IFS=/ read -r tb_num tb_den <<<"$(field time_base)"
IFS=/ read -r fr_num fr_den <<<"$(field r_frame_rate)"
dur=$((duration_ts * tb_num * 10000000 / tb_den))
cols=5 rows=3 cells=15
cw=$((width * 30 / 100)) ch=$((height * 30 / 100))
step=$((dur / cells))
mapfile -t keys < <(probe -show_entries packet=pts,flags -of csv=p=0 "$clip" |
  awk -F, -v n="$tb_num" -v d="$tb_den" '$2 ~ /K/ { printf "%d\n", $1 * n * 10000000 / d }' | sort -n)
echo "clip: $clip, ${width}x$height, ${fr_num}/$fr_den fps, start ${start_time} s, duration $dur x 100 ns, ${#keys[@]} key frames"
[ "${start_time}" = 0.000000 ] || echo "note: the clip does not start at 0; positions are taken from 0"
echo "cells ${cw}x$ch, sheet $((cw * cols))x$((ch * rows)), step $step"
printf '%4s %12s %7s %12s %18s\n' cell position frame "-ss (s)" "after key frame"
idx=() ss=()
for ((k = 0; k < cells; k++)); do
  pos=$((step / 2 + k * step))
  f=$((pos * fr_num / (fr_den * 10000000)))           # last frame at or before pos
  fpts=$((f * fr_den * 10000000 / fr_num))
  us=$((f * fr_den * 1000000 / fr_num))               # rounded down: still after frame f-1
  key=0
  for kp in "${keys[@]}"; do ((kp <= fpts)) && key=$kp; done
  idx+=("$f") ss+=("$(printf '%d.%06d' $((us / 1000000)) $((us % 1000000)))")
  printf '%4d %12d %7d %12s %8d frames%s\n' "$k" "$pos" "$f" "${ss[k]}" \
    $(((fpts - key) * fr_num / (fr_den * 10000000))) "$([ "$fpts" = "$key" ] && echo ' (ON key frame)')"
done

# 3./4. The variants. Each run records its wall time (ms) and peak RSS (kB).
if [ -x /usr/bin/time ]; then memtime=(/usr/bin/time -f %M -o); else
  memtime=(); echo "note: /usr/bin/time missing (Debian package time); peak memory not measured"; fi
run_rss() {  # run_rss RSSFILE command...: runs the command, its peak RSS (kB) into RSSFILE
  local out=$1 rc=0; shift
  if [ ${#memtime[@]} -eq 0 ]; then echo 0 >"$out"; "$@"; return; fi
  "${memtime[@]}" "$out.t" "$@" || rc=$?
  tail -n 1 "$out.t" >"$out" && rm "$out.t"   # a failed command adds a line before the figure
  return $rc
}
cell() {  # cell DIR K: one cell picture by an accurate seek, its peak RSS into DIR/rssK
  run_rss "$1/rss$2" "${ffq[@]}" -ss "${ss[$2]}" -i "$clip" -frames:v 1 -vf "scale=$cw:$ch:flags=lanczos" "$1/cell$(printf %02d "$2").bmp"
}
tile() { run_rss "$1/rsst" "${ffq[@]}" -i "$1/cell%02d.bmp" -vf "tile=${cols}x$rows" -frames:v 1 -q:v 3 "$1/sheet.jpg"; }
rss_max() { sort -n "$@" | tail -1; }
rss_sum() { awk '{ s += $1 } END { print s }' "$@"; }

ff_seq() {
  local d=$work/ffseq; rm -rf "$d"; mkdir -p "$d"
  for ((k = 0; k < cells; k++)); do cell "$d" "$k"; done
  tile "$d"
  rss_max "$d"/rss* >"$d/rss"
}
ff_par() {
  local d=$work/ffpar pids=() p; rm -rf "$d"; mkdir -p "$d"
  for ((k = 0; k < cells; k++)); do cell "$d" "$k" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p"; done
  tile "$d"
  rss_sum "$d"/rss[0-9]* >"$d/rss"   # the 15 run together: their sum bounds the peak
}
fs_run() {  # fs_run V: framesheet with variant V
  local d=$work/fs$1 a=() v=() w; rm -rf "$d"; mkdir -p "$d"
  read -ra a <<<"$args"; read -ra v <<<"${variants[$1]}"
  for w in "${!a[@]}"; do a[w]=${a[w]//CLIP/$clip}; a[w]=${a[w]//OUT/$d/sheet.jpg}; done
  run_rss "$d/rss" "$fs" "${a[@]}" "${v[@]}" </dev/null >"$d/log" 2>&1 ||
    echo "note: framesheet ${variants[$1]:-(default)} exited with $? (see $d/log)"
}

names=() cmds=() dirs=()
for v in "${!variants[@]}"; do
  names+=("framesheet ${variants[v]:-(default)}") cmds+=("fs_run $v") dirs+=("fs$v")
done
names+=("ffmpeg -ss x15 sequential" "ffmpeg -ss x15 parallel") cmds+=(ff_seq ff_par) dirs+=(ffseq ffpar)
n=${#cmds[@]}
wall=() rss=()
echo "timing $n variants x $reps repetitions on $(nproc) cores ($fs)"
for ((r = 0; r < reps; r++)); do
  for ((i = 0; i < n; i++)); do
    j=$(((i + r) % n))                 # rotate the order so no variant always runs first
    t0=$EPOCHREALTIME
    ${cmds[j]}
    t1=$EPOCHREALTIME
    wall[j]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }') "
    rss[j]+="$(cat "$work/${dirs[j]}/rss") "
  done
  echo "  repetition $((r + 1)): done"
done

. "$(dirname "$0")/timing.sh"
echo
echo "nproc $(nproc); median of $reps; peak RSS = largest run (sequential) / sum of the 15 (parallel)"
printf '%-32s %10s %9s %9s %9s %10s\n' variant "wall (ms)" "/ ff seq" "/ ff par" "/ first" "RSS (MB)"
m_seq=$(echo "${wall[$((n - 2))]}" | median) m_par=$(echo "${wall[$((n - 1))]}" | median)
m_first=$(echo "${wall[0]}" | median)
for ((j = 0; j < n; j++)); do
  m=$(echo "${wall[j]}" | median) mem=$(echo "${rss[j]}" | median)
  printf '%-32s %10.1f %9.3f %9.3f %9.3f %10.1f\n' "${names[j]}" "$m" \
    "$(bc -l <<<"$m / $m_seq")" "$(bc -l <<<"$m / $m_par")" "$(bc -l <<<"$m / $m_first")" "$(bc -l <<<"$mem / 1024")"
done
for ((v = 0; v < ${#variants[@]}; v++)); do
  s=$work/fs$v/sheet.jpg
  if [ -s "$s" ]; then
    echo "framesheet ${variants[v]:-(default)} wrote $(probe -show_entries stream=width,height -of csv=p=0 "$s" | tr , x) $s"
  else echo "note: framesheet ${variants[v]:-(default)} wrote no sheet: its time is not a sheet's"; fi
done

# 5. Which frame does framesheet show in the middle cell? Its PSNR against the ffmpeg pictures of
# that frame and both neighbours; the exact frame should score best by a clear margin.
sheet=$work/fs0/sheet.jpg
if [ "$check" = 1 ]; then
  if [ ! -s "$sheet" ]; then echo "check: no framesheet sheet at $sheet"; exit 0; fi
  k=7 d=$work/check; rm -rf "$d"; mkdir -p "$d"
  echo "check: framesheet cell $k against ffmpeg frames $((idx[k] - 1)) .. $((idx[k] + 1))"
  for o in -1 0 1; do
    f=$((idx[k] + o)) us=$(((idx[k] + o) * fr_den * 1000000 / fr_num))
    ff -ss "$(printf '%d.%06d' $((us / 1000000)) $((us % 1000000)))" -i "$clip" -frames:v 1 \
      -vf "scale=$cw:$ch:flags=lanczos" "$d/f$f.bmp"
    p=$(ffmpeg -nostdin -hide_banner -i "$sheet" -i "$d/f$f.bmp" -lavfi \
      "[0:v]crop=$cw:$ch:$((k % cols * cw)):$((k / cols * ch)),format=gbrp[a];[1:v]format=gbrp[b];[a][b]psnr" \
      -f null - 2>&1 | sed -n 's/.*average:\([^ ]*\).*/\1/p')
    echo "  frame $f: PSNR $p dB$([ "$o" = 0 ] && echo '  <- the frame at or before the position')"
  done
fi

#!/usr/bin/env bash
# Times the default sheet of a 4K HDR10 HEVC clip against the same sheet of the same clip
# encoded as 10-bit and as 8-bit SDR, side by side in one run, and reports the medians and the
# ratios.
#
# usage: bench/hdr_sheet_bench.sh [--reps R] [--seconds N] [--work DIR] [FRAMESHEET]
#   FRAMESHEET   program to time (default $FRAMESHEET, else build/framesheet)
#   --reps R     repetitions, the two clips alternating in each (default 5)
#   --seconds N  clip length (default 60)
#   --work DIR   where the clips are cached and the sheets written (default /tmp/framesheet-hdr-bench)
set -euo pipefail

fs=${FRAMESHEET:-build/framesheet}
reps=5 seconds=60 work=/tmp/framesheet-hdr-bench
while [ $# -gt 0 ]; do
  case $1 in
    --reps) reps=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --work) work=$2; shift ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) fs=$1 ;;
  esac
  shift
done
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
mkdir -p "$work"

# The same pictures twice: as HDR10 (PQ, BT.2020, 10 bits, mastering display and content light
# level) and as SDR (BT.709, 8 bits); x265 with the same settings and the same bit rate, so
# that decoding costs alike, and a key frame every 250 frames.
source="testsrc2=size=3840x2160:rate=25:duration=$seconds"
x265=(-c:v libx265 -preset ultrafast -b:v 12M)
hdr=$work/hdr10-${seconds}s.mkv
sdr=$work/sdr-${seconds}s.mkv
sdr10=$work/sdr10-${seconds}s.mkv
if [ ! -s "$hdr" ]; then
  echo "making $hdr ..."
  "${ff[@]}" -f lavfi -i "$source" -vf "format=gbrp,zscale=rin=full:min=gbr:tin=bt709:pin=bt709:t=linear:p=bt709:m=gbr:r=full:npl=203,format=gbrpf32le,zscale=rin=full:min=gbr:tin=linear:pin=bt709:t=smpte2084:p=bt2020:m=bt2020nc:r=tv:npl=203,format=yuv420p10le" \
    "${x265[@]}" -x265-params "log-level=error:hdr10=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):max-cll=1000,400" \
    -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -color_range tv "$hdr.tmp.mkv"
  mv "$hdr.tmp.mkv" "$hdr"
fi
make_sdr() {  # make_sdr FILE PIXEL_FORMAT: the same pictures as BT.709 SDR
  [ ! -s "$1" ] || return 0
  echo "making $1 ..."
  "${ff[@]}" -f lavfi -i "$source" -vf "scale=out_color_matrix=bt709:out_range=tv,format=$2" \
    "${x265[@]}" -x265-params log-level=error \
    -color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv "$1.tmp.mkv"
  mv "$1.tmp.mkv" "$1"
}
make_sdr "$sdr" yuv420p
make_sdr "$sdr10" yuv420p10le

. "$(dirname "$0")/timing.sh"
run() {  # run CLIP: prints the seconds one default sheet takes
  local t0=$EPOCHREALTIME
  "$fs" -s "$1" -o "$work/sheet.jpg" >/dev/null 2>&1 </dev/null
  awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}
hdrTimes=() sdrTimes=() sdr10Times=()
for ((r = 0; r < reps; ++r)); do
  hdrTimes+=("$(run "$hdr")")
  sdr10Times+=("$(run "$sdr10")")
  sdrTimes+=("$(run "$sdr")")
done
h=$(printf '%s\n' "${hdrTimes[@]}" | median)
s=$(printf '%s\n' "${sdrTimes[@]}" | median)
t=$(printf '%s\n' "${sdr10Times[@]}" | median)
echo "default sheet, $reps runs each, medians:"
echo "  HDR10      $hdr: $h s (${hdrTimes[*]})"
echo "  10-bit SDR $sdr10: $t s (${sdr10Times[*]})"
echo "  8-bit SDR  $sdr: $s s (${sdrTimes[*]})"
awk -v h="$h" -v s="$s" -v t="$t" 'BEGIN { printf "  ratio HDR / 10-bit SDR: %.2f, HDR / 8-bit SDR: %.2f\n", h / t, h / s }'

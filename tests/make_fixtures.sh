#!/usr/bin/env bash
# Makes the fixture videos the tests read, into the folder given. Each video is made once;
# a video that exists is kept, so a second run of the tests costs nothing here.
set -euo pipefail
out=${1:?usage: make_fixtures.sh DIR}
mkdir -p "$out"
cd "$out"

make() {  # make NAME ffmpeg-arguments...: writes NAME through a temporary name
  local name=$1; shift
  [ -s "$name" ] && return 0
  local tmp="tmp.$$.$name"
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$tmp"
  mv "$tmp" "$name"
}

# A 4-second 320x240 clip at 25 frames per second, lossless.
make plain.mkv -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v ffv1

# Every frame shows its own index as eight vertical bars, bit 0 leftmost: 160x120, 25 frames a
# second, 100 frames, lossless.
make counter.mkv -f lavfi \
  -i "color=black:s=160x120:r=25:d=4,format=gray,geq=lum='255*bitand(floor(N/pow(2\,floor(X*8/W)))\,1)'" \
  -c:v ffv1

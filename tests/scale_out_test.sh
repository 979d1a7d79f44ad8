#!/usr/bin/env bash
# The README's scale-out recipe on this machine: GNU parallel hands one folder of a library to
# each job (here with -S : only, the local host), and a second run finds every sheet up to date.
# Exits 77 (skipped) when GNU parallel is not installed.
#   usage: scale_out_test.sh FRAMESHEET FIXTURES
set -euo pipefail
framesheet=${1:?usage: scale_out_test.sh FRAMESHEET FIXTURES}
fixtures=${2:?usage: scale_out_test.sh FRAMESHEET FIXTURES}
command -v parallel >/dev/null || { echo "GNU parallel is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/library/one/deeper" "$work/library/two words" "$work/library/three"
cp "$fixtures/h264.mp4" "$work/library/one/clip.mp4"
cp "$fixtures/plain.mkv" "$work/library/one/deeper/clip.mkv"
cp "$fixtures/vp9.webm" "$work/library/two words/動画.webm"
cp "$fixtures/truncated.mp4" "$work/library/three/broken.mp4"
cd "$work"

fail() { echo "scale_out_test: $*" >&2; exit 1; }

# Every folder is one unit; parallel's status counts the units that failed.
units() { parallel --will-cite -S 1/: "$framesheet" -s {} -quiet -c 2 -r 1 ::: library/*/ >out.txt 2>err.txt; }
status=0
units || status=$?
[ "$status" -eq 1 ] || fail "first run: status $status, expected 1 (one unit with a damaged video)"
for sheet in "one/clip.jpg" "one/deeper/clip.jpg" "two words/動画.jpg"; do
  [ -s "library/$sheet" ] || fail "no sheet library/$sheet"
done
grep -q "library/three/broken.mp4: failed: " err.txt || fail "the damaged video is not reported: $(cat err.txt)"
grep -q "2 videos: 2 done, 0 skipped, 0 failed" out.txt || fail "unit one: $(cat out.txt)"

# Run again: nothing is redone; the failed unit fails again.
rm library/three/broken.mp4
status=0
units || status=$?
[ "$status" -eq 0 ] || fail "second run: status $status"
grep -q "2 videos: 0 done, 2 skipped, 0 failed" out.txt || fail "unit one again: $(cat out.txt)"
grep -q "1 video: 0 done, 1 skipped, 0 failed" out.txt || fail "unit two again: $(cat out.txt)"
echo "scale_out_test: passed"

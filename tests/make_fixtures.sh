#!/usr/bin/env bash
# Makes the fixture videos the tests read, into the folder given. Each video is made once;
# a video that exists is kept, so a second run of the tests costs nothing here. When this script
# has changed since the folder was filled, the folder is emptied first, so no video made by an
# older recipe is kept under its name.
set -euo pipefail
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
out=${1:?usage: make_fixtures.sh DIR}
mkdir -p "$out"
cd "$out"
recipe=$(sha1sum "$script" | cut -d' ' -f1)
# A folder is emptied only when this script filled it (it holds .recipe), never another one.
if [ -f .recipe ] && [ "$(cat .recipe)" != "$recipe" ]; then
  find . -mindepth 1 -maxdepth 1 ! -name .recipe -exec rm -rf {} +
fi

make() {  # make NAME ffmpeg-arguments...: writes NAME through a temporary name
  local name=$1; shift
  [ -s "$name" ] && return 0
  local tmp="tmp.$$.$name"
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$tmp"
  mv "$tmp" "$name"
}

# A 4-second 320x240 clip at 25 frames per second, lossless.
make plain.mkv -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v ffv1

# Clips whose every frame shows its own index: the top half holds 8 vertical bars, white for a
# set bit of the frame number (most significant bit on the left), black for a clear one; the
# bottom half is mid grey, so a picture turned or flipped the wrong way reads as no index at all.
# 25 frames per second: frame N is shown from N * 40 ms on.
pattern="geq=lum='if(lt(Y,H/2),if(mod(floor(N/pow(2,7-floor(X*8/W))),2),235,16),128)':cb=128:cr=128"
grey() { echo "-f lavfi -i color=c=gray:s=$1:r=25:d=$2"; }
x264="-c:v libx264 -preset veryfast -pix_fmt yuv420p"

# H.264 with B-frames, a key frame every 2 seconds; 150 frames.
make h264.mp4 $(grey 160x120 6) -vf "format=yuv420p,$pattern" $x264 \
  -x264-params bframes=3:b-pyramid=normal:keyint=50:min-keyint=50:scenecut=0
# VP9 in WebM, 100 frames.
make vp9.webm $(grey 160x120 4) -vf "format=yuv420p,$pattern" -c:v libvpx-vp9 \
  -deadline realtime -cpu-used 8 -g 40 -b:v 400k -f webm
# MPEG-4 Visual (the DivX kind) with B-frames in AVI, 100 frames.
make mpeg4.avi $(grey 160x120 4) -vf "format=yuv420p,$pattern" -c:v mpeg4 -q:v 2 -bf 2 -g 30 \
  -f avi
# MPEG-TS, whose first time stamp is 1.4 s; 100 frames.
make offset.ts $(grey 160x120 4) -vf "format=yuv420p,$pattern" $x264 \
  -x264-params bframes=2:keyint=25:min-keyint=25:scenecut=0 -f mpegts
# MPEG-TS of over 64 MiB (noise that does not compress), so that the open reads it in parts side
# by side; 250 frames of 640x360, a key frame every 25.
make big.ts $(grey 640x360 10) -vf "format=yuv420p,$pattern,noise=alls=16:allf=t" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -qp 0 \
  -x264-params bframes=2:keyint=25:min-keyint=25:scenecut=0 -f mpegts
# MPEG-TS whose 33-bit clock wraps to 0 two seconds in, after frame 49; 100 frames.
make wrap.ts $(grey 160x120 4) -vf "format=yuv420p,$pattern" $x264 \
  -x264-params bframes=2:keyint=25:min-keyint=25:scenecut=0 -output_ts_offset 95440.32 -f mpegts
# Two recordings joined end to end, as a recorder or cat makes them: frames 0-99 on a clock from
# 30 s, then frames 100-199 on a clock from 1.4 s again.
if [ ! -s jump.ts ]; then
  make jump1.ts $(grey 160x120 4) -vf "format=yuv420p,$pattern" $x264 \
    -x264-params bframes=2:keyint=25:min-keyint=25:scenecut=0 -output_ts_offset 30 -f mpegts
  make jump2.ts $(grey 160x120 4) -vf "format=yuv420p,${pattern//N/(N+100)}" $x264 \
    -x264-params bframes=2:keyint=25:min-keyint=25:scenecut=0 -f mpegts
  cat jump1.ts jump2.ts >"tmp.$$.jump.ts"
  mv "tmp.$$.jump.ts" jump.ts
  rm jump1.ts jump2.ts
fi
# MPEG-2 and MPEG-1 with B-frames in program streams, whose last frames carry no time stamp;
# 100 frames each.
make mpeg2.mpg $(grey 160x120 4) -vf "format=yuv420p,$pattern" -c:v mpeg2video -q:v 2 -bf 2 \
  -g 12 -f mpeg
make mpeg1.mpg $(grey 160x120 4) -vf "format=yuv420p,$pattern" -c:v mpeg1video -q:v 2 -bf 2 \
  -g 12 -f mpeg
# HEVC with B-frames of which those between the references are referred to by none, a key frame
# every 2 seconds, 100 frames: in MP4 (units after their lengths) and in MPEG-TS (after start
# codes).
make hevcb.mp4 $(grey 160x120 4) -vf "format=yuv420p,$pattern" -c:v libx265 -preset veryfast \
  -x265-params bframes=3:b-pyramid=1:keyint=50:min-keyint=50:scenecut=0:log-level=error
make hevcb.ts -i hevcb.mp4 -c copy -f mpegts
# The same stream in Matroska, whose index holds the key frames alone.
make h264.mkv -i h264.mp4 -c copy
# No time stamps at all: the H.264 elementary stream of h264.mp4.
make raw.h264 -i h264.mp4 -c copy -f h264
# No duration and no index: Matroska written to a pipe.
if [ ! -s piped.mkv ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -i h264.mp4 -c copy -f matroska - >"tmp.$$.piped.mkv"
  mv "tmp.$$.piped.mkv" piped.mkv
fi
# An odd frame size, lossless; 50 frames.
make odd.mkv -f lavfi -i "color=c=gray:s=157x93:r=25:d=2,format=yuv444p,$pattern" -c:v ffv1 -pix_fmt yuv444p
# Anamorphic: pixels twice as wide as high, shown 320x120; 50 frames.
make anamorphic.mp4 $(grey 160x120 2) -vf "format=yuv420p,$pattern,setsar=2" $x264
# 10 bits a sample; 50 frames.
make deep.mkv $(grey 160x120 2) -vf "format=yuv420p,$pattern,format=yuv420p10le" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p10le
# Rotation metadata: the picture is to be shown turned counterclockwise by the angle.
make turn90.mp4 -i h264.mp4 -c copy -metadata:s:v rotate=90
make turn180.mp4 -i h264.mp4 -c copy -metadata:s:v rotate=180
make turn270.mp4 -i h264.mp4 -c copy -metadata:s:v rotate=270
# A cover picture stream, larger than the video and placed before it.
make cover.png -f lavfi -i color=c=red:s=320x240:d=1 -frames:v 1
make cover.mp4 -i cover.png -i h264.mp4 -map 0 -map 1 -c:v:0 png -c:v:1 copy \
  -disposition:v:0 attached_pic
# The resolution changes from 160x120 to 96x72 after 25 frames.
make small.h264 $(grey 96x72 1) -vf "format=yuv420p,$pattern" $x264 -f h264
make large.h264 $(grey 160x120 1) -vf "format=yuv420p,$pattern" $x264 -f h264
[ -s changing.h264 ] || cat large.h264 small.h264 >changing.h264
# Damage in the middle of a transport stream.
if [ ! -s damaged.ts ]; then
  cp offset.ts "tmp.$$.damaged.ts"
  head -c 3000 /dev/zero | tr '\0' '\377' |
    dd of="tmp.$$.damaged.ts" bs=1 seek=15000 conv=notrunc status=none
  mv "tmp.$$.damaged.ts" damaged.ts
fi
# H.264 with B-frames, moving, 3000 bytes zeroed at a third: the decoder conceals the damaged
# slices from the picture it decoded last, so skipping frames changes what it shows.
make concealed.ts -f lavfi -i testsrc2=s=160x120:r=25:d=4 $x264 -g 25
if [ ! -s damagedb.ts ]; then
  cp concealed.ts "tmp.$$.damagedb.ts"
  head -c 3000 /dev/zero |
    dd of="tmp.$$.damagedb.ts" bs=1 seek=$(($(stat -c %s concealed.ts) / 3)) conv=notrunc status=none
  mv "tmp.$$.damagedb.ts" damagedb.ts
fi

# One picture in each still format, showing index 165 in the pattern of the clips above; the
# bottom half is grey noise, so that the JPEG outgrows what a probe reads and is taken by its
# extension, as a photo is.
still="geq=lum='if(lt(Y,H/2),if(mod(floor(165/pow(2,7-floor(X*8/W))),2),235,16),100+random(1)*56)'"
still+=":cb=128:cr=128"
for ext in jpg png tiff webp ppm gif bmp; do
  make "still.$ext" $(grey 160x120 0.04) -vf "format=yuv444p,$still" -frames:v 1 -update 1
done

# A solid colour (red 40, green 200, blue 40) through each colour matrix and range.
solid="-f lavfi -i color=c=0x28C828:s=64x64:r=25:d=0.2"
make colour601.mp4 $solid -vf format=rgb24,scale=out_color_matrix=bt601:out_range=tv,format=yuv420p \
  $x264 -colorspace smpte170m -color_range tv
make colour709.mp4 $solid -vf format=rgb24,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p \
  $x264 -colorspace bt709 -color_range tv
make colourfull.mp4 $solid -vf format=rgb24,scale=out_color_matrix=bt709:out_range=pc,format=yuv420p \
  $x264 -colorspace bt709 -color_range pc
make colourjpeg.avi $solid -vf format=rgb24,scale=out_color_matrix=bt601:out_range=pc,format=yuvj420p \
  -c:v mjpeg -q:v 2
make colour2020.mkv $solid \
  -vf format=rgb24,scale=out_color_matrix=bt2020:out_range=tv,format=yuv420p10le \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p10le -colorspace bt2020nc -color_range tv
make colour12.mkv $solid -vf format=rgb24,scale=out_color_matrix=bt709:out_range=tv,format=yuv422p12le \
  -c:v ffv1 -pix_fmt yuv422p12le -colorspace bt709 -color_range tv

# Sound and picture, the sound tagged as English: what a sheet's header describes.
make withsound.mkv -f lavfi -i testsrc2=size=320x180:rate=25:duration=2 \
  -f lavfi -i sine=frequency=440:duration=2:sample_rate=48000 -ac 2 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -metadata:s:a:0 language=eng
# The counter of counter.mkv (below) with frames 25-59 and 80-99 black: fades in a film.
make fades.mkv -f lavfi -i "color=black:s=160x120:r=25:d=4,format=gray,\
geq=lum='if(between(N\,25\,59)+gte(N\,80)\,0\,255*bitand(floor(N/pow(2\,floor(X*8/W)))\,1))'" \
  -c:v ffv1

# Interlaced: each frame weaves two fields 20 ms apart (from a 50 frames a second source of
# stripes moving sideways), coded as interlaced, top field first; and the same stripes taken
# progressively at 25 frames a second.
stripes="geq=lum='128+100*sin(2*PI*(X-K*N)/24)':cb=128:cr=128"
make interlaced.mp4 -f lavfi -i color=black:s=160x120:r=50:d=1 \
  -vf "format=yuv420p,${stripes/K/3},tinterlace=mode=interleave_top,setfield=tff" \
  -flags +ildct+ilme -c:v libx264 -preset veryfast -x264-params tff=1:crf=8 -pix_fmt yuv420p
make progressive.mp4 -f lavfi -i color=black:s=160x120:r=25:d=1 \
  -vf "format=yuv420p,${stripes/K/6}" -c:v libx264 -preset veryfast -x264-params crf=8 \
  -pix_fmt yuv420p

# Untagged clips of solid 75 % green (0, 191, 0) through the matrix a player guesses for their
# size: BT.709 from 1280 wide or more than 576 lines, BT.601 below; limited range.
for case in 1280x692:bt709 960x640:bt709 1280x544:bt709 1280x720:bt709 720x576:bt601 \
    1024x576:bt601 640x480:bt601; do
  size=${case%%:*} matrix=${case##*:}
  make "guess$size.mkv" -f lavfi -i "color=c=0x00BF00:s=$size:r=25:d=0.08" \
    -vf "format=rgb24,scale=out_color_matrix=$matrix:out_range=tv,format=yuv420p,setparams=range=unknown:colorspace=unknown:color_primaries=unknown:color_trc=unknown" \
    -c:v ffv1
done
# Grey (4:0:0) of codes 16, 126 and 235 in thirds, tagged limited and full range.
for range in tv pc; do
  make "grey$range.mkv" -f lavfi -i "color=c=black:s=48x16:r=25:d=0.08,format=gray" \
    -vf "geq=lum='if(lt(X,16),16,if(lt(X,32),126,235))'" -c:v ffv1 -color_range $range
done
# The same codes as pictures of 8 and 16 bits that do not tell their range.
for depth in gray gray16le; do
  make "grey$depth.tiff" -f lavfi -i "color=c=black:s=48x16:r=1:d=1,format=gray" \
    -vf "geq=lum='if(lt(X,16),16,if(lt(X,32),126,235))',format=$depth" -frames:v 1 -update 1
done

# A test card of 8 x 4 patches of 16 x 16 (the colours of tests/frame_source_test.cpp), as
# raw 8-bit RGB, and the card as HDR and wide-gamut video would carry it: BT.709 light with the
# card's white at reference white (203 cd/m2 for PQ, 75 % signal for HLG), in BT.2020 primaries,
# 10 bits, lossless.
if [ ! -s card.rgb ]; then
  LC_ALL=C awk 'BEGIN {
    n = split("0 0 0|255 255 255|64 64 64|128 128 128|192 192 192|32 32 32|224 224 224|96 96 96|" \
              "255 0 0|0 255 0|0 0 255|0 255 255|255 0 255|255 255 0|255 128 0|128 0 255|" \
              "128 0 0|0 128 0|0 0 128|0 128 128|128 0 128|128 128 0|0 191 0|191 0 0|" \
              "224 172 105|141 85 36|90 140 200|200 60 80|60 160 90|240 220 130|110 70 160|" \
              "170 200 220", c, "|")
    for (y = 0; y < 64; ++y) for (x = 0; x < 128; ++x) {
      split(c[int(y / 16) * 8 + int(x / 16) + 1], v, " ")
      printf "%c%c%c", v[1], v[2], v[3]
    }
  }' >"tmp.$$.card.rgb"
  mv "tmp.$$.card.rgb" card.rgb
fi
rawcard="-f rawvideo -pix_fmt rgb24 -s 128x64 -r 25 -i card.rgb"
linear="format=gbrp,zscale=rin=full:min=gbr:tin=bt709:pin=bt709:t=linear:p=bt709:m=gbr:r=full:npl=203,format=gbrpf32le"
encode="zscale=rin=full:min=gbr:tin=linear:pin=bt709:p=bt2020:m=bt2020nc:r=tv:npl=203"
x265="-c:v libx265 -pix_fmt yuv420p10le -frames:v 3"
lossless="lossless=1:log-level=error"
hdr10="hdr10=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):max-cll=1000,400"
tags="-color_primaries bt2020 -colorspace bt2020nc -color_range tv"
make cardpq.mkv $rawcard -vf "$linear,$encode:t=smpte2084,format=yuv420p10le" $x265 \
  -x265-params "$lossless:$hdr10" $tags -color_trc smpte2084
# The PQ card with pixels twice as wide as high, shown 256 x 64.
make cardpqwide.mkv $rawcard -vf "$linear,$encode:t=smpte2084,format=yuv420p10le,setsar=2" \
  $x265 -x265-params "$lossless" $tags -color_trc smpte2084
make cardpqbare.mkv $rawcard -vf "$linear,$encode:t=smpte2084,format=yuv420p10le" $x265 \
  -x265-params "$lossless" $tags -color_trc smpte2084
# HLG whose display light is the card's: BT.2100's inverse OOTF (gamma 1.2 on the luminance,
# 1000 cd/m2 display) and OETF worked out here, as 16-bit R'G'B' (rgb48le); zscale's own HLG
# encoding applies another OOTF that leaves grey right but desaturates colours.
if [ ! -s cardhlg.rgb48 ]; then
  LC_ALL=C awk -v list="$(LC_ALL=C od -An -tu1 -v -w3 card.rgb | tr -s ' \n' ' ')" 'BEGIN {
    n = split(list, v, " ")
    for (i = 1; i + 2 <= n; i += 3) {
      for (k = 0; k < 3; ++k) l[k] = (v[i + k] / 255) ^ 2.4 * 203 / 1000
      r = 0.6274 * l[0] + 0.3293 * l[1] + 0.0433 * l[2]
      g = 0.0691 * l[0] + 0.9195 * l[1] + 0.0114 * l[2]
      b = 0.0164 * l[0] + 0.0880 * l[1] + 0.8956 * l[2]
      y = 0.2627 * r + 0.6780 * g + 0.0593 * b
      s = y > 0 ? (y ^ (1 / 1.2)) ^ -0.2 : 0
      e[0] = r * s; e[1] = g * s; e[2] = b * s
      for (k = 0; k < 3; ++k) {
        x = e[k] <= 1 / 12 ? sqrt(3 * e[k]) : 0.17883277 * log(12 * e[k] - 0.28466892) + 0.55991073
        q = int(x * 65535 + 0.5)
        printf "%c%c", q % 256, int(q / 256)
      }
    }
  }' >"tmp.$$.cardhlg.rgb48"
  mv "tmp.$$.cardhlg.rgb48" cardhlg.rgb48
fi
make cardhlg.mkv -f rawvideo -pix_fmt rgb48le -s 128x64 -r 25 -i cardhlg.rgb48 \
  -vf "format=gbrp16le,zscale=rin=full:min=gbr:tin=arib-std-b67:pin=bt2020:t=arib-std-b67:p=bt2020:m=bt2020nc:r=tv,format=yuv420p10le" \
  $x265 -x265-params "$lossless" $tags -color_trc arib-std-b67
make card2020.mkv $rawcard -vf "$linear,$encode:t=bt709,format=yuv420p10le" $x265 \
  -x265-params "$lossless" $tags -color_trc bt709
# HEVC in MP4, for a Dolby Vision configuration that the tests add to it.
make hevc.mp4 $rawcard -vf "$linear,$encode:t=smpte2084,format=yuv420p10le" $x265 \
  -x265-params "$lossless" $tags -color_trc smpte2084 -tag:v hvc1
# Grey ramps over 256 columns of codes: PQ from black to 4000 cd/m2 (code 855), stating that
# peak and stating none; HLG from black to its peak.
ramp() { echo "color=c=black:s=256x16:r=25:d=0.12,format=yuv444p10le,geq=lum='64+X*($1-64)/255':cb=512:cr=512"; }
make ramppq.mkv -f lavfi -i "$(ramp 855)" $x265 \
  -x265-params "$lossless:hdr10=1:max-cll=4000,400" $tags -color_trc smpte2084
make ramppqbare.mkv -f lavfi -i "$(ramp 855)" $x265 -x265-params "$lossless" $tags \
  -color_trc smpte2084
make ramphlg.mkv -f lavfi -i "$(ramp 940)" $x265 -x265-params "$lossless" $tags \
  -color_trc arib-std-b67

# Names that must be taken as plain file names.
for name in "with space 'and' \"quotes\".mp4" "a:b.mp4" "pipe:x.mp4" "動画.mp4" $'\x93\xae\x89\xe6.mp4'; do
  [ -s "$name" ] || cp colour601.mp4 "$name"
done

# Files that are no video.
make tone.wav -f lavfi -i sine=frequency=440:duration=0.5
make tone.m4a -f lavfi -i sine=frequency=440:duration=0.5 -c:a aac
# Sound with a cover picture: the picture is no video.
make song.m4a -i tone.m4a -i cover.png -map 0 -map 1 -c:a copy -c:v png -disposition:v:0 attached_pic
[ -s notes.txt ] || printf 'These are notes, not a video.\n' >notes.txt
[ -s notes.mp4 ] || printf 'These are notes, not a video.\n' >notes.mp4
: >empty.mp4
[ -s truncated.mp4 ] || head -c 100 h264.mp4 >truncated.mp4
mkdir -p folder.mp4
# Every frame shows its own index as eight vertical bars, bit 0 leftmost: 160x120, 25 frames a
# second, 100 frames, lossless.
make counter.mkv -f lavfi \
  -i "color=black:s=160x120:r=25:d=4,format=gray,geq=lum='255*bitand(floor(N/pow(2\,floor(X*8/W)))\,1)'" \
  -c:v ffv1
# Frames worth showing and frames not: the index as eight bars, bit 0 leftmost, in the top 12
# rows over a moving picture; 160x120, 25 frames a second, 200 frames, lossless. Frames 0-9 are
# black and 10-29 fade in; 60-85 are blurred; 100-132 are a little blurred and a hard cut at 133
# turns the picture into its negative.
make picks.mkv -f lavfi -i "testsrc2=s=160x108:r=25:d=8" \
  -f lavfi -i "color=black:s=160x12:r=25:d=8" -filter_complex \
  "[1:v]format=gray,geq=lum='255*bitand(floor(N/pow(2\,floor(X*8/W)))\,1)'[bars];\
[0:v]format=gray,boxblur=6:2:enable='between(n,60,85)',boxblur=2:1:enable='between(n,100,132)',\
negate=enable='gte(n,133)'[picture];[bars][picture]vstack,fade=in:st=0.4:d=0.8" -c:v ffv1
# Sharp only now and then: the index as eight bars, bit 0 leftmost, in the top 12 rows over a
# moving picture that is blurred but at frames 9-10 and 84-85; 160x120, 25 frames a second, 125
# frames. Once lossless with every frame on its own, once as H.264 without B-frames (lossless).
sparse="[1:v]format=gray,geq=lum='255*bitand(floor(N/pow(2\\,floor(X*8/W)))\\,1)'[bars];\
[0:v]format=gray,boxblur=6:2:enable='not(between(n,9,10)+between(n,84,85))'[picture];\
[bars][picture]vstack"
make sparse.mkv -f lavfi -i "testsrc2=s=160x108:r=25:d=5" \
  -f lavfi -i "color=black:s=160x12:r=25:d=5" -filter_complex "$sparse" -c:v ffv1
make sparse-p.mkv -f lavfi -i "testsrc2=s=160x108:r=25:d=5" \
  -f lavfi -i "color=black:s=160x12:r=25:d=5" -filter_complex "$sparse" \
  -c:v libx264 -preset veryfast -bf 0 -qp 0 -pix_fmt yuv420p
# A slow fade: the index as eight bars, bit 0 leftmost, in the top 12 rows and their negative in
# the next 12 (so the index leaves the mean luma alone), over a moving picture that fades in from
# black over 3 s, some 1.2 levels of mean luma a frame; 160x120, 25 frames a second, 125 frames,
# lossless. Frame 75 is the first after the fade.
bars="format=gray,geq=lum='255*bitand(floor(N/pow(2\,floor(X*8/W)))\,1)'"
make slowfade.mkv -f lavfi -i "testsrc2=s=160x96:r=25:d=5" \
  -f lavfi -i "color=black:s=160x12:r=25:d=5" -f lavfi -i "color=black:s=160x12:r=25:d=5" \
  -filter_complex "[1:v]$bars[bars];[2:v]$bars,negate[negative];\
[0:v]format=gray,fade=in:st=0:d=3[picture];[bars][negative][picture]vstack=inputs=3" -c:v ffv1
# Five minutes at 2 frames a second whose every frame shows its index as ten bars, bit 0
# leftmost: 160x64, 600 frames, lossless. A sprite set at 1-second intervals fills three sheets.
make sprites.mkv -f lavfi \
  -i "color=black:s=160x64:r=2:d=300,format=gray,geq=lum='255*bitand(floor(N/pow(2\,floor(X*10/W)))\,1)'" \
  -c:v ffv1 -g 20

# The counter as raw frames whose 51st frame header is wiped out: damage that ends a reader going
# forward, while one that seeks finds the frames after it.
if [ ! -s wiped.y4m ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -i counter.mkv -pix_fmt gray -f yuv4mpegpipe \
    "tmp.$$.wiped.y4m"
  at=$(grep -a -b -o FRAME "tmp.$$.wiped.y4m" | sed -n 51p | cut -d: -f1)
  printf 'XXXXX' | dd of="tmp.$$.wiped.y4m" bs=1 seek="$at" conv=notrunc status=none
  mv "tmp.$$.wiped.y4m" wiped.y4m
fi

# Frames of many sizes, 2 each, lossless: widths 1 to 70 at a small height and sizes whose
# rows are no multiple of the converter's block, in 4:2:0 8-bit and 10-bit and 4:2:2. Pixel
# (x, y) has luma 16 + (37x + 101y) mod 220 and neutral chroma: one grey level whatever the
# colour matrix, and a different one from each of its neighbours. The pattern is drawn once
# and each size cut from its top left corner, all in one ffmpeg run.
if [ ! -s sizes/complete ]; then
  mkdir -p sizes
  sizes="1x1 $(seq -s ' ' -f '%gx5' 1 70) 426x240 1278x720 718x404 1918x1080"
  graph=""
  outputs=()
  n=0
  for format in yuv420p yuv420p10le yuv422p; do
    for size in $sizes; do
      graph+=";[s$n]crop=${size%x*}:${size#*x}:0:0,format=$format[v$n]"
      outputs+=(-map "[v$n]" -c:v ffv1 "sizes/$format-$size.mkv")
      n=$((n + 1))
    done
  done
  splits=""
  for ((i = 0; i < n; i++)); do splits+="[s$i]"; done
  ffmpeg -nostdin -hide_banner -loglevel error -y -filter_complex \
    "color=black:s=1918x1080:r=25:d=0.08,format=yuv444p,geq=lum='16+mod(X*37+Y*101\\,220)':cb=128:cr=128,split=$n$splits$graph" \
    "${outputs[@]}"
  echo "$n" >sizes/complete
fi

# h264.mp4 with its index at the front, so that the part before a cut still opens.
make faststart.mp4 -i h264.mp4 -c copy -movflags +faststart

# An 8K clip: 7680x4320, 5 frames.
make big8k.mp4 -f lavfi -i testsrc2=size=7680x4320:rate=25:duration=0.2 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p

# A 395 KB H.264 clip of 16384x8192, 10 frames: memory must follow the pictures' size.
make huge.mp4 -f lavfi -i color=c=gray:size=16384x8192:rate=25:duration=0.4 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p

# One frame that claims to last 68 years (2^31 s): an AVI whose frame rate is one a 68 years.
make longclaim.avi -f lavfi -i color=c=gray:s=64x48:r=1:d=1 -frames:v 1 -c:v ffv1 -r 1/2144448000

# Videos whose sound runs on 8 s past their 4 s (100 frames), in containers that state one
# duration for every stream; one whose sound starts 6 s after it; a WebM whose clock starts at
# 100 s. The range is the video's own: 100 frames.
sine12="-f lavfi -i sine=duration=12"
make longsound.mkv $(grey 160x120 4) $sine12 -vf "format=yuv420p,$pattern" $x264 -c:a libopus
make longsound.flv $(grey 160x120 4) $sine12 -vf "format=yuv420p,$pattern" -c:v flv -q:v 2 \
  -c:a aac
make longsound.wmv $(grey 160x120 4) $sine12 -vf "format=yuv420p,$pattern" -c:v wmv2 -q:v 2 \
  -c:a wmav2
make latesound.mkv $(grey 160x120 4) -f lavfi -i sine=duration=4 -filter_complex \
  "[0]format=yuv420p,$pattern[v];[1]adelay=6000[a]" -map "[v]" -map "[a]" $x264 -c:a libopus
make late100.webm $(grey 160x120 4) -vf "format=yuv420p,$pattern" -c:v libvpx -deadline realtime \
  -cpu-used 8 -b:v 400k -output_ts_offset 100
# A program stream of 97 frames, one B-frame between references and a key frame every 12: its
# last frame is a key frame alone in its group, sharing a packet of the file with the frame
# before it, so that neither carries a time stamp of its own.
make lonekey.mpg -f lavfi -i color=c=gray:s=160x120:r=25 -frames:v 97 -vf "format=yuv420p,$pattern" \
  -c:v mpeg1video -q:v 2 -bf 1 -g 12 -f mpeg
# A transport stream cut half way in, inside a 4 s group of pictures, as a recording starts:
# 300 frames made, those before the first key frame after the cut (frame 200) cannot be shown.
if [ ! -s cutgop.ts ]; then
  make cutgop-whole.ts $(grey 160x120 12) -vf "format=yuv420p,$pattern" $x264 \
    -x264-params bframes=2:keyint=100:min-keyint=100:scenecut=0 -f mpegts
  size=$(stat -c %s cutgop-whole.ts)
  tail -c $(( size / 2 / 188 * 188 )) cutgop-whole.ts >"tmp.$$.cutgop.ts"
  mv "tmp.$$.cutgop.ts" cutgop.ts
  rm cutgop-whole.ts
fi

# A lossy WebP picture with alpha, damaged in one byte of its alpha chunk's header: decoded on
# frame threads it ended the process in an assertion of the library.
if [ ! -s damagedalpha.webp ]; then
  make alpha-whole.webp -f lavfi -i "testsrc2=size=64x48:duration=0.04,format=yuva420p,geq=lum='lum(X,Y)':a='X*4'" \
    -frames:v 1 -c:v libwebp -lossless 0 -q:v 50
  cp alpha-whole.webp "tmp.$$.damagedalpha.webp"
  printf '\000' | dd of="tmp.$$.damagedalpha.webp" bs=1 seek=41 conv=notrunc status=none
  mv "tmp.$$.damagedalpha.webp" damagedalpha.webp
  rm alpha-whole.webp
fi

# Two video streams: the first, the preferred one, has packets that decode to no frame at all
# (every byte garbled); the second, smaller and slower, is whole.
make twovideo.mkv -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 \
  -f lavfi -i testsrc2=size=160x120:rate=10:duration=2 -map 0 -map 1 \
  -c:v:0 libx264 -preset ultrafast -bsf:v:0 noise=amount=1 -c:v:1 mpeg4

echo "$recipe" >.recipe

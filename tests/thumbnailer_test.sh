#!/usr/bin/env bash
# The desktop thumbnailer as a file manager uses it: the build is installed into a scratch
# prefix, its share/thumbnailers/framesheet.thumbnailer is read by the rules of the thumbnailer
# and desktop entry formats, and its Exec line is run with the field codes replaced, each by one
# argument: %i the input as a local path (once given so, once got from a file:// URI the way a
# file manager turns one into a path), %o an output in a private folder, %s the size.
#   thumbnailer_test.sh BUILD_DIR FIXTURES
set -euo pipefail
build=${1:?usage: thumbnailer_test.sh BUILD_DIR FIXTURES}
fixtures=${2:?usage: thumbnailer_test.sh BUILD_DIR FIXTURES}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "thumbnailer_test: $*" >&2; exit 1; }
cmake --install "$build" --prefix "$work/prefix" >/dev/null
entry=$work/prefix/share/thumbnailers/framesheet.thumbnailer
[ -f "$entry" ] || fail "no $entry installed"

# One group, [Thumbnailer Entry], with TryExec, Exec and MimeType.
[ "$(head -1 "$entry")" = "[Thumbnailer Entry]" ] || fail "the first line is not the group header"
[ "$(grep -c '^\[' "$entry")" -eq 1 ] || fail "more than one group"
key() { sed -n "s/^$1=//p" "$entry"; }
try=$(key TryExec)
exec_line=$(key Exec)
mimes=$(key MimeType)
[ "$try" = "$work/prefix/bin/framesheet" ] || fail "TryExec is not the installed program: $try"
[ -x "$try" ] || fail "TryExec names no program"
for code in %i %o %s; do
  [[ " $exec_line " == *" $code "* ]] || fail "Exec has no $code argument: $exec_line"
done
# No quoting in the line, so its arguments are its words (desktop entry rules).
[[ "$exec_line" != *[\"\'\\\`\$]* ]] || fail "Exec needs quoting rules this test does not apply"
[[ "$mimes" == *";" ]] || fail "MimeType does not end with ;"
IFS=';' read -r -a types <<<"$mimes"
[ "${#types[@]}" -ge 10 ] || fail "few MIME types: $mimes"
for type in "${types[@]}"; do
  [[ "$type" =~ ^(video/|application/)[a-z0-9.+-]+$ ]] || fail "not a MIME type: $type"
done
[ "$(printf '%s\n' "${types[@]}" | sort | uniq -d)" = "" ] || fail "a MIME type twice"
for type in video/mp4 video/x-matroska video/webm video/quicktime video/x-msvideo video/mpeg; do
  [[ ";$mimes" == *";$type;"* ]] || fail "$type is missing"
done

# The width and height in a PNG's header.
png_size() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || { echo "not a PNG"; return; }
  od -An -tu1 -j 16 -N 8 "$1" | awk '{ printf "%dx%d\n", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

# Like GIO, a file URI's path with its %XX escapes decoded.
path_of_uri() {
  local path=${1#file://}
  printf '%b' "${path//%/\\x}"
}

videos="$work/My videos #1"
mkdir "$videos"
cp "$fixtures/plain.mkv" "$videos/clip one.mkv"           # 320 x 240
cp "$fixtures/h264.mp4" "$videos/narrow.mp4"              # 160 x 120
run() {  # run INPUT SIZE EXPECTED
  local private output words=() word status=0
  private=$(mktemp -d "$work/thumb-XXXXXX")
  chmod 700 "$private"
  output=$private/out.png
  read -r -a words <<<"$exec_line"
  local args=()
  for word in "${words[@]}"; do
    case $word in
      %i) args+=("$1") ;;
      %o) args+=("$output") ;;
      %s) args+=("$2") ;;
      *) args+=("$word") ;;
    esac
  done
  "${args[@]}" </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?
  [ "$status" -eq 0 ] || fail "$1 at $2: status $status: $(cat "$work/stderr")"
  [ ! -s "$work/stdout" ] || fail "$1: standard output is not empty: $(cat "$work/stdout")"
  [ "$(png_size "$output")" = "$3" ] || fail "$1 at $2: $(png_size "$output"), expected $3"
  [ "$(ls -A "$private")" = "out.png" ] || fail "$1: other files left: $(ls -A "$private")"
}
uri="file://$(printf '%s' "$videos/clip one.mkv" | sed -e 's/%/%25/g' -e 's/ /%20/g' -e 's/#/%23/g')"
for size in 128 256; do
  run "$videos/clip one.mkv" "$size" "${size}x$((size * 3 / 4))"
  run "$(path_of_uri "$uri")" "$size" "${size}x$((size * 3 / 4))"
done
run "$videos/narrow.mp4" 256 256x192
run "$videos/narrow.mp4" 64 64x48
echo "thumbnailer_test: the Exec line made every thumbnail"

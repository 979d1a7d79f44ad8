#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, then runs the installed program from there: it
# must find its installed message catalog (the build tree's is not beside it), and the manual
# page, the completions and the package's documents must be in place.
#   install_test.sh BUILD_DIR LOCPATH
set -euo pipefail
build=$1
export LOCPATH=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/framesheet-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/framesheet share/man/man1/framesheet.1.gz share/bash-completion/completions/framesheet \
    share/zsh/vendor-completions/_framesheet share/locale/ja/LC_MESSAGES/framesheet.mo \
    share/doc/framesheet/LICENSE share/doc/framesheet/copyright share/doc/framesheet/changelog.gz; do
  [ -e "$prefix/$file" ] || { echo "install_test: $file was not installed"; exit 1; }
done

status=0
out=$(LC_ALL=ja_JP.UTF-8 "$prefix/bin/framesheet" 2>"$prefix/err") || status=$?
[ "$status" -eq 2 ] || { echo "install_test: status $status, not 2"; exit 1; }
[ "$out" = "入力ファイル名を指定してください" ] || { echo "install_test: standard output: $out"; exit 1; }
grep -q '入力動画が指定されていません' "$prefix/err" || { echo "install_test: no Japanese hint:"; cat "$prefix/err"; exit 1; }

out=$(LC_ALL=C "$prefix/bin/framesheet" 2>&1) || true
[ "$out" = "framesheet: no input video given; usage: framesheet -s VIDEO [options]; see framesheet --help" ] ||
  { echo "install_test: C locale: $out"; exit 1; }
bash -n "$prefix/share/bash-completion/completions/framesheet"
gzip -t "$prefix/share/man/man1/framesheet.1.gz" "$prefix/share/doc/framesheet/changelog.gz"
if command -v zsh >/dev/null; then zsh -n "$prefix/share/zsh/vendor-completions/_framesheet"; fi
echo "install_test: installed into $prefix and ran from there"

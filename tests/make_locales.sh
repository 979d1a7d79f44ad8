#!/usr/bin/env bash
# Makes the Japanese locales the end-to-end tests run in, into a folder for LOCPATH, so that
# the tests need no locale installed on the system: ja_JP.UTF-8, ja_JP.SJIS and ja_JP.eucJP.
set -euo pipefail
folder=$1
mkdir -p "$folder"
for pair in UTF-8:ja_JP.UTF-8 SHIFT_JIS:ja_JP.SJIS EUC-JP:ja_JP.eucJP; do
  charmap=${pair%%:*}
  name=${pair#*:}
  [ -f "$folder/$name/LC_CTYPE" ] && continue
  # Shift-JIS puts the yen sign at 0x5C, which localedef warns about; the locale is made anyway.
  localedef --no-archive -c --no-warnings=ascii -i ja_JP -f "$charmap" "$folder/$name" || [ -f "$folder/$name/LC_CTYPE" ]
done

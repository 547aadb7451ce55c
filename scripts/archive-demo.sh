#!/usr/bin/env bash
# The archive library on a demo drive folder: packs a folder into an
# encrypted archive with kova-archive, lists and checks it, unpacks it again
# and compares the result with the original.
#
#   scripts/archive-demo.sh [DRIVE_FOLDER]
#
# Without an argument the demo drive is demo-drive/ inside the repository
# (created on first use, ignored by git).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kova-archive >/dev/null

drive="${1:-$PWD/demo-drive}"
tool="$PWD/build/bin/kova-archive"
mkdir -p "$drive"
folder="$drive/KOVA"
if [ ! -d "$folder" ]; then
  mkdir -p "$folder/書類" "$folder/photos"
  printf 'KOVA demo: these files are packed into one encrypted archive.\n' > "$folder/readme.txt"
  printf '秘密のメモ\n' > "$folder/書類/メモ.txt"
  head -c 300000 /dev/urandom > "$folder/photos/picture.bin"
  : > "$folder/empty.txt"
fi

archive="$drive/KOVA.kva"
out="$drive/extracted"
rm -rf "$out" "$archive"
mkdir -p "$out"
password="demo password"

echo "== packing $folder into $archive"
printf '%s\n' "$password" | "$tool" a --password-stdin -etAES -ekl32 -ebl16 -ecmCBC "$archive" "$folder"
echo "== listing"
printf '%s\n' "$password" | "$tool" l --password-stdin "$archive"
echo "== checking"
printf '%s\n' "$password" | "$tool" t --password-stdin "$archive"
echo "== unpacking into $out"
printf '%s\n' "$password" | "$tool" e --password-stdin -edir"$out" -ao1 -edo0 "$archive"
diff -r "$folder" "$out/KOVA" && echo "== the unpacked folder equals the original"

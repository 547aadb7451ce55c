#!/usr/bin/env bash
# The product's main job: kova-cli opens the KOVA folder of a USB memory.
#
#   scripts/demo.sh [DRIVE]
#
# DRIVE is the mount point of a USB memory. Without it the demo drive is
# demo-drive/ inside the repository (created on first use, ignored by git).
# At a terminal, "open" asks for the password (on the first run: a new
# password, its confirmation, a hint and the place of the KOVA folder) and
# leaves the folder open; lock it afterwards with the "close" command shown.
# Without a terminal (CI) the demo runs a whole cycle with a demo password:
# open, a file written, close, status, open again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kova-cli >/dev/null

drive="${1:-$PWD/demo-drive}"
cli="$PWD/build/bin/kova-cli"
mkdir -p "$drive"

if [ -t 0 ] && { : >/dev/tty; } 2>/dev/null; then
  echo "== kova-cli --drive $drive open"
  "$cli" --drive "$drive" open
  echo
  echo "Put files into the KOVA folder shown above. To encrypt and hide it:"
  echo "  $cli --drive $drive close"
  echo "More: $cli --help"
  exit 0
fi

# No terminal: scripted with a demo password (on standard input, never in argv).
password="demo password"
cli_stdin() { printf '%s\n' "$password" | "$cli" --drive "$drive" --password-stdin "$@"; }
echo "== open (the first run sets the demo password)"
cli_stdin open --place usb --hint "the demo password"
folder="$drive/KOVAフォルダ"
note="written by the demo at $(date)"
printf '%s\n' "$note" > "$folder/demo-note.txt"
echo "== close"
"$cli" --drive "$drive" close
echo "== status"
"$cli" --drive "$drive" status
echo "== open again"
cli_stdin open
if [ "$(cat "$folder/demo-note.txt")" != "$note" ]; then
  echo "demo-note.txt did not come back as written" >&2
  exit 1
fi
echo "== demo-note.txt came back as written"
echo
echo "The KOVA folder is open at $folder. To lock it:"
echo "  $cli --drive $drive close"

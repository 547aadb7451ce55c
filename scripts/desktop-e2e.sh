#!/usr/bin/env bash
# The desktop edition end to end in a virtual X server: kova on a fake drive
# folder, the first run typed by keyboard, the main window, hide and exit
# (archive made, folder gone); then a log-in in English and the end of the
# session by SIGTERM, which hides the folder silently. Screenshots of the
# windows go to <build>/screenshots.
#   scripts/desktop-e2e.sh [build-dir]     exit 77: skipped (no Xvfb, xdotool, kova)
set -euo pipefail
[ -n "${KOVA_E2E_TRACE:-}" ] && set -x

BUILD=$(cd "${1:-build}" && pwd)
KOVA="$BUILD/bin/kova"
for tool in Xvfb xdotool import; do
  if ! command -v "$tool" >/dev/null 2>&1; then echo "skipped: $tool is not installed"; exit 77; fi
done
if [ ! -x "$KOVA" ]; then echo "skipped: $KOVA was not built (no Qt 6)"; exit 77; fi

SHOTS="$BUILD/screenshots"
E2E_NAME=kova
# shellcheck source=lib/x11-e2e.sh
. "$(dirname "$0")/lib/x11-e2e.sh"
mkdir -p "$SHOTS"
WORK=$(mktemp -d)
XVFB_PID=""
KOVA_PID=""
cleanup() {
  if [ -n "$KOVA_PID" ] && kill -0 "$KOVA_PID" 2>/dev/null; then kill -KILL "$KOVA_PID" 2>/dev/null || true; fi
  stop_xvfb
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$WORK/kova.log" ] && cat "$WORK/kova.log" >&2; exit 1; }

mkdir -p "$WORK/usb" "$WORK/desk" "$WORK/run"
chmod 700 "$WORK/run"
# (The server does not reset when kova, its last client, ends between the two runs.)
start_xvfb
export XDG_RUNTIME_DIR="$WORK/run"
export LC_ALL=C.UTF-8
export QT_QPA_PLATFORM=xcb

locked_archives() {
  find "$WORK/usb" -mindepth 1 -path "$WORK/usb/.*" -type f ! -name KOVA.dat ! -name desktop.ini ! -name .hidden | wc -l
}

# ---- Japanese: first run, main window, hide and exit ----------------------------------------
"$KOVA" --lang ja --drive "$WORK/usb" --desktop "$WORK/desk" --runtime-dir "$WORK/run" >"$WORK/kova.log" 2>&1 &
KOVA_PID=$!
id=$(wait_window '初期設定')
xdotool windowfocus --sync "$id"
shoot "$id" first-run-ja.png
xdotool type --delay 15 'pass-1234'
xdotool key Tab
xdotool type --delay 15 'pass-1234'
xdotool key Tab
xdotool type --delay 15 'いつもの'
xdotool key Return
answer_box unlock-done-ja.png
main=$(wait_window '^KOVA×AES$' 500)
[ -d "$WORK/usb/KOVAフォルダ" ] || fail "the KOVA folder was not opened"
# Enough to watch the lock at work.
head -c 150M /dev/urandom >"$WORK/usb/KOVAフォルダ/big.bin"
for i in $(seq 1 40); do echo "note $i" >"$WORK/usb/KOVAフォルダ/note-$i.txt"; done
xdotool windowfocus --sync "$main"
shoot "$main" main-ja.png
xdotool key space
progress=$(wait_window '暗号化処理')
shoot "$progress" progress-ja.png
answer_box lock-done-ja.png
wait_exit || fail "kova ended with $? after hide and exit"
[ ! -e "$WORK/usb/KOVAフォルダ" ] || fail "the KOVA folder is still there"
[ "$(locked_archives)" -ge 1 ] || fail "no archive was made"
echo "ok: first run, main window, hide and exit (archive made, folder gone)"

# ---- English: log-in, main window, end of session by SIGTERM --------------------------------
"$KOVA" --lang en --drive "$WORK/usb" --desktop "$WORK/desk" --runtime-dir "$WORK/run" >"$WORK/kova.log" 2>&1 &
KOVA_PID=$!
id=$(wait_window 'Authentication')
xdotool windowfocus --sync "$id"
shoot "$id" log-in-en.png
xdotool type --delay 15 'pass-1234'
xdotool key Return
main=none
answer_box
main=$(wait_window '^KOVA×AES$' 500)
[ -f "$WORK/usb/KOVAフォルダ/note-1.txt" ] || fail "the folder was not opened again"
shoot "$main" main-en.png
# Settings: Shift+Tab from 隠して終了 to the settings button, the password again, the sheet.
xdotool windowfocus --sync "$main"
xdotool key shift+Tab space
id=$(wait_window 'Authentication')
xdotool windowfocus --sync "$id"
xdotool type --delay 15 'pass-1234'
xdotool key Return
id=$(wait_window 'Settings')
xdotool windowfocus --sync "$id"
shoot "$id" settings-en.png
xdotool key Escape
for _ in $(seq 100); do xdotool getwindowname "$id" >/dev/null 2>&1 || break; sleep 0.1; done
kill -TERM "$KOVA_PID"
wait_exit || fail "kova ended with $? after SIGTERM"
[ ! -e "$WORK/usb/KOVAフォルダ" ] || fail "SIGTERM left the KOVA folder open"
[ "$(locked_archives)" -ge 1 ] || fail "no archive after SIGTERM"
echo "ok: log-in, SIGTERM hid the folder"
echo "screenshots in $SHOTS"

#!/usr/bin/env bash
# kova-win.exe end to end under Wine in a virtual X server: a Wine drive
# letter (removable) on a fake stick folder with the program copied onto it
# (the build's kova-win-e2e.exe: kova-win with a recorded PC's USB devices,
# on which K: is a stick, for Wine has none); a start from C: refused with
# its box; the first-run dialog typed by keyboard, the folder unlocked; the tray icon
# clicked (main dialog), the dialog closed, a second start handing over to the
# running one (main dialog again), hide and exit; the program ends with the
# folder locked, and the stick then opens with the Linux kova-cli.
# Screenshots go to <build-win>/screenshots.
#   scripts/win-e2e.sh BUILD_WIN_DIR LINUX_BIN_DIR
# Exit 77 (skipped) without Xvfb, xdotool, ImageMagick's import, Wine or the
# programs; in CI a missing program is a failure.
set -euo pipefail
[ -n "${KOVA_E2E_TRACE:-}" ] && set -x

BUILD=$(cd "$1" && pwd)
LINUX_BIN=$2
EXE="$BUILD/tests/kova-win-e2e.exe"
skip() {
  echo "skipped: $*"
  if [ "${CI:-}" = true ]; then exit 1; fi
  exit 77
}
for tool in Xvfb xdotool import wine wineserver; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ -f "$EXE" ] || skip "$EXE was not built"
[ -x "$LINUX_BIN/kova-cli" ] || skip "the Linux kova-cli is not built in $LINUX_BIN (cmake --build --preset default)"

SHOTS="$BUILD/screenshots"
E2E_NAME=kova-win
E2E_SHOT_ROOT=1  # a box together with the window below it
# shellcheck source=lib/x11-e2e.sh
. "$(dirname "$0")/lib/x11-e2e.sh"
mkdir -p "$SHOTS"
WORK=$(mktemp -d)
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
XVFB_PID=""
KOVA_PID=""
cleanup() {
  if [ -n "$KOVA_PID" ] && kill -0 "$KOVA_PID" 2>/dev/null; then kill -KILL "$KOVA_PID" 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
  stop_xvfb
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$WORK/kova.log" ] && tr -d "\r" <"$WORK/kova.log" >&2
  import -window root "$SHOTS/kova-win-failure.png" 2>/dev/null || true
  exit 1
}

start_xvfb

# The prefix: drive K: is the stick, a removable drive, and the dialogs'
# Japanese font stands for a CJK font of this machine. The drives are read
# when the prefix's services start: the settings go in first, then one
# server runs for the rest of the run.
mkdir -p "$WORK/usb" "$WINEPREFIX"
wine cmd /c exit >/dev/null 2>&1
ln -s "$WORK/usb" "$WINEPREFIX/dosdevices/k:"
wine reg add 'HKLM\Software\Wine\Drives' /v 'k:' /d floppy /f >/dev/null 2>&1
fonts=$(fc-list : family 2>/dev/null || true)
if grep -q 'Noto Sans CJK JP' <<<"$fonts"; then
  for font in 'MS UI Gothic' 'MS Shell Dlg'; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /d 'Noto Sans CJK JP' /f >/dev/null 2>&1
  done
fi
wineserver -w
wineserver -p
cp "$EXE" "$WORK/usb/kova-win.exe"
cp "$EXE" "$WINEPREFIX/drive_c/kova-win.exe"

wait_gone() {
  for _ in $(seq 300); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "the window \"$1\" stayed"
}

# ---- started from C:, a drive no USB device holds: the box, and the end ------------------
(cd "$WORK/usb" && exec wine 'C:\kova-win.exe') >"$WORK/kova.log" 2>&1 &
KOVA_PID=$!
answer_box kova-win-not-on-usb.png
if wait_exit; then fail "kova-win started from C: ended with success"; fi
[ "$(ls -A "$WORK/usb")" = kova-win.exe ] || fail "the start from C: wrote to the stick: $(ls -A "$WORK/usb")"
echo "ok: started from C:, kova-win said that the drive is not a USB memory and ended"

# ---- first run --------------------------------------------------------------------------
(cd "$WORK/usb" && exec wine 'K:\kova-win.exe') >"$WORK/kova.log" 2>&1 &
KOVA_PID=$!
id=$(wait_window '初期設定')
xdotool windowfocus --sync "$id"
xdotool type --delay 15 'pass-1234'
xdotool key Tab
xdotool type --delay 15 'pass-1234'
xdotool key Tab
xdotool type --delay 15 'usual'
sleep 0.3
shoot root kova-win-first-run.png
xdotool key Return
answer_box kova-win-unlock-done.png
[ -d "$WORK/usb/KOVAフォルダ" ] || fail "the KOVA folder was not opened"
echo "ok: first run, folder unlocked"

# ---- the tray icon opens the main dialog ---------------------------------------------------
tray=$(wait_window 'Wine System Tray')
eval "$(xdotool getwindowgeometry --shell "$tray")"
xdotool mousemove $((X + 9)) $((Y + HEIGHT / 2)) click 1
main=$(wait_window '^KOVA×AES$' 400)
xdotool windowfocus --sync "$main"
xdotool key Escape
wait_gone '^KOVA×AES$'
echo "ok: the tray icon opened the main dialog, which closed with the program still running"

# ---- a second start hands over: the main dialog again, then hide and exit ------------------
(cd "$WORK/usb" && wine 'K:\kova-win.exe') >"$WORK/second.log" 2>&1 || fail "the second start failed"
main=$(wait_window '^KOVA×AES$' 400)
head -c 200M /dev/urandom >"$WORK/usb/KOVAフォルダ/big.bin"
printf 'メモ\n' >"$WORK/usb/KOVAフォルダ/memo.txt"
xdotool windowfocus --sync "$main"
sleep 0.3
shoot root kova-win-main.png
xdotool key Return
wait_window '暗号化処理' >/dev/null
shoot root kova-win-progress.png
answer_box kova-win-lock-done.png
wait_exit || fail "kova-win ended with $? after hide and exit"
[ ! -e "$WORK/usb/KOVAフォルダ" ] || fail "the KOVA folder is still there"
echo "ok: a second start brought the main dialog; hide and exit locked the folder and ended the program"

# ---- the stick opens with the Linux kova-cli ------------------------------------------------
mkdir -p "$WORK/desk"
printf 'pass-1234\n' | "$LINUX_BIN/kova-cli" --drive "$WORK/usb" --desktop "$WORK/desk" --password-stdin --lang en open \
  >"$WORK/linux.log" 2>&1 || { cat "$WORK/linux.log"; fail "the Linux kova-cli could not open the stick"; }
[ "$(cat "$WORK/usb/KOVAフォルダ/memo.txt")" = "メモ" ] || fail "memo.txt differs after the round trip"
[ "$(stat -c %s "$WORK/usb/KOVAフォルダ/big.bin")" = $((200 * 1024 * 1024)) ] || fail "big.bin differs"
echo "ok: the stick opened with the Linux kova-cli"
echo "screenshots: $SHOTS"

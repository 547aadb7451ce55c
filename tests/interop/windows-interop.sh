#!/usr/bin/env bash
# Round trips between the Linux and the Windows (under Wine) programs:
#   1. an archive made by kova-archive.exe extracts identically with the Linux
#      kova-archive, and the other way;
#   2. a drive first set up and closed by kova-cli.exe opens with the Linux
#      kova-cli, and one closed on Linux opens with kova-cli.exe;
#   3. the settings file written by either for the same answers is the same,
#      byte for byte.
#
#   windows-interop.sh LINUX_BIN_DIR WINDOWS_BIN_DIR WORK_DIR
#
# Runs under the caller's WINEPREFIX (the windows test preset sets one inside
# the build folder). Exit 77 (skipped) when the Linux programs were not built,
# except in CI, where that is a failure.
set -euo pipefail

linux_bin="$1"
win_bin="$2"
work="$3"
if [ ! -x "$linux_bin/kova-archive" ] || [ ! -x "$linux_bin/kova-cli" ]; then
  echo "the Linux programs are not built in $linux_bin (cmake --build --preset default)"
  if [ "${CI:-}" = true ]; then exit 1; fi
  exit 77
fi
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
export WINEDEBUG=-all
wine_run() { wine "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }

rm -rf "$work"
mkdir -p "$work"
fail=0
check() {  # check WHAT: compares two trees, records a failure
  local what="$1" a="$2" b="$3"
  # The KOVA folder also holds its marker "desktop.ini" (and on Linux the
  # ".hidden" list that hides it in file managers).
  if diff -r -x desktop.ini -x .hidden "$a" "$b" >"$work/diff.txt"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"; cat "$work/diff.txt"; fail=1
  fi
}

# --- 0. self-contained programs ---------------------------------------------
# Started from a USB memory with no DLL beside them: only the system's own
# DLLs may be imported, and a copy alone in a fresh folder must start.
mkdir -p "$work/stick"
for exe in kova-archive.exe kova-cli.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$win_bin/$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
  for dll in $dlls; do
    case "$dll" in
      kernel32.dll|msvcrt.dll|advapi32.dll|shell32.dll|ole32.dll|iphlpapi.dll|user32.dll|ws2_32.dll|ntdll.dll|\
      userenv.dll|bcrypt.dll|rstrtmgr.dll|shlwapi.dll|setupapi.dll|cfgmgr32.dll|comctl32.dll|gdi32.dll|\
      api-ms-win-*) ;;
      *) echo "FAILED: $exe imports $dll, which Windows does not have"; fail=1 ;;
    esac
  done
  cp "$win_bin/$exe" "$work/stick/"
done
if ! wine "$work/stick/kova-archive.exe" --help >"$work/stick-help.log" 2>&1; then
  echo "FAILED: kova-archive.exe alone in a folder does not start"; cat "$work/stick-help.log"; fail=1
else
  echo "ok: the programs need no DLL beside them"
fi

# A small mixed tree: Japanese names, a name outside the BMP, an empty file,
# an empty folder, a file of several blocks.
make_tree() {
  local root="$1"
  mkdir -p "$root/書類/空" "$root/photos"
  printf 'plain text\n' >"$root/readme.txt"
  printf '秘密のメモ\n' >"$root/書類/メモ.txt"
  printf 'smile\n' >"$root/photos/😀 face.txt"
  : >"$root/empty.txt"
  head -c 3000000 /dev/urandom >"$root/photos/picture.bin"
}

# --- 1. archives ------------------------------------------------------------
# Wine sees the work folder as drive W:.
ln -sfn "$work" "$WINEPREFIX/dosdevices/w:"
make_tree "$work/src/KOVA"
password="interop password"

printf '%s\n' "$password" | wine_run "$win_bin/kova-archive.exe" a --password-stdin -etAES -ekl32 -ebl16 -ecmCBC \
  "W:/win.kva" "W:/src/KOVA" >"$work/a-win.log"
mkdir -p "$work/out-linux"
printf '%s\n' "$password" | "$linux_bin/kova-archive" e --password-stdin -edir"$work/out-linux" -ao1 -edo0 \
  "$work/win.kva" >"$work/e-linux.log"
check "archive made on Windows, extracted on Linux" "$work/src/KOVA" "$work/out-linux/KOVA"

printf '%s\n' "$password" | "$linux_bin/kova-archive" a --password-stdin -etAES -ekl32 -ebl16 -ecmCBC \
  "$work/linux.kva" "$work/src/KOVA" >"$work/a-linux.log"
mkdir -p "$work/out-win"
printf '%s\n' "$password" | wine_run "$win_bin/kova-archive.exe" e --password-stdin -edir"W:/out-win" -ao1 -edo0 \
  "W:/linux.kva" >"$work/e-win.log"
check "archive made on Linux, extracted on Windows" "$work/src/KOVA" "$work/out-win/KOVA"

# --- 2. drives --------------------------------------------------------------
drive_password="drive password"
folder_name="KOVAフォルダ"
mkdir -p "$work/drive-win" "$work/drive-linux"
ln -sfn "$work/drive-win" "$WINEPREFIX/dosdevices/k:"
ln -sfn "$work/drive-linux" "$WINEPREFIX/dosdevices/l:"

# First run on Windows, files added, closed on Windows; opened on Linux.
printf '%s\n' "$drive_password" | wine_run "$win_bin/kova-cli.exe" --drive K: --password-stdin --lang en \
  open --hint "the usual" --place usb >"$work/win-open.log"
cp -r "$work/src/KOVA/." "$work/drive-win/$folder_name/"
wine_run "$win_bin/kova-cli.exe" --drive K: --lang en close >"$work/win-close.log"
if [ -e "$work/drive-win/$folder_name" ]; then echo "FAILED: the folder is still visible after kova-cli.exe close"; fail=1; fi
printf '%s\n' "$drive_password" | "$linux_bin/kova-cli" --drive "$work/drive-win" --password-stdin --lang en open \
  >"$work/linux-open.log"
check "drive closed on Windows, opened on Linux" "$work/src/KOVA" "$work/drive-win/$folder_name"

# Closed on Linux with a change; opened on Windows.
printf 'changed on Linux\n' >"$work/src/KOVA/readme.txt"
cp "$work/src/KOVA/readme.txt" "$work/drive-win/$folder_name/readme.txt"
"$linux_bin/kova-cli" --drive "$work/drive-win" --lang en close >"$work/linux-close.log"
printf '%s\n' "$drive_password" | wine_run "$win_bin/kova-cli.exe" --drive K: --password-stdin --lang en open \
  >"$work/win-open2.log"
check "drive closed on Linux, opened on Windows" "$work/src/KOVA" "$work/drive-win/$folder_name"
wine_run "$win_bin/kova-cli.exe" --drive K: --lang en close >"$work/win-close2.log"

# --- 3. settings files ------------------------------------------------------
# The same first-run answers on an empty drive each.
printf '%s\n' "$drive_password" | "$linux_bin/kova-cli" --drive "$work/drive-linux" --password-stdin --lang en \
  open --hint "the usual" --place usb >"$work/linux-first.log"
"$linux_bin/kova-cli" --drive "$work/drive-linux" --lang en close >"$work/linux-first-close.log"
win_dat=$(find "$work/drive-win" -name KOVA.dat -type f | head -n 1)
linux_dat=$(find "$work/drive-linux" -name KOVA.dat -type f | head -n 1)
if [ -n "$win_dat" ] && [ -n "$linux_dat" ] && cmp -s "$win_dat" "$linux_dat"; then
  echo "ok: the settings files of both are the same bytes"
else
  echo "FAILED: settings files differ: $win_dat $linux_dat"; fail=1
fi
win_data=${win_dat#"$work/drive-win/"}
linux_data=${linux_dat#"$work/drive-linux/"}
if [ "$win_data" != "$linux_data" ]; then
  echo "FAILED: the data folders differ: $win_data / $linux_data"; fail=1
fi

if [ $fail -ne 0 ]; then
  for f in "$work"/*.log; do echo "== $f"; cat "$f"; done
fi
exit $fail

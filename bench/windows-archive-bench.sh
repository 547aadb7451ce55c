#!/usr/bin/env bash
# The Windows kova-archive.exe under Wine beside the Linux kova-archive on
# the mixed data set (about 1 GiB, ~20,000 files with Japanese names): wall
# time of a (pack) and e (unpack), median of N runs, and a check that both
# unpack the same tree. A sanity figure for the Windows build, not a goal:
# Wine adds its own cost to every file call.
#
#   bench/windows-archive-bench.sh [--data DIR] [--runs N]
#
# Needs the default and windows builds (build/bin, build-win/bin).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
data=/tmp/kova-bench
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --data) data="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "windows-archive-bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
linux="$repo/build/bin/kova-archive"
win="$repo/build-win/bin/kova-archive.exe"
for t in "$linux" "$win"; do
  [ -x "$t" ] || [ -f "$t" ] || { echo "windows-archive-bench: $t is missing" >&2; exit 1; }
done
export WINEPREFIX="${WINEPREFIX:-$repo/build-win/wine}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p || [ $? -eq 2 ]  # 2: one already serves this prefix
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit >/dev/null 2>&1 || true

python3 "$here/gen-data.py" "$data/mixed" mixed
work="$data/win-work"
rm -rf "$work"
mkdir -p "$work"
# Wine sees the bench folder as drive B:.
ln -sfn "$data" "$WINEPREFIX/dosdevices/b:"
password='bench password 秘密'
cipher=(-etAES -ekl32 -ebl16 -ecmCBC)

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# timed COMMAND...: wall seconds of one run
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
run_linux_a() { rm -f "$work/l.kva"; printf '%s\n' "$password" | "$linux" a --password-stdin "${cipher[@]}" "$work/l.kva" "$data/mixed"; }
run_linux_e() { rm -rf "$work/lout"; mkdir -p "$work/lout"; printf '%s\n' "$password" | "$linux" e --password-stdin -edir"$work/lout" -ao1 -edo0 "$work/l.kva"; }
run_win_a() { rm -f "$work/w.kva"; printf '%s\n' "$password" | wine "$win" a --password-stdin "${cipher[@]}" "B:/win-work/w.kva" "B:/mixed"; }
run_win_e() { rm -rf "$work/wout"; mkdir -p "$work/wout"; printf '%s\n' "$password" | wine "$win" e --password-stdin -edir"B:/win-work/wout" -ao1 -edo0 "B:/win-work/w.kva"; }

bytes=$(du -sb "$data/mixed" | cut -f1)
files=$(find "$data/mixed" -type f | wc -l)
printf '%-28s %10s %10s\n' "mixed: $files files" "seconds" "MB/s"
for job in linux_a win_a linux_e win_e; do
  walls=()
  for ((i = 0; i < runs; i++)); do walls+=("$(timed "run_$job")"); done
  wall=$(printf '%s\n' "${walls[@]}" | median)
  printf '%-28s %10.2f %10.1f\n' "$job" "$wall" "$(echo "$bytes / $wall / 1000000" | bc -l)"
done
if diff -rq "$work/lout" "$work/wout" >/dev/null; then
  echo "both unpack the same tree"
else
  echo "the unpacked trees differ" >&2
  exit 1
fi

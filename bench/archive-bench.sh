#!/usr/bin/env bash
# Measures kova-archive against tar|openssl, 7-Zip and cp -a on deterministic
# data sets, side by side in one run: median wall time, throughput and peak
# memory of each command, and kova-archive's ratio to each peer.
#
#   bench/archive-bench.sh [--data DIR] [--tool PATH] [--runs N] [--sets LIST]
#
#   --data DIR    data sets and work files (default /tmp/kova-bench)
#   --tool PATH   the kova-archive to measure (default build/bin/kova-archive)
#   --runs N      runs per command; the median is shown (default 3)
#   --sets LIST   comma-separated: mixed (about 1 GiB, ~20,000 small files
#                 with Japanese names), many (100,000 files of 1 KiB),
#                 big (one file of 2 GiB + 1 byte) (default mixed,many)
#
# Data sets are generated on first use by bench/gen-data.py (the same bytes
# every time). Peers and tools: scripts/bootstrap.sh --bench. Times are wall
# clock with the data in the page cache (every command runs once before it is
# measured); peak memory is the largest process of the command
# (/usr/bin/time %M).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"

data=/tmp/kova-bench
tool="$repo/build/bin/kova-archive"
runs=3
sets=mixed,many
while [ $# -gt 0 ]; do
  case "$1" in
    --data) data="$2"; shift 2 ;;
    --tool) tool="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --sets) sets="$2"; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "archive-bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
for need in 7zz openssl python3 tar cmp; do
  command -v "$need" >/dev/null || { echo "archive-bench: $need is missing; run scripts/bootstrap.sh --bench" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "archive-bench: /usr/bin/time is missing; run scripts/bootstrap.sh --bench" >&2; exit 1; }
[ -x "$tool" ] || { echo "archive-bench: $tool is missing; build it (cmake --build --preset default --target kova-archive)" >&2; exit 1; }

work="$data/work"
mkdir -p "$work"
pw="$work/password"
umask 077
printf 'bench password 秘密\n' > "$pw"
password="$(head -n1 "$pw")"

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# measure LABEL BYTES PREPARE COMMAND: runs PREPARE then COMMAND (timed) once
# to warm the cache and then $runs times; prints one row and keeps the median
# in the table `results`.
declare -A results
measure() {
  local label="$1" bytes="$2" prepare="$3" command="$4"
  local walls=() peaks=() i
  for ((i = 0; i <= runs; i++)); do
    bash -c "$prepare"
    if ! /usr/bin/time -f '%e %M' -o "$work/time.txt" bash -c "$command" >"$work/out.txt" 2>&1; then
      echo "archive-bench: $label failed:" >&2
      cat "$work/out.txt" >&2
      exit 1
    fi
    [ "$i" -eq 0 ] && continue
    read -r wall peak < <(tail -n1 "$work/time.txt")
    walls+=("$wall")
    peaks+=("$peak")
  done
  local wall peak
  wall="$(printf '%s\n' "${walls[@]}" | median)"
  peak="$(printf '%s\n' "${peaks[@]}" | sort -n | tail -n1)"
  results["$label"]="$wall"
  awk -v l="$label" -v w="$wall" -v b="$bytes" -v p="$peak" 'BEGIN {
    rate = w > 0 ? b / w / 1048576 : 0
    printf "  %-26s %8.2f s %9.1f MiB/s %8.1f MiB peak\n", l, w, rate, p / 1024 }'
}

ratio() {
  awk -v a="${results[$1]}" -v b="${results[$2]}" -v l="$1 / $2" 'BEGIN {
    if (b > 0) printf "  %-40s %6.2f\n", l, a / b; else printf "  %-40s %6s\n", l, "-" }'
}

for set in ${sets//,/ }; do
  python3 "$here/gen-data.py" "$data" "$set"
  src="$data/$set"
  bytes="$(du -sb --apparent-size "$src" | cut -f1)"
  files="$(find "$src" -type f | wc -l)"
  out="$work/out"
  echo
  echo "== $set: $files files, $(awk -v b="$bytes" 'BEGIN {printf "%.2f GiB", b / 1073741824}'), median of $runs runs"
  clean_out="rm -rf '$out' && mkdir -p '$out'"
  kva="$work/$set.kva"

  measure "kova-archive a" "$bytes" "rm -f '$kva' '$kva'.*" \
    "'$tool' a --password-stdin -etAES -ekl32 -ebl16 -ecmCBC '$kva' '$src' <'$pw'"
  measure "kova-archive t" "$bytes" ":" "'$tool' t --password-stdin '$kva' <'$pw'"
  measure "kova-archive e" "$bytes" "$clean_out" \
    "'$tool' e --password-stdin -edir'$out' -ao1 -edo0 '$kva' <'$pw'"
  if ! diff -r -q "$src" "$out/$set" >/dev/null; then
    echo "archive-bench: kova-archive e did not give back $src" >&2
    exit 1
  fi
  if [ "$set" = big ]; then
    part0="$(stat -c %s "$kva")"
    if [ "$part0" -ne 2147483648 ] || [ ! -f "$kva.1" ] || [ -e "$kva.2" ]; then
      echo "archive-bench: expected a first part of exactly 2 GiB and one more part; got $part0 bytes" >&2
      ls -l "$kva"* >&2
      exit 1
    fi
    cmp "$src/two-gib-plus-one.bin" "$out/big/two-gib-plus-one.bin"
    echo "  (first part $part0 bytes, second part $(stat -c %s "$kva.1") bytes; extracted file identical)"
  fi

  enc="$work/$set.tar.enc"
  measure "tar|openssl c" "$bytes" "rm -f '$enc'" \
    "tar -C '$data' -cf - '$set' | openssl enc -aes-256-cbc -pbkdf2 -pass file:'$pw' -out '$enc'"
  measure "openssl|tar x" "$bytes" "$clean_out" \
    "openssl enc -d -aes-256-cbc -pbkdf2 -pass file:'$pw' -in '$enc' | tar -C '$out' -xf -"
  plain="$work/$set.tar"
  measure "tar c (no encryption)" "$bytes" "rm -f '$plain'" "tar -C '$data' -cf '$plain' '$set'"
  measure "tar x (no encryption)" "$bytes" "$clean_out" "tar -C '$out' -xf '$plain'"
  sz="$work/$set.7z"
  measure "7zz a -mx0 -mhe=on" "$bytes" "rm -f '$sz'" \
    "7zz a -bso0 -bsp0 -mx0 -mhe=on -p'$password' '$sz' '$src'"
  measure "7zz x" "$bytes" "$clean_out" "7zz x -bso0 -bsp0 -p'$password' -o'$out' '$sz'"
  measure "cp -a" "$bytes" "$clean_out" "cp -a '$src' '$out/'"

  echo "  ratios (below 1: kova-archive is faster)"
  ratio "kova-archive a" "tar|openssl c"
  ratio "kova-archive a" "7zz a -mx0 -mhe=on"
  ratio "kova-archive a" "cp -a"
  ratio "kova-archive e" "openssl|tar x"
  ratio "kova-archive e" "7zz x"
  ratio "kova-archive e" "tar x (no encryption)"
  ratio "kova-archive e" "cp -a"
  rm -rf "$out" "$kva" "$kva".* "$enc" "$plain" "$sz"
done

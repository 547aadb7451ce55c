#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time (seconds, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
seconds="${1:-60}"
cmake --preset fuzz -DKOVA_WERROR="${KOVA_WERROR:-OFF}" >/dev/null
cmake --build --preset fuzz
shopt -s nullglob
for target in build-fuzz/bin/fuzz_*; do
  name=$(basename "$target")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  if [ -x "build-fuzz/bin/seed_${name#fuzz_}" ]; then
    "build-fuzz/bin/seed_${name#fuzz_}" "$corpus"
  fi
  echo "== $name (${seconds}s)"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 "$corpus" 2>&1 | tail -n 5
done

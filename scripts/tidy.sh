#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the project's sources in
# the default build's compilation database and fails on any finding.
#   scripts/tidy.sh                 every source file of the tree
#   scripts/tidy.sh --changed [REF] the .cpp files changed since REF (default
#                                   main), with those including a changed header
#   scripts/tidy.sh REGEX...        the files whose path matches one of REGEX
# Each finding is printed once (a header's finding shows in every file that
# includes it), as file:line:column: warning: text [check].
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="${KOVA_TIDY_JOBS:-$(nproc)}"

# Only the compilation database is needed (no source includes a generated
# header; Qt's moc output compiles on its own and is not checked).
if [ ! -f build/compile_commands.json ]; then
  cmake --preset default >/dev/null
fi

areas='platform|archive|devices|core|workflows|session|apps|tests|fuzz'
files=()
if [ "${1:-}" = "--changed" ] && ! git rev-parse -q --verify "${2:-main}^{commit}" >/dev/null; then
  # A shallow clone without the reference: the whole tree.
  echo "tidy: ${2:-main} unknown here, checking every file"
  set --
fi
if [ "${1:-}" = "--changed" ]; then
  base=$(git merge-base HEAD "${2:-main}")
  mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h')
  if [ ${#changed[@]} -eq 0 ]; then
    echo "tidy: no C++ file changed since $base"
    exit 0
  fi
  for f in "${changed[@]}"; do
    case "$f" in
      *.cpp) files+=("$root/$f") ;;
      # A changed header: every source file that names it in an include.
      *.h) mapfile -t users < <(git grep -l -F "$(basename "$f")\"" -- '*.cpp')
           for u in "${users[@]}"; do files+=("$root/$u"); done ;;
    esac
  done
  mapfile -t files < <(printf '%s\n' "${files[@]}" | sort -u | grep -E "^$root/($areas)/" || true)
  # Exact paths as regular expressions for run-clang-tidy.
  mapfile -t files < <(printf '%s\n' "${files[@]}" | sed 's/[.+]/\\&/g; s/^/^/; s/$/$/')
elif [ $# -gt 0 ]; then
  files=("$@")
else
  files=("^$root/($areas)/")
fi
[ ${#files[@]} -gt 0 ] || { echo "tidy: nothing to check"; exit 0; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy -p build -quiet -j "$jobs" "${files[@]}" >"$log" 2>&1 || status=$?
# run-clang-tidy colours its output: plain text for the matching below.
sed -i 's/\x1b\[[0-9;]*m//g' "$log"
findings=$(grep -E '^/[^ ]+:[0-9]+:[0-9]+: (warning|error): .*\[[A-Za-z0-9.,-]+\]$' "$log" |
  sed "s|^$root/||" | sort -u || true)
if [ -n "$findings" ]; then
  echo "$findings"
  echo "tidy: $(echo "$findings" | wc -l) finding(s)"
  exit 1
fi
if [ $status -ne 0 ]; then
  # A file that does not compile, or clang-tidy itself failed.
  grep -E 'error:|Error' "$log" | sort -u | head -50
  echo "tidy: clang-tidy failed (status $status)"
  exit 1
fi
echo "tidy: no findings"

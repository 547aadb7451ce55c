#!/usr/bin/env bash
# Builds the project and runs every test: the README's test command.
#   scripts/test.sh [default|asan|tsan|windows]   (no argument: default, then windows)
# The tsan preset builds and runs only the test programs labelled `threads`.
# KOVA_WERROR=ON in the environment (CI) turns compiler warnings into errors.
# The windows preset cross-builds with MinGW-w64 and runs the test programs
# under Wine, in a Wine prefix inside build-win/ served by one wineserver for
# the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
if [ $# -eq 0 ]; then
  status=0
  "$PWD/scripts/test.sh" default || status=1
  "$PWD/scripts/test.sh" windows || status=1
  exit $status
fi
preset="$1"
cmake --preset "$preset" -DKOVA_WERROR="${KOVA_WERROR:-OFF}" >/dev/null
cmake --build --preset "$preset"
if [ "$preset" = windows ]; then
  export WINEPREFIX="$PWD/build-win/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  # Windows without a display: Wine's null graphics driver, set once in the
  # prefix and read when a server starts (the dialogs' tests make windows).
  if ! grep -qs '"Graphics"="null"' "$WINEPREFIX/user.reg"; then
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -k 2>/dev/null || true
    wineserver -w
  fi
  # One server for the whole run (exit status 2: one already serves this prefix).
  wineserver -p || [ $? -eq 2 ]
  trap 'wineserver -k 2>/dev/null || true' EXIT
  # The first start makes the prefix (seconds); every test after it is quick.
  wine cmd /c exit >/dev/null 2>&1 || true
fi
ctest --preset "$preset"

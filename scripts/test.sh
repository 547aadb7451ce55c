#!/usr/bin/env bash
# Builds the project and runs every test: the README's test command.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
preset="${1:-default}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"

#!/usr/bin/env bash
# Checks that every C++ file in git is formatted by the tree's .clang-format
# (clang-format 14); prints the differences and fails otherwise. Fix with
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror
echo "format: all C++ files formatted"

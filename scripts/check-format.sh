#!/usr/bin/env bash
# Checks (never fixes) that every C++ file follows the committed .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
git ls-files -z '*.cpp' '*.h' | xargs -0 "$format" --dry-run -Werror
echo "format: every C++ file follows .clang-format"

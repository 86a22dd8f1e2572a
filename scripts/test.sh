#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
ctest --preset release -j "$(nproc)" --output-on-failure 2>&1 | tee build/ctest.log
scripts/check-test-log.sh build/ctest.log

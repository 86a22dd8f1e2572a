#!/usr/bin/env bash
# Configures and builds one preset (release by default). CI=true turns warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
jobs=$(nproc)
cmake --preset "$preset" -DLISTENER_WERROR="$werror" >/dev/null
cmake --build --preset "$preset" -j "$jobs"

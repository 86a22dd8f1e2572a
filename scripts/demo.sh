#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the Listener on the simulated host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
if [ -x build/bin/listener-sim ]; then
  exec build/bin/listener-sim --demo "$@"
fi
echo "Built everything in build/bin/. The simulated-host demo (listener-sim) is not there yet."

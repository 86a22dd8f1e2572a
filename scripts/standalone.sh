#!/usr/bin/env bash
# The standalone app with JACK's dummy driver, for a try without a sound card: installs what is
# missing, builds, starts a JACK server of its own (no realtime priority needed) and the app on
# it, and stops the server when the app quits. The dummy driver's input is silence: connect a JACK
# client that plays to "Brindlewax Listener:in_1" and "in_2" to hear something.
#   scripts/standalone.sh [app arguments, such as --headless]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
server="listener-try-$$"
log=$(mktemp -t listener-jackd.XXXXXX)
jackd --no-realtime --name "$server" -d dummy --rate 48000 --period 1024 >"$log" 2>&1 &
jackd_pid=$!
trap 'kill "$jackd_pid" 2>/dev/null || true; wait "$jackd_pid" 2>/dev/null || true; rm -f "$log"' EXIT
if ! jack_wait --server "$server" --wait --timeout 10 >/dev/null 2>&1; then
  echo "the JACK server did not start:" >&2
  cat "$log" >&2
  exit 1
fi
JACK_DEFAULT_SERVER="$server" "build/bin/Brindlewax Listener" "$@"

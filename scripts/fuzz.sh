#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time from its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
scripts/build.sh fuzz
shopt -s nullglob
for seeds in fuzz/corpus/*/; do
  name=$(basename "$seeds")
  bin=build-fuzz/bin/$name
  [ -x "$bin" ] || continue
  work=build-fuzz/corpus/$name
  mkdir -p "$work"
  echo "== $name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -max_len=70000 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" "$seeds"
done

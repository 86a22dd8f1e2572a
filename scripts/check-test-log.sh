#!/usr/bin/env bash
# JUCE's leak detector and jassert only print: a log that shows either fails the run.
set -euo pipefail
log=$1
if grep -E "Leaked objects detected|JUCE Assertion failure" "$log"; then
  echo "JUCE reported leaks or assertion failures (above)." >&2
  exit 1
fi

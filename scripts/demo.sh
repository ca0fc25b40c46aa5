#!/usr/bin/env bash
# Sets up, builds (release) and runs the main job: each scenario under
# scripts/demo.d boots an image under the simulated host driver, or runs a
# user-space deliverable in its host stand-in, and prints a transcript.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every build of one commit is the same, whenever it runs: the images' build
# date and time (in their start-up lines) are the last commit's.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}"
bash scripts/setup.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
export NB_BUILD=build/release
status=0
for scenario in scripts/demo.d/*.sh; do
  [ -e "$scenario" ] || continue
  echo "=== $(basename "$scenario" .sh) ==="
  bash "$scenario" || { echo "scenario $(basename "$scenario") failed"; status=1; }
done
exit $status

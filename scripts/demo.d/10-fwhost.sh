#!/usr/bin/env bash
# Boots each image that has a scenario under tools/fwhost/scenarios, under
# the simulated host driver, and prints the transcript of its scenario.
set -euo pipefail
status=0
for scenario in tools/fwhost/scenarios/*.fwh; do
  echo "--- $(basename "$scenario")"
  "$NB_BUILD/tools/fwhost/fwhost" --image-dir "$NB_BUILD/images" "$scenario" || status=1
done
exit $status

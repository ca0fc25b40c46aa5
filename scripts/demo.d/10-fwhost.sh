#!/usr/bin/env bash
# Boots each image that has a scenario under tools/fwhost/scenarios, under
# the simulated host driver, and prints the transcript of its scenario. A
# scenario whose image is not built yet is named and skipped.
set -euo pipefail
status=0
for scenario in tools/fwhost/scenarios/*.fwh; do
  image=$(awk '$1 == "image" { print $2; exit }' "$scenario")
  if [ ! -x "$NB_BUILD/images/$image" ]; then
    echo "--- $(basename "$scenario"): image '$image' is not built yet"
    continue
  fi
  echo "--- $(basename "$scenario")"
  "$NB_BUILD/tools/fwhost/fwhost" --image-dir "$NB_BUILD/images" "$scenario" || status=1
done
exit $status

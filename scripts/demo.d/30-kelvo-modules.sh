#!/usr/bin/env bash
# Loads every user-space deliverable bundle of the build the way a platform
# host does (Info.json, then the one entry point) and prints what it found.
set -euo pipefail
host="$NB_BUILD/platform/kelvo/foundation/kelvo_host"
status=0
found=0
while IFS= read -r bundle; do
  found=1
  echo "--- $(basename "$bundle")"
  "$host" "$bundle" || status=1
done < <(find "$NB_BUILD" -name '*.bundle' -type d -not -path '*/platform/kelvo/foundation/*' | sort)
[ "$found" = 1 ] || echo "--- no deliverable bundle is built yet"
exit $status

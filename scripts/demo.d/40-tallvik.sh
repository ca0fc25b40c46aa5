#!/usr/bin/env bash
# Tallvik: the diagnostics host stand-in loads the reporter extension and
# prints a few components' reports for the fully populated and the empty
# fixture worlds.
set -euo pipefail
tool="$NB_BUILD/platform/kelvo/diag/kelvo-diag-report"
bundle="$NB_BUILD/services/diagnostics/Tallvik/Tallvik.bundle"
worlds=services/diagnostics/Tallvik/tests/worlds
report() {
  local world=$1; shift
  echo "--- world $world: $* ---"
  "$tool" --bundle "$bundle" --world "$worlds/$world.json" "$@"
}
report full-device System
report full-device MLB
report full-device Display
report full-device Battery Internal
report full-device Storage
report full-device Sensor Temperature
report empty-device Display
report empty-device Nonexistent

#!/usr/bin/env bash
# Boots VelmorKavrenFirmware with a motion of the host's own: the board's
# motion chips play tools/sensorhubhost/motions/tilt-turn-lift.motion (a
# roll of 30 degrees, a turn of 90, a lift) and the host checks the
# device-motion service's attitude records against it, half a second at a
# time (tilt and heading), then the largest errors, and the elevation of
# the motion service's step reports against the file's.
set -euo pipefail
"$NB_BUILD/tools/sensorhubhost/sensorhubhost" --image-dir "$NB_BUILD/images" \
  --motion tools/sensorhubhost/motions/tilt-turn-lift.motion

#!/usr/bin/env bash
# Writes the table of each camera command's shortest record into
# docs/camera-host-driver.md (between its command-records markers) from the
# controllers' case tables, through the debug build's camera_wendo_tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${NB_BUILD:-$root/build/debug}"
ninja -C "$build" firmware/camera/controller/target/Wendo/camera_wendo_tests >/dev/null
NB_UPDATE_DOCS=1 "$build/firmware/camera/controller/target/Wendo/camera_wendo_tests" \
  --gtest_filter='CameraCommandRecordsDoc.*' >/dev/null
echo "docs/camera-host-driver.md: command records written"

#!/usr/bin/env bash
# Writes the table of each camera command's shortest record and each
# board's channels into docs/camera-host-driver.md (between their markers)
# from the controllers' case tables and the board tables, through the debug
# build's camera_wendo_tests; then every probed sensor's configurations and
# board 196's configurations and what each
# channel's start asks in them, through the image
# (host_camera_command_joins_tests).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${NB_BUILD:-$root/build/debug}"
ninja -C "$build" firmware/camera/controller/target/Wendo/camera_wendo_tests >/dev/null
NB_UPDATE_DOCS=1 "$build/firmware/camera/controller/target/Wendo/camera_wendo_tests" \
  --gtest_filter='CameraCommandRecordsDoc.*' >/dev/null
ninja -C "$build" platform/host/camera/host_camera_command_joins_tests >/dev/null
NB_UPDATE_DOCS=1 "$build/platform/host/camera/host_camera_command_joins_tests" \
  --gtest_filter='BoardConfigurations.*' >/dev/null
echo "docs/camera-host-driver.md: command records, board channels, every sensor's configurations and board 196's starts written"

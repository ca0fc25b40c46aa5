#!/usr/bin/env bash
# nimreld: scripted pointer clients on both service domains (requests,
# replies, errors, pushes, entitlements, keep-alive); the daemon's exit when
# the shell refuses its scene; the daemon started and run end to end on the
# virtual clock, with the mouse and the trackpad plug-in feeding it through
# the HID event system, written as PNG frames; then a scripted sequence of
# pointer shapes, and the windows composed through their portals, rendered
# to PNG frames. With NB_NO_FRAMES=1 (the check that the transcript is the
# same from run to run) the daemon's run writes no frames.
set -euo pipefail
dir="${NB_BUILD}/services/nimreld"
out="${NB_BUILD}/nimreld-frames"
echo "== nimreld: pointer clients against the client service and the controller"
"$dir/nimreld-clients"
echo "== nimreld: the shell refuses the system pointer scene"
"$dir/nimreld" --shell-refuses 2>&1
echo "== nimreld: the daemon end to end (mouse and trackpad through the HID event system)"
scenario_frames="$out/scenario"
[ "${NB_NO_FRAMES:-0}" = 1 ] && scenario_frames=""
"$dir/nimreld" --scenario "$scenario_frames" --plugin "${NB_BUILD}/plugins/WencorServiceFilter/WencorServiceFilter.bundle"
echo "== nimreld: pointer shapes, springs and morphs on the virtual clock"
"$dir/nimreld-frames" "$out"
echo "frames: $out (contact sheet: $out/contact-sheet.png; the windows through their portals: $out/portals/display-sheet.png; the daemon's run: $out/scenario/contact-sheet.png)"

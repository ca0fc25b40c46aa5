#!/usr/bin/env bash
# nimreld: scripted pointer clients on both service domains (requests,
# replies, errors, pushes, entitlements, keep-alive), then a scripted
# sequence of pointer shapes rendered to PNG frames.
set -euo pipefail
echo "== nimreld: pointer clients against the client service and the controller"
"${NB_BUILD}/services/nimreld/nimreld-clients"
out="${NB_BUILD}/nimreld-frames"
echo "== nimreld: pointer shapes, springs and morphs on the virtual clock"
"${NB_BUILD}/services/nimreld/nimreld-frames" "$out"
echo "frames: $out (contact sheet: $out/contact-sheet.png)"
echo "controller frames: $out/controller (contact sheet: $out/controller/contact-sheet.png)"

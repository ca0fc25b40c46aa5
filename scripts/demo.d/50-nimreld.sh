#!/usr/bin/env bash
# nimreld: a scripted sequence of pointer shapes rendered to PNG frames.
set -euo pipefail
out="${NB_BUILD}/nimreld-frames"
echo "== nimreld: pointer shapes, springs and morphs on the virtual clock"
"${NB_BUILD}/services/nimreld/nimreld-frames" "$out"
echo "frames: $out (contact sheet: $out/contact-sheet.png)"

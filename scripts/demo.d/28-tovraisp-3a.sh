#!/usr/bin/env bash
# The camera image's 3A loops under the camera host driver, on the host's
# clock: board 196's channel 0 with its IMX343 under a warm light on a card
# as large as its output (2112 x 1512, its configuration 8), eight times
# too bright for the first exposure, its light dropped to a quarter after
# 16 frames, the crops over the card, the exposure and white-balance loops
# started, each frame's exposure, gain, metered brightness against its
# target, white-balance gains and colour temperature as the host reads
# them in the frame's metadata, one line a frame; then the image booted
# again with the IMX343 before a scene sharp at one lens height between the
# scan plan's positions, a focus window and a one-shot scan driving the
# module's actuator with the calibration its memory gives, then continuous
# focus (mode 1 with the firmware's focus hints) while the subject moves;
# each frame's focus record (where the lens is, the score), and the lens in
# the scene's sharp zone after the scan and after the move.
# Each loop first names the chip, configuration and module calibration its
# frames came with. Each loop's per-frame values as CSV beside a PNG chart
# of them (exposure-loop, white-balance-loop, focus-loop: axes in the
# values' units, the target or the sharp zone marked, a legend and a
# title) unless NB_NO_FRAMES=1 (the check that the transcript is the same
# from run to run).
set -euo pipefail
out="${NB_BUILD}/tovraisp-3a"
if [ "${NB_NO_FRAMES:-0}" = 1 ]; then
  "$NB_BUILD/tools/isphost/isphost" --3a-loops
else
  mkdir -p "$out"
  "$NB_BUILD/tools/isphost/isphost" --3a-loops --frames "$out"
  echo "plots: $out (exposure-loop, white-balance-loop, focus-loop: .png and .csv)"
fi

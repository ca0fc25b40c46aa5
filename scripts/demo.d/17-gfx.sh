#!/usr/bin/env bash
# Boots gfx, the GPU control image, under the simulated host driver:
# gfxhost hands it its init data, takes the banner, runs map requests (a
# channel refused while its page is unmapped, run once it is mapped
# again), control commands 12, 13 and 20, a compute job published into a slot and
# completed with its stamp and event record, a hard barrier across
# channels (parked, then released when the producer ends), a soft barrier
# retried until satisfied, a pixel channel halted for the host (type 8),
# vertex work out of parameter-buffer memory (type 7, command 11, resumed),
# a vertex channel that resets and then grows its parameter buffer (types 6, 5),
# trace drops with their report, refused host input and an unknown
# endpoint 7 message that stops the image; then a second boot with the
# progress check on: a hung vertex job (its output buffer cleared) and a
# page fault each recovered (type 4, the handshake) and the next job run;
# a third boot with power
# management: idle power-down, the keep-awake timer, the host's veto,
# performance control (a dither, one state, a duty cycle), counter samples
# in ring modes 2, 3 and 4, an OS deep sleep and wake with the GPU off,
# then one with the GPU on (the sleep waits for its power-off).
set -euo pipefail
"$NB_BUILD/tools/gfxhost/gfxhost" --image-dir "$NB_BUILD/images"

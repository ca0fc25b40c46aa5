#!/usr/bin/env bash
# The video encoder image kodo2 under the simulated host, driven by the
# encoder host driver: the start-up handshake, each command acknowledged
# with its own record, completions from the notification ring (frames
# through the encoder block's LRME, pipe and transcoder), a completion
# request, flushes, the host's mistakes answered, the ring wrapping, a
# flush and a stop while the block holds a frame in flight (its
# CODED_DATA_HDR marked, the stages drained for the next client), rate
# control set up from an initialisation (parameters it cannot use refused),
# the SPS and PPS the image writes into the host's header buffer, an HEVC
# client's VPS, SPS and PPS in the header buffer (initialisations it cannot
# code refused: buffer one byte short, create flags, tiles, CTB 64), and
# power down.
set -euo pipefail
"$NB_BUILD/tools/kodo2host/kodo2host" --image-dir "$NB_BUILD/images"

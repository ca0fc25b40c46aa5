#!/usr/bin/env bash
# Boots Bexlor, the peripheral I/O image, under the simulated host driver:
# first its control channel through an fwhost scenario, then bexlorhost,
# which sets up the shared buffers, configures SPI, UART, audio serial and
# microphone channels and moves real bytes both ways (completions, response
# slots, query, pause, resume, stop), every endpoint 6 message decoded.
set -euo pipefail
"$NB_BUILD/tools/fwhost/fwhost" --image-dir "$NB_BUILD/images" firmware/bexlor/bexlor-boot.fwh
"$NB_BUILD/tools/bexlorhost/bexlorhost" --image-dir "$NB_BUILD/images"

#!/usr/bin/env bash
# Boots Bexlor, the peripheral I/O image, under the simulated host driver:
# bexlorhost answers its diagnostics endpoints (crash log, syslog, kdebug,
# I/O reporting), sets up the shared buffers, configures SPI, UART, audio
# serial and microphone channels and moves real bytes both ways
# (completions, response slots, query, pause, resume, stop), then takes a
# message log and a forced stop with channels running, each crash log
# decoded, and a sleep to state 8 and back with a transfer after the wake;
# every message decoded.
set -euo pipefail
"$NB_BUILD/tools/bexlorhost/bexlorhost" --image-dir "$NB_BUILD/images"

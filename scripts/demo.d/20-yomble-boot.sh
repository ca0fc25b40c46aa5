#!/usr/bin/env bash
# Boots the framework test image on the RTXC kernel under a simulated host:
# the start-up handshake on the shared registers, the image's start-up
# report, then a suspend and a resume through the boot status word.
set -euo pipefail
"$NB_BUILD/tools/yombledemos/yomble_boot_demo"

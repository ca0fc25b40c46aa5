#!/usr/bin/env bash
# Boots Bexlor, the peripheral I/O image, under the simulated host driver
# and talks to its channels on endpoint 6.
set -euo pipefail
"$NB_BUILD/tools/fwhost/fwhost" --image-dir "$NB_BUILD/images" firmware/bexlor/bexlor-boot.fwh

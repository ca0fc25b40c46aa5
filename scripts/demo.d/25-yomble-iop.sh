#!/usr/bin/env bash
# The framework test image's host link: the channel table, the image's log
# as terminal records, shared-memory requests, host commands answered in
# place, and host protocol errors the image logs and survives.
set -euo pipefail
"$NB_BUILD/tools/yombledemos/yomble_iop_demo"

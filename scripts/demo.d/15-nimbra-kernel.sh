#!/usr/bin/env bash
# Boots the Nimbra kernel test image under the simulated host driver: the
# kernel's self-test in virtual time (threads, FIFO, timers, time-out,
# priority inheritance), ending on a fatal path that halts the core with the
# kernel's own stop text.
set -euo pipefail
"$NB_BUILD/tools/fwhost/fwhost" --image-dir "$NB_BUILD/images" firmware/nimbra/testimage/nimbra-kernel-test.fwh

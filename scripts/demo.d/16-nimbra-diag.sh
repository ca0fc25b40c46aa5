#!/usr/bin/env bash
# A Nimbra image's diagnostics through the host link: crash log, syslog,
# kdebug (in memory the host gives), I/O reporting and the platform
# statistics, decoded by the host driver library, with the image's clock
# moved on between the steps.
set -euo pipefail
echo "--- nimbra-diag"
"$NB_BUILD/tools/nbdiag/nbdiag" --image-dir "$NB_BUILD/images"

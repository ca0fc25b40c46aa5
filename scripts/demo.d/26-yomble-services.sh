#!/usr/bin/env bash
# The framework test image's services: debug-agent commands over "DEBUG",
# a host buffer lent and delivered back, refused host input, and the dump
# bundle read back by the host driver library.
set -euo pipefail
"$NB_BUILD/tools/yombledemos/yomble_services_demo"

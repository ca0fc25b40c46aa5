#!/usr/bin/env bash
# The framework on the Nimbra OS: the framework test image on Nimbra in its
# own process, booted by the framework's host driver through the start-up
# handshake; its start-up report read from "TERMINAL" (the boot context as
# "System Thread", MAIN on its own thread), then records on "IO" answered
# in place by the controller's thread, malformed ones with a status.
set -euo pipefail
"$NB_BUILD/tools/yomblenimbrahost/yomblenimbrahost"

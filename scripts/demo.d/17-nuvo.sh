#!/usr/bin/env bash
# The neural-accelerator image VelmorNuvoFW under its host driver: start-up
# to the controller's ready state, the trace buffer read from shared
# memory, host commands (malformed ones refused), program P1 loaded from
# host memory with a process and its statistics size (broken programs and
# ids refused), trace posts, the back
# channel's file self-test and an acknowledgement at a wrong address, then
# procedure calls on the task-manager model (events, statistics, 33 calls
# on one process while it hangs, terminate with calls in flight), and the
# media-bus endpoint set with the program server's built-in programs; then
# the framework's media-bus test image as the camera's side, through the
# host's relay: its blocks remapped, slot 7 described, loaded, procedure 3
# called, unloaded; then unset, stop, reset and a suspend the host wakes
# the image from.
set -euo pipefail
echo "--- VelmorNuvoFW"
"$NB_BUILD/tools/nuvohost/nuvohost" --image-dir "$NB_BUILD/images"

#!/usr/bin/env bash
# The camera image under the camera host driver, its pair session on the
# newest generation's channel controller: board 196 booted, CISP_CMD_START
# mode 1 with channels 0 and 1 (both flows set up, trace event 410 twice on
# IO_T2H), each channel's configuration chosen, channel 0's output and its
# front end's output size set, both channels started and channel 0's
# exposure loop on, channel 0's zoom factor 2, exposure window 0, focus
# window weights and a focus now for the pair, an exposure bracket of -1, 0
# and +1 EV whose frames the frame history keeps (the bracketing tag's
# count, its exposure and its history bits; a bracket asking nine kept
# frames refused), a general-processing session whose request's four
# buffers come back to the host on BUF_T2H (a request outside the shared
# window and a close of a session never opened refused), then channel 0
# stopped, channel 1 and CISP_CMD_STOP. Every record is decoded by its
# command's name; the controller's own lines are on.
set -euo pipefail
"$NB_BUILD/tools/isphost/isphost" --pair-session

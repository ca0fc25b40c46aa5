#!/usr/bin/env bash
# The camera image under the camera host driver, its pair session on the
# newest generation's channel controller: board 196 booted with its rear
# pair left to the captures' discovery (the wide camera's IMX343 on bus 0,
# the tele camera's OV9762 on bus 3, each probed and its module memory
# read), CISP_CMD_START mode 1 with channels 0 and 1 (both flows set up,
# trace event 410 twice on IO_T2H), each channel's configuration chosen
# (the IMX343's 8, 2112 x 1512, capped at 30 frames a second; the OV9762's
# 5, 640 x 480), channel 0's output (704 x 504) and its front end's output
# size set, both channels started with three metadata buffers each and
# channel 0's exposure loop on (each channel's chip, configuration, frames
# and module focus calibration from what came back), channel 0's zoom
# factor 2, exposure window 0, focus window weights and a focus now for the
# pair, an exposure bracket of -1, 0 and +1 EV whose frames the frame
# history keeps (the bracketing tag's count, its exposure and its history
# bits; a bracket asking nine kept frames refused), a general-processing session whose request's four
# buffers come back to the host on BUF_T2H (a request outside the shared
# window and a close of a session never opened refused), then channel 0
# stopped, channel 1 and CISP_CMD_STOP. Every record is decoded by its
# command's name; the controller's own lines are on.
set -euo pipefail
"$NB_BUILD/tools/isphost/isphost" --pair-session

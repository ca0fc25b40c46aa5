#!/usr/bin/env bash
# The camera image on the host's clock under the camera host driver, the
# program server's stand-in at the far end of its media bus, played by the
# host on the image's clock: the link up, the face filter's network
# self-test (describe, load and call of program 0, the first describe's
# reply dropped and asked again after the client's time-out), a call
# answered 1 s late, the AI camera's enable (programs 4-7 described and
# loaded), the unset, and malformed endpoint commands. Every request comes
# at the same virtual time in every run.
set -euo pipefail
"$NB_BUILD/tools/cameraneuralhost/cameraneuralhost" --image-dir "$NB_BUILD/images" --peer

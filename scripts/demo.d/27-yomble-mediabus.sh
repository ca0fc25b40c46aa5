#!/usr/bin/env bash
# The media bus between two framework images in two processes under the
# simulated host: endpoints over rings in the host's memory, SAPs, 16
# remaps answered by the peer, pings both ways, a buffer each way with its
# bytes checked, garbage from the host dropped, then unmaps and frees.
# Every endpoint message is decoded by the host driver library.
set -euo pipefail
"$NB_BUILD/tools/mediabushost/mediabushost"

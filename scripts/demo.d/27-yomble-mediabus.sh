#!/usr/bin/env bash
# Two framework images in two processes under the simulated host: A's
# start-up with its logger's pool and log, the debug agent, a command on IO,
# host buffers recycled, delivered and given back; then the media bus
# between them (endpoints over rings in the host's memory, SAPs, 16 remaps
# answered by the peer, pings both ways, a buffer each way with its bytes
# checked, garbage from the host dropped, unmaps and frees); A's dump
# bundle read back; malformed host input on each channel answered with the
# image's error. Every message is decoded by the host driver library.
set -euo pipefail
"$NB_BUILD/tools/mediabushost/mediabushost"

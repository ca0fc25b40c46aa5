#!/usr/bin/env bash
# The video encoder image kodo2 codes an H.264 stream end to end: the
# encoder host driver feeds ten frames of ffmpeg's test source, the image
# writes the SPS and PPS into the header buffer and each frame's slices
# (I_PCM and skipped macroblocks, one slice or slices of two macroblock
# rows) into its output buffer, the host assembles the stream and ffmpeg
# decodes it: PCM frames equal their source, skipped frames their reference.
# A second client in the CAVLC header mode (the image writes each slice's
# header) with a three-slice row map, a third with rate control on (its
# lines in the image's log through its "RateControl" object) and a
# fourth whose frame types the encoder decides decode the same way; two B
# frames between I frames decode to the average of both. A 160x320 client
# whose frames go in bands of rows (two pipe runs each, the second a slice
# of its own, resumed on a 64-byte boundary of the output) gives, once the
# host strips the alignment bytes, the very stream that one run per frame
# with the same two slices gives. Two clients of two priorities whose
# frames wait while the block holds its stages: the higher priority's go
# first once it lets go.
# Then an output buffer too small (0xEE0004), one outside the shared memory
# (0xEE0005), completion, flush, stop, and a client without the
# micro-controllers (0xEE0007).
set -euo pipefail
"$NB_BUILD/tools/kodo2host/kodo2host" --image-dir "$NB_BUILD/images" --stream

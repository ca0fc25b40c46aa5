#!/usr/bin/env bash
# The video encoder image kodo2 codes an HEVC stream end to end: the encoder
# host driver initialises an HEVC client (the image writes the VPS, SPS and
# PPS into the header buffer) and feeds ten frames of ffmpeg's test source;
# the image decides each frame's POC, reference set, picture buffer and
# slice header, programs the encoder block's pipe (PCM or skipped CTUs, the
# references it programmed) and its two transcode engines (alternate CTU
# rows, wavefront substreams), stitches the rows into the output buffer and
# writes each slice segment's header with its entry points into the host's
# header buffers. The host joins the stream; ffmpeg (slice threads) and
# libde265 decode every picture to its source, also with two slices and a
# dependent segment; the rows go by PIO DMA, and after a DMA error the image
# copies them itself. A second client's taller frames go in two parts each
# (a completion per part): the second part a slice of its own, its data at
# a multiple of 64 bytes with the padding ending the slice before. A third
# client decides its frames itself (rate control off: its slice fields, sets
# and reconstruction buffers) and decodes the same. A fourth client sends a
# B frame between each two anchors: it waits for its anchor, is coded after
# it with the earlier anchor in list 0 and the later one in list 1, and the
# stream decodes to its sources; another client leaves the same frames to
# the image to type (type 5), whose decider makes the same B frames. A fifth client has QP modulation with static
# areas: the coded-block-zero flags of its sampled frames go through the
# flag-buffer queue to the image's "StaticAreaQpTask", a reference frame takes
# the group's map and lowers its QP, and the stream still decodes to its
# sources. Then an
# output buffer too small (0xEE0004), one outside the shared memory
# (0xEE0005), and the client goes on; a frame held in flight when the client
# stops completes, is marked not coded (type 4), and the stop follows.
set -euo pipefail
"$NB_BUILD/tools/kodo2host/kodo2host" --image-dir "$NB_BUILD/images" --hevc-stream

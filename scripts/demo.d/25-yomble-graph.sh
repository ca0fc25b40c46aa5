#!/usr/bin/env bash
# Runs a small processing graph in the framework test image after its
# start-up: source, crop and sink filters joined by pipes and buffer pools,
# started, fed frames, stopped and torn down, with the image's task and
# object counts before and after.
set -euo pipefail
"$NB_BUILD/tools/yombledemos/yomble_graph_demo"

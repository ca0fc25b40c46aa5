#!/usr/bin/env bash
# The camera image under the camera host driver: tovraisp booted with a
# board id and boot arguments, a batch of records answered in slot order
# before and after CISP_CMD_START (an unknown id among them), host buffers
# lent on BUF_H2T and handed back on BUF_T2H with their pool ids and tags,
# malformed records, a suspend and a resume. Every record is decoded by its
# command's name.
set -euo pipefail
"$NB_BUILD/tools/isphost/isphost"

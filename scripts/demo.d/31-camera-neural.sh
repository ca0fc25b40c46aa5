#!/usr/bin/env bash
# The camera image and the neural-accelerator image, each in its own
# process, under the camera host driver: one memory file of the host's
# holds the media bus's rings and the camera's blocks, each image's
# doorbell raises the other's read line. The program server's endpoint set;
# the camera's global endpoint command brings its accelerator client's link
# up (16 program blocks of 2,840 bytes announced and remapped), a second set
# changes nothing, the unset withdraws the blocks, malformed endpoint
# commands are refused with nothing on the rings, the link comes up again,
# the face filter's network self-test describes, loads and calls program 0
# on the neural image, and the link goes down. Then board 80's infrared
# camera before a scene with two faces the host placed, face detection on:
# each frame's face records (boxes, scores) as the face network on the
# neural image found them, then board 196's wide camera as the AI camera
# before two faces, each result's objects (boxes, confidences); PNGs of
# the infrared scene and of the AI camera's last preview with the boxes
# drawn (faces-ir.png, faces-ai-camera.png) unless NB_NO_FRAMES=1. Both images run on the host's
# clock, so every exchange comes at the same time in every run.
set -euo pipefail
"$NB_BUILD/tools/cameraneuralhost/cameraneuralhost" --image-dir "$NB_BUILD/images"
out="${NB_BUILD}/camera-neural"
if [ "${NB_NO_FRAMES:-0}" = 1 ]; then
  "$NB_BUILD/tools/cameraneuralhost/cameraneuralhost" --image-dir "$NB_BUILD/images" --faces
else
  mkdir -p "$out"
  "$NB_BUILD/tools/cameraneuralhost/cameraneuralhost" --image-dir "$NB_BUILD/images" --faces --frames "$out"
fi

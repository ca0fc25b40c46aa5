#!/usr/bin/env bash
# The camera image under the camera host driver: tovraisp booted with a
# board id and boot arguments, a batch of records answered in slot order
# before and after CISP_CMD_START (an unknown id among them), host buffers
# lent on BUF_H2T and handed back on BUF_T2H with their pool ids and tags,
# malformed records, a start of two channels whose lens shading and tone
# curve are made and set up (the start's trace events on IO_T2H, trace 288
# for each tone curve), the host's I2C read and write of the image sensor on
# camera bus 0, the image's back-channel requests on IO_T2H (a
# scripted result, a file request refused, an answer held and given late),
# the sensor hub's motion rings announced (malformed announcements refused)
# and the hub's rate read and set over them, a lost reply failing its request,
# a suspend with the trace events of a start still held (sent before the image
# suspends) and a resume, channel 0's camera (the IMX343 its capture
# finds on camera bus 0, its frames the pattern at its configuration 8's
# 2112 x 1512, capped at 30 frames a second, previews scaled to 704 x 504;
# its configuration chosen first, so that its frames start at the
# configuration's exposure) streaming 30 frames on
# virtual time through the flow graph (the real frame history on its task;
# scaler 0's output configured before the start, so that every frame's
# preview comes back two planes processed by the ISP model; the first 16
# frames' host metadata read back on BUF_T2H: frame number, sensor,
# channel, exposure, the start of frame on the stream's grid of the ISP
# time code, a checksum of the metadata and one of the preview; every
# preview back checked against the pattern as the back end processes it,
# every raw image against the pattern), channels 0 and 1 streaming
# processed previews at once (channel 1's sensor the OV9762 its capture
# finds on camera bus 3, streaming its configuration 5, 640 x 480, each
# preview that frame processed; each channel's sensor, configuration,
# frame size, frames and its module's focus calibration shown) and stopped wherever their frames are with every buffer back, each
# channel's focus actuator probed at its
# start (channel 0's AD5844 found, reset and started, the others none),
# and channel 0's channel commands (one command of each family, and how
# many of their calls reached no part of the channel: none; the tone curve's updates resumed and
# suspended and its parameters read back from the channel's own filter, the
# lens shading's adaptive mode set on its own filter, the lens commands
# answered by the graph's lens controller (channel 0's module senses the
# lens height and carries its calibration in its memory: the run modes
# read back the request and the raw drive's, then the focus servo holds
# the lens in closed loop at a height on the module's focus plant, its
# readback shown once it holds still; the offset estimation's calibration record read
# back; a mode the module lacks, short records and a channel without
# position sensing refused), its
# configuration, frame-rate limits, manual exposure refused then taken,
# an exposure table set and read back, flicker, a group flash request,
# the exposure target, clip count, metering mode, face-metering tuning and
# panorama adjustment set on the graph's exposure filter and read back from
# it with malformed records refused, the channel's white balance started,
# suspended and resumed on the graph's white-balance filter, its scheme,
# colour space and second gains set and read back with its temperature,
# master/slave sync, a bad configuration key, the secure sensor's key, a
# register file inside and outside its window, short records), and the
# controller's command log listed through the debug agent on "DEBUG".
# The session runs on the host's clock (the image's time moves only while
# the host waits for it), so the times a driver logs are the same each run.
# The image runs the newest generation's channel controller: channel 0's
# standby resume refused there (a stream in standby takes no DMA start), its
# data files in a buffer the host lends (those outside the shared window, of
# no size or of an unknown type refused).
# Every record is decoded by its command's name.
# The processed previews and the raw images that came back are written as
# PNG pictures (the first, the last, a contact sheet of each) unless
# NB_NO_FRAMES=1 (the check that the transcript is the same from run to
# run).
set -euo pipefail
out="${NB_BUILD}/tovraisp-frames"
if [ "${NB_NO_FRAMES:-0}" = 1 ]; then
  "$NB_BUILD/tools/isphost/isphost"
else
  mkdir -p "$out"
  "$NB_BUILD/tools/isphost/isphost" --frames "$out"
  echo "frames: $out (preview-first.png, preview-last.png, preview-contact-sheet.png, raw-first.png, raw-last.png, raw-contact-sheet.png)"
fi

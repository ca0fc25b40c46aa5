// The top of the tovraisp image: what the framework's start-up builds once
// its environment, tasks and channels are up.
#pragma once

#include <cstdint>

#include "camera/dual_stream_controller.h"
#include "yomble/rtxc/environment.h"

// The objects of a started image (for tests in this process).
struct sTovraispTop {
  CDualStreamController* controller;
};

// What makes and deletes the channel controller "MSC": the newest
// generation's controller over the image's flow graph, ISP engine and
// neural client. A test image (never the image) may install another
// before the top is made.
struct sTovraispChannelController {
  CDualStreamController::Factory create;
  CDualStreamController::Deleter destroy;
};
extern sTovraispChannelController gTovraispChannelController;
// The size of the raw image the channels' cameras stream (the placeholder
// sensor's configurations and the raw buffers' images): 64 x 48 unless the
// image's host names another before the top is made.
extern uint16_t gTovraispRawWidth, gTovraispRawHeight;
// Channel 0's module carries the stabiliser calibration with the
// oscillation detection on (DetectingStageModuleCalibration) when
// the image's host asks for it before the top is made.
extern bool gTovraispStageDetection;

// Builds the camera controller "ISP" on "IO" (its state machines, channel
// pipes and workers) and powers the camera on: the pool manager "PoolMan"
// on "BUF_H2T" / "BUF_T2H" and the channel controller "MSC", the newest
// generation's over the image's flow graph, ISP engine and neural client
// (each channel's set-up makes its pool of host buffers, pool id channel x
// 31). Null members when the controller
// could not start.
sTovraispTop TovraispTopCreate(CEnvironment* env);

// The kernel's tables of the camera image: the flow graph's pipes and
// pools take one or two kernel queues each (about 120 a channel); each
// channel's capture camera takes its signals and two timers.
extern CEnvironment::sResourceConfiguration const kTovraispResources;

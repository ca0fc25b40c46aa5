// The top of the tovraisp image: what the framework's start-up builds once
// its environment, tasks and channels are up.
#pragma once

#include <cstdint>

#include "yomble/rtxc/environment.h"
class CDualStreamController;

// The objects of a started image (for tests in this process).
struct sTovraispTop {
  CDualStreamController* controller;
};

// The channel controller "MSC" the image builds: the newest generation's
// controller over the image's flow graph, ISP engine and neural client (the
// default), or the fakes kit's stand-in (it logs its calls as
// "MSC: Op(args)") for the tests that still ask for it.
enum class eTovraispController { kStandIn, kNewestGeneration };
extern eTovraispController gTovraispController;
// The size of the raw image the channels' cameras stream (the stand-in
// sensor's configurations and the raw buffers' images): 64 x 48 unless the
// image's host names another before the top is made.
extern uint16_t gTovraispRawWidth, gTovraispRawHeight;
// Channel 0's module carries the stabiliser calibration with the
// oscillation detection on (fakes' DetectingStageModuleCalibration) when
// the image's host asks for it before the top is made.
extern bool gTovraispStageDetection;

// Builds the camera controller "ISP" on "IO" (its state machines, channel
// pipes and workers) and powers the camera on: the pool manager "PoolMan"
// on "BUF_H2T" / "BUF_T2H" and the channel controller "MSC"
// (`gTovraispController` says which; each channel's set-up makes its pool
// of host buffers, pool id channel x 31). Null members when the controller
// could not start.
sTovraispTop TovraispTopCreate(CEnvironment* env);

// The kernel's tables of the camera image: the flow graph's pipes and
// pools take one or two kernel queues each (about 120 a channel); each
// channel's capture camera takes its signals and two timers.
extern CEnvironment::sResourceConfiguration const kTovraispResources;

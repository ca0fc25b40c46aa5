// A test image beside tovraisp, never an image of its own: the camera image
// (its main and top, image/main.cc and tovraisp_top.h) on the fakes kit's
// stand-in channel controller (`camera::fakes::ChannelController`, every
// call logged as "MSC: Op(args)") in place of the newest generation's, for
// the host tests that drive the channels through the stand-in's test-only
// commands (notifications, signposts, a channel's file requests). The
// stand-in drives the image's flow graph and makes the neural-accelerator
// client and the ISP engine as the controller would; the channel
// components' calls are the kit's recorders ("AE: Op(args)"), the capture's
// calls its recorder behind the graph's captures.
#include "camera/fakes/capture.h"
#include "camera/fakes/channel_controller.h"
#include "camera/fakes/components.h"
#include "camera/fakes/stand_in_sensor.h"
#include "camera/system_configurator.h"
#include "tovraisp_top.h"

namespace {

using camera::fakes::Capture;
using camera::fakes::ChannelController;

// The stand-in's settings, made with the channel controller.
CDSControllerBase* StandInCreate(char const* name, int priority, CBufferPoolDynamicManagerSynch* pools,
                                 bool sharedCached, unsigned long channels, bool printEnabled, bool flagB) {
  ChannelController::echo = true;
  camera::fakes::Components::echo = true;
  // A channel whose camera has no raw buffers streams the dummy sensor's
  // frames (its configuration 2: 30 frames a second).
  Capture::stream = true;
  // The flow graph under the stand-in, with the FPC buffer of each
  // channel's first configuration; the neural-accelerator client; the ISP
  // engine of the board's depth.
  ChannelController::withFlow = true;
  ChannelController::withNuvo = true;
  ChannelController::engineCreate = [](uint32_t board) {
    CSystemConfigurator* configurator = CSystemConfigurator::instance;
    return configurator ? configurator->CreateISPEngine(CSystemConfigurator::IspEngineDepth(board)) : 1;
  };
  ChannelController::engineDelete = [] {
    if (CSystemConfigurator* configurator = CSystemConfigurator::instance) configurator->DeleteISPEngine();
  };
  // Configuration 0 of each channel as its capture reports it (4032 x 3024,
  // 2 to 30 frames a second).
  for (unsigned long c = 0; c < 4; ++c) {
    sCICConfigurationGet& config = Capture::configs[c][0];
    config.fpcBufferSize = 8192;
    config.rawSize[0] = config.outputSize[0] = 4032;
    config.rawSize[1] = config.outputSize[1] = 3024;
    config.lineLength = 4500;
    config.frameLength = 3100;
    config.pixelClock = 420000000;
    config.maxFrameRate = 30 << 8;
    config.minFrameRate = 2 << 8;
    config.gainLimit = 0x800;
  }
  return ChannelController::Create(name, priority, pools, sharedCached, channels, printEnabled, flagB);
}

// The stand-in controller, and the stand-in sensor on each streaming
// channel whose capture finds none.
struct sStandInInstall {
  sStandInInstall() {
    gTovraispChannelController = {&StandInCreate, &ChannelController::Delete};
    camera::fakes::StandInSensorRegister();
  }
} gStandInInstall;

}  // namespace

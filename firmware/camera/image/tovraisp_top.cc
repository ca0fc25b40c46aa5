#include "tovraisp_top.h"

#include <cinttypes>
#include <cstdio>

#include "bsp/arm.h"
#include "bsp/heap.h"
#include "camera/algo_misc.h"
#include "camera/camera_services.h"
#include "camera/channel_components_graph.h"
#include "camera/services.h"
#include "camera/cisp_command.h"
#include "camera/dual_stream_controller.h"
#include "camera/ds_controller_wendo.h"
#include "camera/ds_flow_ports.h"
#include "camera/image_flow.h"
#include "camera/ic_discovery.h"
#include "camera/image_captures.h"
#include "camera/module_calibration.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/rpc_client.h"
#include "camera/system_configurator.h"
#include "camera/trace_mark.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/debug_agent.h"
#include "yomble/rtxc/environment.h"

// The depth filter takes two tasks (its own and the GMC helper's), three
// signals and a timer beyond what the rest of the graph needs; the
// neural-accelerator client two tasks (its own and its media bus's), four
// signals and two timers; the finger-occlusion detection, the keypoints, the
// AI camera and each channel's local tone mapping a task and a mailbox, each
// channel's vision resize a task, a mailbox and a signal; the ISP engine a
// task and a mailbox (its server's) and some 60 signals (the server's, its
// PIO DMAs' and two for every register shadow) and 46 semaphores with their
// signals (one for each of some 30 face-detector shadows and for each of
// its resource service's 16 users), its agent three tasks and
// three mailboxes (its own and its two sub-agents') and three signals; the
// motion capture a task, a mailbox, four signals and a timer; the infrared
// exposure filter a task, a mailbox, its timer's signal and a timer; the
// attention filter a task, a mailbox and seven semaphores (its task's
// signal, its pipes' and pools'); the video and still flows a task, a
// mailbox and a signal each and a semaphore for each of their 28 inputs a
// channel, and the algorithm control a base register shadow (two signals)
// for each channel; the visual-inertial odometry a task and a mailbox, and
// two semaphores with their signals while a context is enabled.
CEnvironment::sResourceConfiguration const kTovraispResources = {0, 1335, 411, 90, 255, 38, 60, 1024};

namespace {
constexpr int kControllerPriority = 56;
constexpr int kDebugAgentPriority = 35;
// The ISP engine's memory (the register shadows' pools, the logical DMAs'
// patch tables): the image's own, which the engine's PIO DMA reaches as
// well as the host's window. The window cannot hold the pools (some
// 21 MiB at the board's depth of 27) beside the graph's host-visible
// blocks.
void* IspEngineMemory(uint64_t bytes, uint32_t) { return bytes ? _yombleMalloc(bytes) : nullptr; }
void IspEngineMemoryFree(void* memory, uint32_t) { _yombleFree(memory); }
constexpr unsigned long kControllerStack = 16384;
CServices* gServices = nullptr;

// The newest generation's controller on the image's own objects: its ports
// (made with the pool manager the camera controller hands the factory)
// drive the flow graph, the ISP engine and the neural-accelerator client.
CDSFlowPorts* gPorts = nullptr;
CDSControllerBase* NewestCreate(char const* name, int priority, CBufferPoolDynamicManagerSynch* pools,
                                bool sharedCached, unsigned long channels, bool printEnabled, bool flagB) {
  gPorts = new CDSFlowPorts(pools, true);
  CDSControllerWendo::imagePorts = gPorts;
  return CDSControllerWendo::ControllerCreate(name, priority, pools, sharedCached, channels, printEnabled, flagB);
}
// The calls that reached no object of the image since it started: the
// capture's, the channel components' and the controller ports'.
void UnservedCallsPrint() {
  uint64_t const ports = gPorts ? gPorts->Unserved() : 0;
  uint64_t const n = camera::image::UnservedCalls() + ports;
  CLogger::Print("ISP: stopped, %" PRIu64 " calls reached nothing\n", n);
}
void NewestDelete(CDSControllerBase* controller) {
  CDSControllerWendo::ControllerDelete(controller);
  CDSControllerWendo::imagePorts = nullptr;
  delete gPorts;
  gPorts = nullptr;
}
}  // namespace

sTovraispChannelController gTovraispChannelController = {&NewestCreate, &NewestDelete};
uint16_t gTovraispRawWidth = 64, gTovraispRawHeight = 48;
bool gTovraispStageDetection = false;

sTovraispTop TovraispTopCreate(CEnvironment* env) {
  using camera::image::Captures;
  // The calls the graph's captures serve logged as "CIC: Op(...) served
  // by BackWide: status s".
  Captures::echo = true;
  // The channel's camera streams: each raw image of the sensor its
  // capture found goes into one of the channel's raw buffers (the host's
  // first, else the channel's own), in the sensor's configuration 2 unless
  // the host selected one. The image has no sensor of its own for a
  // channel whose capture found none. The sensor interfaces' picture size
  // (64 x 48 unless the host named another) is kept for the stand-in
  // sensor a test image registers.
  Captures::cameraStream = true;
  Captures::streamConfig = 2;
  Captures::rawWidth = gTovraispRawWidth;
  Captures::rawHeight = gTovraispRawHeight;
  // Each channel's focus actuator found on its bus at the channel start.
  Captures::discoverFocus = true;
  // Channel 0's module (the closed-loop focus actuator's) carries its
  // position calibration.
  Captures::focusCalibration[0] = camera::image::ClosedLoopModuleCalibration();
  Captures::stabiliserCalibration[0] = gTovraispStageDetection ? camera::image::DetectingStageModuleCalibration()
                                                               : camera::image::StageModuleCalibration();
  // The controller makes the ISP engine at its creation (the board's
  // depth of register buffers) and removes it at its deletion, in the
  // image's own memory.
  IspSetSharedMemory(&IspEngineMemory, &IspEngineMemoryFree);
  // The host's debugging tools browse the image's objects over "DEBUG".
  new CDebugAgent("DEBUG AGENT", env, kDebugAgentPriority, env->ChannelManagerGet("DEBUG"), env->ChannelIndexGet("DEBUG"));
  if (!CRPCClientStart(env, kControllerPriority)) return {nullptr};
  // The board configuration object: its start-up marks go to the host's trace, the back
  // channel's cache grants land in its table.
  CSystemConfigurator::tracePost = &KTraceMark;
  // The algorithm control's helper (coefficient sets and calculators) for
  // the configuration's life, from its board set-up on.
  CSystemConfigurator::algorithmHelperMake = [] { AlgoMisc::CreateInstance(); };
  CSystemConfigurator::algorithmHelperRelease = &AlgoMisc::DestroyInstance;
  if (!CSystemConfigurator::instance) new CSystemConfigurator;
  // The board's channel tables; a board id they do not know has no
  // wiring to run the camera on: the core stops with the reason, which the
  // host reads as the core's state (no command would ever be answered).
  if (!CSystemConfigurator::instance->BoardKnown()) {
    char why[64];
    std::snprintf(why, sizeof why, "ISP: board id %u refused, the camera does not start", env ? env->BoardId() : 0u);
    CLogger::Print("%s\n", why);
    BSP_halt(why);
  }
  // The board's buses, power supply, GPIO map, serial link, timers and,
  // on the boards that have it, the SPMI controller with the bus bridge.
  CSystemConfigurator::instance->BoardSetup();
  // The captures' discovery on this board's objects (its buses, the power
  // supply's registration, the focus and strobe choices, the sensors'
  // rails and link records), before the graph makes the captures.
  ICBoardServicesInstall();
  // The shared services (motion, tuning, decimation, host metadata,
  // classifier, processing windows, power domains), for the image's life.
  if (!gServices) gServices = new CServices;
  // The capture calls reach the graph's captures while the graph lives
  // (before it and after, nothing serves them);
  // each channel's focus actuator is probed on its bus once the graph has
  // set up the channel's hardware.
  // The channel components are served on the same graph's filters, and
  // each of their calls that reaches no filter is counted with the rest.
  camera::components::Serving::unserved = &camera::image::Unserved;
  CDSFlowPorts::flowMade = [](CImageFlowWendo* flow) {
    Captures::FiltersFrom(flow);
    camera::components::Serving::graph = flow;
    Captures::CapturesInFront(flow != nullptr);
  };
  CDSFlowPorts::hardwareSetUp = &Captures::FocusDiscover;
  // Before the graph and after it nothing serves the capture calls (unless
  // a port is installed already).
  CICBasePort* const port = CICBase::PortSet(nullptr);
  CICBase::PortSet(port ? port : Captures::NothingServes());
  // Each stop of the camera says how many calls reached no object.
  CDualStreamControllerBase::stopped = &UnservedCallsPrint;
  // The controller hangs under the root of the object tree, where the
  // host's tools start browsing.
  auto* controller =
      new CDualStreamController("ISP", CRoot::Instance(), kControllerPriority, kControllerStack,
                                gTovraispChannelController.create, gTovraispChannelController.destroy);
  controller->Setup();
  // The flow graph's trace points on the log from here on (its start-up
  // ones would fall among the power supply's lines at its own pace).
  CImageFlow::traceEcho = true;
  if (!controller->ChannelController()) {
    CLogger::Print("ISP: the camera did not power on\n");
    return {nullptr};
  }
  CLogger::Print("ISP: ready, %lu channels, %lu command ids\n", controller->ChannelCount(), kCIspCmdIdCount);
  return {controller};
}

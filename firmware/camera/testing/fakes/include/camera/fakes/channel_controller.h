// A stand-in of the channel controller ("MSC") until the real one is built:
// every call recorded ("MSC::Op(args)") in the fakes' recorder, and, when
// `echo` is set, logged as "MSC: Op(args)" on the image's log. Results are
// scripted by operation name ("MSC::ChannelCommand", ...); by default all
// succeed, except a channel command whose id the table does not have
// (-1, the channel's default path). It stands on the channel controller
// "MSC" (CDSController): channel set-up and tear-down make and remove the
// channel's pools (pool id channel x 31 + index) and pipes, and the ids the
// channel controller handles (pool configuration and listing,
// CISP_CMD_CH_BUFFER_RETURN handing every buffer the pools hold back to the
// host) run there.
//
// A channel command with a notification id (CISP_CMD_CH_FRAMEDONE_TIMEOUT,
// CISP_CMD_CH_FOCUS_DRIVER_INIT_FAILED) stands in for the channel's filters
// reporting that event: the stand-in posts code 0 or 2 on the channel's
// notification pipe, and the command itself fails (-1) like any id the
// channel has no handler for.
//
// The cache-partition ids (0x0E06-0x0E08) sent as channel commands stand
// in for a driver asking the host for a cache partition (cache at +12,
// size at +16; the command itself fails); CISP_CMD_CH_DATA_FILE_LOAD
// reads the first bytes of the file named at +16 (its length at +12) from
// the host through the back channel, except that a data file of type 5 at
// +12 (the sensor's boot sequence: address +16, size +20, in the shared
// window) goes to the channel's capture; CISP_CMD_CH_SIGNPOST_NOTIFICATION
// posts a burst of trace events (their number at +12) as a filter would.
// DMAInfo lists the board's cache table.
//
// The depth filter's host interface, with the graph: data files of types
// 19 (spot database), 255 (calibration) and 0x100-0x1FF (references) at
// +12 go to the graph's depth filter "PDE" with the record (address +16,
// size +20), so those lengths are never read as a path; the calibration
// get (0x6001, the reply in the record), the output configuration (0x6002:
// +12 u16 mode, +14 width, +16 height, +18 stride, +20 flags; the pool of
// that output id configured first with one plane of stride x height bytes,
// as the newest generation's controller does), the
// calibration set (0x6005, the calibration from +12) and the out-of-bound
// depth switch (0x0162, +12 u8, also kept in the channel's record) go to
// its commands, as do the property writes and reads of ids 0x4000-0x40FF.
// Each channel has the filter's host-lent output pools 12-17 (DX, DY,
// GMC points, IR, depth and the auxiliary output, the graph's binding
// says which), configured by the host as any other.
// The filter's refusal is the command's failure.
//
// With `withFlow` (the image sets it), the stand-in drives the flow graph
// "Flow" as the newest generation's controller does: the back end, the
// common pools and the 3A filters at set-up, each channel's own filters,
// pipes and pools at channel set-up with the channel's host-lent pools
// handed to the graph and the graph bound, the graph's streaming mode and
// channel start (capture mode 4) at channel start, and everything undone
// in the reverse order; the channels' lens commands go to the graph's lens
// controller (`CLensControllerHostPort`). When the channel's camera streams
// (`Capture::cameraStream`), each channel start gives the camera up to
// `kLocalRawBuffers` raw buffers of the channel's own, sized for the
// configuration its stream starts with as its capture describes it (the
// start fails, logged, when fewer than `kLeastRawBuffers` can be had), and
// its stop takes them back.
//
// A channel command's channels: its own channel, or with the group bit the
// members the mask names (at most three, in ascending order) or, for mask
// 0, the channel and its pair (channel ^ 1). Channels past the last are
// passed on as they are: the controller drops them.
#pragma once

#include <cstdint>

#include "camera/af_filter_port.h"
#include "camera/depth_pools.h"
#include "camera/ds_controller.h"
#include "camera/lens_controller_port.h"

class CBlurM;
class CBufferPoolDynamic;
class CImageFlowWendo;
class CBufferPoolDynamicManagerSynch;

namespace camera::fakes {

class ChannelController : public CDSController {
 public:
  static constexpr unsigned long kChannels = 4;
  static constexpr uint32_t kLocalRawBuffers = 8;
  // Fewer than these and a frame would wait for its raw buffer: one the
  // front end writes, one the graph still holds.
  static constexpr uint32_t kLeastRawBuffers = 2;

  ChannelController(CBufferPoolDynamicManagerSynch* pools, bool sharedCached, unsigned long channels, bool echo,
                    uint32_t boardId);
  ~ChannelController() override;

  // The controller's factory and deleter for the camera controller.
  static CDSControllerBase* Create(char const* name, int priority, CBufferPoolDynamicManagerSynch* pools,
                                   bool sharedCached, unsigned long channels, bool printEnabled, bool flagB);
  static void Delete(CDSControllerBase* controller);
  // Whether Create logs every call (the image sets it before power-on).
  static bool echo;
  // Channels with a sensor (IsChannelSensorPresent).
  static uint32_t sensorMask;
  // Whether Create makes the flow graph too.
  static bool withFlow;
  // Whether Create makes the neural-accelerator client "NuvoClient"
  // (priority 50), as the newest generation's controller does; the host's
  // endpoint commands reach it.
  static bool withNuvo;
  // The ISP engine's set-up and removal, as the newest generation's
  // controller has them at its creation and deletion (the image installs
  // the board configuration's): made before the flow graph, whose channels'
  // engine clients connect to its server, and removed after it.
  static int (*engineCreate)(uint32_t boardId);
  static void (*engineDelete)();
  CImageFlowWendo* Flow() const { return flow; }

  int Setup(uint32_t startMask) override;
  int Start() override;
  int Stop() override;
  int TearDown(uint32_t startMask) override;
  int Reset() override;
  int Resume() override;
  void DMAInfo() override;
  int Info() override;
  void ChannelSensorInfoGet(unsigned long channel) override;
  int ChannelHardwareSetup(unsigned long channel) override;
  bool IsChannelSensorPresent(unsigned long channel) override;
  int ChannelSetup(unsigned long channel) override;
  int ChannelReset(unsigned long channel, int mode) override;
  int ChannelStart(unsigned long channel) override;
  int ChannelStop(unsigned long channel, bool standby) override;
  int ChannelTearDown(unsigned long channel) override;
  // Face detection's moves on the stand-in's own graph (none without it).
  int FaceDetectionFlow(unsigned long channel, char const* operation, uint32_t mask) override;
  void NotificationPipeInstall(unsigned long channel, CPipe* pipe) override;
  int ChannelCommand(uint8_t* record, uint32_t length, uint32_t* replyLength, uint32_t* disposition,
                     bool forced) override;
  unsigned long MultiChannelCommandCheck(uint8_t const* record, uint32_t length, unsigned long* channels) override;
  int NotificationAckProcess(unsigned long channel, int code) override;
  void ContextSwitchNotificaiton(unsigned long channel, void const* payload) override;
  int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value) override;
  void SetMultiCamBit(unsigned long channel, uint32_t mask, bool on) override;
  void EnableMultiCamSession(bool on, uint8_t const* record) override;
  void MaxDataRateGet(uint32_t mask, unsigned long channelCount, uint64_t* rates) override;
  void ProcessMulitCamZoomCommand(uint8_t const* record, bool const* notStreaming) override;
  int ProcessMultiCamSessionStatusCommand(uint8_t* record) override;
  void SetPreviewFrameRate(uint32_t rate) override;
  void SetStatsMaster(unsigned long channel, uint32_t mode) override;
  CNuvoClient* NuvoClient() override { return nuvo; }
  unsigned int LensSuspend(unsigned long channel) override;

  // The channel's notification pipe (as installed), for a test to post on.
  CPipe* Pipe(unsigned long channel) const { return channel < kChannels ? pipes[channel] : nullptr; }
  // Posts notification `code` on the channel's pipe as a filter would: 0,
  // or 0xFFFFFFFF without a pipe or with the pipe full.
  unsigned int Notify(unsigned long channel, uint32_t code);
  uint32_t MultiCamBits(unsigned long channel) const { return channel < kChannels ? multiCam[channel] : 0; }

  static ChannelController* instance;

 private:
  int Result(char const* operation);
  int BufferReturnLogged(unsigned long channel);
  // A type-5 data file (the sensor's boot sequence) instead of a path of
  // five bytes.
  static constexpr uint32_t kDataFileBootSequence = 5;
  int FileLoad(uint8_t const* record, uint32_t length);
  // The depth filter's commands, properties and data files (the graph's
  // filter "PDE"): whether `id` (a command, or a data file's type) is one
  // of them, and its status (0 done, -1 refused or no filter).
  static bool DepthFileType(uint32_t type);
  static bool DepthProperty(uint32_t property) { return (property & 0xFF00) == 0x4000; }
  int DepthCommand(uint16_t id, unsigned long channel, uint8_t* record, uint32_t length);
  // The finger-occlusion detection's enable and its read-back (the graph's
  // filter "FOD"; the state is the byte at +12): 0, or -1 without the
  // filter, for a record without the byte or a channel past the last.
  int FingerOcclusionCommand(uint16_t id, unsigned long channel, uint8_t* record, uint32_t length);

  bool log;
  CImageFlowWendo* flow = nullptr;
  CNuvoClient* nuvo = nullptr;
  // Each channel's port to the graph's focus filter (set while the graph
  // has the channel set up).
  CAFVelmorPort flowFocus[kChannels] = {CAFVelmorPort(nullptr), CAFVelmorPort(nullptr), CAFVelmorPort(nullptr),
                                        CAFVelmorPort(nullptr)};
  // Each channel's port to the graph's blur measure (set while the graph
  // has one for the channel): the controller's properties 0x67xx.
  CBlurMFilterPort flowBlurM[kChannels];
  // The channels' lens commands reach the graph's lens controller (its
  // focus servos) through this port when the stand-in has the graph.
  CLensControllerHostPort flowLens{nullptr};
  bool backEnd = false;
  // The channels whose start started the motion capture (its starts
  // nest: each is stopped once, by its channel's stop).
  bool motionStarted[kChannels] = {};
  CPipe* pipes[kChannels] = {};
  uint32_t multiCam[kChannels] = {};
};

}  // namespace camera::fakes

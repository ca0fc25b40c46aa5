// The channel controller "MSC": one object serving every camera channel
// of the image. It keeps one record per channel (sDSCChannelInfo), makes
// each channel's buffer pools (pool id channel x 31 + output index) and
// input pipes when the channel is set up and removes them all again at
// tear-down, works out which channels a channel command runs on, and runs
// the channel commands it handles.
//
// Everything the host gives is checked before use: a channel at or above
// the channel count, member masks naming such channels (clipped), a pool
// index at or above 29 or without a pool, more than four planes, plane
// sizes whose product does not fit (sizes are worked out in 64 bits and
// capped) are refused with 0xFFFFFFFF.
#pragma once

#include <cstdint>

#include "camera/ds_controller_base.h"

class CBufferPool;
class CBufferPoolDynamic;
class CBufferPoolDynamicDummy;
class CBufferPoolDynamicManagerSynch;
class CBufferPoolStatic;
class CPipe;
class CObject;

// A back-end output's descriptor (preview, second scaler, capture).
struct sOutputConfig {
  uint32_t width = 0, height = 0, format = 0, extraRows = 0, bufferHeight = 0, extra = 0;
  uint8_t flag = 0;
};

struct sDSCChannelInfo {
  static constexpr unsigned long kOutputPools = 29;

  unsigned long channel = 0;
  CBufferPoolDynamic* outputPools[kOutputPools] = {};
  CPipe* reprocessPipe = nullptr;
  CPipe* offlineFDPipe = nullptr;
  CPipe* generalProcessPipe = nullptr;
  CPipe* userAgentPipe = nullptr;
  CPipe* offlineFDDcnPipe = nullptr;
  CBufferPoolStatic* controllerMetaPool = nullptr;
  CPipe* notificationPipe = nullptr;
  uint16_t colorCalGain[2] = {};
  uint16_t feOutputSize[2] = {}, feScalerOutputSize[2] = {}, fesOutputSize[2] = {};
  uint32_t selectedConfig = 0;
  uint32_t resetConfig = 0;
  uint16_t flowPipeMode = 0;
  uint8_t recycleActive = 0;
  uint8_t recycleModeLocal = 0;
  uint8_t multiCamBit = 0;
  uint32_t fdState = 0;
  uint32_t fdEnableMask = 0, fdMaxFaces = 0, fdFaceCount = 0;
  uint32_t aeGainCap = 0, aeGainCapAlt = 0;
  uint8_t ltmRunning = 0;
  uint8_t ltmRgbToneCurveEnabled = 0;
  uint32_t previewStreamSel = 0;
  uint32_t rawFormat = 0, rawPackType = 0;
  uint8_t auxSclPyrConfig[3] = {};
  uint8_t channelStarted = 0;
  uint8_t boardFlag = 0;
  uint16_t zoomLimit = 0, zoomMultiplier = 0;
  uint32_t fdInput[2] = {};
  sOutputConfig outputConfig[3];
  uint32_t dscStreamingMode = 0;
  uint32_t flowFlagsOverride = 0xFFFFFFFFu;  // automatic
  uint32_t reprocessType = 0;
  uint64_t reprocessPosted = 0;  // raw reprocess messages posted on reprocessPipe
  bool setUp = false;
};

class CDSController : public CDSControllerBase {
 public:
  static constexpr unsigned long kPoolsPerChannel = 31;
  static constexpr unsigned long kMaxChannels = 6;
  static constexpr unsigned long maxBufferCount = 16;
  static constexpr uint32_t rawAlignment = 64;
  static constexpr uint32_t kMetaPoolSize = 10744;
  // The capture's metadata size (the metadata pools' plane, a multiple of
  // 64) until the capture objects report theirs.
  static constexpr uint32_t kMetaDataSize = 4096;
  // The largest plane a pool is configured with (a whole buffer of the
  // largest sensor in 16 bits per pixel, with room to spare).
  static constexpr uint64_t kMaxPlaneSize = 64ull << 20;
  // The pool indexes the set-up creates, in creation order.
  static constexpr unsigned long kCreatedPools = 15;
  static unsigned long const kPoolOrder[kCreatedPools];

  CDSController(char const* name, CObject* parent, bool sharedCached, CBufferPoolDynamicManagerSynch* poolManager,
                unsigned long channelCount, bool printEnabled, bool flagB, uint32_t boardId);
  ~CDSController() override;

  // The factory and deleter the camera controller takes; the board id comes
  // from the environment.
  static CDSControllerBase* Create(char const* name, int priority, CBufferPoolDynamicManagerSynch* pools,
                                   bool sharedCached, unsigned long channels, bool printEnabled, bool flagB);
  static void Delete(CDSControllerBase* controller);
  // Channels with a sensor (until the capture objects report it).
  static uint32_t sensorMask;

  int Setup(uint32_t startMask) override;
  int Start() override { return 0; }
  int Stop() override { return 0; }
  int TearDown(uint32_t startMask) override;
  int Reset() override;
  int Resume() override { return 0; }
  void DMAInfo() override {}
  int Info() override;
  void ChannelSensorInfoGet(unsigned long) override {}
  int ChannelHardwareSetup(unsigned long) override { return 0; }
  bool IsChannelSensorPresent(unsigned long channel) override;
  int ChannelSetup(unsigned long channel) override;
  int ChannelReset(unsigned long channel, int mode) override;
  int ChannelStart(unsigned long channel) override;
  int ChannelStop(unsigned long channel, bool standby) override;
  int ChannelTearDown(unsigned long channel) override;
  void NotificationPipeInstall(unsigned long channel, CPipe* pipe) override;
  int ChannelCommand(uint8_t* record, uint32_t length, uint32_t* replyLength, uint32_t* disposition,
                     bool forced) override;
  unsigned long MultiChannelCommandCheck(uint8_t const* record, uint32_t length, unsigned long* channels) override;
  int NotificationAckProcess(unsigned long, int) override { return 0; }
  void ContextSwitchNotificaiton(unsigned long, void const*) override {}
  // The properties the controller and its records keep themselves: 0, or
  // -1 for a channel past the last, an id not kept here, or a value
  // refused.
  int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value) override;
  int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value);
  void SetMultiCamBit(unsigned long channel, uint32_t mask, bool on) override;
  void EnableMultiCamSession(bool on, uint8_t const* record) override;
  void MaxDataRateGet(uint32_t mask, unsigned long channelCount, uint64_t* rates) override;
  void ProcessMulitCamZoomCommand(uint8_t const*, bool const*) override {}
  int ProcessMultiCamSessionStatusCommand(uint8_t*) override { return 0; }
  void SetPreviewFrameRate(uint32_t rate) override { previewFrameRate = static_cast<uint16_t>(rate); }
  void SetStatsMaster(unsigned long, uint32_t) override {}
  CNuvoClient* NuvoClient() override { return nullptr; }

  // The record of a channel, or null past the last.
  sDSCChannelInfo* Channel(unsigned long channel) { return channel < channelCount ? &channels[channel] : nullptr; }
  unsigned long ChannelCount() const { return channelCount; }
  char const* Name() const { return name; }

  // Master/slave synchronisation and the channel groups (multi-channel
  // commands); a group's member mask is clipped to the channels there are.
  bool msSyncEnabled = false;
  // Error lines of the command cases are written from level 10 up.
  int debugLevel = 10;
  void GroupSet(unsigned long channel, uint8_t group, uint32_t members);
  unsigned long master[kMaxChannels] = {};

  // Pools and pipes alive across all channels (set-up adds, tear-down
  // removes), for checking that nothing is left behind.
  unsigned long PoolCount() const;
  unsigned long PipeCount() const;

  // Colour-calibration bias: (source << 14) / ideal, clamped to 0xFFFF; a
  // source or ideal of 0 gives 1.0 (16384) with a warning.
  static uint16_t BiasCompute(uint16_t ideal, uint16_t source);
  // a / b, or 0 when b is 0 (host-given divisors).
  static uint64_t SafeDivide(uint64_t a, uint64_t b) { return b ? a / b : 0; }

  // Command cases (record of at least 12 bytes; `length` its length).
  // Hands back every buffer the channel's pools hold; their number.
  unsigned long BufferReturn(sDSCChannelInfo* record);
  // Runs the commands of a set file on the channel (each forced, with the
  // channel written into its channel word): 0, or 0xFFFFFFFF at the first
  // failing command or an entry that does not lie inside the file; the
  // commands before it keep their effect. The file's identities are kept
  // for channels 0-3 (SetFileIds).
  unsigned int SetFileLoad(sDSCChannelInfo* record, uint8_t* file, uint32_t size);
  uint32_t const* SetFileIds(unsigned long channel) const { return channel < 4 ? setFileIds[channel] : nullptr; }
  // A raw frame to process again (CISP_CMD_CH_RAW_FRAME_PROCESS): the raw,
  // metadata and output buffers, each inside the shared window and no
  // smaller than its stride, the metadata's sections inside both its own
  // total size and the buffer, linked and posted as one three-buffer
  // message on the channel's "PipeReprocess". 0, or 0xFFFFFFFF.
  unsigned int RawFrameProcess(sDSCChannelInfo* record, uint8_t const* request, uint32_t length);
  static constexpr uint32_t kMetaHeader = 108;      // through the motion section's offset
  static constexpr uint32_t kCaptureSection = 460;  // through the lens identity at 458
  // Face detection (fdState 0 off, 1 enabled, 2 running).
  int FDEnable(sDSCChannelInfo* record);
  int FDDisable(sDSCChannelInfo* record);
  int FDStart(sDSCChannelInfo* record);
  int FDStop(sDSCChannelInfo* record);
  // A window in thousandths of the picture.
  static bool WindowParamsValidate(uint16_t x, uint16_t y, uint16_t width, uint16_t height);
  // The colour-calibration gains 0x10000000 / ratio from the sensor's two
  // ratios (Q14).
  static void ColorCalGainSet(sDSCChannelInfo* record, uint16_t ratio0, uint16_t ratio1);
  static constexpr uint16_t kFrontEndWidth = 4224, kFrontEndHeight = 3176;
  // Configures back-end output 0-2 and sizes its pool's planes (in 64
  // bits, each at most kMaxPlaneSize): -1 for a short record, output 3 or
  // above, a format above 28, a buffer height below the height, or a plane
  // past the cap.
  int BufferOutputConfigure(sDSCChannelInfo* record, uint8_t const* request, uint32_t length, unsigned long output);
  // Whether ChannelCommand has a case for the id.
  static bool Handles(uint16_t id);
  int BufferPoolConfig(sDSCChannelInfo* record, uint8_t* request, uint32_t length);
  int BufferPoolInfoGet(sDSCChannelInfo* record, uint8_t* request, uint32_t length);

 private:
  void CommonInitialization();
  void ChannelCommonInit(unsigned long channel);
  int ChannelSetupBase(sDSCChannelInfo* record);
  int ChannelTearDownBase(sDSCChannelInfo* record);
  static bool IsGroupCommand(uint16_t id);
  void ProcessBackEndInit();
  void ProcessBackEndDeInit();

  char const* name;
  CObject* parent;
  bool sharedCached;
  bool flagB;
  CBufferPoolDynamicManagerSynch* poolManager;
  unsigned long channelCount;
  uint32_t boardId;
  sDSCChannelInfo* channels = nullptr;
  uint16_t previewFrameRate = 0xFFFF;
  uint8_t channelGroup[kMaxChannels] = {};
  uint32_t groupChannelMask[3] = {};
  bool multiCamSessionEnabled = false;
  uint32_t setFileIds[4][2] = {};
  bool afProperty7 = false, afWindowOverlay = false, groupCommandMode = false;
  uint32_t strobePeriodFrames = 1;
  CBufferPoolDynamicDummy* dummyPool = nullptr;
};

// The channel controller of the newest ISP generation, the one the camera
// image builds ("MSC"): the dual-stream controller plus the construction of
// the whole back end (board configuration with its ISP engine, the
// dual-stream machine, the flow graph, the neural-accelerator client), the
// back end's pools, the channel pools of this hardware, flow-type
// selection, property routing to the newest processors, the pipeline clock
// request, the sensor interfaces' queue chains and the data files the host
// loads.
#pragma once

#include <cstdint>

#include "camera/ds_controller_pluv.h"

class CBufferPoolStatic;
class CBufferPoolDynamicDummy;

// The pipeline clock for a required pixel rate.
struct sPipelineClock {
  uint32_t level = 0;
  uint32_t frequency = 0;  // Hz
  uint32_t dither = 0;
};

// A channel's connection to the sensor interfaces' queues.
struct sQueueConnectivity {
  int32_t sensorInterface = -1;  // -1: none
  int32_t queues[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int32_t queueList = -1;        // -1: no list
};
struct sQueueDescriptor {
  uint32_t mask = 0, width = 0;
  bool valid = true;  // false: a queue count the chains cannot take
};

class CDSControllerWendo : public CDSControllerPluv {
 public:
  CDSControllerWendo(char const* name, CObject* parent, int priority, bool sharedCached,
                     CBufferPoolDynamicManagerSynch* poolManager, unsigned long channelCount, bool printEnabled,
                     bool flagB, uint32_t boardId, CDSPorts* ports);
  ~CDSControllerWendo() override;

  // The factory the camera controller takes (the board id from the
  // environment, the image's ports) and its deleter.
  static CDSControllerBase* ControllerCreate(char const* name, int priority, CBufferPoolDynamicManagerSynch* pools,
                                             bool sharedCached, unsigned long channels, bool printEnabled, bool flagB);
  static void ControllerDelete(CDSControllerBase* controller);
  // The ports the factory hands every controller it builds (null: none).
  static CDSPorts* imagePorts;
  // How the debug control's wait of 10000 ticks waits (the kernel's delay).
  static void (*kernelDelay)(uint32_t ticks);

  // The ISP engine variant of a board.
  static uint32_t IspEngineVariant(uint32_t boardId);
  // The clock for a required rate (Hz) asked by a channel at `fps` (integer
  // frames a second).
  static sPipelineClock ClockChoice(uint64_t required, uint32_t fps, uint32_t boardId);
  // A channel's pixel rate: max(capture / divisor >> dual-rescale >> 1,
  // FES output / divisor >> SBS), in 64 bits.
  static uint64_t PixelRate(uint32_t fps, uint32_t captureW, uint32_t captureH, uint32_t fesW, uint32_t fesH,
                            uint32_t divisor, uint8_t dualRescale, uint8_t sbs);
  // The queue descriptor of a connectivity; `peer` gives the peer's
  // masks (no width).
  static sQueueDescriptor QueueDescriptor(sQueueConnectivity const& c);
  // The queue chain mask of each sensor interface 0-3 for the channels of
  // `participants` (ascending), or for `requesting` and its peer.
  static void QueueChainMasks(sQueueConnectivity const* connectivity, unsigned long count, uint32_t participants,
                              unsigned long requesting, uint32_t masks[4], bool* invalid);

  int Setup(uint32_t startMask) override;
  int TearDown(uint32_t startMask) override;
  void ProcessBackEndInit();
  void ProcessBackEndDeInit();
  bool BackEndInitialised() const { return backEnd; }
  bool BackEndReady() const override { return backEnd; }

  // The flow graph's sensor look-up and hardware set-up of a channel.
  void ChannelSensorInfoGet(unsigned long channel) override;
  int ChannelHardwareSetup(unsigned long channel) override;
  int ChannelSetup(unsigned long channel) override;
  int ChannelTearDown(unsigned long channel) override;
  uint32_t ChannelConfigSelect(unsigned long channel, int config, bool contextSwitch, int switchConfig) override;
  void DetermineFlowType(sDSCChannelInfo* info) override;
  int PropertyWrite(unsigned long channel, uint32_t id, uint32_t value) override;
  // The channel's face-detection pool (entry 2) made one plane of the
  // graph's face-detection output size (0x1B02): 0, or -1 for a channel
  // without the pool or a graph that gives no size.
  int FDPoolReconfigure(unsigned long channel);
  // The neural-accelerator client the ports made (null: none).
  CNuvoClient* NuvoClient() override { return nuvoClient; }
  int PropertyRead(unsigned long channel, uint32_t id, uint32_t* value) override;
  void PipelineFrequencyRequest(sDSCChannelInfo* info) override;
  void SensorInterfacesConfig(sDSCChannelInfo* info) override;
  int PerformDiagnosis(sDSCChannelInfo* info, uint32_t mode, uint32_t argument) override;
  void SetMultiCamBit(unsigned long channel, uint32_t bits, bool enable) override;
  int ProcWindowRegionSet(unsigned long channel, uint32_t flag) override;
  int FEStatPipeInit(unsigned long channel, uint32_t configuration, unsigned long statChannel) override;
  // A data file the host loaded (CISP_CMD_CH_DATA_FILE_LOAD: u32 channel,
  // type, shared-memory address and size after the header): its status.
  uint32_t ProcessDataFile(uint8_t const* record, uint32_t length);
  // A reprocessed raw frame's shared metadata (`size` bytes): the noise
  // filter's use flag from the scaler-output section, the side-by-side
  // enable from the capture section (a change forces the crops), from
  // version 1818 the noise section's three multi-band use cases, its raw
  // noise strength, the side-by-side enables and the first output, then
  // the dual-stream update. The OR of every status, or 0xFFFFFFFF with
  // nothing set when the capture section is absent or a present section
  // does not hold what is read from it.
  uint32_t RawReprocessConfigurationUpdate(sDSCChannelInfo* info, uint8_t* metadata, uint32_t size,
                                           bool force) override;

  // The first stage of the channel command dispatch: this generation's
  // ids (the record's channel and length checked first: -1, nothing
  // written), every other id to the dual-stream dispatch unchanged.
  int ChannelCommand(uint8_t* record, uint32_t length, uint32_t* replyLength, uint32_t* disposition,
                     bool flag) override;
  static bool HasWendoCase(uint16_t id);
  // A generic processing request (0x0139): the operation and action lists,
  // the output metadata when given and up to 16 outputs are linked from
  // host memory inside the shared window and posted, named by a
  // descriptor, to the channel's "UserAgentGPGP" pipe. The result flags
  // at +14 say what failed (bit 0) or was invalid (bit 1); a request with
  // a flag set posts nothing and keeps none of its buffers. 0, the post's
  // error, or -1 for a record that does not hold its outputs.
  int GenericProcessRequest(sDSCChannelInfo* info, uint8_t* record, uint32_t length);
  CBufferPoolStatic* GeneralProcessDescriptors() override { return genProIODescr; }
  // The ids of this stage's cases in table order (0 past the last) and the
  // shortest record an id takes here (0 for an id without a case).
  static uint16_t WendoCaseId(size_t index);
  static uint16_t WendoShortestRecord(uint16_t id);
  static constexpr unsigned long kMaxChannels = 8;
  uint16_t vioDownScale[kMaxChannels] = {};  // 6.10

  uint64_t dataFileDeferral = 0;
  uint32_t debugFlags = 0;
  uint32_t engineVariant = 0;

 private:
  static constexpr unsigned long kPdeShiftPools[6] = {12, 13, 14, 15, 16, 17};
  int priority;
  bool backEnd = false;
  CBufferPoolStatic* genProIODescr = nullptr;
  CBufferPoolStatic* genProcInfo = nullptr;
  CBufferPoolDynamicDummy* videoDummy = nullptr;
  CNuvoClient* nuvoClient = nullptr;
};

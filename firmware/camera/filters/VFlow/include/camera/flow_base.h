// The base of the processing flows (`CFlowBase`): per channel a state
// machine and its queues (frames waiting for a job, deferred engine
// operations, submitted jobs, free logical-DMA-manager slots), the arrival
// of frames and of job-done acknowledgements, the choice of the channel
// that prepares next, the limits that make a flow drop frames, the command
// set and its dispatch, the properties. The flow's task serves one
// command, frame or acknowledgement at a time; everything here runs in it
// except `IspEngineCallback`, which only posts into the acknowledgement
// ring.
#pragma once

#include <cstdint>

#include "camera/flow_ports.h"
#include "camera/flow_ring.h"
#include "camera/flow_types.h"

enum eFlowState : int { FlowIdle = 0, FlowReady, FlowConfigured, FlowRunning, FlowStopping };
enum eFlowEvent : int {
  FLOW_EV_STARTED = 0,
  FLOW_EV_STOPPED,
  FLOW_EV_SETUP,
  FLOW_EV_START,
  FLOW_EV_STOP_PENDING,
  FLOW_EV_STOP_DONE,
  FLOW_EV_EXIT,
  FLOW_EV_LAST_JOB_DONE,
  FLOW_EV_STOP_TIMEOUT,
};

// The state a channel's machine reaches on an event (the current state
// when the event has no row there).
int FlowNextState(int state, int event);

// A job's pipeline information as the base sees it (the flow extends it).
struct sFlowBasePplInfo {
  uint8_t final;
};

// A frame waiting for a job.
struct sFlowBaseEntry {
  static constexpr unsigned kBuffers = 14;
  unsigned long input;
  unsigned long count;
  CBuffer* buffers[kBuffers];
  uint32_t frame;
  uint32_t second;
  uint32_t flagWord;  // bit 0 still, 1 retain, 2 MsMBNR, 3 no hue map
  sFlowBasePplInfo* ppl;
};

// A frame's record in the synchronised output (frames leave it in pairs).
struct sFlowBaseSyncBuffer {
  enum : uint32_t { kNew = 0, kFilling = 1, kDropped = 2, kReady = 3, kReleased = 4 };
  class CFlowBase* owner;
  uint32_t channel;
  uint32_t state;
  uint32_t count;
  uint32_t pairIndex;
  CBuffer* buffers[4];
  uint8_t info[40];
  bool inUse;
};

// A deferred engine operation.
struct sFlowBaseJobRequest {
  uint32_t requestId, slot, unused, jobId, source, companionSource;
  uint8_t last, defer;
};

class CFlowBase {
 public:
  static constexpr unsigned kMaxChannels = 6;
  static constexpr unsigned kQueue = 8;
  // Acknowledgements held for the task (deeper than the jobs a flow can
  // have in flight, so none is lost).
  static constexpr unsigned kAckRing = 32;
  static constexpr uint32_t kDoneSource = 57;
  enum : unsigned { kInFrame = 0, kInJobAck = 1, kInSyncFrame = 2 };
  enum : unsigned { kOutFrame = 0, kOutAlgData = 1, kOutSyncBuf = 2, kOutRsclPrescale = 3 };

  struct sChannelInfoBase {
    uint32_t pplMode = 0;
    uint32_t channel = 0;
    IFlowEngine* engine = nullptr;
    uint32_t dataSrc = 0xFF;
    uint32_t interruptSource = 0;
    int interruptHandle = -1;
    sFlowBaseInputConfig inStrm = {};
    uint32_t mpMode = 0, msMode = 0;
    uint32_t dstEn = 0;
    uint8_t streamCount = 0;
    uint8_t outSel[4] = {};
    uint32_t seqNum = 0, frameDropped = 0, dropsInWindow = 0, dropGrace = 30;
    uint32_t jobPendingCnt = 0, jobDoneCnt = 0;
    uint16_t reqId[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    uint8_t maxP[5] = {1, 1, 1, 1, 1};
    uint8_t maxS[6] = {1, 1, 1, 1, 1, 1};
    int state = FlowIdle;
    CFlowRing<sFlowBaseEntry, kQueue> inFrameQ;
    CFlowRing<sFlowBaseJobRequest, kQueue> ispJobQ;
    CFlowRing<sFlowBasePplInfo*, kQueue> pplInfoQ;
    CFlowRing<sFlowBasePplInfo*, kQueue> pplInfoQ2;
    CFlowRing<uint32_t, kQueue> dmaMgrQ;
    uint16_t maxFinalInFlight = 5, maxQueuedJobs = 6, oppMissed = 0;
    uint8_t historyBroken = 0;
    uint16_t currentRequestId = 0;
    uint64_t frameSignal = 0;
    uint8_t dropped = 0;
    uint32_t finalInFlight = 0;
    uint8_t flag2001 = 1, flag2005 = 0;
    uint16_t vioFactor = 0;
    uint8_t vioShift = 0;
    sFlowBasePyramidConfig pyramid = {};
    // The multi-scale noise reduction's configuration (command 19) and the
    // tile distortion correction word (command 22: enable, second byte).
    sFlowBaseMsMbnrConfig mbnr = {};
    uint8_t tdc[2] = {};
    uint16_t vioWidth = 0, vioHeight = 0;
  };

  CFlowBase(char const* name, unsigned long channels, IFlowFramework* framework);
  virtual ~CFlowBase();

  char const* Name() const { return name; }
  uint32_t FlowId() const { return flowId; }
  unsigned long Channels() const { return channels; }
  sChannelInfoBase* Channel(unsigned long ch) const { return ch < channels ? chInfo[ch] : nullptr; }

  // The flow task's serving of one input: a frame on (channel, pin), a
  // command with its argument record (u64 channel, u64 reserved, then the
  // command's own), and the flow's prepare signal.
  void BufferProcessor(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers,
                       unsigned long extraLength, void const* extra);
  unsigned long CmdProcessor(uint32_t code, void* args, unsigned long length);
  void SignalProcessor();
  // Serves what waits for the task: every acknowledgement in the ring, then
  // the prepare signal if it was raised. The number of items served.
  unsigned Serve();

  // The engine's completion callback (engine context): 1 for another
  // flow's job or an unknown channel; else the acknowledgement is queued
  // for the task.
  static uint32_t IspEngineCallback(void* flow, uint32_t value, uint32_t source, uint32_t slot, uint32_t jobId);
  // The same acknowledgement for a job that needs no engine.
  bool SendIspEngJobDoneAck(uint32_t jobId);

  // A channel's start (the framework's): its drop counts cleared, the drop
  // grace back to 30 frames.
  void ChannelStarted(unsigned long ch);
  bool IsReadyToPrepare(sChannelInfoBase* c);
  // Whether the preview stream runs on the frame: the pipeline decimation
  // service's slot 17, stepped by `rate`; true without the service.
  bool ShouldOutputPreivewStrm(unsigned long ch, uint32_t frameNumber, float rate) const;
  // The synchronised output: a record for a frame (null when 12 are
  // queued or none is left), the scan that emits ready pairs and the
  // frames of pin 2 in pairs, and the flush of a channel's records.
  sFlowBaseSyncBuffer* GetSyncBuffer(sFrameExtraInfo const* extra, uint32_t channel);
  void CheckSyncBufferQ();
  void StopOutputSync(unsigned long ch);
  // Attaches a buffer to a record (retained; at most four).
  void SyncAttach(sFlowBaseSyncBuffer* r, CBuffer* b);
  unsigned SyncQueued() const { return syncQ.Size(); }
  unsigned SyncFramesQueued() const { return syncFrames.Size(); }
  void Signal() { signalPending = true; }
  bool SignalPending() const { return signalPending; }
  unsigned AcksQueued() const { return acks.Size(); }
  // Held jobs of every channel (pplInfoQ and pplInfoQ2).
  unsigned HeldJobs() const;
  bool AnyChannelHoldsJob() const { return HeldJobs() != 0; }

  uint32_t startedMask = 0;
  uint64_t lastOutputChannel = 0;
  int32_t dbgLevel1 = 0, dbgLevel2 = 0, dbgLevel3 = 0;
  uint16_t dropLogLevel = 0;
  uint16_t propertyWord = 0;
  uint8_t syncOutputEnabled = 0;

  void DbgLevelSet(int32_t level);

 protected:
  // The flow's operations.
  virtual sFlowBasePplInfo* GetPplInfo(sFrameExtraInfo const* extra, unsigned long ch) = 0;
  virtual unsigned PrepareIspEngJob(unsigned long ch) = 0;
  virtual void ProcessIspEngJobDone(uint32_t jobId) = 0;
  virtual void DropFrame(sFlowBaseEntry* entry) = 0;
  virtual unsigned long CmdSetupFlow(unsigned long ch, void* args, unsigned long length) = 0;
  // `block`: the algorithm-data block of the start, null when the record
  // carries none.
  virtual unsigned long CmdStartFlow(unsigned long ch, sFlowCmdStart const* a, sFlowBaseAlgDataBlock const* block) = 0;
  // Command 4: the frame's algorithm-data block; the answer word gets the
  // channel's sequence.
  virtual unsigned long CmdUpdateAlgData(unsigned long, sFlowCmdUpdateAlgData*) { return 0; }
  virtual unsigned long CmdStopFlow(unsigned long ch) = 0;
  virtual unsigned long CmdExitFlow(unsigned long ch) = 0;
  virtual unsigned long CmdEnableDma(unsigned long ch, sFlowCmdEnableDma const* a) = 0;
  virtual unsigned long CmdConfigOutStreamSelect(unsigned long ch, sFlowCmdStreamSelect const* a) = 0;
  virtual unsigned long CmdConfigOutStrm(unsigned long ch, sFlowCmdStreamConfig const* a) = 0;
  virtual unsigned long CmdEnableOptionalPipeDst(unsigned long ch, uint32_t word) = 0;
  virtual unsigned long CmdSetVIODownScaleFactor(unsigned long ch, uint16_t factor);
  virtual unsigned long CmdStatsBufferConfig(unsigned long, sFlowCmdStatsBuffer const*) { return 0; }
  virtual unsigned long CmdStartCTF(unsigned long, sFlowCmdStartCTF const*) { return 0; }
  virtual unsigned long CmdStopCTF(unsigned long) { return 0; }
  // Commands 23 and 24: the reserved hook and the strip configuration,
  // answered and kept by no flow.
  virtual unsigned long CmdReservedHook(unsigned long) { return 0; }
  virtual unsigned long CmdSetStripConfig(unsigned long, void const*) { return 0; }
  // The VIO output size from the pyramid's input and the VIO shift.
  void VioSizeUpdate(sChannelInfoBase* c);
  virtual void DumpHWRegisters(unsigned long, uint32_t, uint32_t, uint32_t, bool) {}
  // The dump of the engine's look-up tables (property 0x2003: table set,
  // first entry, entry count): the flow's answer, which the property
  // write returns, so a flow that keeps no table dump refuses it.
  virtual unsigned long DumpHWLutTables(unsigned long ch, uint32_t set, uint32_t start, uint32_t count) = 0;
  virtual unsigned long ExtraCmdProcessor(uint32_t code, void* args, unsigned long length);

  void PostEvent(sChannelInfoBase* c, int event) { c->state = FlowNextState(c->state, event); }
  void InitChannelInfoBase(unsigned long ch, sChannelInfoBase* record);
  unsigned long CmdPropertyWrite(unsigned long ch, uint32_t id, uint32_t value);
  // Removes the oldest frame of a channel and drops it.
  void DropOldest(sChannelInfoBase* c);
  void ReleaseEntry(sFlowBaseEntry* e);
  bool TakeAck(unsigned long ch, uint32_t* jobId);

  char const* name;
  unsigned long channels;
  IFlowFramework* fw;
  sChannelInfoBase* chInfo[kMaxChannels] = {};
  uint32_t flowId;
  bool signalPending = false;
  struct sAck {
    uint32_t ch, jobId;
  };
  CFlowRing<sAck, kAckRing> acks;
  uint32_t ackOverflows = 0;
  static constexpr unsigned kSyncQueue = 12;
  sFlowBaseSyncBuffer syncPool[kQueue * kMaxChannels] = {};
  CFlowRing<sFlowBaseSyncBuffer*, kSyncQueue * kMaxChannels> syncQ;
  uint32_t syncPairIndex = 0;
  uint8_t syncSkipPair = 0;
  struct sSyncFrame {
    unsigned long ch;
    unsigned long count;
    CBuffer* buffers[sFlowBaseEntry::kBuffers];
    uint8_t info[40];
  };
  CFlowRing<sSyncFrame, kQueue> syncFrames;
  void SyncRelease(sFlowBaseSyncBuffer* r);

 private:
  // The commands' table (flow_base.cc): each id's case with its shortest
  // record, one small function each.
  friend struct sFlowCall;
  friend class CFlowCommands;
  static uint32_t msFlowCnt;
};

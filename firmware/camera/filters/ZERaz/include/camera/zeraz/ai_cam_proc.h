// The AI-camera filter "ZERaz": per channel it takes the video flow's
// four-buffer message (frame metadata, shared metadata, luma and chroma
// pyramids), runs the object detector on the frames the tracker schedules,
// the tracker's exemplar and cross-correlation networks and the attribute
// network on the neural accelerator (programs 4 to 7 through the client),
// and sends one host metadata buffer per processed frame to its output pin.
//
// Frames are processed one at a time on the filter's task: each network
// call waits at most 1000 ticks for its completion. A network that does not
// complete in time drops the frame (error notification 10 first when the
// channel asks for it) and marks the resources down; the next frame sets
// them up again. After the accelerator link went down, frames leave with
// "ZERaz: model not init." until a channel start, property 0x1B0C or a frame
// that finds the resources not ready sets them up again.
#pragma once

#include <cstdint>

#include "camera/dcn/dcn_proc.h"
#include "camera/linear_allocator.h"
#include "camera/zeraz/ai_cam_meta.h"

// The detector network's 26 outputs in its output buffer: size, offset.
extern uint32_t const kAcDetOutputSymbols[26][2];

class CAICamProcAnfd1 : public CDcnProcWendo {
 public:
  static constexpr unsigned kChannels = 4;
  static constexpr uint32_t kTag = 0x6163616D;
  static constexpr uint32_t kModelIds[4] = {4, 5, 6, 7};
  enum : unsigned { kDet = 0, kEx = 1, kXcorr = 2, kAttr = 3 };
  static constexpr int kNetTicks = 1000;
  static constexpr int kPostTicks = 20;
  static constexpr uint32_t kDetInWidth = 597, kDetInHeight = 448, kDetInStride = 2432;
  static constexpr uint32_t kDetInBytes = kDetInStride * kDetInHeight;
  static constexpr uint32_t kDetOutBytes = 0xC5180;  // the last symbol's end
  static constexpr uint32_t kAttrOutBytes = 0x1A000;
  static constexpr uint32_t kReplayBytes = CAICamMetaAnfd1::kBlockSize + CAICamMetaAnfd1::kDebugSize + 65536;
  enum : uint32_t { kStatusBypass = 1u << 2, kStatusDone = 2, kStatusModel = 1u << 5, kStatusInvalid = 1u << 6,
                    kStatusNoContext = 1u << 7 };

  struct ControlBlock {
    uint64_t firstFrameTime;
    uint32_t framesReceived;
    uint64_t lastFrameTime;
    uint32_t lastFrameNumber;
    uint32_t framesWithContext;
    uint32_t contextsReaped;
    uint32_t startCount;
    uint8_t bypassRequest;
    uint8_t bypass;
    uint8_t unitTestInput;
    uint8_t testBitPerfect;
    uint8_t offlineEvalMode;
    uint8_t loadExternalArgb;
    uint8_t appendCornerFaces;
    uint8_t enableTrk;
    uint8_t enableDaOnly;
    uint8_t restart;
    uint8_t enableAttr;
    uint8_t enableAttrOfflineTest;
    uint8_t metaEnableDebug;
    uint8_t metaEnableReplay;
    uint8_t skipTrkRestoreExtState;
    uint8_t errorNotify;
    uint8_t privDebug;
    uint8_t saveIntermediateOutput;
    uint32_t saveInputCount;
    uint32_t framesProcessed;
    uint8_t frameDecimation;
    uint16_t attrBatchMask;
    uint16_t trkBatchMask;
  };

  CAICamProcAnfd1(char const* name, CObject* parent, int priority, unsigned long word, unsigned long channels);
  ~CAICamProcAnfd1() override;

  // 1 when nothing was to do, 0 once set up, -1 when the set-up failed
  // (the frame or command that asked goes on without it).
  int Enable();
  bool Ready() const { return resourcesReady != 0; }
  bool IpcDown() const { return ipcDown != 0; }
  ControlBlock const* Control(unsigned long channel) const {
    return channel < kChannels ? controlBlock[channel] : nullptr;
  }
  AcV1AlgorithmContainer* Container(unsigned long channel) const {
    return channel < kChannels ? containers[channel] : nullptr;
  }
  // 12672, plus the debug area rounded up to 64 while channel 0 appends it.
  uint32_t MetaDataSize() const;
  uint64_t FramesReleased() const { return released; }
  uint64_t FramesPosted() const { return posted; }
  uint32_t Timeouts() const { return timeouts; }
  // Messages received with a luma pyramid (the number of an input dump).
  uint32_t ReceivedFrames() const { return receivedFrames; }
  bool HoldsLateArena() const { return lateArena != nullptr; }
  CNuvoModelInfo const& Model(unsigned k) const { return models[k]; }
  // The stages' times on the ISP time code, one node each: 0 "DetPre",
  // 4 "CVPipeOp", 6 "SSD Net Full", 7 "Det Post", 8 "TrkPre", 9 "TrkCrop",
  // 10 "TrkNet", 11 "TrkPost", 12 "AttrNet", 13 "AttrPre", 14 "AttrCrop",
  // 15 "AttrPost", 16 "RPC filewrite", 17 "MetaWrite"; 2 "IpcMalloc" and
  // 3 "NetInit" at the set-up. Cleared by 0x1B0A and at a channel stop.
  CProfileUtility const& Profiler() const { return profiler; }
  // The batch of `count` objects a mask of available batches gives (the
  // procedure index; `most` is 5 for the tracker, 10 for attributes).
  static uint32_t BatchChoice(uint32_t count, uint32_t mask, uint32_t most);

 protected:
  struct ZERazFrameContext {
    FrameContext net;
    CBuffer* buffers[4];
    unsigned long count;
    unsigned long channel;
    uint64_t callTime, doneTime;
    AcV1FrameInput input;
    CAICamMetaAnfd1 meta;
    zeraz::AcV1Result result;
    uint8_t inUse;
    uint8_t runDetector, runTracker;
    uint32_t index, frame;
  };

  FrameContext* ctxs(unsigned long index) override { return index == 0 ? &context.net : nullptr; }
  unsigned ContextCount() const override { return 1; }
  int PostProcessor(unsigned) override { return 0; }
  unsigned long CmdPropertyWrite(void* filter, unsigned long code, unsigned long length, void const* args) override;
  unsigned long CmdTwo(unsigned long, void*) override { return 0; }
  // 0 a property write (the code PropertyWrite posts here), 1 a property
  // read, which does nothing; any other code is said. Each is answered
  // with success.
  int32_t PropertyCode() const override { return 0; }
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  // The filter posts nothing to its post-processing pipe: a message there
  // is said (debug level 20 and up) and dropped.
  void DataProcessor(unsigned long input, unsigned long length, void* data) override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  void ChannelStarted(unsigned long channel) override;
  void ChannelStopped(unsigned long channel) override;

 private:
  int Initialize();
  void Release();
  static void NetDone(void* param, unsigned size, void* filter);
  static void IpcDownCb(void* filter);
  void Drop(unsigned long count, CBuffer** buffers);
  void FrameDone(uint32_t status);
  // One network call with the buffers in order; false when it was refused,
  // did not complete within 1000 ticks, was given up by the client or lost
  // with the link (the frame is then dropped; the host is told of the
  // last three with error notification 10 when the channel asked for it).
  bool Run(unsigned model, uint64_t const* addresses, unsigned count, uint32_t procedure, char const* what);
  void PreProcessor(ZERazFrameContext& c);
  void AcV1CropFromYuvPyramid(fd::AcV1CropResizeCfg const& cfg, AcV1FrameInput const& input,
                              uint8_t* destination) const;
  void TrkStage(ZERazFrameContext& c, ControlBlock& cb, AcV1StageControls& controls, bool& ok);
  void AttrStage(ZERazFrameContext& c, ControlBlock& cb, AcV1StageControls& controls, bool& ok);
  // Offline evaluation: the frame's replay file "/Replay/ac-%zu.anfm" read
  // from the host into the replay buffer and made the frame input.
  bool LoadReplay(ZERazFrameContext& c);
  // The six pyramid planes to the host, numbered `number`; the stride word
  // is each plane's size over its level's height when `heights` is given.
  void SaveInputs(CBuffer const* luma, CBuffer const* chroma, uint32_t number, uint32_t const* heights);
  void SaveSymbols(ZERazFrameContext const& c, AcV1AlgorithmContainer const& con, sCIspSymbolBuffer const& s);
  void FreeLateArena();

  uint8_t resourcesReady = 0;
  uint8_t ipcDown = 0;
  ControlBlock* controlBlock[kChannels] = {};
  AcV1AlgorithmContainer* containers[kChannels] = {};
  sCIspSymbolBuffer* detSymbols[kChannels] = {};
  sCIspSymbolBuffer* attrSymbols[kChannels] = {};
  AcV1StageControls controls[kChannels] = {};
  CNuvoModelInfo models[4] = {};
  CAllocatorLinear* allocator = nullptr;
  CNuvoSharedMemoryHandle ipcMemory{};
  uint64_t detInput = 0, detOutput = 0, scratch = 0;
  uint64_t kernelBatch[kChannels] = {}, scoreBatch[kChannels] = {};
  uint64_t searchBatch = 0, templateBatch = 0, attrInput = 0, attrOutput = 0;
  long detDone = 0, netDone = 0;
  volatile uint32_t doneProgram = 0xFFFFFFFFu;
  ZERazFrameContext context{};
  // The arena of a call that timed out, kept until its late completion
  // comes (the accelerator may still write into it) or the link goes down.
  CAllocatorLinear* lateArena = nullptr;
  volatile uint8_t callOutstanding = 0, lateArrived = 0;
  // The client gave the pending call up (no answer within its time-out).
  volatile uint8_t callUnanswered = 0;
  uint8_t* replayBuffer = nullptr;  // offline evaluation: the host's replay file
  uint64_t released = 0, posted = 0;
  uint32_t timeouts = 0;
  uint32_t receivedFrames = 0;
  // 0x1B11 of the frame's channel: its crops go to the host, numbered.
  bool saveCrops = false;
  mutable uint32_t cropsSaved = 0;
  uint32_t sequence = 0;
  CProfileUtility profiler;
};

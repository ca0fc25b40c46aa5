// The auto-exposure filter of the colour cameras. One instance serves the
// channels of one camera group; every channel its use case enables owns an
// exposure engine, a flicker detector and a state machine that decides
// what each statistics frame means (continuous exposure, preflash, main
// flash, converge and save). Per frame the filter takes the statistics, the
// frame's metadata and the optional host metadata on the channel's input
// pin 0, runs the engine and posts one output (the exposure, gain and frame
// time for capture) on the channel's output pin.
//
// Commands for a channel at or above the channel count, or without state,
// are refused (0xFFFFFFFF). Every handler returns a status; a command
// whose fields are shorter than its record is refused. A sender held by a
// converge-and-save or by a lock waiting for its frame is released with a
// failure when the channel stops, is reset, or the filter stops.
#pragma once

#include <cstdint>

#include "camera/ae_base.h"
#include "camera/ae_capture_records.h"
#include "camera/ae_engine.h"
#include "camera/ae_flicker.h"

class CBuffer;

enum eAEMultiChUseCase : uint32_t { kAEUseCaseCount = 6 };

enum eAEStrobeState : uint32_t {
  kStrobeNone = 1,
  kStrobePreflash1 = 2,
  kStrobePreflash1End = 3,
  kStrobePreflash2 = 4,
  kStrobePreflash2End = 5,
  kStrobeMainFlash = 6,
};

enum eAEFilterCommand : uint32_t {
  kAECmdSceneDynamicMeteringConfigSet = 80,
  kAECmdSceneDynamicMeteringStart = 81,
  kAECmdSceneDynamicMeteringStop = 82,
  kAECmdTileWeightsSet = 83,
  kAECmdMeteringModeSet = 84,
  kAECmdWindowWeightSet = 85,
  kAECmdFlickerFreqSet = 86,
  kAECmdMaxFrameRateGainLimitSet = 87,
  kAECmdMaxFrameRateGainLimitGet = 88,
  kAECmdTilesMatrixMetaDataEnable = 89,
  kAECmdBinningGainLuxThresholdSet = 90,
  kAECmdPseudoYWeightSet = 91,
  kAECmdFDMeteringConfigSet = 92,
  kAECmdFDMeteringConfigGet = 93,
  kAECmdGainConvergenceNormalizationSet = 94,
  kAECmdGainConvergenceNormalizationGet = 95,
  kAECmdMaxDGSet = 96,
  kAECmdFlickerTuningSet = 97,
  kAECmdContextSwitchTransitionPointSet = 98,
  kAECmdBodyDetectionSet = 99,
};

// Frame-sequencing state of one channel.
struct sCAEDesc {
  class CAEVelmor* filter;
  unsigned long channel;
  unsigned long heldCount;
  CBuffer* held[14];
  uint8_t extra[40];
  CFlickerDetection* flicker;
  uint8_t preflashFirstPhase, forceFullUpdate, biasChanged;
  uint64_t lockedEIT;
  uint8_t restorePending, mainFlashMatched;
  uint32_t minFramesLeft, maxFramesLeft;
  uint32_t preflashFrames[4];  // min / max of the first, then of the second preflash
  uint32_t preflashStartA, preflashStartB;
  uint8_t tableSource;
  uint32_t forcedFlickerFreq, photometerFlickerFreq;
  uint32_t framesSkipped, lastRequest;
  uint32_t incomingRequest, incomingStatus, incomingCounter;
  uint32_t activeCountdown;
  uint8_t lockPending, updateInFlight, prevCounterInUse;
  uint32_t flickerFreqUsed;
  uint32_t exposureBiasTag;
  uint32_t configInfoFlag;
  uint8_t slavePending, intermediateGainEnabled;
  // What a suspend between frames reads of the last frame (its buffers
  // are home by then).
  uint8_t lastFrameValid, lastCounterInUse, lastNoDefer;
  uint32_t lastContext;
  // The senders waiting on this channel: a converge and save, a lock.
  sCIOObjectCmd* heldConverge;
  sCIOObjectCmd* heldLock;
};

// Auto-exposure state of one channel.
struct sCAERec {
  unsigned long channel;
  CAEAFE* engine;
  void* fsm;
  CBuffer* output;
  sAEFilterOutput* payload;
  CAEManualExposureGainSet manual;
  sFlashAEParams saved;  // the engine's exposure when auto exposure was locked
  uint32_t virtualFrameSize[3];
  uint8_t restoreOnResume, preflashBypass;
  uint32_t operationMode;
  uint32_t framesReceived;
  uint8_t restartFrame;
  uint16_t updateCounter;
  uint8_t suspended, faceFlag, groupId;
  struct {
    uint8_t channel0;
    uint32_t frameRate;  // 8.8 in the low 16 bits
    uint16_t lineLength;
    uint32_t frameHeight;
    uint8_t flagA;
    uint32_t sensorClock;  // 0: no timing yet
    uint32_t alignment;
    float lineTimeUs, frameTimeUs;
    uint32_t groupSifrLines;
  } timing;
  float focalRatioBase, focalRatio;
  uint8_t stopped;
  uint32_t photometerHoldOff, prevLux;
  uint16_t lastLux;  // the lux of the last posted output, kept at post time
  uint8_t hadOutput;
  // The bracketed capture in progress: the host's request (copied: the
  // caller's record is gone once the command returns), its mode, the base
  // EIT and the batch of records the next output carries.
  sAEBracketingParams bracketing;
  sAEUnifiedBracketingParams unified;
  uint8_t multi[1032];  // entry count u16 at 4, frame count u16 at 6, 340-byte entries from 8, flag at 1028
  uint32_t bktMode;
  uint64_t bktBaseEIT;
  uint32_t bktFrameIndex, bktBatchEnd, bktWaitFrames;
  // From a bracketed capture's start until capture reports its last frame
  // (or its frame budget ends): the engine runs only on frames whose
  // update counter is the last one sent, so it never meters a bracketed
  // frame.
  uint8_t bktActive;
  // The face result the engine was last given.
  sCIspFDProcDescr fdDescr;
  sCIspFDProcFaceDescr fdFaces[kFDProcMaxFaces];
};

class CAEVelmor : public CAEBase {
 public:
  // State-machine states and events.
  enum : int {
    kStopped = 0, kRunning = 1, kPreflash1 = 2, kPreflash1Done = 3, kPreflash2 = 4, kPreflash2Done = 5,
    kMainFlash = 6, kBracketing = 7, kBracketingRestore1 = 8, kBracketingRestore2 = 9, kForceToStable = 10,
    kRepeatSequence = 11,
  };
  enum : int {
    kEvChannelStarted = 0, kEvReset = 1, kEvPreflash1Done = 2, kEvPreflash1Frame = 3, kEvPreflash2Done = 4,
    kEvPreflash2Frame = 5, kEvMainFlashFrame = 6, kEvFrame = 7, kEvBracketingStart = 8, kEvBracketingDone = 9,
    kEvForceToStable = 10, kEvConverged = 11, kEvRepeatSequenceStart = 12, kEvRepeatSequenceDone = 13,
  };
  // The filter's trace events: made, the flicker step's start and end,
  // the engine step's start and end, a batch of bracketed records.
  enum : uint32_t {
    kTraceCreated = 294, kTraceFlickerBegin = 295, kTraceFlickerEnd = 296, kTraceAEBegin = 297, kTraceAEEnd = 298,
    kTraceBracketBatch = 299,
  };
  // Where trace events go (the time profiler and the host's trace, set by
  // the image); none is recorded while it is null.
  static void (*traceMark)(uint32_t event);
  // The channels the board runs in sync, one bit a channel (the image
  // gives the board configuration's mask); none while it is null.
  static uint32_t (*channelsInSync)();
  static constexpr unsigned long kMaxChannels = 6;
  // The stack its task needs: the engine's frame step, the flicker rows and
  // the flash prediction run on it.
  static constexpr unsigned long kStackSize = 18432;

  static unsigned long UseCaseChannels(uint32_t useCase);
  static bool SetupChannelUseCase(unsigned long channel, uint32_t useCase);

  CAEVelmor(char const* name, CObject* parent, int priority, uint32_t useCase);
  ~CAEVelmor() override;

  bool ChannelInMF(unsigned long channel) override;
  using CObject::Info;
  int Info() const override;
  int DbgLevelSet(int level) override;

  unsigned int FlickerFreqSet(unsigned long ch, eAEPhotometerDataStatus status, unsigned short count,
                              unsigned int const* freq, unsigned short const* a, unsigned short const* b, bool runNow,
                              bool apply);
  unsigned int FlickerDetectionTuningParamsConfigure(unsigned long ch, sAntiFlickerTuningParamters const* p);
  unsigned int MeteringModeSet(unsigned long ch, MeteringMode mode, bool runNow);
  // The face-metering tuning: each call posts its own copy and waits.
  unsigned int FDMeteringConfigSet(unsigned long ch, sCAEFDExposureParameters const* p, bool runNow);
  unsigned int FDMeteringConfigGet(unsigned long ch, sCAEFDExposureParameters* p);
  unsigned int MaxFrameRateGainLimitSet(unsigned long ch, unsigned int v, bool runNow);
  unsigned int MaxFrameRateGainLimitGet(unsigned long ch, unsigned int* v);
  unsigned int GainConvergenceNormalizationSet(unsigned long ch, unsigned char v);
  unsigned int GainConvergenceNormalizationGet(unsigned long ch, unsigned char* v);
  unsigned int MaxDGSet(unsigned long ch, unsigned int v);
  unsigned int AeBodyDetectionSet(unsigned long ch, unsigned char on);
  unsigned int DynamicSceneMeteringConfigSet(unsigned long ch, sCAESceneDynamicMeteringParams const* p, bool runNow);
  unsigned int DynamicSceneMeteringStart(unsigned long ch, bool runNow);
  unsigned int DynamicSceneMeteringStop(unsigned long ch, bool runNow);
  // The weights stay the caller's: the command runs at once.
  unsigned int TileWeightsSet(unsigned long ch, unsigned int cols, unsigned int rows, unsigned char const* weights,
                              bool runNow);
  unsigned int WindowWeightSet(unsigned long ch, unsigned char const* weights, bool runNow);
  unsigned int TilesMatrixMetaDataEnable(unsigned long ch, unsigned int on);
  unsigned int BinningGainLuxThresholdSet(unsigned long ch, unsigned int low, unsigned int high);
  unsigned int PseudoYWeightSet(unsigned long ch, unsigned short r, unsigned short g, unsigned short b);
  unsigned int ContextSwitchTransitionPointSet(unsigned long ch, unsigned int point);

  // Views for the flow graph and tests (null for a channel without state).
  sCAEDesc const* Desc(unsigned long ch) const { return ch < channelsN ? descs[ch] : nullptr; }
  sCAERec const* Rec(unsigned long ch) const { return ch < channelsN ? recs[ch] : nullptr; }
  CAEAFE* Engine(unsigned long ch) const { return ch < channelsN && recs[ch] ? recs[ch]->engine : nullptr; }
  CFlickerDetection* Flicker(unsigned long ch) const {
    return ch < channelsN && descs[ch] ? descs[ch]->flicker : nullptr;
  }
  int State(unsigned long ch) const;
  uint8_t AutoSuspendMask() const { return autoSuspendMask; }

 protected:
  sCommand CommandFind(unsigned long id) override;
  bool ChannelHasState(unsigned long ch) override { return ch < channelsN && recs[ch] != nullptr; }
  void Stopped() override;
  void ChannelStarted(unsigned long channel) override;
  void ChannelStopped(unsigned long channel) override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;

  // The frame road's hooks. A filter of another camera (the infrared one)
  // keeps the road and overrides these; here they do the colour camera's
  // part or nothing.
  //
  // The channel's output buffer for this frame from its pool (8008 bytes).
  virtual bool RequestOutputBuffer(unsigned long ch);
  // The frame gate: whether the engine runs on this frame.
  virtual bool RunProcess(unsigned long ch, sAEFrameRecord const* meta, bool overrideLock, bool skip,
                          uint8_t captureType);
  // Each frame of a repeat sequence, after the scene brightness.
  virtual void ProcessRepeatSequence(unsigned long, sAEFrameRecord const*, sCIspMetaDataSharedAE*) {}
  // Face regions of a frame (states 0 to 4): the newest face regions of the
  // frame's camera from the region service, placed in the processing
  // window's output, to the engine. Without the region service, the window
  // service or a face record of that camera the engine keeps its faces.
  void SceneClassInput(unsigned long ch, sAEFrameRecord const* meta);
  // The frame camera's newest person region, placed on the statistics'
  // thumbnail, to the engine (none when older than 7 frames).
  void ProcessPersonInput(unsigned long ch, sAEFrameRecord const* meta);
  virtual void ProcessFDInput(unsigned long ch, sAEFrameRecord const* meta);
  // The update counter at a channel's start.
  virtual void CounterReset(sCAERec* r) { r->updateCounter = 0; }
  // Before the engine's step on a frame (notProcessed: the gate stayed
  // shut, or the frame belongs to a bracketed capture).
  virtual void PostExposureControlProcess(unsigned long, sAEFrameRecord const*, bool) {}
  // After the engine's step, with its output.
  virtual void PreExposureControlProcess(unsigned long, sAEFilterOutput*) {}
  // The engine's output of an ordinary frame into the channel's record.
  virtual void EngineMetaData(unsigned long ch, sAEFrameRecord const* meta, sCIspMetaDataSharedAE* host);
  // The infrared extension of the channel's output buffer (none here).
  virtual sAEMetaDataIRExt* IRExtension(unsigned long) { return nullptr; }

  void PostOutput(unsigned long ch);
  sAEFrameRecord const* Frame(sCAEDesc const* d) const;
  sCIspMetaDataSharedAE* HostAE(sCAEDesc const* d);
  void Process(unsigned long ch, bool& notProcessed, bool overrideLock, bool skip, bool keepContext);
  void EstimateSceneBrightness(unsigned long ch);
  // The output buffer of `size` bytes (at least the colour record's).
  bool TakeOutputBuffer(unsigned long ch, uint32_t size);

  uint32_t useCase;
  unsigned long channelsN;
  sCAEDesc* descs[kMaxChannels] = {};
  sCAERec* recs[kMaxChannels] = {};

 private:
  friend struct AEFilterActions;
  friend struct AEFilterCommands;

  void ChannelCleanUp(unsigned long ch);
  void Release(sCAEDesc* d, unsigned int status);
  void UpdateSuspendHelper(unsigned long ch);
  void AutoResume();
  static constexpr uint32_t kThumbStride = 4;
  void const* Thumbnail(sCAEDesc const* d) const;
  void FlickerRows(sCAEDesc* d, sAEFrameRecord const* meta);
  bool FlickerPresent(sCAEDesc const* d) const;
  void CompleteLock(sCAEDesc* d, sCAERec* r);
  void ProcessMatchingSlave(unsigned long ch, sAEFrameRecord const* meta);
  // The paired channels of a bracketed output (a bracketed capture's batch
  // or a flash's restore sequence), written into every bracketed frame.
  void ProcessMatchingSlaveBracketing(unsigned long ch, sAEFrameRecord const* meta, uint8_t mode);
  void ProcessMatchingLegacyBracketing(unsigned long ch, sAEFrameRecord const* meta);
  void ProcessMatchingMultiChBracketing(unsigned long ch, sAEFrameRecord const* meta);
  // A multi-channel batch of `requested` entries: the colour and infrared
  // pair, and an entry for each channel of the group the request leaves out.
  void GroupBracketEntries(unsigned long ch, unsigned requested);
  void ProcessPreflash(unsigned long ch);
  void Restore(unsigned long ch);
  void GroupSifrLines(sCAERec* r);
  unsigned int PhotometerFlicker(sCAEDesc* d, sCAERec* r, CAEAFE* e, uint8_t* fields);
  int PickEvent(sCAEDesc const* d, sCAERec const* r, sAEFrameRecord const* meta) const;
  // One frame of a bracketed capture: the next batch of records when the
  // last output is applied, else a frame without update.
  void ProcessBracketing(unsigned long ch);
  float PairedRatio(unsigned long ch) const;
  // After every frame: the focal ratio from the lens's newest focal
  // lengths (pfl / efl squared times the base when within 0.9..1.25,
  // else the base, logged).
  void FocalRatioUpdate(unsigned long ch);

  uint8_t autoSuspendMask = 0, autoSuspendChannel = 0;
  uint32_t latestFrameCounter = 0;
  uint8_t hostRefused = 0;
};

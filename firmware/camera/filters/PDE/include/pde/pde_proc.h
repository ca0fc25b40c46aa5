// The depth filter "PDE": the one filter that owns the depth engine. Frames
// arrive on its input pins (6 per channel), each pin belonging to a use
// case; one engine job is outstanding at a time, deliveries that arrive
// meanwhile wait in per-channel rings, and host commands and data files are
// applied on the filter's own task (a data file is a command too, so a load
// never races a job). The filter owns its calibration copy, checked at
// every load and set.
#pragma once

#include <cstdint>

#include "pde/data_files.h"
#include "pde/depth_inputs.h"
#include "pde/pde_drv.h"
#include "pde/probing_pattern.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/filter.h"

class CBuffer;
class CPDEGmcSender;

enum eCPDEUseCase : uint32_t {
  CPDE_USECASE_GLIMRA = 0,
  CPDE_USECASE_REAR_SDOF = 1,
  CPDE_USECASE_FRONT_STEREO = 2,
  CPDE_USECASE_SPLIT_PD = 3,
  CPDE_USECASE_NONE = 4,
};

enum eCPDEProcOutput : uint32_t {
  CPDEPROC_OUTPUT_FRAME = 0,
  CPDEPROC_OUTPUT_IC = 1,
  CPDEPROC_OUTPUT_DEPTH = 2,
  CPDEPROC_OUTPUT_DEPTH_NORMALIZED = 3,
  CPDEPROC_OUTPUT_AEIR = 4,
};

enum eCPDEProcPool : uint32_t {
  CPDEPROC_POOL_DX = 0,
  CPDEPROC_POOL_DY = 1,
  CPDEPROC_POOL_GMC = 2,
  CPDEPROC_POOL_IR = 3,
  CPDEPROC_POOL_DEPTH = 4,
  CPDEPROC_POOL_HEDRIX = 5,
  CPDEPROC_POOL_AUX = 6,
  CPDEPROC_POOL_OUT_OF_BOUND = 9,
  CPDEPROC_POOL_GMS_LOOP_IN = 10,
  CPDEPROC_POOL_GMS_INTERNAL = 11,
};

#pragma pack(push, 1)
// A GMS loop result of the portrait algorithm (input pin 5's extra data).
struct sPDE_GMSOutputConfig {
  double PPX, PPY, scale;
  int32_t counter;
  uint32_t tag;
};
struct sPDEOutputConfig {
  uint32_t mode;
  uint16_t width;
  uint16_t height;
  uint32_t flags;  // bit 0 alternative preset, bit 1 half-float output, bit 2 size valid
};
#pragma pack(pop)

namespace pde {
// Command answers: done (or ignored by design), refused.
constexpr uint32_t kCmdDone = 0, kCmdRefused = 1;
// The CalDataGet reply record's size.
constexpr uint32_t kCalDataReplyBytes = 13556;
constexpr uint32_t kCalDataSetBytes = 12 + kCalibrationBytes;
constexpr uint32_t kDataFileLoadBytes = 24;  // through the file size at +20
constexpr uint32_t kDepthSectionBytes = 452;
constexpr uint32_t kDepthSectionId = 0x00011007;
constexpr uint32_t kRegisterWindowBytes = 0x1F310;
// The GMC remote procedure: operation 13 on the back channel.
constexpr uint32_t kGmcOperation = 13, kGmcParamBytes = 1036, kGmcResultBytes = 592, kGmcPointBytes = 64064;
constexpr uint32_t kGmcHalfBytes = 236544, kGmcTimeoutMs = 2000, kGmcStatusAt = 820;
// The line of the disparity work buffers (DX and DY planes the job has no output for).
constexpr uint32_t kDisparityWorkLine = 1216;
// GMC states.
constexpr uint32_t kGmcRun = 0, kGmcConverged = 1, kGmcIdle = 2, kGmcScan = 3, kGmcSecondKind = 4,
                   kGmcInFlight = 100;
}  // namespace pde

class CPDEProc : public CMultiFilter {
 public:
  static constexpr unsigned long kChannels = 4, kInPins = 6, kOutPins = 7, kPools = 12;
  static constexpr unsigned kRings = 5, kRingSlots = 15, kRingMax = 14, kMaxBuffers = 10;
  static constexpr uint32_t kJobLine = 14, kPowerDomain = 6;
  static constexpr uint32_t kNoOffset = 0xFFFFFFFF;

  CPDEProc(char const* name, CObject* parent, int priority, int ignored);
  ~CPDEProc() override;
  // Whether the task, the driver and the filter's memory were all made.
  bool Ready() const { return ready; }

  // Command wrappers (each waits for the filter's answer: 0 done, 1
  // refused; 0xFFFFFFFF when the command could not be sent).
  uint32_t CalDataGet(uint64_t channel, uint8_t* reply, uint32_t capacity);
  uint32_t OutputConfig(uint64_t channel, sPDEOutputConfig const& config);
  uint32_t PropertyWrite(uint64_t channel, uint32_t id, uint32_t value);
  uint32_t PropertyRead(uint64_t channel, uint32_t id, uint32_t* value);
  uint32_t CalDataSet(uint64_t channel, uint8_t const* record, uint32_t length);
  uint32_t EnableOutOfBoundDepth(uint64_t channel, uint32_t enable);
  // Data files (the controller's CISP_CMD_CH_DATA_FILE_LOAD record: +8
  // channel, +12 type, +16 host address, +20 size), applied on the filter's
  // task: 0, or 1 when the file is refused and nothing is registered.
  uint32_t GlimraSetRef(uint8_t const* load, uint32_t length);
  uint32_t GlimraSetCalib(uint8_t const* load, uint32_t length);
  uint32_t GlimraSetSpotDB(uint8_t const* load, uint32_t length);

  static eCPDEUseCase GetUseCaseFromPin(unsigned long pin);
  // Serial comparison of 24-bit sync tags: whether `a` is newer than `b`
  // (the tags wrap).
  static bool SyncTagNewer(uint32_t a, uint32_t b);
  // How the GMC request reaches the host: the back channel's user request
  // (code 13, at most 8 buffers {address, size, flags}) by default; it
  // returns the host's result word (0 success). Called on a helper task,
  // so the filter never waits for it.
  using GmcSend = uint32_t (*)(uint32_t code, uint32_t count, uint32_t const (*buffers)[3]);
  static void SetGmcSender(GmcSend send);
  uint32_t GmcState() const { return gmcState; }
  uint32_t GmcFailures() const { return gmcFailures; }
  uint32_t GmcScanStep() const { return gmcStep; }
  double GmcControllerStatus() const { return gmcControllerStatus; }
  // The parameter block the host answers into (tests play the host).
  uint8_t* GmcParameters() const { return gmcShared ? gmcShared + pde::kCalibrationBytes : nullptr; }
  // The helper's completion: stores the result and signals the filter.
  void GlimraGMCRPCDone(uint32_t generation, uint32_t status);
  // The board's id (161 sends the rear position results negated and
  // swapped); set before the channels start.
  void SetBoardId(uint32_t id) { boardId = id; }
  struct RearGeometry {
    double PPX, PPY, scale;
    uint16_t counter;
    uint32_t tag;
  };
  // The board configuration's word (2: the front stereo output merged).
  void SetBoardWord(uint32_t word) { boardWord = word; }
  uint32_t FrontState() const { return frontState; }
  RearGeometry Rear() const { return {ppx, ppy, eflScale, gmsCounter, resultTag}; }

  // Views for tests and Info.
  bool Powered() const { return powered; }
  bool Busy() const { return busy; }
  uint32_t CurrentPreset() const { return currentPreset; }
  unsigned Queued(unsigned ring) const;
  uint64_t QueueDrops() const { return queueDrops; }
  uint32_t JobsSent() const { return jobsSent; }
  uint32_t JobsCompleted() const { return jobsCompleted; }
  bool HasCalibration() const { return calibrationValid; }
  pde::RefTable const& References() const { return refs; }
  CPDEDrv* Driver() const { return drv; }

  using CObject::Info;
  int Info() const override;
  // The driver's level follows the filter's; the filter's previous level.
  int DbgLevelSet(int level) override;

 protected:
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long argLength, unsigned long replyCapacity,
                             void* args) override;
  unsigned long SignalProcessor(long sema) override;
  void ChannelStarted(unsigned long channel) override;
  void ChannelStopped(unsigned long channel) override;

 private:
  struct InputRefs {
    uint64_t channel = 0;
    uint64_t count = 0;
    CBuffer* buffers[kMaxBuffers] = {};
    uint64_t extraLength = 0;
    uint8_t extra[40] = {};
    uint32_t outstanding = 0;
  };
  struct OutputRefs {
    uint32_t pinFrame = 0, pinDepth = 0, pinAeir = 0, pinIc = 0;
    uint64_t extraLength = 0;
    // DX, DY, GMC points, IR output, depth, host metadata (the input's),
    // HEDRIX, auxiliary.
    CBuffer* outputs[8] = {};
    CBuffer* outOfBound = nullptr;
    uint32_t jobs = 0;
    uint8_t enabled = 0;
    uint16_t width = 0, height = 0;
    uint32_t flags = 0;
  };
  struct QueueEntry {
    uint64_t pin, count;
    CBuffer* buffers[kMaxBuffers];
    uint64_t extraLength;
    uint8_t extra[40];
  };
  enum Slot : unsigned { kDx = 0, kDy, kGmcPoints, kIrOut, kDepth, kHostMeta, kHedrix, kAux };
  enum FrameType : uint32_t { kFrameIr = 0, kFrameRear = 1, kFrameIrReprocess = 3, kFrameFrontRgb = 4,
                              kFrameFrontSecond = 5, kFrameRearFixed = 7, kFrameRearFixedSecond = 8 };
  // Internal command codes beyond the host's six.
  enum : uint32_t { kCmdRefLoad = 7, kCmdCalibLoad = 8, kCmdSpotDbLoad = 9 };

  static int ISR(void* self);
  uint32_t Post(uint32_t code, uint64_t const* args, unsigned long count);
  void Answer(void* args, uint32_t status);

  uint32_t DoCalDataGet(uint8_t* reply, uint32_t capacity);
  uint32_t DoOutputConfig(uint64_t channel, sPDEOutputConfig const& config);
  uint32_t DoPropertyWrite(uint32_t id, uint32_t value);
  uint32_t DoCalDataSet(uint8_t const* record, uint32_t length);
  uint32_t DoRefLoad(uint8_t const* load, uint32_t length);
  uint32_t DoCalibLoad(uint8_t const* load, uint32_t length);
  uint32_t DoSpotDbLoad(uint8_t const* load, uint32_t length);
  // The file a load record names, inside the host's shared window; null
  // when the record or the range is not.
  static uint8_t const* LoadedFile(uint8_t const* load, uint32_t length, uint32_t* type, uint32_t* size);

  // The delivery becomes the use case's input record; the filter is busy.
  void RecordInput(eCPDEUseCase uc, unsigned long channel, unsigned long count, CBuffer** buffers,
                   unsigned long extraLength, void const* extra);
  // The register preset prepared (when it is not the current one) for the
  // output `o`; false on the computation's error.
  bool Prepare(sCIspCmdChGlimraCalibration const* cal, uint32_t preset, OutputRefs const& o);
  // Line 14 unmasked, the job of `type` counted and triggered with `mask`.
  void StartJob(uint32_t type, uint32_t mask);
  // A read channel on a buffer's first plane (address and line length).
  void ReadBuffer(unsigned channel, CBuffer* buffer);
  // The finished job's buffer set on the use case's frame pin.
  void PostFrame(eCPDEUseCase uc, CBuffer* const* list, unsigned long n);
  // Whether a GMC run for a depth request holds the engine, and the IR
  // deliveries it takes at once meanwhile (projector off: the section
  // marked not run; request 3 of another kind: dropped); true when the
  // delivery was taken.
  bool GmcHoldsEngine() const;
  bool GmcHeldDelivery(unsigned long pin, unsigned long count, CBuffer** buffers);
  void PushToFilterQueue(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                         void const* extra);
  void PopAndHandleFromFilterQueue();
  void EmptyRing(unsigned ring);
  void SaveOutputBuffers(eCPDEUseCase uc, unsigned long channel);
  void ReleaseInputs(eCPDEUseCase uc);
  void ReleaseOutputs(eCPDEUseCase uc);
  void FreeUseCase(eCPDEUseCase uc);

  void PDEPowerUp(unsigned long channel);
  void PDEPowerDown();
  // Every held reference released, the use cases and queues reset.
  void ResetUseCases();

  // The rear portrait use case.
  bool SDoFHandleFrame(unsigned long channel);
  bool SDoFProduceTeleWideDepth(unsigned long channel);
  void SDoFHandleFramesSIP0Done();
  void SDoFHandleFramesDone();
  void SDoFGMSLoopFitLine();
  void SDoFUpdateGMSLoopResults(void const* extra, unsigned long length);
  void SDoFStorePoints(bool copyToOutput);
  // With out-of-bound depth on, a multi-pass frame's host metadata is
  // rebuilt in the pool-9 buffer (bounded: at most 62 sections, all of it
  // inside that buffer) and becomes the job's; the delivery's host
  // metadata and fourth buffer go back.
  void SDoFCheckAndUseOutOfBoundMetaData(bool enabled, uint8_t multiPass);
  void SDoFCopyFrameToHostMeta(CBuffer* frame, CBuffer* hostMeta);
  void ReleaseAdjacent();
  // Debug files of the stereo use cases (dump mask 0x4013): a rear frame
  // on delivery (periods of 0x401A), the pair's Meta.txt at the job's start
  // and the finished job's planes (period 0x4014).
  void SDoFSaveRawFrame(bool tele, uint32_t tag, CBuffer* frame);
  void SDoFSaveMetaText(CBuffer const* teleMeta, CBuffer const* wideMeta);
  void SDoFSaveResults();
  void FrontStereoSaveResults();
  // A host file "<stem>-<number as 8 hex digits><suffix>" of `size` bytes
  // (bounded by the buffer the caller names), through the debug utility
  // when there is one.
  static void SaveDebugFile(char const* stem, uint32_t number, char const* suffix, void const* data, uint64_t size);
  // Whether the stereo frame count falls on the period (0 never does).
  bool StereoDumpDue(uint32_t period) const { return period != 0 && stereoFrames % period == 0; }

  // The front stereo use case.
  bool FrontStereoHandleFrameIr();
  bool FrontStereoHandleFrameRGB();
  bool FrontStereoHandleFrameFirstPassDone();
  // The pair's end: the stored IR frame, the RGB delivery and the front
  // outputs released, the queue served.
  void FrontStereoEnd();
  void FrontStereoHandleFrameSecondPassDone();
  void FrontStereoHandleFrameDoneMetaData(uint32_t bin0);
  // One kind's GMC results into a depth section at `at`: the result state,
  // the f64 at +40 truncated (+2), the three u64 at +248 (+4), the f64 at
  // +328 and +360 over camera 1's pixel pitch (+28, +36) and the controller
  // status truncated (+44).
  void PutGmcResults(uint8_t* section, uint32_t at, uint16_t state, uint8_t const* results) const;

  // The IR face-depth use case.
  // Metadata checked, then the frame job or, when the host metadata asks
  // for it, the reprocessing job.
  bool GlimraHandleDelivery();
  bool GlimraHandleFrame();
  bool GlimraHandleReprocessFrame();
  void GlimraHandleReprocessFrameDone();
  void GlimraHandleFrameDone();
  void GlimraPostResults();  // the frame set on "PDE2Sink" and the depth to face detection
  bool GlimraReconfigurePDE(uint32_t subMode, bool ppd);
  bool GlimraPPDRunPossible() const;
  // The colour camera's focal length corrected for its temperature.
  void GlimraGMCColorRun(int16_t colourTemperature);
  // Pattern detection on the finished job: its result, -1 without the
  // images, calibration or database, -2 outside groups 1-4, -3 for another
  // probe mode.
  int GlimraPPDRun();
  bool GlimraSetSmartRef(unsigned channel, pde::sCPDEProcGlimraSingleRef const& entry);
  bool GlimraChooseReference(uint32_t group, float temperature);
  void GlimraFPDNotifySafety(bool set, uint32_t subMode);
  void GlimraSendToFD(uint32_t subMode);
  bool GmcStart();  // the helper task
  void GmcEnd();
  bool GlimraGMCRunPossible() const;
  void GlimraGMCRun();
  void GlimraGMCProcessResults(bool timedOut);
  void GlimraPostAeIr();
  // The last face (kept as the filter's last face record): property
  // 0x4010 = 57005 gives the fixed test face; otherwise the newest face
  // entry of the ROI service (the colour camera's, or the IR frame's ROI
  // camera's) no older than the age limit, in the raw frame's pixels less
  // the crops.
  struct Face {
    bool valid;
    uint32_t x, y, width, height, score;
    bool fromColour;
  };
  Face GlimraGetLastFace(bool fromColour);
  Face LookUpFace(bool fromColour) const;
  // Step 8 of the frame job: the IR frame and its text line for a frame
  // with a face-source flag while 0x4015 is set.
  void GlimraSaveFaceFrame(uint32_t subMode);
  // A scan trigger with a face: the next rotation of the scan into the
  // calibration's camera-0 rotation, or, after the last, the saved one back.
  void GlimraGMCScanStep();
  // The depth section of the job's host metadata (null when the host
  // metadata has none that fits).
  uint8_t* DepthSection() const;
  void WriteDepthSection(bool engineRan, uint32_t bin0, bool fpd);

  bool ready = false;
  CPDEDrv* drv = nullptr;
  long jobSema = 0, gmcSema = 0, gmcTimeoutSema = 0;
  _clkblk* gmcTimer = nullptr;
  CPDEGmcSender* gmcSender = nullptr;
  int isrHandle = 0;

  // Filter state.
  bool powered = false, busy = false;
  volatile bool done = false;
  long powerOwner = -1;
  uint32_t startedMask = 0;
  uint32_t jobsSent = 0, jobsCompleted = 0;
  uint32_t frameType = 0;
  uint32_t currentPreset = CPDE_REGS_NONE;
  eCPDEUseCase currentUseCase = CPDE_USECASE_NONE;

  // The calibration copy (host-shared, 13128 bytes) and whether it holds a
  // checked calibration.
  sCIspCmdChGlimraCalibration* calibration = nullptr;
  bool calibrationValid = false;
  pde::RefTable refs;
  ProbingPatternDetection* ppd = nullptr;
  bool spotDbLoaded = false;

  // Work buffers.
  uint8_t* refBuffer = nullptr;  // decoded reference, 797696 bytes
  uint32_t cachedRefType = 0, cachedRefSize = 0;

  // Per use case.
  InputRefs inputs[5];
  OutputRefs outputs[5];

  QueueEntry rings[kRings][kRingSlots] = {};
  unsigned head[kRings] = {}, tail[kRings] = {};
  unsigned roundRobin = 0;
  uint64_t queueDrops = 0;

  // Properties.
  uint32_t regOffset = kNoOffset;
  uint32_t keepRefIndex = 0, runProjectorOff = 0, presetVariant = 0, gmcFlags = 0, faceAge = 333333;
  uint32_t ppdOff = 1, forcedGmc = 0xFFFFFFFF, dumpMask = 0, dumpPeriod = 4, faceDumps = 0, gmcFlags2 = 0;
  uint32_t noPassThrough = 0, word4018 = 0, flag4019 = 0, rawDumpPeriod = 4, safetyMode = 0, bitExact = 0;
  uint8_t outOfBoundWide = 0, outOfBoundTele = 0;

  // Work buffers of the fixed-table passes and the rear calibration copy.
  uint8_t* dxWork = nullptr;
  uint8_t* dyWork = nullptr;
  uint8_t* tiledWork = nullptr;  // 473088 bytes
  sCIspCmdChGlimraCalibration* rearCalibration = nullptr;
  double* gmsResiduals = nullptr;
  void* gmsSamples = nullptr;

  // Rear pairing and geometry.
  struct Adjacent {
    uint64_t count = 0;
    CBuffer* buffers[kMaxBuffers] = {};
  } adjacent;
  bool stored = false, teleStoredFirst = false;
  uint32_t storedTag = 0, storedChannel = 0, lastTag = 0;
  bool anyTag = false;
  double ppx = 0, ppy = 0, eflScale = 1.0, fitRatio = 1.0;
  uint16_t gmsCounter = 0, pointCount = 0;
  uint32_t resultTag = 0, boardId = 0;
  bool copyWarned = false;
  // Finished stereo jobs (rear pairs and front second passes): the frame
  // count the dump periods divide.
  uint32_t stereoFrames = 0;

  // Front stereo: 0 idle, 1 IR frame processed and stored, 2 RGB frame
  // received; the IR job runs on the use case `irUseCase` names.
  uint32_t frontState = 0;
  eCPDEUseCase irUseCase = CPDE_USECASE_GLIMRA;
  uint32_t boardWord = 0;
  uint8_t* frontTile = nullptr;  // 301056 bytes

  // IR use-case state.
  uint32_t refGroup = 0;
  uint8_t refIndex = 255;
  uint32_t gmcState = 0;
  float gmcTemperature = 99999.0f;
  uint32_t fpdState = 0;
  // GMC.
  uint8_t* gmcShared = nullptr;   // calibration copy for the host, then the parameter block
  uint8_t* gmcPoints = nullptr;   // 64064 bytes
  uint8_t* gmcHalf = nullptr;     // 236544 bytes
  uint32_t gmcUseCase = 0, gmcKind = 0, gmcStep = 0, gmcFailures = 0, gmcGeneration = 0;
  bool scanActive = false;
  uint32_t faceWait = 0;
  Face lastFace = {false, 0, 0, 0, 0, 0, false};
  double savedRotation[9] = {};
  volatile uint32_t gmcAnswerGeneration = 0, gmcAnswerStatus = 0;
  bool gmcInFlight = false;
  double gmcControllerStatus = 0.0;
  // The last results of each run kind: the IR projector's (kind 0, the
  // depth section's +28) and the second kind's (the front pair's +372).
  uint16_t gmcResultState = 0, gmcResultCode = 0, gmcResultState2 = 0;
  uint8_t gmcResults[pde::kGmcResultBytes] = {};
  uint8_t gmcResults2[pde::kGmcResultBytes] = {};
  uint32_t gmcBuffers[8][3] = {};
  uint32_t jobSubMode = 0;
  int32_t jobProbeMode = 0;
  // ISP time codes: the IR job's start and the last GMC request's sending.
  uint64_t jobStartTime = 0, gmcSendTime = 0;
};

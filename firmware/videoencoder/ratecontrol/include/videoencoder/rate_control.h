// Rate control of the video encoder: chooses each frame's QP so that the
// stream follows a target bit rate and frame rate, accounts the bits each
// frame produced, thins frames to a target frame rate through non-reference
// marking and answers the reference-index queries of the picture buffers.
//
// Plain state and integer status returns; the codec controllers call it from
// their own task, one frame at a time (no locking).
//
// Units: bit rates in bits per second, frame rates in frames per second,
// timestamps in ticks of the frame's time scale (ticks per second), QPs in
// H.264 QP units (plus the context's QP offset for HEVC).
#pragma once

#include <cstdint>

namespace davev_rc {

// Where the rate control's log lines go: `line` gets each formatted line,
// `threadId` (may be null) names the calling task in the entry lines.
// Without a sink nothing is logged; `verbose` adds the bit-count lines.
struct RcLogSink {
  void (*line)(void* user, const char* text);
  uint32_t (*threadId)(void* user);
  void* user;
  bool verbose;
};

// Status words, the same as the host protocol's.
inline constexpr uint32_t kRcOk = 0;
inline constexpr uint32_t kRcBadParameter = 0xEE0005;
inline constexpr uint32_t kRcNotInitialised = 0xEE0001;

inline constexpr uint32_t kNoTargetFrameRate = 0xCDCDCDCD;
inline constexpr uint32_t kNoReference = 0xBAAAAAAD;

// Rate-control frame types (not the encoder's frame types).
enum RcFrameType : uint32_t { kRcP = 1, kRcB = 2, kRcI = 3, kRcIdr = 9 };
// Slice types of the QP decision.
enum SliceType : uint32_t { kSliceP = 0, kSliceB = 1, kSliceI = 2 };
// Where a bit count comes from.
enum Engine : uint32_t { kEngineCavlc = 0, kEngineTranscode = 1 };

enum RcMode : uint32_t { kModeConstantQp = 0, kModeAverage = 1, kModeFixedPerType = 2, kModeAverageLow = 3 };

struct sCRCInitParams {
  uint32_t codec;  // 0 H.264, 1 HEVC
  uint32_t width;
  uint32_t height;
  uint32_t mode;
  uint32_t bitRate;
  uint32_t frameRate;        // 0 means 30
  uint32_t targetFrameRate;  // 0 or kNoTargetFrameRate: none
  uint32_t intraPattern;  // 1: the intra-pattern rules (every frame intra)
  uint32_t qpOffset;  // HEVC only
  uint32_t minQp;
  uint32_t maxQp;
  uint32_t clampMin;
  uint32_t clampMax;
  uint32_t spare0;
  uint8_t perceptualOff;
  uint8_t spareFlag0;
  uint8_t limitOverflow;
  uint8_t firstPass;
  uint8_t firstPassScale;
  uint8_t spareFlag1;
  uint8_t hierarchical[2];
  uint32_t framesBetweenReferences;
  uint32_t spare1;
  uint32_t maxL0RefsP;
  uint32_t maxL0RefsB;
  uint32_t maxL1Refs;
  uint32_t bReference;
  uint32_t iQp;
  uint32_t pQp;
  uint32_t bQp;
  uint32_t temporalLayer[2];
  uint32_t constantQp;
  uint32_t lookAheadDepth;
  uint32_t staticArea;
  uint32_t lookAheadContext;
  uint32_t dataRateLimit;
  float window1Duration;
  float window2Duration;
  float window1Limit;
  float window2Limit;
};

struct sCRCStatPerFrame {
  uint32_t bitsFromCAVLC;
  uint32_t bitsFromTranscode;
  uint32_t complexityA;
  uint32_t complexityB;
  uint32_t counters[4];  // [0]: skipped 8x8 blocks of the frame (the droppable-P measure)
  uint32_t passKind;  // 0 or 2: the first count is an estimate corrected later
};

struct RCFrameInfo {
  uint32_t frameNumber;
  uint32_t frameType;  // RcFrameType
  uint64_t pts;
  uint32_t timeScale;  // ticks per second; 0: no timestamps
  uint32_t forcedType;
  uint8_t droppableP;
  uint8_t nonReference;
  uint32_t requestedBitRate;  // 0: no change
  uint32_t rcContext;
  uint8_t qualityReset;
  uint8_t firstOfIdrPeriod;
  uint32_t pictureRequest;
  uint16_t temporalId;
  uint32_t position;
  uint8_t updateByte;
};

// A data-rate-limit window: at most `limit` bits in any `duration` seconds.
struct RcWindow {
  float duration;
  float limit;
};
inline constexpr uint32_t kDataRateRing = 481;

// The slice window of a two-pass set-up: per-frame statistics of the
// look-ahead pass, read by the main pass.
inline constexpr uint32_t kSliceWindow = 40;
// Flags of setSliceWindowRCStats: take the second pair of counts; the
// frame's flag (with the static-area flag: excluded class); the entry two
// back gets the later counts (bits2, bits2b).
inline constexpr uint64_t kSwSecondCounts = 1, kSwFrameFlag = 2, kSwLaterCounts = 4;

// The data-rate guard's raise of a QP (a window at 90 % of its limit, or
// the data-rate buffer full).
int DataRateGuard(int qp);

// The quantiser step of a table index (0 to 63) and the index whose step is
// nearest s by ratio (0 below the table, 63 above it), both without offset.
float QStepAt(int index);
int QpForStep(float step, int offset);
float QStep(int qp, int offset);

class CRateControl {
 public:
  CRateControl() = default;

  // Copies and checks the parameters and sets up the contexts. Refused
  // (kRcBadParameter, nothing changed): a picture under 16 samples a side, an
  // average-rate mode with bit rate 0, a mode above 3, QPs or bounds above
  // 51 (plus offset), a minimum above the maximum.
  uint32_t Init(const sCRCInitParams& params);
  // The work of the public operations without their entry and exit lines
  // (what the object's mailbox commands run).
  uint32_t ProcessInit(const sCRCInitParams& params);
  uint32_t ProcessUpdateBits(uint32_t frame, Engine engine, uint32_t bits);
  uint32_t ProcessAccumulate(SliceType type, uint32_t frame, uint32_t codedFrame, const sCRCStatPerFrame& stats);
  int ProcessRateControl(uint32_t isReference, SliceType type, uint32_t codedFrame, uint32_t frame,
                         bool forceIntraQp, uint32_t dSSD, bool gradual, bool commit, bool frameFlag);
  void Reset(const RCFrameInfo& info);
  bool Initialised() const { return initialised_; }

  // The frame's time stamp and its timing, both kept by the client the
  // record names (nothing for a client rate control does not keep).
  void updatePTS(const RCFrameInfo& info);
  void calcFPSinstantaneous(const RCFrameInfo& info);
  void getFpsAndDuration(float* fps, float* duration) const;

  // Takes the frame's flags (the requested bit rate, the quality reset, the
  // frame information word).
  // With data-rate limits, `windows` (two, or null to keep the last) are
  // the frame's windows: a window tighter than the bit rate lowers it, a
  // window shorter than the frame-rate ratio's group (at least 2 frames)
  // is stretched to it, and the buffer factor follows the tighter window.
  // Windows that are not finite and positive are not windows.
  uint32_t setRateControlFrameInfo(const RCFrameInfo& info, const RcWindow* windows = nullptr);
  // The frame's temporal id and virtual temporal id (hierarchical QP
  // modulation).
  void updateTempID(uint16_t temporalId, uint16_t virtualTemporalId);
  // The client the next operations act on: 0 the frames that are output, 1
  // the look-ahead pass of a two-pass set-up. A client rate control does not
  // keep is refused and the current one stays.
  uint32_t SetCurrentClient(uint32_t client);
  uint32_t CurrentClient() const { return contextIndex_; }

  // Stores a bit count of the frame; an unknown engine is refused.
  uint32_t UpdateBits(uint32_t frame, Engine engine, uint32_t bits);
  // Accounts the coded frame: bits produced, complexity, model.
  uint32_t Accumulate(SliceType type, uint32_t frame, uint32_t codedFrame, const sCRCStatPerFrame& stats);
  // The QP of the next frame; `dSSD` is the frame's distortion measure of
  // the hierarchical modulation.
  int RateControl(uint32_t isReference, SliceType type, uint32_t codedFrame, uint32_t frame, bool forceIntraQp,
                  bool gradual, bool commit, bool frameFlag, uint32_t dSSD = 0);

  float calculateComplexity(SliceType type, const sCRCStatPerFrame& stats);

  // The slice window (two-pass only). `measure` is the frame's difficulty
  // (the accounting hands the complexity per macroblock).
  void setSliceWindowRCStats(SliceType type, const sCRCStatPerFrame& stats, uint32_t bits2, uint32_t bits2b,
                             uint32_t bits, uint32_t bitsA, uint32_t measure, uint64_t frame, uint64_t flags);
  // The entry of `frame` (false: none in the last 39): for P and B the mean
  // QP of the recent entries of its class, its step and the bits per frame;
  // sets the look-ahead bias and whether the frame is easier than its
  // neighbours (then borrowed bits are returned).
  bool getSliceWindowRCStats(SliceType type, uint32_t* bitsPerFrame, int* qp, float* qstep, uint32_t frame,
                             uint32_t hierarchicalMode);
  int LookAheadBias() const { return bias_; }
  bool HigherQpFrame() const { return higherQpFrm_; }
  uint32_t SliceWindowCount() const { return swCount_; }
  double Borrowed() const { return ctx_[0].borrowed; }
  double Returned() const { return ctx_[0].returned; }

  // Frame thinning: 1 when the frame is coded as non-reference.
  int getIsThisFrameMarkedAsNonReference(const RCFrameInfo* info, int* droppable);
  uint32_t getFrameIndexReferenceFrameL00(const RCFrameInfo& info);
  uint32_t getFrameIndexReferenceFrameL01(const RCFrameInfo& info);
  uint32_t getFrameIndexReferenceFrameL02(const RCFrameInfo& info);
  uint32_t getFrameIndexReferenceFrameL03(const RCFrameInfo& info);
  uint32_t getFrameIndexReferenceFrameL10(const RCFrameInfo& info);
  uint32_t getFrameIndexReferenceFrameL11(const RCFrameInfo& info);
  uint32_t getFrameIndexReferenceFrameL12(const RCFrameInfo& info);
  uint32_t getFrameIndexReferenceFrameL13(const RCFrameInfo& info);
  uint32_t getHierarchicalMode() const { return ctx_[0].hierarchicalMode; }

  // What tests and the controllers read back.
  const sCRCInitParams& InitParams() const { return params_; }
  int InitialQp() const { return ctx_[0].initialQp; }
  int MinQp() const { return ctx_[0].curMinQp; }
  int MaxQp() const { return ctx_[0].curMaxQp; }
  uint32_t Mode() const { return ctx_[0].mode; }
  uint32_t BitRate() const { return ctx_[0].bitRate; }
  float FrameRate() const { return ctx_[0].frameRate; }
  double VirtualBuffer() const { return ctx_[0].virtualBuffer; }
  // The current client's first-pass estimates still waiting for their final counts.
  uint32_t PendingEstimates() const {
    uint32_t n = 0;
    for (const Context::Estimate& e : Cur().estimates) n += e.pending ? 1 : 0;
    return n;
  }
  // The rate model's accumulator and the first-pass count's scale.
  double Model() const { return ctx_[0].modelX; }
  float PassScale() const { return ctx_[0].passScale; }
  int LowRateMinQp() const { return ctx_[0].lowRateMinQp; }
  float Complexity() const { return ctx_[0].complexityTerm; }
  uint32_t VbvResetCount() const { return ctx_[0].vbvResetCount; }
  // Data-rate limits: whether they are active, whether the last accounted
  // frame was marked dropped (an overflow; the controllers read it), the
  // stress level (0 to 7), the windows' bit sums and the buffer factor.
  bool DataRateLimits() const { return Cur().drlActive; }
  bool FrameDropped() const { return Cur().dropped; }
  uint32_t StressLevel() const { return Cur().stress; }
  uint64_t WindowSum(uint32_t w) const { return w < 2 ? Cur().win[w].sum : 0; }
  RcWindow Window(uint32_t w) const { return w < 2 ? RcWindow{Cur().win[w].duration, Cur().win[w].limit} : RcWindow{}; }
  double BufferFactor() const { return Cur().bufferFactor; }
  double DataRateFullness() const { return Cur().drlFullness; }
  int DroppableScale() const { return ctx_[0].dropScale; }
  int HierarchicalScale() const { return ctx_[0].hierScale; }

  void SetLogSink(const RcLogSink& sink) { log_ = sink; }

 private:
  struct Context {
    uint32_t codec, mode, width, height, mbs;
    uint32_t bitRate;
    float frameRate, targetFrameRate, smoothedFps, smoothedDuration, duration;
    int offset;
    int initialQp, lastQp, prevQp;
    int returnedQp;  // the last QP returned, with the droppable and hierarchical offsets
    int cfgMinQp, cfgMaxQp, curMinQp, curMaxQp, lowRateMinQp;
    bool clampMax;
    double virtualBuffer, modelX, fullnessA, fullnessN, bufferFactor;
    float passScale, complexityTerm, complexity;
    double qpSum, qpCount;
    uint32_t frameCount, flaggedCount;
    // The timestamp ring.
    uint64_t ptsRing[8];
    uint32_t scaleRing[8];
    uint32_t cavlcBits[8], transcodeBits[8];
    // The frame whose final count each slot holds (finalKnown: one came).
    uint32_t finalFrame[8];
    bool finalKnown[8];
    // First-pass estimates still to be replaced by their final counts: the
    // accounted frame's index and number, the raw count, the bits it put
    // into the virtual buffer and the model, the first frame's share and
    // the model's weight of a bit (0 when the model took none).
    struct Estimate {
      bool pending;
      uint32_t index, frame, raw;
      double added, share, modelWeight;
    } estimates[8];
    bool hasTimestamps;
    uint64_t firstPts;
    uint32_t firstScale;
    uint32_t hierarchicalMode;
    // Bit-rate change.
    uint32_t lastTakenRequest, gradualTarget;
    int64_t gradualStep;
    bool gradualArmed, gradualRunning, rateChanged;
    // Frame-information words of the frame being decided.
    uint32_t requestedBitRate;
    bool qualityReset;
    // Complexity running sums.
    double sumA, countA, sumB, countB, compSum, compCount;
    bool complexityStarted;
    // Frame thinning.
    double thinBudget;
    uint8_t decisions[256];
    // Reference-index counters.
    uint32_t c1, c2, c3;
    double lastBufferRatio;
    uint32_t vbvResetCount;
    int step8MaxQp;  // the dynamic maximum before the VBV-reset lowering
    // Droppable-P modulation: the frame-rate ratio r and its offset table.
    uint32_t ratio;
    int dropTable[7];
    uint32_t dropLast;
    uint32_t dropIndex;
    int dropMeasure, dropScale;
    bool dropAfterIntra;
    uint32_t lastSkipped;
    // Hierarchical modulation.
    uint16_t temporalId, virtualTemporalId, prevVirtualTemporalId;
    int hierScale;
    uint64_t dssdSum;
    uint32_t dssdCount;
    // Data-rate limits: the windows as given and as used, the ring of
    // (bits, time in 1/10,000 s) with each window's oldest entry and sum.
    bool drlActive;
    uint32_t maxOverflows;
    RcWindow given[2];
    struct Window {
      float duration, limit;
      uint64_t start, sum;
    } win[2];
    uint32_t ringBits[kDataRateRing];
    int64_t ringTime[kDataRateRing];
    uint64_t ringWrite;
    double drlFullness;
    uint32_t atMaxRun, fullRun, overflowRun, overflowTotal, hold, stress;
    bool dropped;
    // Look-ahead: bits borrowed by biased frames and returned since.
    double borrowed, returned;
    bool biased;
  };
  struct SliceEntry {
    float lastStep;
    int lastQp;
    uint32_t intStep;
    uint32_t bits, bitsA;
    double stepBits;
    uint32_t measure;
    double smoothed;
    uint64_t frame;
    SliceType type;
    uint8_t cls;  // 0 I, 1 other, 2 excluded
    uint8_t flag, skip;
  };

  void SetUpContext(Context& c, uint32_t index);
  Context& Cur() { return ctx_[contextIndex_]; }
  Context* ClientOf(const RCFrameInfo& info);
  const Context& Cur() const { return ctx_[contextIndex_]; }
  double Elapsed(const Context& c, uint32_t index) const;
  void UpdateHistory(Context& c, int qp, SliceType type);
  void ApplyWindows(Context& c);
  void ClearLookAhead();
  void RingAdd(Context& c, uint32_t bits, int64_t time);
  void RingDropOld(Context& c, uint32_t w, int64_t time);
  bool DataRateAccount(Context& c, SliceType type, uint32_t index, uint32_t shown, uint32_t bits);
  double BitsPerFrame(const Context& c) const;
  bool GuardDue(const Context& c) const;
  uint32_t ListOneIndex(const RCFrameInfo& f, uint32_t j, uint32_t counter, uint32_t least) const;
  int DecideQp(Context& c, uint32_t isReference, SliceType type, uint32_t i, uint32_t d, bool forceIntraQp,
               uint32_t dSSD, bool gradual, bool commit, bool frameFlag);
  int DroppableModulation(Context& c, int qp, SliceType type, uint32_t i, uint32_t d);
  int HierarchicalModulation(Context& c, int qp, uint32_t i, uint32_t d, uint32_t dSSD);
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogEntry(const char* what);
  void LogExit(const char* what);

  sCRCInitParams params_{};
  bool initialised_ = false;
  uint32_t contextIndex_ = 0;
  uint32_t contexts_ = 1;
  uint32_t firstFrame_ = 0;
  uint32_t patternMode_ = 0, patternN_ = 0, patternK_ = 0;
  Context ctx_[2]{};
  SliceEntry window_[kSliceWindow]{};
  uint32_t swWrite_ = 0, swRead_ = 0, swCount_ = 0, swNonFirst_ = 0;
  double swSmoothed_ = 0;
  int bias_ = 0;
  uint32_t biasHold_ = 0;
  bool higherQpFrm_ = false;
  RcLogSink log_{};
};

}  // namespace davev_rc

// The focus hint of one channel: while continuous focus holds the lens
// still, every frame's window scores, brightness, device motion and face are
// watched; when the scene stays out of the bands that were taken once it
// had settled, the hint asks for a refocus (`bHintSceneChanged`).
//
// `CAFFocusHint` is plain state and arithmetic: the caller (the per-frame
// control) hands it the frame's inputs in `sAFHintFrame` and, on a refocus,
// prepares the search plan itself.
#pragma once

#include <cstdint>

class CAFAFE;
struct sAFSearchPlan;

// What one frame brings to the hint test.
struct sAFHintFrame {
  // Frame metadata.
  uint16_t gain[3] = {256, 256, 256};  // 8.8 each
  uint16_t sceneWord = 0;
  uint16_t frameRate = 30 << 8;  // 8.8
  uint32_t bracketState = 0;     // 0 = no bracket
  uint8_t bandGate[2] = {};
  uint8_t primaryBandGate[2] = {};  // the primary channel's copies
  uint16_t refFaceWidth = 0, refFaceHeight = 0;
  int16_t refFaceIndex = -1;  // -1 = no reference face
  // The applied focus record of the frame (compact window order).
  uint64_t windowScore[16] = {};   // the base score of each window
  uint64_t filter2Score[16] = {};  // filter 2's value of each window
  float ch4Mean[16] = {};
  // Statistics header.
  uint32_t windowSize[16] = {};
  uint16_t floatingIndex = 0xFFFF, faceIndex = 0xFFFF;
  uint32_t faceSize = 0;  // width << 16 | height, 0 = none
  uint16_t faceX = 0, faceY = 0;
  // The blur measure's three values of each window's tile (third form).
  double sharp[3][16] = {};
  // The engine and the channel.
  bool oneShotBusy = false, trackingBusy = false, pdafBusy = false;
  // The channel's engine: its largest gravity angle of the last scan and the
  // times of its last procedure are asked only when the bands are taken.
  // Without an engine the two values below stand for them.
  CAFAFE* engine = nullptr;
  float maxScanAngle = 0.0f;
  uint64_t scanStartTime = 0, scanEndTime = 0;
  bool panning = false;
  // The newest gravity vector, when the motion service answered.
  bool gravityValid = false;
  float gravity[3] = {};
  // The focus-now request: its refocus byte and whether it is still open.
  bool refocusRequested = false, focusNowOpen = false;
  uint32_t focusNowType = 0;
  uint64_t now = 0;  // ISP time code, 6 counts a microsecond
};

// What the hint's tuning reads of the channel, the filter and the frame.
struct sAFHintTuningInput {
  uint32_t channel = 0;
  uint32_t focusNowType = 0;
  bool assist = false;     // the focus-now request asks for phase-detection assist
  bool confident = false;  // the latest phase-detection result is confident
  bool multiCamFocus = false, prevMultiCamMaster = false;
  bool altTuning = false;  // property 0x749
  uint16_t sceneWord = 0;
  uint16_t frameRate = 30 << 8;  // 8.8
  uint16_t gain[3] = {256, 256, 256};
  uint16_t gainFloor = 0;
  uint32_t size[2] = {};        // the frame's two size words
  uint32_t scale[2] = {};       // their scale factors, in thousandths
  uint32_t boardId = 0;
  uint32_t lowLightGain = 256;  // the sensor tuning's low-light gain (8.8)
};

class CAFFocusHint {
 public:
  enum Form : uint8_t { kFirst = 1, kSecond = 2, kThird = 3 };
  // ISP time-code counts a microsecond.
  static constexpr uint32_t kCountsPerMicrosecond = 6;

  // One run of the test. True when it asks for a refocus (then
  // `bHintSceneChanged` is set, and the hint has restarted).
  bool Run(Form form, uint32_t channel, sAFHintFrame const& f, bool blurMAF = false);
  // The channel's start: this and the previous gravity are the newest
  // vector (null when the motion service did not answer: both zero).
  void Start(float const* newestGravity);
  // The parameters of the first and second forms, and of the third, for
  // the frame's situation.
  void TuneV1(sAFHintTuningInput const& in);
  void TuneV3(sAFHintTuningInput const& in);
  // The zoom factor of a frame (1.0 when the ratio cannot be formed).
  static float ZoomRatio(sAFHintTuningInput const& in);

  // Copies the hint state into the frame's host debug records: the
  // contrast-focus record (`cbaf`, at least 30,164 bytes) and, with the blur
  // measure in use, the blur-focus record (`blur`, at least 5,104 bytes).
  // Nothing is written without a shared focus record. `plan` may be null.
  void WriteHostRecords(bool shared, uint8_t* cbaf, uint8_t* blur, bool blurMAF, bool blurUsable,
                        sAFSearchPlan const* plan, uint8_t pairRefocusRequest, uint8_t pairRefocusPending) const;
  static constexpr uint32_t kCbafHintEnd = 30164, kBlurHintEnd = 5104;

  // Restarts the hint; histories, means, bands and gravity state are kept.
  void Reset();
  // The bands of the watched windows from the histories: the score and
  // brightness bands and the weights (first and second forms), and with
  // them the three blur values' bands (third form).
  void SetAcceptableFocusBands() { ComputeBands(false); }
  void SetAcceptableFocusBandsV3() { ComputeBands(true); }
  void ComputeBands(bool withSharp);

  // Watched windows and motion.
  uint32_t numHintWindows = 0;
  uint8_t bUniformBandWeights = 0;
  float gravity[3] = {}, prevGravity[3] = {};
  float gravityChange[32] = {};
  uint32_t gravityChangeIndex = 0;
  uint8_t orientHistory[8] = {};
  uint32_t orientIndex = 0;
  uint8_t orientation = 0;
  float gravityDamping = 0.0f;
  float gravityLogX[256] = {}, gravityLogY[256] = {}, gravityLogZ[256] = {};
  uint32_t gravityLogCount = 0, gravityLogCountAtBands = 0;
  float gravityChangeThreshold = 0.02f;
  float minRecentMotion = 0.0f, maxRecentMotion = 0.0f;
  float maxScanAngle = 0.0f, maxScanAngleLimit = 0.044f;

  // Histories (index 0 newest) and means.
  uint64_t scoreHistory[16][7] = {};
  uint64_t curScoreMean[16] = {}, prevScoreMean[16] = {};
  float metricHistory[16][7] = {};
  float curMetricMean[16] = {}, prevMetricMean[16] = {};
  double sharpHistory[3][16][7] = {};
  double curSharpMean[3][16] = {}, prevSharpMean[3][16] = {};
  float scoreJumpPct = 7.0f, metricJumpPct = 7.0f;
  float sharpJumpPct[3] = {20.0f, 20.0f, 20.0f};

  // Bands and their parameters.
  int64_t bandScoreMean[16] = {}, bandScoreSd[16] = {}, bandScoreLow[16] = {}, bandScoreHigh[16] = {};
  uint64_t bandWeight[16] = {};
  float bandWeightA[16] = {}, bandWeightB[16] = {};
  float bandMetricMean[16] = {}, bandMetricSd[16] = {}, bandMetricLow[16] = {}, bandMetricHigh[16] = {};
  double bandSharpMean[3][16] = {}, bandSharpSd[3][16] = {}, bandSharpLow[3][16] = {}, bandSharpHigh[3][16] = {};
  uint32_t bandScoreLowK = 325, bandScoreHighK = 325, bandScoreLowFraction = 85;
  float metricBandLowK = 325.0f, metricBandHighK = 325.0f, metricBandLowFraction = 85.0f;
  double bandSharpLowK1 = 3.0, bandSharpHighK1 = 3.0, bandSharpLowK23 = 3.0, bandSharpHighK23 = 3.0;
  double bandSharpLowFraction = 85.0;

  // Counters and decision values.
  uint8_t bandsValid = 0;
  uint32_t settleCount = 0, settleFrames = 3;
  uint32_t warmupCount = 0, warmupFrames = 7;
  uint32_t outOfBandFrames = 0, outOfBandFramesLimit = 5;
  float outOfBandWeightFraction = 0.666f;
  uint32_t stableScoreFrames = 0, stableMetricFrames = 0;
  uint32_t sharpStableFrames[3] = {};
  uint64_t totalBandWeight = 0, outOfBandWeight = 0, scoreStableWeight = 0, metricStableWeight = 0;
  uint64_t sharpOutWeight[3] = {}, sharpStableWeight[3] = {};
  float hintGain = 1.0f;
  uint16_t hintSceneWord = 0, hintFrameRate = 0;
  uint8_t bHintAltQuality = 0, bHintMotion = 0;

  // Face tracking.
  uint32_t facePctLimit = 98;
  double faceBandFactor = 1.0;
  uint32_t faceFrameMultiplier = 1;
  float facePosTolerancePct = 20.0f;
  float scoreBandFactor = 1.0f, metricBandFactor = 5.0f;
  float faceXHistory[7] = {}, faceYHistory[7] = {}, faceWidthHistory[7] = {}, faceHeightHistory[7] = {};
  float faceMean[4] = {}, prevFaceMean[4] = {};
  float faceDiag = 0.0f, prevFaceDiag = 0.0f, facePosMag = 0.0f, prevFacePosMag = 0.0f;
  uint8_t bFaceSizeStable = 0, bFacePosStable = 0, bFaceAppeared = 0, bPrevHintAltQuality = 0;

  // Times.
  uint64_t focusNowWaitStart = 0, focusNowWaitNow = 0;
  uint32_t focusNowWaitElapsed = 0;
  uint64_t hintTriggerTime = 0;
  // Taken when the bands were computed: the last procedure's times.
  uint64_t scanStartTime = 0, scanEndTime = 0;
  uint32_t scanDuration = 0;
  // Set by the per-frame control: the last freeze and the last hint-started
  // scan (its delay after the trigger, and whether phase detection was
  // confident then).
  uint64_t hintRefocusTime = 0;
  uint32_t hintRefocusDelay = 0;
  uint64_t hintScanStartTime = 0;
  uint32_t hintScanDelay = 0;
  uint8_t hintScanPdafConfident = 0;

  // Shared with the per-frame control.
  uint8_t bHintSceneChanged = 0, bPreFlashFocusHint = 0, bHoldSearchSetupDone = 0, bFlashScanStarted = 0;
  uint8_t bRoleChangedDuringHint = 0, bRefocusWaitActive = 0, bHintChangeAccumulating = 0;
  uint32_t hintChangeSum = 0, hintChangeFrames = 0;
  uint32_t hintChangeFrameLimit = 0;

 private:
  void CountWindows(sAFHintFrame const& f);
  void TrackFace(sAFHintFrame const& f);
  void UpdateGravity(uint32_t channel, sAFHintFrame const& f);
  bool BusyRestart(Form form, sAFHintFrame const& f);
  void RecentMotion();
  // False while the warm-up lasts.
  bool PushHistories(Form form, sAFHintFrame const& f);
  void FormMeans(Form form);
  void CountSettle(sAFHintFrame const& f);
  // False when the test ends here for want of bands.
  bool BandsDue(Form form, sAFHintFrame const& f);
  // False while an open focus-now request is waited on.
  bool FocusNowWait(sAFHintFrame const& f);
  void ForceBands(int64_t low);
  bool FirstFormDecision(sAFHintFrame const& f);
  bool BandDecision(sAFHintFrame const& f, bool firstForm, bool sharp, bool blurMAF);
  bool Refocus(Form form, sAFHintFrame const& f);
  bool ScoreStable(uint32_t i, double pct) const;
  bool MetricStable(uint32_t i, double pct) const;

  bool settleDue = false;
};

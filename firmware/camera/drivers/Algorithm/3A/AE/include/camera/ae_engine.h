// The auto-exposure engine of one camera channel: sensor timing and limits,
// flicker-aligned exposure steps, exposure-gain tables, metering weights,
// brightness estimates and targets, the exposure last sent to the sensor
// and the convergence bookkeeping.
//
// Units: time in sensor clock ticks (a line is `virtFrmWidth` ticks); EIT =
// exposure x analogue gain / 256 x digital gain / 256; gains and ratios 8.8
// (256 = 1.0); brightness in tile luma units; frequencies 16.16 Hz.
//
// Per frame the filter calls `SetStats` (a checked statistics record),
// `Process` and `GetMetaData`. Host settings reach it as setters and as the
// properties 256-277. Host-given table types, entry counts, tile-weight
// sizes and flicker record counts outside the engine's tables are refused
// with kAEFail and leave the engine unchanged.
#pragma once

#include <cstdint>

#include "camera/ae_face.h"
#include "camera/ae_flash.h"
#include "camera/ae_frame.h"
#include "camera/ae_motion.h"
#include "camera/ae_person.h"
#include "camera/ae_records.h"
#include "camera/fd_proc_types.h"
#include "yomble/object.h"

struct _FE_3A_Stats_Wendo;

constexpr unsigned int kAEFail = 0xFFFFFFFFu;

// The built-in centre weight of a tile of the 16 x 16 grid.
uint32_t AECentreWeight(unsigned row, unsigned col);

struct sExposureGainLUTEntry {
  uint64_t ns;
  uint32_t gain;
  uint64_t ticks;
};

struct sCAEExpGainTable {
  static constexpr unsigned kEntries = 16;
  uint8_t source;  // 0 built-in, 1 host, 2 built-in by sensor mode, 3 built-in variant
  uint16_t count;
  sExposureGainLUTEntry entries[kEntries];
};

struct sCAEFlickerSteps {
  static constexpr unsigned kSteps = 16;
  struct {
    uint32_t stepEIT, stepSlope;
  } steps[kSteps];
  uint8_t count;
  uint32_t unset;
  uint32_t format;  // 0x0008001C
};

struct sCAESceneDynamicMeteringParams {
  uint32_t centreWeight, brightZoneWeight, midZoneWeight, darkZoneWeight, darkZoneCentrePenalty, ringWeightOffset,
      brightDivisor, darkDivisor, unused[2];
};

class CAEAFE : public CObject {
 public:
  static constexpr unsigned kRows = 16, kCols = 32, kMaxTiles = 512;
  static constexpr unsigned kLookupNodes = 17;  // 16 host entries and the extension node
  static constexpr uint16_t kFlagsUpdate = 0x5C, kFlagsTiming = 0x5E, kFlagsIntermediate = 0x8000;
  static constexpr uint32_t kTableDriverModeRanges = 255;

  CAEAFE(char const* name, CObject* parent);
  ~CAEAFE() override;

  using CObject::Info;
  int Info() const override;

  virtual void Initialize();
  void Reset();

  // --- properties 256-277 -----------------------------------------------------
  virtual unsigned int PropertyWrite(unsigned int id, unsigned int value);
  virtual unsigned int PropertyRead(unsigned int id, unsigned int* value);

  // --- setters and getters ------------------------------------------------------
  unsigned int SetTileWeights(unsigned int cols, unsigned int rows, uint8_t const* weights);
  void SetStabilityToUnstable(uint32_t const* v);
  void GetStabilityToUnstable(uint32_t* v) const { *v = stableRangeGoOut; }
  void SetStabilityToStable(uint32_t const* v) { stableRangeGoIn = *v; }
  void GetStabilityToStable(uint32_t* v) const { *v = stableRangeGoIn; }
  void SetGainCap(uint32_t const* cap);
  void GetGainCap(uint32_t* v) const { *v = maxHighAGC; }
  void SetGainCapMin(unsigned long channel, uint32_t const* v);
  void GetGainCapMin(uint32_t* v) const { *v = minAG; }
  void SetMaxGainCapInIntegration(uint32_t const* v);
  void SetMinEITwGainCapInMicroSec(uint32_t const* v);
  void GetMinEITwGainCapInMicroSec(uint32_t* v) const { *v = minEITwGainCapInMicroSec; }
  void SetMaxFrameRateGainLimit(uint32_t const* v);
  void GetMaxFrameRateGainLimit(uint32_t* v) const { *v = maxAGC; }
  void GetAGC(uint32_t* v) const { *v = currentParams.analogGain; }
  void SetOutlierClipCount(uint32_t const* v) { outlierClipCnt = *v; }
  void GetOutlierClipCount(uint32_t* v) const { *v = outlierClipCnt; }
  void SetExposureBiasInternal(uint16_t bias, uint32_t tag, bool relative);
  void SetExposureBias(uint16_t bias, uint32_t tag, bool relative);
  void GetExposureBias(uint16_t* v) const { *v = static_cast<uint16_t>(exposureBias); }
  void SetMaxIntegrationTime(uint32_t const* us);
  void GetMaxIntegrationTime(uint32_t* us) const;
  void SetInitialEIT(uint32_t eit);
  void SetTargetBrightness(uint32_t v) { inputTargetBrightness = defaultTargetBrightness = v; }
  void GetTargetBrightness(uint32_t* v) const { *v = inputTargetBrightness; }
  void SetOneFrameAEEnable(bool on) { oneFrameAEEnable = on; }
  void SetVirtualFrameSize(uint32_t w, uint32_t h, uint32_t maxH, uint32_t clock);
  void Configure();
  void SetSensorBlanking(uint32_t a, uint32_t b) { sensorBlanking[0] = a, sensorBlanking[1] = b; }
  void SetAGCs(uint32_t agc, uint32_t highAGC) { maxAGC = agc, maxHighAGC = highAGC; }
  void SetVirtualFrameOffsets(uint32_t x, uint32_t y);
  void SetMinimumEIT(uint32_t v) { minEIT = v; }
  void SetFlickerDetectionData(uint32_t freq, uint32_t clock);
  void EVMinusMinMaxSet(uint16_t min, uint16_t max) { evMinusMinUs = min, evMinusMaxUs = max; }
  void EVMinusMinMaxGet(uint16_t* min, uint16_t* max) const { *min = evMinusMinUs, *max = evMinusMaxUs; }
  unsigned int SetEITBoundaries(eContextSwitchConfiguration cfg, sEITParams const* p);
  sEITParams const* GetEITBoundaries(eContextSwitchConfiguration cfg) const;
  void ConfigureContextSwitch(eContextSwitchMode mode) { contextSwitchMode = mode, paramsChanged = 1; }
  void SetBinningGainLuxThreshold(uint32_t a, uint32_t b) { binningGainLuxThreshold[0] = a, binningGainLuxThreshold[1] = b; }
  void SetPreFrame(uint32_t const*);
  void GetPreFrame(uint32_t*);
  void GetControlParam(sAEControlParam* out) const;
  void GetStability(bool& stable, bool& darker, bool& brighter) const;
  void SetExposureRatio(HDRexposureAdjustmentMode mode, uint16_t value);
  unsigned int StoreFlickerMetaData(eAEPhotometerDataStatus status, uint16_t count, uint32_t const* freq,
                                    uint16_t const* a, uint16_t const* b);

  // --- intake and manual setters --------------------------------------------------
  void SetCurrentEITUpdateParam(sAEMetaData const* applied);
  void SetIntegrationTime(uint32_t us, bool updateEIT);
  void SetGain(uint16_t gain);
  void SetManualMode(eAEManualMode mode);
  void SetContextSwitchTransitionPoint(uint32_t v) { csTransitionPoint = v; }
  // The window of operation mode 1 around the locked EIT, in 1/256 EV.
  void SetLockEVRange(int16_t max, int16_t min) { lockEVMax = max, lockEVMin = min; }
  void SetPreSceneBrightness(uint32_t v);
  // A replayed frame's exposure: the EIT it was taken with (and its copy)
  // from the frame's own host record.
  void SetCurrentEIT(uint64_t eit) { currentParams.currentEIT = lastAppliedEIT = eit; }
  // Convergence straight to the target (no speed limit, no temporal
  // filter): on while a preflash phase or a converge and save converges.
  void SetInstantConvergence(bool on) { instantConvergence = on; }
  bool InstantConvergence() const { return instantConvergence != 0; }
  void SetGainConvergenceNormalization(uint8_t v) { gainConvNormalization = v != 0; }
  void GetGainConvergenceNormalization(uint8_t* v) const { *v = gainConvNormalization; }
  void SetLuxCalcParams(sLuxCalcParams const* p) { luxCalibK = p->k, luxCalibShift = p->shift; }
  void SetMeteringMode(MeteringMode mode);
  void EnableTilesMatrixMetaData(uint32_t v) { tilesMatrixMetaDataEnable = v != 0; }
  void SetPseudoYWeight(uint16_t r, uint16_t g, uint16_t b);
  void SetConvergenceSpeed(uint8_t l2s, uint8_t s2l);
  void GetConvergenceSpeed(uint8_t* l2s, uint8_t* s2l) const { *l2s = gainConvSpeed[0], *s2l = gainConvSpeed[1]; }
  void SetSlowSyncFlash(bool on) { slowSyncFlash = on; }
  void GetSlowSyncFlash(bool* on) const { *on = slowSyncFlash != 0; }
  // The classifier's answer for this frame (`answered` false without one)
  // and the camera it is for: the stage correction's scene class.
  // The frame's person region (a count of 0: none, or none recent
  // enough); null clears it.
  void SetPersonData(sCAEPersonRegion const* p) { personRegion = p ? *p : sCAEPersonRegion{}; }
  sCAEPersonRegion const& PersonData() const { return personRegion; }
  void SetSceneClass(bool answered, float stage, unsigned camera) {
    sceneClassAnswered = answered, sceneClassStage = stage, sceneClassCamera = camera;
  }
  sCAEStageState const& StageState() const { return stageState; }
  void StageDetectEnableSet(bool on) { stageDetectEnable = on; }
  void StageDetectEnableGet(bool* on) const { *on = stageDetectEnable != 0; }
  // The host's subject-weight multiplier in sixteenths (16 is 1.0).
  void SetFdaeWeightMultiplier(int m) { fdaeWeightMultiplier = static_cast<float>(m) / 16.0f; }
  float FdaeWeightMultiplier() const { return fdaeWeightMultiplier; }
  // The longest exposure's scale (256 is 1.0), its base with it.
  void SetMaxDG(uint32_t v) { maxEITScaleBase = maxEITScale = v; }
  uint32_t MaxDG() const { return maxEITScale; }
  void SetBodyDetection(uint8_t v) { bodyDetectionEnabled = v; }
  uint8_t BodyDetection() const { return bodyDetectionEnabled; }
  void SetSceneDynamicMeteringParams(sCAESceneDynamicMeteringParams const* p) { sceneDynamicMeteringParams = *p; }
  void StartSceneDynamicMetering() { meteringMode = kMeteringSceneDynamic; }
  void StopSceneDynamicMetering();

  // --- exposure-gain tables (selection) ------------------------------------------------
  virtual unsigned int ExposureGainTableSet(unsigned long sensorMode, eCAETableType type, uint16_t count,
                                            sCAEExpGainEntry const* entries, uint8_t source);
  unsigned int ExposureGainTableGet(eCAETableType type, uint16_t* count, sCAEExpGainEntry* out,
                                    uint8_t* source) const;
  virtual void InitExposureModeRanges(EITModeRanges* r);
  virtual void SetParamsToMeetTargetEIT(uint64_t eit, EITUpdateParams* p, uint32_t frameLines);
  void SetParamsToMeetTargetEITPrimary(uint64_t eit, EITUpdateParams* p);
  void SetParamsToMeetTargetEIT(uint64_t eit, eCAETableType type, EITUpdateParams* p, bool noExposureLimit,
                                bool noClamp, uint32_t frameLines, uint32_t reserved, float secondRatio,
                                int secondMode);
  void LookUpExposureParamsFromTable(uint64_t eit, sExposureGainLUTEntry const* table, unsigned long count,
                                     uint32_t* exposure, uint16_t* gain, uint64_t maxExposure, uint32_t minExposure,
                                     uint32_t flickerFreq);
  void SetSifrParam(EITUpdateParams* p, float ratio);
  uint64_t DetermineSifrTurnoffEIT(eCAETableType type, float ratio);
  void ComputeFrameSize(EITUpdateParams* p, uint32_t frameLines, bool noExposureLimit);
  void AdjustExposureToBlank(EITUpdateParams* p);
  uint64_t ComputeEIT(EITUpdateParams const* p, uint32_t ratio) const;
  uint64_t FlickerAlign(uint64_t x) const;
  // Ticks of the whole flicker periods in t (one period more when roundUp).
  uint64_t WholePeriods(uint64_t t, bool roundUp) const;

  // --- metering -----------------------------------------------------------------
  virtual void EstimateCurrentBrightness();
  uint32_t EstimateCurrentBrightness(uint8_t const* tiles);
  void CalculateAverageBrightness(float& trimmedMean, float& p25, float& p75);
  void RankWindows(uint32_t (*values)[kCols], uint32_t (*ranks)[kCols]);
  uint32_t ComputedWeightedSum(uint32_t (*values)[kCols], uint32_t (*weights)[kCols]);
  void AdjustTileWeightingMatrix(uint16_t statsHeight, uint16_t statsWidth, uint16_t rectHeight, uint16_t rectWidth);
  uint32_t SceneAE(uint32_t, uint32_t);
  void EstimateBrightnessForCS(uint64_t eit);
  float EstimateLuxLevel(float brightness, uint16_t binningGain, uint64_t eit) const;
  static uint32_t IIRFilterBrightness(uint32_t newValue, uint32_t oldValue, uint8_t weight);

  // --- the per-frame step ---------------------------------------------------------
  void Process(uint32_t flickerFreq, sAEFrameMeta const* meta, void const* thumbData, uint32_t thumbStride, bool hold,
               bool noContextSwitch);
  unsigned int UpdateEITBoundaries(eContextSwitchConfiguration cfg);
  uint32_t CalculateTargetGain(uint32_t cur, uint32_t target, uint8_t speedDown, uint8_t speedUp,
                               bool frameNormalised);
  uint64_t AdjustTargetEIT(uint64_t eit, bool noSwitch);
  uint64_t EVMinuAdjustment(uint64_t eit, uint32_t& ratio, bool fast);

  // --- statistics in, metadata out --------------------------------------------------
  // 0, or kAEFail when the statistics record is malformed (more than 32 x 16
  // or 512 tiles, a block outside the record): the frame then has no
  // statistics and the brightness of the previous frame stands.
  unsigned int SetStats(sAEFrameMeta const* meta, _FE_3A_Stats_Wendo const* stats, uint32_t statsSize,
                        void const* thumbData, uint32_t thumbStride);
  virtual void GetMetaData(sAEFrameMeta const* meta, sAEMetaData* out, sCIspMetaDataSharedAE* host);
  void GetHostMetaData(sAEFrameMeta const* meta, sCIspMetaDataSharedAE* host);
  virtual void GetIntermediateGain(sAEFrameMeta const* meta, sAEMetaData* out);
  // A frame with a fixed exposure bias on `eit` (`apply`), or fully manual.
  void GetMetaDataExpBias(sAEFrameMeta const* meta, uint64_t eit, sAEMetaDataExt* out, sCIspMetaDataSharedAE* host,
                          bool apply);
  virtual void GetMetaDataExpManual(sAEFrameMeta const* meta, sAEMetaDataExt* out,
                                    CAEManualExposureGainSet* manual, sCIspMetaDataSharedAE* host,
                                    sAEManualTiming const* timing);
  void CalculateFlashLTMAdjustment();
  // A restarted stream: no update in flight, the next frame sends one.
  void Restart() { pendingValid = 0, paramsChanged = 1; }
  // The filter's count of updates sent (the engine counts on from it).
  void SetUpdateCounter(uint16_t v) { aeUpdateCounter = v; }
  // The board decides the built-in tables of types 2 and 3 (board 161 has
  // its own) and, on boards 194 and 195, a frame-size change marks timing.
  void SetBoardId(uint32_t id);

  // --- flash captures (snapshots, main flash, preflash prediction) ------------------
  void StoreAEParams(sFlashAEParams* out) const;
  void StoreAEParamsAmbient() { StoreAEParams(&ambientParams); }
  void StoreAEParamsWithFlashOff();
  void StoreAEParamsWithPreflash() { StoreAEParams(&preflashParams); }
  // Puts a snapshot of the current context back; a snapshot of another
  // context is converted through the two contexts' timing (0-4), any other
  // context is refused (kAEFail, nothing changed).
  unsigned int RestoreAEParams(sFlashAEParams const* p);
  // Ends a flash sequence: the saved snapshot (or the ambient one) back and
  // its output, which carries no bracket list or restore request.
  void RestoreFlashOffAEParams(sAEFrameMeta const* meta, sAEMetaDataExt* out, sCIspMetaDataSharedAE* host,
                               sFlashAEParams const* saved);
  void SetMainFlashParamsSet(sAEMainFlashParams const* p);
  void GetMainFlashParams(sAEMainFlashParams* p) const;
  void SetManualFlashExposure(sAEFlashManualExposure const* p);
  void ManualFlashExposureOverride(sAEMetaData* out, sAEFlashFields* flash);
  void AdjustParamsForMainFlash(sAEMetaData* out, sAEFlashFields* flash);
  // The restore sequence a main-flash output carries when it asks for one:
  // the preflash snapshot, the output itself, then `saved` (the lock's) or
  // the ambient snapshot, as three bracket entries of flag 101.
  static constexpr uint8_t kRestoreSequence = 101;
  void AddRestoreParamsForMainFlash(sAEMetaDataExt* ext, sFlashAEParams const* saved);
  void AdjustEITParams(sAEMetaData* out, sAEFlashFields* flash, uint32_t ratio);
  // The preflash measurement against the flash-off snapshot: the main-flash
  // prediction (ambient, flash and total lux) and each tile's flash share.
  // The face metering's one-frame values, in the snapshots' order
  // (sFlashAEParams::unfiltered).
  enum : unsigned { kUnfBrightness, kUnfTarget, kUnfSceneMean, kUnfBase, kUnfFaceLuma, kUnfFaceTarget, kUnfFaceWeight };
  // The flash-off brightness again with faces that arrived after it was
  // stored: the descriptor's faces (at most 10) over the tile area x, y, w,
  // h of `cols` x `rows` tiles, their weight at most `maxWeight`; the
  // faces' luma to *faceLuma.
  uint32_t ReCalculateLODOffAverage(uint32_t offBrightness, sCIspFDProcDescr const& descr,
                                    uint32_t const (*tiles)[kCols], int x, int y, int w, int h, int cols, int rows,
                                    int maxWeight, uint32_t* faceLuma);
  void GetBrightnessDiff(uint32_t ratioA, uint16_t ratioB, bool firstPhase, uint8_t channel, uint32_t value,
                         uint32_t unused);
  void GetMainFlashBrightnessInfo(uint32_t& total, uint32_t& flashPart) const {
    total = AESaturateU32(mainFlashLux), flashPart = AESaturateU32(flashLux);
  }
  // The tile-weight cap of the prediction for an ambient lux.
  static uint32_t FlashTileCap(uint32_t lux);
  // One face result: the descriptor (its face count and window size) and
  // the first ten of its faces, in face-detection coordinates; each frame
  // scales them to the statistics' coordinates by the statistics' scale.
  // A result without faces keeps the stored rectangles but meters none.
  // While a flash sequence runs a result with fewer faces than the
  // sequence began with is ignored. The host section is not used here.
  void SetFaceData(sCIspFDProcDescr const* descr, sCIspFDProcFaceDescr const* faces,
                   sCIspMetaDataSharedAE* host = nullptr);
  sCIspFDProcDescr const& FaceDescriptor() const { return fdDescr; }
  uint16_t FaceWindowWidth() const { return fdWindow[0]; }
  uint16_t FaceWindowHeight() const { return fdWindow[1]; }
  sCIspFDRect const& FaceRect(unsigned i) const { return fdRects[i < 10 ? i : 0]; }
  // The faces of the last frame in statistics coordinates.
  sCIspFDRect const& FaceRectStats(unsigned i) const { return faceRects[i < 10 ? i : 0]; }
  void SetFDMeteringParams(sCAEFDExposureParameters const* p) { if (p) fdParams = *p; }
  void GetFDMeteringParams(sCAEFDExposureParameters* p) const { if (p) *p = fdParams; }
  sCAESubjectHistory const& SubjectHistory() const { return subjectHistory; }
  uint32_t InputTarget() const { return inputTargetBrightness; }
  sFlashAEParams const& FlashOffParams() const { return flashOffParams; }
  sFlashAEParams const& PreflashParams() const { return preflashParams; }
  sFlashAEParams const& AmbientParams() const { return ambientParams; }
  uint16_t FlashTileGain(unsigned r, unsigned c) const { return flashTileGainMap[r][c]; }
  float MainFlashLux() const { return mainFlashLux; }
  float FlashLux() const { return flashLux; }
  float AmbientLux() const { return ambientLux; }
  bool FlashSequenceActive() const { return flashSequenceActive; }
  bool FlashExposureApplied() const { return flashExposureApplied; }

  // --- bracketing: one batch of update records per call ------------------------------
  // Brackets first .. last - 1 of a request from the base EIT `eit`; the
  // records go to the output's lists from entry 0. `ratio` is the other
  // stream's sensor ratio (its focal ratio over this channel's). Infrared
  // records and fields are written only into an infrared extension (`ir`,
  // null for a colour output). A batch past the 12 entries of the lists, a
  // request count above 12, a multi-channel request of more than three
  // channel entries, or a missing record is refused with kAEFail and the
  // output untouched.
  static constexpr unsigned kBracketEntries = sAEBracketLists::kEntries;
  static constexpr uint16_t kFlagsInfrared = 0x45E;
  static constexpr uint32_t kInfraredExposure = 476280;
  virtual unsigned int GetMetaDataBracketing(uint64_t eit, uint8_t first, uint8_t last,
                                             sAEBracketingParams const* req, sAEMetaDataExt* out,
                                             sAEMetaDataIRExt* ir, sCIspMetaDataSharedAE* host,
                                             sAEFrameMeta const* meta, float ratio);
  unsigned int GetMetaDataRGBIRBracketing(uint64_t eit, uint8_t first, uint8_t last, sAEBracketingParams const* req,
                                          sAEMetaDataExt* out, sAEMetaDataIRExt* ir, sCIspMetaDataSharedAE* host,
                                          sAEFrameMeta const* meta);
  unsigned int GetMetaDataUnifiedBracketing(uint64_t eit, uint8_t first, uint8_t last,
                                            sAEUnifiedBracketingParams const* req, sAEMetaDataExt* out,
                                            sAEMetaDataIRExt* ir, sCIspMetaDataSharedAE* host,
                                            sAEFrameMeta const* meta, float ratio);
  // One channel entry (block `entry` of `entryCount`) of a multi-channel
  // request; `eit` is already scaled for that channel, `clock` is its
  // sensor clock in Hz.
  unsigned int GetMetaDataMultiChUnifiedBracketing(unsigned entryCount, unsigned entry, uint64_t eit,
                                                   unsigned frameCount, sCIspCmdChChannelBracketingParams const* req,
                                                   sAEMetaDataExt* out, sAEMetaDataIRExt* ir,
                                                   sCIspMetaDataSharedAE* host, sAEFrameMeta const* meta, bool flag,
                                                   uint32_t clock);
  uint64_t UBTargetEIT(uint8_t sensorMode, int16_t ev, uint8_t kind, uint64_t eit);
  virtual void SetUpBktEitUpdateParam(uint32_t exposure, uint32_t frameSize, uint16_t gain, int index, int count,
                                      uint64_t reference);
  // Every channel block of a multi-channel output gets, position by
  // position, the longest frame of the blocks.
  static void MultiChBracketingSetFrameTime(sAEMetaDataExt* out);
  // The limits of a bracketed capture (0: keep) and their restore.
  void SetBracketingConstraints(uint32_t maxExposureMs, int16_t gainCap);
  void RestoreBracketingConstraints();
  // Lengthens the frames before which the lens moves to another focus
  // position (the request's two lists of 12 positions).
  virtual unsigned int AdjustBracketingVsizeForFocus(uint8_t first, uint8_t last, sAEBracketingParams const* req,
                                                     sAEMetaDataExt* out, sAEFrameMeta const* meta);

  // --- slow-sync flash -----------------------------------------------------------------
  // The diagnostics of the last evaluation (the host metadata carries them).
  struct sSlowSyncDebug {
    float flash, ambient, flashFW, ambientFW;  // the decision's means, -1 without flash light
    float balanceA, balanceB;                  // D1, D2
    float resultA, resultB;                    // the minimum-flash gains x 1000, or 0 and a reason code
    float faceOff, facePre;                    // -1 without faces
    float rawFlash, rawFlashFW, rawAmbient, rawAmbientFW;
    float faceWeight;
    float weakMax, weakMin;  // ambient lux of the tiles with too little flash, -1 none
    uint32_t weakCount;
    float hh, h;
    float preflashEIT[2], flashOffEIT[2];  // current and reference EIT of the two snapshots
    float m1, m2;                          // the scene changes against the last evaluation
  };
  static constexpr float kSlowSyncNoFlashLight = 50001, kSlowSyncNotUseful = 100001,
                         kSlowSyncFlashTooLong = 200001, kSlowSyncExposureShort = 300001,
                         kSlowSyncFlashTooShort = 500001, kSlowSyncExposureShort2 = 700001;
  // Whether a flash capture uses slow sync: the long ambient exposure, the
  // flash time within it and the gain when it does; the target and lux of
  // the ordinary main-flash exposure always. Compares the flash-off and
  // preflash snapshots tile by tile; `now` is the ISP time code (the last
  // evaluation is used within 72,000,000 counts). Times in ticks.
  void GetSlowSyncParameters(float ab, int target, int target12, bool faces, float faceOff, float facePre,
                             float faceWeight, float gap, float maxFlash, float minFlash, float maxExp, uint64_t now,
                             float* flashTime, float* exposure, int* gain, bool* on, float* centreLux,
                             float* newTarget, float* newLux);
  // The slow-sync targets of a target and 1.2 x it.
  static void SlowSyncTargets(int& target, int& target12);
  // The share of the scene's highlights the flash lights in a dark scene
  // without faces (h), from the ambient lux O, the flash lux F and the
  // flash-weighted flash lux Fv.
  static float SlowSyncHighlight(float o, float f, float fv, bool faces);
  // What the preflash measurement needs for slow sync: whether the
  // sensor's tuning allows it (the tuning service's answer), the frame's
  // time value in microseconds and the ISP time code.
  void SetSlowSyncInputs(bool allowed, uint32_t frameTimeUs, uint64_t now) {
    slowSyncAllowed = allowed, slowSyncFrameTimeUs = frameTimeUs, slowSyncNow = now;
  }
  // The slow-sync result of the last preflash measurement (ticks, 8.8).
  bool SlowSyncOn() const { return flashLTMEnable != 0; }
  float SlowSyncFlashTime() const { return slowSyncFlashTime; }
  float SlowSyncExposure() const { return slowSyncExposureTicks; }
  int SlowSyncGain() const { return slowSyncGain; }
  uint32_t MainFlashTarget() const { return mainFlashTarget; }
  sSlowSyncDebug const& SlowSyncDebug() const { return slowSyncDebug; }
  uint32_t SlowSyncTileLuma(unsigned r, unsigned c) const { return slowSyncTileLuma[r][c]; }
  uint32_t FlashLTMWeight(unsigned r, unsigned c) const { return flashLTMWeights[r][c]; }
  float FlashLTMReference() const { return flashLTMReference; }

  // --- read-only views for the filter and tests --------------------------------------
  EITUpdateParams const& CurrentParams() const { return currentParams; }
  EITModeRanges const& ModeRanges() const { return eitModeRanges; }
  sCAEFlickerSteps const& FlickerSteps(bool fifty) const { return fifty ? flickerSteps50 : flickerSteps60; }
  uint32_t TileLuma(unsigned row, unsigned col) const { return tileLuma[row][col]; }
  uint32_t TileWeight(unsigned row, unsigned col) const { return tileWeights[row][col]; }
  uint32_t CenterWeightFDAE(unsigned row, unsigned col) const { return centerWeightFDAE[row][col]; }
  uint32_t MeteredBrightness() const { return meteredBrightness; }
  uint32_t CurrentBrightness() const { return curSceneBrightnessEstimate; }
  uint32_t TargetBrightness() const { return targetSceneBrightness; }
  bool IsStable() const { return isStable; }
  bool HasStats() const { return tileStats != nullptr; }
  uint32_t EvMinusRatio() const { return evMinusRatio; }
  uint16_t UpdateCounter() const { return aeUpdateCounter; }
  bool PendingValid() const { return pendingValid; }
  uint16_t NoUpdateCount() const { return noUpdateCount; }
  uint32_t ManualExposureTicks() const { return manualExposureTicks; }
  uint32_t ExposureMode() const { return exposureMode; }
  bool ParamsChanged() const { return paramsChanged; }
  uint64_t LastAppliedEIT() const { return lastAppliedEIT; }
  uint64_t ShutterLimitFlickerTicks() const { return shutterLimitFlickerTicks; }
  uint64_t FlickerPeriod() const { return flickerPeriod; }
  uint32_t FlickerFreq() const { return flickerFreq; }
  uint64_t MaxEIT() const { return maxEIT; }
  uint32_t MaxAGC() const { return maxAGC; }
  uint32_t MinAG() const { return minAG; }
  uint32_t MaxGainCapInIntegration() const { return maxGainCapInIntegration; }
  uint16_t PhotometerCount() const { return photometerCount; }
  uint32_t ContextIndex() const { return contextIndex; }
  int32_t ContextResult() const { return csResult; }
  uint32_t ContextState() const { return csState; }
  int32_t Motion(unsigned i) const { return i < 2 ? motionParams[i] : 0; }
  // The face metering's luma histogram, copied into the host section.
  uint32_t* FaceHistogram() { return faceHistogram; }
  // Frames fed since the last set-up (the filter counts them for the trigger).
  void SetFirstFrame(bool on) { firstFrame = on; }
  void SetLuxOverride(uint32_t lux) { luxOverride = lux; }

 protected:
  void FlickerStepsBuild(sCAEFlickerSteps* table, uint32_t period) const;
  void CenterWeightsRestore();
  uint64_t ClampEIT(uint64_t eit) const;
  // The exposure differs by 4 lines or 0.1 %, or the second exposure does.
  bool DiffersFrom(EITUpdateParams const& a, EITUpdateParams const& b) const;
  void FlickerPeriodUpdate();
  uint32_t TileLumaOf(uint32_t red, uint32_t green, uint32_t blue, uint32_t count) const;
  bool SifrOn() const { return frameMeta && frameMeta->sifrMode; }
  // How far an EIT lies below the SIFR turn-off point (0 to 1), and whether
  // the second exposure is on at it by the frame's SIFR word.
  float SifrBlend(uint64_t eit) const;
  bool SifrSecondOn(uint64_t eit) const;
  EITUpdateParams const& PreviousParams() const;
  // The output and host section; an output with flags becomes the update
  // in flight unless it answers a request (bracket list or manual).
  void MetaDataFill(sAEFrameMeta const* meta, sAEMetaData* out, sCIspMetaDataSharedAE* host, bool request);

  // Sensor timing and gain limits.
  uint32_t virtFrmOffsetX, virtFrmOffsetY, virtFrmWidth, virtFrmHeight, sifrExtraLines, maxAGC, maxHighAGC,
      bracketGainCap, maxVirtFrmHeight;
  uint32_t sensorBlanking[2];
  uint32_t maxEITScaleBase, maxEITScale, minAG;
  uint64_t minEITwGainCapTicks;
  uint32_t minEITwGainCapInMicroSec, maxGainCapInIntegration, shutterRangeScale, shutterLimitUs;
  uint64_t shutterLimitTicks, shutterLimitFlickerTicks;

  // Brightness and convergence.
  uint32_t inputTargetBrightness, prevSceneBrightnessEstimate, curSceneBrightnessEstimate;
  float avgBrightnessFiltered[3], avgBrightness[3];
  uint32_t meteredBrightness, targetSceneBrightness;
  uint32_t luxEstimate[3];
  uint32_t evMinusRatio, evMinusStrength, stableRangeGoIn, stableRangeGoOut;
  uint8_t evMinusConverging, evMinusEnable, gainConvNormalization, instantConvergence;
  uint32_t lines30fps;
  uint8_t gainConvSpeed[2], gainConvSpeedSaved[2];
  uint8_t pendingValid;
  uint16_t pendingCounter;
  EITUpdateParams pendingParams;
  uint8_t exposureLatency, gainLatency, oneFrameAEEnable, brightnessConvSpeed;
  uint16_t hdrExposureRatio;
  float sifrRatio;
  uint64_t sifrTurnoffEIT;
  uint8_t limitsDirty;
  float sifrGain;
  uint64_t prevEIT, minEIT, maxEIT, maxEITOfOneFrame, maxEITLongFrame, maxExposureFlickerAligned;
  uint32_t maxFrameTicks;
  uint64_t flickerPeriod;
  uint32_t flickerFreq;
  uint16_t photometerCount;
  uint32_t photometerFreq[2];
  uint16_t photometerValueA[2], photometerValueB[2];
  uint32_t photometerStatus;
  uint32_t sensorClockHz, sensorClockMHz;
  sCAEFlickerSteps flickerSteps60, flickerSteps50;
  sCAEFlickerSteps const* activeFlickerSteps;
  uint8_t flickerChanged, paramsChanged, isStable, darkerPending, brighterPending;
  uint32_t outlierClipCnt, aeMode;
  int16_t lockEVMax, lockEVMin;
  uint64_t lockEIT;
  uint32_t property259, exposureMode, meteringMode;
  EITModeRanges eitModeRanges;
  EITUpdateParams currentParams;

  // Lux, bias and tiles.
  uint16_t luxTargetLux[8], luxTargetGain[8];
  uint8_t luxTargetCount;
  uint32_t luxCalibK, luxCalibShift;
  uint8_t luxTargetEnable;
  uint32_t exposureBiasTag;
  uint16_t aeUpdateCounter, noUpdateCount;
  uint32_t exposureBias, exposureBiasTarget, exposureBiasRatio, exposureBiasBase;
  uint32_t numTilesX, numTilesY, numTiles, numTilePixels;
  uint8_t firstFrame, exposureAtMax, gainAtCap, exposureAtFlickerMax, aeLocked, keepEITLimits;
  // The frame being processed: a copy of the caller's record, which may be
  // gone before the engine is next asked.
  sAEFrameMeta frameCopy;
  sAEFrameMeta const* frameMeta;
  void FrameTake(sAEFrameMeta const* meta);
  _FE_3A_Stats_Wendo const* statsHeader;
  uint8_t const* tileStats;
  uint32_t prevTileLuma[kRows][kCols], tileLuma[kRows][kCols];
  uint8_t tileWeightsSet;
  uint32_t tileWeights[kRows][kCols], dynamicTileWeights[kRows][kCols];
  uint16_t centerWeightFDAE[16][16];
  uint8_t const* windowConfig;
  uint8_t const* windowStats;
  uint8_t floatingWindowEnabled;
  sCAESceneDynamicMeteringParams sceneDynamicMeteringParams;
  uint32_t sceneDynamicMeteringResult[5];

  // Context switch, manual and face state.
  uint32_t minTileLuma, maxTileLuma;
  uint32_t strobeManualOverride, manualITime;
  uint16_t manualAnalogGain, manualDigitalGain;
  uint16_t binningGain, contextBinningGain;
  uint32_t binningGainLuxThreshold[2];
  uint8_t tilesMatrixMetaDataEnable;
  uint16_t pseudoYWeight[3];
  void const* thumbData;
  uint32_t thumbStride;
  uint32_t contextSwitchMode;
  sEITParams eitBoundaries[kContextConfigCount];
  int32_t csResult;
  uint32_t contextIndex, csTransitionPoint, csState;
  uint8_t csSettling;
  uint16_t csSettleFrames;
  uint32_t maxTileLumaChange, defaultTargetBrightness;
  uint16_t faceStateValues[2], savedFaceValues[2];
  uint32_t csBrightness;
  uint16_t evMinusMinUs, evMinusMaxUs;
  sCAEExpGainTable expGainTables[kCAETableTypeCount];
  sCAEExpGainTable secondaryTable;
  sCAEExpGainTable const* expGainTablePtr[kCAETableTypeCount];
  uint32_t expGainTableType;
  uint8_t altDefaultTables;
  // The sensor mode byte of the last frame (3: none, or no frame yet): the
  // frame's records are the caller's and gone once the frame is done.
  uint8_t lastSensorMode;
  // Refusals of the frames' own records are reported once until a good
  // record comes.
  uint32_t refusedContext;
  uint8_t statsRefused;
  uint32_t boardId;
  // Lookup scratch: 17 nodes, 34 breakpoints.
  uint64_t lookupBreaks[2 * kLookupNodes];
  uint32_t lookupGains[kLookupNodes];
  uint64_t lookupExposures[kLookupNodes];
  int32_t motionParams[2];
  sAEMotionHistory motionHistory;
  void MotionEstimate();
  // Face metering (metering mode 3): the last face result (descriptor,
  // window size and rectangles as detected), its faces in statistics
  // coordinates, the tuning, the subject history.
  void FaceMetering();
  void ScaleFacesToStats();
  // The statistics' tile area: origin and size in statistics pixels.
  void StatsTileArea(int* x, int* y, int* w, int* h) const;
  // The faces' flash-off and preflash lux of the last preflash
  // measurement, and the bounds they set the main flash's lux (with
  // faceLuxBounds).
  float faceOffLux = 0, facePreLux = 0, faceLuxLow = 0, faceLuxHigh = 0;
  bool faceLuxBounds = false;
  sCIspFDProcDescr fdDescr;
  uint16_t fdWindow[2];
  sCIspFDRect fdRects[10];
  sCIspFDRect faceRects[10];
  int faceCount, faceCountFloor, flashOffFaceCount;
  sCAEFDExposureParameters fdParams;
  sCAESubjectHistory subjectHistory;
  int32_t prevKeyRatioSmoothed;
  uint32_t prevKeyTarget;
  uint8_t fdResetRequest;
  uint32_t luxOverride;
  uint32_t preflashLuxThreshold, flashControlWord;
  // Bracketing: the sensor EIT of an EV offset, a record selected for an
  // EIT (the mode-range way, or table 5 when the host set it), finished
  // against a reference, the target-based EIT; the limits a bracketed
  // capture narrowed.
  bool BracketBatchTake(uint8_t first, uint8_t last, unsigned count, sAEFrameMeta const* meta);
  uint64_t BracketEIT(int16_t ev, uint64_t eit) const;
  void BracketSelect(uint64_t sensorEIT, EITUpdateParams* p, uint32_t frameLines);
  void BracketTable(uint64_t eit, unsigned type, EITUpdateParams* p, bool noClamp, uint32_t frameLines);
  void BracketFinish(EITUpdateParams* p, double reference, unsigned index, unsigned count, bool floorRatio);
  void BracketTail(sAEMetaDataExt* out, unsigned n, bool bothLists);
  // GetMetaDataBracketing's writers, one per kind of request.
  struct BracketBatch;
  uint32_t BracketTicks(uint32_t us) const;
  void BracketLastTriple(EITUpdateParams const& p);
  bool BracketExplicit(BracketBatch& batch);
  void BracketLong(BracketBatch& batch);
  void BracketMixed(BracketBatch& batch);
  void BracketPairs(BracketBatch& batch);
  void BracketEVList(BracketBatch& batch);
  void InfraredFrame(EITUpdateParams* p, uint32_t frameSize);
  uint64_t TargetBasedEIT(uint64_t eit, bool factor);
  uint32_t LuxTargetFactor(uint32_t lux) const;
  void BiasAndFactor(uint32_t& bias, uint32_t& factor);
  // The steps of Process, in order.
  void StepMeteringRect(sAEFrameMeta const* meta);
  void StepLatencies(sAEFrameMeta const* meta);
  void StepSifr(sAEFrameMeta const* meta);
  void StepFlicker(uint32_t detectedFlicker);
  void StepTarget(sAEFrameMeta const* meta);
  void StepCandidates(sAEFrameMeta const* meta, bool contextChanged, bool noContextSwitch, uint64_t current,
                      uint64_t ref, uint64_t& targetEIT, uint64_t& exposureEIT, uint64_t& gainEIT);
  uint32_t StepSelect(sAEFrameMeta const* meta, EITUpdateParams& next, EITUpdateParams const& prev, uint64_t targetEIT,
                      uint64_t exposureEIT, uint64_t gainEIT, bool oneFrame);
  void ConvertByRatio(EITUpdateParams* p, float r);
  // Slow sync: the exposure the built-in long table gives for an EIT, the
  // per-tile lux of the evaluation and of the one before, its means and
  // outputs.
  float SlowSyncExposure(float eit);
  // The steps of one evaluation (GetSlowSyncParameters), in order; the
  // values they hand on are in SlowSyncEval.
  struct SlowSyncEval;
  void SlowSyncHighlights(SlowSyncEval const& e, uint32_t (&highlights)[kRows][kCols]) const;
  void SlowSyncTiles(SlowSyncEval& e, uint32_t const (&highlights)[kRows][kCols]);
  void SlowSyncMeans(SlowSyncEval& e, bool faces, float faceOff, float facePre, float faceWeight);
  void SlowSyncSmooth(SlowSyncEval& e, bool faces, uint64_t now);
  void SlowSyncDecide(SlowSyncEval& e, bool faces);
  void SlowSyncShortestFlash(SlowSyncEval& e, int target, int target12, float longest);
  void SlowSyncFlashShare(SlowSyncEval& e, int target, int target12, float share);
  void SlowSyncRetryAndGain(SlowSyncEval& e, int& gain);
  void SlowSyncFollowLast(SlowSyncEval& e, int& gain) const;
  static void SlowSyncLastLimits(SlowSyncEval& e);
  float SlowSyncTileShares(SlowSyncEval const& e);
  float ssAmbientTileLux[kRows][kCols], ssPreflashTileLux[kRows][kCols];
  float ssPrevAmbientTileLux[kRows][kCols], ssPrevPreflashTileLux[kRows][kCols];
  uint64_t ssLastTime;
  uint8_t ssHistoryReset, ssFacesSeen, ssPrevEnable;
  float ssPrevAmbient, ssPrevFlash, ssPrevAmbientFW, ssPrevFlashFW;
  uint16_t ssPrevGain;
  float ssPrevExposure, ssPrevFlashTime;
  uint32_t slowSyncTileLuma[kRows][kCols];
  uint8_t slowSyncAllowed;
  uint32_t slowSyncFrameTimeUs;
  uint64_t slowSyncNow;
  float slowSyncFlashTime, slowSyncExposureTicks;
  int slowSyncGain;
  sSlowSyncDebug slowSyncDebug;
  uint64_t savedMaxEITOfOneFrame, savedMaxEITLongFrame;
  uint32_t savedMaxAGC, savedMaxHighAGC, savedExposureScale;
  uint8_t exposureLimitsSaved, gainLimitsSaved;
  // Flash captures.
  static uint32_t AESaturateU32(float v);
  float SnapshotLux(float brightness, sFlashAEParams const& s) const {
    return EstimateLuxLevel(brightness, s.binningGain, s.currentEIT);
  }
  sFlashAEParams ambientParams, flashOffParams, preflashParams;
  uint32_t flashOffTileLuma[kRows][kCols];
  int32_t flashOffMotion[2];
  uint32_t mainFlashTarget, mainFlashTargetHost, mainFlashMinLines, mainFlashFrameHeight, mainFlashMinRatio,
      mainFlashMaxExposure, mainFlashMaxAnalogGain, mainFlashMaxDigitalGain;
  uint32_t preflashRatioA;
  uint16_t preflashRatioB;
  float flashLux, ambientLux, preflashLux, mainFlashLux, mainFlashLuxCentre, targetLux;
  uint32_t biasedFlashTarget, flashStateValue;
  uint8_t flashFrameSizeChanged;
  uint16_t flashTileGainMap[kRows][kCols];
  uint32_t flashPredicted[kRows][kCols], flashContribution[kRows][kCols], flashWeights[kRows][kCols];
  uint8_t slowSyncFlash, stageDetectEnable, bodyDetectionEnabled;
  sCAEStageState stageState{};
  bool sceneClassAnswered = false;
  sCAEPersonRegion personRegion{};
  // The frame's 256-bin luma histogram in the statistics record (null when
  // the header has none or it does not fit the record).
  uint32_t const* lumaHistogram = nullptr;
  float sceneClassStage = 0;
  unsigned sceneClassCamera = 0;
  uint8_t flashSequenceActive, flashExposureApplied;
  uint16_t flashLTMEnable;
  float flashLTMAdjustment, flashLTMReference;
  uint32_t flashLTMWeights[kRows][kCols];
  float fdaeWeight, fdaeWeightMultiplier;
  uint32_t maxIntegrationTimeUs, manualExposureTicks, lastUpdateExposure, lastUpdateAnalogGain,
      lastUpdateDigitalGain;
  float property271;
  uint32_t savedMeteringRect[4];
  uint64_t lastAppliedEIT;
  uint32_t faceHistogram[256];
  uint32_t fdDebug[12];
  // The face metering's one-frame values (the kUnf order).
  uint32_t nonFilter[7] = {};
  uint8_t* fdExposureState;
  // Sort scratch shared by the ranking and the averages.
  uint32_t sortValues[kMaxTiles], sortIndex[kMaxTiles];
  uint32_t dynamicRanks[kRows][kCols];
};

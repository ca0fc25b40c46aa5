// The white-balance engine of one camera channel: the frame's statistics
// in, a chroma histogram of the scene's colours in a rotated log-chroma
// plane, the white point (2D histogram, gray world, neutral target or
// manual), the gains, the colour temperature and the colour-correction
// matrix out.
//
// Units: gains and matrices 4.12 (4096 = 1.0; R and B 2048..65535, G 4096
// except for manual gains); calibration 2.14 (16384); tables Q8 (1/256
// bin); colour temperature in kelvin, interpolated in mired; frame rate
// fps x 256. Histogram coordinates are bins of the 32 x 32 histogram (bin
// centres at k + 0.5), the window of bins 16..47 of the hardware's 64 x 64
// colour histogram.
//
// Per frame the filter calls `SetStats` (checked against the statistics
// buffer's size), `SetFlashStateForHistAWB`, `SetFrameRateForHistAWB`,
// `Process` and `GetMetaData`. A statistics layout that does not fit its
// buffer makes a frame without statistics: the white point is held.
#pragma once

#include <cstdint>

#include "camera/awb_flash.h"
#include "camera/awb_frame.h"
#include "camera/awb_photometer.h"
#include "camera/awb_records.h"
#include "camera/fd_proc_types.h"
#include "camera/fe_stats_drv.h"
#include "yomble/object.h"

struct _FE_3A_Stats_Wendo;

constexpr unsigned int kAWBFail = 0xFFFFFFFFu;

enum eAWBScheme : uint32_t { kAWBScheme2DHist = 1, kAWBSchemeGrayWorld = 2, kAWBSchemeTapToWB = 3, kAWBSchemeManual = 4 };
enum eAWBColorspace : uint32_t { kAWBsRGB = 0, kAWBDisplayP3 = 1, kAWBRec2020 = 2 };
// Where a colour enters the way to its histogram bin: white-balance gains,
// (R, G, B), (R, Y, B), their logs (L(R), L(Y), L(B)), or the rotated
// chroma (u, v).
enum eAWBStatState : uint32_t {
  kAWBStatWBGain = 0,
  kAWBStatRGB = 1,
  kAWBStatRYB = 2,
  kAWBStatLogs = 3,
  kAWBStatUV = 4
};

// A tuning curve: count points (2..8), y in 1/256.
struct sTuningCurvePoint {
  uint32_t count;
  uint32_t x[8];
  uint32_t y[8];
};
static_assert(sizeof(sTuningCurvePoint) == 68);

// A row of the histogram-x-to-colour-temperature table.
struct sAWBXToCCTEntry {
  uint16_t x, y, cct;
};

// What a channel keeps of its sensor's white-balance configuration (for
// the secondary cameras' colour matching and the channel's own record):
// the calibration values of commands 30, 73 and 75, the calibration gains
// a primary engine derives for it (2.14), the set-file version (command
// 69) and the colour part (the statistics colour conversion, the lux clip,
// the projection points, the histogram-x-to-temperature table, the 2D
// matrix coefficients).
struct sAWBSensorConfig {
  uint16_t calBias[4];
  uint16_t calIdeal[4];
  uint16_t calAbs[4];
  uint16_t calGain[4] = {16384, 16384, 16384, 16384};
  uint16_t cscMatrix[2][9];
  uint16_t cscPair[2];
  uint16_t luxClip;
  uint32_t fileVersion[2];
  uint32_t projectionCount;
  int16_t projection[30][2];
  uint32_t xToCCTCount;
  sAWBXToCCTEntry xToCCT[8];
  int16_t ccm2d[6][9];
};

// The colour matching model of a secondary camera (host command 64, 76
// bytes): two affine rows in 16.16 and up to four gain entries keyed by the
// set-file version (the low 20 bits compared).
struct sAWBMatchingModel {
  static constexpr uint32_t kEntries = 4, kKeyMask = 0xFFFFF;
  int32_t offset0, m00, m01, offset1, m10, m11;
  uint32_t count;
  struct sEntry {
    uint32_t key;
    int32_t gainA, gainB;  // 16.16
  } entries[kEntries];
};
static_assert(sizeof(sAWBMatchingModel) == 76);

// One secondary camera's matched white balance, as the primary's record
// carries it (96 bytes; the valid byte at +68, the channel at +72).
struct sAWBSecondaryParam {
  uint16_t calGainR, calGainB;  // 2.14
  uint32_t cct;
  uint32_t matched[3];  // 4.12
  uint32_t final[3];
  int32_t ccm[9];
  uint8_t valid;
  uint8_t pad[3];
  uint64_t channel;
  float x, y;
  uint32_t projection;
  uint32_t pad2;
};
static_assert(sizeof(sAWBSecondaryParam) == 96);

struct sAWBInternalParams {
  uint16_t lux;
  uint8_t histValid;
  uint8_t heldWP;
  uint32_t externalHint;
  float mixScore;
  float tint;
  float faceBlend;
  float residualGain[2];
  float centroid[2];
  float result[2];
};

struct sAWBPoint {
  float x, y;
};

class CAWBAFEWendo : public CObject {
 public:
  static constexpr unsigned kBins = 32, kHistSize = kBins * kBins;
  // Skin samples a frame: two face windows and 256 tiles.
  static constexpr unsigned kFDMaxSkinSamples = 258;
  static constexpr unsigned kLuxNodes = 6, kProjPoints = 30, kXToCCT = 8, kChannels = 6;
  // Tiles taken from a statistics record (the splat has 1,024 targets);
  // the lux estimate ranks the first 512.
  static constexpr unsigned kMaxTiles = 1024, kMaxLuxTiles = 512;
  static constexpr uint32_t kColorHistBytes = 16384, kRawHistBytes = 4096, kBlockBytes = 3072,
                            kTapRegionGap = 4864;

  CAWBAFEWendo(char const* name, CObject* parent);
  ~CAWBAFEWendo() override;

  using CObject::Info;
  int Info() const override;

  // --- resets -------------------------------------------------------------------
  void InitialReset(bool useTileChromaHist);
  void MinimalReset();

  // --- per frame ----------------------------------------------------------------
  // The statistics buffer of `size` bytes. kAWBFail (and a frame without
  // statistics) when the tile array, the optional blocks or the tap-region
  // record do not lie inside it, or the tiles are more than 1,024.
  unsigned int SetStats(_FE_3A_Stats_Wendo const* hdr, uint32_t size, _FE_3A_Stats_Wendo const* aux = nullptr);
  void SetFlashStateForHistAWB(bool flashOn, uint16_t p0, uint16_t p1, uint16_t p2);
  void SetFrameRateForHistAWB(uint16_t fps256);
  void Set3ARunFlag(uint8_t v) { m3ARunFlag = v; }
  void Process(sAWBFrameMeta const* md);

  // --- results ------------------------------------------------------------------
  // Fills the record always and the host section when given (else the
  // record's host-present byte is 0); sets `mWBGainOut` and the
  // calibration in use.
  void GetMetaData(sAWBMetaData* rec, sCIspMetaDataSharedAWB* shared);
  // Writes the record's applied gains, matrix and calibration into the
  // white-balance section of a reprocessed frame's host metadata block of
  // `size` bytes. kAWBFail, with a log line, when the block lists no
  // section or the section does not fit the block.
  unsigned int GetHostMetaData4Reprocess(sAWBMetaData const* rec, uint8_t* block, uint64_t size) const;
  // The flicker result of the frame (status 0-3, values 16.16).
  void SetFlickerDetectionResult(uint32_t status, int const* v, int v3, uint32_t a, uint32_t b, uint32_t c);

  // --- queries ------------------------------------------------------------------
  void GetStability(bool& s) const { s = stable != 0; }
  uint32_t GetScheme() const { return mScheme; }
  static void GetManualCCTRange(uint32_t* lo, uint32_t* hi) { *lo = 2500, *hi = 6500; }
  void GetPreCCMGain(uint32_t* r, uint32_t* g, uint32_t* b) const { *r = mWBGain[0], *g = mWBGain[1], *b = mWBGain[2]; }
  void GetCCM(int32_t out[9]) const;
  void Get2ndGain(uint32_t* r, uint32_t* g, uint32_t* b) const { *r = m2ndGain[0], *g = m2ndGain[1], *b = m2ndGain[2]; }
  uint32_t GetRgbColorspace() const { return mRgbColorspace; }
  uint32_t CCT() const { return newCCTEstimate; }
  uint8_t Stable() const { return stable; }
  static void GetNewCSensorCalGains(uint16_t* r, uint16_t* b, uint32_t cct, uint16_t const g[4]);

  // --- properties 1024-1027 -----------------------------------------------------
  void PropertyWrite(uint32_t id, uint32_t value);
  void PropertyRead(uint32_t id, uint32_t* value) const;

  // --- setters (host commands through the filter) --------------------------------
  void Suspend(bool lock);
  void SetManualCCT(uint32_t cct, uint32_t tag);
  void SetManualWBGain(uint16_t r, uint16_t g, uint16_t b, uint32_t tag);
  void SetManualColorCalGain(uint16_t a, uint16_t b);
  void SensorCalBiasSet(uint16_t r2800, uint16_t b2800, uint16_t r5000, uint16_t b5000);
  // Channels 0..5; kAWBFail for another channel (nothing stored).
  unsigned int SensorCalBiasChannelSet(unsigned channel, uint16_t const v[4]);
  unsigned int MultiSensorColorCalAbsSet(unsigned channel, uint16_t const v[4]);
  unsigned int SensorCalIdealChannelSet(unsigned channel, uint16_t const v[4]);
  void SetManual2ndGain(bool on, uint32_t const gains[3]);
  void SetScheme(uint32_t scheme) { mScheme = scheme, mSchemeSet = 1; }
  void SetTemporalCoherenceFilter(bool on);
  // Table setters: a count beyond the table (or below what the engine's
  // steps need) or null entries are refused with kAWBFail, nothing stored.
  // `entries` of SetHistogramWeight are 1,026 bytes each (u16 lux, 1,024
  // weights).
  unsigned int SetHistogramWeight(uint8_t n, uint8_t const* entries);
  void UpdateCSCConfig(sFEStatCSCConfig const* c);
  void UpdateColorHistConfig(sFEStatColorHistConfig const* c);
  unsigned int SetProjectionPoint(uint32_t n, int16_t const (*points)[2]);
  unsigned int SetDaylightProjectionPoint(uint32_t n, int16_t const (*points)[2]);
  unsigned int SetSnowSceneProjectionPoint(uint32_t n, uint16_t const (*points)[2]);
  unsigned int SetHistogramXToCCTLut(uint32_t n, sAWBXToCCTEntry const* entries);
  void SetCCM2DCoefficient(int16_t const c[6][9]);
  unsigned int SetPostTintParam(uint32_t n, int16_t const (*entries)[4]);
  void SetMixLightingXLoc(uint16_t const v[3]);
  void SetMixLightingCCM(int16_t const v[9]);
  void SetTileStatsYThreshold(uint16_t const v[2]);
  void SetRatioSpace2ndGainThreshold(uint16_t const v[2]);
  void SetHistogramTrimFilterV(uint16_t const v[13]);
  void SetHistogramTrimFilterH(uint16_t const v[3]);
  void SetHistogramTrimScaleProfile(uint16_t const v[32]);
  void SetCCMLuxClip(uint16_t v) { mCCMLuxClip = v; }
  void SetSensorClockFreq(uint32_t v) { mSensorClockFreq = v; }
  void SetCCMDesatThreshold(uint16_t a, uint16_t b, uint16_t c);
  void SetPFMixThreshold(uint16_t a, uint16_t b) { mPFMixThreshold[0] = a, mPFMixThreshold[1] = b; }
  void SetFDAWBEnable(bool v) { mFDAWBOn = v; }
  void SetSpatialCCMEnable(bool v) { mSpatialCCMOn = v; }
  void SetFlickerAWBEnable(bool v) { mFlickerAWBOn = v; }
  void SetUnlockWPEnable(bool v) { mUnlockWPOn = v; }
  unsigned int SetLowLightWPBlending(uint32_t n, uint32_t const x[], uint32_t const y[]);
  unsigned int SetCCMStrengthTuningTable(uint32_t n, uint32_t const x[], uint32_t const y[]);
  void SetRgbColorspace(uint32_t cs) { mRgbColorspace = cs; }
  unsigned int SetFileVersionUpdate(uint8_t index, uint32_t a, uint32_t b);
  void UpdateMatchedWBGain(uint16_t r, uint16_t g, uint16_t b);
  void SetSceneClassificationHint(bool snow, uint32_t classId, float confidence);
  void SetCCMDesatForSkinEnable(bool on, uint16_t strength);
  // The skin-to-white table of the face assist, taken whole, and the
  // host's flash projection record (442 bytes) converted into the
  // configuration of LED types 9 to 11 (the caller checks their length).
  static constexpr uint32_t kSkinToWhiteLutBytes = 848, kFlashProjectionRecordBytes = sAWBFlashProjectionRecord::kBytes;
  void SetSkinToWhiteLut(uint8_t const* lut);
  void SetFlashProjectionConfig(uint8_t const* record);
  uint8_t const* SkinToWhiteLut() const { return mSkinToWhiteLut; }
  sDualLEDsWhitePointProjectionConfig const& FlashProjectionConfig() const { return mFlashProjectionConfig; }
  // A flash frame's white point pulled towards the flash's (`scale` the
  // weight scale, `mix` the LEDs' mix, the LED type, the module's LED
  // calibration): the gains and the CCM blended unless the frame's flash
  // was matched, the LEDs' own gains always.
  void ProjectFlashWP(float scale, float mix, uint32_t type, sAWBLEDCalibration calibration);
  // The board the photometer assist tunes itself for.
  void SetPhotometerBoard(uint32_t boardId) { mPhotometerAssist = CAWBAFEPhotometerAssist(boardId); }

  // --- secondary cameras ------------------------------------------------------------
  // The colour matching model; a count above four is refused (kAWBFail,
  // the model kept).
  unsigned int SetSlaveCameraColorMatchingModel(sAWBMatchingModel const* model);
  sAWBMatchingModel const& SlaveCameraColorMatchingModel() const { return mMatchingModel; }
  // This camera's colour configuration as a secondary camera, taken whole.
  static constexpr uint32_t kSlaveColorConfigBytes = 328;
  void SetSlaveCameraColorConfig(uint8_t const* config);
  uint8_t const* SlaveCameraColorConfig() const { return mSlaveColorConfig; }
  // The camera the engine serves (0 to 5): the index of its own ideal
  // calibration values.
  void SetCameraIndex(uint8_t index) { mCameraIndex = index < kChannels ? index : 0; }
  // The primary gains (4.12) matched for a secondary camera of set-file
  // version `key`: R and B through the model's entry, each 2048..65535.
  void calculateSlaveCameraWBGain(uint32_t const gains[3], float out[3], uint32_t key) const;
  // The calibration gains of a paired camera (into `other->calGain`).
  void setSlaveCameraCSensorCalGain(sAWBSensorConfig* other) const;
  // The paired camera `channel`'s matched gains, temperature, calibration
  // gains and matrix from this engine's current gains, into `out` (valid).
  void ProcessMatchSlaveAWB(uint8_t channel, sAWBSensorConfig* other, sAWBSecondaryParam* out) const;

  // --- colour science -------------------------------------------------------------
  uint32_t GetCCTFromColorRatio(float ratio) const;
  // The same with a given table of `n` rows (a secondary camera's).
  static uint32_t GetCCTFromColorRatio(sAWBXToCCTEntry const* table, unsigned n, float ratio);
  float GetColorRatioXFromCCT(uint32_t kelvin) const;
  float GetColorRatioYFromCCT(uint32_t kelvin) const;
  void calculateRGBFromCCT(uint32_t kelvin, uint16_t rgb[3]);
  static void InterpCCMfromBases(float a, float b, uint16_t lux, int32_t ccm[9], sTuningCurvePoint const& strength,
                                 int16_t const coef[6][9], float f = 1.0f);
  static void RGBColorSpaceConversion(uint32_t cs, int32_t ccm[9]);
  static void GetAdaptationMatrix(float const src[3], float const dst[3], float out[9]);
  void GetRawRGBtoXYZCCM(uint32_t kelvin, int32_t out[9]) const;
  void GetCalibrationMatrix(uint32_t* cct1, uint32_t* cct2, int32_t m1[9], int32_t m2[9]) const;

  // --- estimation (white point and gains) ------------------------------------------
  static float calculateWeightFromTuningTable(sTuningCurvePoint const& t, uint32_t v);
  // The colour matrix's desaturation factor for skin (1.0 without a skin
  // colour from the face assist): 1 - wA x wB x wC x `strength`, the
  // weights of the scene's `lux`, of the distance of the skin colour's
  // projection (with `projection`'s polygon at that lux) from the current
  // white point's x, and of the assist's skin confidence.
  float calculateCCMDesatFactorForSkin(float strength, uint16_t lux, int16_t const (*projection)[2]) const;
  // The smoothed factor (0.75 of this frame's, 0.25 of the last) while skin
  // desaturation is on.
  void UpdateCCMDesatForSkin(uint16_t lux, int16_t const (*projection)[2]);
  // A colour given at `state` to histogram bin coordinates. Nothing is
  // written for a state above 4, nor for white-balance gains with a gain of
  // 0 (that one is reported as an error).
  void GetBinIndices(float* x, float* y, float const rgb[3], eAWBStatState state) const;
  // The same with a given statistics colour conversion and histogram
  // configuration (a secondary camera's); false when nothing is written.
  static bool GetBinIndicesWithConfig(sFEStatCSCConfig const& csc, sFEStatColorHistConfig const& hist, float* x,
                                      float* y, float const rgb[3], eAWBStatState state);
  // Colour (R, G, B) to histogram bin coordinates.
  bool ColorToBin(float r, float g, float b, float* x, float* y) const;
  static bool ColorToBin(sFEStatCSCConfig const& csc, sFEStatColorHistConfig const& hist, float r, float g, float b,
                         float* x, float* y);
  // (log R, log Y, log B) to bin coordinates.
  void LogsToBin(float lr, float ly, float lb, float* x, float* y) const;
  static void LogsToBin(sFEStatCSCConfig const& csc, sFEStatColorHistConfig const& hist, float lr, float ly, float lb,
                        float* x, float* y);
  // Bin coordinates to the red and blue ratios to luma.
  void BinToRatios(float x, float y, float* rhoR, float* rhoB) const;
  static float Log2Interp(float v);
  static uint16_t Log2Lut(unsigned i);

  uint32_t ComputeAWBGainsGrayworld();
  uint32_t ComputeAWBGainsGrayworld(uint8_t cropX, uint8_t cropY);
  uint32_t ComputeNeutralTargetAWB();
  void ApplyManualWBGains();
  void ComputeAWBGainsfromCCT();
  void ComputeChannelGainsfromHistWP();
  void TemporalCoherenceGainFiltering(uint16_t lux);
  static void MakeHalfResProbHist(uint32_t const* hist, float* prob);

  uint8_t ComputeAWBGains(uint16_t lux, uint16_t sensorGain);
  void ComputeAWBChromaHistogram(uint16_t lux, uint16_t sensorGain);
  uint32_t ComputeChromaHistfromTile();
  void ComputeAWBGainsCore(uint32_t* hist, int16_t const (*points)[2], sAWBInternalParams* params);
  void TrimHistogram(uint32_t const* hist, uint16_t lux);
  float calcMixLightingScore() const;
  void blendGrayWorldforMixLighting(float m);
  void ComputePriorCCMResidualTileGains(uint32_t minMass, uint32_t mass, float* rx, float* ry);
  float ComputeProjection(uint16_t lux, float* xMin, float* x, float* y, int16_t const (*points)[2]) const;
  float postWPCalcTinting(uint32_t const* hist, uint16_t lux, float m) const;
  uint32_t calculateWPNoEnoughStats(uint16_t lux, uint32_t mass, uint32_t minMass);
  uint16_t ComputeAmbientLuxLevel(uint16_t lux) const;
  float ComputePixelFilterBlendingFactor() const;
  void ProcessRawHistogram();
  void EstimateCurrentSceneLuxLevel(sAWBFrameMeta const& md);

  // --- state (read by the filter, the metadata and the tests) ---------------------
  // The statistics of the frame (null when the frame has none).
  _FE_3A_Stats_Wendo const* mpStatsHdr = nullptr;
  _FE_3A_Stats_Wendo const* mpStatsAux = nullptr;
  uint8_t const* mpTileStats = nullptr;
  uint8_t const* mpStatsSection = nullptr;
  // The colour histogram and raw histograms (u32 bins at any alignment).
  uint8_t const* mpColorHist = nullptr;
  uint8_t const* mpRawHist = nullptr;
  uint32_t mNumTiles = 0, mTilesX = 0, mTilesY = 0;
  uint8_t mStatsRefused = 0;

  sFEStatCSCConfig mCSCConfig{};
  sFEStatColorHistConfig mColorHistConfig{};

  uint32_t mAWBValid = 1, newCCTEstimate = 4000;
  uint32_t mWBGain[3]{}, mWBGainOut[3]{};
  int32_t mCCM[9]{};
  uint32_t m2ndGain[3]{}, mManual2ndGain[3]{};
  uint32_t mCCTStepMargin = 100;
  uint8_t mUseTileChromaHist = 0, mManual2ndGainOn = 0, stable = 0, mHoldAfterSettle = 0;
  uint32_t mManualCCT = 4000, mManualCCTTag = 0, mManualMode = 0;
  uint16_t mManualWBGain[3]{}, mGrayWorldGain[3]{};
  uint32_t mManualWBGainTag = 0;
  float mGainRatio[2]{};
  uint16_t mCCTForRGB = 4000;
  sAWBPoint mTargetWP{}, mCurrentWP{};
  sAWBInternalParams mInternalParams{};
  uint8_t mUnlockWPOn = 0;
  sAWBPoint mUnlockWP{};
  uint32_t mChromaHist[kHistSize]{}, mChromaHistRaw[kHistSize]{};
  int16_t mPostTintParam[6][4]{};
  uint16_t mMixLightingXLoc[3]{};
  int16_t mMixLightingCCM[9]{};
  uint16_t mTileStatsYTH[2]{}, mRatioSpace2ndGainTH[2]{}, mHistTrimFilterV[13]{}, mHistTrimFilterH[3]{},
      mHistTrimScaleProfile[32]{};
  uint16_t mCCMLuxClip = 100;
  uint16_t mFrameCount = 0, mSettleFrames = 16, mFrameCountMax = 18;
  uint8_t mExternalWPThisFrame = 0;
  uint8_t const* mpPriorWeightTable = nullptr;
  uint8_t mHistWeight[kHistSize]{};
  uint8_t mHistWeightTables[kLuxNodes][kHistSize]{};
  int16_t mLuxNodes[kLuxNodes]{};
  uint8_t mNumLuxNodes = 6;
  uint16_t mFlashState = 0;
  uint16_t mFlashParam[3]{};
  uint16_t mSceneLux[3]{};
  uint32_t mFlashFrameMatched = 0;
  uint32_t mFlashWBGain[3]{}, mFlashWord = 0;
  uint16_t mFrameRate = 7680;
  uint32_t mScheme = kAWBSchemeGrayWorld;
  uint8_t mSchemeSet = 0, mTemporalFilterOn = 0;
  int16_t mProjPoints[kProjPoints][2]{};
  uint32_t mNumProjPoints = 30;
  sAWBXToCCTEntry mXToCCTLut[kXToCCT]{};
  uint32_t mNumXToCCT = 8;
  int16_t mCCM2DCoeff[6][9]{};
  // The temporal coherence filter: two probability histograms of 16 x 16.
  float mTemporalHist[2][256]{};
  float* mpTemporalCur = nullptr;
  float* mpTemporalPrev = nullptr;
  uint32_t mTemporalStrength = 0, mTemporalEntropy = 0;
  float mTemporalThreshold = 0.2f;
  uint16_t mNeutralTargetParam = 64;
  uint16_t mSensorCalBias[4]{};
  uint16_t mSensorCalBiasChannel[kChannels][4]{}, mMultiSensorColorCalAbs[kChannels][4]{},
      mSensorCalIdeal[kChannels][4]{};
  uint16_t mManualColorCalGain[2]{};
  uint8_t mColorCalGainChanged = 0;
  uint32_t mSensorClockFreq = 0;
  uint16_t mCCMDesatThreshold[3]{};
  float mCCMDesatFactor = 1.0f;
  uint32_t mRawHistMean[4]{};
  float mPixelFilterBlend = 1.0f;
  uint16_t mPFMixThreshold[2]{};
  uint32_t mExposureIndex = 256, mSceneBrightness = 180;
  sTuningCurvePoint mLowLightWPBlending{}, mCCMStrengthTuning{};
  float mCCMDesatForSkin = 1.0f, mCCMDesatStrength = 0;
  uint8_t mCCMDesatForSkinOn = 0, mFDAWBOn = 0, mSpatialCCMOn = 0;
  uint8_t mSkinToWhiteLut[kSkinToWhiteLutBytes]{};
  sDualLEDsWhitePointProjectionConfig mFlashProjectionConfig{};
  uint8_t mFlashConfigSet = 0;
  CDualLEDsWhitePointProjector mFlashProjector;
  float mFlashWeight = 0;
  uint32_t mLEDWPGain[3] = {4096, 4096, 4096};
  float mSkinGainFilter = 0;
  uint32_t mSkinWBGain[3]{};
  uint8_t mLocked = 0, m3ARunFlag = 0, mModuleByte = 0;
  uint64_t mPrevExposureProduct = 0;
  uint32_t mMetaCopyWord = 0;
  sAWBFrameMeta const* mpMetaData = nullptr;
  uint16_t mCCTRGB[3]{};
  sAWBMatchingModel mMatchingModel = kDefaultMatchingModel;
  uint8_t mSlaveColorConfig[kSlaveColorConfigBytes]{};
  uint8_t mCameraIndex = 0;
  static constexpr sAWBMatchingModel kDefaultMatchingModel = {
      7761, 56417, -317, 21081, -2348, 53785, 2, {{74049, 65536, 65536}, {74561, 65536, 65536}, {0, 0, 0}, {0, 0, 0}}};
  uint32_t mRgbColorspace = 0;
  uint8_t mFlickerAWBOn = 0;
  uint32_t mFlickerStatus = 0;
  float mFlickerValue[3]{};
  uint8_t mFlickerDecision = 0;
  uint16_t mFlickerConfidence = 0;
  int16_t mDayProjPoints[kProjPoints][2]{};
  uint32_t mLuxForCCM = 0;
  uint32_t mFileVersionA[4]{}, mFileVersionB[4]{};
  uint8_t mSnowScene = 0;
  uint16_t mSnowProjX[6]{};
  uint16_t mSceneHintIndex = 0, mSceneHintLog[32]{};
  // The photometer's samples and outputs, and its assist (mode 0 until a
  // board is set).
  sPhotometerAWBMetadata mPhotometer{};
  CAWBAFEPhotometerAssist mPhotometerAssist;
  // The face assist's result the estimation and the colour matrix read:
  // state word 0 = a face result for this frame (1 = fewer than two skin
  // samples), the kept skin samples, the smoothed white point the skin maps
  // to (x, y in bins), the smoothed skin colour and the skin confidence
  // (the applied strength, 0 to 1) the colour matrix's skin desaturation
  // weighs.
  struct {
    uint32_t state = 1;
    uint32_t samples = 0;
    float x = 0, y = 0;
    float skinX = 0, skinY = 0;
    float confidence = 0;
  } mFace;

 public:
  // One face result of the filter's face input: the descriptor (word 6 the
  // accepted faces, word 8 the primary face or -1) and, when it accepts
  // faces, the window's size and the boxes of the first ten.
  void SetFaceData(sCIspFDProcDescr const* descr, sCIspFDProcFaceDescr const* faces);
  sCIspFDProcDescr const& FaceDescriptor() const { return mFDAssist.descr; }
  // The face assist's skin probability of a cell of the 16 x 16 grid over
  // the statistics window, and its count of frames with faces.
  uint8_t FaceTileProbability(unsigned r, unsigned c) const { return r < 16 && c < 16 ? mFDAssist.grid[r][c] : 0; }
  uint32_t FaceUpdateCount() const { return mFDAssist.updates; }
  // The face assist's frame (face-assisted white balance on, the 2D
  // histogram scheme): the grid, the skin samples of the tiles it marks,
  // their mapping to a white point and the white distribution added to
  // `hist` (32 x 32).
  void ComputeSkinColor_fdProbApproach(uint32_t* hist);
  // The gains of skin alone (`mSkinWBGain`), blended in over a third of a
  // second while the face result lasts and out again when it ends.
  void calculateSkinOnlyWBGain(uint16_t lux);
  // The assist's last histogram modification, for the tests and the
  // metadata: the white point this frame's skin maps to, the smallest
  // distance to a table row, the spread, the target and applied strength.
  struct sFDHistStats {
    sAWBPoint meanSkin, smoothSkin, wp, smoothWP;
    float spread, target, applied, factors[4], overlap, minDistance;
    uint32_t histMass, whiteMass, overlapMass, samples;
  };
  sFDHistStats const& FaceHistogramStats() const { return mFDAssist.stats; }
  float SkinGainBlend() const { return mSkinGainFilter; }
  // The white-balance gains (4.12) of a white point in bins, before
  // clamping.
  void GainsOfPoint(sAWBPoint p, double* gR, double* gB) const;

 private:
  // Each frame while face-assisted white balance is on: every cell loses 8,
  // and each face at least a quarter of the primary face's size adds to
  // the cells its inner box covers.
  void UpdateFDTileProbTable();
  // The skin chroma (bins) to a white point through the skin-to-white
  // table: weighted by the rows near it (state 2 and (0, 0) when none is),
  // or by every row's distance.
  sAWBPoint MapSkinColorToWhite_weighted(sAWBPoint skin, uint32_t* state, float* minDistance) const;
  sAWBPoint MapSkinColorToWhite_probWeighted(sAWBPoint skin) const;
  void calculateWhiteColorHist(sAWBPoint wp);
  void ModifyColorHistogramFD_fdProbApproach(sAWBPoint const* samples, uint32_t n, uint32_t* hist);
  struct {
    sCIspFDProcDescr descr;
    struct {
      int32_t x, y;
      uint32_t width, height;
    } faces[kFDProcMaxFaces];
    uint32_t window[2];
    uint8_t grid[16][16];
    uint32_t updates;
    // The histogram modification's state: the state word, the applied
    // strength, whether a previous frame's result exists, the smoothed skin
    // colour and white point, and the white distribution.
    uint32_t state = 1;
    float applied;
    uint8_t hasPrevious;
    sAWBPoint skin, white;
    sFDHistStats stats;
    uint32_t whiteHist[kHistSize];
    sAWBPoint samples[kFDMaxSkinSamples];
  } mFDAssist{};

 private:
  void Polygon(uint16_t lux, int16_t const (*points)[2], int32_t out[5][2]) const;
  bool Steady() const;
};

// The built-in tables.
extern int16_t const kAWBLuxNodesDefault[6];
extern int16_t const kAWBProjPosDefault[30][2];
extern int16_t const kAWBDayProjPosDefault[30][2];
extern uint16_t const kAWBSnowProjXDefault[6];
extern sAWBXToCCTEntry const kAWBXToCCTDefault[8];
extern int16_t const kAWBCCM2DCoefficientDefault[6][9];
extern sTuningCurvePoint const kAWBLowLightWPBlendingDefault;
extern sTuningCurvePoint const kAWBCCMStrengthTuningDefault;
// The face assist's skin-to-white table: 106 rows of white x, white y, skin
// x, skin y (8.8 bins).
extern uint16_t const kAWBSkinToWhiteDefault[106][4];

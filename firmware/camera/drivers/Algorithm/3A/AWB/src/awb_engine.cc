// The engine object: the built-in tables, construction, the resets, the
// properties and setters, the checked statistics intake, the per-frame
// road and the lux estimate.
#include "camera/awb_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/awb_log.h"
#include "camera/fe_stats_header.h"

using awb::Clamp;
using awb::Round;
using awb::Saturate;

int16_t const kAWBLuxNodesDefault[6] = {1, 60, 400, 1500, 6400, 20000};

int16_t const kAWBProjPosDefault[30][2] = {
    {1977, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {1977, 2535},  //
    {2616, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {2616, 3185},  //
    {2616, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {2616, 3185},  //
    {2616, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {2616, 3185},  //
    {2758, 5828}, {5050, 5828}, {5155, 3360}, {3711, 2364}, {2758, 3079},  //
    {3080, 4802}, {3260, 4802}, {3260, 4476}, {3170, 4476}, {3080, 4476},
};

int16_t const kAWBDayProjPosDefault[30][2] = {
    {1974, 6288}, {5304, 6288}, {5304, 2605}, {3745, 2093}, {1974, 2978},  //
    {2375, 5061}, {4446, 5061}, {4446, 3645}, {4446, 3645}, {2375, 3645},  //
    {2478, 5061}, {3991, 5061}, {3991, 3645}, {3991, 3645}, {2478, 3645},  //
    {2478, 5061}, {3329, 5061}, {3329, 3645}, {3329, 3645}, {2478, 3645},  //
    {2649, 5061}, {3329, 5061}, {3329, 3645}, {3329, 3645}, {2649, 3645},  //
    {3051, 4793}, {3228, 4793}, {3228, 4414}, {3140, 4414}, {3051, 4414},
};

uint16_t const kAWBSnowProjXDefault[6] = {1920, 2230, 2230, 2230, 2477, 2930};

sAWBXToCCTEntry const kAWBXToCCTDefault[8] = {
    {5809, 4795, 2500}, {5386, 4795, 2762}, {4808, 4803, 3192}, {4255, 4808, 3721},
    {3768, 4808, 4327}, {3364, 4803, 4997}, {3028, 4800, 5724}, {2757, 4797, 6500},
};

int16_t const kAWBCCM2DCoefficientDefault[6][9] = {
    {1348, 749, 278, 95, 713, -47, -622, -641, 590},      {-2048, -700, -75, 760, -850, 656, 1288, 1550, -581},
    {-239, -354, -155, -69, 328, 351, 309, 26, -196},     {1017, 219, 10, -494, 397, -601, -523, -617, 591},
    {172, 122, 49, -17, -50, -127, -154, -72, 78},        {586, -147, -49, -427, 401, -392, -160, -254, 441},
};

sTuningCurvePoint const kAWBLowLightWPBlendingDefault = {3, {10, 20, 30}, {256, 256, 256}};
sTuningCurvePoint const kAWBCCMStrengthTuningDefault = {4, {5, 10, 30, 100}, {313, 341, 392, 455}};

namespace {

constexpr uint16_t kMixLightingXLocDefault[3] = {3224, 4799, 4381};
constexpr int16_t kMixLightingCCMDefault[9] = {1230, -309, 103, -206, 1385, -155, -111, 335, 800};
constexpr uint16_t kTileStatsYTHDefault[2] = {256, 56576};
constexpr uint16_t kRatioSpace2ndGainTHDefault[2] = {1, 2};
constexpr uint16_t kHistTrimFilterVDefault[13] = {0, 0, 0, 0, 0, 0, 0, 98, 49, 49, 24, 24, 12};
constexpr uint16_t kHistTrimFilterHDefault[3] = {64, 128, 64};

// Bias pairs and colour-calibration gains outside these windows are
// replaced by the neutral 16384.
bool InWindow(uint16_t v, uint16_t lo, uint16_t hi) { return v >= lo && v <= hi; }

void CalPair(uint16_t a, uint16_t b, uint16_t* out) {
  if (InWindow(a, 13107, 19661) && InWindow(b, 13107, 19661)) {
    out[0] = static_cast<uint16_t>((1u << 28) / a);
    out[1] = static_cast<uint16_t>((1u << 28) / b);
  } else {
    out[0] = out[1] = 16384;
  }
}

}  // namespace

CAWBAFEWendo::CAWBAFEWendo(char const* name, CObject* parent) : CObject(name, parent) {
  mSchemeSet = 0;
  // Until the statistics filter's configuration arrives: the one a channel
  // starts with.
  mCSCConfig = kFEStatCSCDefault;
  mColorHistConfig = kFEStatColorHistDefault;
  InitialReset(true);
}

CAWBAFEWendo::~CAWBAFEWendo() = default;

void CAWBAFEWendo::MinimalReset() {
  mManualCCTTag = mManualWBGainTag = 0xdeadbeef;
  mHoldAfterSettle = 0;
  mFrameCount = 0;
  mExternalWPThisFrame = 0;
  mManualMode = 0;
  mLocked = 0;
  m3ARunFlag = 0;
  mSkinGainFilter = 0;
  mSceneHintIndex = 0;
  std::memset(mSceneHintLog, 0, sizeof mSceneHintLog);
  mCCMDesatForSkin = 1.0f;
  mFace.state = 1, mFace.samples = 0;
  mFDAssist = {};
  mScheme = mSchemeSet ? kAWBScheme2DHist : kAWBSchemeGrayWorld;
  mPhotometer.active = mPhotometer.slot = mPhotometer.count = mPhotometer.published = 0;
  mPhotometer.daylightProb = mPhotometer.daylightProbTF = 0;
  mPhotometer.change = 0;
}

void CAWBAFEWendo::InitialReset(bool useTileChromaHist) {
  MinimalReset();
  mAWBValid = 1, newCCTEstimate = 4000;
  uint32_t const g[3] = {7611, 4096, 9183};
  for (int i = 0; i < 3; ++i) {
    mWBGain[i] = mWBGainOut[i] = g[i];
    m2ndGain[i] = mManual2ndGain[i] = 4096;
    mGrayWorldGain[i] = 4096;
    mFlashWBGain[i] = 4096;
    mSkinWBGain[i] = 4096;
  }
  mFlashWord = 0;
  mCCTStepMargin = 100;
  mUseTileChromaHist = useTileChromaHist;
  stable = 0;
  mManualCCT = 4000;
  mManualWBGain[0] = 11146, mManualWBGain[1] = 4096, mManualWBGain[2] = 6527;
  mCCTForRGB = 4000;
  mInternalParams.externalHint = 0;
  mInternalParams.faceBlend = 0;
  mInternalParams.result[0] = mInternalParams.result[1] = 0;
  mUnlockWPOn = 0;
  std::memcpy(mMixLightingXLoc, kMixLightingXLocDefault, sizeof mMixLightingXLoc);
  std::memcpy(mMixLightingCCM, kMixLightingCCMDefault, sizeof mMixLightingCCM);
  std::memcpy(mTileStatsYTH, kTileStatsYTHDefault, sizeof mTileStatsYTH);
  std::memcpy(mRatioSpace2ndGainTH, kRatioSpace2ndGainTHDefault, sizeof mRatioSpace2ndGainTH);
  std::memcpy(mHistTrimFilterV, kHistTrimFilterVDefault, sizeof mHistTrimFilterV);
  std::memcpy(mHistTrimFilterH, kHistTrimFilterHDefault, sizeof mHistTrimFilterH);
  for (unsigned c = 0; c < 32; ++c)
    mHistTrimScaleProfile[c] = c < 12 ? 0 : c == 12 ? 64 : c == 13 ? 128 : c == 14 ? 192 : 256;
  mCCMLuxClip = 100;
  mSettleFrames = 16, mFrameCountMax = 18;
  std::memset(mHistWeightTables, 1, sizeof mHistWeightTables);
  std::memcpy(mLuxNodes, kAWBLuxNodesDefault, sizeof mLuxNodes);
  mNumLuxNodes = 6;
  mFlashState = 0;
  mTemporalFilterOn = 0;
  std::memcpy(mProjPoints, kAWBProjPosDefault, sizeof mProjPoints);
  std::memcpy(mDayProjPoints, kAWBDayProjPosDefault, sizeof mDayProjPoints);
  mNumProjPoints = 30;
  std::memcpy(mXToCCTLut, kAWBXToCCTDefault, sizeof mXToCCTLut);
  mNumXToCCT = 8;
  std::memcpy(mCCM2DCoeff, kAWBCCM2DCoefficientDefault, sizeof mCCM2DCoeff);
  mpTemporalCur = mTemporalHist[0], mpTemporalPrev = nullptr;
  mTemporalStrength = 0, mTemporalEntropy = 0;
  mTemporalThreshold = 0.2f;
  mNeutralTargetParam = 64;
  for (auto& v : mSensorCalBias) v = 16384;
  for (unsigned c = 0; c < kChannels; ++c)
    for (unsigned i = 0; i < 4; ++i)
      mSensorCalBiasChannel[c][i] = 16384, mMultiSensorColorCalAbs[c][i] = 0, mSensorCalIdeal[c][i] = 0;
  mManualColorCalGain[0] = mManualColorCalGain[1] = 16384;
  mColorCalGainChanged = 0;
  mCCMDesatThreshold[0] = 1023, mCCMDesatThreshold[1] = 0, mCCMDesatThreshold[2] = 128;
  mCCMDesatFactor = 1.0f;
  mPixelFilterBlend = 1.0f;
  mPFMixThreshold[0] = 1023, mPFMixThreshold[1] = 0;
  mExposureIndex = 256, mSceneBrightness = 180;
  mLowLightWPBlending = kAWBLowLightWPBlendingDefault;
  mCCMStrengthTuning = kAWBCCMStrengthTuningDefault;
  mCCMDesatStrength = 0;
  mCCMDesatForSkinOn = mFDAWBOn = mSpatialCCMOn = 0;
  std::memcpy(mSkinToWhiteLut, kAWBSkinToWhiteDefault, sizeof mSkinToWhiteLut);
  mpMetaData = nullptr;
  mRgbColorspace = 0;
  mFlickerAWBOn = 0;
  mFlickerStatus = 0, mFlickerDecision = 0, mFlickerConfidence = 0;
  std::memset(mFileVersionA, 0, sizeof mFileVersionA);
  std::memset(mFileVersionB, 0, sizeof mFileVersionB);
  mSnowScene = 0;
  std::memcpy(mSnowProjX, kAWBSnowProjXDefault, sizeof mSnowProjX);
  // The host's flash projection configuration and colour matching model
  // give way to the built-in ones; the projector starts again as built, so
  // it no longer points at the host's configuration.
  mFlashProjectionConfig = {}, mFlashConfigSet = 0;
  mFlashProjector = CDualLEDsWhitePointProjector();
  mMatchingModel = kDefaultMatchingModel;
  std::memset(&mPhotometer, 0, sizeof mPhotometer);
}

int CAWBAFEWendo::Info() const {
  int n = CObject::Info();
  tOutputter out = Outputter();
  if (!out) return n;
  if (mpStatsHdr) {
    n += out("  numTilesX=%d, numTilesY=%d, tileW=%d, tileH=%d, windowSize=%d\n", mpStatsHdr->tilesX,
             mpStatsHdr->tilesY, mpStatsHdr->tileWidth, mpStatsHdr->tileHeight, mpStatsHdr->awbSize[0]);
  }
  n += out("  newCCTEstimate=%d \n", newCCTEstimate);
  n += out(" stable = %s\n", stable ? "YES" : "NO");
  return n;
}

void CAWBAFEWendo::GetCCM(int32_t out[9]) const { std::memcpy(out, mCCM, sizeof mCCM); }

void CAWBAFEWendo::GetNewCSensorCalGains(uint16_t* r, uint16_t* b, uint32_t cct, uint16_t const g[4]) {
  uint32_t const c = std::min(std::max(cct, 2800u), 5000u);
  *r = static_cast<uint16_t>(((5000 - c) * g[0] + (c - 2800) * g[2]) / 2200);
  *b = static_cast<uint16_t>(((5000 - c) * g[1] + (c - 2800) * g[3]) / 2200);
}

// --- properties and setters ---------------------------------------------------------

void CAWBAFEWendo::PropertyWrite(uint32_t id, uint32_t value) {
  uint8_t const v = value != 0;
  switch (id) {
    case 1024: mHoldAfterSettle = v; break;
    case 1025: mFlickerAWBOn = v; break;
    case 1026: mSpatialCCMOn = v; break;
    case 1027: mSnowScene = v; break;
    default: break;
  }
}

void CAWBAFEWendo::PropertyRead(uint32_t id, uint32_t* value) const {
  if (!value) return;
  switch (id) {
    case 1024: *value = mHoldAfterSettle; break;
    case 1025: *value = mFlickerAWBOn; break;
    case 1026: *value = mSpatialCCMOn; break;
    case 1027: *value = mSnowScene; break;
    default: break;
  }
}

void CAWBAFEWendo::Suspend(bool lock) {
  if (!mLocked && lock) {
    for (int i = 0; i < 3; ++i) mManualWBGain[i] = static_cast<uint16_t>(mWBGain[i]);
    mScheme = kAWBSchemeManual, mManualMode = 0;
  } else if (mLocked && !lock) {
    mScheme = kAWBScheme2DHist, mColorCalGainChanged = 0;
  }
  mLocked = lock;
}

void CAWBAFEWendo::SetManualCCT(uint32_t cct, uint32_t tag) {
  mManualCCT = cct;
  if (mLocked) mManualCCTTag = tag, mManualMode = 1, mScheme = kAWBSchemeManual, mManualWBGainTag = 0xdeadbeef;
}

void CAWBAFEWendo::SetManualWBGain(uint16_t r, uint16_t g, uint16_t b, uint32_t tag) {
  mManualWBGain[0] = r, mManualWBGain[1] = g, mManualWBGain[2] = b;
  if (mLocked) mManualMode = 0, mManualWBGainTag = tag, mScheme = kAWBSchemeManual, mManualCCTTag = 0xdeadbeef;
}

void CAWBAFEWendo::SetManualColorCalGain(uint16_t a, uint16_t b) {
  mManualColorCalGain[0] = InWindow(a, 13926, 18842) ? a : 16384;
  mManualColorCalGain[1] = InWindow(b, 13926, 18842) ? b : 16384;
  if (mLocked) mColorCalGainChanged = 1;
}

void CAWBAFEWendo::SensorCalBiasSet(uint16_t r2800, uint16_t b2800, uint16_t r5000, uint16_t b5000) {
  CalPair(r2800, b2800, &mSensorCalBias[0]);
  CalPair(r5000, b5000, &mSensorCalBias[2]);
}

unsigned int CAWBAFEWendo::SensorCalBiasChannelSet(unsigned channel, uint16_t const v[4]) {
  if (channel >= kChannels || !v) return kAWBFail;
  CalPair(v[0], v[1], &mSensorCalBiasChannel[channel][0]);
  CalPair(v[2], v[3], &mSensorCalBiasChannel[channel][2]);
  return 0;
}

unsigned int CAWBAFEWendo::MultiSensorColorCalAbsSet(unsigned channel, uint16_t const v[4]) {
  if (channel >= kChannels || !v) return kAWBFail;
  std::memcpy(mMultiSensorColorCalAbs[channel], v, 8);
  return 0;
}

unsigned int CAWBAFEWendo::SensorCalIdealChannelSet(unsigned channel, uint16_t const v[4]) {
  if (channel >= kChannels || !v) return kAWBFail;
  std::memcpy(mSensorCalIdeal[channel], v, 8);
  return 0;
}

void CAWBAFEWendo::SetManual2ndGain(bool on, uint32_t const gains[3]) {
  mManual2ndGainOn = on;
  std::memcpy(mManual2ndGain, gains, sizeof mManual2ndGain);
  if (on) std::memcpy(m2ndGain, gains, sizeof m2ndGain);
}

void CAWBAFEWendo::SetTemporalCoherenceFilter(bool on) {
  mTemporalFilterOn = on;
  mTemporalEntropy = 0;
}

unsigned int CAWBAFEWendo::SetHistogramWeight(uint8_t n, uint8_t const* entries) {
  // The lux-dependent steps need three nodes at least.
  if (n < 3 || n > kLuxNodes || !entries) return kAWBFail;
  mNumLuxNodes = n;
  for (unsigned k = 0; k < n; ++k) {
    uint8_t const* e = entries + 1026u * k;
    uint16_t lux;
    std::memcpy(&lux, e, 2);
    mLuxNodes[k] = static_cast<int16_t>(lux);
    std::memcpy(mHistWeightTables[k], e + 2, kHistSize);
  }
  return 0;
}

void CAWBAFEWendo::UpdateCSCConfig(sFEStatCSCConfig const* c) {
  if (c) mCSCConfig = *c;
}

void CAWBAFEWendo::UpdateColorHistConfig(sFEStatColorHistConfig const* c) {
  if (c) mColorHistConfig = *c;
}

unsigned int CAWBAFEWendo::SetProjectionPoint(uint32_t n, int16_t const (*points)[2]) {
  if (n > kProjPoints || (n && !points)) return kAWBFail;
  mNumProjPoints = n;
  std::memcpy(mProjPoints, points, 4u * n);
  return 0;
}

unsigned int CAWBAFEWendo::SetDaylightProjectionPoint(uint32_t n, int16_t const (*points)[2]) {
  if (n > kProjPoints || (n && !points)) return kAWBFail;
  mNumProjPoints = n;
  std::memcpy(mDayProjPoints, points, 4u * n);
  return 0;
}

unsigned int CAWBAFEWendo::SetSnowSceneProjectionPoint(uint32_t n, uint16_t const (*points)[2]) {
  if (n > 6 || (n && !points)) return kAWBFail;
  for (unsigned k = 0; k < n; ++k) mSnowProjX[k] = points[k][0];
  return 0;
}

unsigned int CAWBAFEWendo::SetHistogramXToCCTLut(uint32_t n, sAWBXToCCTEntry const* entries) {
  // The lookups interpolate between two rows at least.
  if (n < 2 || n > kXToCCT || !entries) return kAWBFail;
  mNumXToCCT = n;
  std::memcpy(mXToCCTLut, entries, sizeof(sAWBXToCCTEntry) * n);
  return 0;
}

void CAWBAFEWendo::SetCCM2DCoefficient(int16_t const c[6][9]) {
  if (c) std::memcpy(mCCM2DCoeff, c, sizeof mCCM2DCoeff);
}

unsigned int CAWBAFEWendo::SetPostTintParam(uint32_t n, int16_t const (*entries)[4]) {
  if (n > 6 || (n && !entries)) return kAWBFail;
  std::memcpy(mPostTintParam, entries, 8u * n);
  return 0;
}

void CAWBAFEWendo::SetMixLightingXLoc(uint16_t const v[3]) { std::memcpy(mMixLightingXLoc, v, sizeof mMixLightingXLoc); }
void CAWBAFEWendo::SetMixLightingCCM(int16_t const v[9]) { std::memcpy(mMixLightingCCM, v, sizeof mMixLightingCCM); }
void CAWBAFEWendo::SetTileStatsYThreshold(uint16_t const v[2]) { std::memcpy(mTileStatsYTH, v, sizeof mTileStatsYTH); }
void CAWBAFEWendo::SetRatioSpace2ndGainThreshold(uint16_t const v[2]) {
  std::memcpy(mRatioSpace2ndGainTH, v, sizeof mRatioSpace2ndGainTH);
}
void CAWBAFEWendo::SetHistogramTrimFilterV(uint16_t const v[13]) {
  std::memcpy(mHistTrimFilterV, v, sizeof mHistTrimFilterV);
}
void CAWBAFEWendo::SetHistogramTrimFilterH(uint16_t const v[3]) {
  std::memcpy(mHistTrimFilterH, v, sizeof mHistTrimFilterH);
}
void CAWBAFEWendo::SetHistogramTrimScaleProfile(uint16_t const v[32]) {
  std::memcpy(mHistTrimScaleProfile, v, sizeof mHistTrimScaleProfile);
}

void CAWBAFEWendo::SetCCMDesatThreshold(uint16_t a, uint16_t b, uint16_t c) {
  mCCMDesatThreshold[0] = a, mCCMDesatThreshold[1] = b, mCCMDesatThreshold[2] = c;
}

namespace {

unsigned int CurveSet(sTuningCurvePoint* t, uint32_t n, uint32_t const x[], uint32_t const y[]) {
  if (n < 2 || n > 8 || !x || !y) return kAWBFail;
  t->count = n;
  for (unsigned i = 0; i < n; ++i) t->x[i] = x[i], t->y[i] = y[i];
  return 0;
}

}  // namespace

unsigned int CAWBAFEWendo::SetLowLightWPBlending(uint32_t n, uint32_t const x[], uint32_t const y[]) {
  return CurveSet(&mLowLightWPBlending, n, x, y);
}

unsigned int CAWBAFEWendo::SetCCMStrengthTuningTable(uint32_t n, uint32_t const x[], uint32_t const y[]) {
  return CurveSet(&mCCMStrengthTuning, n, x, y);
}

unsigned int CAWBAFEWendo::SetFileVersionUpdate(uint8_t index, uint32_t a, uint32_t b) {
  if (index >= 4) return kAWBFail;
  mFileVersionA[index] = a, mFileVersionB[index] = b;
  return 0;
}

void CAWBAFEWendo::UpdateMatchedWBGain(uint16_t r, uint16_t g, uint16_t b) {
  mManualWBGain[0] = r, mManualWBGain[1] = g, mManualWBGain[2] = b;
}

void CAWBAFEWendo::SetSceneClassificationHint(bool snow, uint32_t classId, float confidence) {
  mSnowScene = snow;
  uint32_t const c = std::min<uint32_t>(255, Saturate<uint32_t>(Round(static_cast<double>(confidence) * 256)));
  mSceneHintLog[mSceneHintIndex] = static_cast<uint16_t>((classId << 8) + c);
  mSceneHintIndex = static_cast<uint16_t>((mSceneHintIndex + 1) % 32);
}

void CAWBAFEWendo::SetCCMDesatForSkinEnable(bool on, uint16_t strength) {
  mCCMDesatForSkinOn = on;
  mCCMDesatStrength = strength / 256.0f;
}

void CAWBAFEWendo::SetSkinToWhiteLut(uint8_t const* lut) {
  if (lut) std::memcpy(mSkinToWhiteLut, lut, sizeof mSkinToWhiteLut);
}

// --- statistics in -----------------------------------------------------------------

unsigned int CAWBAFEWendo::SetStats(_FE_3A_Stats_Wendo const* hdr, uint32_t size, _FE_3A_Stats_Wendo const* aux) {
  mpStatsHdr = mpStatsAux = nullptr;
  mpTileStats = mpStatsSection = nullptr;
  mpColorHist = mpRawHist = nullptr;
  mNumTiles = mTilesX = mTilesY = 0;
  bool ok = hdr && size >= sizeof(_FE_3A_Stats_Wendo);
  uint64_t tilesX = 0, tilesY = 0, at = 0, colorHist = 0, rawHist = 0, section = 0;
  if (ok) {
    tilesX = hdr->tilesX, tilesY = hdr->tilesY;
    uint64_t const tiles = tilesX * tilesY;
    ok = tiles <= kMaxTiles && uint64_t{hdr->tileOffset} + 64 * tiles <= size;
    // The optional blocks after the section offset, in their order.
    at = hdr->firstSectionOffset;
    uint64_t const a = hdr->rowSumsEnabled ? hdr->rowSumHeight : 0u, b = hdr->colSumsEnabled ? hdr->rowSumWidth : 0u;
    at += a + b;
    if (hdr->colorHistEnabled) colorHist = at, at += kColorHistBytes;
    if (hdr->histEnabled) at += kBlockBytes;
    if (hdr->hist1Enabled) rawHist = at, at += kRawHistBytes;
    ok = ok && at <= size;
    section = uint64_t{hdr->firstSectionOffset} + kTapRegionGap + a + b + (hdr->colorHistEnabled ? kColorHistBytes : 0) +
              (hdr->histEnabled ? kBlockBytes : 0) + (hdr->hist0BEnabled ? kBlockBytes : 0) +
              (hdr->hist1Enabled ? kRawHistBytes : 0);
    ok = ok && section + 64 <= size;
  }
  if (!ok) {
    if (hdr && !mStatsRefused) AWB_ERR("%s: statistics layout of %u bytes refused\n", Name(), size);
    mStatsRefused = hdr != nullptr;
    return kAWBFail;
  }
  mStatsRefused = 0;
  auto const* base = reinterpret_cast<uint8_t const*>(hdr);
  mpStatsHdr = hdr, mpStatsAux = aux;
  mTilesX = static_cast<uint32_t>(tilesX), mTilesY = static_cast<uint32_t>(tilesY), mNumTiles = mTilesX * mTilesY;
  mpTileStats = base + hdr->tileOffset;
  mpStatsSection = base + section;
  if (hdr->colorHistEnabled) mpColorHist = base + colorHist;
  if (hdr->hist1Enabled) mpRawHist = base + rawHist;
  if (DbgLevelGet() >= kDbgLevelError) {
    for (unsigned i = 0; i < mNumTiles; ++i) {
      awb::sTile const t = awb::TileAt(mpTileStats, i);
      if (t.r[0] < (1u << 30)) continue;
      for (int p = 0; p < 3; ++p)
        AWB_ERR("CAWBAFE::SetStats TileNo=%d PF%d [R G B N]: %d %d %d %d", i, p, t.r[p], t.g[p], t.b[p], t.n[p]);
    }
  }
  return 0;
}

void CAWBAFEWendo::SetFlashStateForHistAWB(bool flashOn, uint16_t p0, uint16_t p1, uint16_t p2) {
  mFlashParam[0] = p0, mFlashParam[1] = p1, mFlashParam[2] = p2;
  bool const was = mFlashState & 1;
  mFlashState = static_cast<uint16_t>((was != flashOn ? 2 : 0) | (flashOn ? 1 : 0));
}

void CAWBAFEWendo::SetFrameRateForHistAWB(uint16_t fps256) {
  // A rate of 0 counts as 30 frames per second.
  mFrameRate = fps256 ? fps256 : 7680;
}

// --- the frame ----------------------------------------------------------------------

void CAWBAFEWendo::Process(sAWBFrameMeta const* md) {
  static sAWBFrameMeta const kNone{};
  if (!md) md = &kNone;
  mpMetaData = md;
  mModuleByte = md->moduleByte, mMetaCopyWord = md->copyWord;
  uint16_t n = std::min<uint16_t>(static_cast<uint16_t>(mFrameCount + 1), mFrameCountMax);
  mFrameCount = n;
  if (mHoldAfterSettle && n > mSettleFrames) return;

  // A supplied white point inside the table's x range.
  float const xLo = mXToCCTLut[mNumXToCCT - 1].x / 256.0f, xHi = mXToCCTLut[0].x / 256.0f;
  // The supplied y must be a bin coordinate too.
  if (md->suppliedValid && !mExternalWPThisFrame && md->suppliedX > xLo && md->suppliedX < xHi &&
      md->suppliedY >= 0 && md->suppliedY <= static_cast<float>(kBins)) {
    mFrameCount = mFrameCountMax, mExternalWPThisFrame = 1;
    mCurrentWP = mTargetWP = {md->suppliedX, md->suppliedY};
    sAWBInternalParams& p = mInternalParams;
    p.histValid = 1, p.externalHint = md->suppliedHint;
    p.mixScore = p.tint = p.faceBlend = 0;
    p.residualGain[0] = p.residualGain[1] = 0;
    p.result[0] = md->suppliedX, p.result[1] = md->suppliedY;
    ComputeChannelGainsfromHistWP();
    newCCTEstimate = GetCCTFromColorRatio(mCurrentWP.x);
    mPhotometer.active = mPhotometer.slot = mPhotometer.count = 0;
    mPhotometer.published = 1;
    std::memcpy(&mPhotometer.daylightProb, &md->suppliedHint, sizeof mPhotometer.daylightProb);
    mPhotometer.daylightProbTF = 0;
  }

  n = mFrameCount;
  if (n <= mSettleFrames) {
    mSceneLux[0] = mSceneLux[1] = mSceneLux[2] = 1;
    mExposureIndex = 256, mSceneBrightness = 180;
    if (md->settleHold[0] || md->settleHold[1]) {
      mFrameCount = mSettleFrames;
    } else {
      uint64_t const product = (uint64_t{md->integrationTime} * md->exposureGain[0] * md->exposureGain[1] *
                                md->exposureGain[2]) >> 16;
      if (n == 1) {
        mPrevExposureProduct = product;
      } else if (product != mPrevExposureProduct) {
        mPrevExposureProduct = product;
        mFrameCount = mSettleFrames;
        if (mNumLuxNodes >= 3 && md->lux[0] > mLuxNodes[mNumLuxNodes - 3])
          for (int i = 0; i < 3; ++i) mSceneLux[i] = md->lux[i];
      }
    }
  } else {
    if (mFlashState < 2) {
      for (int i = 0; i < 3; ++i) mSceneLux[i] = md->lux[i];
    } else {
      EstimateCurrentSceneLuxLevel(*md);
    }
    mSceneBrightness = md->brightness;
    mExposureIndex = static_cast<uint32_t>(Round(uint32_t{md->exposureGain[1]} * md->exposureGain[2] / 256.0));
  }

  mFlashFrameMatched = md->flashFired && mFlashState == 3 && md->flashFrameId[0] == md->flashFrameId[1];

  if (mFlickerAWBOn && mPhotometer.active) {
    mPhotometer.level[mPhotometer.slot & 7] = awb::Saturate<uint16_t>(std::sqrt(md->lux[0] + 1.0));
    mPhotometerAssist.updatePhotometerDetectionOutput(&mPhotometer);
  }

  // Without the face assist no face result steers this frame.
  if (!mFDAWBOn) mFace.state = 1;

  // A frame without statistics holds the white point (manual gains need
  // none).
  bool const haveStats = mpStatsHdr != nullptr;
  switch (mScheme) {
    case kAWBScheme2DHist:
      if (haveStats && mpColorHist) {
        mPixelFilterBlend = ComputePixelFilterBlendingFactor();
        stable = ComputeAWBGains(mSceneLux[0], md->exposureGain[0]);
        for (int i = 0; i < 3; ++i) mManualWBGain[i] = static_cast<uint16_t>(mWBGain[i]);
      } else {
        stable = 0;
        mInternalParams.heldWP = 1;
      }
      break;
    case kAWBSchemeGrayWorld:
      if (haveStats) {
        ComputeAWBGainsGrayworld();
        stable = 1;
      } else {
        stable = 0;
      }
      break;
    case kAWBSchemeTapToWB:
      if (!haveStats) {
        stable = 0;
      } else if (mFrameCount <= mSettleFrames) {
        ComputeAWBGainsGrayworld();
        stable = 1;
      } else {
        stable = static_cast<uint8_t>(ComputeNeutralTargetAWB());
      }
      break;
    case kAWBSchemeManual:
      mSceneLux[0] = md->lux[0];
      if (mManualMode == 1) ComputeAWBGainsfromCCT();
      else if (mManualMode == 0) ApplyManualWBGains();
      break;
    default: break;
  }

  mLuxForCCM = mSceneLux[0];
  InterpCCMfromBases(mCurrentWP.x, mCurrentWP.y, mSceneLux[0], mCCM, mCCMStrengthTuning, mCCM2DCoeff,
                     mCCMDesatForSkin);
  for (auto& g : m2ndGain) g = 4096;
  ProcessRawHistogram();
  if (haveStats) ComputeAWBGainsGrayworld(128, 128);
  mCCTForRGB = static_cast<uint16_t>(std::min<uint32_t>(newCCTEstimate, 65535));
  calculateRGBFromCCT(newCCTEstimate, mCCTRGB);
  if (mSpatialCCMOn) calculateSkinOnlyWBGain(mSceneLux[0]);
  mExternalWPThisFrame = 0;
}

float CAWBAFEWendo::ComputePixelFilterBlendingFactor() const {
  if (mExposureIndex < mPFMixThreshold[0] || !mpTileStats || !mNumTiles) return 1.0f;
  uint32_t const t = mPFMixThreshold[1] >> 8;
  uint32_t red = 0, blue = 0;
  for (unsigned i = 0; i < mNumTiles; ++i) {
    awb::sTile const tile = awb::TileAt(mpTileStats, i);
    if (!tile.n[2]) continue;
    if (tile.r[2] / tile.n[2] < t) ++red;
    if (tile.b[2] / tile.n[2] < t) ++blue;
  }
  double const f = Clamp((std::max(red, blue) / static_cast<double>(mNumTiles) - 0.1) * 1.25, 0, 1);
  return static_cast<float>(1 - f);
}

void CAWBAFEWendo::ProcessRawHistogram() {
  for (unsigned k = 0; k < 4; ++k) {
    mRawHistMean[k] = 0;
    if (!mpRawHist) continue;
    uint64_t sum = 0, weighted = 0;
    for (unsigned i = 0; i < 256; ++i) {
      uint32_t const h = awb::Bin(mpRawHist, 256 * k + i);
      sum += h, weighted += uint64_t{i} * h * 256;
    }
    mRawHistMean[k] = sum ? static_cast<uint32_t>(weighted / sum) : 0;
  }
}

void CAWBAFEWendo::EstimateCurrentSceneLuxLevel(sAWBFrameMeta const& md) {
  if (!mpTileStats || !mNumTiles) {
    mSceneLux[0] = mSceneLux[1] = mSceneLux[2] = 0;
    return;
  }
  uint32_t const e = md.luxCommon, g = md.digitalGain, k = md.luxScale;
  uint32_t const cR = (((((((e * md.luxRatioR) >> 13) * g) >> 8) * k) >> 8) * md.luxChannelGain[0]) >> 14;
  uint32_t const cG = (((((((e * g) >> 7) & 0xFFFFFF) * k) >> 8) * md.luxChannelGain[1]) >> 14);
  uint32_t const cB = (((((((e * md.luxRatioB) >> 13) * g) >> 8) * k) >> 8) * md.luxChannelGain[2]) >> 14;
  uint64_t luma[kMaxLuxTiles];
  unsigned const m = std::min(mNumTiles, kMaxLuxTiles);
  for (unsigned i = 0; i < m; ++i) {
    awb::sTile const t = awb::TileAt(mpTileStats, i);
    luma[i] = t.n[0] ? ((uint64_t{t.r[0]} * cR + uint64_t{t.g[0]} * cG + uint64_t{t.b[0]} * cB) >> 10) / t.n[0] : 0;
  }
  std::sort(luma, luma + m);
  uint64_t const p25 = luma[(m - 1) / 4], p75 = luma[(m - 1) * 75 / 100];
  unsigned const low = std::max(1u, m - std::min(mTilesX, mTilesY));
  double mean = 0;
  for (unsigned i = 0; i < low; ++i) mean += static_cast<double>(luma[i]);
  mean /= low;
  double const den = static_cast<double>(md.luxExposureTime) * 100000.0;
  auto lux = [&](double v) -> uint16_t {
    if (den == 0) return 0;
    double const l = std::ldexp(v, static_cast<int>(std::min(md.luxShift, 63u))) * md.luxFactor * mSensorClockFreq /
                     den * md.luxGainWord / 256.0;
    return Saturate<uint16_t>(std::min(l, 65535.0));
  };
  mSceneLux[0] = lux(mean), mSceneLux[1] = lux(static_cast<double>(p25)), mSceneLux[2] = lux(static_cast<double>(p75));
}

// The LTM core's object, life cycle and frame pipeline; the global
// statistics are in ltm_global.cc, the curves and colour in ltm_curves.cc.
#include "camera/ltm_core.h"

#include <cmath>
#include <cstring>

#include "bsp/heap.h"
#include "target/arith.h"
#include "yomble/logger.h"

namespace {

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// BT.709 transfer at i/256.
struct sCurveTables {
  float a[kLTMLutEntries];
  float b[kLTMLutEntries];
  sCurveTables() {
    for (int i = 0; i < kLTMLutEntries; ++i) {
      double const x = i / 256.0;
      a[i] = static_cast<float>(x < 0.018 ? 4.5 * x : 1.099 * std::pow(x, 0.45) - 0.099);
    }
    // The tuned convex curve: its telling rows exactly, monotone cubic
    // (Fritsch-Carlson) between them.
    static constexpr int kx[] = {0, 1, 4, 16, 32, 64, 128, 192, 255, 256};
    static constexpr double ky[] = {0, 0.001785, 0.005936, 0.025666, 0.05034, 0.097093, 0.245991, 0.525093, 0.990661, 1.0};
    constexpr int n = 10;
    double d[n - 1], m[n];
    // Secant slope of each segment. Interior tangents start as the mean of the two secants beside
    // them, the end ones copy the outer secant.
    for (int i = 0; i < n - 1; ++i) d[i] = (ky[i + 1] - ky[i]) / (kx[i + 1] - kx[i]);
    m[0] = d[0], m[n - 1] = d[n - 2];
    for (int i = 1; i < n - 1; ++i) m[i] = d[i - 1] * d[i] <= 0 ? 0 : (d[i - 1] + d[i]) / 2;
    for (int i = 0; i < n - 1; ++i) {
      if (d[i] == 0) {
        m[i] = m[i + 1] = 0;
        continue;
      }
      // If the two tangents, as multiples of the secant, leave a circle of radius 3, both are
      // shrunk onto it, which keeps the cubic from overshooting between two rows.
      double const al = m[i] / d[i], be = m[i + 1] / d[i], s = al * al + be * be;
      if (s > 9) {
        double const t = 3 / std::sqrt(s);
        m[i] = t * al * d[i], m[i + 1] = t * be * d[i];
      }
    }
    for (int seg = 0; seg < n - 1; ++seg) {
      int const x0 = kx[seg], x1 = kx[seg + 1];
      double const h = x1 - x0;
      // Both ends are included: a shared knot is written twice with the same value, and row 256 is
      // reached only through the last segment's upper end.
      for (int x = x0; x <= x1; ++x) {
        double const t = (x - x0) / h, t2 = t * t, t3 = t2 * t;
        double const v = (2 * t3 - 3 * t2 + 1) * ky[seg] + (t3 - 2 * t2 + t) * h * m[seg] +
                         (-2 * t3 + 3 * t2) * ky[seg + 1] + (t3 - t2) * h * m[seg + 1];
        b[x] = static_cast<float>(v);
      }
    }
  }
};

// Built once, on the first call, and kept to the end of the program, so the pointers DefaultCurveA
// and DefaultCurveB hand out stay valid.
sCurveTables const& Curves() {
  static sCurveTables const t;
  return t;
}

}  // namespace

float const* CLTMCoreLTM51::DefaultCurveA() { return Curves().a; }
float const* CLTMCoreLTM51::DefaultCurveB() { return Curves().b; }

// Because this is noexcept, a null from _yombleMalloc makes the new expression yield null without
// running the constructor, so callers must test the pointer.
void* CLTMCoreLTM51::operator new(std::size_t size) noexcept { return _yombleMalloc(size); }
void CLTMCoreLTM51::operator delete(void* p) noexcept { _yombleFree(p); }

// Leaves identity tables but no grid; Process refuses frames until Init has accepted a size.
// Either heap block may be missing afterwards, which is why Init and Process test both.
CLTMCoreLTM51::CLTMCoreLTM51(char const* /*name*/) {
  std::memcpy(mCurveA, DefaultCurveA(), sizeof mCurveA);
  std::memcpy(mCurveB, DefaultCurveB(), sizeof mCurveB);
  mpState = static_cast<sLTMCoreState*>(_yombleCalloc(1, sizeof(sLTMCoreState)));
  // Must start zeroed: the first LTMReset_LTM51 reads perceptualMax before LTMInit_LTM51 has
  // computed it.
  mpParams = static_cast<LTCParams*>(_yombleCalloc(1, sizeof(LTCParams)));
  if (!mpState || !mpParams)
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "CLTMCoreLTM51: no memory for its state, bypassed");
  for (int k = 0; k < kLTMKnots; ++k) {
    mKnotIndex[k] = static_cast<float>(k), mKnotAxis[k] = k / 32.0f;
    mPerceptualKnots[k] = k / 32.0f, mPerceptual[k] = k / 32.0f, mInvPerceptual[k] = k / 32.0f;
    mInvScaledLutKnots[k] = k / 32.0f, mScaledPerceptualKnots[k] = k / 32.0f;
  }
  for (int i = 0; i < kLTMLutEntries; ++i) mLutIndex[i] = static_cast<float>(i), mLutAxis[i] = i / 256.0f;
  std::memset(mCcm, 0, sizeof mCcm);
  // Coefficients are scaled by 4096, so this is the identity matrix.
  mCcm[0][0] = mCcm[1][1] = mCcm[2][2] = 4096;
  std::memset(mFov, 0, sizeof mFov);
}

CLTMCoreLTM51::~CLTMCoreLTM51() {
  _yombleFree(mpState);
  _yombleFree(mpParams);
}

namespace {
// The grid has 1-8 blocks across and 1-6 down only from 48 pixels on.
bool GridFits(uint16_t width, uint16_t height) {
  sLTMBlockGrid const g = CLTMCoreLTM51::GetLTMBlockSize(width, height);
  // Sides of 16 to 47 pixels give 0 blocks and fail the lower bound. Below 16 the count is -1,
  // which the uint16_t fields hold as 65535, so the upper bound has to reject it.
  return g.blocksX >= 1 && g.blocksX <= kLTMMaxBlocksX && g.blocksY >= 1 && g.blocksY <= kLTMMaxBlocksY;
}
}  // namespace

// Returns 0 on refusal as well as on success, so the result does not tell whether a size was
// accepted. While initialised, a further call is ignored along with its size and mode; DeInit must
// come first.
int CLTMCoreLTM51::Init(uint16_t width, uint16_t height, eLTMMode mode) {
  if (bInitialized) return 0;
  if (!mpState || !mpParams) return 0;  // stays bypassed: nothing to initialise
  if (!GridFits(width, height)) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "CLTMCoreLTM51: no grid for %ux%u, not initialised",
                   unsigned{width}, unsigned{height});
    return 0;
  }
  LTMInit_LTM51(width, height, mode);
  bInitialized = true;
  return 0;
}

int CLTMCoreLTM51::Reset(uint16_t width, uint16_t height) {
  // A size without a grid keeps the state of the last good one.
  if (bInitialized && GridFits(width, height)) LTMReset_LTM51(width, height);
  return 0;
}

// Clears the saved copies, mMirror and mBlend, and zeroes the corners given through
// setFOVCoordinates. The grid, the previous curves and bInitialized stay, so Process goes on
// accepting frames.
int CLTMCoreLTM51::Reset() {
  mHiMeanLevelSaved = mHiMeanLumSaved = 0;
  std::memset(mBlockHiLevelSaved, 0, sizeof mBlockHiLevelSaved);
  std::memset(mBlockHiLumSaved, 0, sizeof mBlockHiLumSaved);
  std::memset(mH1Saved, 0, sizeof mH1Saved);
  std::memset(mH2Saved, 0, sizeof mH2Saved);
  std::memset(mBinToneSaved, 0, sizeof mBinToneSaved);
  mDarkRatioSaved = 0;
  std::memset(mScaledGlobLutSaved, 0, sizeof mScaledGlobLutSaved);
  mFlareLevelSaved = mFlareStrengthSaved = 0;
  std::memset(mMirror, 0, sizeof mMirror);
  std::memset(mBlend, 0, sizeof mBlend);
  std::memset(mFov, 0, sizeof mFov);
  return 0;
}

// Keeps both heap blocks, so a later Init can reuse the object; until then Process returns false.
int CLTMCoreLTM51::DeInit() {
  bInitialized = false;
  return 0;
}

int CLTMCoreLTM51::Configure(sLTMConfigureParams const*) { return 0; }
int CLTMCoreLTM51::GetStates(sLTMStateParams*) { return 1; }

// Takes effect at the next Process. LTMReset_LTM51 leaves the mode alone, while an Init that goes
// through replaces it.
void CLTMCoreLTM51::SetMode(eLTMMode mode) {
  if (mpState) mpState->mode = mode;
}

// Call it after Init, which writes its own default corners over these.
void CLTMCoreLTM51::setFOVCoordinates(float const corners[4][2]) { std::memcpy(mFov, corners, sizeof mFov); }

// Rounds up to a multiple of half the alignment in 16-bit entries, so that a row comes to a
// multiple of the alignment in bytes. 363 entries at 64 become 12 * 32 = 384, or 768 bytes. An
// alignment of 0 or 1 returns the count as it is.
uint16_t CLTMCoreLTM51::ComputeLUTOutAlignedWidth(uint16_t entries, uint16_t alignment) {
  uint32_t const half = alignment / 2u;
  if (!half) return entries;
  return static_cast<uint16_t>(half * ((entries + half - 1) / half));
}

void CLTMCoreLTM51::LTMInit_LTM51(uint16_t width, uint16_t height, eLTMMode mode) {
  std::memset(mpState, 0, sizeof *mpState);
  mpState->mode = mode;
  mpState->maxValue = 16383;
  // Must come before perceptualAdp, which is given the adaptLum of 300 and adaptOffset of 5 that
  // the reset puts into mpParams.
  LTMReset_LTM51(width, height);
  float weights[kLTMKnots];
  for (int k = 0; k < kLTMKnots; ++k) mPerceptualKnots[k] = k / 32.0f, weights[k] = 1 / 32.0f;
  for (float& m : mBinMultipliers) m = 1.0f;
  perceptualAdp(mpParams->adaptLum, mpParams->adaptOffset, weights, mPerceptual, false);
  mpParams->perceptualMax = mPerceptual[32];
  for (int k = 0; k < kLTMKnots; ++k) {
    mScaledPerceptualKnots[k] = k / 32.0f * mpParams->perceptualMax;
    mKnotIndex[k] = static_cast<float>(k), mKnotAxis[k] = k / 32.0f;
    mPrevGlobalCurve[k] = k / 32.0f, mBlend[k] = 0;
  }
  for (int i = 0; i < kLTMLutEntries; ++i) {
    mLutIndex[i] = static_cast<float>(i), mLutAxis[i] = i / 256.0f;
    // Identity rather than zero, because the first blended frame takes these curves as its
    // history.
    mGlobLutState[i] = i / 256.0f, mRgbCurveKept[i] = i / 256.0f;
  }
  for (auto& curve : mPrevBlock)
    for (int k = 0; k < kLTMKnots; ++k) curve[k] = k / 32.0f;
  // Needs the perceptual curve, its knots and the scaled knots, so it has to follow the steps that
  // fill them.
  interpLTC(mPerceptual, mPerceptualKnots, mScaledPerceptualKnots, mInvPerceptual);
  std::memcpy(mInvScaledLutKnots, mInvPerceptual, sizeof mInvScaledLutKnots);
  float const fov[4][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}};
  std::memcpy(mFov, fov, sizeof mFov);
  // No previous frame: the first exposure ratio is 1.
  bPrevExposureKnown = false;
  mPrevExposure = 0;
}

// Fits the geometry to a size and puts the tuning back to its defaults. The mode, maxValue, the
// previous curves and the previous exposure are kept, so temporal blending carries on over a size
// change.
void CLTMCoreLTM51::LTMReset_LTM51(uint16_t width, uint16_t height) {
  sLTMBlockGrid const g = GetLTMBlockSize(width, height);
  sLTMCoreState& s = *mpState;
  s.width = width, s.height = height;
  s.blocksX = s.blocksX2 = g.blocksX, s.blocksY = s.blocksY2 = g.blocksY;
  s.blockWidth = static_cast<uint16_t>(g.blockWidth), s.blockHeight = static_cast<uint16_t>(g.blockHeight);
  s.thumbCellWidth = static_cast<uint16_t>(g.thumbCellWidth), s.thumbCellHeight = static_cast<uint16_t>(g.thumbCellHeight);
  s.thumbWidth = g.thumbWidth, s.thumbHeight = g.thumbHeight;
  s.phaseX = g.phaseX, s.phaseY = g.phaseY;
  bAllFilterBuffersInitialized = false;
  LTCParams& p = *mpParams;
  // Carried across the wipe below, because this method does not compute it; LTMInit_LTM51 does.
  float const perceptualMax = p.perceptualMax;
  p = LTCParams{};
  p.width = width, p.height = height, p.thumbHeight = g.thumbHeight, p.thumbWidth = g.thumbWidth;
  p.blocksY = g.blocksY, p.blocksX = g.blocksX;
  p.totalGain = 1.0f, p.gain = 1.0f, p.highlightDesat = 0, p.meanBlend = 0.3f;
  p.curveExponent = 0.5f, p.curveExponentHigh = 0.5f, p.curveExponentLow = 0.25f;
  p.lumLow = 4.0f, p.lumHigh = 1023.0f, p.smoothPasses = 4, p.reserved8 = 8;
  p.baseSlopeGain = 1.2f, p.excessSlopeGain = 1.5f, p.slopeLimit = 3.0f, p.reserved1 = 1.0f;
  p.flareThreshold = 0.02f, p.flareBins = 2, p.lumRef = 300, p.lumExponent = 0.6f, p.lumMin = 7.0f;
  p.highlightLumScale = 150, p.adaptLum = 300, p.adaptOffset = 5, p.perceptualMax = perceptualMax;
  p.kernel[0] = 0.2872f, p.kernel[1] = 0.4256f, p.kernel[2] = 0.2872f;
  p.darkRatio = 0, p.midGrey = 0.2f, p.rgbOffsetScale = 0.002f, p.rgbHighlightWeight = 0.3f;
  // Sized for cells of 33 entries plus three border columns. Process sets it again for each frame,
  // since the colour matrix widens a cell to 60.
  s.rowBytes = 2u * ComputeLUTOutAlignedWidth(static_cast<uint16_t>(33 * (g.blocksX + 3)), 64);
  std::memset(mCcm, 0, sizeof mCcm);
  mCcm[0][0] = mCcm[1][1] = mCcm[2][2] = 4096;
  for (int r = 0; r < g.blocksY && r < kLTMMaxBlocksY; ++r)
    for (int c = 0; c < g.blocksX && c < kLTMMaxBlocksX; ++c)
      mBlockHiLevel[r][c] = mBlockHiLum[r][c] = mFaceWeight[r][c] = 0;
  mDarkRatio = 0, mHiMeanLevel = mHiMeanLum = 0;
  mSceneLum = mPrevSceneLum = 1000;
  mFlareLevel = mFlareStrength = 0;
  // Dropping the isolation flags also keeps Temporal from restoring values saved before the reset.
  bGainLutWritten = bIsolated = bPrevIsolated = false;
}

// Blends fresh values into the history in stored, in place. An isolated frame parks the history in
// saved and shows its own values; an ordinary frame after it puts the history back before
// blending. With weight 192, stored 0.4 and fresh 0.8 give 0.75 * 0.4 + 0.25 * 0.8 = 0.5.
void CLTMCoreLTM51::Temporal(float* stored, float* saved, float const* fresh, int n, uint16_t temporalWeight) const {
  if (bIsolated) {
    std::memcpy(saved, stored, sizeof(float) * n);
    std::memcpy(stored, fresh, sizeof(float) * n);
    return;
  }
  if (bPrevIsolated) std::memcpy(stored, saved, sizeof(float) * n);
  // A plain copy rather than a product with 0, so a stored value that is not finite cannot reach
  // the result.
  if (temporalWeight == 0) {
    std::memcpy(stored, fresh, sizeof(float) * n);
    return;
  }
  float const w = temporalWeight / 256.0f;
  for (int i = 0; i < n; ++i) stored[i] = w * stored[i] + (1 - w) * fresh[i];
}

// What one frame's tone curves hand from step to step: the gain, the scene
// luminance B and its position t between the low and high limits, the
// content weight, the flare (F in bins, f0-f2 as measured), the perceptual
// range L, the highlight gain, the shadow ramp's length and the lower
// bounds Wg.
struct CLTMCoreLTM51::ToneFrame {
  bool rgb;
  // t runs from 0 for dark to 1 for bright scenes; e stays 1 for RGB frames.
  float gain, B, t, e;
  float F, f0, f1, f2;
  float L, ha;
  // 32 / gain, the number of bins still below full scale after the gain; nf is its floor. Gain 5
  // gives 6.4 and 6.
  float n;
  int nf;
  // Set by ToneLowerBounds, then rewritten by ToneGlobalAllocation for use by the block curves.
  float Wg[kLTMBins];
};

// Drops the lens-shading pointer and forwards the rest.
bool CLTMCoreLTM51::Process(sImageMetaData const* meta, fdLTMMetaData const* faces, void const* thumbnail,
                            void const* blockHistograms, void const* imageHistograms, uint32_t thumbnailStride,
                            void const* /*lensShading*/, sLTMMetaData* out) {
  return Process(meta, faces, thumbnail, blockHistograms, imageHistograms, thumbnailStride, out);
}

bool CLTMCoreLTM51::Process(sImageMetaData const* meta, fdLTMMetaData const* faces, void const* thumbnail,
                            void const* blockHistograms, void const* imageHistograms, uint32_t thumbnailStride,
                            sLTMMetaData* out) {
  // On false nothing in out has been written. True does not promise curves: in bypass mode only
  // the header and the gain table fields are filled.
  if (!bInitialized || !mpState || !mpParams || !meta || !out) return false;
  sLTMCoreState& s = *mpState;
  LTCParams& p = *mpParams;
  bool const rgb = meta->rgbToneCurveEnable != 0;
  // 33 knots, plus 27 words for nine matrix coefficients stored three times each.
  int const E = meta->ccmEnable ? 60 : 33;
  int const nx = s.blocksX2;
  // 1-2: the frame's flags and the header.
  if (meta->isolatedFrame) bIsolated = true;
  // One border column on the left and two on the right make nx + 3 cells. Eight blocks with the
  // matrix need 11 * 60 = 660 entries, padded to 672, or 1344 bytes.
  s.rowBytes = 2u * ComputeLUTOutAlignedWidth(static_cast<uint16_t>((nx + 3) * E), 64);
  out->rowBytes = s.rowBytes;
  out->blockWidth = s.blockWidth, out->blockHeight = s.blockHeight;
  out->phaseX = static_cast<uint16_t>(s.phaseX), out->phaseY = static_cast<uint16_t>(s.phaseY);
  out->blocksX = s.blocksX2, out->blocksY = s.blocksY2;
  out->mode = s.mode;
  out->lutScale = 1024, out->lutReserved = 0, out->rgbToneCurveWritten = 0;
  p.midGrey = rgb ? 0.18f : 0.2f;

  if (s.mode != kLTMModeBypass) {
    // 4: the exposure ratio against the previous frame.
    float rho = 1.0f;
    // An isolated frame is left out of the exposure record, so the next one is compared with the
    // last ordinary frame.
    if (!bIsolated) {
      float const e = static_cast<float>(meta->exposureProduct);
      // Below 1 when the exposure rose: 200 before and 400 now give 0.5.
      if (bPrevExposureKnown && e != 0) rho = mPrevExposure / e;
      mPrevExposure = e;
      bPrevExposureKnown = true;
    }
    mLastExposureRatio = rho;
    auto const* thumb = static_cast<uint16_t const*>(thumbnail);
    // 5: the gamut-boundary ratio.
    if (!meta->gamutRatioEnable)
      out->gamutRatio = 0;
    else if (!bIsolated && thumb && thumbnailStride >= kLTMThumbComponents)
      out->gamutRatio = gamutBoundaryRatio(thumb, thumbnailStride, 0, meta->thumbHalfRange != 0);
    // 6: the thumbnail's highlight statistics, on frames without statistics
    // too. 7: neutral curves without statistics.
    bool stats = thumb && thumbnailStride >= kLTMThumbComponents &&
                 calculateThumbRGB(thumb, thumbnailStride, 0, meta->thumbHalfRange != 0, meta->thumbMaxGain,
                                   meta->thumbLumaGain);
    // The tone steps read both histogram buffers, so missing either one selects the neutral path.
    if (meta->statsInvalid || !blockHistograms || !imageHistograms) stats = false;
    if (!stats) {
      mGlobalCurve[0] = 0;
      for (int k = 1; k < kLTMKnots; ++k) mGlobalCurve[k] = k / 32.0f;
    } else {
      bAllFilterBuffersInitialized = true;
      ToneFrame f{};
      f.rgb = rgb;
      // The order is fixed. ToneFlare divides by the total gain set here, ToneTargets needs the
      // flare, ToneAdaptation blends the target slopes and ToneLowerBounds reads the shadow ramp.
      // ToneGlobalAllocation then yields the gains and bounds that the block curves start from.
      ToneGains(f, meta, thumb, thumbnailStride);
      ToneContentWeight(f);
      ToneFlare(f, meta, imageHistograms);
      ToneTargets(f, meta);
      ToneAdaptation(f);
      ToneLowerBounds(f);
      ToneGlobalAllocation(f);
      ToneBlockCurves(f, meta, blockHistograms, imageHistograms);
    }
    // 23
    GlobalLutOutput(meta, stats, out);
    // 24: colour matrix and its weight map.
    if (meta->ccmEnable) ColourMatrix(meta, faces);
    // 25
    if (!meta->globalOnly) std::memcpy(mPrevGlobalCurve, mGlobalCurve, sizeof mPrevGlobalCurve);
    // 26
    LocalLutOutput(meta, stats, rho, out);
  }
  // 27: the gain table, once after each reset.
  if (!bGainLutWritten) {
    for (uint16_t& g : out->gainLut) g = 0x4000;
    out->gainLutWritten = 1;
    bGainLutWritten = true;
  } else {
    // Later frames leave gainLut untouched, so the receiver has to keep the table it was given
    // first.
    out->gainLutWritten = 0;
  }
  // Tells the next frame that it follows an isolated one. The flag itself has to be cleared here,
  // because Process only sets it on entry.
  bPrevIsolated = bIsolated;
  bIsolated = false;
  return true;
}

// 8-10: gains and the smoothing kernel, the global histogram, the scene
// luminance.
void CLTMCoreLTM51::ToneGains(ToneFrame& f, sImageMetaData const* meta, uint16_t const* thumb,
                              uint32_t thumbnailStride) {
  LTCParams& p = *mpParams;
  p.totalGain = meta->exposureGain * meta->digitalGain * meta->gainCap * meta->adaptationGain;
  // Held at 1 or more, so 32 / gain stays within 32 bins; the kernel and the flare scaling use the
  // unlimited total.
  p.gain = p.totalGain > 1 ? p.totalGain : 1.0f;
  // The side taps shrink as the gain grows and the three taps sum to 1. A total gain of 1 gives
  // 2^-1.8001, about 0.287, and a centre of 0.426, which agrees with the defaults from the reset.
  float const a = std::exp2(-0.435f * p.totalGain - 1.3651f);
  p.kernel[0] = a, p.kernel[1] = 1 - 2 * a, p.kernel[2] = a;
  f.gain = p.gain;
  generateGlobalHistFromThumbnail(thumb, static_cast<uint16_t>(thumbnailStride), 0, meta->thumbHalfRange != 0,
                                  meta->thumbLumaGain, meta->exposureGain);
  mPrevSceneLum = mSceneLum;
  // The floor, 7 after a reset, keeps B positive for the power in ToneAdaptation.
  f.B = meta->sceneLuminance > p.lumMin ? static_cast<float>(meta->sceneLuminance) : p.lumMin;
  mSceneLum = f.B;
  // With the reset limits of 4 and 1023, B = 300 gives 296 / 1019 = 0.29.
  f.t = Clamp((f.B - p.lumLow) / (p.lumHigh - p.lumLow), 0, 1);
}

// 11: content weight from the entropy of H2.
void CLTMCoreLTM51::ToneContentWeight(ToneFrame& f) const {
  f.e = 1.0f;
  if (f.rgb) return;
  double sum = 0;
  for (int i = 0; i < kLTMBins; ++i) {
    double const pr = mH2[i];
    // Sums minus the entropy in bits, with bins 0 to 4 pushed a further 5 to 1 down so that dark
    // content scores higher. Empty bins are skipped, as log2(0) is minus infinity.
    if (pr > 0) sum += pr * (std::log2(pr) + (i < 5 ? -5 + i : 0));
  }
  float const sv = static_cast<float>(1 - sum);
  // A total weight of 1 in bin 10 gives sum 0, sv 1 and e = 0.1; the same weight in bin 0 gives
  // sum -5, sv 6 and e held at 1.
  f.e = Clamp((sv - 0.8f) * 0.5f, 0, 1);
}

// 12-13: scene flare and its position in 32-bin units.
void CLTMCoreLTM51::ToneFlare(ToneFrame& f, sImageMetaData const* meta, void const* imageHistograms) {
  LTCParams& p = *mpParams;
  f.f0 = 0, f.f1 = 0, f.f2 = 0;
  calculateSceneFlare(imageHistograms, &f.f0, &f.f1, &f.f2, 1.0f, meta->temporalWeight, f.rgb);
  float const rest = meta->digitalGain * meta->gainCap * meta->adaptationGain;
  float F;
  float const fb = static_cast<float>(p.flareBins);
  // A frame metered with no gain at all gives the flare its bound.
  if (!f.rgb) {
    // Since totalGain is exposureGain times rest, this amounts to f0 / exposureGain: a flare of 6
    // bins at exposure gain 4 becomes 1.5.
    F = p.totalGain > 0 ? f.f0 / p.totalGain * rest : fb;
    // Written as a negated comparison so that a NaN takes the bound as well.
    if (!(F <= fb)) F = fb;
  } else {
    // Capped in the frame itself, so generateRGBToneCurve later gets the capped value; the other
    // branch keeps f0 as measured.
    if (f.f0 > fb) f.f0 = fb;
    F = p.totalGain > 0 ? f.f0 / p.totalGain * rest : 16;
    if (!(F <= 16)) F = 16;
    // The factor is held to 1, so a reference above lumHigh changes nothing.
    if (meta->flareStrengthLimit) f.f1 = f.f1 * std::fmin(1.0f, meta->flareStrengthRef / p.lumHigh);
  }
  if (F < 0) F = 0;
  f.F = F;
}

// 14-18: the scaled global LUT, the perceptual range and the target
// slopes, the highlight gains, the bin multipliers and the shadow ramp.
void CLTMCoreLTM51::ToneTargets(ToneFrame& f, sImageMetaData const* meta) {
  LTCParams& p = *mpParams;
  bool const rgb = f.rgb;
  float const gain = f.gain, B = f.B, t = f.t, f0 = f.f0, f1 = f.f1, f2 = f.f2;
  // 14: scaled global LUT.
  float const c = std::fmin(1.0f, std::fmin(1.0f, 4 * mH2[0]) * (gain - 1) * 0.125f * mDarkRatio) * t;
  // c is 0 at gain 1 and rises with each further unit of gain; it is held to 1 before the scene
  // position t scales it.
  makeScaleGlobLUT(f.F, f1, c, 0, t);
  // 15: perceptual range and the global target slopes.
  float L, L0;
  if (rgb) {
    L = B / 3.14f, L0 = L * p.rgbOffsetScale;
  } else {
    // Bright scenes adapt to their own luminance and dark ones to adaptLum, with t as the mix.
    L = t * B + (1 - t) * p.adaptLum;
    L0 = t * std::fmin(std::fmin(1.0f, f0 * f1) * (f0 / 32) * B, f2 * p.highlightLumScale) + (1 - t) * p.adaptOffset;
  }
  perceptualAdp2(L * p.totalGain, L0, L / 32, mH2, mGlobalTarget);
  f.L = L;
  // 16: highlight gains and the block target slopes.
  float ha, hb;
  if (rgb) {
    hb = ((p.excessSlopeGain - 1) * t + 1) / gain;
    ha = (p.baseSlopeGain - 1) * ((1 - f2) * p.rgbHighlightWeight + 1) * t + 1;
    // With the reset values this runs from 0.25 for a dark scene to 0.5 for a bright one.
    p.curveExponent = p.curveExponentHigh * t + (1 - t) * p.curveExponentLow;
  } else {
    // q falls from 1.1 to 1 as g2 goes from 0 to 1. With the reset gains, ha is then 1.1 at g2 = 0
    // and 1.2 at g2 = 1.
    float const g2 = std::fmin(1.0f, f2 * gain), q = (1 - g2) / 10 + 1;
    ha = std::fmax(1.0f, p.baseSlopeGain * g2) * q;
    hb = std::fmax(1.0f, p.excessSlopeGain * g2) / gain * q;
  }
  calculateHighlightSceneModel(L, ha, hb);
  f.ha = ha;
  // 17
  if (meta->binGainEnable)
    for (int i = 0; i < kLTMBins; ++i) mGlobalTarget[i] *= mBinMultipliers[i], mBlockTarget[i] *= mBinMultipliers[i];
  // 18: shadow ramp.
  float const n = std::fmin(32.0f, 32 / gain);
  int const nf = static_cast<int>(std::floor(n));
  // Gain 5 gives n = 6.4: bins 0 to 5 hold 1, bin 6 holds 0.4 and the rest 0.
  for (int i = 0; i < kLTMBins; ++i) mShadowRamp[i] = i < nf ? 1.0f : 0.0f;
  // At gain 1, nf is 32, one past the last bin, so there is no partial bin to write.
  if (n < 32 && nf < kLTMBins) mShadowRamp[nf] = n - nf;
  f.n = n, f.nf = nf;
}

// 19: adaptation blend towards the perceptual steps.
void CLTMCoreLTM51::ToneAdaptation(ToneFrame const& f) {
  if (f.rgb) return;
  LTCParams& p = *mpParams;
  float const gain = f.gain, n = f.n;
  int const nf = f.nf;
  float const g = std::fmin(1.0f, std::pow(f.B / p.lumRef, p.lumExponent));
  // The share of the targets that is kept; at 1 or more they stay as they are. B = 75 against
  // lumRef 300 gives g = 0.25^0.6 = 0.435, so e = 1 and ha = 1.1 keep 48 percent.
  float const w = f.e * f.ha * g;
  if (w < 1) {
    float D[kLTMBins];
    for (int j = 0; j < kLTMBins; ++j) D[j] = mPerceptual[j + 1] - mPerceptual[j];
    int const m = nf;
    // In the first nf bins the step is raised to at least what PA gives across the bin with the
    // gain applied; fmin holds its argument to 1.
    for (int k = 0; k < m && k < kLTMBins; ++k)
      D[k] = std::fmax(D[k], PA(std::fmin(1.0f, (k + 1) / 32.0f * gain)) - PA(std::fmin(1.0f, k / 32.0f * gain)));
    // For m of 31 or 32 the index m + 1 would run past the last bin.
    if (m <= 30) D[m + 1] = D[m + 1] * (1 - (n - m));
    for (int j = 0; j < kLTMBins; ++j) {
      mBlockTarget[j] = w * mBlockTarget[j] + (1 - w) * D[j];
      mGlobalTarget[j] = w * mGlobalTarget[j] + (1 - w) * D[j];
    }
  }
}

// 20: lower bounds.
void CLTMCoreLTM51::ToneLowerBounds(ToneFrame& f) const {
  float* const Wg = f.Wg;
  float const F = f.F, f1 = f.f1;
  // Mid grey in bins before the gain. At gain 1 and midGrey 0.2 this is 6.4: bins 0 to 5 take the
  // full ramp, bin 6 takes 0.4 of it and the rest stay 0.
  float const c2 = (32 / f.gain) * mpParams->midGrey;
  int const c2f = static_cast<int>(std::floor(c2)), c2c = static_cast<int>(std::ceil(c2));
  for (int i = 0; i < kLTMBins; ++i) Wg[i] = i < c2f ? mShadowRamp[i] : 0.0f;
  if (c2f < kLTMBins && c2c > c2f) Wg[c2f] = (c2 - c2f) * mShadowRamp[c2f];
  int const Ff = static_cast<int>(std::floor(F));
  float const Fr = F - Ff;
  if (!f.rgb) {
    // Flare takes the fraction f1 off the bins wholly below F and a share off the bin F falls in.
    // F = 1.5 with f1 = 0.4 scales bin 0 by 0.6 and bin 1 by 0.8.
    for (int i = 0; i < Ff && i < kLTMBins; ++i) Wg[i] *= (1 - f1);
    if (F > 0 && Ff < kLTMBins) Wg[Ff] = (1 - Fr * f1) * Wg[Ff];
  }
}

// 21: global allocation.
void CLTMCoreLTM51::ToneGlobalAllocation(ToneFrame& f) {
  LTCParams& p = *mpParams;
  float* const Wg = f.Wg;
  float const F = f.F, f1 = f.f1;
  int const Ff = static_cast<int>(std::floor(F));
  float const Fr = F - Ff;
  // Takes Wg as ToneLowerBounds left it, so the rewriting below has to come afterwards.
  brightnessAllocTone(mGlobalCurve, mGlobalGains, mShadowRamp, mH1, false, mHiMeanLevel, mHiMeanLum,
                      p.curveExponent, mGlobalTarget, Wg);
  if (!f.rgb) {
    float const* G = mGlobalGains;
    // Plain gains go in first and the flare reduction over them; the other order would lose it.
    // The values are assigned from G rather than multiplied into Wg, so the reduction
    // ToneLowerBounds made does not count twice.
    for (int i = 0; i < p.flareBins && i < kLTMBins; ++i) Wg[i] = G[i];
    for (int i = 0; i < Ff && i < kLTMBins; ++i) Wg[i] = G[i] * (1 - f1);
    if (F > 0 && Ff < kLTMBins) Wg[Ff] = (1 - Fr * f1) * G[Ff];
    updateGlobalLUTWithFlareSubtraction(mGlobalCurve, F, f1, f.t);
  } else {
    // Rescales the bounds from block to global target slopes; a block slope of 0 leaves its bound
    // alone instead of dividing by it.
    for (int j = 0; j < kLTMBins; ++j)
      if (mBlockTarget[j] != 0) Wg[j] = Wg[j] * mGlobalTarget[j] / mBlockTarget[j];
  }
}

// 22: block curves; the global curve is their mean.
void CLTMCoreLTM51::ToneBlockCurves(ToneFrame& f, sImageMetaData const* meta, void const* blockHistograms,
                                    void const* imageHistograms) {
  sLTMCoreState& s = *mpState;
  LTCParams& p = *mpParams;
  int const nx = s.blocksX2, ny = s.blocksY2;
  // Row-major blocks of kLTMBins floats each, so the buffer must hold nx * ny * kLTMBins values.
  auto const* hist = static_cast<float const*>(blockHistograms);
  // Becomes the accumulator for the mean, replacing the curve that ToneGlobalAllocation left here.
  std::memset(mGlobalCurve, 0, sizeof mGlobalCurve);
  float scratch[kLTMBins];
  for (int r = 0; r < ny; ++r)
    for (int cc = 0; cc < nx; ++cc) {
      int const b = r * nx + cc;
      brightnessAllocTone(mNewBlock[b], scratch, mGlobalGains, hist + b * kLTMBins, true, mBlockHiLevel[r][cc],
                          mBlockHiLum[r][cc], p.curveExponent, mBlockTarget, f.Wg);
      // Starts at 1, so the first knot of the mean stays exactly 0.
      for (int k = 1; k < kLTMKnots; ++k) mGlobalCurve[k] += mNewBlock[b][k];
    }
  float const blocks = static_cast<float>(nx * ny);
  // The grid check in Init and Reset guarantees at least one block, so the divisor is not 0.
  for (float& v : mGlobalCurve) v /= blocks;
  // Follows the averaging, so the global curve is the mean of the block curves before smoothing.
  levelSmooth(&mNewBlock[0][0], &p, false);
  if (f.rgb) {
    generateRGBToneCurve(mRgbCurve, &mNewBlock[0][0], imageHistograms, f.F, f.f0, f.f2, f.f1, f.t);
    if (meta->hlgEnable) modifyGlobalCurvesForHLGEncoding(mScaledGlobLut, mRgbCurve);
  }
}

// 24: colour matrix and its weight map.
void CLTMCoreLTM51::ColourMatrix(sImageMetaData const* meta, fdLTMMetaData const* faces) {
  float m[9];
  for (int i = 0; i < 9; ++i) {
    uint16_t const v = meta->ltmCcm[i];
    // Bit 15 marks a negative value in ones' complement: 61439 - 65535 = -4096, which is -1.0.
    // LocalLutOutput writes its coefficients in the same form.
    m[i] = static_cast<float>((v & 0x8000) ? static_cast<int32_t>(v) - 65535 : static_cast<int32_t>(v)) / 4096.0f;
  }
  uint16_t const refR = meta->slowSyncFlash ? meta->flashWbGainR : meta->ccmRefWbGainR;
  uint16_t const refB = meta->slowSyncFlash ? meta->flashWbGainB : meta->ccmRefWbGainB;
  // A white-balance gain of 0 would divide by 0: no white-point change.
  float const ratioR = meta->wbGain[0] ? static_cast<float>(refR) / meta->wbGain[0] : 1.0f;
  float const ratioB = meta->wbGain[3] ? static_cast<float>(refB) / meta->wbGain[3] : 1.0f;
  ccmWithNewWhitePoint(m, ratioR, ratioB);
  if (meta->slowSyncFlash)
    calculateSpatialCCMWeightMapForSlowSyncFlash(meta->flashWeightMap);
  else
    calculateSpatialCCMWeightMap(faces, static_cast<uint16_t>(meta->ccmStrength), 0);
}

// Writes the global LUT and the RGB tone curve as 16-bit values. With statistics the LUT is
// blended over time, while an isolated frame goes out unblended and leaves the history as it was.
// Without them both outputs get fixed curves.
void CLTMCoreLTM51::GlobalLutOutput(sImageMetaData const* meta, bool stats, sLTMMetaData* out) {
  bool const rgb = meta->rgbToneCurveEnable != 0;
  auto q16 = [](float v) { return static_cast<uint16_t>(Clamp(v * 65535.0f, 0, 65535)); };
  if (stats) {
    float const w = meta->temporalWeight / 256.0f;
    for (int i = 0; i < kLTMLutEntries; ++i) {
      float v;
      if (!bIsolated) {
        v = w * mGlobLutState[i] + (1 - w) * mScaledGlobLut[i];
        mGlobLutState[i] = v;
      } else {
        v = mScaledGlobLut[i];
      }
      // The history above advances even when no destination is given.
      if (out->globalLut) out->globalLut[i] = q16(v);
      if (rgb) {
        float value;
        if (bIsolated) {
          value = mRgbCurve[i];
        } else if (meta->rgbToneCurveState == 2) {
          // State 2 repeats the curve stored by the last ordinary frame in another state, so the
          // output holds still.
          value = mRgbCurveKept[i];
        } else {
          value = mRgbCurve[i];
          mRgbCurveKept[i] = value;
        }
        if (out->rgbToneCurve) out->rgbToneCurve[i] = q16(value);
        out->rgbToneCurveWritten = 1;
      }
    }
  } else if (out->globalLut) {
    for (int i = 0; i < 256; ++i) out->globalLut[i] = static_cast<uint16_t>(i * 256);
    // 256 * 256 does not fit in 16 bits and would wrap to 0.
    out->globalLut[256] = 65535;
  }
  // Comes after the measured curve and replaces it when the state is 0; mRgbCurveKept still holds
  // the measured one for a later frame in state 2.
  if (rgb && (meta->rgbToneCurveState == 0 || !stats)) {
    if (out->rgbToneCurve) {
      for (int i = 0; i < 256; ++i) {
        float const v = i / 256.0f;
        // The HLG curve in its two pieces, square root below 1/12 and logarithm above, which meet
        // near 0.5.
        float const y = meta->hlgEnable
                            ? (v < 0.0833f ? std::sqrt(3 * v) : 0.1788327693939209f * std::log(12 * v - 0.2847f) + 0.5598999857902527f)
                            : mCurveA[i];
        out->rgbToneCurve[i] = target::SatCast<uint16_t>(y * 65535.0f);
      }
      out->rgbToneCurve[256] = 65535;
    }
    out->rgbToneCurveWritten = 1;
  }
}

// Writes one cell per block, then fills the border around them. A cell holds 33 curve values and,
// with the matrix on, 27 coefficient words. The table needs ny + 3 rows of rowBytes: one border
// row above the blocks and two below.
void CLTMCoreLTM51::LocalLutOutput(sImageMetaData const* meta, bool stats, float rho, sLTMMetaData* out) {
  sLTMCoreState const& s = *mpState;
  int const nx = s.blocksX2, ny = s.blocksY2;
  bool const ccm = meta->ccmEnable != 0;
  int const E = ccm ? 60 : 33;
  uint32_t const rowBytes = s.rowBytes;
  float const w = meta->temporalWeight / 256.0f;
  bool const global = meta->globalOnly != 0;
  uint16_t* const lut = out->localLut;
  // Rows step in bytes because of the alignment padding, cells in 16-bit entries.
  auto slot = [&](uint16_t* table, int row, int col) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(table) + rowBytes * row) + E * col;
  };
  if (lut) {
    for (int r = 0; r < ny; ++r)
      for (int c = 0; c < nx; ++c) {
        int const b = r * nx + c;
        uint16_t* const entry = slot(lut, r + 1, c + 1);
        if (stats) {
          float const* fresh = global ? mGlobalCurve : mNewBlock[b];
          float const* prev = global ? mPrevGlobalCurve : mPrevBlock[b];
          entry[0] = 0;
          mBlend[0] = 0;
          for (int k = 1; k < kLTMKnots; ++k) {
            float v;
            if (bIsolated) {
              v = fresh[k];
            } else {
              // Reads the previous curve at the level the same light had under the previous
              // exposure: with rho 0.5, knot 16 looks up the old knot 8. The limit of 32 is the
              // last knot.
              float const q = std::fmin(rho * k, 32.0f);
              float const pv = Lookup(prev, mKnotIndex, kLTMKnots, q);
              v = pv * w + fresh[k] * (1 - w);
              mBlend[k] = v;
            }
            entry[k] = static_cast<uint16_t>(Clamp(v * 65535.0f, 0, 65535));
          }
          // The top knot is pinned to full scale whatever the blend gave, and the history gets the
          // same end value.
          entry[32] = 65535;
          mBlend[32] = 1.0f;
          // Keeps the blended floats rather than the 16-bit entries, so truncation does not build
          // up from frame to frame.
          if (!bIsolated) std::memcpy(mPrevBlock[b], mBlend, sizeof mBlend);
        } else {
          entry[0] = 0;
          // A linear ramp, 32767 at knot 16. The previous curves are left alone for the next frame
          // with statistics.
          for (int k = 1; k < 32; ++k) entry[k] = static_cast<uint16_t>(k / 32.0f * 65535.0f);
          entry[32] = 65535;
        }
        if (ccm) {
          // The flash weight map applies as it is; the other one is scaled by ccmStrength, where
          // 256 means full strength.
          float const wc = meta->slowSyncFlash ? mFaceWeight[r][c] : mFaceWeight[r][c] * meta->ccmStrength / 256.0f;
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
              float value = wc * static_cast<float>(mCcm[i][j]);
              // Mixes the matrix with the identity by wc: a diagonal 6144 at wc 0.5 gives 3072 +
              // 2048 = 5120, or 1.25.
              if (i == j) value += (1 - wc) * 4096.0f;
              int32_t const v = target::SatCast<int32_t>(value);
              // Negative coefficients in ones' complement: 65535 - |v|.
              // (In 32-bit unsigned arithmetic: the most negative coefficient has no
              // integer one below it.)
              uint32_t const bits = static_cast<uint32_t>(v);
              uint16_t const word = static_cast<uint16_t>(v >= 0 ? bits : bits - 1u);
              // Each coefficient fills three words in a row: i = 1, j = 2 starts at 33 + 9 + 6 =
              // 48 and covers 48 to 50.
              uint16_t* const e = entry + 33 + 9 * i + 3 * j;
              e[0] = e[1] = e[2] = word;
            }
        }
      }
    // Waits until the blocks are done, because in global mode each of them reads mPrevGlobalCurve;
    // an earlier update would blend later blocks twice.
    if (stats && global && !bIsolated) std::memcpy(mPrevGlobalCurve, mBlend, sizeof mBlend);
    // Border replication: columns, then rows.
    size_t const bytes = sizeof(uint16_t) * E;
    // Columns go first so that the row copies below pick up the finished side cells and fill the
    // corners too.
    for (int r = 1; r <= ny; ++r) {
      std::memcpy(slot(lut, r, 0), slot(lut, r, 1), bytes);
      std::memcpy(slot(lut, r, nx + 1), slot(lut, r, nx), bytes);
      std::memcpy(slot(lut, r, nx + 2), slot(lut, r, nx), bytes);
    }
    // Covers the cells only; the alignment padding at the end of a row is not written.
    size_t const row = bytes * (nx + 3);
    std::memcpy(slot(lut, 0, 0), slot(lut, 1, 0), row);
    std::memcpy(slot(lut, ny + 1, 0), slot(lut, ny, 0), row);
    std::memcpy(slot(lut, ny + 2, 0), slot(lut, ny, 0), row);
  }
  // This is the current frame's curve before any temporal blending, unlike the cells above.
  if (out->globalLtc)
    for (int k = 0; k < kLTMKnots; ++k) out->globalLtc[k] = target::SatCast<uint16_t>(mGlobalCurve[k] * 65535.0f);
  // Runs last, since it takes the local table with its border already filled.
  if (lut && out->bracketLut) calcBracketHDR_LTC(rowBytes, lut, out->bracketLut, meta->bracketParam, ccm);
}

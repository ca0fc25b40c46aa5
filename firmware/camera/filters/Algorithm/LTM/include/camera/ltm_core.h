// The local tone-mapping core: once per frame it turns the statistics
// thumbnail, the per-block luminance histograms, the four image histograms,
// the frame's record and the faces into the tables the ISP's local
// tone-mapping block applies: up to 8 x 6 block curves of 33 knots (each
// optionally followed by a 3 x 3 colour matrix), a neutral bracket copy,
// the global curve, the global LUT, the RGB tone curve and the gain table.
//
// Everything runs in single-precision float on arrays inside the object;
// nothing is allocated after construction. The two heap records of the
// core are checked: without them the core stays in bypass (mode 255).
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/fd_proc_types.h"
#include "camera/ltm_block_grid.h"

enum eLTMMode : uint32_t {
  kLTMModeBypass = 255,
};

struct sLTMConfigureParams {
  uint8_t bytes[2];
};

struct sLTMStateParams {
  uint32_t words[4];
};

constexpr int kLTMMaxBlocksX = 8;
constexpr int kLTMMaxBlocksY = 6;
constexpr int kLTMMaxBlocks = kLTMMaxBlocksX * kLTMMaxBlocksY;
constexpr int kLTMKnots = 33;
constexpr int kLTMBins = 32;
constexpr int kLTMLutEntries = 257;
constexpr int kLTMMaxFaces = 10;
constexpr int kLTMImageHistBins = 256;
// Local LUT table: at most ny + 3 = 9 rows of 1344 bytes.
constexpr uint32_t kLTMMaxRowBytes = 1344;
constexpr uint32_t kLTMLocalLutBytes = 9 * kLTMMaxRowBytes;
// Samples of the statistics thumbnail: luminance, red, green, blue, tone.
constexpr uint32_t kLTMThumbComponents = 5;

struct sLTMCoreState {
  uint32_t mode;
  uint32_t rowBytes;
  uint16_t width, height;
  uint16_t blocksX, blocksY;
  uint16_t thumbCellWidth, thumbCellHeight;
  uint16_t blockWidth, blockHeight;
  uint16_t blocksX2, blocksY2;
  uint16_t thumbWidth, thumbHeight;
  uint32_t phaseX, phaseY;
  uint16_t maxValue;
};

struct LTCParams {
  uint16_t width, height;
  uint16_t thumbHeight, thumbWidth;
  uint16_t blocksY, blocksX;
  float totalGain, gain;
  float highlightDesat, meanBlend;
  float curveExponent, curveExponentHigh, curveExponentLow;
  float lumLow, lumHigh;
  int32_t smoothPasses, reserved8;
  float baseSlopeGain, excessSlopeGain, slopeLimit, reserved1;
  float flareThreshold;
  uint16_t flareBins;
  float lumRef, lumExponent, lumMin, highlightLumScale;
  float adaptLum, adaptOffset;
  float perceptualMax;
  float kernel[3];
  float darkRatio;
  float midGrey;
  float rgbOffsetScale, rgbHighlightWeight;
};

// The frame's record, built by the driver.
struct sImageMetaData {
  uint16_t bracketParam;
  uint16_t wbGain[4];  // R, Gr, Gb, B
  uint16_t sceneLuminance;
  float exposureGain;
  uint16_t temporalWeight;  // 256 = 1.0
  float digitalGain;
  uint8_t isolatedFrame;
  uint8_t binGainEnable;
  uint8_t thumbHalfRange;
  uint16_t ccmRefWbGainR, ccmRefWbGainB;
  uint16_t ltmCcm[9];  // 4096 = 1.0, top bit set: value - 65535
  uint32_t ccmStrength;
  uint8_t ccmEnable;
  uint8_t slowSyncFlash;
  uint16_t flashWbGainR, flashWbGainB;
  uint16_t flashWeightMap[256];  // 16 x 16, 1024 = 1.0
  uint64_t exposureProduct;
  uint32_t gamutRatioEnable;
  uint8_t statsInvalid;
  uint16_t thumbMaxGain, thumbLumaGain;  // 256 = 1.0
  uint8_t rgbToneCurveEnable;
  uint32_t rgbToneCurveState;  // 0 default curve, 2 repeat the kept curve, else new
  float gainCap;
  float adaptationGain;
  uint16_t flareStrengthRef;
  uint8_t flareStrengthLimit;
  uint8_t hlgEnable;
  uint8_t globalOnly;
  uint32_t frameCounter;  // written by the driver, not read by the core
};

// The face-detection process descriptor (camera/fd_proc_types.h): here
// word 8 is the largest face or -1.

struct sLTMFaceRect {
  int32_t x, y;
  uint32_t width, height;
};

struct fdLTMMetaData {
  sCIspFDProcDescr descr;
  sLTMFaceRect faces[kLTMMaxFaces];
  int32_t FaceCount() const { return static_cast<int32_t>(descr.words[6]); }
};
static_assert(sizeof(fdLTMMetaData) == 212, "face data of the core");

// The output record; the driver points the tables into its output buffer.
// It lies in the buffer at the byte positions the algorithm control reads
// the LTM data at (camera/ltm_types.h checks each): the reserved areas
// are written by neither the core nor the driver.
struct sLTMMetaData {
  uint16_t* localLut;
  uint8_t reserved[8];
  uint16_t* bracketLut;
  uint16_t* globalLtc;
  uint16_t* globalLut;
  uint16_t* rgbToneCurve;
  uint32_t rowBytes;
  uint32_t mode;
  uint16_t blockWidth, blockHeight;
  uint16_t phaseX, phaseY;
  uint8_t reserved2[2];
  uint16_t lutScale;  // the compensation gain's scale, 1024
  uint8_t lutReserved;
  uint16_t gainLut[kLTMLutEntries];  // 16384 = 1.0
  uint8_t gainLutWritten;
  uint8_t reserved3[163];
  uint16_t bracketParam;  // driver
  uint16_t blocksX, blocksY;
  uint16_t frameValue;  // driver
  uint16_t frameFlags;  // driver
  uint16_t frameFlagsZero;  // driver: 0
  uint16_t gamutRatio;  // x 10
  uint8_t reserved4[2];
  uint16_t temporalWeight;  // driver
  float frameGain;  // driver
  uint64_t exposureProduct;  // driver
  float exposureGain;  // driver
  uint8_t reserved5[4];
  float driverGain;  // driver
  uint8_t rgbToneCurveWritten;
};

class CLTMCoreLTM51 {
 public:
  // The core lives in the system's heap like the driver that owns it.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  explicit CLTMCoreLTM51(char const* name);
  virtual ~CLTMCoreLTM51();
  CLTMCoreLTM51(CLTMCoreLTM51 const&) = delete;
  CLTMCoreLTM51& operator=(CLTMCoreLTM51 const&) = delete;

  virtual int Init(uint16_t width, uint16_t height, eLTMMode mode);
  virtual int Reset(uint16_t width, uint16_t height);
  virtual int Reset();
  virtual int DeInit();
  virtual int Configure(sLTMConfigureParams const* params);
  virtual int GetStates(sLTMStateParams* states);
  // The lens-shading record is accepted and not read. False when nothing
  // was computed: the core is not initialised (its caller marks the
  // output failed).
  virtual bool Process(sImageMetaData const* meta, fdLTMMetaData const* faces, void const* thumbnail,
                       void const* blockHistograms, void const* imageHistograms, uint32_t thumbnailStride,
                       void const* lensShading, sLTMMetaData* out);
  virtual void SetMode(eLTMMode mode);
  virtual void setFOVCoordinates(float const corners[4][2]);
  virtual bool AreAllFilterBuffersInitialized() const { return bAllFilterBuffersInitialized; }

  bool Process(sImageMetaData const* meta, fdLTMMetaData const* faces, void const* thumbnail,
               void const* blockHistograms, void const* imageHistograms, uint32_t thumbnailStride,
               sLTMMetaData* out);

  static sLTMBlockGrid GetLTMBlockSize(uint32_t width, uint32_t height);
  static uint16_t ComputeLUTOutAlignedWidth(uint16_t entries, uint16_t alignment);

  // The steps, public for their tests.
  // f looked up at x on the axis a (n entries): linear between the two
  // entries around x, f[0] at or below a[0], f[n - 1] at or above a[n - 1].
  static float Lookup(float const* f, float const* a, int n, float x);
  static void interpLTC(float const* x, float const* y, float const* xq, float* out);
  static void interpolate(float const* x, float const* y, int n, float const* xq, float* yq, int nq);
  static void makeScaleGTC(float* out, float const* in, float s, float k);
  static float PerceptualResponse(float adapt, float test);
  void perceptualAdp(float L, float L0, float const* weights, float* out, bool differences) const;
  void perceptualAdp2(float L, float L0, float step, float const* histogram, float* out) const;
  static void scaleToFitRange(float* alloc, float* gains, float const* hi, float const* init, float const* w, int n,
                              float target);
  void brightnessAllocTone(float* curve, float* gainsOut, float* hi, float const* histogram, bool block, float level,
                           float anchor, float exponent, float* target, float const* lower);
  static void levelSmooth(float* curves, LTCParams const* params, bool strong);
  void calcBracketHDR_LTC(uint32_t rowBytes, uint16_t const* localLut, uint16_t* bracketLut, uint16_t param,
                          bool ccm) const;
  uint16_t gamutBoundaryRatio(uint16_t const* thumbnail, uint32_t stride, uint16_t temporalWeight, bool halfRange);
  void ccmWithNewWhitePoint(float const* m, float ratioR, float ratioB);
  void calculateSpatialCCMWeightMap(fdLTMMetaData const* faces, uint16_t strength, uint16_t temporalWeight);
  void calculateSpatialCCMWeightMapForSlowSyncFlash(uint16_t const* flashMap);
  bool calculateThumbRGB(uint16_t const* thumbnail, uint32_t stride, uint16_t temporalWeight, bool halfRange,
                         uint16_t maxGain, uint16_t lumaGain);
  void generateGlobalHistFromThumbnail(void const* thumbnail, uint16_t stride, uint16_t temporalWeight,
                                       bool halfRange, uint16_t lumaGain, float exposureGain);
  void calculateSceneFlare(void const* histograms, float* level, float* strength, float* p99, float s,
                           uint16_t temporalWeight, bool rgbMode);
  void calculateHighlightSceneModel(float L, float a, float b);
  void makeScaleGlobLUT(float F, float f1, float c, uint16_t temporalWeight, float t);
  void updateGlobalLUTWithFlareSubtraction(float* globalCurve, float F, float f1, float t);
  void generateRGBToneCurve(float* out, float const* blockCurves, void const* histograms, float F, float f0, float f2,
                            float f1, float t);
  void modifyGlobalCurvesForHLGEncoding(float* globalLut, float* rgbToneCurve);

  // Read-only views for tests and the driver.
  bool Initialized() const { return bInitialized; }
  sLTMCoreState const* State() const { return mpState; }
  LTCParams const* Params() const { return mpParams; }
  float const* PerceptualCurve() const { return mPerceptual; }
  float const* InversePerceptual() const { return mInvPerceptual; }
  float const* GlobalCurve() const { return mGlobalCurve; }
  float const* PreviousBlockCurve(int block) const { return mPrevBlock[block]; }
  float const* NewBlockCurve(int block) const { return mNewBlock[block]; }
  float const* ScaledGlobalLut() const { return mScaledGlobLut; }
  float const* H1() const { return mH1; }
  float const* H2() const { return mH2; }
  float const* HistogramCurve() const { return mHistCurve; }
  float DarkRatio() const { return mDarkRatio; }
  float HighlightMeanLevel() const { return mHiMeanLevel; }
  float HighlightMeanLum() const { return mHiMeanLum; }
  float BlockHighlightLevel(int r, int c) const { return mBlockHiLevel[r][c]; }
  float BlockHighlightLum(int r, int c) const { return mBlockHiLum[r][c]; }
  float FaceWeight(int r, int c) const { return mFaceWeight[r][c]; }
  int32_t Ccm(int i, int j) const { return mCcm[i][j]; }
  float FlareLevel() const { return mFlareLevel; }
  float FlareStrength() const { return mFlareStrength; }
  float const* ShadowRamp() const { return mShadowRamp; }
  float const* GlobalTarget() const { return mGlobalTarget; }
  float const* BlockTarget() const { return mBlockTarget; }
  float LastExposureRatio() const { return mLastExposureRatio; }
  float LutAt(float const* f, float x) const;  // f looked up on the LUT axis i/256
  static float const* DefaultCurveA();
  static float const* DefaultCurveB();

 private:
  void LTMInit_LTM51(uint16_t width, uint16_t height, eLTMMode mode);
  void LTMReset_LTM51(uint16_t width, uint16_t height);
  float PA(float x) const;
  // The temporal rule of the stored statistics.
  void Temporal(float* stored, float* saved, float const* fresh, int n, uint16_t temporalWeight) const;
  // The steps of a frame's tone curves (Process), in order; ToneFrame
  // holds what they hand on.
  struct ToneFrame;
  void ToneGains(ToneFrame& f, sImageMetaData const* meta, uint16_t const* thumb, uint32_t thumbnailStride);
  void ToneContentWeight(ToneFrame& f) const;
  void ToneFlare(ToneFrame& f, sImageMetaData const* meta, void const* imageHistograms);
  void ToneTargets(ToneFrame& f, sImageMetaData const* meta);
  void ToneAdaptation(ToneFrame const& f);
  void ToneLowerBounds(ToneFrame& f) const;
  void ToneGlobalAllocation(ToneFrame& f);
  void ToneBlockCurves(ToneFrame& f, sImageMetaData const* meta, void const* blockHistograms,
                       void const* imageHistograms);
  void ColourMatrix(sImageMetaData const* meta, fdLTMMetaData const* faces);
  void GlobalLutOutput(sImageMetaData const* meta, bool stats, sLTMMetaData* out);
  void LocalLutOutput(sImageMetaData const* meta, bool stats, float rho, sLTMMetaData* out);

  sLTMCoreState* mpState = nullptr;
  LTCParams* mpParams = nullptr;
  bool bInitialized = false;
  bool bAllFilterBuffersInitialized = false;
  bool bGainLutWritten = false;
  bool bIsolated = false;
  bool bPrevIsolated = false;
  bool bPrevExposureKnown = false;

  float mKnotIndex[kLTMKnots], mKnotAxis[kLTMKnots];
  float mLutIndex[kLTMLutEntries], mLutAxis[kLTMLutEntries];
  float mPerceptualKnots[kLTMKnots], mScaledPerceptualKnots[kLTMKnots];
  float mPerceptual[kLTMKnots], mInvPerceptual[kLTMKnots], mInvScaledLutKnots[kLTMKnots];
  float mPrevBlock[kLTMMaxBlocks][kLTMKnots], mNewBlock[kLTMMaxBlocks][kLTMKnots];
  float mPrevGlobalCurve[kLTMKnots], mGlobalCurve[kLTMKnots], mBlend[kLTMKnots];
  float mGlobLutState[kLTMLutEntries];
  float mScaledGlobLut[kLTMLutEntries], mScaledGlobLutSaved[kLTMLutEntries];
  float mRgbCurve[kLTMLutEntries], mRgbCurveKept[kLTMLutEntries];
  float mMirror[kLTMLutEntries];
  float mH1[kLTMBins], mH1Saved[kLTMBins], mH2[kLTMBins], mH2Saved[kLTMBins];
  float mBinTone[kLTMKnots], mBinToneSaved[kLTMKnots];
  float mHistCurve[kLTMKnots], mSmoothScratch[kLTMKnots];
  float mDarkRatio = 0, mDarkRatioSaved = 0;
  float mShadowRamp[kLTMBins];
  float mGlobalGains[kLTMBins];
  float mGlobalTarget[kLTMKnots], mBlockTarget[kLTMKnots];
  float mBinMultipliers[kLTMBins];
  float mHiMeanLevel = 0, mHiMeanLum = 0, mHiMeanLevelSaved = 0, mHiMeanLumSaved = 0;
  float mBlockHiLevel[kLTMMaxBlocksY][kLTMMaxBlocksX], mBlockHiLum[kLTMMaxBlocksY][kLTMMaxBlocksX];
  float mBlockHiLevelSaved[kLTMMaxBlocksY][kLTMMaxBlocksX], mBlockHiLumSaved[kLTMMaxBlocksY][kLTMMaxBlocksX];
  float mFaceWeight[kLTMMaxBlocksY][kLTMMaxBlocksX];
  int32_t mCcm[3][3];
  float mFlareLevel = 0, mFlareStrength = 0, mFlareLevelSaved = 0, mFlareStrengthSaved = 0;
  float mGamutRatio = 0;
  float mSceneLum = 1000, mPrevSceneLum = 1000;
  float mPrevExposure = 0;
  float mLastExposureRatio = 1;
  float mFov[4][2];
  float mCurveA[kLTMLutEntries], mCurveB[kLTMLutEntries];
};

// The process-wide calculator of the algorithm control (`AlgoMisc`): it
// turns tuning values and per-frame measurements into the coefficient sets
// and tables the ISP blocks take (the HPP grid's slope tables, the SBM
// weight-mix table and its colour conversions, the MBNR conversions,
// kernels and inverse-noise memory, the polyphase taps of the back-end and
// front scalers by ratio, the extra input lines distortion correction
// needs). The calculators keep no state: every operation works on the
// caller's buffers and local scratch, so any task may call them.
//
// They are virtual so that a hardware generation replaces single ones; the
// instance the system creates is the newest generation's `AlgoMiscWendo`
// (the HPP grid by the vectorised kernel, compact MBNR kernels, the float
// inverse-noise memory, the HR tables).
#pragma once

#include <cstdint>

// The lens record `CalcMaxInputTileLines` reads: the optical centre's
// offset from the image centre (in units of the pitch), the two radial
// polynomials in even powers of the radius (r^0 .. r^14), the pixel pitch
// (multiplied by 0.001 before use) and the weight of the second polynomial.
struct sAlgoGdcLens {
  float centerOffsetX, centerOffsetY;
  double radialA[8], radialB[8];
  float pixelPitch;
  float coeffBWeight;
};

class AlgoMisc {
 public:
  // Back-end scaler sets: 9 taps x 8 phases, tap-major (the 8 phases of tap
  // 0 first); front scaler sets: 9 taps x 16 phases. 8192 stands for 1.0.
  static constexpr uint32_t kSets = 14, kTaps = 9, kPhases = 8, kCoefficients = kTaps * kPhases;
  static constexpr uint32_t kFsclSets = 15, kFsclPhases = 16, kFsclCoefficients = kTaps * kFsclPhases;
  static constexpr int32_t kUnity = 8192;
  static constexpr uint32_t kCurve = 257;  // a global curve: 0, 256 ... 65536
  static constexpr uint32_t kTileKnots = 33;

  // What the HPP caller fills (the three reserved runs are not read here).
  struct sCalcHPPGridLutConfig {
    int32_t mGridCols, mGridRows;
    uint16_t const* mpTileCurves;
    int32_t mTileCurveRowBytes;
    uint32_t mInputMap[kCurve];
    uint32_t mCurveB[kCurve], mCurveC[kCurve];
    uint32_t mOutputMap[kCurve];
    uint16_t mGain;  // 1/4096
    uint8_t mWideOutput;  // each tile's output entry is 99 values apart, else 33
    uint8_t mWideInput;   // each tile's input curve is 60 values apart, else 33
    uint8_t reserved0[3];
    uint8_t mUnityGain;
    uint8_t reserved1[2];
    uint8_t mSkipBorder;  // start one curve row and one curve further on
  };

  static AlgoMisc* mpInstance;
  // The calculators' trace level (10 from construction on).
  int32_t mDebugLevel = 10;
  // Creates the generation's calculator (once) and publishes it in
  // `mpInstance`; `DestroyInstance` withdraws it.
  static AlgoMisc* CreateInstance();
  static void DestroyInstance();
  // The published calculator, created when none is yet.
  static AlgoMisc* Instance();

  AlgoMisc();
  virtual ~AlgoMisc() = default;
  AlgoMisc(AlgoMisc const&) = delete;
  AlgoMisc& operator=(AlgoMisc const&) = delete;

  // One slope table of 33 values per tile, tiles row by row; `outRowStride`
  // in bytes.
  virtual void CalcHPPGridLut(sCalcHPPGridLutConfig const* cfg, int32_t outRowStride, uint16_t* out, uint16_t*,
                              float p, bool flag, bool);
  // The weight-mix table: the 33-point curve through curve A and curve B
  // (either may be null), then the weights at the level where that curve
  // reaches each of the 257 grid values. A null `out257` writes nothing.
  virtual void CalcSBMwMixLut(uint32_t const* curveA, uint32_t const* curveB, uint16_t const* lut33,
                              uint16_t const* weights257, uint16_t* out257);
  virtual void CalcSBMwMixCSCOffset(int32_t const* inA, int32_t const* inB, int32_t* outA, int32_t* outB);
  // The inverse of a 4.12 matrix, rounded half away from zero.
  virtual void CalcSBMwMixCSCCoeffs(int16_t const* m, int16_t* out);
  virtual void CalcMBNRCSC1Coeffs(int16_t const* m, int16_t* out);
  // The inverse of m x diag(g1, (g0 + g3) / 2, g2) (gains 1/4096).
  virtual void CalcMBNRCSC2Coeffs(int16_t const* m, uint16_t const* gains, int16_t* out);
  virtual void Calc5x5Coeff(float, float, bool, int8_t*, int8_t*, bool) {}
  // Two 5 x 5 kernels (centre 64) from the gain (x256) and two strengths.
  virtual void CalcMBNRNFCoeff(uint32_t gain, uint8_t strength1, uint8_t strength2, float noiseScale, int32_t mode,
                               bool, int8_t* kernel1, int8_t* kernel2);
  virtual void CalcMBNRinvStdMemValue(float const*, uint32_t*, uint8_t, uint16_t const*, int16_t const*) {}
  // 65 packed inverse noise values from the noise curve (x[i], y[i]).
  virtual void CalcMBNRinvStdMemValue(uint16_t, int32_t const* x, uint32_t const* y, int32_t n, uint32_t* out,
                                      uint8_t strength);
  // The set for the 16.16 ratio `r`; `index` receives its number.
  virtual int16_t const* GetBESCoeffs(uint32_t r, int8_t& index) const;
  virtual int16_t const* GetBESCoeffs4Taps(uint32_t r, int8_t& index) const;
  virtual int16_t const* GetFSCLCoeffs(uint32_t r, int8_t& index) const;
  // The extra input lines a tile needs for the lens's distortion of a
  // `width` x `height` image (0 without distortion or without a pitch).
  virtual uint32_t CalcMaxInputTileLines(uint32_t width, uint32_t height, sAlgoGdcLens const* lens) const;
  virtual void GetMBNRInvStdScale(uint32_t const*&, uint32_t const*&) {}
  virtual void CalcMsMBNRNFCoeff() {}
  virtual void CalcMsMBNRCSC1Coeffs() {}
  virtual void CalcMsMBNRCSC2Coeffs() {}
  virtual void CalcMsMBNRinvStdMemValue(uint32_t const*, uint32_t*, uint8_t) {}
  virtual void GetMsMBNRInvStdScale() {}
  virtual void CalcHRrcvLUT(uint16_t*, uint16_t*, uint16_t*, float) {}
  virtual void ReservedOperation() {}
  virtual void CalcHRInBlendLUT(uint16_t*, float) {}
  virtual void CalcHRSoftClipLUT(uint16_t*, float) {}

  // The set numbers by ratio (the first bound the ratio is below wins).
  static int8_t BESIndex(uint32_t r);
  static int8_t FSCLIndex(uint32_t r);
  // The inverse-noise word: exponent in bits 16-21, the mantissa's fraction
  // in the low 16 bits; f = 0 gives 32 << 16; f infinite (a zero noise) or
  // too large for the exponent gives exponent 31 and fraction 0xFFFF.
  static uint32_t PackInvStd(double f);
  // A conversion coefficient in 4.12: x 4096, half away from zero, toward
  // zero to 32 bits, kept as 16 bits without saturation (0 when not finite).
  static int16_t RoundCSC(double v);
  // The Gaussian weights w(d^2), d^2 in {1, 2, 4, 5, 8}: trunc(64 exp(-d^2 /
  // 2 sigma^2) + 0.5); only the first two unless `all`; all 0 for sigma 0.
  static void GaussWeights(double sigma, bool all, uint8_t (&w)[5]);
  // The full 5 x 5 kernel of the weights, row-major, centre 64.
  static void Kernel5x5(uint8_t const (&w)[5], int8_t* kernel);

 private:
  int16_t besSets[kSets][kCoefficients];
  int16_t besSets4[kSets][kCoefficients];
  int16_t fsclSets[kFsclSets][kFsclCoefficients];
};

// The newest generation's calculator.
class AlgoMiscWendo : public AlgoMisc {
 public:
  // The MBNR inverse-standard-deviation scale words: the first group is the
  // three from the third on, the second the first two.
  static constexpr uint32_t kInvStdScale[5] = {156635, 131183, 68769, 68745, 57730};
  static constexpr uint32_t kSoftClipCurves = 5, kSoftClipPoints = 65;

  void CalcHPPGridLut(sCalcHPPGridLutConfig const* cfg, int32_t outRowStride, uint16_t* out, uint16_t*, float p,
                      bool flag, bool) override;
  // Compact: the 3 x 3 quadrant (64, w1, w4, w1, w2, w5, w4, w5, w8), only
  // 64, w1, w2 when not `full`; else the full 5 x 5 layout. With `full` the
  // second kernel from sigma2 in the same layout.
  void Calc5x5Coeff(float sigma1, float sigma2, bool full, int8_t* kernel1, int8_t* kernel2, bool compact) override;
  void CalcMBNRNFCoeff(uint32_t gain, uint8_t strength1, uint8_t strength2, float noiseScale, int32_t mode, bool,
                       int8_t* kernel1, int8_t* kernel2) override;
  using AlgoMisc::CalcMBNRinvStdMemValue;
  // Three channels' noise (65 levels) by their gains and colour row.
  void CalcMBNRinvStdMemValue(float const* noiseStd, uint32_t* out, uint8_t strength, uint16_t const* gains,
                              int16_t const* row) override;
  void CalcMsMBNRinvStdMemValue(uint32_t const* noiseStd, uint32_t* out, uint8_t strength) override;
  void GetMBNRInvStdScale(uint32_t const*& first, uint32_t const*& second) override;
  // Three 17 x 17 tables of the same 17 rows.
  void CalcHRrcvLUT(uint16_t* a, uint16_t* b, uint16_t* c, float knee) override;
  void CalcHRInBlendLUT(uint16_t* out, float knee) override;  // 129 values
  void CalcHRSoftClipLUT(uint16_t* out, float knee) override;  // 5 x 65 values

  // A monotone rational-quadratic segment from (x0, y0) to (x1, y1) with
  // end slopes d0 and d1, at the n points x.
  virtual void quadra(float const* x, float* y, float x0, float x1, float y0, float y1, float d0, float d1, int n);
  // A quadratic ease from 0 at lo to 1 at hi (lo above hi is taken as hi);
  // x is held to hi in place.
  virtual void weightlum(float* x, float* w, float hi, float lo, int n);
};

// The factory of the generation's calculator (an `AlgoMiscWendo`, built
// once); `AlgoMisc::CreateInstance` publishes what it returns.
AlgoMisc* CreateAlgoMisc();

// The calculators' helpers.
namespace algomisc {

// The polyline through (x[i], y[i]), i < n, at the m non-decreasing queries
// xq (ends extrapolated along the end segments; 64-bit products, quotients
// toward zero; a zero-width segment gives 0 inside it and y[l] outside).
void LinearInterpolate(int n, int const* x, int const* y, int m, int const* xq, int* yq);
void LinearInterpolate(int n, int const* x, unsigned const* y, int m, int const* xq, unsigned* yq);
// The same on a regular grid: node k at x0 + k dx up to xEnd, queries from
// q0 in steps of dq up to and including qEnd (none when q0 > qEnd).
void LinearInterpolate(int x0, int dx, int xEnd, int const* y, int q0, int dq, int qEnd, int* out);

// 3 x 3 matrices, row-major. A singular matrix gives zeros.
void Get3x3MatrixInverse(float const* m, float* inv);
void MatrixDiag(float const* v, int n, float* out);
// c = a x b; a square b is transposed in place first (and left so).
void MatrixMultiply(float* a, int aRows, int aCols, float* b, int bRows, int bCols, float* c);

}  // namespace algomisc

// The calculators of both generations as pure functions: the scaler sets by
// ratio with their unity sums and the rows the blocks are tuned with, the
// interpolation and matrix helpers, the colour conversions and their
// rounding, the weight-mix and HPP tables worked by hand, the MBNR kernels
// and inverse-noise words, the GDC tile lines, the HR tables.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/algo_misc.h"

namespace {

using namespace algomisc;

AlgoMisc* Misc() { return AlgoMisc::Instance(); }

TEST(CameraAlgoMisc, TheInstanceIsTheNewestGenerationsAndIsPublished) {
  AlgoMisc* m = AlgoMisc::CreateInstance();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(AlgoMisc::mpInstance, m);
  EXPECT_EQ(CreateAlgoMisc(), m);  // the factory builds the one calculator
  // The newest generation's: its highlight tables are written.
  uint16_t blend[129] = {};
  m->CalcHRInBlendLUT(blend, 0.5f);
  EXPECT_EQ(blend[0], 4096);
  AlgoMisc::DestroyInstance();
  EXPECT_EQ(AlgoMisc::mpInstance, nullptr);
  EXPECT_EQ(AlgoMisc::Instance(), m);  // created again on demand, the same object
}

TEST(CameraAlgoMisc, RatiosSelectTheirSets) {
  struct Case {
    uint32_t r;
    int8_t bes, fscl;
  } const cases[] = {
      {0, 0, 1},           {0xFFFF, 0, 1},      {65536, 1, 0},  {65537, 2, 2},  {67535, 2, 2},
      {67536, 3, 3},       {69501, 3, 3},       {69502, 4, 4},  {74745, 5, 5},  {87197, 6, 6},
      {109479, 7, 7},      {116557, 8, 8},      {120029, 8, 8}, {120030, 8, 9}, {120100, 8, 9},
      {120161, 9, 9},      {123504, 10, 10},    {131106, 11, 11}, {144212, 11, 11}, {144213, 11, 12},
      {183534, 11, 13},    {183535, 12, 13},    {196642, 12, 14}, {235962, 12, 14}, {235963, 13, 14},
      {0xFFFFFFFF, 13, 14},
  };
  for (Case const& c : cases) {
    int8_t b = -1, b4 = -1, f = -1;
    int16_t const* set = Misc()->GetBESCoeffs(c.r, b);
    int16_t const* set4 = Misc()->GetBESCoeffs4Taps(c.r, b4);
    int16_t const* fs = Misc()->GetFSCLCoeffs(c.r, f);
    EXPECT_EQ(b, c.bes) << c.r;
    EXPECT_EQ(b4, c.bes) << c.r;
    EXPECT_EQ(f, c.fscl) << c.r;
    int8_t i = 0;
    EXPECT_EQ(set, Misc()->GetBESCoeffs(c.r == 65536 ? 65536 : c.r, i));
    EXPECT_NE(set, set4);
    EXPECT_NE(fs, nullptr);
  }
}

TEST(CameraAlgoMisc, TheScalerSetsSumToUnityAndHoldTheirTunedRows) {
  constexpr uint32_t P = AlgoMisc::kPhases, F = AlgoMisc::kFsclPhases;
  int8_t index = 0;
  for (uint32_t s = 0; s < AlgoMisc::kSets; ++s) {
    uint32_t const r = s == 0 ? 0 : s == 1 ? 65536 : s == 13 ? 300000 : 0;
    int16_t const* set = Misc()->GetBESCoeffs(r, index);
    int16_t const* set4 = Misc()->GetBESCoeffs4Taps(r, index);
    if (s != 0 && s != 1 && s != 13) continue;
    for (uint32_t k = 1; k < P; ++k) {
      int sum = 0, sum4 = 0;
      for (uint32_t t = 0; t < AlgoMisc::kTaps; ++t) {
        sum += set[t * P + k];
        sum4 += set4[t * P + k];
        if (t < 2 || t > 5) {
          EXPECT_EQ(set4[t * P + k], 0);
        }
      }
      EXPECT_EQ(sum, 8192) << s << " " << k;
      EXPECT_EQ(sum4, 8192) << s << " " << k;
    }
  }
  // Every back-end set's phases 1-7, by walking the ratios.
  for (uint32_t r = 0; r < 300000; r += 997) {
    int16_t const* set = Misc()->GetBESCoeffs(r, index);
    for (uint32_t k = 1; k < P; ++k) {
      int sum = 0;
      for (uint32_t t = 0; t < AlgoMisc::kTaps; ++t) sum += set[t * P + k];
      ASSERT_EQ(sum, 8192) << r << " " << k;
    }
  }
  // Set 0's centre phase and the four-tap set 0's phase 1.
  int16_t const* set0 = Misc()->GetBESCoeffs(100, index);
  int16_t const kCentre[9] = {-81, 374, -1233, 5036, 7694, 427, -268, 115, -25};
  for (uint32_t t = 0; t < 9; ++t) EXPECT_EQ(set0[t * P], kCentre[t]) << t;
  int16_t const* four0 = Misc()->GetBESCoeffs4Taps(100, index);
  int16_t const kFour[4] = {-415, 3906, 5299, -598};
  for (uint32_t t = 2; t <= 5; ++t) EXPECT_EQ(four0[t * P + 1], kFour[t - 2]) << t;

  // Front sets: every phase sums to 8192, phase k mirrors phase 16 - k.
  for (uint32_t r = 0; r < 300000; r += 991) {
    int16_t const* fs = Misc()->GetFSCLCoeffs(r, index);
    for (uint32_t k = 0; k < F; ++k) {
      int sum = 0;
      for (uint32_t t = 0; t < 9; ++t) {
        sum += fs[t * F + k];
        if (k > 0) {
          ASSERT_EQ(fs[t * F + k], fs[(8 - t) * F + (16 - k)]) << r << " " << k << " " << t;
        }
      }
      ASSERT_EQ(sum, 8192) << r << " " << k;
    }
  }
  int16_t const* unity = Misc()->GetFSCLCoeffs(65536, index);
  for (uint32_t k = 0; k < F; ++k)
    for (uint32_t t = 0; t < 9; ++t) EXPECT_EQ(unity[t * F + k], t == 4 ? 8192 : 0);
  int16_t const* five = Misc()->GetFSCLCoeffs(80000, index);
  ASSERT_EQ(index, 5);
  int16_t const kTap0[4] = {141, 123, 105, 86}, kTap4[4] = {4631, 4930, 5203, 5443};
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(five[0 * F + k], kTap0[k]) << k;
    EXPECT_EQ(five[4 * F + k], kTap4[k]) << k;
  }
}

TEST(CameraAlgoMisc, PolylinesInterpolateInsideAndExtrapolateAlongTheEndSegments) {
  int const x[] = {0, 10, 20, 20, 30};
  int const y[] = {0, 100, 50, 80, 80};
  struct Case {
    int q, v;
  } const cases[] = {
      {-5, -50},  // before the first node: the first segment
      {0, 0},    {3, 30},  {10, 100}, {15, 75},
      {20, 50},  // the segment 10-20 still holds it
      {25, 80},  {30, 80},
      {40, 80},  // past the last node: along the last segment
  };
  std::vector<int> xq, out(sizeof(cases) / sizeof(cases[0]));
  for (Case const& c : cases) xq.push_back(c.q);
  LinearInterpolate(5, x, y, static_cast<int>(xq.size()), xq.data(), out.data());
  for (size_t i = 0; i < xq.size(); ++i) EXPECT_EQ(out[i], cases[i].v) << cases[i].q;
  // Quotients go toward zero (64-bit products).
  int const bx[] = {0, 3}, by[] = {0, -10};
  int q = 1, v = 0;
  LinearInterpolate(2, bx, by, 1, &q, &v);
  EXPECT_EQ(v, -3);
  int const big[] = {0, 2000000000};
  unsigned const ubig[] = {0, 4000000000u};
  unsigned uv = 0;
  q = 1000000000;
  LinearInterpolate(2, big, ubig, 1, &q, &uv);
  EXPECT_EQ(uv, 2000000000u);
  // A zero-width segment: 0 inside, y[l] outside.
  int const zx[] = {5, 5}, zy[] = {7, 9};
  int zq[] = {5, 8}, zo[2] = {};
  LinearInterpolate(2, zx, zy, 2, zq, zo);
  EXPECT_EQ(zo[0], 0);
  EXPECT_EQ(zo[1], 7);

  // The regular grid: 0, 2048 ... 65536 resampled at 256 steps.
  int knots[33];
  for (int i = 0; i < 33; ++i) knots[i] = 3 * 2048 * i;
  int r[257];
  LinearInterpolate(0, 2048, 65536, knots, 0, 256, 65536, r);
  for (int i = 0; i < 257; ++i) ASSERT_EQ(r[i], 3 * 256 * i);
  int none[2] = {11, 11};
  LinearInterpolate(0, 2048, 65536, knots, 10, 1, 9, none);
  EXPECT_EQ(none[0], 11);
}

TEST(CameraAlgoMisc, MatricesInvertMultiplyAndTransposeSquareOperands) {
  float m[9] = {2, 0, 0, 0, 4, 0, 0, 0, 0.5f}, inv[9];
  Get3x3MatrixInverse(m, inv);
  EXPECT_FLOAT_EQ(inv[0], 0.5f);
  EXPECT_FLOAT_EQ(inv[4], 0.25f);
  EXPECT_FLOAT_EQ(inv[8], 2.0f);
  float const singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  Get3x3MatrixInverse(singular, inv);
  for (float v : inv) EXPECT_EQ(v, 0.0f);
  float a[6] = {1, 2, 3, 4, 5, 6};  // 2 x 3
  float b[9] = {1, 0, 0, 0, 1, 0, 1, 1, 1};
  float c[6];
  MatrixMultiply(a, 2, 3, b, 3, 3, c);
  float const want[6] = {4, 5, 3, 10, 11, 6};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(c[i], want[i]) << i;
  EXPECT_FLOAT_EQ(b[2], 1.0f);  // left transposed
  EXPECT_FLOAT_EQ(b[6], 0.0f);
  float d[4];
  float const v[2] = {3, 5};
  MatrixDiag(v, 2, d);
  EXPECT_FLOAT_EQ(d[0], 3);
  EXPECT_FLOAT_EQ(d[1], 0);
  EXPECT_FLOAT_EQ(d[3], 5);
  MatrixMultiply(a, 2, 0, b, 3, 3, c);  // no columns: zeros
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c[i], 0.0f);
}

TEST(CameraAlgoMisc, ColourConversionsInvertAndRoundHalfAwayFromZero) {
  struct Case {
    double v;
    int16_t want;
  } const rounding[] = {{0.5 / 4096, 1}, {-0.5 / 4096, -1}, {0.0, 0},       {0.25 / 4096, 0},
                        {-0.25 / 4096, 0}, {1.0, 4096},      {-1.5, -6144},   {8.0, -32768},  // not saturated
                        {NAN, 0}};
  for (Case const& c : rounding) EXPECT_EQ(AlgoMisc::RoundCSC(c.v), c.want) << c.v;

  int16_t const diag[9] = {8192, 0, 0, 0, 4096, 0, 0, 0, 2048};
  int16_t out[9];
  Misc()->CalcSBMwMixCSCCoeffs(diag, out);
  int16_t const inv[9] = {2048, 0, 0, 0, 4096, 0, 0, 0, 8192};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], inv[i]) << i;
  Misc()->CalcMBNRCSC1Coeffs(diag, out);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], inv[i]) << i;
  // A full matrix: the BT.601-like rows back to their inverse.
  int16_t const rows[9] = {4096, 0, 5743, 4096, -1410, -2925, 4096, 7258, 0};
  Misc()->CalcSBMwMixCSCCoeffs(rows, out);
  float fm[9], fi[9];
  for (int i = 0; i < 9; ++i) fm[i] = rows[i] / 4096.0f;
  Get3x3MatrixInverse(fm, fi);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], fi[i] * 4096.0f, 0.51f) << i;
  int16_t const singular[9] = {4096, 4096, 0, 4096, 4096, 0, 0, 0, 4096};
  Misc()->CalcSBMwMixCSCCoeffs(singular, out);
  for (int16_t o : out) EXPECT_EQ(o, 0);

  // The gain diagonal: g1, the integer mean of g0 and g3, g2.
  int16_t const identity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  uint16_t const gains[4] = {2048, 8192, 1024, 2049};
  Misc()->CalcMBNRCSC2Coeffs(identity, gains, out);
  EXPECT_EQ(out[0], 2048);  // 1 / 2.0
  EXPECT_EQ(out[4], 8192);  // 1 / 0.5 (2048, not 2048.5)
  EXPECT_EQ(out[8], 16384);
  EXPECT_EQ(out[1], 0);

  int32_t const inA[3] = {1, -2, 3}, inB[3] = {-4, 5, 0};
  int32_t oa[3], ob[3];
  Misc()->CalcSBMwMixCSCOffset(inA, inB, oa, ob);
  EXPECT_EQ(oa[0], 4);
  EXPECT_EQ(oa[1], -5);
  EXPECT_EQ(oa[2], 0);
  EXPECT_EQ(ob[0], -1);
  EXPECT_EQ(ob[1], 2);
  EXPECT_EQ(ob[2], -3);
}

TEST(CameraAlgoMisc, TheWeightMixTableFollowsTheCurveAndWritesNothingWithoutAnOutput) {
  uint16_t lut33[33], weights[257], out[257];
  for (int i = 0; i < 33; ++i) lut33[i] = static_cast<uint16_t>(1024 * i);  // half the level
  for (int i = 0; i < 257; ++i) weights[i] = static_cast<uint16_t>(i * 100 < 65535 ? i * 100 : 65535);
  for (uint16_t& o : out) o = 0xBEEF;
  Misc()->CalcSBMwMixLut(nullptr, nullptr, lut33, weights, nullptr);
  for (uint16_t o : out) ASSERT_EQ(o, 0xBEEF);
  Misc()->CalcSBMwMixLut(nullptr, nullptr, lut33, weights, out);
  // The curve reaches 256 j at input 512 j: the weight there is 200 j, held
  // at 32768.
  for (int j = 0; j < 257; ++j) ASSERT_EQ(out[j], j * 200 < 32768 ? j * 200 : 32768) << j;
  // An identity curve A changes nothing; a curve B that doubles halves the
  // input where the level is reached.
  uint32_t ident[257], twice[257];
  for (int i = 0; i < 257; ++i) {
    ident[i] = 256u * i;
    twice[i] = 512u * i;
  }
  uint16_t out2[257];
  Misc()->CalcSBMwMixLut(ident, nullptr, lut33, weights, out2);
  for (int j = 0; j < 257; ++j) ASSERT_EQ(out2[j], out[j]) << j;
  Misc()->CalcSBMwMixLut(ident, twice, lut33, weights, out2);
  for (int j = 0; j < 257; ++j) ASSERT_EQ(out2[j], j * 100) << j;
  // A flat curve keeps one point: every weight is the first one.
  uint16_t flat[33] = {};
  Misc()->CalcSBMwMixLut(nullptr, nullptr, flat, weights, out2);
  for (int j = 0; j < 257; ++j) ASSERT_LE(out2[j], 32768) << j;
}

// A grid of tiles whose curves are c(x) = k x (knots 2048 k per knot).
struct Grid {
  AlgoMisc::sCalcHPPGridLutConfig cfg{};
  std::vector<uint16_t> curves;
  Grid(int cols, int rows, bool wide, std::vector<double> const& slopes) {
    uint32_t const in = wide ? 60 : 33;
    cfg.mGridCols = cols;
    cfg.mGridRows = rows;
    cfg.mTileCurveRowBytes = static_cast<int32_t>((cols + 2) * in * 2);
    curves.assign(static_cast<size_t>((rows + 2) * (cols + 2) * in), 0);
    for (int r = 0; r < rows + 2; ++r)
      for (int c = 0; c < cols + 2; ++c)
        for (int k = 0; k < 33; ++k) {
          double const s = slopes[static_cast<size_t>((r * (cols + 2) + c) % slopes.size())];
          double const v = 2048.0 * k * s;
          curves[static_cast<size_t>((r * (cols + 2) + c) * in + k)] = static_cast<uint16_t>(v > 65535 ? 65535 : v);
        }
    cfg.mpTileCurves = curves.data();
    for (uint32_t i = 0; i < 257; ++i) cfg.mInputMap[i] = cfg.mOutputMap[i] = 256 * i;
    cfg.mWideInput = wide;
    cfg.mUnityGain = 1;
  }
};

TEST(CameraAlgoMisc, TheHPPSlopeTablesOfTilesWorkedByHand) {
  // Identity everywhere: slope 1.0 up to level 61440, 0.5 at 63488, 1/16 at
  // 65536 (the curve is held past its maximum, so the slope falls at the top).
  std::vector<uint16_t> const ident = [] {
    std::vector<uint16_t> v(33, 1024);
    v[31] = 512;
    v[32] = 64;
    return v;
  }();
  // Half the level: slope 0.5 up to 30720, then the top's 1/32.
  std::vector<uint16_t> const half = [] {
    std::vector<uint16_t> v(33, 32);
    for (int i = 0; i < 16; ++i) v[static_cast<size_t>(i)] = 512;
    return v;
  }();
  for (bool wideIn : {false, true})
    for (bool wideOut : {false, true}) {
      Grid g(2, 2, wideIn, {1.0, 0.5});
      g.cfg.mWideOutput = wideOut;
      uint32_t const outStride = wideOut ? 99 : 33;
      int32_t const rowBytes = static_cast<int32_t>(2 * outStride * 2 + 10);
      std::vector<uint16_t> out(static_cast<size_t>(rowBytes / 2 * 2), 0xBEEF);
      Misc()->AlgoMisc::CalcHPPGridLut(&g.cfg, rowBytes, out.data(), nullptr, 0.0f, false, false);
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
          // Row r's tile c reads curve r * (cols + 2) + c: slope 1.0 on even curves.
          bool const even = ((r * 4 + c) % 2) == 0;
          std::vector<uint16_t> const& want = even ? ident : half;
          for (int l = 0; l < 33; ++l)
            ASSERT_EQ(out[static_cast<size_t>(r * (rowBytes / 2) + c * static_cast<int>(outStride) + l)],
                      want[static_cast<size_t>(l)])
                << wideIn << wideOut << " r" << r << " c" << c << " l" << l;
        }
      // Nothing written between entries or past a row's tiles.
      EXPECT_EQ(out[static_cast<size_t>(2 * outStride)], 0xBEEF);
    }
  // The gain: half of an identity tile is the half tile's table; a skipped
  // border starts one row and one curve further on (curve 4: slope 0.5).
  Grid g(1, 1, false, {1.0});
  g.cfg.mUnityGain = 0;
  g.cfg.mGain = 2048;
  uint16_t out[33];
  Misc()->AlgoMisc::CalcHPPGridLut(&g.cfg, 66, out, nullptr, 0.0f, false, false);
  for (int l = 0; l < 33; ++l) EXPECT_EQ(out[l], half[static_cast<size_t>(l)]) << l;
  Grid b(1, 1, false, {1.0, 1.0, 1.0, 1.0, 0.5});
  b.cfg.mSkipBorder = 1;
  // Rows of three curves: the skipped start is curve 3 + 1.
  Misc()->AlgoMisc::CalcHPPGridLut(&b.cfg, 66, out, nullptr, 0.0f, false, false);
  for (int l = 0; l < 33; ++l) EXPECT_EQ(out[l], half[static_cast<size_t>(l)]) << l;
  // Slopes are held per level: a steep tile (x 4) gives 1.5 at level 0 and 3.0 on top.
  Grid s(1, 1, false, {4.0});
  Misc()->AlgoMisc::CalcHPPGridLut(&s.cfg, 66, out, nullptr, 0.0f, false, false);
  // Every level up to the curve's top is held at its own cap, 3.0 from
  // level 12 on.
  int const caps[25] = {1536, 1710, 1894, 2068, 2243, 2417, 2570, 2703, 2826, 2929, 3011, 3052, 3072,
                        3072, 3072, 3072, 3072, 3072, 3072, 3072, 3072, 3072, 3072, 3072, 3072};
  for (int l = 0; l < 25; ++l) EXPECT_EQ(out[l], caps[l]) << l;
  // A tile with a knee (slope 0.5, then 1.5 from input 16384): the slope is
  // taken over 8 samples either side, so at the knee's level (8192) it is
  // the mean of the two.
  Grid k(1, 1, false, {1.0});
  for (int i = 0; i < 33; ++i) {
    int const v = i <= 8 ? 1024 * i : 8192 + 3072 * (i - 8);
    k.curves[static_cast<size_t>(i)] = static_cast<uint16_t>(v > 65535 ? 65535 : v);
  }
  Misc()->AlgoMisc::CalcHPPGridLut(&k.cfg, 66, out, nullptr, 0.0f, false, false);
  EXPECT_EQ(out[2], 512);
  EXPECT_EQ(out[4], 1024);
  EXPECT_EQ(out[8], 1536);
  // No tiles, no curves: nothing.
  Grid e(0, 1, false, {1.0});
  out[0] = 0xBEEF;
  Misc()->AlgoMisc::CalcHPPGridLut(&e.cfg, 66, out, nullptr, 0.0f, false, false);
  EXPECT_EQ(out[0], 0xBEEF);
}

TEST(CameraAlgoMisc, TheNewestGenerationsHPPGridGoesToTheVectorKernel) {
  // Eight by six tiles as the kernel takes them; the identity gives a table
  // of its own, the same whatever the border of curves past the grid.
  Grid g(8, 6, false, {1.0});
  std::vector<uint16_t> out(8 * 33 * 6, 0xBEEF);
  Misc()->CalcHPPGridLut(&g.cfg, 8 * 33 * 2, out.data(), nullptr, 1.0f, true, false);
  int written = 0;
  for (uint16_t v : out) written += v != 0xBEEF;
  EXPECT_EQ(written, 8 * 33 * 6);
  // A skipped border starts one curve row and one curve further on; a
  // curve is 60 values wide with the wide input.
  for (bool wide : {false, true}) {
    Grid a(8, 6, wide, {1.0, 0.5, 0.75});
    a.cfg.mSkipBorder = 1;
    Grid b(8, 6, wide, {1.0, 0.5, 0.75});
    b.cfg.mpTileCurves += (wide ? 60 : 33) + b.cfg.mTileCurveRowBytes / 2;
    std::vector<uint16_t> skipped(8 * 33 * 6), moved(8 * 33 * 6);
    Misc()->CalcHPPGridLut(&a.cfg, 8 * 33 * 2, skipped.data(), nullptr, 1.0f, true, false);
    Misc()->CalcHPPGridLut(&b.cfg, 8 * 33 * 2, moved.data(), nullptr, 1.0f, true, false);
    EXPECT_EQ(skipped, moved) << wide;
  }
  // A gain of 0 is raised to 1/255: still a table, no division by zero.
  g.cfg.mUnityGain = 0;
  g.cfg.mGain = 0;
  std::vector<uint16_t> low(8 * 33 * 6, 0xBEEF);
  Misc()->CalcHPPGridLut(&g.cfg, 8 * 33 * 2, low.data(), nullptr, 1.0f, true, false);
  EXPECT_NE(low[0], 0xBEEF);
  // The floor is the table of a gain of about 1/256, not of a gain of 0.
  g.cfg.mGain = 16;
  std::vector<uint16_t> floor(8 * 33 * 6, 0xBEEF);
  Misc()->CalcHPPGridLut(&g.cfg, 8 * 33 * 2, floor.data(), nullptr, 1.0f, true, false);
  EXPECT_EQ(low, floor);
}

TEST(CameraAlgoMisc, MBNRKernelsOfTheFirstGeneration) {
  int8_t k1[25], k2[25];
  auto kernelOf = [](int w1, int w2, int w4, int w5, int w8) {
    std::vector<int> k = {w8, w5, w4, w5, w8, w5, w2, w1, w2, w5, w4, w1, 64, w1, w4,
                          w5, w2, w1, w2, w5, w8, w5, w4, w5, w8};
    return k;
  };
  struct Case {
    uint32_t gain;
    uint8_t s1, s2;
    int32_t mode;
    std::vector<int> want1, want2;  // empty: untouched
  } const cases[] = {
      // Mode 0 at gain 1: factor 0.475; only w1 and w2; kernel 2 cleared.
      {256, 128, 200, 0, kernelOf(7, 1, 0, 0, 0), std::vector<int>(25, 0)},
      // Strength 0: a kernel of zeros with 64 in the centre.
      {256 * 50, 0, 0, 0, kernelOf(0, 0, 0, 0, 0), std::vector<int>(25, 0)},
      {256, 0, 0, 1, kernelOf(0, 0, 0, 0, 0), kernelOf(0, 0, 0, 0, 0)},
      // Mode 1: sigma 0.9 and 1.8 with all five weights.
      {256, 128, 128, 1, kernelOf(35, 19, 5, 3, 0), kernelOf(55, 47, 35, 30, 19)},
      // Mode 0 forms only w1 and w2 even where w4, w5, w8 would not be 0;
      // at gain 32 the factor lies on the first segment (0.635).
      {256, 255, 0, 0, kernelOf(37, 21, 0, 0, 0), std::vector<int>(25, 0)},
      {32 * 256, 255, 0, 0, kernelOf(47, 34, 0, 0, 0), std::vector<int>(25, 0)},
      // A negative mode leaves kernel 2 alone.
      {256, 128, 128, -1, kernelOf(35, 19, 0, 0, 0), {}},
  };
  for (Case const& c : cases) {
    for (int8_t& v : k2) v = 99;
    Misc()->AlgoMisc::CalcMBNRNFCoeff(c.gain, c.s1, c.s2, 0.0f, c.mode, false, k1, k2);
    for (int i = 0; i < 25; ++i) {
      EXPECT_EQ(k1[i], c.want1[static_cast<size_t>(i)]) << c.mode << " " << i;
      EXPECT_EQ(k2[i], c.want2.empty() ? 99 : c.want2[static_cast<size_t>(i)]) << c.mode << " " << i;
    }
  }
  // Above gain 64 the factor is flat at 0.8: gains 64 and 96 and 200 agree.
  int8_t a[25], b[25], c2[25];
  Misc()->AlgoMisc::CalcMBNRNFCoeff(64 * 256, 200, 0, 0.0f, 0, false, a, k2);
  Misc()->AlgoMisc::CalcMBNRNFCoeff(200 * 256, 200, 0, 0.0f, 0, false, b, k2);
  Misc()->AlgoMisc::CalcMBNRNFCoeff(10 * 256, 200, 0, 0.0f, 0, false, c2, k2);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(a[i], b[i]);
  EXPECT_LT(c2[7], a[7]);
}

TEST(CameraAlgoMisc, InverseNoiseWordsPackExponentAndFraction) {
  struct Case {
    double f;
    uint32_t word;
  } const cases[] = {
      {0.0, 32u << 16},                     // no value
      {1.0, 0},                             // 2^0, fraction 0
      {1.5, 0x8000},                        // 2^0 x 1.5
      {0.75, 0x8000 | 63u << 16},           // 2^-1 x 1.5: exponent -1 in six bits
      {1024.0, 10u << 16},                  //
      {INFINITY, 0xFFFF | 31u << 16},       // a zero noise
      {NAN, 0xFFFF | 31u << 16},            //
      {8.0e9, 0xFFFF | 31u << 16},          // past the exponent's reach
      {1.0e-12, 32u << 16},                 // below it: exponent -32, fraction 0
  };
  for (Case const& c : cases) EXPECT_EQ(AlgoMisc::PackInvStd(c.f), c.word) << c.f;

  // The integer curve: 65536 / (strength x 0.8 / 128 x v).
  int32_t const x[2] = {0, 65536};
  uint32_t const y[2] = {80, 80};
  uint32_t out[65];
  Misc()->AlgoMisc::CalcMBNRinvStdMemValue(0, x, y, 2, out, 128);
  for (uint32_t w : out) ASSERT_EQ(w, AlgoMisc::PackInvStd(65536.0 / (0.8 * 80)));
  EXPECT_EQ(out[0], 10u << 16);  // 1024
  Misc()->AlgoMisc::CalcMBNRinvStdMemValue(0, x, y, 2, out, 0);  // strength 0: no division by zero
  for (uint32_t w : out) ASSERT_EQ(w, 0xFFFFu | 31u << 16);

  // Three channels of the newest generation.
  float noise[65];
  for (float& n : noise) n = 0.5f;
  uint16_t const unit[3] = {4096, 4096, 4096};
  int16_t const row[3] = {4096, 4096, 4096};
  Misc()->CalcMBNRinvStdMemValue(noise, out, 128, unit, row);
  for (uint32_t w : out) ASSERT_EQ(w, 10138u);  // 1 / (sqrt 3 x 0.5)
  uint16_t const gains[3] = {4096, 8192, 4096};
  Misc()->CalcMBNRinvStdMemValue(noise, out, 128, gains, row);
  for (uint32_t w : out) ASSERT_EQ(w, 41483u | 63u << 16);  // 1 / sqrt 1.5
  // The first channel's weight is the row's middle one, the second's the
  // first: (0.5 x 0.5)^2 + (1.0 x 0.5)^2.
  int16_t const mixed[3] = {4096, 2048, 0};
  Misc()->CalcMBNRinvStdMemValue(noise, out, 128, unit, mixed);
  for (uint32_t w : out) ASSERT_EQ(w, AlgoMisc::PackInvStd(1.0 / std::sqrt(0.3125)));
  uint16_t const zero[3] = {0, 0, 0};
  Misc()->CalcMBNRinvStdMemValue(noise, out, 128, zero, row);  // all gains 0: taken as 4096, k = 0
  for (uint32_t w : out) ASSERT_EQ(w, 0xFFFFu | 31u << 16);
  uint32_t const ms[65] = {65536, 0};
  Misc()->CalcMsMBNRinvStdMemValue(ms, out, 128);
  EXPECT_EQ(out[0], 0u);  // 8388608 / (128 x 65536) = 1
  EXPECT_EQ(out[1], 0xFFFFu | 31u << 16);

  uint32_t const* first = nullptr;
  uint32_t const* second = nullptr;
  Misc()->GetMBNRInvStdScale(first, second);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first[0], 68769u);
  EXPECT_EQ(first[1], 68745u);
  EXPECT_EQ(first[2], 57730u);
  EXPECT_EQ(second[0], 156635u);
  EXPECT_EQ(second[1], 131183u);
}

TEST(CameraAlgoMisc, TheTileLinesOfALensWorkedByHand) {
  sAlgoGdcLens lens{};
  lens.pixelPitch = 1.0f;  // 0.001 after scaling
  EXPECT_EQ(Misc()->CalcMaxInputTileLines(4224, 3176, &lens), 0u);  // no distortion
  // A constant P of 100 halves every radius: d = r / 2p, from R/512 to R/2.
  lens.radialA[0] = 100.0;
  EXPECT_EQ(Misc()->CalcMaxInputTileLines(101, 1, &lens), 25u);  // R 50: 24.9
  lens.centerOffsetX = 0.01f;                                    // 10 pixels
  EXPECT_EQ(Misc()->CalcMaxInputTileLines(101, 1, &lens), 30u);  // R 60: 29.9
  // The second polynomial by its weight.
  sAlgoGdcLens b{};
  b.pixelPitch = 1.0f;
  b.radialB[0] = 200.0;
  b.coeffBWeight = 0.5f;
  EXPECT_EQ(Misc()->CalcMaxInputTileLines(101, 1, &b), 25u);
  // Without a pitch, a size or a lens: 0, no division.
  lens.pixelPitch = 0.0f;
  EXPECT_EQ(Misc()->CalcMaxInputTileLines(101, 1, &lens), 0u);
  EXPECT_EQ(Misc()->CalcMaxInputTileLines(101, 1, nullptr), 0u);
  EXPECT_EQ(Misc()->CalcMaxInputTileLines(0, 0, &b), 0u);
  // P = -100 divides by zero at every radius: those samples are skipped.
  sAlgoGdcLens z{};
  z.pixelPitch = 1.0f;
  z.radialA[0] = -100.0;
  EXPECT_EQ(Misc()->CalcMaxInputTileLines(101, 1, &z), 0u);
}

TEST(CameraAlgoMisc, CompactKernelsOfTheNewestGeneration) {
  AlgoMiscWendo w;
  int8_t k1[25], k2[25];
  // Compact, not full: exactly three bytes, kernel 2 untouched.
  for (int8_t& v : k1) v = 99;
  for (int8_t& v : k2) v = 99;
  w.Calc5x5Coeff(1.2f, 1.2f, false, k1, k2, true);
  EXPECT_EQ(k1[0], 64);
  EXPECT_EQ(k1[1], 45);
  EXPECT_EQ(k1[2], 32);
  for (int i = 3; i < 25; ++i) EXPECT_EQ(k1[i], 99) << i;
  for (int8_t v : k2) EXPECT_EQ(v, 99);
  // Compact and full: the quadrant of both.
  w.Calc5x5Coeff(1.2f, 0.0f, true, k1, k2, true);
  int const quad[9] = {64, 45, 16, 45, 32, 11, 16, 11, 4};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(k1[i], quad[i]) << i;
  int const zeroQuad[9] = {64, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(k2[i], zeroQuad[i]) << i;
  // Not compact: the full layout.
  w.Calc5x5Coeff(1.2f, 1.2f, true, k1, k2, false);
  EXPECT_EQ(k1[12], 64);
  EXPECT_EQ(k1[0], 4);
  EXPECT_EQ(k2[7], 45);

  // Mode 0: the factor never falls below 0.475 whatever the noise scale.
  for (float scale : {0.0f, 0.01f, -1.0f, NAN}) {
    for (int8_t& v : k2) v = 99;
    w.CalcMBNRNFCoeff(256, 128, 128, scale, 0, false, k1, k2);
    EXPECT_EQ(k1[0], 64);
    EXPECT_EQ(k1[1], 7) << scale;  // sigma 0.475
    EXPECT_EQ(k1[2], 1) << scale;
    EXPECT_EQ(k2[0], 0);
    EXPECT_EQ(k2[2], 0);
    EXPECT_EQ(k2[3], 99);
  }
  // The strength table by gain: 0.65 at 8, 0.825 at 64, 1.0 at 512 (sigma
  // f x 200 / 128).
  struct Gain {
    uint32_t gain;
    int w1, w2;
  } const gains[] = {{8 * 256, 39, 24}, {64 * 256, 47, 35}, {512 * 256, 52, 42}};
  for (Gain const& g : gains) {
    w.CalcMBNRNFCoeff(g.gain, 200, 0, 1.0f, 0, false, k1, k2);
    EXPECT_EQ(k1[1], g.w1) << g.gain;
    EXPECT_EQ(k1[2], g.w2) << g.gain;
  }
  // Gain 8 (factor 0.65) and noise scale 4 (x 2): sigma 1.3 x 64 / 128.
  w.CalcMBNRNFCoeff(8 * 256, 64, 0, 4.0f, 0, false, k1, k2);
  EXPECT_EQ(k1[1], 20);
  EXPECT_EQ(k1[2], 6);
  // Mode 1: sigma 1.2 x s / 128 for both.
  w.CalcMBNRNFCoeff(256, 128, 128, 1.0f, 1, false, k1, k2);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(k1[i], quad[i]) << i;
    EXPECT_EQ(k2[i], quad[i]) << i;
  }
}

TEST(CameraAlgoMisc, EasesSegmentsAndTheHighlightTables) {
  AlgoMiscWendo w;
  float x[5] = {0.0f, 0.25f, 0.5f, 0.75f, 2.0f}, wt[5];
  w.weightlum(x, wt, 1.0f, 0.0f, 5);
  float const want[5] = {0.0f, 0.125f, 0.5f, 0.875f, 1.0f};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(wt[i], want[i]) << i;
  EXPECT_FLOAT_EQ(x[4], 1.0f);  // held to hi in place
  float y[3] = {0.2f, 0.9f, 3.0f};
  w.weightlum(y, wt, 0.5f, 0.8f, 3);  // lo above hi: everything 0
  for (int i = 0; i < 3; ++i) EXPECT_EQ(wt[i], 0.0f);

  uint16_t a[289], b[289], c[289];
  w.CalcHRrcvLUT(a, b, c, 0.5f);
  int const at[5][2] = {{8, 0}, {10, 512}, {12, 2048}, {14, 3584}, {16, 4096}};
  for (auto const& p : at)
    for (int r = 0; r < 17; ++r) {
      EXPECT_EQ(a[r * 17 + p[0]], p[1]);
      EXPECT_EQ(b[r * 17 + p[0]], p[1]);
      EXPECT_EQ(c[r * 17 + p[0]], p[1]);
    }
  uint16_t blend[129];
  w.CalcHRInBlendLUT(blend, 0.5f);
  EXPECT_EQ(blend[0], 4096);
  EXPECT_EQ(blend[64], 4096);
  EXPECT_EQ(blend[96], 2048);
  EXPECT_EQ(blend[128], 0);

  // Soft clip, knee 0: curve 0 starts with slope 0.5, curve 1 with 2; each
  // from 0 to 32768, rising.
  uint16_t clip[325];
  w.CalcHRSoftClipLUT(clip, 0.0f);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(clip[k * 65], 0) << k;
    EXPECT_EQ(clip[k * 65 + 64], 32768) << k;
    for (int i = 1; i < 65; ++i) ASSERT_GE(clip[k * 65 + i], clip[k * 65 + i - 1]) << k << " " << i;
  }
  int const c0[3] = {261, 12737, 32073}, c1[3] = {1012, 23018, 32624};
  int const idx[3] = {1, 32, 63};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(clip[idx[i]], c0[i], 1) << i;
    EXPECT_NEAR(clip[65 + idx[i]], c1[i], 1) << i;
  }
  // The third curve (d0 4, d1 4 e^-6) near its end, where d1 shows.
  double const d0 = 4.0, d1 = 4.0 * std::exp(-6.0);
  for (int i : {48, 56, 63}) {
    double const t = i / 64.0, u = 1.0 - t;
    double const y = (t * t + d0 * t * u) / (1.0 + (d0 + d1 - 2.0) * t * u);
    EXPECT_NEAR(clip[130 + i], y * 32768.0 + 0.5, 1.0) << i;
  }
  // A knee of 1 has no end slope for curves 1-4: they are the straight line.
  w.CalcHRSoftClipLUT(clip, 1.0f);
  for (int k = 1; k < 5; ++k)
    for (int i = 0; i < 65; ++i) ASSERT_EQ(clip[k * 65 + i], i * 512) << k << " " << i;
  EXPECT_EQ(clip[64], 32768);
}


// The value an inverse-noise word stands for: 2^e x (1 + fraction / 65536),
// e the six bits from bit 16 on, signed.
double InvStdValue(uint32_t word) {
  int e = static_cast<int>((word >> 16) & 63u);
  if (e >= 32) e -= 64;
  return std::ldexp(1.0 + (word & 0xFFFFu) / 65536.0, e);
}

// The second and third channels read the noise curve at their own gains'
// positions (k x 1024 x j), inside the curve and past its last point along
// its last segment; each channel takes its weight from its place in the row.
TEST(CameraAlgoMisc, EachChannelReadsTheNoiseCurveAtItsOwnGain) {
  float noise[65];
  for (int j = 0; j < 64; ++j) noise[j] = 1.0f + static_cast<float>(j);
  noise[64] = 73.0f;  // a last segment of slope 9
  auto at = [](double t) { return t <= 63.0 ? 1.0 + t : 64.0 + 9.0 * (t - 63.0); };
  int16_t const row[3] = {4096, 2048, 1024};  // 1, 0.5, 0.25
  struct Case {
    uint16_t gains[3];
    double k[3];
  } const cases[] = {
      {{0, 2048, 1024}, {0.0, 0.5, 0.25}},    // a gain of 0: the ratios are taken to 4096
      {{2048, 1024, 4096}, {2.0, 1.0, 4.0}},  // ratios to the smallest gain
  };
  for (Case const& c : cases) {
    uint32_t out[65];
    Misc()->CalcMBNRinvStdMemValue(noise, out, 96, c.gains, row);
    for (int j = 0; j < 65; ++j) {
      double const a = 0.5 * c.k[0] * at(j);
      double const b = 1.0 * c.k[1] * at(j / c.k[1]);
      double const d = 0.25 * c.k[2] * at(j / c.k[2]);
      double const f = 1.0 / (96.0 / 128.0 * std::sqrt(a * a + b * b + d * d));
      EXPECT_NEAR(InvStdValue(out[j]) / f, 1.0, 1e-4) << c.gains[0] << " " << j;
    }
  }
}

// Each of the five soft-clip curves has the end slopes of its row, for a
// knee of 0 and of 0.5.
TEST(CameraAlgoMisc, EverySoftClipCurveHasTheEndSlopesOfItsRow) {
  AlgoMiscWendo w;
  uint16_t clip[325];
  for (float knee : {0.0f, 0.5f}) {
    w.CalcHRSoftClipLUT(clip, knee);
    double const k = knee;
    double const d0[5] = {(1 - k) / (2 - k), (2 - k) / (1 - k), (4 - k) / (1 - k), (8 - k) / (1 - k),
                          (16 - k) / (1 - k)};
    double const exponent[5] = {1, -2, -6, -14, -30};
    for (int c = 0; c < 5; ++c) {
      double const d1 = std::exp(exponent[c]) * d0[c];
      for (int i : {8, 32, 56, 63}) {
        double const t = i / 64.0, u = 1.0 - t;
        double const y = (t * t + d0[c] * t * u) / (1.0 + (d0[c] + d1 - 2.0) * t * u);
        EXPECT_NEAR(clip[c * 65 + i], std::trunc(y * 32768.0 + 0.5), 1.0) << knee << " " << c << " " << i;
      }
    }
  }
}

// The segment runs from (x0, y0) to (x1, y1) whatever they are, and points
// outside it are not held to its ends.
TEST(CameraAlgoMisc, AQuadraticSegmentBetweenAnyTwoPointsIsNotClamped) {
  AlgoMiscWendo w;
  float const x[4] = {1.0f, 1.5f, 3.0f, 4.0f};
  float y[4];
  w.quadra(x, y, 1.0f, 3.0f, 2.0f, 6.0f, 0.0f, 0.0f, 4);
  float const want[4] = {2.0f, 2.4f, 6.0f, 5.6f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(y[i], want[i]) << i;
  y[2] = -1.0f;
  w.quadra(x, y, 1.0f, 3.0f, 2.0f, 6.0f, 0.0f, 0.0f, 2);  // n points only
  EXPECT_EQ(y[2], -1.0f);
}

}  // namespace

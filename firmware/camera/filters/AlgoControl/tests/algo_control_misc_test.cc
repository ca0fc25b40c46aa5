// The small per-frame operations as pure functions: format classes, the
// flat motion table, the keypoint subsample level, the packed coordinates'
// order, the frame companion's sizes, the HDR score, the HITH record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camera/algo_control_misc.h"

namespace {

TEST(CameraAlgoMisc2, FormatClassesAndTheFlatMotionTable) {
  int32_t const want[17] = {0, 1, 2, 3, 9, -1, -1, 18, -1, -1, -1, 16, -1, -1, 10, 4, -1};
  for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ(AlgoFormatClass(i << 16 | 0xFFFF), want[i]) << i;
  EXPECT_EQ(AlgoFormatClass(0xFF0000), -1);
  EXPECT_EQ(GetOuputScaler(1), 1u);
  EXPECT_EQ(GetOuputScaler(0), 0u);
  EXPECT_EQ(GetOuputScaler(2), 0u);

  uint16_t t[6] = {9, 9, 9, 9, 9, 9};
  struct Case {
    uint32_t k;
    uint16_t v;
  } const cases[] = {{0, 0}, {1, 32768}, {3, 49152}, {0xFFFFFFFFu, 0}, {0xFFFFFFFEu, 65535}};
  for (Case const& c : cases) {
    EXPECT_EQ(MakeAverageMotiontable(t, 5, c.k), t + 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t[i], c.v) << c.k;
    EXPECT_EQ(t[5], 9);  // nothing past n
  }
}

TEST(CameraAlgoMisc2, TheKeypointSubsampleLevel) {
  struct Case {
    uint32_t w, h, tw, th, level;
  } const cases[] = {
      {640, 480, 640, 480, 0},     // fits
      {320, 240, 640, 480, 0},     // smaller
      {1280, 960, 640, 480, 1},    // exactly half
      {4000, 3000, 640, 480, 3},   // held at 3
      {2560, 1920, 640, 480, 2},
      {1000, 1, 640, 480, 0},      // half of it is 0
      {1280, 960, 0, 480, 0},      // no target
      {700, 500, 640, 480, 0},     // half is further than the size itself
  };
  for (Case const& c : cases) {
    sBTRect const r{0, 0, c.w, c.h};
    EXPECT_EQ(GetKeySubsampleFactor(&r, c.tw, c.th), c.level) << c.w << "x" << c.h;
  }
  EXPECT_EQ(GetKeySubsampleFactor(nullptr, 640, 480), 0u);
}

TEST(CameraAlgoMisc2, PackedCoordinatesSortByRowThenColumn) {
  auto pack = [](uint32_t col, uint32_t row) { return col | row << 13; };
  uint32_t v[5] = {pack(5, 2), pack(1, 3), pack(9, 1), pack(0, 2), pack(8191, 8191)};
  std::qsort(v, 5, sizeof v[0], CompareAddr2);
  uint32_t const want[5] = {pack(9, 1), pack(0, 2), pack(5, 2), pack(1, 3), pack(8191, 8191)};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], want[i]) << i;
}

TEST(CameraAlgoMisc2, TheFrameCompanionsSizes) {
  uint32_t info[2] = {11, 22};
  AlgoFrameCompanionConfig(1921, 1080, info, 0, 0);
  EXPECT_EQ(info[0], 481u);  // (1921 + 3) >> 2
  EXPECT_EQ(info[1], 240u);  // (960 + 3) >> 2
  AlgoFrameCompanionConfig(1920, 1080, info, 1, 4);
  EXPECT_EQ(info[0], 7u << 4);
  EXPECT_EQ(info[1], 240u);
  AlgoFrameCompanionConfig(1920, 1080, info, 2, 0);  // another group: unchanged
  EXPECT_EQ(info[0], 7u << 4);
  AlgoFrameCompanionConfig(1920, 1080, info, 1, 40);  // a shift past the word
  EXPECT_EQ(info[0], 0u);
}

TEST(CameraAlgoMisc2, TheHDRScoreOfAFramesHistograms) {
  static uint32_t hist[3][256];
  std::memset(hist, 0, sizeof hist);
  hist[0][10] = 250, hist[0][255] = 750;  // n = 1000
  hist[1][10] = 500;
  hist[2][255] = 0;
  sAlgoHDRTuning t{};
  t.bias = 0.1f;
  t.exponent = 1.0f;
  // No terms: the bias, held to 0-1.
  EXPECT_FLOAT_EQ(CalculateHDRScore(0, t, hist), 0.1f);
  t.bias = 1.5f;
  EXPECT_FLOAT_EQ(CalculateHDRScore(0, t, hist), 1.0f);
  t.bias = -0.5f;
  EXPECT_FLOAT_EQ(CalculateHDRScore(0, t, hist), 0.0f);
  // Types 1-3 over the first histogram's total, 5-7 over the bin 255 of
  // their own; an empty bin 255 gives 0.
  t.bias = 0.0f;
  t.count = 4;
  t.type[0] = 1, t.bin[0] = 10, t.weight[0] = 1.0f;   // 0.25
  t.type[1] = 2, t.bin[1] = 10, t.weight[1] = 0.5f;   // 0.5 x 0.5
  t.type[2] = 5, t.bin[2] = 10, t.weight[2] = 0.3f;   // 250 / 750 x 0.3 = 0.1
  t.type[3] = 7, t.bin[3] = 10, t.weight[3] = 9.0f;   // bin 255 of the third is 0
  EXPECT_NEAR(CalculateHDRScore(0, t, hist), 0.6f, 1e-6);
  // A bin past 255, an unknown type, a count past 16: no term and no read
  // past the tables.
  t.bin[0] = 300;
  t.type[1] = 4;
  t.count = 400;
  EXPECT_NEAR(CalculateHDRScore(0, t, hist), 0.1f, 1e-6);
  // Channels 3 and above 4, and an empty first histogram: -1.
  EXPECT_EQ(CalculateHDRScore(3, t, hist), -1.0f);
  EXPECT_EQ(CalculateHDRScore(5, t, hist), -1.0f);
  EXPECT_NE(CalculateHDRScore(4, t, hist), -1.0f);
  static uint32_t empty[3][256] = {};
  EXPECT_EQ(CalculateHDRScore(0, t, empty), -1.0f);
  // A negative exponent on a zero value adds nothing (no infinity).
  t = {};
  t.count = 1, t.type[0] = 3, t.bin[0] = 10, t.weight[0] = 1.0f, t.exponent = -1.0f;
  EXPECT_EQ(CalculateHDRScore(0, t, hist), 0.0f);
}

TEST(CameraAlgoMisc2, TheHITHRecordOfAFrame) {
  sAlgoImageSizes s{};
  s.hithRect[0] = {10, 20, 330, 260};
  s.hithRect[1] = {0, 0, 1920, 1080};
  s.thumbDownsample[0] = 6, s.thumbDownsample[1] = 4;
  s.noiSize = {1920, 1080};
  s.localHistConfig[0] = 8, s.localHistConfig[1] = 6, s.localHistConfig[2] = 100, s.localHistConfig[3] = 90;
  s.hithShift = 3;
  uint8_t h[24];
  std::memset(h, 0xEE, sizeof h);
  AlgoFillHITH(s, 0xA5, h);
  auto u16 = [&h](int at) {
    uint16_t v;
    std::memcpy(&v, h + at, 2);
    return v;
  };
  EXPECT_EQ(u16(0), 320);
  EXPECT_EQ(u16(2), 240);
  EXPECT_EQ(h[4], 6);
  EXPECT_EQ(h[5], 4);
  EXPECT_EQ(u16(6), 1920);
  EXPECT_EQ(u16(8), 1080);
  EXPECT_EQ(u16(10), 1920);
  EXPECT_EQ(u16(12), 1080);
  EXPECT_EQ(u16(14), 8);
  EXPECT_EQ(u16(20), 90);
  EXPECT_EQ(h[22], 3);
  EXPECT_EQ(h[23], 0xA5);
}

}  // namespace

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "camera/ic_black_level.h"

namespace {

TEST(CameraICBlackLevel, RangeExpansionCurveSteps) {
  std::vector<uint32_t> out(258, 7);
  EXPECT_EQ(GenerateRangeExpansionCurve(out.data(), 257, 0, 1.0f), out.data() + 257);
  for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(out[i], i * 256) << i;
  EXPECT_EQ(out[256], 65535u);  // 65536 clamped
  EXPECT_EQ(out[257], 7u);
  // A black level holds the low entries at 0; a gain scales the rest.
  GenerateRangeExpansionCurve(out.data(), 257, 1000, 2.0f);
  EXPECT_EQ(out[3], 0u);
  EXPECT_EQ(out[4], 48u);  // (1024 - 1000) x 2
  EXPECT_EQ(out[200], 65535u);
  // One entry: step 0, so max(0 - black, 0) x gain.
  EXPECT_EQ(GenerateRangeExpansionCurve(out.data(), 1, -10, 1.5f), out.data() + 1);
  EXPECT_EQ(out[0], 15u);
  // A gain of no number gives zeros; an infinite one the top past the
  // black (and 0 at it).
  GenerateRangeExpansionCurve(out.data(), 257, 0, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(out[0] | out[128] | out[256], 0u);
  GenerateRangeExpansionCurve(out.data(), 257, 0, std::numeric_limits<float>::infinity());
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 65535u);
  EXPECT_EQ(out[256], 65535u);
  // Nothing for no entries.
  out[0] = 7;
  EXPECT_EQ(GenerateRangeExpansionCurve(out.data(), 0, 0, 1.0f), out.data());
  EXPECT_EQ(out[0], 7u);
}

TEST(CameraICBlackLevel, HdrCurvesOfATenBitMode) {
  sICRangeCurves c;
  ASSERT_EQ(HDRSlinCurveUpdate(10, 64, 1023, 800, 0xFFFFFFFF, 0, 0, &c), 0);
  EXPECT_EQ(c.black16[0], 4096u);
  double g1 = 1024.0 / 959.0, g2 = 1024.0 / 736.0;
  EXPECT_EQ(c.curveGain[0], static_cast<uint16_t>(g1 * 256));
  EXPECT_EQ(c.curveGain[1], static_cast<uint16_t>(g2 * 256));
  EXPECT_EQ(c.unitGain[0], 256);
  EXPECT_EQ(c.unitGain[1], 256);
  EXPECT_EQ(c.expandedSecondWhite, static_cast<uint32_t>(g1 * (800 << 6)));
  EXPECT_EQ(c.firstWhite, 1023u);
  EXPECT_EQ(c.curve[0][16], 0u);  // 4096 - 4096
  EXPECT_EQ(c.curve[0][17], static_cast<uint32_t>(g1 * 256));
  EXPECT_EQ(c.curve[0][256], 65535u);
  EXPECT_EQ(c.curve[1][100], static_cast<uint32_t>(g2 * (25600 - 4096)));
  // The override stands for the sensor's black; the frame's black and the
  // tuning offset add to it.
  ASSERT_EQ(HDRSlinCurveUpdate(10, 64, 1023, 800, 32, 100, 4, &c), 0);
  EXPECT_EQ(c.black16[0], 2048u + 104u);
}

TEST(CameraICBlackLevel, HdrCurvesRefuseModesWithoutASizeAndWhitesBelowTheBlack) {
  sICRangeCurves c;
  c.curveGain[0] = 9;
  EXPECT_EQ(HDRSlinCurveUpdate(0, 64, 1023, 800, 0xFFFFFFFF, 0, 0, &c), -1);
  EXPECT_EQ(HDRSlinCurveUpdate(17, 64, 1023, 800, 0xFFFFFFFF, 0, 0, &c), -1);
  EXPECT_EQ(HDRSlinCurveUpdate(10, 64, 1023, 800, 0xFFFFFFFF, 0, 0, nullptr), -1);
  EXPECT_EQ(c.curveGain[0], 9);
  // First white equal to the black, second below it: no division by 0.
  ASSERT_EQ(HDRSlinCurveUpdate(10, 64, 64, 10, 0xFFFFFFFF, 0, 0, &c), 0);
  EXPECT_EQ(c.curveGain[0], 0);
  EXPECT_EQ(c.curveGain[1], 0);
  EXPECT_EQ(c.curve[0][256], 0u);
  EXPECT_EQ(c.expandedSecondWhite, 0u);
  // 16 bits, the widest mode: its black is not shifted.
  ASSERT_EQ(HDRSlinCurveUpdate(16, 4096, 65535, 60000, 0xFFFFFFFF, 0, 0, &c), 0);
  EXPECT_EQ(c.black16[0], 4096u);
}

TEST(CameraICBlackLevel, RangeGain) {
  EXPECT_EQ(CICRangeGain(0, 0, 0), 222);  // 0xDEFF00 / 65535
  EXPECT_EQ(CICRangeGain(4096, 0, 0), 0xDEFF00 / 61439);
  EXPECT_EQ(CICRangeGain(4096, 100, 39), 0xDEFF00 / 61300);
  EXPECT_EQ(CICRangeGain(65535, 0, 0), 0);  // no divisor
  EXPECT_EQ(CICRangeGain(65000, 535, 0), 0);
}

CICBlackLevel::sFrame Frame(int32_t value, uint32_t gain = 256, int32_t second = 0) {
  CICBlackLevel::sFrame f;
  f.tuningFlag = true;
  f.rawBuffer = true;
  f.bits = 10;
  f.analogGain = gain;
  for (auto& v : f.first.v) v = value;
  for (auto& v : f.second.v) v = second;
  return f;
}

TEST(CameraICBlackLevel, AverageCoversTheWindowAndRestartsOnAGainJump) {
  CICBlackLevel b;
  b.Configure(4, false);
  CICBlackLevel::sResult r;
  for (int32_t v : {10, 20, 30, 40, 50, 60}) r = b.Compute(Frame(v));
  // The last four (30..60) average 45, scaled by 2 for a 10-bit mode.
  EXPECT_EQ(r.levels[0][0], 90u);
  EXPECT_EQ(r.levels[2][0], 120u);  // the latest reading, scaled
  EXPECT_EQ(r.black, 90);
  EXPECT_EQ(b.Frames(), 6u);
  // 2x to 3.1x: ratio 1.55 restarts with the current reading alone.
  b.Compute(Frame(10, 512));
  r = b.Compute(Frame(100, 794));
  EXPECT_EQ(b.Frames(), 1u);
  EXPECT_EQ(r.levels[0][0], 200u);
  // 1.5x exactly does not restart.
  r = b.Compute(Frame(200, 1191));
  EXPECT_EQ(b.Frames(), 2u);
  EXPECT_EQ(r.levels[0][0], 300u);
}

TEST(CameraICBlackLevel, SecondSeriesAveragesTheSecondExposure) {
  CICBlackLevel b;
  b.Configure(2, false);
  b.Compute(Frame(10, 256, 20));
  CICBlackLevel::sResult r = b.Compute(Frame(10, 256, 40));
  EXPECT_EQ(r.levels[1][3], 60u);  // (20 + 40) / 2 x 2
  EXPECT_EQ(r.levels[3][3], 80u);
}

TEST(CameraICBlackLevel, CombinedValueStandsForEveryChannelAndWindowIsClamped) {
  CICBlackLevel b;
  b.Configure(0, true);
  EXPECT_EQ(b.Window(), 1u);
  CICBlackLevel::sFrame f = Frame(0);
  for (int i = 0; i < 4; ++i) f.first.v[i] = i;
  f.first.v[4] = 77;
  CICBlackLevel::sResult r = b.Compute(f);
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(r.levels[0][ch], 154u) << ch;
  uint8_t a = 9, c = 9;
  b.ReadArguments(false, true, &a, &c);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(c, 0);
  b.ReadArguments(true, false, &a, &c);
  EXPECT_EQ(a + c, 2);
  b.ReadArguments(false, false, &a, &c);
  EXPECT_EQ(a + c, 0);
  b.Configure(1000, false);
  EXPECT_EQ(b.Window(), 64u);
  EXPECT_EQ(b.Frames(), 0u);
}

TEST(CameraICBlackLevel, NoReadingWithoutAFlagARawBufferOrAPixelSize) {
  CICBlackLevel b;
  b.Configure(4, false);
  CICBlackLevel::sFrame f = Frame(50);
  f.tuningFlag = false;
  EXPECT_FALSE(b.Compute(f).written);
  f = Frame(50);
  f.rawBuffer = false;
  EXPECT_FALSE(b.Compute(f).written);
  f = Frame(50);
  f.bits = 0;
  CICBlackLevel::sResult r = b.Compute(f);
  EXPECT_FALSE(r.written);
  EXPECT_EQ(r.black, 0);
  EXPECT_EQ(b.Frames(), 0u);
  // The sensor's flag alone takes readings; the averages stay 0 without
  // the tuning flag, the latest readings do not.
  f = Frame(50);
  f.tuningFlag = false;
  f.sensorFlag = true;
  r = b.Compute(f);
  EXPECT_TRUE(r.written);
  EXPECT_EQ(r.levels[0][0], 0u);
  EXPECT_EQ(r.levels[2][0], 100u);
  // A 12-bit mode shifts right by one; negative averages round down.
  f = Frame(-3);
  f.bits = 12;
  b.Configure(1, false);
  r = b.Compute(f);
  EXPECT_EQ(static_cast<int32_t>(r.levels[0][0]), -2);  // -1.5 - 0.5 truncated
  EXPECT_EQ(static_cast<int32_t>(r.levels[2][0]), -2);  // -3 >> 1
}

}  // namespace

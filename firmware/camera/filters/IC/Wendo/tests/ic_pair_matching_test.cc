// The pair's matching arithmetic against values worked out by hand.
#include "camera/ic_pair_matching.h"

#include <gtest/gtest.h>

namespace {

TEST(PairMatching, SyncWordsKeepTheCounterCodeAndSynchronisedBit) {
  EXPECT_EQ(CICPairSyncWord(0x1234567, 2, true), 0x82234567u);
  EXPECT_EQ(CICPairSyncWord(0x1234567, 2, false), 0x02234567u);
  EXPECT_EQ(CICPairSyncWord(5, 0x13, true), 0x83000005u);  // the code keeps 4 bits
  EXPECT_EQ(CICPairSyncWord(0, 0, true), 0x80000000u);
}

TEST(PairMatching, SlaveFrameLengths) {
  // The front pair in mode 1: floor(max(10 us x 1000, 9000 us) / 9 us).
  EXPECT_EQ(CICPairFrontSlaveLines(10.0, 1003, 9000.0, 9.0), 1111u);
  // The slave's minimum frame time wins over a short master.
  EXPECT_EQ(CICPairFrontSlaveLines(10.0, 503, 9000.0, 9.0), 1000u);
  EXPECT_EQ(CICPairFrontSlaveLines(10.0, 2, 0.0, 9.0), 0u);
  EXPECT_EQ(CICPairFrontSlaveLines(10.0, 1003, 9000.0, 0.0), 0u);
  // The rear pair: 3 lines shorter than the frame covers when
  // hardware-synchronised, else 3 longer than it needs.
  EXPECT_EQ(CICPairSlaveLines(10000.0, 9.0, true), 1108u);
  EXPECT_EQ(CICPairSlaveLines(10000.0, 9.0, false), 1115u);
  EXPECT_EQ(CICPairSlaveLines(9.0, 9.0, true), 0u);  // never below 0
  EXPECT_EQ(CICPairSlaveLines(10000.0, 0.0, false), 0u);
}

TEST(PairMatching, FlickerLimitsSnapToWholeSteps) {
  double const step = 1000.0;
  struct Case {
    double maximum;
    uint32_t expected;
  } const cases[] = {
      {2980.0, 3000u},  // 2.98 steps: 3 (the 2.5 % tolerance)
      {2970.0, 2000u},  // 2.97 steps: 2
      {500.0, 500u},    // below one step: the maximum itself
      {9e9, 8000u},     // no maximum below the exposure: whole steps of it
  };
  for (Case const& c : cases) EXPECT_EQ(CICPairExposureLimit(8000, c.maximum, step), c.expected) << c.maximum;
  EXPECT_EQ(CICPairExposureLimit(8000, 2980.0, 0.0), 2980u);  // no step: no snap
  EXPECT_EQ(CICPairExposureLimit(2500, 9e9, step), 2000u);
  EXPECT_DOUBLE_EQ(CICPairFlickerStep(24000000, 100 << 16), 24000000.0 * 32768 / (100 << 16));
  EXPECT_EQ(CICPairFlickerStep(24000000, 0), 0.0);
}

TEST(PairMatching, ExposureMatchingSplitsTheRatioBetweenExposureAndGain) {
  uint32_t const clock = 100000000;  // 100 MHz: 8200 us = 820000 clocks
  // Reference camera 1: a short master exposure takes the ratio, a long
  // one stays and the ratio goes into the gain.
  sICPairExposure m = CICPairExposureMatch(100000, 10000000, 2.0, 2.0, 1.0, true, clock, 256);
  EXPECT_EQ(m.exposure, 200000u);
  EXPECT_EQ(m.firstGain, 256u);
  m = CICPairExposureMatch(900000, 10000000, 2.0, 2.0, 1.0, true, clock, 256);
  EXPECT_EQ(m.exposure, 900000u);
  EXPECT_EQ(m.firstGain, 512u);
  // Held to the frame: the rest goes into the gain.
  m = CICPairExposureMatch(100000, 150000, 2.0, 2.0, 1.0, true, clock, 256);
  EXPECT_EQ(m.exposure, 150000u);
  EXPECT_EQ(m.firstGain, 341u);
  // Otherwise the ratio limit caps the exposure's share.
  m = CICPairExposureMatch(100000, 10000000, 2.0, 2.0, 1.5, false, clock, 256);
  EXPECT_EQ(m.exposure, 150000u);
  EXPECT_EQ(m.firstGain, 341u);
  // The other way (r below 1): the gain falls, and below unity gain the
  // exposure takes the rest.
  m = CICPairExposureMatch(100000, 10000000, 2.0, 0.5, 1.0, false, clock, 1024);
  EXPECT_EQ(m.exposure, 100000u);
  EXPECT_EQ(m.firstGain, 512u);
  m = CICPairExposureMatch(102400, 10000000, 2.0, 0.5, 1.0, false, clock, 256);
  EXPECT_EQ(m.exposure, (102400u >> 8) * 128u);
  EXPECT_EQ(m.firstGain, 256u);
  // A master exposure of 0 leaves the master's gain.
  m = CICPairExposureMatch(0, 10000000, 2.0, 2.0, 1.0, true, clock, 300);
  EXPECT_EQ(m.exposure, 0u);
  EXPECT_EQ(m.firstGain, 300u);
}

TEST(PairMatching, SifrShortExposures) {
  double const step = 1000.0;
  // The ratio's exposure under one step: the step itself, a blend, or the
  // ratio's exposure, at gain 256.
  sICPairSifr s = CICPairSifr(4000, 256, 0.1, 1e9, step);  // E 4000, t 400
  EXPECT_DOUBLE_EQ(s.exposure, step);
  EXPECT_FLOAT_EQ(s.gain, 256.0f);
  s = CICPairSifr(750, 256, 0.5, 1e9, step);  // E 750, t 375: a = 0.5
  EXPECT_DOUBLE_EQ(s.exposure, 0.5 * 750 + 0.5 * 375);
  s = CICPairSifr(400, 256, 0.5, 1e9, step);  // E 400 under half a step
  EXPECT_DOUBLE_EQ(s.exposure, 200.0);
  // At least a step: whole steps, the gain making up the rest.
  s = CICPairSifr(10000, 256, 0.25, 1e9, step);  // t 2500, x 0.25: 3 steps > t -> 2
  EXPECT_DOUBLE_EQ(s.exposure, 2000.0);
  EXPECT_FLOAT_EQ(s.gain, 2500.0f * 256 / 2000);
  // Held to the maximum in whole steps, the gain scaled by old / new.
  s = CICPairSifr(10000, 256, 0.25, 1500.0, step);
  EXPECT_DOUBLE_EQ(s.exposure, 1000.0);
  EXPECT_FLOAT_EQ(s.gain, 2500.0f * 256 / 2000 * 2);
  // No flicker step: the ratio's exposure at gain 256.
  s = CICPairSifr(10000, 256, 0.25, 1e9, 0.0);
  EXPECT_DOUBLE_EQ(s.exposure, 2500.0);
  EXPECT_FLOAT_EQ(s.gain, 256.0f);
}

TEST(PairMatching, WhiteBalanceGainsAreNormalisedToTheSmallest) {
  uint32_t const gains[3] = {2048, 1024, 4096};
  uint32_t maximum = 0, normalised[3] = {};
  ASSERT_TRUE(CICPairAwbGains(gains, &maximum, normalised));
  EXPECT_EQ(maximum, 4096u * 4096 / 1024);
  EXPECT_EQ(normalised[0], 512u);
  EXPECT_EQ(normalised[1], 256u);
  EXPECT_EQ(normalised[2], 1024u);
  uint32_t const zero[3] = {2048, 0, 4096};
  maximum = 7;
  EXPECT_FALSE(CICPairAwbGains(zero, &maximum, normalised));
  EXPECT_EQ(maximum, 7u);
}

}  // namespace

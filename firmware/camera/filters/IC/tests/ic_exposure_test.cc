#include <gtest/gtest.h>

#include <string>

#include "camera/ic_exposure.h"
#include "capture.h"

namespace {

using yomble::testing::Captured;

sICExposureSensor Sensor() {
  sICExposureSensor s;
  s.lineLength = 1000;
  s.integrationMargin = 4;
  s.minimum = 2000;
  return s;
}

TEST(CameraICExposure, ExposureIsLimitedRoundedAndTheGainCompensates) {
  struct Case {
    uint32_t exposure;
    uint16_t gain;
    bool compensate;
    uint32_t wantExposure;
    uint16_t wantGain;
  } const cases[] = {
      {500500, 256, true, 500000, 256},      // whole lines; the lost half line is below a gain step
      {2000000, 256, true, 996000, 514},      // (1000 - 4) lines at most; the gain takes the rest
      {2000000, 256, false, 996000, 256},
      {1000, 256, true, 2000, 256},           // raised to the minimum; the gain never below 1.0
      {100000000, 60000, true, 996000, 65535},  // never above 65535
  };
  for (auto const& c : cases) {
    uint32_t e = c.exposure;
    uint16_t g = c.gain;
    AdjustExposureHelper(&e, &g, 1000, c.compensate, 2, Sensor());
    EXPECT_EQ(e, c.wantExposure) << c.exposure;
    EXPECT_EQ(g, c.wantGain) << c.exposure;
  }
  // Nothing asked: nothing changed.
  uint32_t e = 0;
  uint16_t g = 0;
  AdjustExposureHelper(&e, &g, 1000, true, 0, Sensor());
  EXPECT_EQ(e, 0u);
  EXPECT_EQ(g, 0);
  // Fewer lines than the margin: the limit is 0 and the minimum holds.
  e = 50000;
  g = 256;
  AdjustExposureHelper(&e, &g, 3, false, 2, Sensor());
  EXPECT_EQ(e, 2000u);
  AdjustExposureHelper(nullptr, &g, 3, false, 2, Sensor());
}

TEST(CameraICExposure, GainSplitBetweenAnalogPipelineAndSensorDigital) {
  sICGainLimits limits{1024, 512};  // analog 4x, pipeline digital below 2x
  sICExposureSensor s;
  struct Case {
    uint16_t a, d, r, minD;
    float factor;
    uint16_t wantA, wantD, wantR;
  } const cases[] = {
      {2048, 256, 256, 0, 0.0f, 1024, 511, 257},   // 8x: analog 4x, pipeline just under 2x, 512/511 rounded
      {4096, 256, 256, 0, 0.0f, 1024, 511, 513},   // 16x: the rest in the sensor digital gain
      {512, 256, 256, 0, 0.0f, 512, 256, 256},     // within the analog limit
      {100, 0, 0, 0, 0.0f, 256, 256, 256},         // raised to 1.0
      {2048, 256, 256, 0, 2.0f, 512, 511, 513},    // the AE's factor lowers the analog limit
      {1024, 256, 256, 384, 0.0f, 683, 384, 256},  // the other exposure's digital gain taken from analog
      {300, 256, 256, 512, 0.0f, 256, 300, 256},   // not enough analog to give: all of it moves
  };
  for (auto const& c : cases) {
    uint16_t a = c.a, d = c.d, r = c.r;
    AdjustAEGainsHelper(&a, &d, &r, c.minD, c.factor, limits, s);
    EXPECT_EQ(a, c.wantA) << c.a << " " << c.minD;
    EXPECT_EQ(d, c.wantD) << c.a << " " << c.minD;
    EXPECT_EQ(r, c.wantR) << c.a << " " << c.minD;
  }
  // The sensor's quantised analog gain: what it rounds off goes into the
  // pipeline gain.
  s.analogGainQuery = [](void*, uint16_t g) -> uint16_t { return static_cast<uint16_t>(g & ~0xFF); };
  uint16_t a = 640, d = 256, r = 256;
  AdjustAEGainsHelper(&a, &d, &r, 0, 0.0f, limits, s);
  EXPECT_EQ(a, 512);
  EXPECT_EQ(d, 320);
  // A zero quantisation divides by nothing.
  s.analogGainQuery = [](void*, uint16_t) -> uint16_t { return 0; };
  a = 640;
  d = 256;
  AdjustAEGainsHelper(&a, &d, &r, 0, 0.0f, limits, s);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(d, 0);
}

TEST(CameraICExposure, TotalGainWithTheExposure) {
  sICGainLimits limits{1024, 512};
  struct Case {
    uint16_t total, a, d, r;
  } const cases[] = {{768, 768, 256, 256}, {1024, 1024, 256, 256}, {1536, 1024, 384, 256}, {4096, 1024, 511, 513}};
  for (auto const& c : cases) {
    uint16_t a, d, r;
    CICSplitTotalGain(c.total, limits, &a, &d, &r);
    EXPECT_EQ(a, c.a) << c.total;
    EXPECT_EQ(d, c.d) << c.total;
    EXPECT_EQ(r, c.r) << c.total;
  }
  uint16_t a, d, r;
  CICSplitTotalGain(4096, sICGainLimits{0, 0}, &a, &d, &r);  // no limits: no division
  EXPECT_EQ(a, 0);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(r, 256);
}

TEST(CameraICExposure, UpdateSpanIsHeldToFiveUnits) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  EXPECT_EQ(CICUpdateSpan(2, 1, 0, true, true, false), 2);
  EXPECT_EQ(CICUpdateSpan(2, 1, 1, true, true, false), 3);  // the HDR ratio after the exposure
  EXPECT_EQ(CICUpdateSpan(2, 1, 1, false, true, false), 1);
  EXPECT_EQ(CICUpdateSpan(0, 0, 0, false, false, true), 1);
  EXPECT_EQ(CICUpdateSpan(0, 0, 0, false, false, false), 0);
  EXPECT_EQ(Captured(), "");
  EXPECT_EQ(CICUpdateSpan(3, 1, 4, true, true, false), 4);
  EXPECT_NE(Captured().find("ERR: an update spanning 7 frames is held to 4"), std::string::npos) << Captured();
}

TEST(CameraICExposure, VBlankMargin) {
  sICVBlankState st;
  st.streaming = true;
  st.lineUs = 10.0;
  st.totalLines = 1100;
  st.activeHeight = 1000;
  st.latchLines = 20;
  st.sinceFallUs = 300;
  st.sinceRiseUs = 10300;
  st.resync = true;
  // Since the falling sync: 10 x (100 - 20 - 2) - 300.
  EXPECT_EQ(CICVBlankMargin(2, st), 480u);
  EXPECT_EQ(CICVBlankMargin(4, st), 480u);  // the last type
  for (uint32_t type : {0u, 5u, 99u}) EXPECT_EQ(CICVBlankMargin(type, st), 0xFFFFFFFFu) << type;
  sICVBlankState idle = st;
  idle.streaming = false;
  EXPECT_EQ(CICVBlankMargin(1, idle), 0xFFFFFFFFu);
  sICVBlankState refused = st;
  refused.allowed = false;
  EXPECT_EQ(CICVBlankMargin(1, refused), 0u);
  // Without resynchronisation: the rising sync less the read-out.
  sICVBlankState noResync = st;
  noResync.resync = false;
  EXPECT_EQ(CICVBlankMargin(1, noResync), 480u);
  // Half the height counts when binned; 8 lines with the sync word.
  sICVBlankState binned = st;
  binned.halfHeight = true;
  EXPECT_EQ(CICVBlankMargin(1, binned), 10u * (600 - 22) - 300);
  sICVBlankState sync = st;
  sync.syncWord = true;
  EXPECT_EQ(CICVBlankMargin(1, sync), 10u * (1092 - 22) - 300);
  // Reading out from the rising sync: all lines, since the rise.
  sICVBlankState rise = st;
  rise.readoutFromRise = true;
  EXPECT_EQ(CICVBlankMargin(1, rise), 10u * (1100 - 22) - 10300);
  // Late in the frame: no time left, never negative.
  sICVBlankState late = st;
  late.sinceFallUs = 5000;
  EXPECT_EQ(CICVBlankMargin(1, late), 0u);
}

}  // namespace

// The stabilisation control's arithmetic: the motion waits (4.5 and 9.1 ms
// among them) on a scripted clock, crop factors and margins, strip
// geometry per sensor mode, the valid rectangle, the lens-ring flags, the
// warper's strip transforms, and the host records refused where the
// host's buffer does not hold them.
#include "camera/vis_ctrl_math.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Samples arrive every `period` ms of waiting.
struct Clock {
  uint32_t waited = 0, period = 5, calls = 0;
  std::vector<uint32_t> delays;
};
uint32_t Arrived(void* c) {
  auto* k = static_cast<Clock*>(c);
  return k->waited / k->period;
}
void Delay(void* c, uint32_t ms) {
  auto* k = static_cast<Clock*>(c);
  k->waited += ms;
  k->delays.push_back(ms);
}

TEST(VisControl, MotionWaits) {
  struct Case {
    double lag;
    uint32_t needed, first, period, total;
    std::vector<uint32_t> delays;
  } const cases[] = {
      {4.5, 1, 1, 5, 5, {1, 1, 1, 1, 1}},   // 1 ms, then polls until the sample is there
      {4.5, 1, 1, 100, 6, {1, 1, 1, 1, 1, 1}},  // at most 5 polls
      {9.1, 3, 10, 5, 10, {10}},            // capped at 10 ms, no polling
      {0.2, 1, 5, 5, 5, {5}},
      {4.6, 2, 10, 5, 10, {10}},
      {-1.0, 0, 0, 5, 0, {}},               // the data are ahead: no wait
  };
  for (Case const& c : cases) {
    sVisWaitPlan const p = VisMotionWaitPlan(c.lag);
    EXPECT_EQ(p.samplesNeeded, c.needed) << c.lag;
    EXPECT_EQ(p.firstWaitMs, c.first) << c.lag;
    Clock k;
    k.period = c.period;
    EXPECT_EQ(VisWaitForMotion(p, Arrived, Delay, &k), c.total) << c.lag;
    EXPECT_EQ(k.delays, c.delays) << c.lag;
  }
}

TEST(VisControl, CropFactorAndMargin) {
  struct Case {
    double ratio, factor, margin;
  } const cases[] = {{0, 1.1, 0.05}, {0.5, 1.1, 0.05}, {0.2, 1.2, 0.1}, {-1, 1.1, 0.05}, {0.49, 1.49, 0.245}};
  for (Case const& c : cases) {
    EXPECT_DOUBLE_EQ(VisCropFactor(c.ratio), c.factor) << c.ratio;
    EXPECT_DOUBLE_EQ(VisMarginRatio(c.ratio), c.margin) << c.ratio;
  }
}

TEST(VisControl, StripGeometryBySensorMode) {
  struct Case {
    uint32_t mode;
    int sliceOverride, stepOverride;
    uint32_t height;
    int slices, step;
  } const cases[] = {
      {0x7200, 0, 0, 1080, 6, 32},  {0x7300, 0, 0, 1080, 2, 128}, {0x7801, 0, 0, 1080, 1, 128},
      {0x7800, 0, 0, 1080, 2, 128}, {0x7200, 3, 6, 1080, 3, 64},  {0x7200, 0, 0, 2160, 6, 64},  // 48 x 32 < 2160
      {0x7200, 0, 0, 1536, 6, 32},
  };
  for (Case const& c : cases) {
    int slices = 0, step = 0;
    VisStripGeometry(c.mode, c.sliceOverride, c.stepOverride, c.height, &slices, &step);
    EXPECT_EQ(slices, c.slices) << std::hex << c.mode;
    EXPECT_EQ(step, c.step) << std::hex << c.mode << " " << std::dec << c.height;
  }
}

TEST(VisControl, ValidInputRect) {
  sVisRect r = VisValidInputRect(1920, 1080, 0, 1080);  // a description of 0 width: the whole frame
  EXPECT_EQ(r.width, 1920);
  EXPECT_EQ(r.height, 1080);
  r = VisValidInputRect(1920, 1080, 1800, 1080);  // 16:9 within 1800 x 1080: 1792 x 1008
  EXPECT_EQ(r.width, 1792);
  EXPECT_EQ(r.height, 1008);
  EXPECT_EQ(r.x, 64);
  EXPECT_EQ(r.y, 36);
  r = VisValidInputRect(1920, 1440, 1920, 1440);  // 4:3 description: height bounds nothing
  EXPECT_EQ(r.width, 1920);
  EXPECT_EQ(r.height, 1080);
  EXPECT_EQ(r.y, 180);
}

TEST(VisControl, LensRingFlagsOnModeChange) {
  struct Case {
    int from, to;
    bool reset, raw;
  } const cases[] = {{2, 1, true, false}, {1, 2, false, true}, {5, 9, false, true}, {0, 1, false, false},
                     {9, 4, true, false}, {-1, 5, false, true}};
  for (Case const& c : cases) {
    bool reset = !c.reset, raw = !c.raw;
    VisHallFlagsOnModeChange(c.from, c.to, &reset, &raw);
    EXPECT_EQ(reset, c.reset) << c.from << "->" << c.to;
    EXPECT_EQ(raw, c.raw) << c.from << "->" << c.to;
  }
}

TEST(VisControl, WarperTransforms) {
  float t[kVisMaxStrips][9];
  for (auto& m : t) {
    float const id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(m, id, sizeof id);
  }
  t[0][2] = 5;  // a shift of 5 px
  EXPECT_EQ(VisWarperTransforms(t, 48, 88, 52, 2.0), 47u);  // 47 strips go to the warper
  // D T M on (x, y): x' = (x + 88 + 5) / 2, y' = y + 52.
  EXPECT_FLOAT_EQ(t[0][0], 0.5f);
  EXPECT_FLOAT_EQ(t[0][2], 46.5f);
  EXPECT_FLOAT_EQ(t[0][5], 52.0f);
  EXPECT_FLOAT_EQ(t[47][2], 0.0f);  // the 48th is left alone
  EXPECT_EQ(VisWarperTransforms(t, 3, 0, 0, 1.0), 3u);
}

TEST(VisControl, HostRecordsOnlyWhereTheBufferHoldsThem) {
  std::vector<uint8_t> host(4096, 0xCC);
  uint8_t options[kVisOptionRecord];
  for (uint32_t i = 0; i < kVisOptionRecord; ++i) options[i] = uint8_t(i);
  float t[kVisMaxStrips][9] = {};
  t[0][0] = 1.5f;
  struct Case {
    char const* what;
    uint32_t offset;
    uint64_t length;
    int state, transform;
  } const cases[] = {
      {"absent", 0, 4096, 1, 1},
      {"inside", 0x100, 4096, 0, 0},
      {"unaligned", 0x102, 4096, -1, -1},
      {"state fits, transforms do not", 4096 - kVisStateRecordSize, 4096, 0, -1},
      {"past the end", 4096, 4096, -1, -1},
      {"offset near 2^32", 0xFFFFFFFCu, 4096, -1, -1},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> before = host;
    EXPECT_EQ(VisWriteStateRecord(host.data(), c.length, c.offset, true, false, options), c.state) << c.what;
    if (c.state != 0) {
      EXPECT_EQ(host, before) << c.what;
    }
    before = host;
    EXPECT_EQ(VisWriteTransformRecord(host.data(), c.length, c.offset, t, 60), c.transform) << c.what;
    if (c.transform != 0) {
      EXPECT_EQ(host, before) << c.what;
    }
  }
  uint32_t w[2];
  std::memcpy(w, host.data() + 0x100, 8);
  EXPECT_EQ(w[0], 4u);
  EXPECT_EQ(w[1], 48u);  // 60 strips asked, 48 recorded
  float f;
  std::memcpy(&f, host.data() + 0x108, 4);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(VisWriteStateRecord(nullptr, 0, 0x100, true, true, options), 1);
}

}  // namespace

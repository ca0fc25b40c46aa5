// The dual-stream controller's pure geometry by tables: zoom crops, the
// paired zoom's second factor, output crops, the smallest covering FES
// output, the single-pipeline maximum, formats and colour ranges, the
// temporal filter's frame, the statistics windows, the output-statistics
// bytes and the focus black-level gain, each with zero and maximal sizes.
#include "camera/ds_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using namespace dsgeo;

sBTRect R(uint32_t x, uint32_t y, uint32_t w, uint32_t h) { return {x, y, w, h}; }
std::string Str(sBTRect const& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
}

// A 4000 x 3000 capture into a 1920 x 1080 output 0 with no limit below
// 8x and the FES not zooming (its per-axis limits 1x).
sZoomInput Wide() {
  sZoomInput in;
  in.limits.px = in.limits.py = 1024;
  in.captureWidth = 4000;
  in.captureHeight = 3000;
  in.besInput[0] = R(0, 0, 4000, 3000);
  in.besInput[1] = R(0, 0, 4000, 3000);
  in.outWidth[0] = 1920;
  in.outHeight[0] = 1080;
  in.outEnabled[0] = true;
  return in;
}

TEST(DualStreamGeometry, ZoomCropsFollowTheFactorAndNeverShrinkBelowTheOutput) {
  struct Case {
    uint32_t factor;
    char const* bes0;
    char const* c1;
  } const cases[] = {
      {1024, "0,0 4000x3000", "0,0 4000x3000"},
      {2048, "1000,750 2000x1500", "0,0 4000x3000"},  // centred half
      {4096, "1040,960 1920x1080", "0,0 4000x3000"},  // 1000 x 750 is below the output: the output's size
      {8192, "1040,960 1920x1080", "0,0 4000x3000"},
      {0xFFFF, "1040,960 1920x1080", "0,0 4000x3000"},
      {0, "0,0 4000x3000", "0,0 4000x3000"},  // below 1x counts as 1x
  };
  for (Case const& c : cases) {
    sZoomResult const r = MapZoomFactor(Wide(), c.factor, false);
    EXPECT_EQ(Str(r.bes[0]), c.bes0) << c.factor;
    EXPECT_EQ(Str(r.c1), c.c1) << c.factor;
  }
  // Limits: the overall maximum caps the factor; a fixed crop with the
  // flag keeps 1x.
  sZoomInput capped = Wide();
  capped.limits.m = 1536;
  EXPECT_EQ(MapZoomFactor(capped, 4096, false).factor, 1536u);
  sZoomInput fixed = Wide();
  fixed.option.fixedCrop = 1;
  EXPECT_EQ(MapZoomFactor(fixed, 2048, true).factor, 1024u);
  EXPECT_EQ(MapZoomFactor(fixed, 2048, false).factor, 2048u);
  // Zero sizes throughout give zero crops, no fault.
  sZoomInput zero;
  sZoomResult const z = MapZoomFactor(zero, 2048, false);
  EXPECT_EQ(Str(z.bes[0]), "0,0 0x0");
  EXPECT_EQ(z.c1.width, 0u);
  // The largest sizes do not wrap.
  sZoomInput big = Wide();
  big.captureWidth = big.captureHeight = 0xFFFFFFFFu;
  big.besInput[0] = R(0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
  sZoomResult const b = MapZoomFactor(big, 2048, false);
  EXPECT_EQ(b.bes[0].width, 0x7FFFFFFEu);
}

TEST(DualStreamGeometry, TheFesZoomsAboutItsCropWhenItsSizeIsSet) {
  sZoomInput in = Wide();
  in.fesSizeSet = true;
  in.limits.px = in.limits.py = 4096;
  in.fesCropCopy = R(0, 0, 4000, 3000);
  in.fesOutWidth = 2000;
  in.fesOutHeight = 1500;
  sZoomResult const r = MapZoomFactor(in, 1536, false);
  // Wf / 1.5 = 2666 (even), above the 2000 output.
  EXPECT_EQ(Str(r.z), "667,500 2666x2000");
  // A zoom past the output size keeps the output's size.
  EXPECT_EQ(MapZoomFactor(in, 4096, false).z.width, 2000u);
}

TEST(DualStreamGeometry, TheFirstStageAlignsToItsSteps) {
  sZoomInput in = Wide();
  in.outWidth[0] = 400;
  in.outHeight[0] = 300;
  in.option.alignment = 1;
  in.option.xStep = in.option.yStep = 64;
  sZoomResult const r = MapZoomFactor(in, 4096, false);
  // U = 1000 x 750 at (1500, 1125), widened to 1088 x 832: the first stage
  // starts at its origin rounded down to 64.
  EXPECT_EQ(r.c1.x, 1408u);
  EXPECT_EQ(r.c1.y, 1024u);
  EXPECT_EQ(r.c1.width, 4000u - 2 * 1408);
  EXPECT_EQ(r.c1.height % 4, 0u);
}

// The sensor's largest crop origins, asked for the factor the limits left
// (with the mapping's channel), hold the first stage's origin; without the
// question ox and oy stand.
struct OriginQuestion {
  uint32_t channel = 0, factor = 0, x = 0, y = 0;
  int asked = 0;
  static void Answer(void* context, uint32_t channel, uint32_t f, uint32_t* ox, uint32_t* oy) {
    auto* q = static_cast<OriginQuestion*>(context);
    q->channel = channel;
    q->factor = f;
    ++q->asked;
    *ox = q->x;
    *oy = q->y;
  }
};

TEST(DualStreamGeometry, TheSensorsCropLimitHoldsTheFirstStagesOrigin) {
  sZoomInput base = Wide();
  base.outWidth[0] = 400;
  base.outHeight[0] = 300;
  base.option.alignment = 1;
  base.option.xStep = base.option.yStep = 64;
  base.limits.m = 3072;
  struct Case {
    char const* what;
    uint32_t x, y;  // the sensor's limits
    uint32_t c1x, c1y;
  } const cases[] = {
      {"limits beyond the origins", 0xFFFF, 0xFFFF, 1280, 960},
      {"limits of 0: no first-stage crop", 0, 0, 0, 0},
      {"a limit inside the steps", 700, 100, 640, 64},
      {"limits below one step", 63, 63, 0, 0},
  };
  for (Case const& c : cases) {
    OriginQuestion q;
    q.x = c.x;
    q.y = c.y;
    sZoomInput in = base;
    in.originLimit = &OriginQuestion::Answer;
    in.originContext = &q;
    in.originChannel = 3;
    sZoomResult const r = MapZoomFactor(in, 4096, false);
    EXPECT_EQ(q.asked, 1) << c.what;
    EXPECT_EQ(q.channel, 3u) << c.what;
    EXPECT_EQ(q.factor, 3072u) << c.what << ": the factor the overall limit left";
    EXPECT_EQ(r.c1.x, c.c1x) << c.what;
    EXPECT_EQ(r.c1.y, c.c1y) << c.what;
    EXPECT_EQ(r.c1.width, 4000u - 2 * c.c1x) << c.what;
  }
  // Without the question the input's ox and oy hold it.
  sZoomInput held = base;
  held.maxOriginX = 700;
  held.maxOriginY = 100;
  sZoomResult const r = MapZoomFactor(held, 4096, false);
  EXPECT_EQ(r.c1.x, 640u);
  EXPECT_EQ(r.c1.y, 64u);
}

TEST(DualStreamGeometry, PairedZoomGivesTheSecondCameraItsFactor) {
  struct Case {
    uint32_t factor, ratio, second;
  } const cases[] = {
      {3072, 1536, 2048}, {1024, 1536, 1024}, {1536, 1536, 1024}, {2048, 0, 0}, {0xFFFF, 1024, 0xFFFF}, {0, 1024, 1024},
  };
  for (Case const& c : cases) EXPECT_EQ(PairedZoomFactor(c.factor, c.ratio), c.second) << c.factor << "/" << c.ratio;
}

// The per-output mapping takes its BES widths in fours (the single-factor
// mapping in twos); with the auxiliary scaler cascaded, output 1's crop is
// the part of output 0's scaled image at its factor over output 0's, and
// the FES crop does not widen for it.
TEST(DualStreamGeometry, PerOutputCropsTakeWidthsInFoursAndACascadeCropsOutputZero) {
  sZoomInput in = Wide();
  in.outWidth[0] = 640;
  in.outHeight[0] = 480;
  uint32_t const odd[3] = {2997, 1024, 1024};  // 4000 / 2.927 = 1366.7
  EXPECT_EQ(Str(MapPerOutputZoomFactor(in, odd, false).bes[0]), "1318,988 1364x1024");
  EXPECT_EQ(Str(MapZoomFactor(in, 2997, false).bes[0]), "1317,988 1366x1024");

  struct Case {
    bool cascade;
    char const* bes1;
  } const cases[] = {
      {false, "508,389 1000x750"},  // 4x of the 4000 x 3000 input at (1500, 1125), in the FES crop
      {true, "480,270 960x540"},    // 2x over output 0's 1920 x 1080, not moved
  };
  for (Case const& c : cases) {
    sZoomInput two = Wide();
    two.outWidth[1] = 640;
    two.outHeight[1] = 480;
    two.outEnabled[1] = true;
    two.option.alignment = 1;
    two.option.xStep = two.option.yStep = 16;
    two.auxCascade = c.cascade;
    uint32_t const f[3] = {2048, 4096, 1024};
    sZoomResult const r = MapPerOutputZoomFactor(two, f, false);
    EXPECT_EQ(Str(r.bes[1]), c.bes1) << c.cascade;
    // The first stage aligns to output 0's crop (at 1000, 750) either way:
    // the cascaded crop at 480 does not pull the FES crop's origin in.
    EXPECT_EQ(Str(r.c1), "992,736 2016x1528") << c.cascade;
  }
  // Output 1 larger than output 0 reads output 0's whole image.
  sZoomInput big = Wide();
  big.outWidth[1] = 3840;
  big.outHeight[1] = 2160;
  big.outEnabled[1] = true;
  big.auxCascade = true;
  uint32_t const f[3] = {2048, 2048, 1024};
  EXPECT_EQ(Str(MapPerOutputZoomFactor(big, f, false).bes[1]), "0,0 1920x1080");
}

TEST(DualStreamGeometry, OutputCropsAreEvenCentredAndWithinTheOutput) {
  struct Case {
    uint32_t size, factor, origin, crop;
  } const cases[] = {
      {1920, 1024, 0, 1920}, {1920, 512, 0, 1920}, {1920, 2048, 480, 960}, {1080, 3072, 360, 360},
      {1919, 2048, 479, 960}, {0, 2048, 0, 0}, {3, 0xFFFF, 0, 2}, {0xFFFFFFFFu, 2048, 0x3FFFFFFF, 0x80000000u},
  };
  for (Case const& c : cases) {
    uint32_t origin = 7, crop = 7;
    OutputZoomCrop(c.size, c.factor, &origin, &crop);
    EXPECT_EQ(origin, c.origin) << c.size << " @" << c.factor;
    EXPECT_EQ(crop, c.crop) << c.size << " @" << c.factor;
  }
}

sFesRequest OneToOne(uint32_t w, uint32_t h) {
  sFesRequest q;
  q.bes0Set = true;
  q.bes0 = R(1000, 1000, w, h);
  q.refCrop = R(0, 0, 4000, 3000);
  q.refOutWidth = 4000;
  q.refOutHeight = 3000;
  q.sensorWidth = 4000;
  q.sensorHeight = 3000;
  return q;
}

TEST(DualStreamGeometry, TheFesOutputCoversTheCropsWithinItsMinimum) {
  struct Case {
    char const* what;
    sFesRequest q;
    uint32_t width, height;
    char const* crop;
  };
  sFesRequest sbs = OneToOne(400, 300);
  sbs.sbs = true;
  sFesRequest both = OneToOne(1920, 1080);
  both.bes1Set = true;
  both.bes1 = R(0, 0, 100, 100);
  sFesRequest half = OneToOne(400, 300);
  half.refOutWidth = 2000;
  half.refOutHeight = 1500;
  sFesRequest region1 = OneToOne(1920, 1080);
  region1.region1Set = true;
  region1.region1 = R(0, 0, 100, 100);
  sFesRequest region2 = OneToOne(1920, 1080);
  region2.region2Set = true;
  region2.region2 = R(3000, 2500, 600, 400);
  // A grown crop is moved back inside the sensor, whose width is halved
  // under the dual rescale.
  sFesRequest edge = OneToOne(400, 300);
  edge.sensorWidth = 1200;
  sFesRequest rescaled = OneToOne(400, 300);
  rescaled.sensorWidth = 1000;
  rescaled.dualRescale = 1;
  Case const cases[] = {
      {"covered", OneToOne(1920, 1080), 1920, 1080, "1000,1000 1920x1080"},
      // The height falls shorter: it takes 416 and the width follows 4:3.
      {"grown", OneToOne(400, 300), 556, 416, "922,942 556x416"},
      {"side by side", sbs, 1112, 832, "644,734 1112x832"},
      {"united", both, 2920, 2080, "0,0 2920x2080"},
      {"twice the reference", half, 556, 416, "1844,1884 1112x832"},
      {"width short", OneToOne(300, 1000), 544, 1814, "878,593 544x1814"},
      {"region 1", region1, 2920, 2080, "0,0 2920x2080"},
      {"region 2", region2, 2600, 1900, "1000,1000 2600x1900"},
      {"at the sensor's edge", edge, 556, 416, "644,942 556x416"},
      {"dual rescale", rescaled, 556, 416, "0,942 500x416"},
  };
  for (Case const& c : cases) {
    sFesSize const s = OptimizeFESSize(c.q);
    EXPECT_TRUE(s.changed) << c.what;
    EXPECT_EQ(s.width, c.width) << c.what;
    EXPECT_EQ(s.height, c.height) << c.what;
    EXPECT_EQ(Str(s.crop), c.crop) << c.what;
    if (c.q.sbs) {
      EXPECT_EQ(s.width % 4, 0u);
      EXPECT_GE(s.width, kFesMinWidthSbs);
    }
  }
  // No host crop: nothing to do. A zero reference and zero requests do
  // not divide by zero.
  EXPECT_FALSE(OptimizeFESSize(sFesRequest{}).changed);
  sFesRequest zero;
  zero.yccSet = true;
  sFesSize const z = OptimizeFESSize(zero);
  EXPECT_EQ(z.width, kFesMinWidth);
  EXPECT_EQ(z.height, kFesMinHeight);
  // An empty request over a reference crop millions of times its output:
  // the grown crop's size runs past 32 bits, saturates and is held to the
  // sensor (not cut to its low bits).
  sFesRequest huge = OneToOne(0, 0);
  huge.bes0 = R(0, 0, 0, 0);
  huge.refCrop = R(0, 0, 7895161, 7895161);  // 544 times this is 2^32 + 288
  huge.refOutWidth = huge.refOutHeight = 1;
  sFesSize const h = OptimizeFESSize(huge);
  EXPECT_EQ(Str(h.crop), "0,0 4000x3000");
}

TEST(DualStreamGeometry, SinglePipelineMaximumStaysWithinTheBoard) {
  struct Case {
    uint32_t sensorW, sensorH;
    bool sbs;
    uint32_t width, height;
  } const cases[] = {
      {4000, 3000, false, 4200, 3150}, {8000, 6000, false, 4224, 3176}, {100, 100, false, 544, 416},
      {100, 100, true, 1088, 832},     {0, 0, false, 544, 416},         {0xFFFFFFFFu, 0xFFFFFFFFu, false, 4224, 3176},
      // One side short: both take the minimum.
      {4000, 100, false, 544, 416},    {100, 3000, true, 1088, 832},
  };
  for (Case const& c : cases) {
    sFesRequest q = OneToOne(100, 100);
    q.sensorWidth = c.sensorW;
    q.sensorHeight = c.sensorH;
    q.sbs = c.sbs;
    uint32_t w = 0, h = 0;
    SinglePipelineMaxFESOutputSize(q, 4224, 3176, &w, &h);
    EXPECT_EQ(w, c.width) << c.sensorW;
    EXPECT_EQ(h, c.height) << c.sensorW;
  }
}

TEST(DualStreamGeometry, FormatsAndColourRanges) {
  struct Case {
    uint32_t code, format, flag;
  } const cases[] = {{0, 4, 1},  {18, 5, 1}, {19, 5, 0}, {25, 2, 1}, {26, 2, 0},
                     {27, 1, 1}, {28, 6, 1}, {1, 0, 1},  {0xFFFFFFFFu, 0, 1}};
  for (Case const& c : cases) {
    uint32_t f = 9, g = 9;
    OutputFormatMap(c.code, &f, &g);
    EXPECT_EQ(f, c.format) << c.code;
    EXPECT_EQ(g, c.flag) << c.code;
  }
  ASSERT_NE(ColorRangeTable(0), nullptr);
  EXPECT_EQ(ColorRangeTable(0)->coefficients[0], 1224);
  EXPECT_EQ(ColorRangeTable(0)->offsets[0], 0u);
  EXPECT_EQ(ColorRangeTable(1)->coefficients[8], -293);
  EXPECT_EQ(ColorRangeTable(2)->coefficients[1], 2516);
  EXPECT_EQ(ColorRangeTable(2)->offsets[0], 4096u);
  for (uint32_t mode : {3u, 0xFFFFFFFFu}) EXPECT_EQ(ColorRangeTable(mode), nullptr);
  // The CSC configuration of a range: zero input offsets, the table's
  // offsets, clips 0 and 0xFFFF.
  sColorRangeCsc const c = ColorRangeCsc(*ColorRangeTable(1));
  uint32_t const want[12] = {0, 0, 0, 4096, 32768, 32768, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF};
  static_assert(sizeof c == sizeof want);
  EXPECT_EQ(std::memcmp(&c, want, sizeof want), 0);
}

TEST(DualStreamGeometry, TemporalFilterFrameIsSizedInSixtyFourBits) {
  struct Case {
    uint32_t bits, width, height, row, stride;
    uint64_t size;
  } const cases[] = {
      {12, 4000, 3000, 7000, 7040, 21120000},  // 12 bits are raised to 14
      {16, 4000, 3000, 8000, 8064, 24192000},
      {14, 0, 3000, 0, 64, 192000},
      {14, 4000, 0, 7000, 7040, 0},
      {16, 0xFFFFFFFFu, 2, 0, 0, 0},  // past 32 bits: nothing
      {16, 60000, 60000, 0, 0, 0},  // 7.2e9 bytes: nothing
  };
  for (Case const& c : cases) {
    sTFFrame const t = TFFrameSize(c.bits, c.width, c.height);
    EXPECT_EQ(t.rowBytes, c.row) << c.width;
    EXPECT_EQ(t.stride, c.stride) << c.width;
    EXPECT_EQ(t.size, c.size) << c.width;
  }
}

sStatGeometry Stats() {
  sStatGeometry g;
  g.reference = R(0, 0, 4000, 3000);
  g.fesCrop = R(0, 0, 4000, 3000);
  g.fesOutWidth = 4000;
  g.fesOutHeight = 3000;
  g.rawWidth = 4000;
  g.rawHeight = 3000;
  return g;
}

TEST(DualStreamGeometry, StatisticsWindowsMapBothWays) {
  sStatGeometry g = Stats();
  // One thousandth of 4000 pixels is 4 pixels, and so is the minimum.
  EXPECT_EQ(Str(MapNormalizedRawRect2Stat(g, {0, 0, 1, 1})), "0,0 4x4");
  EXPECT_EQ(Str(MapNormalizedRawRect2Stat(g, {500, 500, 250, 250})), "2000,1500 1000x748");
  EXPECT_EQ(Str(MapNormalizedRawRect2Stat(g, {0, 0, 0, 0})), "0,0 4x4");
  // A crop whose origin is not a multiple of 4: the window starts aligned
  // and still ends inside it.
  g.reference = R(6, 6, 1001, 1001);
  sBTRect const w = StatWindowMap(g, {0, 0, 1000, 1000});
  EXPECT_EQ(w.x, 4u);
  EXPECT_EQ(w.y, 4u);
  EXPECT_LE(w.x + w.width, 6u + 1001u);
  // Back to thousandths: left of the crop is 0, wider than it is 1000.
  g.reference = R(1000, 1000, 2000, 1000);
  sNormRect const n = StatWindow2User(g, R(0, 1500, 9000, 500));
  EXPECT_EQ(n.x, 0);
  EXPECT_EQ(n.y, 500);
  EXPECT_EQ(n.width, 1000);
  EXPECT_EQ(n.height, 500);
  // Horizontal double: x and width double, y and height do not.
  sStatGeometry d = Stats();
  d.reference = R(100, 100, 1000, 1000);
  d.horizontalDouble = 1;
  sBTRect const ref = StatReferenceCrop(d);
  EXPECT_EQ(Str(ref), "200,100 2000x1000");
  // A zero FES output (nothing configured) gives zeros, no fault.
  sStatGeometry zero;
  EXPECT_EQ(Str(StatReferenceCrop(zero)), "0,0 0x0");
  EXPECT_EQ(Str(StatWindowMap(zero, {500, 500, 500, 500})), "0,0 4x4");
  EXPECT_EQ(StatWindow2User(zero, R(5, 5, 5, 5)).width, 0);
}

TEST(DualStreamGeometry, TheTileGridTakesFourPixelTilesWhereItsOwnWouldBeFiner) {
  struct Case {
    uint32_t width, height, columns, rows;
    dsgeo::sTileGrid grid;
  } const cases[] = {
      {3628, 2721, 16, 16, {16, 16, 224, 168}},  // a 4032 x 3024 sensor's default window
      {57, 43, 16, 16, {14, 10, 4, 4}},          // the 64 x 48 pattern's: finer than 4 pixels
      {64, 48, 16, 12, {16, 12, 4, 4}},          // exactly 4 pixels a tile
      {57, 43, 8, 8, {8, 8, 4, 4}},              // 7 and 5 pixels: aligned down to 4
      {3, 3, 16, 16, {0, 0, 0, 0}},              // not one tile fits
      {0, 0, 16, 16, {0, 0, 0, 0}},
      {3628, 2721, 0, 0, {0, 0, 0, 0}},          // no grid set
      {0xFFFFFFFF, 0xFFFFFFFF, 1, 1, {1, 1, 0xFFFC, 0xFFFC}},  // the interval is a 16-bit word
  };
  for (Case const& c : cases) {
    dsgeo::sTileGrid const g = dsgeo::TileGridFit(c.width, c.height, c.columns, c.rows);
    EXPECT_EQ(g.columns, c.grid.columns) << c.width << "x" << c.height;
    EXPECT_EQ(g.rows, c.grid.rows) << c.width << "x" << c.height;
    EXPECT_EQ(g.intervalX, c.grid.intervalX) << c.width << "x" << c.height;
    EXPECT_EQ(g.intervalY, c.grid.intervalY) << c.width << "x" << c.height;
  }
}

TEST(DualStreamGeometry, OutputStatisticsBytesByFrameRate) {
  struct Case {
    uint32_t rate;
    uint8_t bytes[9];
  } const cases[] = {
      {0x7800, {0, 0, 1, 0, 1, 0, 1, 0, 1}},  // exactly 120 fps
      {0x7801, {0, 0, 4, 0, 4, 2, 4, 3, 4}},
      {0x1E00, {1, 0, 1, 0, 1, 0, 1, 0, 1}},  // 30 fps
      {0, {1, 0, 1, 0, 1, 0, 1, 0, 1}},
      {0xFFFF, {0, 0, 4, 0, 4, 2, 4, 3, 4}},
  };
  for (Case const& c : cases) {
    uint8_t o[9];
    OutputStatsBytes(c.rate, o);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(o[i], c.bytes[i]) << c.rate << " byte " << i;
  }
}

TEST(DualStreamGeometry, FocusBlackLevelGainHasNoNegativeShiftOrZeroDivision) {
  struct Case {
    uint32_t bits, black, white;
    uint16_t gain;
  } const cases[] = {
      {10, 64, 1023, 3840},  // range (1023 << 6 | 1023 >> 4) - (64 << 6) + 1 = 61440
      {12, 256, 4095, 3840},
      {6, 0, 63, 4036},       // below 8 bits: no right shift
      {16, 0, 0, 0},           // range 1: q = 0 after the shift
      {10, 0xFFFF, 0, 0},      // black above white: no range
      {0, 0, 0, 0},
      {17, 0, 0, 0},
  };
  for (Case const& c : cases) EXPECT_EQ(AFBlackLevelGain(c.bits, c.black, c.white), c.gain) << c.bits << "/" << c.black;
}

TEST(DualStreamGeometry, UnionHoldsBothAndDoesNotWrap) {
  EXPECT_EQ(Str(Union(R(10, 10, 10, 10), R(0, 30, 5, 5))), "0,10 20x25");
  EXPECT_EQ(Str(Union(R(0xFFFFFFF0u, 0, 0x100, 1), R(0, 0, 1, 1))), "0,0 4294967295x1");
}

}  // namespace

// The blur measure's plan and computation, checked by hand: the 2 x 2
// tile through the wavelet and the edge map, a flat tile, the 960 x 540
// plan of a 1920 x 1080 frame, the level choice, the thresholds by channel
// and lux, the objects that are not measured, another context version.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "camera/blurm.h"
#include "capture.h"

namespace {

using C = sBlurMContext;
using L = sBlurMLevel;

// A context for a frame of W x H (levels halving, rounding up).
struct Ctx {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(C::kSize, 0);
  uint8_t* p() { return bytes.data(); }
  uint32_t w[3], h[3];
  explicit Ctx(uint32_t W = 1920, uint32_t H = 1080, uint16_t channel = 0, uint16_t lux = 200) {
    AFPut<uint16_t>(p(), C::kChannel, channel);
    AFPut<uint16_t>(p(), C::kLux, lux);
    AFPut<uint32_t>(p(), C::kLevelCount, 3);
    uint32_t lw = (W + 1) / 2, lh = (H + 1) / 2;
    for (unsigned k = 0; k < 3; ++k) {
      w[k] = lw, h[k] = lh;
      p()[C::Descriptor(k)] = static_cast<uint8_t>(k);
      AFPut<uint32_t>(p(), C::Descriptor(k) + 4, lw);
      AFPut<uint32_t>(p(), C::Descriptor(k) + 8, lh);
      AFPut<uint32_t>(p(), C::Descriptor(k) + 12, lw * lh);
      AFPut<uint32_t>(p(), C::Descriptor(k) + 16, lw);
      lw = (lw + 1) / 2, lh = (lh + 1) / 2;
    }
    AFPut<uint32_t>(p(), C::kFrameW, W), AFPut<uint32_t>(p(), C::kFrameH, H);
  }
  void Window(unsigned i, uint16_t x, uint16_t y, uint16_t ww, uint16_t hh) {
    AFPut<uint16_t>(p(), C::kWinX + 2 * i, x), AFPut<uint16_t>(p(), C::kWinY + 2 * i, y);
    AFPut<uint16_t>(p(), C::kWinW + 2 * i, ww), AFPut<uint16_t>(p(), C::kWinH + 2 * i, hh);
  }
  uint8_t const* Level(unsigned k) { return p() + C::Level(k); }
  double D(unsigned k, size_t at, unsigned o) { return AFGet<double>(Level(k), at + 8 * o); }
  int32_t I(unsigned k, size_t at, unsigned o) { return AFGet<int32_t>(Level(k), at + 4 * o); }
  float T(unsigned k, unsigned o) { return AFGet<float>(Level(k), L::kThreshold + 4 * o); }
  float Result(unsigned tile, unsigned metric, unsigned o) {
    return AFGet<float>(p() + C::kResults, sAFBlurMOutput::TileValue(tile, metric, o));
  }
};

TEST(BlurMWavelet, TheTwoByTwoTile) {
  int16_t img[4] = {16, 32, 48, 64}, a, h, v, d, Lb[2], Hb[2];
  BlurM::hlwt2(img, 2, 2, &a, &h, &v, &d, Lb, Hb, 0);
  EXPECT_EQ(a, 80);
  EXPECT_EQ(h, 32);
  EXPECT_EQ(v, 8);
  EXPECT_EQ(d, 0);
  int16_t map;
  BlurM::calcEmap(&h, &v, &d, 1, 1, &map, 0);
  EXPECT_EQ(map, 32);  // sqrt(1088) = 32.98
}

TEST(BlurMWavelet, EdgeMagnitudesAreExactRootsWithoutOverflow) {
  // 32767^2 x 3 does not fit a 32-bit signed sum.
  int16_t const h = 32767, v = 32767, d = 32767;
  int16_t map;
  BlurM::calcEmap(&h, &v, &d, 1, 1, &map, 0);
  EXPECT_EQ(static_cast<uint16_t>(map), 56754u);  // floor(sqrt(3221028867)), wrapped to 16 bits
  for (uint64_t n : {0ull, 1ull, 2ull, 3ull, 4ull, 15ull, 16ull, 17ull, 1088ull, 4294836225ull})
    EXPECT_EQ(BlurM::IntSqrt(n), static_cast<uint32_t>(std::floor(std::sqrt(static_cast<long double>(n))))) << n;
}

TEST(BlurMWavelet, NoiseMaximaAndBlurRules) {
  int16_t x[4] = {10, -6, 4, 0}, mean = 2, mad, sigma, scratch[4];
  BlurM::calcNoiseMAD_Mean(x, 2, 2, &mean, &mad, &sigma, scratch, 0);
  EXPECT_EQ(mad, 5);    // (8 + 8 + 2 + 2) / 4
  EXPECT_EQ(sigma, 6);  // (5 x 5) >> 2
  int16_t const level = 3, factor = 1, sg = 9;
  int16_t thr, out[4];
  BlurM::calcNoiseFilter(x, 2, 2, &level, &factor, &thr, &sg, out, 0);
  EXPECT_EQ(thr, 7);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 0);
  int16_t grid[16] = {1, 5, 0, 0, 2, 3, 0, -1, 9, 0, 4, 4, 0, 0, 4, 8}, maxima[4];
  int const b = 2;
  BlurM::calcEmax(grid, 4, 4, &b, maxima, 2, nullptr, 0);
  EXPECT_EQ(maxima[0], 5);
  EXPECT_EQ(maxima[1], 0);
  EXPECT_EQ(maxima[2], 9);
  EXPECT_EQ(maxima[3], 8);
  // Thresholds below 1 count as 0: every point with a positive value is
  // an edge.
  int16_t const m1[4] = {32, 0, 16, 64}, m2[4] = {16, 48, 0, 0};
  float conf, extent;
  for (float t : {0.15f, 0.4f}) {
    BlurM::detectBlur(m1, m2, 2, 2, &t, &conf, &extent, 0);
    EXPECT_FLOAT_EQ(conf, 3.0f / 4.0f);  // p > q at points 0, 2, 3 of the 4 edges
    EXPECT_FLOAT_EQ(extent, 0.0f);       // the rising point 1 is not below t = 0
  }
  float const none = 100;
  BlurM::detectBlur(m1, m2, 2, 2, &none, &conf, &extent, 0);
  EXPECT_FLOAT_EQ(conf, 0.0f);
  EXPECT_FLOAT_EQ(extent, 1.0f);
  // An edge point whose two levels agree (p = q = 3) counts as an edge but
  // neither falls nor rises: one fall (point 1) in three edges; the rise of
  // point 2 (1 < 3, and below t = 2) is the only rise, and a blurred one.
  int16_t const e1[4] = {48, 64, 16, 0}, e2[4] = {48, 0, 48, 0};
  float const two = 2;
  BlurM::detectBlur(e1, e2, 2, 2, &two, &conf, &extent, 0);
  EXPECT_FLOAT_EQ(conf, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(extent, 1.0f);
}

TEST(BlurMPlan, LevelsOfAFullHdFrameAndTheCentralTiles) {
  Ctx c;
  BlurM::Prepare(c.p());
  uint32_t const sizes[6] = {c.w[0], c.h[0], c.w[1], c.h[1], c.w[2], c.h[2]};
  uint32_t const want[6] = {960, 540, 480, 270, 240, 135};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sizes[i], want[i]);
  EXPECT_EQ(c.p()[C::kUseLevel], 0);
  EXPECT_EQ(AFGet<uint32_t>(c.p(), C::kVersion), 1u);
  EXPECT_EQ(AFGet<int32_t>(c.p(), C::kStatus), -1);
  EXPECT_EQ(c.I(0, L::kEnabled, 0), 1);
  EXPECT_EQ(c.I(0, L::kEnabled, 1), 0);
  EXPECT_EQ(c.I(0, L::kEnabled, 2), 0);
  // Start (216, 151.2), end (744, 388.8), steps 105.6 and 79.2, rounded,
  // the steps made even, the tiles the next power of two.
  struct {
    size_t at;
    double want;
  } const fields[] = {{L::kStartX, 216}, {L::kStartY, 151}, {L::kEndX, 744}, {L::kEndY, 389},
                      {L::kStepX, 106},  {L::kStepY, 78},   {L::kTileW, 128}, {L::kTileH, 128}};
  for (auto const& f : fields) EXPECT_EQ(c.D(0, f.at, 0), f.want) << f.at;
  ASSERT_EQ(c.I(0, L::kStartsX, 0), 5);
  ASSERT_EQ(c.I(0, L::kStartsY, 0), 3);
  double const xs[5] = {205, 311, 417, 523, 629}, ys[3] = {126, 204, 282};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(AFGet<double>(c.Level(0), L::TileStartX(0, i)), xs[i]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(AFGet<double>(c.Level(0), L::TileStartY(0, i)), ys[i]);
}

// Log bit 0 prints each enabled object's plan on every level: the tiling
// helper's steps, sizes and limits, then the region, threshold and tiles.
TEST(BlurMPlan, LogBitZeroPrintsThePlan) {
  Ctx c;
  AFPut<uint32_t>(c.p(), C::kFrame, 42);
  c.p()[4608] = 1;  // the context's log byte, where the host's engine reads it too
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  BlurM::Prepare(c.p());
  std::string const log = yomble::testing::Captured();
  char const* const lines[] = {
      "BlurM: AFTile_subWinWidth = 106.000000\n",
      "BlurM: AFTile_subWinHeight = 78.000000\n",
      "BlurM: AFTile_subWinWidthNearestPow2 = 128.000000\n",
      "BlurM: AFTile_subWinHeightNearestPow2 = 128.000000\n",
      "BlurM: AFTile_superWidthPow2Adjust = 11.000000\n",
      "BlurM: AFTile_superHeightPow2Adjust = 25.000000\n",
      "BlurM: AFTile_superWidthAdjust = 755.000000\n",
      "BlurM: AFTile_superHeightAdjust = 414.000000\n",
      "BlurM: CH0 #00000042 PyrLvl[0]UseLvl[0]:960x540 [216.00 151.00 744.00 389.00 528.00 238.00 106.00 78.00] - "
      "DEFAULT:128.00x128.00\n",
      "BlurM: blurTh = ",
      " (lux = 200)\n",
      "BlurM: AFTile_TileNumX = 5\nBlurM: \n BlurM: AFTile_TileStartX = [\nBlurM: 205.00\nBlurM: 311.00\n"
      "BlurM: 417.00\nBlurM: 523.00\nBlurM: 629.00\nBlurM: ];\n",
      "BlurM: AFTile_TileNumY = 3\nBlurM: \n BlurM: AFTile_TileStartY = [\nBlurM: 126.00\nBlurM: 204.00\n"
      "BlurM: 282.00\nBlurM: ];\n",
      "BlurM: AFTile = [\nBlurM: [205.00, 126.00, 128.00, 128.00];\nBlurM: [311.00, 126.00, 128.00, 128.00];\n",
      "BlurM: [629.00, 282.00, 128.00, 128.00];\nBlurM: ];\n",
      "PyrLvl[1]UseLvl[0]:480x270",
      "PyrLvl[2]UseLvl[0]:240x135",
  };
  for (char const* l : lines) EXPECT_NE(log.find(l), std::string::npos) << l << "\n" << log;
  EXPECT_EQ(log.find(" - FD:"), std::string::npos) << "no face window: only the central object";
  // Without log bit 0 nothing is printed.
  c.p()[4608] = 0;
  yomble::testing::Clear();
  BlurM::Prepare(c.p());
  EXPECT_EQ(yomble::testing::Captured(), "");
}

// The frame fields are copied for the host beside the plan, the header
// words set whatever was there, the threshold line stored by channel, and
// object 3 never enabled. A level the host describes as empty plans no
// tiles on it.
TEST(BlurMPlan, FrameFieldsHeaderAndTheThresholdLine) {
  struct {
    uint16_t channel;
    float slope, offset;
  } const cases[] = {{1, 0.95736754f, -1.9355838f}, {0, 1.0521760f, 5.3261962f}, {3, 1.0521760f, 5.3261962f}};
  for (auto const& k : cases) {
    SCOPED_TRACE(k.channel);
    Ctx c(1920, 1080, k.channel, 77);
    AFPut<uint32_t>(c.p(), C::kVersion, 7);
    AFPut<uint32_t>(c.p(), C::kWord1, 9);
    AFPut<int32_t>(c.p(), C::kStatus, 5);
    AFPut<uint32_t>(c.p(), C::kFrame, 0x01020304);
    AFPut<uint16_t>(c.p(), C::kLens, 345);
    AFPut<uint16_t>(c.p(), C::kMoved, 1);
    AFPut<uint16_t>(c.p(), C::kIsDefault, 1);
    AFPut<uint16_t>(c.p(), C::kIsFD, 2);
    AFPut<uint16_t>(c.p(), C::kIsTTF, 3);
    c.Window(0, 400, 400, 100, 100);
    c.Window(15, 500, 500, 100, 100);
    // Level 2 described as 0 x 0.
    AFPut<uint32_t>(c.p(), C::Descriptor(2) + 4, 0);
    AFPut<uint32_t>(c.p(), C::Descriptor(2) + 8, 0);
    BlurM::Prepare(c.p());
    EXPECT_EQ(AFGet<uint32_t>(c.p(), C::kVersion), 1u);
    EXPECT_EQ(AFGet<uint32_t>(c.p(), C::kWord1), 1u);
    EXPECT_EQ(AFGet<int32_t>(c.p(), C::kStatus), -1);
    EXPECT_EQ(AFGet<int16_t>(c.p(), C::kCopyChannel), k.channel);
    EXPECT_EQ(AFGet<uint32_t>(c.p(), C::kCopyChannel + 4), 0x01020304u);
    uint16_t const copies[6] = {345, 1, 77, 1, 2, 3};  // lens, moved, lux, the three flags
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(AFGet<uint16_t>(c.p(), C::kCopyChannel + 8 + 2 * i), copies[i]) << i;
    EXPECT_EQ(AFGet<float>(c.p(), C::kSlope), k.slope);
    EXPECT_EQ(AFGet<float>(c.p(), C::kOffset), k.offset);
    for (unsigned lv = 0; lv < 2; ++lv) {
      for (unsigned o = 0; o < 3; ++o) EXPECT_EQ(c.I(lv, L::kEnabled, o), 1) << lv << " " << o;
      EXPECT_EQ(c.I(lv, L::kEnabled, 3), 0) << lv;
      EXPECT_EQ(c.T(lv, 3), 30.0f) << lv;
    }
    for (unsigned o = 0; o < 4; ++o) {
      EXPECT_EQ(c.I(2, L::kEnabled, o), 0) << o;
      EXPECT_EQ(c.I(2, L::kStartsX, o), 0) << o;
      EXPECT_EQ(c.I(2, L::kStartsY, o), 0) << o;
    }
  }
}

TEST(BlurMPlan, LevelChoice) {
  struct {
    uint32_t W, H;
    uint8_t level;
  } const cases[] = {{1920, 1080, 0}, {4032, 3024, 2}, {2688, 1512, 1}, {640, 480, 0}};
  for (auto const& k : cases) {
    Ctx c(k.W, k.H);
    BlurM::Prepare(c.p());
    EXPECT_EQ(c.p()[C::kUseLevel], k.level) << k.W << "x" << k.H;
  }
  // The host describes the levels: each area is tested on its own, in
  // units of 562,900 pixels, against 0.3.
  struct {
    uint32_t size[3][2];
    uint8_t level;
  } const given[] = {
      {{{400, 350}, {800, 300}, {16, 16}}, 0},    // level 0 at 0.249
      {{{440, 400}, {800, 300}, {16, 16}}, 1},    // 0.313, 0.426, level 2 too small
      {{{440, 400}, {800, 300}, {600, 282}}, 2},  // level 2 at 0.3006
      {{{440, 400}, {400, 350}, {600, 300}}, 0},  // level 1 at 0.249
  };
  for (auto const& g : given) {
    Ctx c;
    for (unsigned k = 0; k < 3; ++k) {
      AFPut<uint32_t>(c.p(), C::Descriptor(k) + 4, g.size[k][0]);
      AFPut<uint32_t>(c.p(), C::Descriptor(k) + 8, g.size[k][1]);
    }
    BlurM::Prepare(c.p());
    EXPECT_EQ(c.p()[C::kUseLevel], g.level) << g.size[0][0] << "x" << g.size[0][1];
  }
}

TEST(BlurMPlan, ThresholdsByChannelAndLux) {
  struct {
    uint16_t channel, lux;
    bool face;
    float t0, t1;
  } const cases[] = {
      {0, 3, true, 0.4f, 0.4f},
      {0, 200, true, -1, 0.5f},  // object 0: its own (scaled) value, above 4
      {0, 40, true, 4.0f, 0.5f},  // 47.4 x 0.0658 = 3.1: raised to 4
      {1, 20, true, 0.15f, 0.15f},
      {1, 200, true, -1, 0.2f},
      {1, 14, true, 0.15f, 0.15f},
      {2, 1000, false, 30.0f, 0.0f},  // 1057.5 x 8268 / 125664 = 69.6, clamped
  };
  double const ratio = (106.0 * 78.0) / (528.0 * 238.0);
  for (auto k : cases) {
    if (k.t0 < 0)
      k.t0 = static_cast<float>((k.channel == 1 ? -1.9355838f + 0.95736754f * k.lux : 5.3261962f + 1.0521760f * k.lux) *
                                ratio);
    Ctx c(1920, 1080, k.channel, k.lux);
    if (k.face) {
      AFPut<uint16_t>(c.p(), C::kIsFD, 1);
      c.Window(0, 400, 400, 100, 100);
    }
    BlurM::Prepare(c.p());
    EXPECT_FLOAT_EQ(c.T(0, 0), k.t0) << k.channel << " " << k.lux;
    if (k.face) {
      ASSERT_EQ(c.I(0, L::kEnabled, 1), 1);
      EXPECT_FLOAT_EQ(c.T(0, 1), k.t1) << k.channel << " " << k.lux;
    }
  }
  // Channel 2 below the clamp: scaled by the tile area over the region.
  Ctx c(1920, 1080, 2, 20);
  BlurM::Prepare(c.p());
  float const t = 5.3261962f + 1.0521760f * 20;
  EXPECT_FLOAT_EQ(c.T(0, 0), static_cast<float>(t * (106.0 * 78.0) / (528.0 * 238.0)));
}

TEST(BlurMPlan, FaceAndGridObjects) {
  {
    Ctx c;
    AFPut<uint16_t>(c.p(), C::kIsFD, 1);
    c.Window(0, 100, 100, 400, 400);  // 384 x 216 at level 0: more than 65,536
    BlurM::Prepare(c.p());
    EXPECT_EQ(c.I(0, L::kEnabled, 1), 0);
    EXPECT_EQ(c.D(0, L::kWidth, 1), 0);
    EXPECT_EQ(c.I(2, L::kEnabled, 1), 1);  // 96 x 54 at level 2 fits
  }
  {
    // The face region's bound is inclusive: 256 x 256 (65,536) is measured,
    // 65,537 x 1 on a level as wide is not.
    Ctx c;
    AFPut<uint16_t>(c.p(), C::kIsFD, 1);
    c.Window(0, 0, 0, 267, 475);  // 256.3 and 256.5, truncated
    BlurM::Prepare(c.p());
    EXPECT_EQ(c.D(0, L::kWidth, 1) * c.D(0, L::kHeight, 1), 65536);
    EXPECT_EQ(c.I(0, L::kEnabled, 1), 1);
    Ctx wide;
    AFPut<uint16_t>(wide.p(), C::kIsFD, 1);
    AFPut<uint32_t>(wide.p(), C::Descriptor(0) + 4, 65537);
    AFPut<uint32_t>(wide.p(), C::Descriptor(0) + 8, 1);
    wide.Window(0, 0, 0, 1000, 1000);
    BlurM::Prepare(wide.p());
    EXPECT_EQ(wide.I(0, L::kEnabled, 1), 0) << "65,537 square pixels";
  }
  {
    Ctx c;
    AFPut<uint16_t>(c.p(), C::kIsTTF, 1);
    for (unsigned i = 0; i < 16; ++i) c.Window(i, 100 + 50 * (i % 4), 100 + 50 * (i / 4), 50, 50);
    BlurM::Prepare(c.p());
    ASSERT_EQ(c.I(0, L::kEnabled, 2), 1);
    EXPECT_EQ(c.D(0, L::kStartX, 2), 96);
    EXPECT_EQ(c.D(0, L::kEndX, 2), 288);
    EXPECT_EQ(c.I(0, L::kStartsX, 2), 4);
    EXPECT_EQ(c.I(0, L::kStartsY, 2), 4);
  }
  {
    // A grid at the right edge: the last tile is moved back inside the
    // level (946 + 16 would pass 960).
    Ctx c;
    AFPut<uint16_t>(c.p(), C::kIsTTF, 1);
    c.Window(0, 950, 100, 12, 12);
    c.Window(15, 988, 100, 60000, 100);  // kept inside the image: 988 + 12
    BlurM::Prepare(c.p());
    ASSERT_EQ(c.I(0, L::kEnabled, 2), 1);
    EXPECT_EQ(c.D(0, L::kEndX, 2), 960);
    EXPECT_EQ(c.D(0, L::kTileW, 2), 16);
    ASSERT_EQ(c.I(0, L::kStartsX, 2), 4);
    EXPECT_EQ(AFGet<double>(c.Level(0), L::TileStartX(2, 0)), 910);
    EXPECT_EQ(AFGet<double>(c.Level(0), L::TileStartX(2, 3)), 944);
  }
  {
    // A face window whose tile is wider than the level (100 wide, a
    // 128-pixel tile) is not measured, rather than read from before the
    // level's start.
    Ctx c(200, 200);
    AFPut<uint16_t>(c.p(), C::kIsFD, 1);
    c.Window(0, 0, 0, 1000, 500);
    BlurM::Prepare(c.p());
    EXPECT_EQ(c.I(0, L::kEnabled, 1), 0);
    EXPECT_EQ(c.I(0, L::kStartsX, 1), 0);
  }
}

// A plane with a pattern, the planned tiles computed.
struct Planes {
  std::vector<uint8_t> level[3];
  uint8_t const* ptr[3];
  explicit Planes(Ctx& c, int pattern) {
    for (unsigned k = 0; k < 3; ++k) {
      level[k].resize(static_cast<size_t>(c.w[k]) * c.h[k]);
      for (uint32_t y = 0; y < c.h[k]; ++y)
        for (uint32_t x = 0; x < c.w[k]; ++x)
          level[k][y * c.w[k] + x] = static_cast<uint8_t>(pattern == 0 ? 100 : ((x / 8 + y / 8) % 2) * 200 + 20);
      ptr[k] = level[k].data();
    }
  }
};

TEST(BlurMProcess, AFlatFrame) {
  Ctx c;
  BlurM::Prepare(c.p());
  Planes p(c, 0);
  BlurM::Process(c.p(), p.ptr);
  EXPECT_EQ(AFGet<int32_t>(c.p(), C::kStatus), 0);
  for (unsigned t = 0; t < 15; ++t) {
    EXPECT_TRUE(std::isnan(c.Result(t, 0, 0))) << t;
    EXPECT_TRUE(std::isnan(c.Result(t, 1, 0))) << t;
    EXPECT_EQ(c.Result(t, 2, 0), 0.0f);
    EXPECT_EQ(c.Result(t, 3, 0), 1.0f);
  }
  // Tile 15 of object 0 and the objects that are not enabled stay 0.
  for (unsigned m = 0; m < 4; ++m) EXPECT_EQ(c.Result(15, m, 0), 0.0f);
  for (unsigned m = 0; m < 4; ++m) EXPECT_EQ(c.Result(0, m, 1), 0.0f);
  // The output copy holds the plan.
  EXPECT_EQ(std::memcmp(c.p() + C::kOutputCopy, c.p() + C::kLevels, C::kOutputCopySize), 0);
}

TEST(BlurMProcess, ACheckerboardIsSharp) {
  Ctx c;
  BlurM::Prepare(c.p());
  Planes p(c, 1);
  BlurM::Process(c.p(), p.ptr);
  for (unsigned t = 0; t < 15; ++t) {
    EXPECT_GT(c.Result(t, 0, 0), 0.0f) << t;
    EXPECT_GE(c.Result(t, 2, 0), 0.0f);
    EXPECT_LE(c.Result(t, 3, 0), 1.0f);
  }
}

// Log bit 0 prints the inputs, each tile's steps and the output lists; a
// context of another version says so and prints nothing else.
TEST(BlurMProcess, LogBitZeroPrintsTheComputation) {
  Ctx c;
  AFPut<uint32_t>(c.p(), C::kFrame, 7);
  BlurM::Prepare(c.p());
  c.p()[4608] = 1;
  Planes p(c, 0);
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  BlurM::Process(c.p(), p.ptr);
  std::string log = yomble::testing::Captured();
  char const* const lines[] = {
      "BlurM: #00000007 (1920 x 1080) inputCount = 3\n",
      " (level = 0) 960 x 540, stride = 960, size = 518400\n",
      "BlurM: 100 100 100 100 ... 100 100 100 100\nBlurM: 100 100 100 100 ... 100 100 100 100\n",
      "BlurM: ... ... ... ... ... ... ... ... ...\n",
      "BlurM: PYRYU8[128x128f][OBJ=0][Y=126][X=205]=[\nBlurM: [100 100 100 100 ... 100 100 100 100]\n",
      "BlurM: [... ... ... ... ... ... ... ... ...]\n",
      "BlurM: ROIS16[128x128f][OBJ=0][Y=126][X=205]=[\nBlurM: [  1600   1600   1600   1600 ...   1600   1600   1600   1600]\n",
      "BlurM: [...... ...... ...... ...... ... ...... ...... ...... ......]\n",
      "BlurM: hlwt2\nBlurM: height=128\nBlurM: width=128\n",
      "BlurM: Splitting\nBlurM: h_cnt_split = 64\n",
      "BlurM: Lifting\nBlurM: v_cnt_split = 64\n",
      "BlurM: height_l1 = 64\nBlurM: width_l1 = 64\nBlurM: a1 = [\nBlurM: [  3200   3200",
      "BlurM: calcEmap\nBlurM: height=64\nBlurM: width=64\nBlurM: emap = [\n",
      "BlurM: x_mad_sigma = 0\n",
      "BlurM: noise_factor = 1\nBlurM: x_sigma = 0\nBlurM: sft_thr = 0\n",
      "BlurM: xmax = [\n",
      "BlurM: sharpness = nan\n",
      "BlurM: height_l2 = 32\nBlurM: width_l2 = 32\n",
      "BlurM: Nedge      = 0\nBlurM: Nda        = 0\nBlurM: Nrg        = 0\nBlurM: Nbrg       = 0\n"
      "BlurM: blurConf   = 0.000000\nBlurM: blurExtent = 1.000000\n",
      "BlurM: Output[OBJ=DEFAULT]:\nBlurM: sharpnessL1 = [\nBlurM: [ 0        nan];\n",
      "BlurM: blurExtent = [\nBlurM: [ 0 001.000000];\n",
      "BlurM: [15 000.000000];\nBlurM: ];\n",
  };
  for (char const* l : lines) EXPECT_NE(log.find(l), std::string::npos) << l;
  EXPECT_EQ(log.find("Output[OBJ=FD]"), std::string::npos) << "only enabled objects";
  AFPut<uint32_t>(c.p(), C::kVersion, 2);
  yomble::testing::Clear();
  BlurM::Process(c.p(), p.ptr);
  EXPECT_EQ(yomble::testing::Captured(), "BlurM: incompatible context version (expected 1, got 2)\n");
}

TEST(BlurMProcess, AnotherVersionLeavesTheResults) {
  Ctx c;
  BlurM::Prepare(c.p());
  AFPut<uint32_t>(c.p(), C::kVersion, 2);
  std::memset(c.p() + C::kResults, 0x5A, C::kResultsSize + C::kOutputCopySize);
  Planes p(c, 1);
  BlurM::Process(c.p(), p.ptr);
  EXPECT_EQ(AFGet<int32_t>(c.p(), C::kStatus), 1);
  for (size_t i = 0; i < C::kResultsSize + C::kOutputCopySize; ++i) ASSERT_EQ(c.p()[C::kResults + i], 0x5A);
}

TEST(BlurMProcess, TilesOutsideTheLevelOrPlaneAreNotRead) {
  Ctx c;
  BlurM::Prepare(c.p());
  // A host-written plan with a start past the level, and a stride shorter
  // than the level: nothing is read, the results stay 0.
  AFPut<double>(c.p() + C::Level(0), L::TileStartX(0, 0), 900);
  Planes p(c, 1);
  BlurM::Process(c.p(), p.ptr);
  EXPECT_EQ(c.Result(0, 0, 0), 0.0f);
  EXPECT_GT(c.Result(1, 0, 0), 0.0f);
  AFPut<uint32_t>(c.p(), C::Descriptor(0) + 16, 100);
  AFPut<uint32_t>(c.p(), C::Descriptor(0) + 12, 10);
  BlurM::Process(c.p(), p.ptr);
  for (unsigned t = 0; t < 16; ++t) EXPECT_EQ(c.Result(t, 0, 0), 0.0f);
  EXPECT_EQ(AFGet<int32_t>(c.p(), C::kStatus), 0);
}

}  // namespace

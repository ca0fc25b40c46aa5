// The focus region (face, then floating, then the union of the weighted
// windows) and the windows in thousandths of the raw frame, on a
// processing-window service whose statistics image is the raw frame
// halved (a decimation shift of 1).
#include <gtest/gtest.h>

#include <vector>

#include "camera/af_records.h"
#include "camera/af_region.h"

namespace {

struct Region {
  CProcWindowService pws{4, 4};
  CAFAFETovra engine{"AFDev00", nullptr};
  _FE_3A_Stats_Wendo h{};
  sAFRegionState r;
  sAFRegionFrame f;
  explicit Region(uint32_t rawW = 4000, uint32_t rawH = 3000) {
    sProcWindowRect crops[15] = {};
    sProcWindowSize sizes[13] = {};
    sizes[0] = {rawW, rawH};
    pws.ProcWindowSet(0, 0, crops, sizes, false, 0x7FFF, 0x1FFF, 0, 0, false, false, false, false);
    h.decimX = h.decimY = 1;
    h.faceWindow = h.floatingWindow = 0xFFFF;
    // A 4 x 4 grid of 200 x 100 windows from (100, 50) in statistics pixels.
    for (int i = 0; i < 16; ++i) {
      h.afStartX[i] = 100 + 200 * (i % 4);
      h.afStartY[i] = 50 + 100 * (i / 4);
      h.afSize[i] = 200u << 16 | 100u;
    }
    f.stats = &h;
  }
  void Run(uint8_t* shared = nullptr) {
    AFComputeFocusRoi(&pws, f, engine, r);
    AFUpdatePyrAFWin(&pws, f, shared, r);
  }
  void Weights(std::vector<int> const& on) {
    uint8_t w[16] = {};
    for (int i : on) w[i] = 255;
    engine.SetWindowWeight(w);
  }
};

bool Eq(sProcWindowRect const& a, int x, int y, uint32_t w, uint32_t h) {
  return a.x == x && a.y == y && a.width == w && a.height == h;
}

TEST(CameraAFRegion, FaceThenFloatingThenUnion) {
  struct Case {
    char const* name;
    bool face, floating;
    uint32_t pdafStatus, focusNowType;
    int x, y;
    uint32_t w, h;
  };
  // Raw = statistics x 2. Face window at (300, 200) 50 x 40; floating
  // window 5 (statistics (300, 150)) 60 x 30; the union of the grid
  // (100, 50) - (900, 450).
  Case const cases[] = {
      {"face wins over floating", true, true, 1, 1, 600, 400, 100, 80},
      {"floating with no-data status and a host region", false, true, 1, 2, 600, 300, 120, 60},
      {"floating but tracking: the union", false, true, 2, 1, 200, 100, 1600, 800},
      {"floating without a host region: the union", false, true, 1, 0, 200, 100, 1600, 800},
      {"nothing: the union", false, false, 1, 1, 200, 100, 1600, 800},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Region g;
    if (c.face) g.h.faceWindow = 3, g.h.faceAFOriginX = 300, g.h.faceAFOriginY = 200, g.h.faceAFSize = 50u << 16 | 40u;
    if (c.floating) g.h.floatingWindow = 5, g.h.floatingWindowSize = 60u << 16 | 30u;
    g.f.pdafStatus = c.pdafStatus, g.f.focusNowType = c.focusNowType;
    g.Run();
    EXPECT_TRUE(Eq(g.r.focusRoi[0], c.x, c.y, c.w, c.h))
        << g.r.focusRoi[0].x << "," << g.r.focusRoi[0].y << " " << g.r.focusRoi[0].width << "x" << g.r.focusRoi[0].height;
    bool const single = c.face || (c.floating && c.pdafStatus == 1 && c.focusNowType);
    EXPECT_EQ(Eq(g.r.focusRoi[2], c.x, c.y, c.w, c.h), single);
  }
}

TEST(CameraAFRegion, UnionOfTheWeightedWindowsAndTheMatrixWindow) {
  Region g;
  g.Weights({5, 6, 9, 10});
  g.Run();
  EXPECT_TRUE(Eq(g.r.focusRoi[0], 600, 300, 800, 400));
  EXPECT_TRUE(Eq(g.r.focusRoi[1], 0, 0, 0, 0));  // no matrix window yet
  // The matrix estimate chose window 0 (weight 0 there, still converted);
  // the same union keeps it.
  uint64_t m[2] = {1, 100};
  uint8_t const w[1] = {255};
  uint16_t const pos[2] = {10, 20};
  g.engine.MatrixModeOverrideDefaultPosition(-1);
  EXPECT_EQ(g.engine.matrixFocusLensPosition(m, 1, w, 1, pos, 2, nullptr), 20);
  ASSERT_EQ(g.engine.MatrixModeWindowIDGet(), 0);
  g.Run();
  EXPECT_TRUE(Eq(g.r.focusRoi[1], 200, 100, 400, 200));
  // One weight more: the union moves and the matrix window is dropped.
  g.Weights({5, 6, 9, 10, 15});
  g.Run();
  EXPECT_TRUE(Eq(g.r.focusRoi[0], 600, 300, 1200, 600));
  EXPECT_TRUE(Eq(g.r.focusRoi[1], 0, 0, 0, 0));
  EXPECT_EQ(g.engine.MatrixModeWindowIDGet(), -1);
}

TEST(CameraAFRegion, NoWeightedWindowIsNoRegion) {
  Region g;
  g.Weights({0});
  g.Run();
  uint64_t m[2] = {1, 100};
  uint8_t const w[1] = {255};
  uint16_t const pos[2] = {10, 20};
  g.engine.matrixFocusLensPosition(m, 1, w, 1, pos, 2, nullptr);
  g.Weights({});
  g.Run();
  EXPECT_TRUE(Eq(g.r.focusRoi[0], 0, 0, 0, 0));
  EXPECT_TRUE(Eq(g.r.prevFocusRoi, 0, 0, 0, 0));
  EXPECT_EQ(g.engine.MatrixModeWindowIDGet(), 0);  // not reset by an empty union
}

TEST(CameraAFRegion, WindowsInThousandthsOfTheRawFrame) {
  Region g;
  g.h.floatingWindow = 15;  // 15 grid windows plus the floating one
  std::vector<uint8_t> shared(sAFSharedAF::kSize, 0xEE);
  g.Run(shared.data());
  EXPECT_EQ(g.r.bAFWinGrid15, 1);
  EXPECT_EQ(g.r.bAFWinGrid16, 0);
  EXPECT_EQ(g.r.bAFWinFace, 0);
  // Window 5: raw (600, 300) 400 x 200 of 4000 x 3000 -> 150, 100, 100, 66.
  int16_t const want[4] = {150, 100, 100, 66};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(g.r.afWinNorm[5][k], want[k]);
    EXPECT_EQ(AFGet<int16_t>(shared.data(), sAFSharedAF::kWindowRects + 8 * 5 + 2 * k), want[k]);
  }
  // The floating window: none in the window list, its rectangle in the record.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(g.r.afWinNorm[15][k], 0);
  EXPECT_EQ(AFGet<int16_t>(shared.data(), sAFSharedAF::kWindowRects + 8 * 15), 350);
  // Nothing past the 16 rectangles is written.
  EXPECT_EQ(shared[sAFSharedAF::kWindowRects + 128], 0xEE);
  EXPECT_EQ(shared[sAFSharedAF::kWindowRects - 1], 0xEE);
  // Without the blur measure the pyramid windows stay 0.
  EXPECT_EQ(g.r.pyrW[5], 0);
  // 16 grid windows with window 15 past window 0: the 16-window grid.
  Region all;
  all.Run();
  EXPECT_EQ(all.r.bAFWinGrid16, 1);
  EXPECT_EQ(all.r.bAFWinGrid15, 0);
  // A face rectangle: the face layout.
  Region face;
  face.h.faceWindowSize = 10u << 16 | 10u, face.h.faceWindow = 2;
  face.Run();
  EXPECT_EQ(face.r.bAFWinFace, 1);
  EXPECT_EQ(face.r.bAFWinGrid16, 0);
}

// Each coordinate in thousandths of the raw size, rounded: a half
// thousandth counts up, in every coordinate.
TEST(CameraAFRegion, ThousandthsRoundEachCoordinateHalfUp) {
  sProcWindowSize const raw{4000, 4000};
  struct Case {
    sProcWindowRect r;
    std::vector<uint16_t> want;
  } const cases[] = {
      {{2, 2, 4000, 2}, {1, 1, 1000, 1}},      // 0.5 thousandths each way
      {{1, 1, 1, 1}, {0, 0, 0, 0}},            // 0.25
      {{4000, 3998, 6, 3998}, {1000, 1000, 2, 1000}},
  };
  for (auto const& c : cases) {
    uint16_t v[4] = {};
    ASSERT_TRUE(AFRawToThousandths(c.r, raw, v));
    EXPECT_EQ(std::vector<uint16_t>(v, v + 4), c.want) << c.r.x;
  }
}

TEST(CameraAFRegion, ARawFrameOfNoSizeGivesEmptyRectangles) {
  Region g(0, 0);
  std::vector<uint8_t> shared(sAFSharedAF::kSize, 0xEE);
  g.Run(shared.data());
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(g.r.afWinNorm[i][k], 0);
      EXPECT_EQ(AFGet<int16_t>(shared.data(), sAFSharedAF::kWindowRects + 8 * i + 2 * k), 0);
    }
  // Without a service nothing is mapped and nothing breaks.
  Region none;
  AFComputeFocusRoi(nullptr, none.f, none.engine, none.r);
  AFUpdatePyrAFWin(nullptr, none.f, nullptr, none.r);
  EXPECT_TRUE(Eq(none.r.focusRoi[0], 0, 0, 0, 0));
}

// The display overlay of the focus regions: each rectangle from
// thousandths of the raw frame to the display's fractions, colours 8, 13,
// 17; one that maps to nothing takes the one before, 10 pixels in on
// each side (as the first rectangle, nothing); no service or no size: no
// drawing.
TEST(CameraAFRegion, TheFocusRegionsGoToTheDisplayOverlay) {
  CProcWindowService pws{4, 4};
  sProcWindowRect crops[15];
  sProcWindowSize sizes[13];
  for (auto& c : crops) c = {0, 0, 4000, 3000};
  for (auto& z : sizes) z = {4000, 3000};
  pws.ProcWindowSet(1, 0, crops, sizes, false, 0x7FFF, 0x1FFF, 0, 0, false, false, false, false);
  CROIService roi("ROIService", nullptr);
  sCIspRectNormalized rects[3];
  rects[0] = {250, 100, 500, 400};  // (1000, 300) 2000 x 1200
  rects[1] = {0, 0, 0, 0};          // nothing: the one before, 10 px in
  rects[2] = {900, 900, 100, 100};
  ASSERT_TRUE(AFRecordFocusRoi(&pws, &roi, 1, 0, rects));
  sROIDisplayNode node{};
  ASSERT_EQ(roi.DisplayGetNode(1, 2, &node), 0);
  ASSERT_EQ(node.count, 3u);
  EXPECT_FLOAT_EQ(node.rects[0].x, 0.25f);
  EXPECT_FLOAT_EQ(node.rects[0].height, 0.4f);
  EXPECT_EQ(node.rects[0].colour, 8);
  EXPECT_FLOAT_EQ(node.rects[1].x, 1010.0f / 4000.0f);
  EXPECT_FLOAT_EQ(node.rects[1].width, 1980.0f / 4000.0f);
  EXPECT_EQ(node.rects[1].colour, 13);
  EXPECT_FLOAT_EQ(node.rects[2].y, 0.9f);
  EXPECT_EQ(node.rects[2].colour, 17);
  // An empty first rectangle has nothing before it: not drawn.
  rects[0] = {0, 0, 0, 0};
  ASSERT_TRUE(AFRecordFocusRoi(&pws, &roi, 1, 0, rects));
  ASSERT_EQ(roi.DisplayGetNode(1, 2, &node), 0);
  ASSERT_EQ(node.count, 1u);
  EXPECT_EQ(node.rects[0].colour, 17);
  // No service, or a channel without sizes: false, nothing drawn.
  EXPECT_FALSE(AFRecordFocusRoi(nullptr, &roi, 1, 0, rects));
  EXPECT_FALSE(AFRecordFocusRoi(&pws, nullptr, 1, 0, rects));
  EXPECT_FALSE(AFRecordFocusRoi(&pws, &roi, 2, 0, rects));
  ASSERT_EQ(roi.DisplayGetNode(2, 2, &node), 0);
  EXPECT_EQ(node.count, 0u);
  // Thousandths of the raw frame, rounded; no size gives nothing.
  uint16_t v[4] = {};
  EXPECT_TRUE(AFRawToThousandths({1001, 2, 3999, 1500}, {4000, 3000}, v));
  EXPECT_EQ(v[0], 250);
  EXPECT_EQ(v[1], 1);
  EXPECT_EQ(v[2], 1000);
  EXPECT_EQ(v[3], 500);
  EXPECT_FALSE(AFRawToThousandths({1, 1, 1, 1}, {0, 3000}, v));
}

}  // namespace

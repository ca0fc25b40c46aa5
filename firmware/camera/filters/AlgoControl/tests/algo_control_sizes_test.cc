// The per-frame image sizes: the raw window, split, front scaler, MBNR
// pyramid levels, side-by-side, the back-end source and the noise size's
// change mark as pure functions; the LTM geometry and the paired cameras'
// rectangles on the channel's operation; the still crop's window in output
// 2, the processing rectangle and the paired cameras' grids.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "algo_world.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"

namespace {

using algo_testing::World;

sAlgoSizeMeta Raw(uint32_t w, uint32_t h, uint32_t frame = 1) {
  sAlgoSizeMeta m{};
  m.rawSize[0] = w, m.rawSize[1] = h;
  m.frame = frame;
  return m;
}

TEST(CameraAlgoSizes, TheRawWindowSplitAndFrontScaler) {
  struct Case {
    char const* what;
    uint32_t w, h;
    uint8_t dual, kind, inputKind, sbs, still, fsclSet;
    uint16_t blcW, splitW, procW, fsclW, postW, postH;
  } const cases[] = {
      {"4032 dual rescale: 2080-wide black-level units, 2016 split", 4032, 3024, 1, 1, 0, 0, 0, 0, 2080, 2016, 2016,
       2016, 2016, 3024},
      {"single unit", 4000, 3000, 0, 1, 0, 0, 0, 0, 4000, 4000, 4000, 4000, 4000, 3000},
      {"the front scaler's commanded size, side-by-side halves it", 4000, 3000, 0, 1, 0, 1, 0, 1, 4000, 4000, 4000,
       1920, 960, 540},
      {"a still skips the front scaler", 4000, 3000, 0, 2, 1, 1, 1, 1, 4000, 4000, 4000, 1920, 2000, 1500},
  };
  for (Case const& c : cases) {
    sAlgoSizeInput in{};
    in.dualRsclOn = in.dualRsclA = c.dual;
    in.frameKind = c.kind;
    in.inputKind = c.inputKind;
    in.sbsOn = c.sbs;
    in.isStill = c.still;
    in.fsclOutSizeSet = c.fsclSet;
    in.fsclOutSizeCommanded = {1920, 1080};
    sAlgoSizeMeta const m = Raw(c.w, c.h);
    sAlgoBESSettings b;
    AlgoBESDefaults(b);
    sAlgoImageSizes s{};
    AlgoImageSizesRaw(in, m, b, s);
    EXPECT_EQ(s.blcSize.width, c.blcW) << c.what;
    EXPECT_EQ(s.splitSize.width, c.splitW) << c.what;
    EXPECT_EQ(s.rawProcSize.width, c.procW) << c.what;
    EXPECT_EQ(s.fsclOutSize.width, c.fsclW) << c.what;
    EXPECT_EQ(s.postFsclSize.width, c.postW) << c.what;
    EXPECT_EQ(s.postFsclSize.height, c.postH) << c.what;
    EXPECT_EQ(s.noiSize.width, c.postW) << c.what;
    EXPECT_EQ(s.clrOutSize.width, c.postW << c.sbs) << c.what;
    EXPECT_EQ(s.besInSize.width, c.postW << c.sbs) << c.what;
    EXPECT_EQ(s.rawWindow.width, c.w) << c.what;
  }
  // A still on the raw path takes the binned size; another input the full one.
  sAlgoSizeMeta m = Raw(4000, 3000);
  m.rawSizeBinned = {2000, 1500};
  sAlgoSizeInput in{};
  in.frameKind = 2;
  sAlgoBESSettings b;
  AlgoBESDefaults(b);
  sAlgoImageSizes s{};
  AlgoImageSizesRaw(in, m, b, s);
  EXPECT_EQ(s.rawProcSize.width, 2000);
  in.inputKind = 1;
  AlgoImageSizesRaw(in, m, b, s);
  EXPECT_EQ(s.rawProcSize.width, 4000);
  // Without a commanded size the front scaler follows the raw size.
  AlgoImageSizesRaw(in, Raw(1000, 800), b, s);
  EXPECT_EQ(s.fsclOutSize.width, 1000);
  EXPECT_EQ(s.fsclOutSize.height, 800);
}

TEST(CameraAlgoSizes, TheNineStepPyramidsLevels) {
  struct Case {
    uint8_t step;
    uint16_t w, h, postW, postH;
  } const cases[] = {
      {0, 4000, 3000, 2000, 1500}, {1, 2016, 1500, 1008, 750}, {2, 1008, 750, 504, 375}, {3, 504, 375, 252, 188},
      {4, 252, 188, 252, 188},     {5, 252, 188, 252, 188},    {6, 504, 375, 504, 375}, {7, 1008, 750, 1008, 750},
      {8, 2000, 1500, 2000, 1500},  // the half width without rounding to 32
  };
  for (Case const& c : cases) {
    sAlgoSizeInput in{};
    in.msOn = 1, in.msMode = 1, in.stepId = c.step;
    sAlgoBESSettings b;
    AlgoBESDefaults(b);
    sAlgoImageSizes s{};
    AlgoImageSizesRaw(in, Raw(4000, 3000), b, s);
    EXPECT_EQ(s.mbnrSize.width, c.w) << int(c.step);
    EXPECT_EQ(s.mbnrSize.height, c.h) << int(c.step);
    EXPECT_EQ(s.postFsclSize.width, c.postW) << int(c.step);
    EXPECT_EQ(s.postFsclSize.height, c.postH) << int(c.step);
    EXPECT_EQ(s.mbnrCentre.width, c.w / 2) << int(c.step);
  }
  // A step past the nine has no level: the raw processing size.
  {
    sAlgoSizeInput bad{};
    bad.msOn = 1, bad.msMode = 1, bad.stepId = 200;
    sAlgoBESSettings b;
    AlgoBESDefaults(b);
    sAlgoImageSizes s{};
    AlgoImageSizesRaw(bad, Raw(4000, 3000), b, s);
    EXPECT_EQ(s.mbnrSize.width, 4000);
    EXPECT_EQ(s.postFsclSize.width, 4000);
  }
  // Another multi-step mode keeps the raw processing size.
  sAlgoSizeInput in{};
  in.msOn = 1, in.msMode = 2, in.stepId = 1;
  sAlgoBESSettings b;
  AlgoBESDefaults(b);
  sAlgoImageSizes s{};
  AlgoImageSizesRaw(in, Raw(4000, 3000), b, s);
  EXPECT_EQ(s.mbnrSize.width, 4000);
}

TEST(CameraAlgoSizes, TheNoiseSizesChangeMarkAndTheBackEndSource) {
  sAlgoSizeInput in{};
  sAlgoBESSettings b;
  AlgoBESDefaults(b);
  sAlgoImageSizes s{};
  // A first frame never reports a change.
  AlgoImageSizesRaw(in, Raw(1920, 1080, 0), b, s);
  EXPECT_EQ(s.noiSizeChanged, 0);
  AlgoImageSizesRaw(in, Raw(1920, 1080, 1), b, s);
  EXPECT_EQ(s.noiSizeChanged, 0);
  AlgoImageSizesRaw(in, Raw(1280, 720, 2), b, s);
  EXPECT_EQ(s.noiSizeChanged, 1);
  // A still compares but does not become the last preview.
  in.isStill = 1;
  AlgoImageSizesRaw(in, Raw(4000, 3000, 3), b, s);
  EXPECT_EQ(s.noiSizeChanged, 1);
  EXPECT_EQ(s.lastPreviewNoiSize.width, 1280);
  in.isStill = 0;
  // The replay takes output 0's size, or output 1's.
  b.yuvReplay = 1;
  b.outW[0] = 1000, b.outH[0] = 500, b.outW[1] = 800, b.outH[1] = 400;
  AlgoImageSizesRaw(in, Raw(1920, 1080, 4), b, s);
  EXPECT_EQ(s.besInSize.width, 800);
  b.outEnable[0] = 1;
  AlgoImageSizesRaw(in, Raw(1920, 1080, 5), b, s);
  EXPECT_EQ(s.besInSize.width, 1000);
  EXPECT_EQ(s.besInSize.height, 500);
  // Output 0's size from the metadata drops its extra rows; so does the
  // cascade.
  b = {};
  AlgoBESDefaults(b);
  b.outExtraRows[0] = 8;
  sAlgoSizeMeta m = Raw(1920, 1080, 6);
  m.besOut0FromMeta = 1;
  m.besOut0Size[0] = 0x10000 + 1280, m.besOut0Size[1] = 720;
  AlgoImageSizesRaw(in, m, b, s);
  EXPECT_EQ(b.outW[0], 1280);
  EXPECT_EQ(b.outH[0], 720);
  EXPECT_EQ(b.outExtraRows[0], 0);
  b.outExtraRows[0] = 8;
  b.auxSclCascade = 1;
  AlgoImageSizesRaw(in, Raw(1920, 1080, 7), b, s);
  EXPECT_EQ(b.outExtraRows[0], 0);
  b.outExtraRows[0] = 8;
  b.auxSclCascade = 2;
  AlgoImageSizesRaw(in, Raw(1920, 1080, 8), b, s);
  EXPECT_EQ(b.outExtraRows[0], 8);
  b.tileGdc[0] = 1;
  AlgoImageSizesRaw(in, Raw(1920, 1080, 9), b, s);
  EXPECT_EQ(b.outExtraRows[0], 0);
}

TEST(CameraAlgoSizes, TheStillCropsWindowInOutputTwoAndTheProcessingRectangle) {
  sAlgoBESSettings b;
  AlgoBESDefaults(b);
  b.outW[2] = 2000, b.outH[2] = 1500, b.outP4[2] = 2100, b.outP5[2] = 1600, b.outExtraRows[2] = 4;
  sAlgoImageSizes s{};
  s.besScalerCrop[2] = {100, 100, 4000, 3000};
  sAlgoSizeMeta m{};
  // Inside the crop: the offset scaled into the output, y made even.
  m.cropRect = {500, 301, 2000, 1000};
  AlgoStillCropWindow(true, m, b, s);
  EXPECT_EQ(s.out2Window.x, 200);          // 400 x 2000 / 4000
  EXPECT_EQ(s.out2Window.y, 150);          // (1600 - 1500) / 2 + 201 x 1500 / 3000, made even
  EXPECT_EQ(s.out2Window.width, 1000);     // 2000 x 2000 / 4000
  EXPECT_EQ(s.out2Window.height, 4 + 500); // extra rows + 1000 x 1500 / 3000
  EXPECT_EQ(s.stillCropShift.dx, 0);
  EXPECT_EQ(s.stillCropShift.width, 2000u);
  // Starting before the crop: clipped to it (900 of the 1000 lie inside),
  // the shift reports it.
  m.cropRect = {0, 0, 1000, 1000};
  AlgoStillCropWindow(true, m, b, s);
  EXPECT_EQ(s.out2Window.x, 50);  // (2100 - 2000) / 2
  EXPECT_EQ(s.out2Window.y, 50);
  EXPECT_EQ(s.out2Window.width, 450);
  EXPECT_EQ(s.out2Window.height, 4 + 450);
  EXPECT_EQ(s.stillCropShift.dx, 100);
  EXPECT_EQ(s.stillCropShift.dy, 100);
  EXPECT_EQ(s.stillCropShift.width, 900u);
  // A zero crop divides by nothing.
  s.besScalerCrop[2] = {};
  AlgoStillCropWindow(true, m, b, s);
  EXPECT_EQ(s.out2Window.width, 0);
  EXPECT_EQ(s.out2Window.height, 4);
  // A preview clears the shift.
  AlgoStillCropWindow(false, m, b, s);
  EXPECT_EQ(s.stillCropShift.width, 0u);

  // The processing rectangle only for colour outputs 2 and 3.
  m = {};
  m.clrOutMode = 1;
  s.procRect = {1, 2, 3, 4};
  AlgoProcRect(false, m, s);
  EXPECT_EQ(s.procRect.width, 0u);
  m.clrOutMode = 3;
  m.previewProcRect = {10, 20, 300, 200};
  AlgoProcRect(false, m, s);
  EXPECT_EQ(s.procRect.x, 10u);
  EXPECT_EQ(s.procRectByKind[0].width, 300u);
  m.fullWidth = 4000, m.fullHeight = 3000;
  m.cropRect = {0, 0, 4000, 3000};
  m.stillProcRect = {100, 100, 1000, 1000};
  AlgoProcRect(true, m, s);
  EXPECT_EQ(s.procRect.x, 100u);
  m.cropRect = {500, 600, 2000, 1500};
  AlgoProcRect(true, m, s);
  EXPECT_EQ(s.procRect.x, 0u);  // clipped to the crop, relative to it
  EXPECT_EQ(s.procRect.y, 0u);
  EXPECT_EQ(s.procRect.width, 600u);
  EXPECT_EQ(s.procRect.height, 500u);
  EXPECT_EQ(s.procRectByKind[1].width, 600u);
}

TEST(CameraAlgoSizes, CommonRectanglesAndTheSlavesGrids) {
  sBTRect const c = AlgoFindCommonRect({0, 0, 100, 100}, {50, 40, 100, 100});
  EXPECT_EQ(c.x, 50u);
  EXPECT_EQ(c.y, 40u);
  EXPECT_EQ(c.width, 50u);
  EXPECT_EQ(c.height, 60u);
  // Apart: no extent (the ends are taken in 64 bits).
  sBTRect const none = AlgoFindCommonRect({0, 0, 10, 10}, {20, 20, 5, 5});
  EXPECT_EQ(none.width, 0u);
  EXPECT_EQ(none.height, 0u);
  sBTRect const big = AlgoFindCommonRect({0xFFFFFF00u, 0, 0x200, 1}, {0, 0, 0xFFFFFFFFu, 1});
  EXPECT_EQ(big.x, 0xFFFFFF00u);
  EXPECT_EQ(big.width, 0xFFu);

  // Identical fields of view: the master's block sizes, the whole image.
  sAlgoImageSizes master{}, slave{};
  master.sizesValid = 1;
  master.postFsclSize = slave.postFsclSize = {1920, 1080};
  master.fsclOutSize = slave.fsclOutSize = {1920, 1080};
  master.ltmGrid = AlgoLTMGridOf(1920, 1080);
  sAlgoLTMRect r{};
  ASSERT_TRUE(AlgoSlavePreviewLTM(master, slave, kAlgoIdentityFOV, kAlgoIdentityFOV, &r));
  EXPECT_EQ(r.x, 0u);
  EXPECT_EQ(r.width, 1920u);
  EXPECT_EQ(r.height, 1080u);
  EXPECT_EQ(r.grid.blockWidth, master.ltmGrid.blockWidth);
  EXPECT_EQ(r.grid.blockHeight, master.ltmGrid.blockHeight);
  EXPECT_EQ(r.grid.grid0, master.ltmGrid.grid0);
  EXPECT_EQ(r.grid.grid1, master.ltmGrid.grid1);
  // The slave's half field of view in the master's right half.
  sAlgoFOVCorners b = {{{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}}};
  sAlgoFOVCorners a = {{{0.5f, 0.0f}, {1.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 1.0f}}};
  ASSERT_TRUE(AlgoSlavePreviewLTM(master, slave, a, b, &r));
  EXPECT_EQ(r.x, 480u);
  EXPECT_EQ(r.width, 960u);
  EXPECT_EQ(r.grid.blockWidth, master.ltmGrid.blockWidth / 2);
  EXPECT_EQ(r.grid.grid0,
            static_cast<int32_t>((960.0 / master.ltmGrid.blockWidth + master.ltmGrid.grid0 / 65536.0) * 65536.0));
  // A degenerate field of view, or a master without valid sizes: invalid.
  sAlgoFOVCorners flat = kAlgoIdentityFOV;
  flat.c[1][0] = 0.0f;
  EXPECT_FALSE(AlgoSlavePreviewLTM(master, slave, a, flat, &r));
  master.sizesValid = 0;
  EXPECT_FALSE(AlgoSlavePreviewLTM(master, slave, kAlgoIdentityFOV, kAlgoIdentityFOV, &r));
  master.sizesValid = 1;
  sAlgoImageSizes noGrid = master;
  noGrid.ltmGrid.blockWidth = 0;
  EXPECT_FALSE(AlgoSlavePreviewLTM(noGrid, slave, kAlgoIdentityFOV, kAlgoIdentityFOV, &r));

  // The still: the padding wider than the crop's blocks can reach is the
  // overflow case (-65536, ceil(W / 11) and ceil(H / 9)).
  master.fullSize = slave.fullSize = {4000, 3000};
  master.fsclCrop = {0, 0, 1000, 750};
  slave.cropRectSnapshot = {0, 0, 4000, 3000};
  sAlgoSlaveStillLTM st{};
  ASSERT_TRUE(AlgoSlaveStillLTM(master, slave, 1.0f, 4000, 3000, false, &st));
  EXPECT_EQ(st.grid0, -65536);
  EXPECT_EQ(st.blockWidth, 364);  // ceil(4000 / 11)
  EXPECT_EQ(st.grid1, -65536);
  EXPECT_EQ(st.blockHeight, 334);  // ceil(3000 / 9)
  EXPECT_EQ(st.rect.width, 4000u);
  // No padding: the crop's own blocks, its phases.
  ASSERT_TRUE(AlgoSlaveStillLTM(master, slave, 1.0f, 0, 0, false, &st));
  sAlgoLTMGrid const g = AlgoLTMGridOf(1000, 750);
  EXPECT_EQ(st.blockWidth, g.blockWidth);
  EXPECT_EQ(st.grid0, g.grid0);
  EXPECT_EQ(st.rect.width, 1000u);
  // A crop wider than the slave's: the slave's width from its origin.
  master.fsclCrop = {0, 0, 3000, 750};
  slave.cropRectSnapshot = {0, 0, 2000, 3000};
  ASSERT_TRUE(AlgoSlaveStillLTM(master, slave, 1.0f, 0, 0, false, &st));
  EXPECT_EQ(st.rect.x, 0u);
  EXPECT_EQ(st.rect.width, 2000u);
  EXPECT_EQ(st.grid0, 32768);
  // A zoom of 0.5 around the centre and a master crop at an offset: the
  // crop's origin (sensor crop + crop + scaler crop) lands at 2000, 1500 in
  // the slave, 2000 x 1500 wide; odd padding goes up to even and is centred
  // on it; the blocks are the crop's over the zoom.
  master.fullSize = {4000, 3000};
  master.sensorCropRect = {100, 0, 4000, 3000};
  master.cropRect = {200, 0, 4000, 3000};
  master.fsclCrop = {1700, 1500, 1000, 750};
  slave.cropRectSnapshot = {0, 0, 4000, 3000};
  ASSERT_TRUE(AlgoSlaveStillLTM(master, slave, 0.5f, 2401, 1599, false, &st));
  EXPECT_EQ(st.rect.x, 1799u);  // 2000 - (2402 - 2000) / 2
  EXPECT_EQ(st.rect.width, 2402u);
  EXPECT_EQ(st.rect.y, 1450u);  // 1500 - (1600 - 1500) / 2
  EXPECT_EQ(st.rect.height, 1600u);
  EXPECT_EQ(st.blockWidth, 2 * g.blockWidth);
  EXPECT_EQ(st.blockHeight, 2 * g.blockHeight);
  double const q = 201.0 / (2 * g.blockWidth);
  EXPECT_EQ(st.grid0, g.grid0 / 65536.0 + 1.0 <= q ? -65536 : static_cast<int32_t>((g.grid0 / 65536.0 - q) * 65536.0));
  // Side by side: the rectangle in half units, the blocks of the half crop.
  ASSERT_TRUE(AlgoSlaveStillLTM(master, slave, 0.5f, 2401, 1599, true, &st));
  EXPECT_EQ(st.rect.x, 899u);
  EXPECT_EQ(st.rect.width, 1201u);
  EXPECT_EQ(st.rect.y, 725u);
  EXPECT_EQ(st.rect.height, 800u);
  master.sensorCropRect = master.cropRect = {};
  // A zoom of 0 (or not a number) or a master without a size: invalid.
  EXPECT_FALSE(AlgoSlaveStillLTM(master, slave, 0.0f, 0, 0, false, &st));
  EXPECT_FALSE(AlgoSlaveStillLTM(master, slave, NAN, 0, 0, false, &st));
  master.fullSize = {0, 0};
  EXPECT_FALSE(AlgoSlaveStillLTM(master, slave, 1.0f, 0, 0, false, &st));
}

// Every size is worked in 16 bits: a raw window wider or taller is refused
// with nothing written (no size cut to its low 16 bits); the binned size a
// still on the raw path takes is what counts there.
TEST(CameraAlgoSizes, ARawWindowPast16BitsIsRefused) {
  struct Case {
    char const* what;
    uint32_t w, h;
    uint8_t frameKind;
    bool taken;
    uint16_t procW, procH;
  } const cases[] = {
      {"the largest window", 65535, 65535, 1, true, 65535, 65535},
      {"a column past 16 bits", 65536, 3000, 1, false, 0, 0},
      {"a row past 16 bits", 4000, 65536, 1, false, 0, 0},
      {"70000 wide, which cut would be 4464", 70000, 3000, 1, false, 0, 0},
      {"a binned still of a wide window", 70000, 3000, 2, true, 2000, 1500},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    sAlgoSizeInput in{};
    in.frameKind = c.frameKind;
    sAlgoSizeMeta m = Raw(c.w, c.h);
    m.rawSizeBinned = {2000, 1500};
    m.cropRect = {1, 2, 3, 4};
    sAlgoBESSettings b;
    AlgoBESDefaults(b);
    sAlgoImageSizes s{};
    EXPECT_EQ(AlgoImageSizesRaw(in, m, b, s), c.taken);
    EXPECT_EQ(s.rawProcSize.width, c.procW);
    EXPECT_EQ(s.rawProcSize.height, c.procH);
    EXPECT_EQ(s.cropRect.width, c.taken ? 3u : 0u);
    EXPECT_EQ(s.rawWindow.width, c.taken ? (c.frameKind == 2 ? 2000u : c.w) : 0u);
  }
}

class CameraAlgoSizesChannel : public algo_testing::KernelTest {};

// A frame whose raw window or full size is past 16 bits is refused and
// logged: the channel holds the last frame's sizes (the full size the paired
// computations read too), marked not valid (a paired slave does not follow
// them), until a frame that fits.
sAlgoSizeMeta Full(uint32_t w, uint32_t h, uint32_t frame) {
  sAlgoSizeMeta m = Raw(1920, 1080, frame);
  m.fullWidth = w, m.fullHeight = h;
  return m;
}

TEST_F(CameraAlgoSizesChannel, AFrameWhoseRawWindowOrFullSizeIsPast16BitsHoldsTheSizes) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    sAlgoImageSizes& s = w.D(0)->sizes;
    sAlgoSizeInput const in{};
    w.algo->ImageSizeSetup(0, in, Full(4000, 3000, 1));
    ASSERT_EQ(s.sizesValid, 1);
    ASSERT_EQ(s.fullSize.width, 4000);
    struct Case {
      sAlgoSizeMeta m;
      char const* line;
    } const cases[] = {
        {Raw(70000, 1080, 2), "ch=0: frame=2 raw window 70000x1080 past 16 bits, sizes held"},
        {Raw(1920, 65536, 3), "ch=0: frame=3 raw window 1920x65536 past 16 bits, sizes held"},
        {Full(70000, 3000, 4), "ch=0: frame=4 full size 70000x3000 past 16 bits, sizes held"},
        {Full(4000, 65536, 5), "ch=0: frame=5 full size 4000x65536 past 16 bits, sizes held"},
    };
    for (Case const& c : cases) {
      sAlgoSizeMeta const& m = c.m;
      SCOPED_TRACE(m.frame);
      yomble::testing::Clear();
      w.algo->ImageSizeSetup(0, in, m);
      EXPECT_TRUE(Has("ALGO ERR: ")) << Log();
      EXPECT_TRUE(Has(c.line)) << Log();
      EXPECT_EQ(s.sizesValid, 0);
      EXPECT_EQ(s.procFrameId, 1u);
      EXPECT_EQ(s.fullSize.width, 4000);
      EXPECT_EQ(s.fullSize.height, 3000);
      EXPECT_EQ(s.rawWindow.width, 1920u);
      EXPECT_EQ(s.rawWindow.height, 1080u);
      EXPECT_EQ(s.noiSize.width, 1920);
      EXPECT_EQ(s.noiSize.height, 1080);
      EXPECT_EQ(s.ltmRegion.x1, 1920);
      EXPECT_EQ(s.ltmRegion.y1, 1080);
    }
    w.algo->ImageSizeSetup(0, in, Full(65535, 65535, 6));
    EXPECT_EQ(s.sizesValid, 1);
    EXPECT_EQ(s.fullSize.width, 65535);
    EXPECT_EQ(s.fullSize.height, 65535);
    w.algo->ImageSizeSetup(0, in, Raw(1280, 720, 7));
    EXPECT_EQ(s.sizesValid, 1);
    EXPECT_EQ(s.procFrameId, 7u);
    EXPECT_EQ(s.noiSize.width, 1280);
    EXPECT_EQ(s.ltmRegion.y1, 720);
    w.Destroy();
  });
}


TEST_F(CameraAlgoSizesChannel, PreviewAndStillLTMGeometryAndThePairedSlave) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    sAlgoImageSizes& s = w.D(0)->sizes;
    sAlgoSizeInput in{};
    // A 1080-high preview: the histogram 972 high, the LTM over the image.
    w.algo->ImageSizeSetup(0, in, Raw(1920, 1080));
    EXPECT_EQ(s.histRegion.height, 972u);
    EXPECT_EQ(s.ltmRegion.x1, 1920);
    EXPECT_EQ(s.ltmRegion.y1, 1080);
    EXPECT_EQ(s.sizesValid, 1);
    sAlgoLTMGrid const g = AlgoLTMGridOf(1920, 1080);
    EXPECT_EQ(s.ltmGridInUse.blockWidth, g.blockWidth);
    EXPECT_NE(s.hithRect[0].x1, 0);
    // 543 x 600 keeps the previous statistics geometry.
    sAlgoRegion const thumb = s.hithRect[0];
    w.algo->ImageSizeSetup(0, in, Raw(543, 600));
    EXPECT_EQ(s.hithRect[0].x1, thumb.x1);
    EXPECT_EQ(s.hithRect[0].y1, thumb.y1);
    EXPECT_EQ(s.histRegion.height, 540u);
    // A still with a crop: the LTM rectangle is the front crop moved by
    // the sensor crop; the histogram is the whole image.
    in.isStill = 1;
    sAlgoSizeMeta m = Raw(4000, 3000);
    m.cropActive = 1;
    m.fsclCrop = {100, 50, 2000, 1500};
    m.sensorCropRect = {10, 20, 0, 0};
    w.algo->ImageSizeSetup(0, in, m);
    EXPECT_EQ(s.stillPath, 1);
    EXPECT_EQ(s.ltmRegion.x0, 110);
    EXPECT_EQ(s.ltmRegion.y0, 70);
    EXPECT_EQ(s.ltmRegion.x1, 2110);
    EXPECT_EQ(s.histRegion.height, 3000u);
    EXPECT_EQ(s.ltmGridInUse.blockWidth, AlgoLTMGridOf(2000, 1500).blockWidth);

    // Paired preview: channel 1 follows master 0 (no processing-window
    // service: identity fields of view).
    sAlgoSizeInput p{};
    p.pairActive = 1, p.masterKnown = 1, p.master = 0;
    sAlgoSizeMeta pm = Raw(1920, 1080);
    pm.pairMode = 0x02 | 2;
    pm.pairZoom[0] = pm.pairZoom[1] = pm.pairZoom[2] = pm.pairZoom[3] = 1.0f;
    in.isStill = 0;
    w.algo->ImageSizeSetup(0, p, pm);  // the master itself: no slave result
    EXPECT_EQ(s.ltmSlaveValid[0], 0);
    EXPECT_EQ(s.slavePreviewComputed, 0);
    sAlgoImageSizes& s1 = w.D(1)->sizes;
    w.algo->ImageSizeSetup(1, p, pm);
    EXPECT_EQ(s1.slavePreviewComputed, 1);
    EXPECT_EQ(s1.ltmSlaveValid[0], 1);
    EXPECT_EQ(s1.ltmRegion.x1, 1920);
    EXPECT_EQ(s1.ltmGridInUse.blockWidth, s.ltmGrid.blockWidth);
    // The master itself keeps its own rectangle (it has no slave result).
    EXPECT_EQ(s.ltmRegion.x1, 1920);
    // No master known: nothing taken from it.
    p.masterKnown = 0;
    w.algo->ImageSizeSetup(1, p, pm);
    EXPECT_EQ(s1.ltmSlaveValid[0], 0);

    // Paired still: the slave's sensor tuning gives the fusion padding
    // (the look-up's values and the output's key); padding wider than the
    // crop's blocks reach is the overflow case. Without a tuning, no padding.
    struct PaddingTuning : CSensorTuningParam {
      void FusionPaddingRequirementGet(uint16_t a, uint16_t b, uint16_t c, uint16_t key, uint16_t* x,
                                       uint16_t* y) override {
        asked = {a, b, c, key};
        *x = 4000, *y = 3000;
      }
      std::array<uint16_t, 4> asked{};
    } tuning;
    s.fullSize = {4000, 3000};
    s.fsclCrop = {0, 0, 1000, 750};
    s.sensorCropRect = s.cropRect = {};
    s1.tuningKey[0] = 7, s1.tuningKey[1] = 9;
    w.D(1)->bes.outEnable[0] = 1;
    p.masterKnown = 1, p.isStill = 1;
    sAlgoSizeMeta sm = Raw(4000, 3000);
    sm.fullWidth = 4000, sm.fullHeight = 3000;
    sm.cropRect = {0, 0, 4000, 3000};
    sm.pairZoom[0] = sm.pairZoom[1] = 1.0f;
    sm.paddingArgs[0] = 1, sm.paddingArgs[1] = 2, sm.paddingArgs[2] = 3;
    w.algo->ImageSizeSetup(1, p, sm);
    EXPECT_EQ(s1.slaveStillComputed, 1);
    EXPECT_EQ(s1.ltmRegion.x1, 1000);  // no tuning registered: no padding
    {
      CTuningParamService service;
      service.TuningParamRegister(1, &tuning);
      s.fullSize = {4000, 3000};
      s.fsclCrop = {0, 0, 1000, 750};
      w.algo->ImageSizeSetup(1, p, sm);
      service.TuningParamUnregister(1);
    }
    EXPECT_EQ(tuning.asked, (std::array<uint16_t, 4>{1, 2, 3, s1.tuningKey[0]}));
    EXPECT_EQ(s1.ltmRegion.x1, 4000);
    EXPECT_EQ(s1.ltmGridInUse.grid0, -65536);
    EXPECT_EQ(s1.ltmGridInUse.blockWidth, 364);  // ceil(4000 / 11)
    EXPECT_EQ(s1.ltmGridInUse.grid1, -65536);
    EXPECT_EQ(s1.ltmGridInUse.blockHeight, 334);  // ceil(3000 / 9)
    w.Destroy();
  });
}

}  // namespace

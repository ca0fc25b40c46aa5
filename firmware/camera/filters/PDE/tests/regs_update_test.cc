// The computation driver over presets 0 to 15 of the synthetic
// calibration A: the telling words of each image worked by hand, the
// errors that stop the chain, the target-camera update and the handle.
#include "pde/regs_update.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "capture.h"
#include "depth_fixture.h"
#include "pde/regs_update_impl.h"

namespace {

namespace cfg = pde::cfg;
using pde::RegView;

struct Computation {
  RegsUpdate regs;
  std::unique_ptr<sCIspCmdChGlimraCalibration> cal = std::make_unique<sCIspCmdChGlimraCalibration>();
  PCEDepthConfig config;
  explicit Computation(unsigned preset, pde::testing::CalibrationSetup setup = pde::testing::CalibrationA())
      : config(pde::testing::RunConfig(preset)) {
    pde::testing::BuildCalibration(setup, cal.get());
    regs.SetPackMode(10, false, false, 1280);
  }
  int Create() { return regs.CreateRegistersList(*cal, config); }
  RegView R() { return RegView(regs.Impl()->regs); }
};

uint32_t Pair(uint32_t lo, uint32_t hi) { return lo | (hi << 16); }

TEST(RegsUpdate, EveryPresetComputes) {
  for (unsigned p = 0; p < 16; ++p) {
    SCOPED_TRACE(p);
    Computation run(p);
    ASSERT_EQ(run.Create(), 0);
    RegView r = run.R();
    bool const rear = p == 14 || p == 15;
    bool const reduced = p == 11;
    bool const full = !rear && !reduced;
    // The write channel of mask bit 5 (block 0x1F130): 8000 x 1, stride 1000.
    EXPECT_EQ(r.Bit(0x1F130, 0), true);
    EXPECT_EQ(r.Bits(0x1F150, 0, 14), 8000u);
    EXPECT_EQ(r.Bits(0x1F150, 16, 14), 1u);
    EXPECT_EQ(r.Bits(0x1F148, 6, 24), 1000u);
    // The reduced pipeline clears the second enable mask but bit 4.
    EXPECT_EQ(r.Word(0x1A07C) & 0x113u, reduced ? 0x010u : 0x103u);
    if (full) {
      // The PSB unit, S2D enabled, the GMS windows.
      EXPECT_EQ(r.Word(0x08030), 0x3FC00000u);
      EXPECT_EQ(r.Bits(0x08000, 8, 3), 4u);
      EXPECT_TRUE(r.Bit(0x1B034, 0));
      if (p != 13) {
        EXPECT_EQ(r.Word(0x15020), Pair(10, 542));
      }
      EXPECT_EQ(r.Bits(0x15000, 0, 6), 0x3Fu);
    }
    if (full && p != 12 && p != 13) {
      // The configured window (-200, 200, -30, 30) with shifts (-212, 0).
      EXPECT_EQ(r.Bits(0x090D0, 0, 9), 12u);
      EXPECT_EQ(r.Bits(0x090D0, 16, 9), 412u);
      EXPECT_EQ(int8_t(r.Byte(0x090D8)), -30);
      EXPECT_EQ(int8_t(r.Byte(0x090DA)), 30);
      EXPECT_EQ(r.Bits(0x0900C, 0, 11), 32u);
      EXPECT_EQ(r.Bits(0x090CC, 0, 12), uint32_t(-212) & 0xFFF);
    }
    double const s = pde::Field<double>(run.config, cfg::kScale);
    if (full && s == 0.8) {
      EXPECT_EQ(r.Bits(0x0101C, 0, 18), 0x28000u);
      EXPECT_EQ(r.SignedBits(0x01014, 0, 30), -114688);
      EXPECT_EQ(r.Bits(0x01000, 29, 3), 1u);
    }
    if (full && s == 1.0 && !pde::Field<uint8_t>(run.config, cfg::kCameraPair)) {
      EXPECT_EQ(r.Bits(0x0101C, 0, 18), 0x20000u);
      EXPECT_EQ(r.Bits(0x01014, 0, 30), 0x3FFE0000u);
      EXPECT_EQ(r.Bits(0x01000, 29, 3), 2u);
    }
  }
}

TEST(RegsUpdate, RgSizeOfAFullScaleProjectorPreset) {
  Computation run(0);
  ASSERT_EQ(run.Create(), 0);
  RegView r = run.R();
  // Camera 0 640 x 480: RG size 319 / 239, grid fields 38 and 28.
  EXPECT_EQ(r.Bits(0x090B8, 0, 10), 319u);
  EXPECT_EQ(r.Bits(0x090B8, 16, 10), 239u);
  EXPECT_EQ(r.Bits(0x09040, 24, 7), 38u);
  EXPECT_EQ(r.Bits(0x09040, 8, 7), 28u);
  // Output word 0x1B048 bits 12-13 clear without a swap.
  EXPECT_EQ(r.Bits(0x1B048, 12, 2), 0u);
}

TEST(RegsUpdate, RearPresetFitsTheRectificationToTheInput) {
  Computation run(14);
  std::memset(run.cal.get(), 0, sizeof *run.cal);  // never read
  ASSERT_EQ(run.Create(), 0);
  RegView r = run.R();
  // x0 0, x1 312, y0 0, y1 232 → 320 x 240 cells, s = 2.0, offsets 7.0.
  for (uint32_t off : {0x19098u, 0x190A8u, 0x190F4u, 0x19104u}) EXPECT_EQ(r.Bits(off, 0, 26), 0x2000000u);
  for (uint32_t off : {0x190A0u, 0x190FCu, 0x190ACu, 0x19108u}) EXPECT_EQ(r.Bits(off, 0, 25), 28672u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(r.Bits(0x19214 + 0x20 * i, 0, 23), 262144u);
  EXPECT_EQ(r.Word(0x1902C) & 0x07FF07FF, Pair(160, 120));
  EXPECT_EQ(r.Bits(0x19090, 16, 11), 649u);
  EXPECT_EQ(r.Bits(0x19090, 0, 11), 2038u);
  EXPECT_EQ(r.Bits(0x19008, 0, 10), 639u);
  EXPECT_EQ(r.Bits(0x19000, 0, 3), 3u);
  EXPECT_EQ(r.Word(0x15000), 0x0412143Fu);
  // Output channels sized from 0x19008 (640 x 480), half channels from RG.
  EXPECT_EQ(r.Bits(0x1F090, 0, 14), 640u);
  EXPECT_EQ(r.Bits(0x1F1E0, 0, 14), 320u);
  EXPECT_EQ(r.Bits(0x1F1E0, 16, 14), 240u);

  Computation wide(15);
  ASSERT_EQ(wide.Create(), 0);
  EXPECT_EQ(wide.R().Word(0x000B0), 0x01680280u);
  EXPECT_EQ(wide.R().Word(0x090B8), 0x00B3013Fu);
}

// The fit for sizes whose two ratios differ: the larger scale on both axes,
// the other axis centred (its offset below zero is cut to its field, the
// word's other bits kept), the halves rounded toward zero. 801 x 480 over
// 800 x 480: s = 2.5 from the columns, ox = 3.5 x 2.5 + (801 - 800) / 2 =
// 9.25, oy = 8.75 - 60 = -51.25; 640 x 600 over 640 x 600: s = 2.5 from the
// rows, ox = -71.25, oy = 8.75. A grid from x0 = -8 (its 10 bits signed)
// and y0 = 4: 328 x 236 cells, ox = (3.5 + 8) x 2 = 23, oy = -1.
TEST(RegsUpdate, TheRearFitTakesTheLargerScale) {
  struct Case {
    uint16_t wt, ht;
    double wi, hi;
    uint32_t grid_x, grid_y;  // 0x090B0 and 0x090B4
    uint32_t s24, s17;
    int64_t ox, oy;  // x 4096
    uint32_t half_wt, half_ht, cols, rows;
  };
  const Case cases[] = {
      {801, 480, 800, 480, 0x01380000, 0x00E80000, 0x2800000, 327680, 37888, -209920, 400, 240, 320, 240},
      {640, 600, 640, 600, 0x01380000, 0x00E80000, 0x2800000, 327680, -291840, 35840, 320, 300, 320, 240},
      {656, 472, 656, 472, 0x013803F8, 0x00E80004, 0x2000000, 262144, 94208, -4096, 328, 236, 328, 236},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wt);
    Computation run(14);
    ASSERT_EQ(run.Create(), 0);
    pde::SetField<uint16_t>(run.config, cfg::kRefWidth, c.wt);
    pde::SetField<uint16_t>(run.config, cfg::kRefHeight, c.ht);
    pde::SetField<double>(run.config, cfg::kWorkWidth, c.wi);
    pde::SetField<double>(run.config, cfg::kWorkHeight, c.hi);
    RegView r = run.R();
    r.SetWord(0x090B0, c.grid_x);
    r.SetWord(0x090B4, c.grid_y);
    for (uint32_t off : {0x190A0u, 0x190FCu, 0x190ACu, 0x19108u}) r.SetWord(off, 0);
    ASSERT_TRUE(RegsUpdate_RearSdofScaleRgs(&run.config, run.regs.Impl()->regs));
    for (uint32_t off : {0x19098u, 0x190A8u, 0x190F4u, 0x19104u}) EXPECT_EQ(r.Bits(off, 0, 26), c.s24);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(r.Bits(0x19214 + 0x20 * i, 0, 23), c.s17);
    const uint32_t field = (1u << 25) - 1;
    for (uint32_t off : {0x190A0u, 0x190FCu}) EXPECT_EQ(r.Word(off), uint32_t(c.ox) & field);
    for (uint32_t off : {0x190ACu, 0x19108u}) EXPECT_EQ(r.Word(off), uint32_t(c.oy) & field);
    EXPECT_EQ(r.Bits(0x19090, 16, 11), c.wt + 9u);
    EXPECT_EQ(r.Bits(0x19054, 0, 18), c.half_wt);
    EXPECT_EQ(r.Bits(0x19058, 0, 18), c.half_ht);
    EXPECT_EQ(r.Word(0x19008) & 0x03FF03FF, Pair(c.wt - 1u, c.ht - 1u));
    // The grid's halves, in all four words and 0x1903C.
    for (uint32_t off : {0x1902Cu, 0x19030u, 0x19034u, 0x19038u})
      EXPECT_EQ(r.Word(off) & 0x07FF07FF, Pair(c.cols / 2, c.rows / 2));
    EXPECT_EQ(r.Word(0x1903C) & 0x03FF03FF, Pair(c.cols / 2, c.rows / 2));
  }
}

// The rear pair's fixed words and the 16:9 patch over them (the words the
// fit does not rewrite).
TEST(RegsUpdate, TheRearSetAndItsWidePatch) {
  struct Word {
    uint32_t offset, value;
  };
  const Word fixed[] = {{0x000B0, 0x01E00280}, {0x000C4, 0x01E002A0}, {0x01000, 0x40000001}, {0x02000, 0x40000001},
                        {0x0100C, 0x000EFA7F}, {0x01010, 0x001DF27F}, {0x01024, 0x000EF800}, {0x0200C, 0x000EFA9F},
                        {0x09040, 0x26011C01}, {0x090B0, 0x01380000}, {0x090B4, 0x00E80000}, {0x090B8, 0x00EF013F},
                        {0x090C0, 0x029F0000}, {0x090C4, 0x01DF0000}, {0x15000, 0x0412143F}, {0x17000, 0x003C70A2},
                        {0x17008, 0x00EF013F}, {0x19000, 0x00007023}, {0x19008, 0x00EF013F}, {0x1E05C, 0x01E00280},
                        {0x1E084, 0x01E002A0}, {0x1F090, 0x00F00140}, {0x1F0C0, 0x00F000A0}};
  const Word wide[] = {{0x0100C, 0x000B3A7F}, {0x01010, 0x0016727F}, {0x0200C, 0x000B3A9F}, {0x02010, 0x0016729F},
                       {0x01024, 0x000B3800}, {0x02024, 0x000B3800}, {0x000B0, 0x01680280}, {0x000C4, 0x016802A0},
                       {0x09040, 0x26011401}, {0x090B4, 0x00AC0000}, {0x090B8, 0x00B3013F}, {0x090C4, 0x01670000},
                       {0x09268, 0x00B30000}, {0x10008, 0x00016800}, {0x10020, 0x00016800}, {0x10010, 0x001E5800},
                       {0x10028, 0x001E5800}, {0x10018, 0x0001A800}, {0x10030, 0x0001A800}, {0x10034, 0x00000400},
                       {0x10038, 0x00000400}, {0x1003C, 0x00000400}, {0x10040, 0x00000400}, {0x17008, 0x00B3013F},
                       {0x15024, 0x00A00014}, {0x1502C, 0x00A00014}, {0x1904C, 0x00000400}, {0x19070, 0x00000400},
                       {0x19048, 0x00000400}, {0x1906C, 0x00000400}, {0x19044, 0x007600BC}, {0x19040, 0x078A0744},
                       {0x19068, 0x00003D00}, {0x19060, 0x0007C300}, {0x1E05C, 0x01680280}, {0x1E084, 0x016802A0},
                       {0x1F090, 0x00B40140}, {0x1F1E0, 0x00B40140}, {0x1F210, 0x00B40140}, {0x1F0C0, 0x00B400A0},
                       {0x1F240, 0x00B400A0}};
  auto regs = std::make_unique<glimraRegs_t>();
  std::memset(regs.get(), 0, sizeof *regs);
  RegsUpdate_RearSdofWobrey(regs.get());
  RegView f(regs.get());
  for (const Word& w : fixed) EXPECT_EQ(f.Word(w.offset), w.value) << std::hex << w.offset;
  Computation run(15);
  RegsUpdateImpl& m = *run.regs.Impl();
  m.config = &run.config;
  ASSERT_EQ(m.ProduceRearSDoFConfig(), 0);
  RegView r = run.R();
  for (const Word& w : wide) EXPECT_EQ(r.Word(w.offset), w.value) << std::hex << w.offset;
  // The patched geometry and the fit's own words over it (640 x 360).
  EXPECT_EQ(r.Word(0x19008) & 0x03FF03FF, Pair(639, 359));
  EXPECT_EQ(r.Word(0x1903C) & 0x03FF03FF, Pair(160, 90));
}

// The rear pair's image is the same whatever the computation before it
// made: a full or reduced preset's calibration tables do not stay in it.
TEST(RegsUpdate, TheRearImageIsTheSameAfterAnyEarlierComputation) {
  for (unsigned rear : {14u, 15u}) {
    Computation fresh(rear);
    ASSERT_EQ(fresh.Create(), 0);
    for (unsigned before : {0u, 2u, 11u, 15u - (rear - 14u)}) {
      SCOPED_TRACE(testing::Message() << "preset " << before << " then " << rear);
      Computation run(before);
      ASSERT_EQ(run.Create(), 0);
      run.config = pde::testing::RunConfig(rear);
      ASSERT_EQ(run.Create(), 0);
      EXPECT_EQ(std::memcmp(fresh.regs.Impl()->regs, run.regs.Impl()->regs, sizeof(glimraRegs_t)), 0);
    }
  }
}

TEST(RegsUpdate, ErrorsStopTheChain) {
  yomble::testing::CaptureLogger();
  // Odd block size: -101 from the working models; only the preset is laid.
  {
    Computation run(2);
    run.config.bytes[cfg::kBlockSize] = 15;
    EXPECT_EQ(run.Create(), -101);  // an odd block size
    RegView r = run.R();
    EXPECT_EQ(r.Bits(0x01000, 29, 3), 1u);      // the preset's mode
    EXPECT_EQ(r.Word(0x090D0), 0u);             // no prediction
    EXPECT_EQ(r.Word(0x08030), 0u);             // no PSB
    EXPECT_EQ(r.Word(0x1E05C), 0x01E00280u);    // no DMA
  }
  {
    Computation run(11);
    run.config.bytes[cfg::kBlockSize] = 15;
    EXPECT_EQ(run.Create(), kRegsOddBlockSize);
    RegView r = run.R();
    EXPECT_EQ(r.Word(0x01998), 0x00401004u);  // no kernels
    EXPECT_EQ(r.Bits(0x01000, 29, 3), 1u);    // the preset's, not the reduced DMA's
    EXPECT_FALSE(r.Bit(0x090F8, 8));
  }
  // The crop check: the output may be s x (x1 - x0 + 1) wide. A crop that
  // spans nothing (x1 one before x0) admits no output; with no output asked
  // either, the scale grid has no factor and the block ends not finite.
  struct CropRow {
    int16_t x1;
    uint16_t width;
    int expect;
  } const crops[] = {
      {269, 270, 0},
      {269, 271, -100},  // the crop check's refusal
      {-1, 1, kRegsCropRefused},
      {-1, 0, kRegsNotFinite},
  };
  for (CropRow const& c : crops) {
    SCOPED_TRACE(::testing::Message() << "x1 " << c.x1 << ", width " << c.width);
    Computation run(3);
    run.config.bytes[cfg::kCropActive] = 1;
    pde::SetField<int16_t>(run.config, cfg::kCropX0, 0);
    pde::SetField<int16_t>(run.config, cfg::kCropX1, c.x1);
    pde::SetField<int16_t>(run.config, cfg::kCropY0, 0);
    pde::SetField<int16_t>(run.config, cfg::kCropY1, 479);
    pde::SetField<uint16_t>(run.config, cfg::kOutWidth, c.width);
    EXPECT_EQ(run.Create(), c.expect);
  }
  // Unsupported input bits: -1 from the DMA stage, its first words written.
  {
    Computation run(0);
    run.regs.SetPackMode(11, false, false, 1280);
    yomble::testing::Clear();
    EXPECT_EQ(run.Create(), -1);
    EXPECT_NE(yomble::testing::Snapshot().find("Input bits 11 is not supported!\n"), std::string::npos);
    RegView r = run.R();
    EXPECT_EQ(r.Word(0x000C4), Pair(run.regs.Impl()->cam1.width, run.regs.Impl()->cam1.height));
    EXPECT_TRUE(r.Bit(0x1E040, 0));
    EXPECT_EQ(r.Word(0x08030), 0u);  // the chain stopped before PSB
  }
  // A calibration that gives no finite camera model: -102.
  {
    Computation run(2);
    pde::SetField<double>(*run.cal, pde::cal::kRecord3 + pde::cal::kFocal, 0.0);
    EXPECT_EQ(run.Create(), kRegsNotFinite);
  }
  {
    Computation run(12);
    pde::testing::CalibrationSetup flat = pde::testing::CalibrationA();
    flat.t2[0] = 0;  // zero baseline: the inverse-depth line is not finite
    pde::testing::BuildCalibration(flat, run.cal.get());
    EXPECT_EQ(run.Create(), kRegsNotFinite);
  }
}

TEST(RegsUpdate, RectificationSwitches) {
  // Preset 9 switches the camera-0 rectification off.
  Computation run(9);
  ASSERT_EQ(run.Create(), 0);
  EXPECT_TRUE(run.R().Bit(0x17000, 20));
  EXPECT_FALSE(run.R().Bit(0x19000, 0));
  EXPECT_TRUE(run.R().Bit(0x1B048, 13));  // cameras swapped
  // Preset 12 switches camera 1's off and reuses its source for camera 0.
  Computation pair(12);
  ASSERT_EQ(pair.Create(), 0);
  EXPECT_FALSE(pair.R().Bit(0x17000, 0));
  EXPECT_TRUE(pair.R().Bit(0x19000, 0));
  EXPECT_EQ(pair.regs.Impl()->rgsCam0Source.width, pair.regs.Impl()->rgsCam1Source.width);
}

TEST(RegsUpdate, TargetCameraUpdateRewritesOnlyItsBlocks) {
  Computation run(3);
  ASSERT_EQ(run.Create(), 0);
  auto before = std::make_unique<glimraRegs_t>(*run.regs.Impl()->regs);
  pde::SetField<uint16_t>(run.config, cfg::kOutWidth, 200);
  pde::SetField<uint16_t>(run.config, cfg::kOutHeight, 240);
  ASSERT_EQ(run.regs.UpdateRegistersForTargetCamera(*run.cal, run.config), 0);
  glimraRegs_t const& after = *run.regs.Impl()->regs;
  bool changed = false;
  for (uint32_t off = 0; off < sizeof(glimraRegs_t); off += 4) {
    if (after.words[off / 4] == before->words[off / 4]) continue;
    bool allowed = (off >= 0x19000 && off < 0x198B0) || off == 0x1B048 || (off >= 0x08000 && off < 0x08070);
    EXPECT_TRUE(allowed) << std::hex << off;
    changed = true;
  }
  EXPECT_TRUE(changed);
  EXPECT_EQ(RegView(run.regs.Impl()->regs).Bits(0x19008, 0, 10), 199u);
}

TEST(RegsUpdate, CopyToRegsMovesTheImage) {
  Computation run(0);
  ASSERT_EQ(run.Create(), 0);
  auto window = std::make_unique<glimraRegs_t>();
  std::memset(window.get(), 0, sizeof *window);
  run.regs.CopyToRegs(window.get(), false);
  EXPECT_EQ(window->words[0x090D0 / 4], run.regs.Impl()->regs->words[0x090D0 / 4]);
  EXPECT_EQ(window->words[0x1E044 / 4], 0u);  // the driver's word kept
  run.regs.CopyToRegs(nullptr, false);        // no destination: nothing
}

TEST(RegsUpdate, NormalisedDisparityAndShifts) {
  Computation rear(14);
  ASSERT_EQ(rear.Create(), 0);
  double offset = 0, scale = 0;
  rear.regs.SetFp16(true);
  rear.regs.GetNormalizedDxToCanoncialDisparity(&offset, &scale);
  EXPECT_DOUBLE_EQ(offset, -619.0 / 137.0);
  EXPECT_DOUBLE_EQ(scale, 10.5 / 137.0);
  rear.regs.SetFp16(false);
  rear.regs.GetNormalizedDxToCanoncialDisparity(&offset, &scale);
  EXPECT_DOUBLE_EQ(scale, 10.5 / 137.0 / 32);

  Computation ir(2);
  ASSERT_EQ(ir.Create(), 0);
  ir.regs.SetFp16(true);
  double s16 = 0, s32 = 0;
  ir.regs.GetNormalizedDxToCanoncialDisparity(&offset, &s16);
  EXPECT_DOUBLE_EQ(offset, 1000 * ir.regs.Impl()->inverseDepthOffset);
  ir.regs.SetFp16(false);
  ir.regs.GetNormalizedDxToCanoncialDisparity(&offset, &s32);
  EXPECT_DOUBLE_EQ(s32, s16 / 32);
  ShiftParams sp = ir.regs.getShiftParams();
  EXPECT_EQ(sp.firstShift, -212);
  EXPECT_EQ(sp.secondShift, 0);
  EXPECT_DOUBLE_EQ(sp.resampleScale, 0.8);
  EXPECT_DOUBLE_EQ(sp.depthScale, -ir.regs.Impl()->inverseDepthPerDisparity);
}

}  // namespace

namespace {

// Host-loaded calibrations and adjusted configurations that cannot give an
// image: each ends in a clear status, whatever the preset class, and never
// crashes (the tests run under the sanitizers).
TEST(RegsUpdate, MalformedInputsEndInAStatus) {
  using Edit = void (*)(sCIspCmdChGlimraCalibration&, PCEDepthConfig&);
  namespace c = pde::cal;
  struct Row {
    char const* name;
    Edit edit;
    int projector;  // presets 0 and 2
    int pair;       // presets 12 and 13
  } const rows[] = {
      {"zero pitch of the third record", [](auto& k, auto&) { pde::SetField<double>(k, c::kRecord3 + c::kPitch, 0.0); },
       kRegsNotFinite, kRegsNotFinite},
      {"zero pitch of camera 1", [](auto& k, auto&) { pde::SetField<double>(k, c::kRecord1 + c::kPitch, 0.0); },
       kRegsNotFinite, 0},
      {"zero pitch of the second record",
       [](auto& k, auto&) { pde::SetField<double>(k, c::kRecord2 + c::kPitch, 0.0); }, 0, kRegsNotFinite},
      {"cameras at one place",
       [](auto& k, auto&) {
         for (uint32_t i = 0; i < 3; ++i) {
           pde::SetField<double>(k, c::kPosition2 + 8 * i, 0.0);
           pde::SetField<double>(k, c::kPosition3 + 8 * i, 0.0);
         }
       },
       kRegsNotFinite, kRegsNotFinite},
      {"NaN focal length of camera 1", [](auto& k, auto&) { pde::SetField<double>(k, c::kRecord1 + c::kFocal, NAN); },
       kRegsNotFinite, 0},
      {"infinite focal length of the second record",
       [](auto& k, auto&) { pde::SetField<double>(k, c::kRecord2 + c::kFocal, INFINITY); }, 0, kRegsNotFinite},
      {"zero reference distance", [](auto& k, auto&) { pde::SetField<double>(k, c::kReferenceDistance, 0.0); },
       kRegsNotFinite, kRegsNotFinite},
      {"all radii zero",
       [](auto& k, auto&) {
         for (uint32_t rec : {c::kRecord1, c::kRecord2, c::kRecord3}) {
           for (uint32_t i = 0; i < 512; ++i) pde::SetField<double>(k, rec + c::kIdeal + 8 * i, 0.0);
         }
       },
       kRegsNotFinite, kRegsNotFinite},
      {"infinite pose", [](auto& k, auto&) { pde::SetField<double>(k, c::kPosition3, INFINITY); }, kRegsNotFinite,
       kRegsNotFinite},
      // The pair presets size camera 1 from the third record: a zero width
      // gives an empty camera-1 window, not a failure (the calibration
      // loader is where sizes are checked).
      {"zero sensor size", [](auto& k, auto&) { pde::SetField<uint16_t>(k, c::kWidth3, 0); }, kRegsNotFinite, 0},
      {"zero working scale", [](auto&, auto& g) { pde::SetField<double>(g, cfg::kScale, 0.0); }, kRegsNotFinite,
       kRegsNotFinite},
      {"zero working size", [](auto&, auto& g) { pde::SetField<double>(g, cfg::kWorkHeight, 0.0); }, 0,
       kRegsNotFinite},
      {"odd block size", [](auto&, auto& g) { g.bytes[cfg::kBlockSize] = 255; }, kRegsOddBlockSize,
       kRegsOddBlockSize},
      {"block size above 16", [](auto&, auto& g) { g.bytes[cfg::kBlockSize] = 254; }, 0, 0},
  };
  yomble::testing::CaptureLogger();
  for (Row const& row : rows) {
    for (unsigned preset : {0u, 2u, 12u, 13u, 14u}) {
      SCOPED_TRACE(std::string(row.name) + ", preset " + std::to_string(preset));
      Computation run(preset);
      row.edit(*run.cal, run.config);
      int expect = preset == 14 ? 0 : (preset >= 12 ? row.pair : row.projector);
      EXPECT_EQ(run.Create(), expect);
    }
  }
}

}  // namespace

namespace {

TEST(RegsUpdate, ReducedPresetReadsOneInput) {
  Computation run(11);
  ASSERT_EQ(run.Create(), 0);
  RegView r = run.R();
  // Working size 360 x 640: A = 640 (height), B = 360 (width).
  EXPECT_EQ(r.Bits(0x01000, 29, 3), 2u);
  EXPECT_EQ(r.Bits(0x02000, 29, 3), 1u);
  EXPECT_FALSE(r.Bit(0x02000, 0));
  EXPECT_EQ(r.Word(0x0200C) & 0x3FFFFF, 639u | (359u << 11));
  EXPECT_EQ(r.SignedBits(0x02014, 0, 30), -93207);
  EXPECT_EQ(r.Bits(0x0201C, 0, 18), 131072u);
  EXPECT_EQ(r.Half(0x0203A), 6539);
  EXPECT_EQ(r.Word(0x000B0), 0u);
  EXPECT_FALSE(r.Bit(0x1E040, 0));
  EXPECT_EQ(r.Word(0x1E05C), 0u);
  EXPECT_EQ(r.Word(0x000C4), Pair(640, 360));
  EXPECT_TRUE(r.Bit(0x1E068, 0));
  EXPECT_EQ(r.Word(0x1E084), Pair(640, 360));
  EXPECT_EQ(r.Bits(0x1E07C, 6, 24), 20u);  // ceil(2 x 640 / 64)
  EXPECT_EQ(r.Bits(0x00078, 0, 4), 0xFu);
  // Write channel 0x1F100: 4 x 368 by 640 / 16, stride ceil(368 x 8 / 64).
  EXPECT_TRUE(r.Bit(0x1F100, 0));
  EXPECT_EQ(r.Bits(0x1F120, 0, 14), 1472u);
  EXPECT_EQ(r.Bits(0x1F120, 16, 14), 40u);
  EXPECT_EQ(r.Bits(0x1F118, 6, 24), 46u);
  EXPECT_EQ(r.Word(0x1A000) & 0x73Fu, 0x10u);
  EXPECT_TRUE(r.Bit(0x1A030, 0));
  EXPECT_FALSE(r.Bit(0x1A02C, 0));
  EXPECT_TRUE(r.Bit(0x1B028, 0));
  EXPECT_TRUE(r.Bit(0x1B024, 2));
}

TEST(RegsUpdate, StereoPairPresetsPackTheirInputs) {
  Computation run(12);
  ASSERT_EQ(run.Create(), 0);
  RegView r = run.R();
  // Camera 0 368 x 640: ws 368, read channel 1 4 x 368 by 640 / 16.
  EXPECT_EQ(r.Word(0x000C4), Pair(368, 640));
  EXPECT_TRUE(r.Bit(0x00078, 7));
  EXPECT_EQ(r.Bits(0x1E084, 0, 14), 1472u);
  EXPECT_EQ(r.Bits(0x1E084, 16, 14), 40u);
  EXPECT_EQ(r.Bits(0x1E07C, 6, 24), 46u);
  EXPECT_TRUE(r.Bit(0x1F0D0, 0));
  EXPECT_TRUE(r.Bit(0x1A02C, 0));
  EXPECT_FALSE(r.Bit(0x1A000, 4));
}

TEST(RegsUpdate, StereoPairHeightFitsTheVerticalScale) {
  // With resample scale 2.0 the input height needs half the lines:
  // h8 = 640 + the RG window's ymax rounded up to 8, lines = ceil(h8 / 2).
  // A negative vertical margin keeps the window low enough for the lines
  // to fit the sensor.
  Computation run(12);
  pde::SetField<double>(run.config, cfg::kResampleOverride, 2.0);
  pde::SetField<int16_t>(run.config, cfg::kMarginY, -400);
  ASSERT_EQ(run.Create(), 0);
  RegView r = run.R();
  RegsUpdateImpl const& m = *run.regs.Impl();
  int64_t h8 = (int64_t(m.cam0.height) + r.SignedBits(0x0900C, 0, 11) + 7) & ~int64_t(7);
  uint32_t lines = uint32_t(std::ceil(h8 / 2.0));
  ASSERT_LT(lines + 4, m.cam1.fullHeight);
  EXPECT_EQ(r.Bits(0x090C4, 16, 11), uint32_t(h8 - 1));
  EXPECT_EQ(r.Bits(0x01010, 12, 12), uint32_t(h8 - 1));
  EXPECT_EQ(r.Bits(0x0100C, 11, 11), lines + 3);
  EXPECT_EQ(r.Bits(0x01024, 11, 11), lines + 3);
  EXPECT_EQ(r.Half(0x000B2), lines + 4);
  EXPECT_EQ(r.Bits(0x1E05C, 16, 14), lines + 4);
  // At the computed scale the lines reach the sensor height: no change.
  Computation plain(12);
  ASSERT_EQ(plain.Create(), 0);
  EXPECT_EQ(plain.R().Half(0x000B2), plain.regs.Impl()->cam1.fullHeight);
}

// A new object: no configuration, the image at its reset values, the four
// working models and the registration model with their tables and a zero
// pose, the other four rectification models without tables, the packing
// and output fields zero. The calibration copy is taken by a full
// computation only: the target-camera update leaves it as it was, and the
// rear portrait presets take none.
TEST(RegsUpdate, ANewObjectAndItsCalibrationCopy) {
  RegsUpdate fresh;
  ASSERT_TRUE(fresh.Valid());
  RegsUpdateImpl const& n = *fresh.Impl();
  EXPECT_EQ(n.config, nullptr);
  auto reset = std::make_unique<glimraRegs_t>();
  std::memset(reset.get(), 0xA5, sizeof(glimraRegs_t));
  glimraResetValues(reset.get());
  EXPECT_EQ(std::memcmp(reset.get(), n.regs, sizeof(glimraRegs_t)), 0);
  for (CamParams const* cam : {&n.cam0, &n.cam1, &n.cam1Posed, &n.cam1Reference, &n.registrationCam}) {
    EXPECT_NE(cam->idealRadii, nullptr);
    EXPECT_NE(cam->distortedRadii, nullptr);
    EXPECT_EQ(cam->lutSize, 256u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cam->position[i] + cam->eulerAngles[i], 0.0);
    for (double r : cam->rotation) EXPECT_EQ(r, 0.0);
  }
  for (CamParams const* cam : {&n.rgsCam1Source, &n.rgsCam1Target, &n.rgsCam0Source, &n.rgsCam0Target}) {
    EXPECT_EQ(cam->idealRadii, nullptr);
    EXPECT_EQ(cam->distortedRadii, nullptr);
  }
  EXPECT_EQ(n.referencePlaneNormal[0] + n.referencePlaneNormal[1] + n.referencePlaneNormal[2], 0.0);
  EXPECT_EQ(n.runFlag, 0);
  EXPECT_EQ(n.inputBits, 0);
  EXPECT_EQ(n.inputLineSize, 0);
  EXPECT_FALSE(n.packFlagA || n.packFlagB || n.fp16);
  EXPECT_EQ(n.spare, 0u);

  Computation run(2);
  ASSERT_EQ(run.Create(), 0);
  RegsUpdateImpl const& m = *run.regs.Impl();
  EXPECT_EQ(m.config, &run.config);
  EXPECT_EQ(std::memcmp(&m.calibration, run.cal.get(), sizeof(sCIspCmdChGlimraCalibration)), 0);
  // The target-camera update computes from the calibration it is given
  // and leaves the copy as it was.
  auto other = std::make_unique<sCIspCmdChGlimraCalibration>(*run.cal);
  other->bytes[sizeof other->bytes - 1] ^= 0xFF;
  run.regs.UpdateRegistersForTargetCamera(*other, run.config);
  EXPECT_EQ(std::memcmp(&m.calibration, run.cal.get(), sizeof(sCIspCmdChGlimraCalibration)), 0);

  Computation rear(14);
  ASSERT_EQ(rear.Create(), 0);
  sCIspCmdChGlimraCalibration const zero{};
  EXPECT_EQ(std::memcmp(&rear.regs.Impl()->calibration, &zero, sizeof zero), 0);
  EXPECT_EQ(rear.regs.Impl()->config, &rear.config);
}

TEST(RegsUpdate, RearSetLeavesOtherPresetsAlone) {
  Computation run(2);
  RegsUpdateImpl& m = *run.regs.Impl();
  m.config = &run.config;
  auto before = std::make_unique<glimraRegs_t>(*m.regs);
  EXPECT_EQ(m.ProduceRearSDoFConfig(), 0);
  EXPECT_EQ(std::memcmp(before.get(), m.regs, sizeof(glimraRegs_t)), 0);
}

}  // namespace

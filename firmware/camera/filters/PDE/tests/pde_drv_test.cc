// The depth engine's driver on the engine's model: channel programming,
// triggers, counters, formats, aligned memory and the register presets.
#include "pde/pde_drv.h"

#include <gtest/gtest.h>

#include <memory>

#include "depth_fixture.h"
#include "pde_rig.h"

namespace {

using pde::testing::PdeRig;
namespace reg = pde::reg;

uint32_t Word(PdeRig& r, uint32_t offset) { return r.engine.Peek<uint32_t>(offset); }

TEST(DepthDriver, AlignedMemory) {
  PdeRig r;
  ASSERT_TRUE(r.attached);
  r.Run([] {});
  for (size_t alignment : {size_t(128), size_t(64), size_t(4096)}) {
    void* p = CPDEDrv::allocateAligneddMem(797696, alignment);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
    unsigned const frees = r.frees;
    CPDEDrv::aligned_free(p);
    EXPECT_EQ(r.frees, frees + 1);
  }
  CPDEDrv::aligned_free(nullptr);
  EXPECT_EQ(CPDEDrv::allocateAligneddMem(64, 3), nullptr);
  EXPECT_EQ(CPDEDrv::allocateAligneddMem(uint64_t(1) << 30, 64), nullptr);  // more than the memory
}

TEST(DepthDriver, ChannelsTriggersAndCounters) {
  PdeRig r;
  r.Run([&] {
    CPDEDrv drv("PDEDrv", nullptr, reinterpret_cast<void*>(reg::kWindow));
    // A depth-output size of (551, 655): DX geometry 552 x 656.
    soc::Write32(reg::kWindow + reg::kOutputSize, 551 | 655u << 16);
    soc::Write32(reg::kWindow + reg::kInputSize, 1103 & 0x3FF);
    drv.SetWMAChannelBuffer(8, pde::testing::kShared + 0x1000, 1216, 797696, 0);
    EXPECT_EQ(Word(r, 0x1F1C0), 1u);
    EXPECT_EQ(Word(r, 0x1F1C0 + 20), pde::testing::kShared + 0x1000);
    EXPECT_EQ(Word(r, 0x1F1C0 + 24), 1216u);
    EXPECT_EQ(Word(r, 0x1F1C0 + 32), 552u | 656u << 16);
    // Channel 10 at half width; channel 5 by its buffer size.
    drv.SetWMAChannelBuffer(10, pde::testing::kShared + 0x2000, 448, 236544, 0);
    EXPECT_EQ(Word(r, 0x1F220 + 32), 276u | 656u << 16);
    drv.SetWMAChannelBuffer(5, pde::testing::kShared + 0x3000, 0, 64064, 64);
    EXPECT_EQ(Word(r, 0x1F130 + 20), pde::testing::kShared + 0x3040);
    EXPECT_EQ(Word(r, 0x1F130 + 24), 64000u);
    EXPECT_EQ(Word(r, 0x1F130 + 32), (64064u / 8 - 8) | 1u << 16);
    EXPECT_EQ(Word(r, reg::kWriteEnable), 1u << 8 | 1u << 10 | 1u << 5);
    EXPECT_EQ(Word(r, reg::kWriteEnable2), 1u << 8 | 1u << 10 | 1u << 5);
    // Channels without a block, null addresses: nothing.
    drv.SetWMAChannelBuffer(2, pde::testing::kShared, 64, 64, 0);
    drv.SetWMAChannelBuffer(9, 0, 64, 64, 0);
    drv.SetWMAChannel(9, nullptr, 0);
    EXPECT_EQ(Word(r, reg::kWriteEnable), 1u << 8 | 1u << 10 | 1u << 5);
    // Tiled channel 3 and its address update (low bits kept).
    drv.SetWMAChannelBufferTiled(3, pde::testing::kShared + 0x4000, 0, 0, 0);
    EXPECT_EQ(Word(r, 0x1F0D0 + 24), (552u + 32) & 0x7C0);
    EXPECT_EQ(Word(r, 0x1F0D0 + 32), 276u | 1312u << 16);
    EXPECT_EQ(Word(r, reg::kTiled) & 1, 1u);
    drv.SetWMAChannelBufferTiled(8, pde::testing::kShared, 0, 0, 0);  // only channel 3
    soc::Write32(reg::kWindow + 0x1F0D0 + 20, uint32_t(pde::testing::kShared + 0x4000) | 5);
    drv.setMemForOutputTileWma(3, pde::testing::kShared + 0x8000);
    EXPECT_EQ(Word(r, 0x1F0D0 + 20), uint32_t(pde::testing::kShared + 0x8000) | 5);
    drv.setMemForOutputTileWma(4, pde::testing::kShared + 0x9000);  // not enabled: unchanged
    EXPECT_EQ(Word(r, 0x1F100 + 20), 0u);

    // Read channels, double rate.
    drv.SetRMAChannel(1, pde::testing::kShared + 0x10033, 100);
    EXPECT_EQ(Word(r, 0x1E078), pde::testing::kShared + 0x10000);
    drv.SetRMAChannel(5, pde::testing::kShared, 100);
    drv.SetRMAStride(1, 0x12345);
    EXPECT_EQ(Word(r, reg::kReadLine1), 0x12340u);
    drv.SetRMAChannelDR(0, pde::testing::kShared + 0x20000, 0, 448);
    EXPECT_EQ(Word(r, reg::kDoubleRateGeometry), (2u * 656) << 16 | 276u);
    EXPECT_EQ(Word(r, reg::kReadSize0), (2u * 656) << 16 | (276u << 2));
    EXPECT_EQ(Word(r, reg::kReadLine0), 448u);
    EXPECT_EQ(Word(r, reg::kReadMode0) & 0xF, 13u);
    EXPECT_EQ(Word(r, reg::kDoubleRate), 0x40000001u);

    drv.ResetWMAChannels();
    EXPECT_EQ(Word(r, reg::kWriteEnable), 0u);
    EXPECT_EQ(Word(r, reg::kWriteEnable2), 0u);

    // Counters: channel 5 whether enabled or not, others only when enabled.
    r.engine.Poke<uint32_t>(reg::kCounters + 8 * 5, 0xFFC00258);
    r.engine.Poke<uint32_t>(reg::kCounters + 8 * 8, 77);
    EXPECT_EQ(drv.GetWMADataCounter(5), 600u);
    EXPECT_EQ(drv.GetWMADataCounter(8), 0u);
    drv.SetWMAChannelBuffer(8, pde::testing::kShared + 0x1000, 1216, 797696, 0);
    EXPECT_EQ(drv.GetWMADataCounter(8), 77u);
    EXPECT_EQ(drv.GetWMADataCounter(15), 0u);

    // Triggers by mask; an unknown mask starts nothing.
    r.engine.SetNeverDone(true);
    struct Case {
      uint32_t mask, starts;
    } const cases[] = {{0, 1}, {1, 2}, {12, 3}, {13, 0x1C}};
    for (Case const& c : cases) {
      unsigned const before = r.engine.Started();
      drv.DMATrigger(c.mask);
      EXPECT_EQ(r.engine.Started(), before + 1) << c.mask;
      r.engine.Finish();
      EXPECT_EQ(r.engine.Jobs().back().starts, c.starts) << c.mask;
      drv.StoreRMADoneStatus();
      EXPECT_EQ(drv.RMADoneStatus(), Word(r, reg::kReadDone));
      drv.DMAResetStatus();
      EXPECT_EQ(Word(r, reg::kDmaStatus), 0u);
    }
    unsigned const before = r.engine.Started();
    drv.DMATrigger(2);
    EXPECT_EQ(r.engine.Started(), before);

    // Read-backs.
    uint32_t a = 0, b = 0;
    drv.GetRGSize(&a, &b);
    EXPECT_EQ(a, 552u);
    EXPECT_EQ(b, 656u);
    soc::Write32(reg::kWindow + reg::kReadSize1, 640 | 480u << 16);
    drv.GetRMASize(1, &a, &b);
    EXPECT_EQ(a, 640u);
    EXPECT_EQ(b, 480u);
    drv.GetRMASize(2, &a, &b);
    EXPECT_EQ(a + b, 0u);
    r.engine.Poke<uint32_t>(reg::kBin0, 12000);
    EXPECT_EQ(drv.GetPSBDepthBin0(), 12000u);
  });
  EXPECT_TRUE(r.engine.Violations().empty());
}

TEST(DepthDriver, InputFormats) {
  PdeRig r;
  r.Run([&] {
    CPDEDrv drv("PDEDrv", nullptr, reinterpret_cast<void*>(reg::kWindow));
    struct Case {
      uint32_t format, pack;
      bool ok;
    } const cases[] = {{1, 1, true}, {1, 0, true}, {3, 1, true}, {15, 1, true}, {2, 1, false}, {3, 0, false},
                       {15, 0, false}};
    for (Case const& c : cases) EXPECT_EQ(drv.SetInputFormat(c.format, c.pack, 1216), c.ok) << c.format << "/" << c.pack;
  });
}

TEST(DepthDriver, PresetsIntoTheWindow) {
  PdeRig r;
  auto cal = std::make_unique<sCIspCmdChGlimraCalibration>();
  pde::testing::BuildCalibration(pde::testing::CalibrationA(), cal.get());
  r.Run([&] {
    CPDEDrv drv("PDEDrv", nullptr, reinterpret_cast<void*>(reg::kWindow));
    ASSERT_TRUE(drv.Valid());
    EXPECT_EQ(drv.PrepareCfg(nullptr, 2, 0, 552, 656, false, 0, 0, 0, 0), -1);
    // No input format yet: the computation refuses the bit depth.
    EXPECT_EQ(drv.PrepareCfg(cal.get(), 2, 0, 552, 656, false, 0, 0, 0, 0), -1);
    ASSERT_TRUE(drv.SetInputFormat(1, 1, 1216));
    // Descriptor words +4/+8 the driver programs survive a full copy.
    soc::Write32(reg::kWindow + 0x1F040 + 4, 0xAAAA);
    soc::Write32(reg::kWindow + 0x1F040 + 8, 0xBBBB);
    size_t const before = r.hw.log().Size();
    ASSERT_EQ(drv.PrepareCfg(cal.get(), 2, 0, 552, 656, false, 0, 0, 0, 0), 0);
    EXPECT_GT(r.hw.log().Size() - before, 6000u);
    EXPECT_EQ(Word(r, 0x1F040 + 4), 0xAAAAu);
    EXPECT_EQ(Word(r, 0x1F040 + 8), 0xBBBBu);
    EXPECT_EQ(pde::Field<uint16_t>(drv.Config(), pde::cfg::kOutWidth), 552u);
    EXPECT_EQ(pde::Field<uint8_t>(drv.Config(), pde::cfg::kOutputFromConfig), 1u);
    // The computed RG size reached the window (not the reset value).
    uint32_t w = 0, h = 0;
    drv.GetRGSize(&w, &h);
    EXPECT_NE(Word(r, reg::kOutputSize), 0x02CF037Fu);
    EXPECT_EQ(w, (Word(r, reg::kOutputSize) & 0x3FF) + 1);
    // Variant 2: the ramp and the phase offset.
    ASSERT_EQ(drv.PrepareCfg(cal.get(), 0, 2, 552, 656, false, 0, 0, 0, 0), 0);
    EXPECT_EQ(pde::Field<uint8_t>(drv.Config(), pde::cfg::kRampSelect), 1u);
    EXPECT_EQ(pde::Field<double>(drv.Config(), pde::cfg::kPhaseOffset), 0.25);
    // Preset 3 with the size rule.
    ASSERT_EQ(drv.PrepareCfg(cal.get(), 3, 0, 552, 656, false, 0, 0, 0, 0), 0);
    EXPECT_EQ(pde::Field<uint16_t>(drv.Config(), pde::cfg::kRefWidth), 1748u);
    EXPECT_EQ(pde::Field<double>(drv.Config(), pde::cfg::kWorkHeight), 656.0);
    // The target-camera update: presets 1 and 5 change nothing.
    size_t const mid = r.hw.log().Size();
    EXPECT_EQ(drv.SetDepthScaleCrop(cal.get(), 1, 552, 656, false, 0, 0, 0, 0), 0);
    EXPECT_EQ(r.hw.log().Size(), mid);
    EXPECT_EQ(drv.SetDepthScaleCrop(cal.get(), 2, 552, 656, false, 0, 0, 0, 0), 0);
    EXPECT_EQ(r.hw.log().Size() - mid, (2224u + 112u) / 4);
    // A degenerate calibration: the computation's error, nothing copied.
    pde::SetField<double>(*cal, pde::cal::kRecord3 + pde::cal::kFocal, 0.0);
    size_t const after = r.hw.log().Size();
    EXPECT_LT(drv.PrepareCfg(cal.get(), 2, 0, 552, 656, false, 0, 0, 0, 0), 0);
    EXPECT_EQ(r.hw.log().Size(), after);
    drv.SetShiftParams();
    EXPECT_NE(drv.GetShiftParams(), nullptr);
  });
}

}  // namespace

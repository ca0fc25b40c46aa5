// The depth engine's driver on the engine's model: channel programming,
// triggers, counters, formats, aligned memory and the register presets.
#include "pde/pde_drv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "camera/isp_engine.h"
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
  // Sizes whose padding would wrap past the end of the address space.
  unsigned const allocations = r.allocations;
  for (size_t size : {SIZE_MAX, SIZE_MAX - 8, SIZE_MAX - 64 - 7})
    EXPECT_EQ(CPDEDrv::allocateAligneddMem(size, 64), nullptr) << size;
  EXPECT_EQ(r.allocations, allocations);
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
    uint32_t const readAddress[] = {0x1E050, 0x1E078, 0x1E0C8, 0x1E0F0, 0x1E118};
    for (unsigned ch = 0; ch < 5; ++ch) {
      drv.SetRMAChannel(ch, pde::testing::kShared + 0x10033 + 0x100 * ch, 100);
      EXPECT_EQ(Word(r, readAddress[ch]), pde::testing::kShared + 0x10000 + 0x100 * ch) << ch;
    }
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

// Each write channel's geometry from its size register: channels 0, 1, 12
// and 13 the input size, 14 half its width; 3, 8 and 9 the depth-output
// size, 10 half its width.
TEST(DepthDriver, WriteChannelGeometryFromTheSizeRegisters) {
  PdeRig r;
  r.Run([&] {
    CPDEDrv drv("PDEDrv", nullptr, reinterpret_cast<void*>(reg::kWindow));
    soc::Write32(reg::kWindow + reg::kInputSize, 639 | 479u << 16);
    soc::Write32(reg::kWindow + reg::kOutputSize, 551 | 655u << 16);
    struct {
      unsigned channel;
      uint32_t block, geometry;
    } const cases[] = {{0, 0x1F070, 640 | 480u << 16}, {1, 0x1F040, 640 | 480u << 16},
                       {12, 0x1F280, 640 | 480u << 16}, {13, 0x1F2B0, 640 | 480u << 16},
                       {14, 0x1F2E0, 320 | 480u << 16}, {3, 0x1F0D0, 552 | 656u << 16},
                       {8, 0x1F1C0, 552 | 656u << 16}, {9, 0x1F1F0, 552 | 656u << 16},
                       {10, 0x1F220, 276 | 656u << 16}};
    for (auto const& k : cases) {
      drv.SetWMAChannelBuffer(k.channel, pde::testing::kShared + 0x1000, 1280, 0x10000, 0);
      EXPECT_EQ(Word(r, k.block + 32), k.geometry) << k.channel;
      EXPECT_EQ(Word(r, k.block + 24), 1280u) << k.channel;
    }
  });
}

// The tiled scratch channel: its line in whole 64-byte units of the
// output width plus 32, half the width, twice the lines.
TEST(DepthDriver, TheTiledChannelsLineAndGeometry) {
  PdeRig r;
  r.Run([&] {
    CPDEDrv drv("PDEDrv", nullptr, reinterpret_cast<void*>(reg::kWindow));
    struct {
      uint32_t width, height, line;
    } const cases[] = {{552, 656, 576}, {576, 100, 576}, {608, 2, 640}, {1024, 1024, 1024}};
    for (auto const& k : cases) {
      soc::Write32(reg::kWindow + reg::kOutputSize, (k.width - 1) | (k.height - 1) << 16);
      drv.SetWMAChannelBufferTiled(3, pde::testing::kShared + 0x4000, 0, 0, 0);
      EXPECT_EQ(Word(r, 0x1F0D0 + 24), k.line) << k.width;
      EXPECT_EQ(Word(r, 0x1F0D0 + 32), k.width / 2 | (2 * k.height & 0x7FF) << 16) << k.width;
    }
  });
}

// The target-camera update loads presets 1, 2, 8, 0 and 7 for register
// presets 0, 2, 3, 4 and 6 (byte 0x129 1, 1, 0, 1, 0; the size rule for 3
// and 6) and keeps the configuration above 6; the size and the crop follow.
TEST(DepthDriver, TheTargetCameraUpdatesConfiguration) {
  PdeRig r;
  auto cal = std::make_unique<sCIspCmdChGlimraCalibration>();
  pde::testing::BuildCalibration(pde::testing::CalibrationA(), cal.get());
  r.Run([&] {
    CPDEDrv drv("PDEDrv", nullptr, reinterpret_cast<void*>(reg::kWindow));
    ASSERT_TRUE(drv.SetInputFormat(1, 1, 1216));
    struct {
      uint32_t preset;
      int config;  // -1: the one before
      uint8_t fromConfig;
      bool sizeRule;
    } const cases[] = {{0, 1, 1, false}, {2, 2, 1, false}, {3, 8, 0, true},  {4, 0, 1, false},
                       {6, 7, 0, true},  {7, -1, 0, false}, {0, 1, 1, false}, {9, -1, 0, false}};
    for (auto const& k : cases) {
      PCEDepthConfig want;
      if (k.config >= 0) {
        std::memcpy(&want, RegsUpdate::GetDepthConfigPreset(DepthCfgPreset(k.config)), sizeof want);
        pde::SetField<uint8_t>(want, pde::cfg::kOutputFromConfig, k.fromConfig);
        if (k.sizeRule) {
          pde::SetField<double>(want, pde::cfg::kWorkWidth, 552);
          pde::SetField<double>(want, pde::cfg::kWorkHeight, 656);
          pde::SetField<uint16_t>(want, pde::cfg::kRefWidth, 1748);
          pde::SetField<uint16_t>(want, pde::cfg::kRefHeight, 1313);
        }
      } else {
        std::memcpy(&want, &drv.Config(), sizeof want);
      }
      pde::SetField<uint16_t>(want, pde::cfg::kOutWidth, 552);
      pde::SetField<uint16_t>(want, pde::cfg::kOutHeight, 656);
      pde::SetField<int16_t>(want, pde::cfg::kCropX0, 11);
      pde::SetField<int16_t>(want, pde::cfg::kCropX1, 33);
      pde::SetField<int16_t>(want, pde::cfg::kCropY0, 22);
      pde::SetField<int16_t>(want, pde::cfg::kCropY1, 44);
      pde::SetField<uint8_t>(want, pde::cfg::kCropActive, 1);
      drv.SetDepthScaleCrop(cal.get(), k.preset, 552, 656, true, 11, 22, 33, 44);
      EXPECT_EQ(std::memcmp(&want, &drv.Config(), sizeof want), 0) << k.preset;
    }
    // The size rule's reference size: 1748 x 1313 while height / width
    // stays under 1.5, else 1920 x 1080.
    struct {
      uint16_t width, height, refWidth, refHeight;
    } const sizes[] = {{552, 656, 1748, 1313}, {552, 827, 1748, 1313}, {552, 828, 1920, 1080},
                       {360, 640, 1920, 1080}};
    for (auto const& k : sizes) {
      drv.SetDepthScaleCrop(cal.get(), 6, k.width, k.height, false, 0, 0, 0, 0);
      EXPECT_EQ(pde::Field<uint16_t>(drv.Config(), pde::cfg::kRefWidth), k.refWidth) << k.height;
      EXPECT_EQ(pde::Field<uint16_t>(drv.Config(), pde::cfg::kRefHeight), k.refHeight) << k.height;
      EXPECT_EQ(pde::Field<double>(drv.Config(), pde::cfg::kWorkWidth), k.width) << k.height;
      EXPECT_EQ(pde::Field<double>(drv.Config(), pde::cfg::kWorkHeight), k.height) << k.height;
    }
    // Presets 1 and 5 change nothing, neither the configuration nor the
    // window.
    for (uint32_t preset : {1u, 5u}) {
      PCEDepthConfig before;
      std::memcpy(&before, &drv.Config(), sizeof before);
      size_t const writes = r.hw.log().Size();
      EXPECT_EQ(drv.SetDepthScaleCrop(cal.get(), preset, 100, 200, false, 1, 2, 3, 4), 0) << preset;
      EXPECT_EQ(std::memcmp(&before, &drv.Config(), sizeof before), 0) << preset;
      EXPECT_EQ(r.hw.log().Size(), writes) << preset;
    }
  });
}

// The driver is one user 'FEDP' of the ISP's hardware resource service
// while it exists; without the engine server it registers nothing.
TEST(DepthDriver, OneHardwareResourceUserWhileItLives) {
  PdeRig r;
  // The front end's block resets and overrides, which the engine server's
  // start reaches.
  isp::RegisterBlock resets{"fe-resets", isp::kPipe0 + 0x2A4300, 0x1300, &r.hw.log(), {}};
  ASSERT_TRUE(r.bus.Attach(resets.base(), resets));
  r.Run([&] {
    auto registered = [](CIspHwResourceServiceWendo const& s) {
      uint32_t n = 0;
      for (auto const& u : s.users) n += u.registered && u.tag == 0x46454450;  // 'FEDP'
      return n;
    };
    { CPDEDrv alone("PDEDrv", nullptr, reinterpret_cast<void*>(reg::kWindow)); }
    auto* server = new CIspEngineServerWendo("IspEngServerWendo", nullptr, 46);
    ASSERT_EQ(CIspEngineServerWendo::pGlobalInstance, server);
    EXPECT_EQ(registered(server->service), 0u);
    {
      CPDEDrv drv("PDEDrv", nullptr, reinterpret_cast<void*>(reg::kWindow));
      EXPECT_EQ(registered(server->service), 1u);
    }
    EXPECT_EQ(registered(server->service), 0u);
    // A driver outliving the server gives nothing back to it.
    auto* late = new CPDEDrv("PDEDrv", nullptr, reinterpret_cast<void*>(reg::kWindow));
    EXPECT_EQ(registered(server->service), 1u);
    delete server;
    EXPECT_EQ(CIspEngineServerWendo::pGlobalInstance, nullptr);
    delete late;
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

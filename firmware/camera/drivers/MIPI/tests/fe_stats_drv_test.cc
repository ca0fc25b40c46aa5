// The front-end statistics driver on the ISP model: construction and banks,
// the defaults in both banks, the header and records of a fed frame (a flat
// field and vertical bars, against a reference worked out here), the field
// rules of the setters, and out-of-range indices, which write nothing.
#include "camera/fe_stats_drv.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "camera/config_drv.h"
#include "camera/fe_pdp.h"
#include "camera/system_configurator.h"
#include "fe_fixture.h"
#include "fe_stats_pattern.h"
#include "soc/access.h"

namespace {

using camera_fe_testing::FrontEndTest;

constexpr uint64_t kBlockA = 0x1C000, kDmaA = 0x78968;
constexpr uint32_t kW = camera_fe_testing::kStatsW, kH = camera_fe_testing::kStatsH;
uint16_t Pixel(uint32_t x, uint32_t y, bool bars) { return camera_fe_testing::StatsPixel(x, y, bars); }

class FEStatsDrv : public FrontEndTest {
 protected:
  uint32_t A(uint64_t offset) { return hw.pipe0.Peek<uint32_t>(offset); }
  uint32_t B(uint64_t offset) { return hw.pipe1.Peek<uint32_t>(offset); }
  void SetFrames(bool bars) {
    fe.SetFrameSource(camera_fe_testing::StatsPattern(bars));
    fe.SetTiming(TicksPerMs(), TicksPerMs());
  }
};

TEST_F(FEStatsDrv, ConstructionLoadsBothBanksAndLeavesBankZero) {
  OnKernel([this] {
    auto drv = std::make_unique<CFEStatsDrvWendo>("FEStats", nullptr, 0, 0);
    EXPECT_EQ(drv->BankInUse(), 0u);
    EXPECT_EQ(drv->BlockBase(), isp::kPipe0 + kBlockA);
    for (auto bank : {&isp::IspHardware::pipe0, &isp::IspHardware::pipe1}) {
      isp::PipeBank& b = hw.*bank;
      EXPECT_EQ(b.Peek<uint32_t>(kBlockA + 0x4498), 0x80000300u);
      EXPECT_EQ(b.Peek<uint32_t>(kBlockA + 0x44D8), 64u | 16u << 16);
      EXPECT_EQ(b.Peek<uint32_t>(kBlockA + 0x46EC), 0x403u);
      EXPECT_EQ(b.Peek<uint32_t>(kBlockA + 0x0004), 2u);
      EXPECT_EQ(b.Peek<uint32_t>(kBlockA + 0x448C) & 1, 1u);
      EXPECT_EQ(b.Peek<uint32_t>(0x781C0 + 0x28), 0x00030402u);
      // The histogram controls' copies in the statistics-DMA window.
      EXPECT_EQ(b.Peek<uint32_t>(kDmaA + 0x238), 0x403u);
      EXPECT_EQ(b.Peek<uint32_t>(kDmaA + 0x234) & 1, 1u);
    }
    EXPECT_STREQ(drv->RawDMADrvGet()->Name(), "FEStatsRawDMA00");
    EXPECT_STREQ(drv->LSCDrvGet()->Name(), "FEStatsLSC00");
    EXPECT_EQ(CFEStatsDrv::resumeFunc, &CFEStatsDrvWendo::Resume);
    EXPECT_EQ(drv->Reset(), 0);
    EXPECT_EQ(drv->BankInUse(), 1u);
    EXPECT_EQ(drv->BlockBase(), isp::kPipe0 + 0x100000 + kBlockA);
    drv.reset();
    EXPECT_EQ(CFEStatsDrv::resumeFunc, &CFEStatsDrvWendo::Resume);
  });
}

TEST_F(FEStatsDrv, ChannelsOneAndTwoTakeBankBFirstAndPipeOneItsOwnWindows) {
  OnKernel([] {
    CFEStatsDrvWendo ch1("S", nullptr, 1, 0);
    EXPECT_EQ(ch1.BlockBase(), isp::kPipe0 + 0x100000 + kBlockA);
    EXPECT_EQ(ch1.DmaWindowBase(), isp::kPipe0 + 0x100000 + kDmaA);
    ch1.RegisterBankSelect(kRegisterBank1);
    EXPECT_EQ(ch1.BlockBase(), isp::kPipe0 + kBlockA);
    ch1.RegisterBankSelect(static_cast<eRegisterBankSelection>(2));
    EXPECT_EQ(ch1.BankInUse(), 1u);
    // The phase-detection sub-driver sits 0x094 into the block, in the
    // block's bank.
    ASSERT_NE(ch1.PDPDrvGet(), nullptr);
    EXPECT_STREQ(ch1.PDPDrvGet()->Name(), "SPDP01");
    EXPECT_EQ(reinterpret_cast<uint64_t>(ch1.PDPDrvGet()->RegisterBaseGet()), ch1.BlockBase() + 0x094);
    ch1.RegisterBankSelect(kRegisterBank0);
    EXPECT_EQ(reinterpret_cast<uint64_t>(ch1.PDPDrvGet()->RegisterBaseGet()), ch1.BlockBase() + 0x094);
    CFEStatsDrvWendo pipe1("S", nullptr, 3, 7);
    EXPECT_EQ(pipe1.Pipe(), 1u);
    EXPECT_EQ(pipe1.BlockBase(), isp::kPipe0 + 0x28000);
    EXPECT_EQ(pipe1.DmaWindowBase(), isp::kPipe0 + 0x78BC8);
  });
}

// The header and records of a fed frame: AE window 0 over the frame, AF
// window 0 from the defaults, the reference computed from the pattern.
class FEStatsDrvFrame : public FEStatsDrv, public ::testing::WithParamInterface<bool> {};

TEST_P(FEStatsDrvFrame, HeaderAndRecordsFollowThePattern) {
  bool const bars = GetParam();
  SetFrames(bars);
  OnKernel([this, bars] {
    CFEStatsDrvWendo drv("FEStats", nullptr, 0, 0);
    drv.AWBAECongfig(0, true);
    drv.AWBAEWindowCongfig(0, 0, 0, kW, kH);
    drv.Config(kW, kH, static_cast<eFEFirstPixelType>(0));
    camera_fe_testing::FeedStatsUnit0();
    auto h = std::make_unique<_FE_3A_Stats_Wendo>();
    std::memset(h.get(), 0xA5, sizeof *h);
    drv.StatsHdrGet(h.get());
    EXPECT_EQ(h->aeSize[0], kH | kW << 16);
    EXPECT_EQ(h->awbSize[0], kH | kW << 16);
    EXPECT_EQ(h->aeEnabled[0], 1);
    EXPECT_EQ(h->aeSize[1], 0u);
    EXPECT_EQ(h->aeEnabled[1], 0);
    EXPECT_EQ(h->afSize[0], (464u - 16) | (576u - 64) << 16);
    EXPECT_EQ(h->afStartX[0], 64u);
    EXPECT_EQ(h->afStartY[0], 16u);
    EXPECT_EQ(h->afStartX[1], 0u);
    EXPECT_EQ(h->afSumMask, 1u);
    EXPECT_EQ(h->afSum2Mask, 1u);
    EXPECT_EQ(h->afCountMask, 0u);
    EXPECT_EQ(h->anyAE, 1);
    EXPECT_EQ(h->anyAWB, 1);
    EXPECT_EQ(h->anyAF, 1);
    EXPECT_EQ(h->histEnabled, 1);
    EXPECT_EQ(h->colorHistEnabled, 1);
    EXPECT_EQ(h->rowSumsEnabled, 1);
    EXPECT_EQ(h->cleared3FFC, 0u);
    EXPECT_EQ(h->hist1Enabled, 0);

    _AEAWB_Stat_Elem ae;
    ASSERT_EQ(drv.AWBAEStatsGet(&ae, 0), 0);
    uint64_t red = 0, green = 0, blue = 0, quads = 0;
    for (uint32_t y = 0; y < kH; y += 2)
      for (uint32_t x = 0; x < kW; x += 2) {
        red += Pixel(x, y, bars);
        green += (Pixel(x + 1, y, bars) + Pixel(x, y + 1, bars)) / 2;
        blue += Pixel(x + 1, y + 1, bars);
        ++quads;
      }
    EXPECT_EQ(ae.word[1], red);
    EXPECT_EQ(ae.word[5], green);
    EXPECT_EQ(ae.word[9], blue);
    EXPECT_EQ(ae.word[13], quads);
    if (!bars) {
      EXPECT_EQ(ae.word[1] / ae.word[13], 400u);
      EXPECT_EQ(ae.word[5] / ae.word[13], 800u);
      EXPECT_EQ(ae.word[9] / ae.word[13], 200u);
    }
    _AF_Stat_Elem_Tovra af;
    ASSERT_EQ(drv.AFStatsGet(&af, 0), 0);
    if (bars) {
      EXPECT_GT(af.sum[4], 0u);
      EXPECT_EQ(af.sum[5], 0u);
    } else {
      EXPECT_EQ(af.sum[4], 0u);
      EXPECT_EQ(af.sum[5], 0u);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Patterns, FEStatsDrvFrame, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "Bars" : "Flat"; });

TEST_F(FEStatsDrv, DisabledAndEmptyWindowsGiveNoSizeAndNoAnyFlag) {
  OnKernel([] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    drv.AFCongfig(0, false);
    drv.AWBAECongfig(2, true);
    drv.AWBAEWindowCongfig(2, 100, 100, 100, 100);
    drv.AFCongfig(3, true);
    drv.AFWindowCongfig(3, 7, 9, 7, 9);
    auto h = std::make_unique<_FE_3A_Stats_Wendo>();
    drv.StatsHdrGet(h.get());
    EXPECT_EQ(h->afSize[0], 0u);
    EXPECT_EQ(h->afEnabled[0], 0);
    EXPECT_EQ(h->afStartX[0], 0u);
    EXPECT_EQ(h->aeSize[2], 0u);
    EXPECT_EQ(h->aeEnabled[2], 1);
    EXPECT_EQ(h->afEnabled[3], 1);
    EXPECT_EQ(h->afStartX[3], 7u);
    EXPECT_EQ(h->anyAE, 0);
    EXPECT_EQ(h->anyAWB, 0);
    EXPECT_EQ(h->anyAF, 0);
  });
}

// The horizontal interval field holds 12 bits and never less than 8: an interval that wraps past
// them programs 8, not 0 (which gives no tiles) or 4.
TEST_F(FEStatsDrv, TheHorizontalTileIntervalIsAtLeastEightForLargeIntervals) {
  struct Case {
    uint16_t horizontal;
    uint32_t field;
  } const cases[] = {{4092, 4092}, {4095, 4092}, {4096, 8}, {4099, 8}, {4100, 8}, {4108, 12}, {0xFFFF, 4092}};
  OnKernel([this, &cases] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    for (Case const& c : cases) {
      SCOPED_TRACE(c.horizontal);
      drv.TileIntervalSet(16, c.horizontal);
      EXPECT_EQ(A(kBlockA + 0x4488) & 0x0FFF0FFF, c.field | 16u << 16);
      drv.AFTileIntervalSet(16, c.horizontal);
      EXPECT_EQ(A(kBlockA + 0x4840) & 0x0FFF0FFF, c.field | 16u << 16);
    }
    drv.TileRegisonSet(0, 0, 640, 480);
    drv.TileIntervalSet(64, 4096);
    auto h = std::make_unique<_FE_3A_Stats_Wendo>();
    drv.StatsHdrGet(h.get());
    EXPECT_EQ(h->tilesX, 80);
    EXPECT_EQ(h->tilesY, 8);
  });
}

TEST_F(FEStatsDrv, SettersKeepTheirFieldRules) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    uint64_t const b = kBlockA;
    drv.TileIntervalSet(20, 4);
    EXPECT_EQ(A(b + 0x4488) & 0x0FFF0FFF, 8u | 20u << 16);
    drv.TileIntervalSet(20, 13);
    EXPECT_EQ(A(b + 0x4488) & 0xFFF, 12u);
    drv.TileRegisonSet(0, 0, 640, 480);
    drv.TileIntervalSet(0, 64);
    auto h = std::make_unique<_FE_3A_Stats_Wendo>();
    drv.StatsHdrGet(h.get());
    EXPECT_EQ(h->tilesX, 10);
    EXPECT_EQ(h->tilesY, 0);
    drv.AWBAEWindowCongfig(1, 5, 7, 101, 203);
    EXPECT_EQ(A(b + 0x443C + 4), 4u | 4u << 16);
    EXPECT_EQ(A(b + 0x445C + 4), 100u | 200u << 16);
    drv.AFWindowCongfig(1, 5, 7, 101, 203);
    EXPECT_EQ(A(b + 0x44D8 + 4), 5u | 7u << 16);
    SetFe(b + 0x4498 + 8, 3u << 10);
    drv.AFCongfig(2, true);
    EXPECT_EQ(A(b + 0x4498 + 8), 1u << 31);
    drv.AFTileOutSelectSet(static_cast<eAFTileOutSelMode>(1));
    EXPECT_EQ(A(b + 0x4844), 0x000C5F30u);
    drv.AFTileOutSelectSet(static_cast<eAFTileOutSelMode>(3));
    EXPECT_EQ(A(b + 0x4844), 0u);
    drv.AFTileIntegralModeSet(static_cast<eAFTileOutSelMode>(1), false);
    EXPECT_EQ(A(b + 0x4848), 0u);
    uint32_t data[2] = {0x12345, 0x3FFFF};
    drv.SLinMemAccess(static_cast<eFEStatsChannel>(4), data, 3, 2, true);
    EXPECT_EQ(A(b + 0x88), 3u);
    EXPECT_EQ(A(b + 0x8C), 0x1FFFFu);
    drv.SLinMemAccess(static_cast<eFEStatsChannel>(0), data, 0x205, 1, true);
    EXPECT_EQ(A(b + 0x88), 5u | 1u << 24);
    drv.ThumbnailDownsampleFactorSet(0, 8);
    EXPECT_EQ(A(b + 0x6198), 0u);
    drv.ThumbnailDownsampleFactorSet(4, 8);
    EXPECT_EQ(A(b + 0x6198), static_cast<uint32_t>((uint64_t{1} << 34) / 32));
    SetFe(b + 0x40B0, 0xFF);
    SetFe(b + 0x40B4, 9);
    uint16_t gamma[1] = {77};
    drv.SetCSCGamma(gamma, 0);
    EXPECT_EQ(A(b + 0x40B0), 0xFEu);
    EXPECT_EQ(A(b + 0x40B4), 0u);
    drv.StatsDMATransfer(reinterpret_cast<void*>(0x50000040), reinterpret_cast<void*>(0x50001000), 4096, 640, 480,
                         640);
    EXPECT_EQ(A(kDmaA + 0x0FC) & ~0x3Fu, 0x50000040u);
    EXPECT_EQ(A(kDmaA + 0x100), 1024u);
    EXPECT_EQ(A(kDmaA + 0x11C), 160u);
    EXPECT_EQ(A(kDmaA + 0x228), 120u | 160u << 16);
    drv.ThumbnailDMATransfer(nullptr, 64);
    EXPECT_EQ(A(kDmaA + 0x140) & 1, 0u);
    drv.ThumbnailDMATransfer(reinterpret_cast<void*>(0x50000041), 64);
    EXPECT_EQ(A(kDmaA + 0x140) & 1, 1u);
    EXPECT_EQ(A(kDmaA + 0x150), 0x50000040u);
    EXPECT_EQ(A(kDmaA + 0x154), 32u);
    // The colour histogram's control: enable in bit 0, colour mode in bit 8
    // (colour 4 only), each change copied to the statistics-DMA window.
    drv.ColorHistogramEnable(false);
    drv.ColorHistogramConfig(static_cast<eFEStatsColor>(4));
    EXPECT_EQ(A(b + 0x418C) & 0x101, 0x100u);
    EXPECT_EQ(A(kDmaA + 0x234) & 0x101, 0x100u);
    drv.ColorHistogramEnable(true);
    drv.ColorHistogramConfig(static_cast<eFEStatsColor>(3));
    EXPECT_EQ(A(b + 0x418C) & 0x101, 0x001u);
    EXPECT_EQ(A(kDmaA + 0x234) & 0x101, 0x001u);
    drv.Config(0xFFFF, 0xFFFF, static_cast<eFEFirstPixelType>(7));
    EXPECT_EQ(A(b + 0x0000) & 0x1FFF3FFF, 0x3FFFu | 0x1FFFu << 16);
    EXPECT_EQ(A(b + 0x0004) & 3, 3u);
    EXPECT_EQ(A(b + 0x4004) & 3, 3u);
  });
}

TEST_F(FEStatsDrv, ProcBlockResetPulsesThePipesBitAndRegDumpPrintsOncePerReset) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    hw.log().Clear();
    resets.Poke<uint32_t>(0, 0x5);
    drv.ProcBlockReset(2);
    drv.ProcBlockReset(3);
    std::vector<uint32_t> const w = Writes(kResets);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], 0x5u | 1u << 14);
    EXPECT_EQ(w[1], 0x5u);
    EXPECT_EQ(w[2], 0x5u | 1u << 13);
    EXPECT_EQ(w[3], 0x5u);
    // The busy words and the nine frame-state registers of each pipe in
    // bank A, each line with the value read at the address it prints.
    SetFe(0x348, 0xB5);
    SetFe(0x34C, 0xD7);
    static char const* const kStates[9] = {"SLin", "DPR", "BLC", "AFIBLC", "LSC", "SWBG", "CSCA", "CSCB", "IBLC"};
    static constexpr uint32_t kStateOffsets[9] = {0x005C, 0x01B0, 0x027C, 0x09B0, 0x0A38,
                                                  0x0AB8, 0x0B50, 0x0BDC, 0x0C58};
    char line[128];
    std::snprintf(line, sizeof line, "RegDump Stats %p pipe 0 total 18\n",
                  reinterpret_cast<void*>(static_cast<uintptr_t>(drv.BlockBase())));
    std::string want = "BusySrc 0xb5 BusyDst 0xd7\n";
    want += line;
    for (uint64_t block : {0x1C000ull, 0x28000ull})
      for (unsigned i = 0; i < 9; ++i) {
        uint32_t const value = 0x100 * static_cast<uint32_t>(block >> 12) + i;
        SetFe(block + kStateOffsets[i], value);
        std::snprintf(line, sizeof line, "[ 0x%llx: %s - %llx : %x]\n",
                      static_cast<unsigned long long>(drv.BlockBase()), kStates[i],
                      static_cast<unsigned long long>(isp::kPipe0 + block + kStateOffsets[i]), value);
        want += line;
      }
    yomble::testing::Captured().clear();
    EXPECT_EQ(drv.RegDump(), 18);
    std::string const out = yomble::testing::Captured();
    EXPECT_EQ(out, want);
    EXPECT_NE(out.find(": IBLC - 22b828c58 :"), std::string::npos);
    EXPECT_EQ(drv.RegDump(), 0);
    drv.Reset();
    EXPECT_TRUE(drv.DumpPending());
    EXPECT_EQ(drv.RegDump(), 18);
  });
}

// Coefficient and pair words at their registers, read back through the
// getters: the AF Bayer-Y conversion at 0x4604-0x460C, the CSC2 pair at
// 0x4188 and its six values from 0x4170.
TEST_F(FEStatsDrv, TheBayerYConversionAndTheCsc2PairAtTheirRegisters) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    uint64_t const b = 0x1C000;
    int16_t const three[3] = {-3, 5, 7};
    drv.AFbayerYCSCCoeffSet(three);
    EXPECT_EQ(Fe(b + 0x4604), 0xFFFDu);
    EXPECT_EQ(Fe(b + 0x4608), 5u);
    EXPECT_EQ(Fe(b + 0x460C), 7u);
    SetFe(b + 0x4610, 0x1234);
    int16_t back[3] = {};
    drv.AFbayerYCSCCoeffGet(back);
    EXPECT_EQ(back[0], -3);
    EXPECT_EQ(back[2], 7);
    sFEStatCSC2Config c{};
    for (unsigned i = 0; i < 6; ++i) c.value[i] = static_cast<uint16_t>(0x100 + i);
    c.pair[0] = 0x1111;
    c.pair[1] = 0x2222;
    drv.CSC2Set(&c);
    EXPECT_EQ(Fe(b + 0x4188), 0x22221111u);
    EXPECT_EQ(Fe(b + 0x4170), 0x100u);
    EXPECT_EQ(Fe(b + 0x4184), 0x105u);
    SetFe(b + 0x418C, 0x9999);
    sFEStatCSC2Config got{};
    drv.CSC2Get(&got);
    EXPECT_EQ(got.pair[0], 0x1111);
    EXPECT_EQ(got.pair[1], 0x2222);
    EXPECT_EQ(got.value[5], 0x105);
  });
}

// Every setter of the pipe over words of all ones, against the register
// and word the bank receives (block offsets as the register map gives
// them): what each replaces, what it keeps, its width; the getters read
// the same registers back.
TEST_F(FEStatsDrv, EverySetterOverWordsOfAllOnes) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    uint64_t const b = 0x1C000;
    auto ones = [&](std::initializer_list<uint32_t> offsets) {
      for (uint32_t o : offsets) SetFe(b + o, 0xFFFFFFFF);
    };
    auto at = [&](uint32_t o) { return Fe(b + o); };
    using CS = eFEAF2DFitlerColorSpace;
    struct One {
      uint32_t offset;
      void (*op)(CFEStatsDrvWendo&);
      uint32_t word;
    };
    for (One c : {
             One{0x46B4, [](CFEStatsDrvWendo& d) { d.AFCamYOutputFunctionSet(1, 0, 1, 0); }, 0xFFFFFFDD},
             One{0x46B8, [](CFEStatsDrvWendo& d) { d.AFBayerYOutputFunctionSet(1, 0, 1, 0, 1, 0); }, 0xFFFFEEFD},
             One{0x46B8, [](CFEStatsDrvWendo& d) { d.AFBayerY_FIRBP_VIIR_OutputFunctionSet(1, 0, 1, 0, 1, 0); },
                 0xFFFFDBF7},
             One{0x4658, [](CFEStatsDrvWendo& d) { d.AFYBPConfigSet(0, 0, 0, 0); }, 0xFFF8FFF8},
             One{0x4658, [](CFEStatsDrvWendo& d) { d.AFYBPConfigSet(1, 2, 0, 1); }, 0xFFFAFFFD},
             One{0x4564, [](CFEStatsDrvWendo& d) { d.AFThdModeSet(1, 0, 1, 0, 1, 0); }, 0xFFFFFFD5},
             One{0x4054, [](CFEStatsDrvWendo& d) { d.AFInSelSet(2); }, 0xFFFFFEFF},
             One{0x456C, [](CFEStatsDrvWendo& d) { d.AFFiltIIRBoundarySet(2); }, 0xFFFFFFFE},
             One{0x4570, [](CFEStatsDrvWendo& d) { d.AFLutEnable(true); }, 0xFFFFFFFE},
             One{0x4568, [](CFEStatsDrvWendo& d) { d.AFHorzFiltEnableSet(1, 0, 1, 0); }, 0xFFFFFF5F},
             One{0x4568, [](CFEStatsDrvWendo& d) { d.AFCamYFiltEnableSet(0, 1); }, 0xFFFFFEFF},
             One{0x4568, [](CFEStatsDrvWendo& d) { d.AFBayerYFiltEnableSet(1, 0); }, 0xFFFFF7FF},
             One{0x4568, [](CFEStatsDrvWendo& d) { d.AFBayerYBPFiltEnableSet(0, 1); }, 0xFFFFEFFF},
             One{0x4568, [](CFEStatsDrvWendo& d) { d.AFBayerYHIIRFiltEnableSet(false); }, 0xFFFFBFFF},
             One{0x4568, [](CFEStatsDrvWendo& d) { d.AFBayerYVIIRFiltEnableSet(false); }, 0xFFFF7FFF},
             One{0x4834, [](CFEStatsDrvWendo& d) { d.AFTileConfigHorizSumModeSet(1, 0, 1, 0); }, 0xFFFFFFF5},
             One{0x4834, [](CFEStatsDrvWendo& d) { d.AFTileConfigBayerYSumModeSet(1, 0, 1, 0, 1, 0); },
                 0xFFFF5FDF},
             One{0x4834, [](CFEStatsDrvWendo& d) { d.AFTileConfigCamYSumModeSet(0, 1); }, 0xFFFFFFBF},
             One{0x4834, [](CFEStatsDrvWendo& d) { d.AFTileCountValidPixEnableSet(false); }, 0xFFFFFBFF},
             One{0x4834, [](CFEStatsDrvWendo& d) { d.AFTileCountCamYValidPixEnableSet(false); }, 0xFFFFF7FF},
             One{0x447C, [](CFEStatsDrvWendo& d) { d.TilePixelFilterSel(1, 2, 3, 0x14); }, 0xFFFF1234},
             One{0x4488, [](CFEStatsDrvWendo& d) { d.TileIntervalSet(0x1006, 13); }, 0xF004F00C},
             One{0x4840, [](CFEStatsDrvWendo& d) { d.AFTileIntervalSet(20, 4); }, 0xF014F008},
             One{0x448C, [](CFEStatsDrvWendo& d) { d.LumaColSumEnable(false); }, 0xFFFFFFFD},
             One{0x4288, [](CFEStatsDrvWendo& d) {
                   d.PixelFilterConfig(1, static_cast<eFEStatsColor>(5), static_cast<eFEStatsPFCondSel>(1), true);
                 },
                 0xFFFFFDFF},
             One{0x4370, [](CFEStatsDrvWendo& d) { d.PixelFilterLumaMinMaxConfig(3, 10, 20); }, 10u | 20u << 16},
             One{0x6178, [](CFEStatsDrvWendo& d) { d.ThumbnailEnable(2, false); }, 0xFFFFFFFE},
             One{0x6178, [](CFEStatsDrvWendo& d) {
                   d.ThumbnailConfig(2, static_cast<eFEStatsThumbnailGenSel>(1), static_cast<eFEStatsThumbnailInputSel>(2));
                 },
                 0xFFFDFAFF},
             One{0x619C, [](CFEStatsDrvWendo& d) { d.LocalHistogramEnable(false); }, 0xFFFFFFFE},
             One{0x619C, [](CFEStatsDrvWendo& d) { d.LocalHistogramConfig(static_cast<eFEStatsLocalHistInputSel>(9)); },
                 0xFFFFF9FF},
             One{0x61A8, [](CFEStatsDrvWendo& d) { d.LocalHistogramBlockSizeSet(0x2003, 0x2004); }, 3u | 4u << 16},
             One{0x0054, [](CFEStatsDrvWendo& d) { d.SlinEnable(true); }, 0xFFFFFFFE},
             One{0x01A8, [](CFEStatsDrvWendo& d) { d.DPREnable(true); }, 0xFFFFFFFE},
             One{0x0260, [](CFEStatsDrvWendo& d) { d.DecimationConfig(1, 0); }, 0xFFFFFFFA},
             One{0x0260, [](CFEStatsDrvWendo& d) { d.DecimationConfig(0, 0); }, 0xFFFFFFF9},
             One{0x0260, [](CFEStatsDrvWendo& d) { d.DecimationClipPreserveSet(false); }, 0xFFFFFFEF},
             One{0x0264, [](CFEStatsDrvWendo& d) { d.SDECRegionSet(0x1FFF, 2, 0x3FFF, 4); }, 0xF002FFFF},
             One{0x0268, [](CFEStatsDrvWendo& d) { d.SDECRegionSet(0x1FFF, 2, 0x3FFF, 4); }, 0xE004FFFF},
             One{0x4000, [](CFEStatsDrvWendo& d) { d.StatBESrcFrameSizeSet(0x4001, 0x2002); }, 0xE002C001},
             One{0x44A4, [](CFEStatsDrvWendo& d) { d.AFBayerYSumModeSet(3, 1, 0); }, 0xFFFFFFDF},
             One{0x44A4, [](CFEStatsDrvWendo& d) { d.AFCamYSumModeSet(3, 0, 1); }, 0xFFFFFFBF},
             One{0x44A4, [](CFEStatsDrvWendo& d) { d.AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(3, 1, 0, 1, 0); },
                 0xFFFF5FFF},
             One{0x44A4, [](CFEStatsDrvWendo& d) { d.AFHorzFiltSumModeSet(1u << 3, 0, 1, 0, 1); }, 0xFFFFFFFA},
             One{0x443C + 8, [](CFEStatsDrvWendo& d) { d.AWBAEWindowCongfig(2, 5, 6, 7, 8); }, 0xE004E004},
             One{0x44D8 + 8, [](CFEStatsDrvWendo& d) { d.AFWindowCongfig(2, 5, 6, 7, 8); }, 0xE006E005},
             One{0x4518 + 8, [](CFEStatsDrvWendo& d) { d.AFWindowCongfig(2, 5, 6, 7, 8); }, 0xE008E007},
             One{0x4424, [](CFEStatsDrvWendo& d) { d.AWBAEPixelFilterSel(2, 4, 3, 2, 1); }, 0xFFFF4321},
             One{0x4424, [](CFEStatsDrvWendo& d) { d.AWBAECongfig(2, false); }, 0x7FFFFFFF},
             One{0x41D0, [](CFEStatsDrvWendo& d) { d.ColorHistograLumaThresholdSet(14, 0x77); }, 0x77},
             One{0x46D8, [](CFEStatsDrvWendo& d) { d.AFbayerYBPThdSet(1, 0x55); }, 0x55},
             One{0x46CC, [](CFEStatsDrvWendo& d) { d.AFbayerYThdF0Set(0x11); }, 0x11},
             One{0x46D0, [](CFEStatsDrvWendo& d) { d.AFbayerYThdF1Set(0x12); }, 0x12},
             One{0x46DC, [](CFEStatsDrvWendo& d) { d.AFcamYThdF0Set(0x13); }, 0x13},
             One{0x46E0, [](CFEStatsDrvWendo& d) { d.AFcamYThdF1Set(0x14); }, 0x14},
             One{0x46E4, [](CFEStatsDrvWendo& d) { d.AFhiirBayerYThdSet(0x15); }, 0x15},
             One{0x46E8, [](CFEStatsDrvWendo& d) { d.AFviirBayerYThdSet(0x16); }, 0x16},
             One{0x47FC, [](CFEStatsDrvWendo& d) { d.AFCamYFiltClipThresSet(0x17); }, 0x17},
             One{0x4800, [](CFEStatsDrvWendo& d) { d.AFBayerYFiltClipThresSet(0x18); }, 0x18},
         }) {
      ones({c.offset});
      c.op(drv);
      EXPECT_EQ(at(c.offset), c.word) << std::hex << c.offset;
    }
    // The whole bank's AF switches reach all sixteen window controls.
    for (uint32_t w = 0; w < 16; ++w) SetFe(b + 0x4498 + 4 * w, 0xFFFFFFFF);
    drv.AFSumEnableSet(false);
    drv.AFSum2EnableSet(false);
    drv.AFCountValidPixEnableSet(false);
    drv.AFCountCamYValidPixEnableSet(false);
    for (uint32_t w = 0; w < 16; ++w) EXPECT_EQ(at(0x4498 + 4 * w), 0xFFFFF0FFu) << w;
    // Histograms: offset and scale words, read back.
    drv.HistogramScaleOffsetSet(1, 0x12345, 0x6789);
    drv.Histogram0BScaleOffsetSet(2, 0x2ABCD, 0x4321);
    EXPECT_EQ(at(0x46F4), 0x6789u);
    EXPECT_EQ(at(0x4700), 0x12345u);
    EXPECT_EQ(at(0x4754), 0x4321u);
    EXPECT_EQ(at(0x4760), 0x2ABCDu);
    uint32_t scale = 0;
    uint16_t offset = 0;
    drv.HistogramScaleOffsetGet(1, &scale, &offset);
    EXPECT_EQ(scale, 0x12345u);
    EXPECT_EQ(offset, 0x6789);
    drv.Histogram0BScaleOffsetGet(2, &scale, &offset);
    EXPECT_EQ(scale, 0x0ABCDu);
    EXPECT_EQ(offset, 0x4321);
    // The pixel filters' windows.
    ones({0x42EC, 0x430C});
    drv.PixelFilterWinConfig(2, 1, 2, 3, 4, 0x10, 5, 6, 7);
    EXPECT_EQ(at(0x42AC), 1u | 2u << 16);
    EXPECT_EQ(at(0x42CC), 3u | 4u << 16);
    EXPECT_EQ(at(0x42EC), 0xFFFE0010u);
    EXPECT_EQ(at(0x430C), 0xFFFE0005u);
    EXPECT_EQ(at(0x432C), 6u);
    EXPECT_EQ(at(0x434C), 7u);
    // The conversion stages: CSC (control, three matrices, pair), CCM and
    // CSC2 offsets, the local statistics' matrix and offsets, LTM.
    ones({0x40D4, 0x4130});
    sFEStatCSCConfig csc{};
    for (uint32_t i = 0; i < 9; ++i) {
      csc.first[i] = static_cast<uint16_t>(0x100 + i);
      csc.second[i] = static_cast<uint16_t>(0x200 + i);
      csc.third[i] = static_cast<uint16_t>(0x300 + i);
    }
    csc.pair[0] = 0xA;
    csc.pair[1] = 0xB;
    csc.flag = 1;
    drv.CSCSet(&csc);
    EXPECT_EQ(at(0x40D4), 0xFFFFFFFEu);
    EXPECT_EQ(at(0x405C), 0x100u);
    EXPECT_EQ(at(0x407C), 0x108u);
    EXPECT_EQ(at(0x40D8), 0x200u);
    EXPECT_EQ(at(0x40F8), 0x208u);
    EXPECT_EQ(at(0x4108), 0x300u);
    EXPECT_EQ(at(0x4128), 0x308u);
    EXPECT_EQ(at(0x412C), 0xAu | 0xBu << 16);
    sFEStatCSCConfig cscBack{};
    drv.CSCGet(&cscBack);
    EXPECT_EQ(cscBack.flag, 1);
    EXPECT_EQ(cscBack.third[8], 0x308);
    EXPECT_EQ(cscBack.pair[1], 0xB);
    sFEStatCSC2Config csc2{};
    csc2.flag = 0;
    drv.CSC2Set(&csc2);
    EXPECT_EQ(at(0x4130), 0xFFFFFEFEu);
    int const in[3] = {-1, 2, 3}, out[3] = {4, 5, -6};
    drv.CCMOffsetSet(in, out);
    drv.CSC2OffsetSet(in, out);
    EXPECT_EQ(at(0x4080), 0xFFFFu);
    EXPECT_EQ(at(0x408C), 4u);
    EXPECT_EQ(at(0x4094), 0xFFFAu);
    EXPECT_EQ(at(0x4158), 0xFFFFu);
    EXPECT_EQ(at(0x4164), 4u);
    EXPECT_EQ(at(0x416C), 0xFFFAu);
    int inBack[3] = {}, outBack[3] = {};
    drv.CSC2OffsetGet(inBack, outBack);
    EXPECT_EQ(inBack[1], 2);
    EXPECT_EQ(outBack[0], 4);
    // The getters give each register's low 16 bits, zero-extended.
    int ccmIn[3] = {}, ccmOut[3] = {};
    drv.CCMOffsetGet(ccmIn, ccmOut);
    EXPECT_EQ(ccmIn[0], 0xFFFF);
    EXPECT_EQ(ccmIn[1], 2);
    EXPECT_EQ(ccmIn[2], 3);
    EXPECT_EQ(ccmOut[0], 4);
    EXPECT_EQ(ccmOut[1], 5);
    EXPECT_EQ(ccmOut[2], 0xFFFA);
    int const nine[9] = {-1, 1, 2, 3, 4, 5, 6, 7, 0x20008};
    drv.LocalStatCCMSet(nine);
    EXPECT_EQ(at(0x4858), 0x1FFFFu);
    EXPECT_EQ(at(0x4878), 8u);
    drv.LocalStatOffsetSet(in, out);
    EXPECT_EQ(at(0x487C), 0x1FFFFu);
    EXPECT_EQ(at(0x4888), 4u);
    EXPECT_EQ(at(0x4890), 0x1FFFAu);
    drv.LTMCoeffAvgYSet(-1, 2, 3);
    EXPECT_EQ(at(0x60F0), 0xFFFFu);
    EXPECT_EQ(at(0x60F8), 3u);
    // The AF filter banks: each colour space and set at its registers;
    // the sets that do not exist write nothing.
    int16_t c9[9], c8[8], c3[3], c6[6];
    for (int16_t i = 0; i < 9; ++i) c9[i] = static_cast<int16_t>(0x40 + i);
    for (int16_t i = 0; i < 8; ++i) c8[i] = static_cast<int16_t>(0x50 + i);
    for (int16_t i = 0; i < 3; ++i) c3[i] = static_cast<int16_t>(0x60 + i);
    for (int16_t i = 0; i < 6; ++i) c6[i] = static_cast<int16_t>(0x70 + i);
    struct Bank {
      int cs, set;
      uint32_t first;
    };
    for (Bank k : {Bank{0, 0, 0x45BC}, Bank{0, 1, 0x45E0}, Bank{1, 0, 0x4610}, Bank{1, 1, 0x4634}}) {
      drv.SetAF2DFilterCoef(static_cast<CS>(k.cs), static_cast<uint16_t>(k.set), c9);
      EXPECT_EQ(at(k.first), 0x40u) << std::hex << k.first;
      EXPECT_EQ(at(k.first + 32), 0x48u) << std::hex << k.first;
    }
    drv.SetAFYBPHorizCoeff(static_cast<CS>(1), 0, c8);
    drv.SetAFYBPVertCoeff(static_cast<CS>(1), 1, c3);
    drv.AFHIIRCoeffSet(static_cast<CS>(1), 0, c6);
    drv.AFVIIRCoeffSet(static_cast<CS>(1), 0, c6);
    EXPECT_EQ(at(0x465C), 0x50u);
    EXPECT_EQ(at(0x4678), 0x57u);
    EXPECT_EQ(at(0x46A8), 0x60u);
    EXPECT_EQ(at(0x46B0), 0x62u);
    EXPECT_EQ(at(0x4804), 0x70u);
    EXPECT_EQ(at(0x4818), 0x75u);
    EXPECT_EQ(at(0x481C), 0x70u);
    EXPECT_EQ(at(0x4830), 0x75u);
    hw.log().Clear();
    drv.SetAF2DFilterCoef(static_cast<CS>(2), 0, c9);
    drv.SetAFYBPHorizCoeff(static_cast<CS>(0), 0, c8);
    drv.AFHIIRCoeffSet(static_cast<CS>(1), 1, c6);
    EXPECT_TRUE(hw.log().Entries().empty());
    int16_t const horz[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, -1}};
    drv.AFHorzFiltCoefSet(horz);
    EXPECT_EQ(at(0x457C), 1u);
    EXPECT_EQ(at(0x45B8), 0xFFFFu);
    drv.AFHorzFiltThdSet(0x21, 0x22, 0x23, 0x24);
    EXPECT_EQ(at(0x46BC), 0x21u);
    EXPECT_EQ(at(0x46C0), 0x22u);
    EXPECT_EQ(at(0x46C4), 0x23u);
    EXPECT_EQ(at(0x46C8), 0x24u);
    // The histograms' colour: each control with its copy in the
    // statistics-DMA window (0x238 the histogram's, 0x23C histogram 0B's).
    SetFe(b + 0x46EC, 0x001);
    SetFe(b + 0x4748, 0x000);
    SetFe(kDmaA + 0x238, 0);
    SetFe(kDmaA + 0x23C, 0);
    drv.HistogramConfig(static_cast<eFEStatsColor>(5));
    EXPECT_EQ(at(0x46EC), 0x501u);
    EXPECT_EQ(Fe(kDmaA + 0x238), 0x501u);
    EXPECT_EQ(Fe(kDmaA + 0x23C), 0u);
    drv.Histogram0BConfig(static_cast<eFEStatsColor>(3));
    EXPECT_EQ(at(0x4748), 0x300u);
    EXPECT_EQ(Fe(kDmaA + 0x23C), 0x300u);
    EXPECT_EQ(Fe(kDmaA + 0x238), 0x501u);
    drv.Histogram0BEnable(true);
    EXPECT_EQ(Fe(kDmaA + 0x23C), 0x301u);
    EXPECT_EQ(Fe(kDmaA + 0x238), 0x501u);
    // The AE/AWB statistics' offsets and gains, six rows of three.
    int rows[6][3];
    for (int r = 0; r < 6; ++r)
      for (int k = 0; k < 3; ++k) rows[r][k] = 0x10 * r + k;
    drv.AWBAEStatsDBOffsetSet(rows);
    drv.AWBAEStatsDBGainSet(rows);
    EXPECT_EQ(at(0x438C), 0u);
    EXPECT_EQ(at(0x43D0), 0x52u);
    EXPECT_EQ(at(0x43D4), 0u);
    EXPECT_EQ(at(0x4418), 0x52u);
    // The colour histogram's configuration record, thresholds to zoom-pan.
    sFEStatColorHistConfig hc{};
    for (uint32_t i = 0; i < 15; ++i) hc.lumaThreshold[i] = static_cast<uint16_t>(0x300 + i);
    for (uint32_t i = 0; i < 16; ++i) hc.binParameter[i] = static_cast<uint8_t>(0x10 + i);
    hc.zoomPan0 = 0x1111;
    hc.zoomPan1 = 0x3FFFF;
    hc.zoomPan2 = 0x2222;
    hc.zoomPan3 = 0x23456;
    drv.SetColorHistConfig(&hc);
    EXPECT_EQ(at(0x4198), 0x300u);
    EXPECT_EQ(at(0x41D0), 0x30Eu);
    EXPECT_EQ(at(0x41D8), 0u);
    EXPECT_EQ(at(0x4214), 0xFu);
    EXPECT_EQ(at(0x421C), 0x1111u);
    EXPECT_EQ(at(0x4220), 0x1FFFFu);
    EXPECT_EQ(at(0x4224), 0x2222u);
    EXPECT_EQ(at(0x4228), 0x03456u);
    drv.ColorHistograZoomPanControl(1, 2, 3, 4);
    EXPECT_EQ(at(0x421C), 1u);
    EXPECT_EQ(at(0x4228), 4u);
    // The memory ports: address word, then the data port's words.
    uint32_t data[3] = {0x1, 0x2, 0xFFFFFFFF};
    struct Port {
      void (*op)(CFEStatsDrvWendo&, uint32_t*);
      uint32_t address, port, addressWord, mask;
    };
    for (Port p : {Port{[](CFEStatsDrvWendo& d, uint32_t* v) { d.ColorHistMemAccess(v, 0x1ABC, 3, true); }, 0x425C,
                        0x4260, 0xABC, 0x1FFFFFF},
                   Port{[](CFEStatsDrvWendo& d, uint32_t* v) { d.ComponentHistMemAccess(v, 0x7FF, 3, true); }, 0x4740,
                        0x4744, 0x3FF, 0xFFFFF},
                   Port{[](CFEStatsDrvWendo& d, uint32_t* v) { d.AFLutMemAccess(v, 0x3FF, 3, true); }, 0x4574,
                        0x4578, 0x1FF, 0x1FFFF},
                   Port{[](CFEStatsDrvWendo& d, uint32_t* v) {
                          d.SLinMemAccess(static_cast<eFEStatsChannel>(2), v, 0x205, 3, true);
                        },
                        0x0088, 0x008C, 0x3000005, 0x1FFFF}}) {
      hw.log().Clear();
      p.op(drv, data);
      std::vector<uint32_t> const a = Writes(b + p.address), d = Writes(b + p.port);
      ASSERT_FALSE(a.empty()) << std::hex << p.address;
      EXPECT_EQ(a.back() & (p.address == 0x0088 ? 0x070001FFu : 0xFFFFFFFFu), p.addressWord) << std::hex << p.address;
      EXPECT_EQ(d, (std::vector<uint32_t>{1, 2, p.mask})) << std::hex << p.port;
    }
    // Defective pixels of channel 2, the decimation read back.
    SetFe(b + 0x01C8, 0x99);
    EXPECT_EQ(drv.DefectivePixelsGet(static_cast<eFEStatsChannel>(2)), 0x99u);
    drv.DecimationConfig(0, 3);
    uint8_t hd = 9, vd = 9;
    drv.DecimationGet(&hd, &vd);
    EXPECT_EQ(hd, 0);
    EXPECT_EQ(vd, 1);
  });
}

// The setters that write several registers, each register with its own
// value, and the getters reading every one of them back; the DMAs' second
// registers and copies; the defaults the construction writes first.
TEST_F(FEStatsDrv, EachWordOfTheSettersAndGettersAtItsOwnRegister) {
  OnKernel([this] {
    hw.log().Clear();
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    uint64_t const b = kBlockA;
    auto at = [&](uint32_t o) { return Fe(b + o); };
    // The histogram's default control is written whole before its enable.
    std::vector<uint32_t> const histogram = Writes(b + 0x46EC);
    ASSERT_FALSE(histogram.empty());
    EXPECT_EQ(histogram.front(), 0x403u);
    // The raw input DMA starts with scale 0, offset 0 and its flag set (a
    // source engine's scale register at +0x20).
    EXPECT_EQ(Fe(0x780E8 + 0x20) & 0x1FFFFF, 1u << 20);
    // The black-level sub-blocks of the block (0x274, 0x9A8, 0xC50), by
    // their region's start register (+0x0C).
    struct Sub {
      CGOCDrvWendo* drv;
      uint32_t offset;
    };
    for (Sub const& sub : {Sub{drv.BLCDrvGet(), 0x274}, Sub{drv.AFIBLCDrvGet(), 0x9A8}, Sub{drv.IBLCDrvGet(), 0xC50}}) {
      SetFe(b + sub.offset + 0x0C, 0);
      sub.drv->RegionSet(4, 8, 100, 200);
      EXPECT_EQ(Fe(b + sub.offset + 0x0C) & 0x1FFF1FFF, 4u | 8u << 16) << std::hex << sub.offset;
    }

    int rows[6][3], back[6][3] = {};
    for (int r = 0; r < 6; ++r)
      for (int k = 0; k < 3; ++k) rows[r][k] = 0x10 * r + k + 1;
    drv.AWBAEStatsDBOffsetSet(rows);
    drv.AWBAEStatsDBOffsetGet(back);
    EXPECT_EQ(std::memcmp(back, rows, sizeof rows), 0);
    for (int r = 0; r < 6; ++r)
      for (int k = 0; k < 3; ++k) rows[r][k] = 0x100 * r + k + 7;
    drv.AWBAEStatsDBGainSet(rows);
    drv.AWBAEStatsDBGainGet(back);
    EXPECT_EQ(std::memcmp(back, rows, sizeof rows), 0);

    int16_t const horz[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, -1}};
    int16_t horzBack[4][4] = {};
    drv.AFHorzFiltCoefSet(horz);
    drv.AFHorzFiltCoefGet(horzBack);
    EXPECT_EQ(std::memcmp(horzBack, horz, sizeof horz), 0);

    sFEStatColorHistConfig hc{};
    for (uint32_t i = 0; i < 15; ++i) hc.lumaThreshold[i] = static_cast<uint16_t>(0x300 + i);
    for (uint32_t i = 0; i < 16; ++i) hc.binParameter[i] = static_cast<uint8_t>(0x10 + i);
    hc.zoomPan0 = 0x1111, hc.zoomPan1 = 0x3FFFF, hc.zoomPan2 = 0x2222, hc.zoomPan3 = 0x23456;
    drv.SetColorHistConfig(&hc);
    sFEStatColorHistConfig hcBack{};
    drv.GetColorHistConfig(&hcBack);
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(hcBack.lumaThreshold[i], 0x300 + i) << i;
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(hcBack.binParameter[i], i) << i;
    EXPECT_EQ(hcBack.zoomPan0, 0x1111);
    EXPECT_EQ(hcBack.zoomPan1, 0x1FFFFu);
    EXPECT_EQ(hcBack.zoomPan2, 0x2222);
    EXPECT_EQ(hcBack.zoomPan3, 0x03456u);
    drv.ColorHistograZoomPanControl(1, 2, 3, 4);
    EXPECT_EQ(at(0x421C), 1u);
    EXPECT_EQ(at(0x4220), 2u);
    EXPECT_EQ(at(0x4224), 3u);
    EXPECT_EQ(at(0x4228), 4u);

    sFEStatCSCConfig csc{};
    for (uint32_t i = 0; i < 9; ++i) {
      csc.first[i] = static_cast<uint16_t>(0x100 + i);
      csc.second[i] = static_cast<uint16_t>(0x200 + i);
      csc.third[i] = static_cast<uint16_t>(0x300 + i);
    }
    drv.CSCSet(&csc);
    sFEStatCSCConfig cscBack{};
    drv.CSCGet(&cscBack);
    for (uint32_t i = 0; i < 9; ++i) {
      EXPECT_EQ(cscBack.first[i], 0x100 + i) << i;
      EXPECT_EQ(cscBack.second[i], 0x200 + i) << i;
      EXPECT_EQ(cscBack.third[i], 0x300 + i) << i;
    }
    sFEStatCSC2Config csc2{};
    csc2.flag = 1;
    drv.CSC2Set(&csc2);
    sFEStatCSC2Config csc2Back{};
    drv.CSC2Get(&csc2Back);
    EXPECT_EQ(csc2Back.flag, 1);

    for (uint32_t o : {0x47ECu, 0x47F0u, 0x47F4u, 0x47F8u}) SetFe(b + o, 0xFFFFFFFF);
    drv.AFHorzClipThresSet(1, 2, 3);
    EXPECT_EQ(at(0x47EC), 2u);
    EXPECT_EQ(at(0x47F0), 1u);
    EXPECT_EQ(at(0x47F4), 3u);
    EXPECT_EQ(at(0x47F8), 2u);

    // The AF tile modes, every entry of the table in both registers.
    static constexpr uint32_t kModes[3] = {0x001FFFFF, 0x000C5F30, 0x00085300};
    for (int m = 0; m < 3; ++m) {
      drv.AFTileOutSelectSet(static_cast<eAFTileOutSelMode>(m));
      drv.AFTileIntegralModeSet(static_cast<eAFTileOutSelMode>(m), true);
      EXPECT_EQ(at(0x4844), kModes[m]) << m;
      EXPECT_EQ(at(0x4848), kModes[m]) << m;
    }

    hw.log().Clear();
    uint16_t const gamma[3] = {0x10, 0x20, 0x30};
    drv.SetCSCGamma(gamma, 3);
    EXPECT_EQ(Writes(b + 0x40B8), (std::vector<uint32_t>{0x10, 0x20, 0x30}));
    drv.LTMCoeffAvgYSet(1, 2, 3);
    EXPECT_EQ(at(0x60F0), 1u);
    EXPECT_EQ(at(0x60F4), 2u);
    EXPECT_EQ(at(0x60F8), 3u);
    // Factors 8 and 12: offsets (4, 6) plus one in each half, bit 0 of
    // each half cleared.
    drv.ThumbnailDownsampleFactorSet(8, 12);
    EXPECT_EQ(at(0x6194), 8u | 12u << 16);
    EXPECT_EQ(at(0x6190), 4u | 6u << 16);
    EXPECT_EQ(at(0x6198), static_cast<uint32_t>((uint64_t{1} << 34) / 96));

    // The luma row sums' region in the header.
    drv.LumaRowSumRegionSet(8, 4, 648, 204);
    auto h = std::make_unique<_FE_3A_Stats_Wendo>();
    drv.StatsHdrGet(h.get());
    EXPECT_EQ(h->rowSumHeight, 200);
    EXPECT_EQ(h->rowSumWidth, 640);

    // The DMAs: the low six bits of each address register kept, the
    // sizes in words or 16-bit units, the second enable copy.
    SetFe(kDmaA + 0x0FC, 0x3F);
    SetFe(kDmaA + 0x134, 0x3F);
    drv.StatsDMATransfer(reinterpret_cast<void*>(0x50000040), reinterpret_cast<void*>(0x50001000), 64, 64, 0, 0);
    EXPECT_EQ(Fe(kDmaA + 0x0FC), 0x5000007Fu);
    SetFe(kDmaA + 0x0EC, 0);
    drv.TileMiscStatDMAOutputEnable(true);
    EXPECT_EQ(Fe(kDmaA + 0x0EC) & 1, 1u);
    EXPECT_EQ(Fe(kDmaA + 0x108) & 1, 1u);
    drv.AFTileDMATransfer(reinterpret_cast<void*>(0x50002040), 256);
    EXPECT_EQ(Fe(kDmaA + 0x134), 0x5000207Fu);
    EXPECT_EQ(Fe(kDmaA + 0x138), 64u);
    SetFe(kDmaA + 0x124, 0);
    drv.AFTileDMAOutputEnable(true);
    EXPECT_EQ(Fe(kDmaA + 0x124) & 1, 1u);
    drv.LocalHistogramDMATransfer(reinterpret_cast<void*>(0x50003041), 128);
    EXPECT_EQ(Fe(kDmaA + 0x15C) & 1, 1u);
    EXPECT_EQ(Fe(kDmaA + 0x16C), 0x50003040u);
    EXPECT_EQ(Fe(kDmaA + 0x170), 64u);
  });
}

// Each component's region from its own pair of registers (start, end):
// component 2 is the AF input black level's (the input black level's is
// read first); components without a region leave the rectangle as it was.
TEST_F(FEStatsDrv, EachComponentsRegionIsReadFromItsRegisters) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    uint64_t const b = kBlockA;
    struct Region {
      int component;
      uint32_t offset;
    };
    static constexpr Region kRegions[] = {{1, 0x280},   {2, 0x9B4},  {3, 0x4190}, {4, 0x4490},  {5, 0x4738},
                                          {7, 0x4480},  {8, 0xA3C},  {9, 0x6188}, {10, 0x61A0}, {14, 0x4794}};
    SetFe(b + 0xC5C, 1u | 1u << 16);  // the input black level's region, overwritten by the AF one's
    SetFe(b + 0xC60, 2u | 2u << 16);
    for (Region const& r : kRegions) {
      uint32_t const x = 10u * static_cast<uint32_t>(r.component), y = 20u * static_cast<uint32_t>(r.component);
      SetFe(b + r.offset, x | y << 16);
      SetFe(b + r.offset + 4, (x + 100) | (y + 50) << 16);
    }
    for (Region const& r : kRegions) {
      sBTRect got{7, 7, 7, 7};
      drv.RegionGet(static_cast<eCFEStatComponent>(r.component), &got);
      EXPECT_EQ(got.x, 10u * static_cast<uint32_t>(r.component)) << r.component;
      EXPECT_EQ(got.y, 20u * static_cast<uint32_t>(r.component)) << r.component;
      EXPECT_EQ(got.width, 100u) << r.component;
      EXPECT_EQ(got.height, 50u) << r.component;
    }
    for (int component : {0, 6, 11, 12, 13, 15}) {
      sBTRect got{7, 7, 7, 7};
      drv.RegionGet(static_cast<eCFEStatComponent>(component), &got);
      EXPECT_EQ(got.x, 7u) << component;
      EXPECT_EQ(got.height, 7u) << component;
    }
  });
}

// Each pipe's DMAs by address, in the channel's bank order: the raw input
// and output DMAs and the lens-shading table DMA (bank B first for
// channels 1 and 2).
TEST_F(FEStatsDrv, EachPipesDmasByAddressInTheChannelsBankOrder) {
  OnKernel([] {
    struct Case {
      int channel, pipe;
      uint64_t raw, out, lsc, bankFirst;
    };
    for (Case c : {Case{0, 0, 0x780E8, 0x78AE0, 0x781DC, 0}, Case{3, 1, 0x78130, 0x78D40, 0x782AC, 0},
                   Case{1, 1, 0x78130, 0x78D40, 0x782AC, 0x100000}, Case{2, 0, 0x780E8, 0x78AE0, 0x781DC, 0x100000}}) {
      CFEStatsDrvWendo drv("S", nullptr, c.channel, c.pipe);
      auto base = [](CDeviceDriver* d) { return reinterpret_cast<uintptr_t>(d->RegisterBaseGet()); };
      uint64_t const window = 0x22B800000ull + c.bankFirst;
      EXPECT_EQ(base(drv.RawDMADrvGet()), window + c.raw) << c.channel << c.pipe;
      EXPECT_EQ(base(drv.OutDMADrvGet()), window + c.out) << c.channel << c.pipe;
      EXPECT_EQ(base(drv.LSCDrvGet()->TableDMA()), window + c.lsc) << c.channel << c.pipe;
      drv.RegisterBankSelect(kRegisterBank1);
      uint64_t const other = 0x22B800000ull + (0x100000 - c.bankFirst);
      EXPECT_EQ(base(drv.LSCDrvGet()->TableDMA()), other + c.lsc) << c.channel << c.pipe;
    }
  });
}

// The board's pipe-reset option: a driver made while it is set pulses its
// channel's pipe-reset bit (13 for channels 0 and 3, 14 for 1 and 2) once
// before it loads its defaults; without it, or without a configurator,
// nothing touches the reset register.
TEST_F(FEStatsDrv, ThePipeResetOptionResetsThePipeAtConstruction) {
  OnKernel([this] {
    struct Case {
      bool configurator, option;
      int channel;
      std::vector<uint32_t> writes;
    };
    for (Case const& c : {Case{false, false, 0, {}}, Case{true, false, 1, {}}, Case{true, true, 0, {0x1u << 13, 0}},
                          Case{true, true, 2, {0x1u << 14, 0}}, Case{true, true, 3, {0x1u << 13, 0}}}) {
      CSystemConfigurator* cfg = c.configurator ? new CSystemConfigurator : nullptr;
      if (cfg) cfg->statsPipeReset = c.option ? 1 : 0;
      resets.Poke<uint32_t>(0, 0);
      hw.log().Clear();
      {
        CFEStatsDrvWendo drv("S", nullptr, c.channel, 0);
        EXPECT_EQ(Writes(kResets), c.writes) << c.configurator << c.option << c.channel;
      }
      delete cfg;
      EXPECT_EQ(CSystemConfigurator::instance, nullptr);
    }
  });
}

// The DMA summary names the tiles across and down only while the tile
// statistics' DMA runs, then each of the other outputs that runs.
TEST_F(FEStatsDrv, TheDmaSummaryCountsTheTilesOfARunningTileDma) {
  OnKernel([this] {
    tOutputter const before = CObject::infoOutputterDefault;
    CObject::infoOutputterDefault = yomble::testing::Collect;
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    drv.TileRegisonSet(0, 0, 640, 480);
    drv.TileIntervalSet(64, 128);
    yomble::testing::Captured().clear();
    drv.DMAInfo();
    EXPECT_EQ(yomble::testing::Captured().find("TilesX"), std::string::npos);
    drv.TileMiscStatDMAOutputEnable(true);
    uint8_t thumbnail[64];
    drv.ThumbnailDMATransfer(thumbnail, sizeof thumbnail);
    yomble::testing::Captured().clear();
    drv.DMAInfo();
    std::string const out = yomble::testing::Captured();
    EXPECT_NE(out.find(" TilesX: (#0005), TilesY: (#0008) \n"), std::string::npos) << out;
    EXPECT_NE(out.find(" Thumbnail enabled. \n"), std::string::npos) << out;
    EXPECT_EQ(out.find("LocalHist enabled"), std::string::npos) << out;
    EXPECT_EQ(out.find("FPNS enabled"), std::string::npos) << out;
    // The local histogram's output and the fixed-pattern-noise bit (only
    // reported) follow, each on its own line, in that order.
    uint8_t local[64];
    drv.LocalHistogramDMATransfer(local, sizeof local);
    SetFe(kDmaA + 0x000, 1);
    yomble::testing::Captured().clear();
    drv.DMAInfo();
    std::string const all = yomble::testing::Captured();
    EXPECT_NE(all.find(" Thumbnail enabled. \n LocalHist enabled. \n FPNS enabled. \n"), std::string::npos) << all;
    CObject::infoOutputterDefault = before;
  });
}

TEST_F(FEStatsDrv, ResumeLoadsTheDefaultsOfBothPipesInBothBanks) {
  OnKernel([this] {
    for (uint64_t block : {0x1C000ull, 0x28000ull}) {
      SetFe(block + 0x4498, 0);
      hw.pipe1.Poke<uint32_t>(block + 0x4498, 0);
    }
    CFEStatsDrvWendo::Resume();
    for (uint64_t block : {0x1C000ull, 0x28000ull}) {
      EXPECT_EQ(A(block + 0x4498), 0x80000300u);
      EXPECT_EQ(B(block + 0x4498), 0x80000300u);
    }
    EXPECT_EQ(B(0x78290 + 0x28), 0x00030402u);
  });
}

// Out-of-range window, filter, threshold, histogram, thumbnail and channel
// indices: nothing in either bank changes, getters give zeros, record
// getters return 1 with a zeroed record.
TEST_F(FEStatsDrv, OutOfRangeIndicesWriteNothing) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    auto snapshot = [this] {
      std::vector<uint32_t> words;
      for (uint64_t o = 0x1C000; o < 0x34000; o += 4) words.push_back(A(o) ^ B(o));
      for (uint64_t o = 0x78900; o < 0x78E00; o += 4) words.push_back(A(o) ^ B(o));
      return words;
    };
    std::vector<uint32_t> const before = snapshot();
    struct Case {
      char const* what;
      std::function<void()> call;
    };
    std::vector<Case> const cases = {
        {"AE enable 8", [&] { drv.AWBAECongfig(8, true); }},
        {"AE window 9", [&] { drv.AWBAEWindowCongfig(9, 1, 2, 3, 4); }},
        {"AE pixel filter select 0xFFFFFFFF", [&] { drv.AWBAEPixelFilterSel(0xFFFFFFFF, 1, 2, 3, 4); }},
        {"AF enable 16", [&] { drv.AFCongfig(16, true); }},
        {"AF window 40000", [&] { drv.AFWindowCongfig(40000, 1, 2, 3, 4); }},
        {"AF Bayer-Y sum mode 16", [&] { drv.AFBayerYSumModeSet(16, 1, 1); }},
        {"AF CamY sum mode 999", [&] { drv.AFCamYSumModeSet(999, 1, 1); }},
        {"AF IIR sum mode 16", [&] { drv.AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(16, 1, 1, 1, 1); }},
        {"pixel filter 8", [&] { drv.PixelFilterConfig(8, eFEStatsColor{1}, eFEStatsPFCondSel{1}, true); }},
        {"pixel filter window 8", [&] { drv.PixelFilterWinConfig(8, 1, 2, 3, 4, 5, 6, 7, 8); }},
        {"pixel filter luma 100", [&] { drv.PixelFilterLumaMinMaxConfig(100, 1, 2); }},
        {"luma threshold 15", [&] { drv.ColorHistograLumaThresholdSet(15, 5); }},
        {"luma threshold -1", [&] { drv.ColorHistograLumaThresholdSet(-1, 5); }},
        {"histogram scale 3", [&] { drv.HistogramScaleOffsetSet(3, 1, 1); }},
        {"histogram 0B scale 3", [&] { drv.Histogram0BScaleOffsetSet(3, 1, 1); }},
        {"thumbnail 6", [&] { drv.ThumbnailEnable(6, true); }},
        {"thumbnail config 6", [&] { drv.ThumbnailConfig(6, eFEStatsThumbnailGenSel{1}, eFEStatsThumbnailInputSel{1}); }},
        {"2-D filter colour space 2", [&] {
           int16_t c[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
           drv.SetAF2DFilterCoef(eFEAF2DFitlerColorSpace{2}, 0, c);
         }},
        {"2-D filter set 2", [&] {
           int16_t c[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
           drv.SetAF2DFilterCoef(eFEAF2DFitlerColorSpace{0}, 2, c);
         }},
        {"band-pass colour space 0", [&] {
           int16_t c[8] = {1, 1, 1, 1, 1, 1, 1, 1};
           drv.SetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace{0}, 0, c);
         }},
        {"HIIR set 1", [&] {
           int16_t c[6] = {1, 1, 1, 1, 1, 1};
           drv.AFHIIRCoeffSet(eFEAF2DFitlerColorSpace{1}, 1, c);
         }},
        {"band-pass threshold 2", [&] { drv.AFbayerYBPThdSet(2, 7); }},
        {"null tables", [&] {
           drv.AWBAEStatsDBOffsetSet(nullptr);
           drv.CCMCoefficientsSet(nullptr);
           drv.CSCSet(nullptr);
           drv.CSC2Set(nullptr);
           drv.SetColorHistConfig(nullptr);
           drv.LocalStatCCMSet(nullptr);
           drv.SLinMemAccess(eFEStatsChannel{0}, nullptr, 0, 4, true);
           drv.AFLutMemAccess(nullptr, 0, 4, true);
         }},
    };
    for (Case const& c : cases) {
      c.call();
      EXPECT_EQ(snapshot(), before) << c.what;
    }
    EXPECT_FALSE(drv.IsAWBAEWindowEnable(8));
    EXPECT_FALSE(drv.IsAFWindowEnable(16));
    sBTRect r{9, 9, 9, 9};
    drv.AWBAEWindowGet(8, &r);
    EXPECT_EQ(r.x + r.y + r.width + r.height, 0u);
    r = {9, 9, 9, 9};
    drv.AFWindowGet(16, &r);
    EXPECT_EQ(r.width, 0u);
    uint32_t scale = 9;
    uint16_t offset = 9;
    drv.HistogramScaleOffsetGet(3, &scale, &offset);
    EXPECT_EQ(scale + offset, 0u);
    EXPECT_EQ(drv.DefectivePixelsGet(eFEStatsChannel{4}), 0u);
    _AEAWB_Stat_Elem ae;
    std::memset(&ae, 0xAA, sizeof ae);
    EXPECT_EQ(drv.AWBAEStatsGet(&ae, 8), 1);
    EXPECT_EQ(ae.word[0], 0u);
    _AF_Stat_Elem_Tovra af;
    EXPECT_EQ(drv.AFStatsGet(&af, 16), 1);
    _AF_Stat_Elem_8Bit_Tovra af8;
    EXPECT_EQ(drv.AFStatsGet_8Bit(&af8, 0xFFFF), 1);
    drv.StatsHdrGet(nullptr);
    drv.RegionGet(eCFEStatComponent{99}, nullptr);
  });
}

}  // namespace

namespace {

// Output 1 of a fed frame through the driver's DMA programming: row and
// column sums, the colour histogram, both histograms and the packed
// records, against a reference worked out here; a short size cuts the
// output and leaves the guard bytes; a buffer outside memory gets nothing.
class FEStatsDrvOutput : public FEStatsDrv {
 protected:
  static constexpr uint64_t kOut = kFrameMemory + 0x40000;
  // The layout the frame gives with the windows programmed below.
  static std::vector<uint8_t> Reference(bool bars, _AEAWB_Stat_Elem const& ae, _AF_Stat_Elem_Tovra const& af) {
    std::vector<uint8_t> out;
    auto word = [&out](uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (uint32_t y = 0; y < kH; ++y) {
      uint64_t s = 0;
      for (uint32_t x = 0; x < kW; ++x) s += Pixel(x, y, bars);
      out.push_back(static_cast<uint8_t>(std::min<uint64_t>(s / kW / 16, 255)));
    }
    for (uint32_t x = 0; x < kW; ++x) {
      uint64_t s = 0;
      for (uint32_t y = 0; y < kH; ++y) s += Pixel(x, y, bars);
      out.push_back(static_cast<uint8_t>(std::min<uint64_t>(s / kH / 16, 255)));
    }
    auto quads = [bars](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, auto f) {
      for (uint32_t y = y0; y < y1; y += 2)
        for (uint32_t x = x0; x < x1; x += 2)
          f(Pixel(x, y, bars), (Pixel(x + 1, y, bars) + Pixel(x, y + 1, bars)) / 2u, Pixel(x + 1, y + 1, bars));
    };
    std::vector<uint32_t> colour(4096);
    // The colour registers are left as the defaults leave them (no zoom):
    // every quad that is not black lands in bin 0.
    quads(0, 0, kW, kH, [&](uint32_t r, uint32_t g, uint32_t b) {
      if (r + g + b) colour[0]++;
    });
    for (uint32_t v : colour) word(v);
    for (Rect region : {Rect{0, 0, kW, kH}, Rect{64, 64, 128, 128}}) {
      std::vector<uint32_t> bins(768);
      quads(region.x0, region.y0, region.x1, region.y1, [&](uint32_t r, uint32_t g, uint32_t b) {
        bins[std::min(r / 16, 255u)]++;
        bins[256 + std::min(g / 16, 255u)]++;
        bins[512 + std::min(b / 16, 255u)]++;
      });
      for (uint32_t v : bins) word(v);
    }
    for (uint32_t v : ae.word) word(v);  // window 0 with the 96-byte flag
    uint8_t const* a = reinterpret_cast<uint8_t const*>(&af);
    out.insert(out.end(), a, a + 128);       // the record's first part
    out.insert(out.end(), a + 128, a + 224);  // sum and sum 2
    return out;
  }
  struct Rect {
    uint32_t x0, y0, x1, y1;
  };
  // Programs the outputs, feeds one frame and returns the records read
  // back; `address` and `size` are output 1's.
  void Run(bool bars, uint64_t address, unsigned long size, _AEAWB_Stat_Elem* ae, _AF_Stat_Elem_Tovra* af) {
    SetFrames(bars);
    OnKernel([=, this] {
      CFEStatsDrvWendo drv("FEStats", nullptr, 0, 0);
      drv.AWBAECongfig(0, true);
      drv.AWBAEWindowCongfig(0, 0, 0, kW, kH);
      SetFe(kBlockA + 0x441C, A(kBlockA + 0x441C) | 1u << 30);
      drv.LumaRowSumRegionSet(0, 0, kW, kH);
      drv.LumaColSumEnable(true);
      drv.ColorHistogramRegionSet(0, 0, kW, kH);
      drv.HistogramRegionSet(0, 0, kW, kH);
      drv.Histogram0BEnable(true);
      drv.Histogram0BRegionSet(64, 64, 128, 128);
      drv.StatsDMATransfer(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), nullptr, size, 0, 0, 0);
      drv.TileMiscStatDMAOutputEnable(true);
      hw.log().Clear();
      camera_fe_testing::FeedStatsUnit0();
      EXPECT_EQ(drv.AWBAEStatsGet(ae, 0), 0);
      EXPECT_EQ(drv.AFStatsGet(af, 0), 0);
    });
  }
  void ExpectLayout(bool bars) {
    _AEAWB_Stat_Elem ae{};
    _AF_Stat_Elem_Tovra af{};
    Run(bars, kOut, 0x10000, &ae, &af);
    std::vector<uint8_t> const want = Reference(bars, ae, af);
    ASSERT_EQ(want.size(), 480u + 640u + 16384u + 3072u + 3072u + 96u + 224u);
    uint8_t const* got = frames.data() + (kOut - kFrameMemory);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got));
    EXPECT_EQ(got[want.size()], 0xEE);
    // The outputs' bits with bit 30: row sums, records, colour histogram,
    // histograms.
    EXPECT_EQ(Fe(0x374) & 0xCD000000u, 0xCD000000u);
  }
};

TEST_F(FEStatsDrvOutput, OutputOneOfAFlatFieldFollowsItsLayout) {
  ExpectLayout(false);
  // The rows: red and green (600), green and blue (500).
  uint8_t const* got = frames.data() + (kOut - kFrameMemory);
  EXPECT_EQ(got[0], 600 / 16);
  EXPECT_EQ(got[1], 500 / 16);
}

TEST_F(FEStatsDrvOutput, OutputOneOfVerticalBarsFollowsItsLayout) { ExpectLayout(true); }

TEST_F(FEStatsDrvOutput, AShortSizeCutsTheOutput) {
  _AEAWB_Stat_Elem ae{};
  _AF_Stat_Elem_Tovra af{};
  Run(false, kOut, 1000, &ae, &af);
  uint8_t const* got = frames.data() + (kOut - kFrameMemory);
  EXPECT_EQ(got[999], Reference(false, ae, af)[999]);
  EXPECT_EQ(got[1000], 0xEE);
  EXPECT_TRUE(fe.Violations().empty());
}

TEST_F(FEStatsDrvOutput, ABufferRunningPastMemoryGetsNothing) {
  std::vector<uint8_t> const before = frames;
  _AEAWB_Stat_Elem ae{};
  _AF_Stat_Elem_Tovra af{};
  Run(false, kFrameMemory + frames.size() - 64, 0x10000, &ae, &af);
  EXPECT_EQ(frames, before);
  ASSERT_EQ(fe.Violations().size(), 1u);
  EXPECT_EQ(fe.Violations()[0].what, "statistics unit 0 output 1");
  EXPECT_EQ(Fe(0x374) & 0xCD000000u, 0x40000000u);
}

}  // namespace

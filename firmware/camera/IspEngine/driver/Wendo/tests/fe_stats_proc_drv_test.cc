// The engine's statistics block driver: the same calls through it and
// through the direct driver give the same words at the block's offsets
// (the known differences aside); every write widens the written span and
// it never moves inwards; results and table reads come from the read
// configuration, and without one read as zero.
#include "camera/isp_fe_stats_drv.h"
#include "camera/isp_register_map.h"

#include <functional>
#include <memory>
#include <vector>

#include "engine_fixture.h"

namespace {

using camera_engine_testing::EngineTest;
using Shadow = CIspHWRegConfigWendo;

class CameraFEStatsProcDrv : public EngineTest {};

// A script of calls both drivers take.
std::vector<std::function<void(CFEStatsProgram&)>> Script() {
  return {
      [](CFEStatsProgram& d) { d.AWBAECongfig(3, true); },
      [](CFEStatsProgram& d) { d.AWBAEWindowCongfig(3, 13, 21, 301, 207); },
      [](CFEStatsProgram& d) { d.AWBAEPixelFilterSel(3, 1, 2, 3, 4); },
      [](CFEStatsProgram& d) { d.AFCongfig(5, true); },
      [](CFEStatsProgram& d) { d.AFWindowCongfig(5, 13, 21, 301, 207); },
      [](CFEStatsProgram& d) { d.AFSum2EnableSet(true); },
      [](CFEStatsProgram& d) { d.AFHorzFiltSumModeSet(0x8421, true, false, true, false); },
      [](CFEStatsProgram& d) { d.AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(7, 1, 0, 1, 1); },
      [](CFEStatsProgram& d) { d.TileRegisonSet(0, 0, 640, 480); },
      [](CFEStatsProgram& d) { d.TileIntervalSet(64, 4); },
      [](CFEStatsProgram& d) { d.HistogramConfig(eFEStatsColor{5}); },
      [](CFEStatsProgram& d) { d.HistogramScaleOffsetSet(2, 0x12345, 77); },
      [](CFEStatsProgram& d) { d.Histogram0BConfig(eFEStatsColor{3}); },
      [](CFEStatsProgram& d) { d.ColorHistogramConfig(eFEStatsColor{4}); },
      [](CFEStatsProgram& d) { d.LumaRowSumRegionSet(8, 8, 632, 472); },
      [](CFEStatsProgram& d) { d.PixelFilterWinConfig(6, 1, 2, 3, 4, 0x3FFFF, 6, 7, 8); },
      [](CFEStatsProgram& d) {
        int16_t c[9] = {1, -2, 3, -4, 5, -6, 7, -8, 9};
        d.SetAF2DFilterCoef(eFEAF2DFitlerColorSpace{1}, 1, c);
        d.CCMCoefficientsSet(c);
      },
      [](CFEStatsProgram& d) {
        sFEStatCSCConfig c{};
        for (int i = 0; i < 9; ++i) c.first[i] = c.second[i] = c.third[i] = static_cast<uint16_t>(i + 1);
        c.pair[0] = 5;
        c.pair[1] = 6;
        c.flag = 1;
        d.CSCSet(&c);
      },
      [](CFEStatsProgram& d) {
        sFEStatCSC2Config c{};
        for (int i = 0; i < 9; ++i) c.coefficient[i] = static_cast<uint16_t>(10 + i);
        for (int i = 0; i < 3; ++i) c.outputOffset[i] = static_cast<uint16_t>(0x100 + i);
        for (int i = 0; i < 6; ++i) c.value[i] = static_cast<uint16_t>(20 + i);
        d.CSC2Set(&c);
      },
      [](CFEStatsProgram& d) { d.ThumbnailDownsampleFactorSet(4, 8); },
      [](CFEStatsProgram& d) { d.ThumbnailConfig(5, eFEStatsThumbnailGenSel{2}, eFEStatsThumbnailInputSel{3}); },
      [](CFEStatsProgram& d) { d.DecimationConfig(1, 0); },
      [](CFEStatsProgram& d) { d.SDECRegionSet(0xFFFF, 2, 3, 4); },
      [](CFEStatsProgram& d) { d.AFTileOutSelectSet(eAFTileOutSelMode{2}); },
      [](CFEStatsProgram& d) { d.LTMCoeffAvgYSet(-1, 2, 3); },
      [](CFEStatsProgram& d) { d.Histogram0BEnable(true); },
      [](CFEStatsProgram& d) { d.AFbayerYBPThdSet(1, 99); },
  };
}

bool IsPort(uint32_t r) {
  for (uint32_t p : {0x88u, 0x8Cu, 0x40B4u, 0x40B8u, 0x425Cu, 0x4260u, 0x4574u, 0x4578u, 0x4740u, 0x4744u,
                     0x611Cu, 0x6120u})
    if (r == p) return true;
  return false;
}

TEST_F(CameraFEStatsProcDrv, TheSameCallsGiveTheSameWordsAsTheDirectDriver) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    CISPFEStatsDrvWendo proc("FEStatsProcDrv0", nullptr, &job, 0x1C000);
    CFEStatsDrvWendo direct("FEStats", nullptr, 0, 0);
    // Both start from the shadow's words.
    for (uint32_t r = 0; r < 0x4A00; r += 4) hw.pipe0.Poke<uint32_t>(0x1C000 + r, job.Word(0x1C000 + r));
    for (auto const& call : Script()) {
      call(direct);
      call(proc);
    }
    // The direct driver leaves CSC2's output offsets and sets histogram 0B
    // and the band-pass threshold; the engine's driver does the opposite.
    std::vector<uint32_t> differ;
    for (uint32_t r = 0; r < 0x4A00; r += 4)
      if (!IsPort(r) && hw.pipe0.Peek<uint32_t>(0x1C000 + r) != job.Word(0x1C000 + r)) differ.push_back(r);
    EXPECT_EQ(differ, (std::vector<uint32_t>{0x4164, 0x4168, 0x416C, 0x46D8, 0x4748}));
    EXPECT_EQ(job.Word(0x1C000 + 0x4164), 0x100u);
    // ... and reads them back, each from its own register.
    sFEStatCSC2Config csc2{};
    proc.CSC2Get(&csc2);
    EXPECT_EQ(csc2.outputOffset[0], 0x100);
    EXPECT_EQ(csc2.outputOffset[1], 0x101);
    EXPECT_EQ(csc2.outputOffset[2], 0x102);
    // The header from the shadow equals the direct driver's, 0x3FFC aside.
    auto a = std::make_unique<_FE_3A_Stats_Wendo>(), b = std::make_unique<_FE_3A_Stats_Wendo>();
    std::memset(a.get(), 0, sizeof *a);
    std::memset(b.get(), 0, sizeof *b);
    a->cleared3FFC = b->cleared3FFC = 7;
    direct.StatsHdrGet(a.get());
    proc.StatsHdrGet(b.get());
    EXPECT_EQ(a->cleared3FFC, 0u);
    EXPECT_EQ(b->cleared3FFC, 7u);
    b->cleared3FFC = 0;
    EXPECT_EQ(a->hist0BEnabled, 1);  // histogram 0B enabled by the direct driver only
    EXPECT_EQ(b->hist0BEnabled, 0);
    b->hist0BEnabled = 1;
    EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof *a), 0);
    EXPECT_EQ(b->aeSize[3], (204u - 20) | (300u - 12) << 16);
    EXPECT_EQ(b->afStartX[5], 13u);
    EXPECT_EQ(b->tilesX, 80);
  });
}

TEST_F(CameraFEStatsProcDrv, EveryWriteWidensTheSpanWhichNeverMovesIn) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    CISPFEStatsDrvWendo proc("FEStatsProcDrv0", nullptr, &job, 0x1C000);
    uint32_t const section = proc.SectionId();
    EXPECT_EQ(section, job.GetSectionIdFromOffset(0x1C000));
    uint32_t low = job.section(0).lowest, high = job.section(0).highest;
    EXPECT_LE(low, 0x1C000u + 0x4u);
    EXPECT_GE(high, 0x1C000u + 0x4830u);
    for (auto const& call : Script()) {
      call(proc);
      EXPECT_LE(job.section(0).lowest, low);
      EXPECT_GE(job.section(0).highest, high);
      low = job.section(0).lowest;
      high = job.section(0).highest;
    }
    // A write at the block's highest programmed register and at its first.
    proc.LocalHistogramBlockSizeSet(1, 1);
    EXPECT_GE(job.section(0).highest, 0x1C000u + 0x61A8);
    uint32_t const own = isp_map::SectionOfOffset(0x1C000 + 0x61A8);
    EXPECT_GE(job.section(own).highest, 0x1C000u + 0x61A8);
    proc.Config(10, 20, eFEFirstPixelType{1}, 1920, 1080);
    EXPECT_LE(job.section(section).lowest, 0x1C000u);
    EXPECT_EQ(job.Word(0x1C000) & 0x1FFF3FFF, 1920u | 1080u << 16);
    EXPECT_EQ(proc.Width(), 10);
    EXPECT_EQ(proc.Height(), 20);
  });
}

// The block's window registers (block + 0x441C to 0x4557) and its colour
// matrix (+ 0x405C) lie in the block's second register section (39 for
// pipe 0, 40 for pipe 1: the block's + 0x4000 group), not in the section
// of the block's start (18, 19): a job that takes only the first from a
// shadow the driver programmed has the frame size but no windows; with
// the second it has them all.
TEST_F(CameraFEStatsProcDrv, TheWindowsAndTheMatrixReachAJobWithTheBlocksSecondSection) {
  struct Pipe {
    uint32_t block, first, second;
  } const pipes[] = {{CISPFEStatsDrvWendo::kBlock0, 18, 39}, {CISPFEStatsDrvWendo::kBlock1, 19, 40}};
  WithEngine([&] {
    for (Pipe const& p : pipes) {
      SCOPED_TRACE(p.block);
      Shadow base("base", nullptr, 1, 0), first("first", nullptr, 1, 0), both("both", nullptr, 1, 0);
      CISPFEStatsDrvWendo proc("FEStatsProcDrv", nullptr, &base, p.block);
      EXPECT_EQ(proc.SectionId(), p.first);
      for (uint32_t r : {0x405Cu, 0x441Cu, 0x443Cu, 0x445Cu, 0x4498u, 0x44D8u, 0x4518u, 0x4554u})
        EXPECT_EQ(isp_map::SectionOfOffset(p.block + r), p.second) << std::hex << r;
      proc.Config(64, 48, eFEFirstPixelType{0}, 64, 48);
      proc.AWBAEWindowCongfig(0, 8, 4, 56, 24);
      proc.AWBAECongfig(0, true);
      proc.AFWindowCongfig(15, 12, 4, 40, 20);
      int16_t const matrix[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
      proc.CCMCoefficientsSet(matrix);
      uint32_t const frame = base.Word(p.block), aeStart = base.Word(p.block + 0x443C),
                     aeOn = base.Word(p.block + 0x441C), afEnd = base.Word(p.block + 0x4518 + 4 * 15),
                     ccm = base.Word(p.block + 0x405C);
      ASSERT_NE(aeStart, 0u);
      ASSERT_NE(afEnd, 0u);
      ASSERT_NE(ccm, 0u);
      ASSERT_EQ(first.CopySectionFrom(&base, p.first, false, false, true), 0u);
      EXPECT_EQ(first.Word(p.block), frame);
      EXPECT_EQ(first.Word(p.block + 0x443C), 0u);
      EXPECT_EQ(first.Word(p.block + 0x405C), 0u);
      for (uint32_t s : {p.first, p.second}) ASSERT_EQ(both.CopySectionFrom(&base, s, false, false, true), 0u);
      EXPECT_EQ(both.Word(p.block), frame);
      EXPECT_EQ(both.Word(p.block + 0x443C), aeStart);
      EXPECT_EQ(both.Word(p.block + 0x441C), aeOn);
      EXPECT_EQ(both.Word(p.block + 0x4518 + 4 * 15), afEnd);
      EXPECT_EQ(both.Word(p.block + 0x405C), ccm);
    }
  });
}

TEST_F(CameraFEStatsProcDrv, ResultsAndTableReadsComeFromTheReadConfiguration) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0), results("results", nullptr, 1, 0);
    CISPFEStatsDrvWendo proc("FEStatsProcDrv1", nullptr, &job, 0x12345);
    EXPECT_EQ(proc.BlockOffset(), 0x28000u);
    // No read configuration: zeros, nothing else.
    _AEAWB_Stat_Elem ae;
    std::memset(&ae, 0xAA, sizeof ae);
    EXPECT_EQ(proc.AWBAEStatsGet(&ae, 1), 0);
    EXPECT_EQ(ae.word[1], 0u);
    uint32_t buffer[4] = {9, 9, 9, 9};
    proc.SLinMemAccess(eFEStatsChannel{0}, buffer, 0, 4, false);
    EXPECT_EQ(buffer[0] + buffer[3], 0u);
    results.WriteRegValue(0x28000 + 0x4A00 + 16 + 4, 1234);
    results.WriteRegValue(0x28000 + 0x5000 + 32 * 2, 55);
    results.WriteRegValue(0x28000 + 0x5200 + 32 * 2, 1);
    proc.SetReadRegConfig(&results);
    EXPECT_EQ(proc.AWBAEStatsGet(&ae, 1), 0);
    EXPECT_EQ(ae.word[1], 1234u);
    _AF_Stat_Elem_Tovra af;
    EXPECT_EQ(proc.AFStatsGet(&af, 2), 0);
    EXPECT_EQ(af.sum[0], (uint64_t{1} << 32) | 55);
    EXPECT_EQ(proc.AFStatsGet(&af, 16), 1);
    // A table read fills the buffer from the read configuration and
    // changes nothing in the job.
    uint32_t values[3] = {0x11, 0x22, 0x33};
    results.AccessTable(12, values, 3, 0, 1, true);
    auto jobSLin = [&job](uint32_t i) {
      uint32_t back[3] = {};
      job.AccessTable(12, back, 3, 0, 1, false);
      return back[i];
    };
    uint32_t const jobItem = jobSLin(0);
    uint32_t got[3] = {};
    proc.SLinMemAccess(eFEStatsChannel{0}, got, 0, 3, false);
    EXPECT_EQ(got[0], 0x11u);
    EXPECT_EQ(got[2], 0x33u);
    EXPECT_EQ(jobSLin(0), jobItem);
    proc.SLinMemAccess(eFEStatsChannel{0}, values, 0, 3, true);
    EXPECT_EQ(jobSLin(2), 0x33u);
  }, 4, 6);
}

TEST_F(CameraFEStatsProcDrv, WithoutAShadowNothingIsTouched) {
  WithEngine([&] {
    CISPFEStatsDrvWendo proc("FEStatsProcDrv0", nullptr, nullptr, 0x1C000);
    for (auto const& call : Script()) call(proc);
    uint16_t gamma[2] = {1, 2};
    proc.SetCSCGamma(gamma, 2);
    auto h = std::make_unique<_FE_3A_Stats_Wendo>();
    proc.StatsHdrGet(h.get());
    EXPECT_EQ(h->anyAE, 0);
    EXPECT_EQ(proc.BLCDrvGet()->BlockAddress(), 0u);
  });
}

// The sub-blocks of each pipe at their own words of the job's shadow:
// the phase-detection block "PDP" at block + 0x094 (with the block's
// section), gain/offset/clip "BLC" at + 0x274, "AFIBLC" at + 0x9A8, lens
// shading "LSC" at + 0xA30 and "IBLC" at + 0xC50; the tables of pipe 1
// are pipe 0's plus 12.
TEST_F(CameraFEStatsProcDrv, EachPipesSubBlocksSitAtTheirOwnWords) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    struct Case {
      uint32_t given, block;
    };
    for (Case c : {Case{0x1C000, 0x1C000}, Case{0x28000, 0x28000}, Case{0, 0x28000}}) {
      CISPFEStatsDrvWendo proc("FEStatsProcDrv", nullptr, &job, c.given);
      ASSERT_NE(proc.PDPDrvGet(), nullptr);
      EXPECT_STREQ(proc.PDPDrvGet()->Name(), "PDP");
      EXPECT_STREQ(proc.BLCDrvGet()->Name(), "BLC");
      EXPECT_STREQ(proc.IBLCDrvGet()->Name(), "IBLC");
      EXPECT_STREQ(proc.AFIBLCDrvGet()->Name(), "AFIBLC");
      EXPECT_STREQ(proc.LSCDrvGet()->Name(), "LSC");
      EXPECT_EQ(proc.PDPDrvGet()->Base(), c.block + 0x094) << std::hex << c.given;
      EXPECT_EQ(proc.PDPDrvGet()->Section(), proc.SectionId());
      EXPECT_EQ(CISPPDPDrvWendo::PixelTableOf(proc.PDPDrvGet()->Base()), c.block == 0x1C000 ? 1u : 13u);
      uintptr_t const space = reinterpret_cast<uintptr_t>(job.registerSpace());
      EXPECT_EQ(proc.BLCDrvGet()->BlockAddress(), space + c.block + 0x274);
      EXPECT_EQ(proc.AFIBLCDrvGet()->BlockAddress(), space + c.block + 0x9A8);
      EXPECT_EQ(proc.LSCDrvGet()->BlockAddress(), space + c.block + 0xA30);
      EXPECT_EQ(proc.IBLCDrvGet()->BlockAddress(), space + c.block + 0xC50);
      job.WriteRegValue(c.block + 0x094, 0);
      proc.PDPDrvGet()->PDPBypass(true);
      EXPECT_EQ(job.Word(c.block + 0x094) & 1, 1u);
      // The gamma table of the pipe takes the entries.
      uint16_t const gamma[3] = {7, 8, 9};
      proc.SetCSCGamma(gamma, 3);
      uint16_t back[3] = {};
      job.AccessTable(c.block == 0x1C000 ? 5 : 17, back, 3, 0, 0, false);
      EXPECT_EQ(back[2], 9);
    }
  });
}

}  // namespace

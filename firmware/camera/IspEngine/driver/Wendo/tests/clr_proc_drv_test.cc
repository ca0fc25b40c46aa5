// The colour-processing driver on a job's shadow: the reset image (and its
// load into a bank), the region, reciprocal and clip rules, the detail and
// local-contrast computations, the tile bit through the pipe-select cache,
// the tables through the shadow, and thumbnail indices out of range.
#include <cmath>
#include <cstring>
#include <string>

#include "backend_fixture.h"
#include "camera/isp_clr_proc_drv.h"
#include "capture.h"

namespace {

using Clr = CISPCLRProcDrvWendo;
using Shadow = CIspHWRegConfigWendo;

class CameraColourDriver : public camera_backend_testing::BackendTest {};

TEST_F(CameraColourDriver, ResetWritesTheDefaultImageAndItLoadsIntoABank) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    job.WriteRegValue(0x502A0, 0);
    Clr clr("ClrProcDrv0", nullptr, &job);
    EXPECT_EQ(clr.SectionId(), 25u);
    EXPECT_EQ(job.Word(0x50030), 0x2CAA02u & ~(1u << 1 | 1u << 2 | 1u << 6 | 1u << 11));
    EXPECT_EQ(job.Word(0x502A0), 1u);   // CCM bypassed
    EXPECT_EQ(job.Word(0x50364), 1u);   // GOC2 bypassed
    EXPECT_EQ(job.Word(0x5023C), 0u);   // GOC1 not
    EXPECT_EQ(job.Word(0x50248), 0x102Cu);
    EXPECT_EQ(job.Word(0x50278), 0xFFFFu);
    EXPECT_EQ(job.Word(0x5425C), 0xFu);
    EXPECT_EQ(job.Word(0x54048), 0x4A2u);  // HPP control with HPP bypassed
    EXPECT_EQ(job.Word(0x5402C) & 1, 1u);  // SBM bypassed
    EXPECT_EQ(job.Word(0x501C0), 0x10401u);
    EXPECT_EQ(job.Word(0x5419C), 0x60000u);
    EXPECT_EQ(job.Word(0x541B8) & 3, 1u);
    for (uint32_t i = 0; i < 33; ++i) ASSERT_EQ(job.Word(0x540B4 + 4 * i), 256u);
    // The tables streamed through their ports.
    EXPECT_EQ(job.TableItem(105, 0, 10), 160u);
    EXPECT_EQ(job.TableItem(105, 2, 256), 4095u);
    EXPECT_EQ(job.TableItem(108, 0, 30), 1131u);
    EXPECT_EQ(job.TableItem(112, 0, 29), 3174u);
    EXPECT_EQ(job.TableItem(112, 0, 64), 410u);
    EXPECT_EQ(job.TableItem(111, 0, 65), 256u);
    EXPECT_EQ(job.TableItem(111, 0, 63), static_cast<uint32_t>(-256));
    EXPECT_EQ(job.TableItem(97, 0, 256), 0xFFFFu);
    EXPECT_EQ(job.section(25).lowest, 0x50000u);
    EXPECT_EQ(job.section(25).highest, 0x54270u);
    // The section with its tables reaches bank 1.
    job.UpdatePartVer(25);
    ASSERT_EQ(CIspHWRegConfig::pHWBank[1]->CopySectionFrom(&job, 25, true, false, true), 0u);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x50030), job.Word(0x50030));
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x5425C), 0xFu);
    EXPECT_EQ(hw.pipe1.TableWord(0x503CC, 1, 10), 160u);
    EXPECT_EQ(hw.pipe1.TableWord(0x541B0, 0, 29), 3174u);
  });
}

TEST_F(CameraColourDriver, RegionsReciprocalsClipsAndSmallFields) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Clr clr("ClrProcDrv0", nullptr, &job);
    sBTRect r;
    clr.HistRegionSet(1, 9, 10, 20);
    clr.HistRegionGet(&r);
    EXPECT_EQ(r.x, 4u);
    EXPECT_EQ(r.y, 12u);
    EXPECT_EQ(r.width, 4u);
    EXPECT_EQ(r.height, 8u);
    job.WriteRegValue(0x50038, 0xE000F000);
    clr.LTMRegionSet(5000, 1, 6000, 2);
    EXPECT_EQ(job.Word(0x50038), 0xE000F000u | 904u | 1u << 16);
    clr.BHistRegionSet(0, 0, 0xFFFF, 0xFFFF);
    EXPECT_EQ(job.Word(0x54228), 0x1FFCu | 0x1FFCu << 16);
    clr.ThumbnailRegionSet(0xFFFF, 0, 1, 1);
    EXPECT_EQ(job.Word(0x501D4) & 0x1FFF, 0x1FFFu);
    clr.HistRegionGet(nullptr);
    // Reciprocals: 0 and 1 write 0.
    clr.LTMGridConfig(0x7FFFFFF, 1, 0, 1);
    EXPECT_EQ(job.Word(0x50090), 0u);
    EXPECT_EQ(job.Word(0x50094), 0u);
    EXPECT_EQ(job.Word(0x50088) & 0x3FFFFFF, 0x3FFFFFFu);
    clr.LTMCompGainConfig(2, 3);
    EXPECT_EQ(job.Word(0x500FC), 0x80000000u);
    EXPECT_EQ(job.Word(0x50100), static_cast<uint32_t>((1ull << 32) / 3));
    clr.ThumbnailDownsampleFactorSet(0, 8);
    EXPECT_EQ(job.Word(0x501E4), 0u);
    clr.ThumbnailDownsampleFactorSet(5, 9);  // taken even: 4 and 8
    EXPECT_EQ(job.Word(0x501E0), 4u | 8u << 16);
    EXPECT_EQ(job.Word(0x501DC), (3u | 5u << 16) & 0x1FFE1FFE);
    EXPECT_EQ(job.Word(0x501E4), static_cast<uint32_t>((1ull << 32) / 32));
    // GOC2 clips and offsets round-trip, sign-extended from bit 16.
    int const lower[3] = {-5, 65535, 0x1FFFF};
    uint32_t const upper[3] = {0x12345, 7, 0xFFFF};
    clr.GOC2ClipSet(lower, upper);
    int lo[3];
    uint32_t up[3];
    clr.GOC2ClipGet(lo, up);
    EXPECT_EQ(lo[0], -5);
    EXPECT_EQ(lo[1], 65535);
    EXPECT_EQ(lo[2], -1);  // bit 16 set: negative
    EXPECT_EQ(up[0], 0x2345u);
    EXPECT_EQ(up[2], 0xFFFFu);
    int const first[3] = {-1, 2, -65536}, second[3] = {3, -4, 5};
    clr.CCMOffsetSet(first, second);
    int f[3], s[3];
    clr.CCMOffsetGet(f, s);
    EXPECT_EQ(f[0], -1);
    EXPECT_EQ(f[2], -65536);
    EXPECT_EQ(s[1], -4);
    uint32_t const gains[3] = {0x12345, 1, 2};
    job.WriteRegValue(Clr::kGoc1 + 0x0C, 0xABCD0000);
    clr.GOC1GainsSet(gains);
    EXPECT_EQ(job.Word(Clr::kGoc1 + 0x0C), 0xABCD2345u);
    short const nine[9] = {-1, 2, 3, 4, 5, 6, 7, 8, -9};
    clr.CSCCoefficientsSet(nine);
    EXPECT_EQ(job.Word(Clr::kCsc + 0x18), 0xFFFFu);
    short back[9];
    clr.CSCCoefficientsGet(back);
    EXPECT_EQ(back[8], -9);
    // Null arrays move nothing.
    clr.GOC1ClipSet(nullptr, nullptr);
    clr.CCMCoefficientsSet(nullptr);
    clr.HistScaleOffsetSet(nullptr, nullptr);
    // The select-mix value: 0 and 1 only.
    uint32_t const ltm = job.Word(0x50030);
    clr.LTMSelMixSet(2);
    EXPECT_EQ(job.Word(0x50030), ltm);
    clr.LTMSelMixSet(1);
    EXPECT_EQ(job.Word(0x50030), ltm | 1u << 8);
    clr.LTMCCMEnable(true);
    EXPECT_EQ(job.Word(0x50030) & 0xC, 0xCu);
    // HPP steps: a region without width writes 0.
    sBTRegion const flat{100, 10, 100, 50};
    job.WriteRegValue(0x50030, 1u << 8 | 1u << 9 | 1u << 10);
    clr.HPPConfig(8, 4, &flat, true);
    EXPECT_EQ(job.Word(0x5404C), 0u);
    EXPECT_EQ(job.Word(0x54050), static_cast<uint32_t>((4ull << 32) / 40));
    EXPECT_EQ(job.Word(0x54048) & 0x1FFE, 3u << 6 | 1u << 4 | 2u | 4u | 1u << 8);
    clr.HPPConfig(1, 1, nullptr, false);
    clr.BEConfig(true, false);
    EXPECT_EQ(job.Word(0x54008), 2u);
    clr.IOConfigSBM(0xFFFF, 1080, 960, 540);
    EXPECT_EQ(job.Word(0x54000), 0x1FFFu | 1080u << 16);
    EXPECT_EQ(job.Word(0x50004), job.Word(0x54000));
    // Blend weights.
    clr.BlendWeightWhiteLUTSet();
    EXPECT_EQ(clr.BlendWeight(0), 32768u);
    EXPECT_EQ(clr.BlendWeight(128), 0u);
    EXPECT_EQ(clr.BlendWeight(129), 0u);
  });
}

TEST_F(CameraColourDriver, DetailAndLocalContrastComputations) {
  EXPECT_FLOAT_EQ(Clr::GainFactor(8), 0.75f);
  EXPECT_FLOAT_EQ(Clr::GainFactor(36), 0.625f);
  EXPECT_FLOAT_EQ(Clr::GainFactor(0.5f), 1.0f);
  EXPECT_FLOAT_EQ(Clr::GainFactor(600), 0.25f);
  EXPECT_FLOAT_EQ(Clr::GainFactor(288), 0.375f);
  uint8_t k[25];
  Clr::Kernel(1.0f, k);
  EXPECT_EQ(k[6], 39);   // w2
  EXPECT_EQ(k[2], 14);   // w4
  EXPECT_EQ(k[1], 9);    // w5
  EXPECT_EQ(k[0], 2);    // w8
  EXPECT_EQ(k[12], 0);
  EXPECT_EQ(k[7], 64);
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Clr clr("ClrProcDrv0", nullptr, &job);
    // Width 128 (t = 0.5), no noise: level 25600, sigma 0.5.
    EXPECT_EQ(clr.YSHProcess(nullptr, 64, 256, 0, 0, 0, 0, false, false, 128, false, 0, 0, false, false, false), 0u);
    EXPECT_EQ(job.Word(0x540B4), 25600u);
    EXPECT_EQ(job.Word(0x54134), 25600u);
    EXPECT_EQ(job.Word(0x54138 + 4 * 6), 0x100u | 9);  // w2
    EXPECT_EQ(job.Word(0x54138 + 4 * 2), 0x100u);      // w4 = 0
    EXPECT_EQ(job.Word(0x54138 + 4 * 7), 0x100u | 64);
    EXPECT_EQ(job.Word(0x540B0) & 0xDF, 4u | 8u | 0x10u | 0x40u);
    EXPECT_EQ(job.Word(0x541AC) & 3, 3u);
    EXPECT_EQ(job.TableItem(113, 0, 25), 4088u);
    // Strength 128, gain 1, width 1: the curve itself.
    clr.YSHProcess(nullptr, 128, 256, 0, 0, 0, 0, false, false, 256, false, 0, 0, false, false, false);
    EXPECT_EQ(job.TableItem(111, 0, 128), 12288u);
    EXPECT_EQ(job.TableItem(111, 0, 0), static_cast<uint32_t>(-12288));
    EXPECT_EQ(job.TableItem(111, 0, 64), 0u);
    EXPECT_EQ(job.Word(0x540B4), 256u);
    // With noise: 256 / (1.875 x 2) = 68.27 -> 68; a noise of 0 saturates.
    clr.YSHProcess(nullptr, 128, 256, 0, 0, 0, 0, false, false, 256, false, 4.0f, 0, true, false, false);
    EXPECT_EQ(job.Word(0x540B4), 68u);
    clr.YSHProcess(nullptr, 128, 256, 0, 0, 0, 0, false, false, 256, false, 0.0f, 0, true, false, false);
    EXPECT_EQ(job.Word(0x540B4), 65535u);
    clr.YSHProcess(nullptr, 128, 256, 0, 0, 0, 0, false, false, 256, false, -1.0f, 0, true, false, false);
    EXPECT_EQ(job.Word(0x540B4), 65535u);
    // A strong setting clips at 65535.
    clr.YSHProcess(nullptr, 255, 0, 0, 0, 0, 0, false, false, 256, false, 0, 0, false, false, false);
    EXPECT_EQ(job.TableItem(111, 0, 128), static_cast<uint32_t>((12288 * (255 * 32)) >> 12));
    // Local contrast: strength 128, unit gains, width 1.
    job.WriteRegValue(0x505C8, 0xFC00FFFF);
    EXPECT_EQ(clr.LCEProcess(128, 256, 256, 256, 1.0f, 0, false, false, false), 0u);
    EXPECT_EQ(job.Word(0x505C8), (0xFC00FFFFu & ~0x3FFu) | 32u << 16);
    EXPECT_EQ(job.Word(0x5055C + 4 * 6), 29u);
    EXPECT_EQ(job.Word(0x5055C + 4 * 2), 6u);
    EXPECT_EQ(job.Word(0x5055C + 4 * 1), 3u);
    EXPECT_EQ(job.Word(0x5055C + 4 * 0), 0u);
    EXPECT_EQ(job.Word(0x505C0) & 0x7FFFF, 0x60000u);
    EXPECT_EQ(job.TableItem(108, 0, 64), 1707u);
    clr.LCEProcess(128, 256, 256, 256, std::nanf(""), 0, false, false, false);
    EXPECT_EQ(job.Word(0x505C8) >> 16 & 0x3FF, 0u);
  });
}

TEST_F(CameraColourDriver, TileBitTablesAndThumbnailsOutOfRange) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Clr clr("ClrProcDrv0", nullptr, &job);
    // The tile bit goes through the pipe-select cache too.
    job.WriteRegValue(0x5D8, 0xFFFFFFFF);
    clr.TileBypass(true);
    EXPECT_EQ(job.Word(0x5425C) & 1, 1u);
    EXPECT_EQ(job.Word(0x5D8), 0xFFFFFFCFu);
    EXPECT_EQ(job.pipeSelect(13), 0xFFFFFFCFu);
    clr.TileBypass(false);
    EXPECT_EQ(job.pipeSelect(13), 0xFFFFFFDFu);
    clr.TileConfig(3, true);
    EXPECT_EQ(job.Word(0x5425C) & 6, 6u);
    // Tables through the shadow: gamma's component, the CLUT's, results.
    uint16_t curve[257];
    for (uint32_t i = 0; i < 257; ++i) curve[i] = static_cast<uint16_t>(1000 + i);
    EXPECT_EQ(clr.GammaMemAccess(curve, 0, 2, 257, true), 0u);
    EXPECT_EQ(job.TableItem(105, 1, 256), 1256u);
    EXPECT_EQ(job.TableItem(105, 0, 256), 4095u);
    uint16_t back[257] = {};
    clr.GammaMemAccess(back, 0, 2, 257, false);
    EXPECT_EQ(back[3], 1003);
    uint16_t lut[4] = {1, 2, 3, 4};
    EXPECT_EQ(clr.CLutMemAccess(lut, 0, 4, 3, true), 0u);
    EXPECT_EQ(job.TableItem(103, 2, 3), 4u);
    uint32_t hist[1024];
    EXPECT_EQ(clr.HistMemAccess(hist, 0, 1024), 0u);
    EXPECT_EQ(clr.BHistMemAccess(hist, 0, 768), 0u);
    // A count past the table is clipped by the shadow; a null array fails.
    uint16_t big[300] = {};
    EXPECT_EQ(clr.WMixMemAccess(big, 0, 300, true), 0u);
    EXPECT_EQ(clr.WMixMemAccess(nullptr, 0, 3, true), CIspHWRegConfigWendo::kFailed);
    // Thumbnails 0-5; other indices are refused.
    uint8_t before[0x30];
    clr.ThumbnailEnable(5, false);
    clr.ThumbnailConfig(5, 3, 7);
    EXPECT_EQ(job.Word(0x501BC + 20), (0x10001u & ~1u) | 3u << 16 | 7u << 8);
    std::memcpy(before, job.registerSpace() + 0x501BC, sizeof(before));
    yomble::testing::Captured().clear();
    for (uint16_t index : {6, 7, 100, 0xFFFF}) {
      clr.ThumbnailEnable(index, true);
      clr.ThumbnailConfig(index, 1, 1);
    }
    EXPECT_EQ(std::memcmp(before, job.registerSpace() + 0x501BC, sizeof(before)), 0);
    EXPECT_NE(yomble::testing::Captured().find("ThumbnailEnable(): thumbnail 6 past the last"), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("ThumbnailConfig(): thumbnail 65535 past the last"),
              std::string::npos);
    // The sub-drivers sit on the shadow's own words.
    clr.Goc1()->Enable(false);
    EXPECT_EQ(job.Word(Clr::kGoc1) & 1, 1u);
    // A driver without a shadow does nothing.
    Clr none("ClrProcDrv1", nullptr, nullptr);
    none.TileBypass(true);
    EXPECT_EQ(none.GammaMemAccess(curve, 0, 1, 3, true), CIspHWRegConfigWendo::kFailed);
    none.Goc2()->GainSet(static_cast<eColorChannel>(0), 1);
  });
}

}  // namespace

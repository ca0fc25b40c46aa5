// The colour-processing driver on a job's shadow: the reset image (and its
// load into a bank), the region, reciprocal and clip rules, the detail and
// local-contrast computations, the tile bit through the pipe-select cache,
// the tables through the shadow, and thumbnail indices out of range.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

#include "backend_fixture.h"
#include "camera/isp_clr_proc_drv.h"
#include "capture.h"

namespace {

using Clr = CISPCLRProcDrvWendo;
using Shadow = CIspHWRegConfigWendo;

// Drives the colour-processing driver and compares the register words and table items that result.
// Each test body runs inside WithEngine, creates a shadow and then builds a driver on it;
// construction alone writes the reset image, since the first test checks that image without
// calling Reset. Setters then change words in the shadow and getters read the same words back, so
// a preload belongs after construction and before the operation it probes. Only the first test
// goes on to copy the section into a hardware bank; GainFactor and Kernel are static and are
// checked without an engine.
class CameraColourDriver : public camera_backend_testing::BackendTest {};

TEST_F(CameraColourDriver, ResetWritesTheDefaultImageAndItLoadsIntoABank) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    // Cleared before the driver exists, so the 1 expected in this word further down must have been
    // written by the driver's construction.
    job.WriteRegValue(0x502A0, 0);
    Clr clr("ClrProcDrv0", nullptr, &job);
    EXPECT_EQ(clr.SectionId(), 25u);
    // Bits 1, 2, 6 and 11 belong to the LTC, LTM CCM, horizontal filter and GTC switches, as the
    // field test below shows. Bits 2 and 6 are already clear in 0x2CAA02, so the mask removes bits
    // 1 and 11 and the expected word is 0x2CA200.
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
    // One word per thumbnail, 4 bytes apart from 0x501BC. ThumbnailConfig's second argument goes
    // to bit 16 upwards and its third to bit 8 upwards, so the reset gives all six a second
    // argument of 1 and third arguments of 2, 4, 5, 6, 3 and 0, with bit 0 set.
    uint32_t const thumbnails[6] = {0x10201, 0x10401, 0x10501, 0x10601, 0x10301, 0x10001};
    for (uint32_t t = 0; t < 6; ++t) EXPECT_EQ(job.Word(0x501BC + 4 * t), thumbnails[t]) << t;
    for (uint32_t c = 0; c < 3; ++c) {
      EXPECT_EQ(job.Word(0x50248 + 4 * c), 0x102Cu) << c;
      EXPECT_EQ(job.Word(0x50278 + 4 * c), 0xFFFFu) << c;
    }
    EXPECT_EQ(job.Word(0x50558), 2u);    // LCE control
    EXPECT_EQ(job.Word(0x540B0), 0x4Cu);  // YSH control
    EXPECT_EQ(job.Word(0x541DC), 1u);    // CPP bypassed
    EXPECT_EQ(job.Word(0x54208), 1u);    // BHist bypassed
    EXPECT_EQ(job.Word(0x5419C), 0x60000u);
    EXPECT_EQ(job.Word(0x541B8) & 3, 1u);
    // The 33 level words run from 0x540B4 to 0x54134; the kernel words start right after them at
    // 0x54138. ASSERT leaves the body at the first mismatch instead of reporting up to 33 of them.
    for (uint32_t i = 0; i < 33; ++i) ASSERT_EQ(job.Word(0x540B4 + 4 * i), 256u);
    // The tables streamed through their ports.
    EXPECT_EQ(job.TableItem(105, 0, 10), 160u);
    // Item 10 holds 160, which is 16 per item. The same slope would reach 4096 at item 256, one
    // more than 12 bits can hold, and the table has 4095 there.
    EXPECT_EQ(job.TableItem(105, 2, 256), 4095u);
    EXPECT_EQ(job.TableItem(108, 0, 30), 1131u);
    EXPECT_EQ(job.TableItem(112, 0, 29), 3174u);
    EXPECT_EQ(job.TableItem(112, 0, 64), 410u);
    EXPECT_EQ(job.TableItem(111, 0, 65), 256u);
    // Table items come back as 32-bit unsigned values, so a negative entry is compared in two's
    // complement: -256 reads as 0xFFFFFF00. Item 64 is the centre of this 129-item table, and its
    // neighbours 63 and 65 carry opposite signs.
    EXPECT_EQ(job.TableItem(111, 0, 63), static_cast<uint32_t>(-256));
    EXPECT_EQ(job.TableItem(97, 0, 256), 0xFFFFu);
    EXPECT_EQ(job.section(25).lowest, 0x50000u);
    EXPECT_EQ(job.section(25).highest, 0x54270u);
    // The section with its tables reaches bank 1.
    job.UpdatePartVer(25);
    // The part version is updated before the copy, and the copy has to return 0 for the bank reads
    // below to mean anything, hence ASSERT.
    ASSERT_EQ(CIspHWRegConfig::pHWBank[1]->CopySectionFrom(&job, 25, true, false, true), 0u);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x50030), job.Word(0x50030));
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x5425C), 0xFu);
    // The bank's tables are found by the address of their port, the shadow's by table number. The
    // values 160 at item 10 and 3174 at item 29 are those checked above in tables 105 and 112.
    EXPECT_EQ(hw.pipe1.TableWord(0x503CC, 1, 10), 160u);
    EXPECT_EQ(hw.pipe1.TableWord(0x541B0, 0, 29), 3174u);
  });
}

// The tables whose contents the reset does not stream start again at
// their first item, in every component: a write through the data port
// after a reset lands on item 0, wherever the port had been left.
TEST_F(CameraColourDriver, ResetStartsTheOtherTablesAtTheirFirstItem) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Clr clr("ClrProcDrv0", nullptr, &job);
    // The offset in access is the port's access word, and its data word sits 4 bytes above. The
    // components count tells how many separate copies of the table one data write must reach after
    // the reset.
    struct Port {
      uint32_t table, access, components;
    };
    for (Port p : {Port{101, 0x500F4, 1}, Port{103, 0x50338, 3}, Port{104, 0x50340, 3}, Port{109, 0x54040, 1},
                   Port{110, 0x54068, 1}}) {
      // Parks the port on item 5 and, for a table with several components, on a single one of
      // them: 0x02010005 for tables 103 and 104. A reset that left either choice in place would
      // send the next data write to item 5 or to one component alone.
      job.WriteRegValue(p.access, 5u | 1u << 16 | (p.components > 1 ? 2u << 24 : 0));
      EXPECT_EQ(clr.Reset(), 0u);
      job.WriteRegValue(p.access + 4, 0x1234);
      for (uint32_t c = 0; c < p.components; ++c) {
        EXPECT_EQ(job.TableItem(p.table, c, 0), 0x1234u) << p.table << " " << c;
        // Item 5, where the port had been parked, must still be 0; otherwise the data write
        // followed the old position.
        EXPECT_EQ(job.TableItem(p.table, c, 5), 0u) << p.table << " " << c;
      }
    }
  });
}

TEST_F(CameraColourDriver, RegionsReciprocalsClipsAndSmallFields) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Clr clr("ClrProcDrv0", nullptr, &job);
    sBTRect r;
    // The arguments are two corners, and the region shrinks inwards to multiples of 4. The start
    // (1, 9) goes up to (4, 12) and the end (10, 20) goes down to (8, 20), so the getter, which
    // returns a size and not an end, gives width 8 - 4 = 4 and height 20 - 12 = 8.
    clr.HistRegionSet(1, 9, 10, 20);
    clr.HistRegionGet(&r);
    EXPECT_EQ(r.x, 4u);
    EXPECT_EQ(r.y, 12u);
    EXPECT_EQ(r.width, 4u);
    EXPECT_EQ(r.height, 8u);
    job.WriteRegValue(0x50038, 0xE000F000);
    // The LTM's x field has 12 bits, so 5000 wraps to 5000 - 4096 = 904. The preloaded 0xE000F000
    // fills the bits around both fields and must come through unchanged.
    clr.LTMRegionSet(5000, 1, 6000, 2);
    EXPECT_EQ(job.Word(0x50038), 0xE000F000u | 904u | 1u << 16);
    clr.BHistRegionSet(0, 0, 0xFFFF, 0xFFFF);
    // An end of 0xFFFF is cut to 13 bits, 0x1FFF, and then taken down to a multiple of 4, 0x1FFC.
    // The thumbnail region below has no such alignment and keeps 0x1FFF.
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
    // The third word is the reciprocal of the product of both factors, so a single zero factor
    // makes the product 0 and the word 0.
    clr.ThumbnailDownsampleFactorSet(0, 8);
    EXPECT_EQ(job.Word(0x501E4), 0u);
    clr.ThumbnailDownsampleFactorSet(5, 9);  // taken even: 4 and 8
    EXPECT_EQ(job.Word(0x501E0), 4u | 8u << 16);
    // Half plus one of 4 and 8 gives 3 and 5, but the fields have no bit 0. The mask drops it from
    // both halves, so the word holds 2 and 4.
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
    // The gain takes the low half of its word only. The 0xABCD put in the high half beforehand
    // shows that the setter merges its value and does not overwrite the whole word.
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
    // A value other than 0 or 1 must leave the word as it was, so 2 is tried first and the
    // accepted 1 after it, which sets bit 8.
    clr.LTMSelMixSet(2);
    EXPECT_EQ(job.Word(0x50030), ltm);
    clr.LTMSelMixSet(1);
    EXPECT_EQ(job.Word(0x50030), ltm | 1u << 8);
    clr.LTMCCMEnable(true);
    EXPECT_EQ(job.Word(0x50030) & 0xC, 0xCu);
    // HPP steps: a region without width writes 0.
    sBTRegion const flat{100, 10, 100, 50};
    // HPPConfig takes part of its control word from the LTM control word, so the LTM bits have to
    // be in place before the call.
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
    // IOConfigSBM writes its first size to two places, and the word at 0x50004 has to match the
    // one at 0x54000.
    EXPECT_EQ(job.Word(0x50004), job.Word(0x54000));
    // Blend weights.
    clr.BlendWeightWhiteLUTSet();
    EXPECT_EQ(clr.BlendWeight(0), 32768u);
    EXPECT_EQ(clr.BlendWeight(128), 0u);
    // The weight table ends at index 128; one step past it also gives 0.
    EXPECT_EQ(clr.BlendWeight(129), 0u);
  });
}

TEST_F(CameraColourDriver, DetailAndLocalContrastComputations) {
  EXPECT_FLOAT_EQ(Clr::GainFactor(8), 0.75f);
  // The expected values lie on straight lines that lose 0.25 for each factor of 8. 36 is midway
  // between 8 and 64 and gives 0.625, midway between 0.75 and 0.5; 288 is midway between 64 and
  // 512 and gives 0.375. Below 1 the factor stays at 1, and past 512 it stays at 0.25.
  EXPECT_FLOAT_EQ(Clr::GainFactor(36), 0.625f);
  EXPECT_FLOAT_EQ(Clr::GainFactor(0.5f), 1.0f);
  EXPECT_FLOAT_EQ(Clr::GainFactor(600), 0.25f);
  EXPECT_FLOAT_EQ(Clr::GainFactor(288), 0.375f);
  uint8_t k[25];
  // The 25 weights form a 5 x 5 Gaussian scaled so that the direct neighbours of the centre are
  // 64, with the centre itself 0. The number in w2, w4, w5 and w8 is the squared distance d from
  // the centre, and a weight is 64 x exp(-(d - 1) / (2 sigma^2)) to the nearest. For sigma 1, w2
  // is 64 x 0.6065 = 38.8, so 39, and w8 is 64 x 0.0302 = 1.9, so 2.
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
    // The YSH kernel words carry bit 8 above the 8-bit weight. With sigma 0.5, w2 is 64 x exp(-2)
    // = 8.7, so 9, and w4 is 64 x exp(-6) = 0.16, so 0.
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
    // A noise of 0 would put zero in the divisor and a negative one has no usable level, so both
    // give the largest 16-bit level.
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
    // These weights follow the same falloff with a sigma near 0.8: 64 x exp(-1 / 1.28) = 29.3 for
    // w2 and 64 x exp(-3 / 1.28) = 6.1 for w4. Unlike the YSH words, they have no bit 8 set.
    EXPECT_EQ(job.Word(0x5055C + 4 * 6), 29u);
    EXPECT_EQ(job.Word(0x5055C + 4 * 2), 6u);
    EXPECT_EQ(job.Word(0x5055C + 4 * 1), 3u);
    EXPECT_EQ(job.Word(0x5055C + 4 * 0), 0u);
    EXPECT_EQ(job.Word(0x505C0) & 0x7FFFF, 0x60000u);
    EXPECT_EQ(job.TableItem(108, 0, 64), 1707u);
    // Converting a NaN to an integer is undefined in C++, so it must not get as far as the
    // register conversion. The strength ends as 0, replacing the 32 that the call before left
    // there.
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
    // The component argument counts from 1, the shadow's components from 0. So 2 reaches component
    // 1, while component 0 keeps its reset value of 4095 at item 256; likewise the 3 passed to
    // CLutMemAccess below lands in component 2.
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
    // The snapshot covers 12 words, the six thumbnail words and the six after them. An unchecked
    // index 6 or 7 would write to 0x501D4 or 0x501D8, the words of the thumbnail region, and the
    // comparison would catch it.
    std::memcpy(before, job.registerSpace() + 0x501BC, sizeof(before));
    // The capture is emptied first so that the messages looked for below can only come from the
    // refused indices.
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

// Every plain field of the block over words of all ones, against the
// word the host's bank receives: what each operation replaces, what it
// keeps, its width; the four gain/offset/clip and matrix stages at their
// own words; the getters' sign extension.
TEST_F(CameraColourDriver, EveryFieldOverWordsOfAllOnes) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Clr clr("ClrProcDrv0", nullptr, &job);
    // Over ones, a bit that an operation writes as 0 shows up, and a bit it keeps stays 1. A bit
    // written as 1 cannot be told from a kept one, so setting bits is checked from clear words
    // elsewhere.
    auto ones = [&](std::initializer_list<uint32_t> offsets) {
      for (uint32_t o : offsets) job.WriteRegValue(o, 0xFFFFFFFF);
    };
    ones({0x50004, 0x54000, 0x54004, 0x54008});
    // The sizes 0x2001 and 0x2003 have bit 13 set, just above the 13-bit fields, and must be cut
    // to 1 and 3. These words are replaced as a whole, so none of the preloaded ones remain.
    clr.IOConfigSBM(0x2001, 5, 0x2003, 7);
    clr.BEConfig(true, false);
    EXPECT_EQ(job.Word(0x50004), 1u | 5u << 16);
    EXPECT_EQ(job.Word(0x54000), 1u | 5u << 16);
    EXPECT_EQ(job.Word(0x54004), 3u | 7u << 16);
    EXPECT_EQ(job.Word(0x54008), 2u);
    // The LTM control word, one field at a time.
    struct Bit {
      void (*op)(Clr&);
      uint32_t word;
    };
    // The CCM switch is the one here that clears two bits, 2 and 3. For the luma shift, 0x13 has
    // its bits 2 and 3 clear and the zeros appear at bits 14 and 15, so the value is placed from
    // bit 12 upwards.
    for (Bit b : {Bit{[](Clr& c) { c.LTCEnable(false); }, 0xFFFFFFFD},
                  Bit{[](Clr& c) { c.LTMGTCEnable(false); }, 0xFFFFF7FF},
                  Bit{[](Clr& c) { c.LTMCCMEnable(false); }, 0xFFFFFFF3},
                  Bit{[](Clr& c) { c.LTMHorzFiltEnable(false); }, 0xFFFFFFBF},
                  Bit{[](Clr& c) { c.LTMLumaShiftSet(0x13); }, 0xFFFF3FFF},
                  Bit{[](Clr& c) { c.LTMwMixLUTEnable(false); }, 0xFFFFFDFF},
                  Bit{[](Clr& c) { c.LTMSelMixSet(static_cast<eCLRProcLTMConfigSelMix>(0)); }, 0xFFFFFEFF},
                  Bit{[](Clr& c) { c.LTMBypass(false); }, 0xFFFFFFFE},
                  Bit{[](Clr& c) { c.LTMPinWhiteEnable(false); }, 0xFFFFFFFF}}) {
      // The word is refilled for each case; otherwise the zeros of earlier operations would pile
      // up in it.
      ones({0x50030});
      b.op(clr);
      EXPECT_EQ(job.Word(0x50030), b.word);
    }
    job.WriteRegValue(0x50030, 0);
    clr.LTMCCMEnable(true);
    EXPECT_EQ(job.Word(0x50030), 0xCu);
    // Single bits elsewhere.
    struct Single {
      uint32_t offset;
      void (*op)(Clr&);
      uint32_t word;
    };
    // HPPBypass(true) clears bit 0, whereas for the other stages in this list it is Bypass(false)
    // that does so. In the multi-bit fields the value is readable in the result: 9, binary 1001,
    // at bits 8 to 11 leaves bits 9 and 10 clear, and 0x0A at bits 16 to 19 gives the digit A. The
    // order of cases that share an offset matters, because the bypass getters are checked against
    // what the last one left.
    for (Single b : {Single{0x50098, [](Clr& c) { c.LTMBorderReplicationEnable(false); }, 0xFFFFFFFE},
                     Single{0x50204, [](Clr& c) { c.GlobalHistogramEnable(false); }, 0xFFFFFFFE},
                     Single{0x5023C, [](Clr& c) { c.GOC1Bypass(false); }, 0xFFFFFFFE},
                     Single{0x50364, [](Clr& c) { c.GOC2Bypass(false); }, 0xFFFFFFFE},
                     Single{0x502A0, [](Clr& c) { c.CCMBypass(false); }, 0xFFFFFFFE},
                     Single{0x504DC, [](Clr& c) { c.CSCBypass(false); }, 0xFFFFFFFE},
                     Single{0x5031C, [](Clr& c) { c.CLUTBypass(false); }, 0xFFFFFFFE},
                     Single{0x5031C, [](Clr& c) { c.CLutConfig(false, true); }, 0xFFFFFEFF},
                     Single{0x5031C, [](Clr& c) { c.CLutConfig(true, false); }, 0xFFFFFFEF},
                     Single{0x503C8, [](Clr& c) { c.GammaBypass(false); }, 0xFFFFFFFE},
                     Single{0x503D8, [](Clr& c) { c.HistBypass(false); }, 0xFFFFFFFE},
                     Single{0x503D8, [](Clr& c) { c.HistConfig(static_cast<eCLRProcHistLocation>(1)); }, 0xFFFFFFFF},
                     Single{0x50558, [](Clr& c) { c.LCEBypass(false); }, 0xFFFFFFFE},
                     Single{0x5402C, [](Clr& c) { c.SBMBypass(false); }, 0xFFFFFFFE},
                     Single{0x54048, [](Clr& c) { c.HPPBypass(true); }, 0xFFFFFFFE},
                     Single{0x540B0, [](Clr& c) { c.YSHBypass(false); }, 0xFFFFFFFE},
                     Single{0x541DC, [](Clr& c) { c.CPPBypass(false); }, 0xFFFFFFFE},
                     Single{0x541DC, [](Clr& c) { c.CPPHueSatLutEnable(false); }, 0xFFFBFFFF},
                     Single{0x54208, [](Clr& c) { c.BHistBypass(false); }, 0xFFFFFFFE},
                     Single{0x54238, [](Clr& c) { c.HDECBypass(false); }, 0xFFFFFFFE},
                     Single{0x501E8, [](Clr& c) { c.LocalHistogramEnable(false); }, 0xFFFFFFFE},
                     Single{0x501E8, [](Clr& c) { c.LocalHistogramConfig(static_cast<eCLRProcHITHLocalHistInputSel>(9)); },
                            0xFFFFF9FF},
                     Single{0x501E8, [](Clr& c) { c.LocalHistogramShiftSet(0x0A); }, 0xFFFAFFFF}}) {
      ones({b.offset});
      b.op(clr);
      EXPECT_EQ(job.Word(b.offset), b.word) << std::hex << b.offset;
    }
    // The last operation on each word left gamma's bypass bit clear and
    // the histogram's and the CLUT's set.
    EXPECT_FALSE(clr.IsGammaBypass());
    EXPECT_TRUE(clr.IsHistBypass());
    EXPECT_TRUE(clr.IsCLUTBypass());
    clr.HistBypass(false);
    EXPECT_FALSE(clr.IsHistBypass());
    // Three- and nine-value words, 16 bits each, read back signed.
    short const three[3] = {-1, 2, 0x7FFF};
    clr.LTMLinFiltCoeffSet(three);
    clr.LTMCoeffAvgYSet(three);
    uint16_t const maxY[3] = {1, 2, 0xFFFF};
    clr.LTMCoeffMaxYSet(maxY);
    EXPECT_EQ(job.Word(0x500D0), 0xFFFFu);
    EXPECT_EQ(job.Word(0x500D8), 0x7FFFu);
    EXPECT_EQ(job.Word(0x50040), 0xFFFFu);
    EXPECT_EQ(job.Word(0x50048), 0x7FFFu);
    EXPECT_EQ(job.Word(0x50058), 0xFFFFu);
    short avg[3] = {};
    clr.LTMCoeffAvgYGet(avg);
    EXPECT_EQ(avg[0], -1);
    uint16_t mx[3] = {};
    clr.LTMCoeffMaxYGet(mx);
    EXPECT_EQ(mx[1], 2);
    // The grid, its size and the compensation gains.
    ones({0x50088, 0x5008C, 0x5009C});
    // Both grid values have 26-bit fields, so the top six ones survive as 0xFC000000. The
    // reciprocals fill their words: 2^32 / 4 = 0x40000000 and 2^32 / 3 = 0x55555555.
    clr.LTMGridConfig(5, 1, 4, 3);
    EXPECT_EQ(job.Word(0x50088), 0xFC000005u);
    EXPECT_EQ(job.Word(0x5008C), 0xFC000001u);
    EXPECT_EQ(job.Word(0x50090), 0x40000000u);
    EXPECT_EQ(job.Word(0x50094), 0x55555555u);
    clr.LTMGridSizeSet(0x85, 0x7F);
    EXPECT_EQ(job.Word(0x5009C), 0xFFFFFF85u);
    clr.LTMCompGainConfig(2, 1);
    EXPECT_EQ(job.Word(0x500FC), 0x80000000u);
    EXPECT_EQ(job.Word(0x50100), 0u);
    // Regions: 13-bit fields (LTM x 12), the bits above kept.
    ones({0x50038, 0x5003C, 0x501D4, 0x501D8, 0x501EC, 0x501F0, 0x50228, 0x5022C, 0x54224, 0x54228});
    clr.LTMRegionSet(5000, 1, 4095, 0x2002);
    EXPECT_EQ(job.Word(0x50038), 0xE001F388u);
    EXPECT_EQ(job.Word(0x5003C), 0xE002FFFFu);
    // The corners 0x2001 and 0x2004 lose bit 13 and become 1 and 4. The kept ones in bits 13 to 15
    // of each half then read as 0xE000, which gives 0xE001 and 0xE004.
    clr.ThumbnailRegionSet(0x2001, 2, 3, 0x2004);
    clr.LocalHistRegionSet(0x2001, 2, 3, 0x2004);
    clr.GlobalHistRegionSet(0x2001, 2, 3, 0x2004);
    for (uint32_t start : {0x501D4u, 0x501ECu, 0x50228u}) {
      EXPECT_EQ(job.Word(start), 0xE002E001u) << std::hex << start;
      EXPECT_EQ(job.Word(start + 4), 0xE004E003u) << std::hex << start;
    }
    clr.BHistRegionSet(1, 9, 10, 20);
    EXPECT_EQ(job.Word(0x54224), 0xE00CE004u);
    EXPECT_EQ(job.Word(0x54228), 0xE014E008u);
    sBTRect r{};
    clr.BHistRegionGet(&r);
    EXPECT_EQ(r.width, 4u);
    EXPECT_EQ(r.height, 8u);
    // This region is not aligned to 4: the corners (1, 2) and (3, 4) come back as they were given,
    // with a height of 4 - 2 = 2.
    clr.GlobalHistRegionGet(&r);
    EXPECT_EQ(r.x, 1u);
    EXPECT_EQ(r.height, 2u);
    // The local histogram's block size, offset and scale; the global one's
    // four offsets and scales.
    ones({0x501F4, 0x501F8, 0x501FC, 0x50200});
    // With two arguments the same size goes to both words; with four, the second pair goes to the
    // second word. The first word keeps its bits around the 13-bit fields, while the second is
    // replaced whole.
    clr.LocalHistogramBlockSizeSet(0x2005, 6);
    EXPECT_EQ(job.Word(0x501F4), 0xE006E005u);
    EXPECT_EQ(job.Word(0x501F8), 0x00060005u);
    clr.LocalHistogramBlockSizeSet(1, 2, 3, 4);
    EXPECT_EQ(job.Word(0x501F4), 0xE002E001u);
    EXPECT_EQ(job.Word(0x501F8), 0x00040003u);
    clr.LocalHistogramOffsetScaleSet(0x1234, 0xFFFF);
    EXPECT_EQ(job.Word(0x501FC), 0xFFFF1234u);
    // Bit 16 has been cleared, so the scale field is 17 bits wide although the value handed in has
    // only 16. The offset above takes 16 bits and leaves the high half alone.
    EXPECT_EQ(job.Word(0x50200), 0xFFFEFFFFu);
    uint16_t off = 0, sc = 0;
    clr.LocalHistogramOffsetScaleGet(&off, &sc);
    EXPECT_EQ(off, 0x1234);
    EXPECT_EQ(sc, 0xFFFF);
    uint16_t const goff[4] = {1, 2, 3, 4}, gsc[4] = {5, 6, 7, 8};
    clr.GlobalHistogramOffsetScaleSet(goff, gsc);
    EXPECT_EQ(job.Word(0x50208), 1u);
    EXPECT_EQ(job.Word(0x50214), 4u);
    EXPECT_EQ(job.Word(0x50218), 5u);
    EXPECT_EQ(job.Word(0x50224), 8u);
    // The histogram's scales and offsets in 17 bits, the rest kept.
    ones({0x503DC, 0x503E4, 0x503EC, 0x503F4});
    // Cut to 17 bits, 0x20001 becomes 1, and the 15 kept ones above it make 0xFFFE0001. The offset
    // -0x10000 is the lowest value the field can hold, stored as bit 16 alone, so its word reads
    // 0xFFFF0000. On reading, scales stay unsigned and offsets are sign-extended.
    uint32_t const hs[3] = {0x20001, 2, 0x1FFFF};
    int const ho[3] = {-1, 3, -0x10000};
    clr.HistScaleOffsetSet(hs, ho);
    EXPECT_EQ(job.Word(0x503EC), 0xFFFE0001u);
    EXPECT_EQ(job.Word(0x503F4), 0xFFFFFFFFu);
    EXPECT_EQ(job.Word(0x503DC), 0xFFFFFFFFu);
    EXPECT_EQ(job.Word(0x503E4), 0xFFFF0000u);
    uint32_t hsBack[3] = {};
    int hoBack[3] = {};
    clr.HistScaleOffsetGet(hsBack, hoBack);
    EXPECT_EQ(hsBack[0], 1u);
    EXPECT_EQ(hoBack[0], -1);
    EXPECT_EQ(hoBack[2], -0x10000);
    // The four stages: gains (GOC only), coefficients (matrices only),
    // both offsets, both clips and both counts, at their own words.
    struct Stage {
      uint32_t base;
      bool matrix;
    };
    // All groups are three words long, but the layouts differ. In the GOC stages the two offset
    // groups are adjacent, at +0x18 and +0x24; in the matrix stages they are at +0x0C and +0x3C,
    // with the nine coefficients from +0x18 to +0x38 between them. Lower clips, upper clips, lower
    // counts and upper counts then follow one another in both.
    for (Stage st : {Stage{0x5023C, false}, Stage{0x50364, false}, Stage{0x502A0, true}, Stage{0x504DC, true}}) {
      int const first[3] = {-1, 0x20003, 5}, second[3] = {7, -2, 0};
      int const lower[3] = {-2, 0x10000, 9};
      uint32_t const upper[3] = {0x12345, 1, 0xFFFF};
      uint32_t const b = st.base;
      uint32_t const off1 = st.matrix ? b + 0x0C : b + 0x18, off2 = st.matrix ? b + 0x3C : b + 0x24;
      uint32_t const low = st.matrix ? b + 0x48 : b + 0x30, count = st.matrix ? b + 0x60 : b + 0x48;
      // The clip counts have getters but no setter used here, so the test plants them in the
      // shadow itself: the first lower count and the third upper count.
      job.WriteRegValue(count, 0x77);
      job.WriteRegValue(count + 0x0C + 8, 0x88);
      int f[3] = {}, g[3] = {}, l[3] = {};
      uint32_t u[3] = {}, cl[3] = {}, cu[3] = {};
      if (b == 0x5023C) {
        clr.GOC1OffsetSet(first, second), clr.GOC1ClipSet(lower, upper);
        clr.GOC1OffsetGet(f, g), clr.GOC1ClipGet(l, u), clr.GOC1ClipCountGet(cl, cu);
      } else if (b == 0x50364) {
        clr.GOC2OffsetSet(first, second), clr.GOC2ClipSet(lower, upper);
        clr.GOC2OffsetGet(f, g), clr.GOC2ClipGet(l, u), clr.GOC2ClipCountGet(cl, cu);
      } else if (b == 0x502A0) {
        clr.CCMOffsetSet(first, second), clr.CCMClipSet(lower, upper);
        clr.CCMOffsetGet(f, g), clr.CCMClipGet(l, u), clr.CCMClipCountGet(cl, cu);
      } else {
        clr.CSCOffsetSet(first, second), clr.CSCClipSet(lower, upper);
        clr.CSCOffsetGet(f, g), clr.CSCClipGet(l, u), clr.CSCClipCountGet(cl, cu);
      }
      EXPECT_EQ(job.Word(off1), 0x1FFFFu) << std::hex << b;
      EXPECT_EQ(job.Word(off1 + 4), 3u) << std::hex << b;
      EXPECT_EQ(job.Word(off2), 7u) << std::hex << b;
      EXPECT_EQ(job.Word(off2 + 4), 0x1FFFEu) << std::hex << b;
      EXPECT_EQ(job.Word(low), 0x1FFFEu) << std::hex << b;
      EXPECT_EQ(job.Word(low + 4), 0x10000u) << std::hex << b;
      EXPECT_EQ(job.Word(low + 0x0C), 0x2345u) << std::hex << b;
      EXPECT_EQ(job.Word(low + 0x14), 0xFFFFu) << std::hex << b;
      EXPECT_EQ(f[0], -1);
      EXPECT_EQ(f[1], 3);
      EXPECT_EQ(g[1], -2);
      EXPECT_EQ(l[1], -0x10000);
      EXPECT_EQ(u[0], 0x2345u);
      EXPECT_EQ(cl[0], 0x77u) << std::hex << b;
      EXPECT_EQ(cu[2], 0x88u) << std::hex << b;
    }
    ones({0x50248, 0x50250, 0x50370});
    uint32_t const gains[3] = {0x12345, 7, 0xABCD};
    clr.GOC1GainsSet(gains);
    clr.GOC2GainsSet(gains);
    EXPECT_EQ(job.Word(0x50248), 0xFFFF2345u);
    EXPECT_EQ(job.Word(0x50250), 0xFFFFABCDu);
    EXPECT_EQ(job.Word(0x50370), 0xFFFF2345u);
    uint16_t gb[3] = {};
    clr.GOC2GainsGet(gb);
    EXPECT_EQ(gb[0], 0x2345);
    short const nine[9] = {-1, 1, 2, 3, 4, 5, 6, 7, -9};
    clr.CCMCoefficientsSet(nine);
    clr.CSCCoefficientsSet(nine);
    clr.SBMwMixCSCCoefficientsSet(nine);
    EXPECT_EQ(job.Word(0x502B8), 0xFFFFu);
    EXPECT_EQ(job.Word(0x502D8), 0xFFF7u);
    EXPECT_EQ(job.Word(0x504F4), 0xFFFFu);
    EXPECT_EQ(job.Word(0x50514), 0xFFF7u);
    EXPECT_EQ(job.Word(0x5407C), 0xFFFFu);
    EXPECT_EQ(job.Word(0x5409C), 0xFFF7u);
    short nb[9] = {};
    clr.CSCCoefficientsGet(nb);
    EXPECT_EQ(nb[8], -9);
    clr.CCMCoefficientsGet(nb);
    EXPECT_EQ(nb[0], -1);
    // The SBM matrix has the same layout as the other matrices, with its offsets on either side of
    // the nine coefficients. The CLUT has none between, so its six offsets are consecutive words
    // and the last one is at 0x50334.
    int const wf[3] = {-1, 2, 3}, ws[3] = {4, 5, -6};
    clr.SBMwMixCSCOffsetSet(wf, ws);
    clr.CLutOffsetSet(wf, ws);
    EXPECT_EQ(job.Word(0x54070), 0x1FFFFu);
    EXPECT_EQ(job.Word(0x540A0), 4u);
    EXPECT_EQ(job.Word(0x540A8), 0x1FFFAu);
    EXPECT_EQ(job.Word(0x50320), 0x1FFFFu);
    EXPECT_EQ(job.Word(0x50334), 0x1FFFAu);
    // The thumbnail's down-sampling: even factors, half plus one, 1 / (fx fy).
    clr.ThumbnailDownsampleFactorSet(7, 10);
    EXPECT_EQ(job.Word(0x501E0), 6u | 10u << 16);
    EXPECT_EQ(job.Word(0x501DC), 4u | 6u << 16);
    EXPECT_EQ(job.Word(0x501E4), 0x04444444u);
    // The HPP stage over set words, with the LTM's bits 8-10 set.
    ones({0x54048, 0x50030});
    sBTRegion const region{0, 0, 64, 32};
    // Bits 1 to 12 of the control word are replaced, and bit 0 and the bits above 12 are kept.
    // Both steps are equal because 8 / 64 and 4 / 32 are both one eighth, and 2^32 / 8 is
    // 0x20000000.
    clr.HPPConfig(8, 4, &region, true);
    EXPECT_EQ(job.Word(0x54048), 0xFFFFE1D7u);
    EXPECT_EQ(job.Word(0x5404C), 0x20000000u);
    EXPECT_EQ(job.Word(0x54050), 0x20000000u);
    EXPECT_EQ(job.Word(0x54054), 8u | 4u << 16);
    EXPECT_EQ(job.Word(0x54058), 0x3FF8000u);
    EXPECT_EQ(job.Word(0x5405C), 0x3FF8000u);
    EXPECT_EQ(job.Word(0x54060), 0u);
    EXPECT_EQ(job.Word(0x54064), 64u | 32u << 16);
    // The SBM stage's constants and table.
    ones({0x54030, 0x54034, 0x54038, 0x5403C});
    EXPECT_EQ(clr.SBMConfig(0, 0, 0, 0, false, false), 0u);
    EXPECT_EQ(job.Word(0x54030), 1u);
    EXPECT_EQ(job.Word(0x54034), 12u);
    EXPECT_EQ(job.Word(0x54038), 22u);
    EXPECT_EQ(job.Word(0x5403C), 32u);
    EXPECT_EQ(job.TableItem(109, 0, 0), 65536u);
    EXPECT_EQ(job.TableItem(109, 0, 1), 17476u);
    EXPECT_EQ(job.TableItem(109, 0, 17), 4599u);
    EXPECT_EQ(job.TableItem(109, 0, 34), 2048u);
  });
}

// The default tables item by item (the YSH, LCE and SBM tables, the detail
// curve), every table operation on its own table, and the fields the
// tests above reach only where the reset value already held them.
TEST_F(CameraColourDriver, DefaultTablesTableOperationsAndFieldsFromClearWords) {
  uint8_t k[25];
  Clr::Kernel(1.1f, k);
  EXPECT_EQ(k[2], 19);  // w4: 18.53 to the nearest
  EXPECT_EQ(k[0], 4);   // w8: 3.55
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Clr clr("ClrProcDrv0", nullptr, &job);
    // Items 0 to 28 are flat at 4096, followed by a straight fall to a tenth of that in four steps
    // of 921.6: 3174.4, 2252.8, 1331.2 and 409.6, each to the nearest.
    uint32_t const t112[65] = {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096,
                               4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096,
                               4096, 4096, 4096, 3174, 2253, 1331, 410,  410,  410,  410,  410,  410,  410,
                               410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410,
                               410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410,  410};
    // These are items 25 to 47 of an S-shaped ramp, 3x^2 - 2x^3 with x = (i - 24) / 24, from 4096
    // down to 0.6 x 4096. At item 36, x is 0.5 and the value is the midpoint, 3276.8, so 3277.
    // Table 108 below follows the same shape upwards from 1024 to 1706.7.
    uint32_t const ramp113[23] = {4088, 4064, 4026, 3975, 3912, 3840, 3759, 3671, 3578, 3480, 3379, 3277,
                                  3175, 3074, 2976, 2882, 2794, 2714, 2641, 2579, 2528, 2490, 2466};
    uint32_t const ramp108[23] = {1027, 1037, 1053, 1075, 1101, 1131, 1164, 1201, 1240, 1281, 1323, 1365,
                                  1408, 1450, 1491, 1530, 1566, 1600, 1630, 1656, 1677, 1693, 1703};
    uint32_t const t109[35] = {65536, 17476, 10082, 7085, 5461, 10486, 7282, 5578, 4520, 5699, 4599, 3855,
                               3913,  3361,  2979,  7490, 5699, 4599,  3855, 4681, 3913, 3361, 3404, 2979,
                               2675,  3972,  3404,  2979, 3013, 2675,  2427, 2703, 2427, 2222, 2048};
    // One half of the detail curve, from the centre outwards. The table is this half at items 64
    // to 128 and its negation at items 64 down to 0; both meet at item 64, where the value is 0.
    int32_t const curve[65] = {0,     256,   640,   991,   1331,  1658,  1972,  2273,  2560,  2838,  3115,
                               3389,  3660,  3928,  4194,  4456,  4715,  4970,  5221,  5468,  5710,  5948,
                               6181,  6409,  6631,  6848,  7059,  7264,  7463,  7656,  7842,  8020,  8192,
                               8359,  8525,  8690,  8853,  9015,  9174,  9332,  9487,  9641,  9792,  9941,
                               10087, 10230, 10371, 10509, 10644, 10775, 10904, 11029, 11150, 11268, 11382,
                               11492, 11598, 11700, 11798, 11891, 11980, 12064, 12144, 12218, 12288};
    for (uint32_t i = 0; i < 65; ++i) {
      EXPECT_EQ(job.TableItem(112, 0, i), t112[i]) << i;
      uint32_t const y = i < 25 ? 4096 : i < 48 ? ramp113[i - 25] : 2458;
      uint32_t const l = i < 25 ? 1024 : i < 48 ? ramp108[i - 25] : 1707;
      EXPECT_EQ(job.TableItem(113, 0, i), y) << i;
      EXPECT_EQ(job.TableItem(108, 0, i), l) << i;
      // The reset's detail curve, odd about item 64.
      EXPECT_EQ(job.TableItem(111, 0, 64 + i), static_cast<uint32_t>(curve[i])) << i;
      EXPECT_EQ(job.TableItem(111, 0, 64 - i), static_cast<uint32_t>(-curve[i])) << i;
    }
    EXPECT_EQ(clr.SBMConfig(0, 0, 0, 0, false, false), 0u);
    for (uint32_t i = 0; i < 35; ++i) EXPECT_EQ(job.TableItem(109, 0, i), t109[i]) << i;
    // Strength 128, unit gain and width: table 111 is the curve itself.
    clr.YSHProcess(nullptr, 128, 256, 0, 0, 0, 0, false, false, 256, false, 0, 0, false, false, false);
    for (uint32_t i = 0; i < 65; ++i) EXPECT_EQ(job.TableItem(111, 0, 64 + i), static_cast<uint32_t>(curve[i])) << i;
    // LCE puts its default table back.
    uint32_t five = 5;
    ASSERT_EQ(job.AccessTable(108, &five, 1, 0, 0, true), 0u);
    clr.LCEProcess(128, 256, 256, 256, 1.0f, 0, false, false, false);
    EXPECT_EQ(job.TableItem(108, 0, 0), 1024u);
    // Each table operation on its own table.
    struct Op {
      uint32_t table, component;
      uint32_t (*write)(Clr&, uint16_t*);
    };
    // Each call writes two items from item 3 on, to show that the start position is honoured. The
    // CLUT calls also take a component counted from 1, so 2 is expected in component 1 and 1 in
    // component 0.
    for (Op op : {Op{101, 0, [](Clr& c, uint16_t* d) { return c.CompGainMemAccess(d, 3, 2, true); }},
                  Op{97, 0, [](Clr& c, uint16_t* d) { return c.WMixMemAccess(d, 3, 2, true); }},
                  Op{110, 0, [](Clr& c, uint16_t* d) { return c.SBMWMixMemAccess(d, 3, 2, true); }},
                  Op{104, 1, [](Clr& c, uint16_t* d) { return c.CLutPreGammaAccess(d, 3, 2, 2, true); }},
                  Op{103, 0, [](Clr& c, uint16_t* d) { return c.CLutMemAccess(d, 3, 2, 1, true); }}}) {
      uint16_t data[2] = {0x1111, 0x2222};
      ASSERT_EQ(op.write(clr, data), 0u) << op.table;
      EXPECT_EQ(job.TableItem(op.table, op.component, 3), 0x1111u) << op.table;
      EXPECT_EQ(job.TableItem(op.table, op.component, 4), 0x2222u) << op.table;
    }
    for (uint32_t table : {106u, 117u}) {
      // The driver's two result operations only read, so the data is planted through the shadow.
      // The table number is part of each value, 0xAB6A for 106 and 0xAB75 for 117, so reading the
      // wrong table would show.
      uint32_t result[2] = {0xAB00 + table, 0xCD00 + table};
      ASSERT_EQ(job.AccessTable(table, result, 2, 7, 0, true), 0u) << table;
      uint32_t back[2] = {};
      EXPECT_EQ(table == 106 ? clr.HistMemAccess(back, 7, 2) : clr.BHistMemAccess(back, 7, 2), 0u) << table;
      EXPECT_EQ(back[0], 0xAB00 + table) << table;
      EXPECT_EQ(back[1], 0xCD00 + table) << table;
    }
    // Fields from clear words.
    job.WriteRegValue(0x5425C, 0);
    clr.TileBypass(true);
    EXPECT_EQ(job.Word(0x5425C), 1u);
    job.WriteRegValue(0x540B0, 0);
    job.WriteRegValue(0x541C4, 0xFFFFFFFF);
    // t = 0.75: f1 = 0.01 + 1.98 x 0.25 = 0.505, level 256 / 0.505 = 506.9.
    clr.YSHProcess(nullptr, 128, 256, 0, 0, 0, 0, false, false, 192, false, 0, 0, false, false, false);
    EXPECT_EQ(job.Word(0x540B0), 0x5Cu);
    EXPECT_EQ(job.Word(0x541C4), 0xFFFFFFFCu);
    EXPECT_EQ(job.Word(0x540B4), 507u);
    // t = 0.5: f2 = 0.4 + 0.25 x 0.8 = 0.6, q = trunc(0.6 x 128 x 32) = 2457.
    clr.YSHProcess(nullptr, 128, 256, 0, 0, 0, 0, false, false, 128, false, 0, 0, false, false, false);
    // Here the scale is cut off, not rounded: 0.6 x 4096 = 2457.6 becomes 2457, and the end point
    // is 12288 x 2457 / 4096 = 7371.
    EXPECT_EQ(job.TableItem(111, 0, 128), static_cast<uint32_t>(12288 * 2457 >> 12));
    // Width 0.9: ef = 0.8667, s = 0.4333, 27.7 to the nearest; strength 82
    // at width 1: s x 64 = 20.5 to the nearest.
    clr.LCEProcess(128, 256, 256, 256, 0.9f, 0, false, false, false);
    EXPECT_EQ(job.Word(0x505C8) >> 16 & 0x3FF, 28u);
    clr.LCEProcess(82, 256, 256, 256, 1.0f, 0, false, false, false);
    EXPECT_EQ(job.Word(0x505C8) >> 16 & 0x3FF, 21u);
    clr.IOConfigSBM(1, 2, 0x1FFF, 0x1FFF);
    EXPECT_EQ(job.Word(0x54004), 0x1FFFu | 0x1FFFu << 16);
    job.WriteRegValue(0x501E8, 0);
    clr.LocalHistogramConfig(6);
    EXPECT_EQ(job.Word(0x501E8), 6u << 8);
    // HPP: 7 bits of v, 13 bits of the region's y1; bit 1 from the LTM's
    // bit 9 alone.
    job.WriteRegValue(0x50030, 1u << 8);
    // The value 0x1800 uses bits 11 and 12, the top of a 13-bit field, and 100 needs all of 7
    // bits, so a narrower field would lose part of either.
    sBTRegion const region{0, 0, 64, 0x1800};
    clr.HPPConfig(8, 100, &region, false);
    EXPECT_EQ(job.Word(0x54054), 8u | 100u << 16);
    EXPECT_EQ(job.Word(0x54064), 64u | 0x1800u << 16);
    EXPECT_EQ(job.Word(0x54048) >> 1 & 3, 2u);
    // Blend weight 64: 0.5^1.4 x 32768 = 12416.75.
    clr.BlendWeightWhiteLUTSet();
    // The weight is truncated; rounding would give 12417.
    EXPECT_EQ(clr.BlendWeight(64), 12416u);
  });
}

}  // namespace

// The noise-processing driver on a job's shadow: the component stages and
// their refusals, the temporal filter's region, configuration and motion
// table, the filter records; the noise filter's tables and thresholds and
// the temporal filter's tables and coefficients at three gains against a
// reference worked out here in double precision; the first threshold
// saturating like the others; the statistics summary.
#include <cmath>
#include <cstring>
#include <vector>

#include "backend_fixture.h"
#include "camera/isp_noi_proc_drv.h"
#include "raw_front_test_support.h"

namespace {

using camera_backend_testing::Image;
using camera_backend_testing::NoiseWorld;
using camera_backend_testing::RegisterSnapshot;
using Shadow = CIspHWRegConfigWendo;
using Noi = CISPNOIProcDrvWendo;

// Supplies the suite name and WithEngine; the tests create their own shadow and driver inside it.
class CameraNoiProc : public camera_backend_testing::BackendTest {};

// Runs on a single shadow from top to bottom, so later steps see what earlier ones wrote.
// Registers that several methods share are seeded or masked before they are compared.
TEST_F(CameraNoiProc, ComponentsRegionsAndRecordsByHand) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Noi noi("NoiProcDrv", nullptr, &job);
    EXPECT_EQ(noi.SectionId(), job.GetSectionIdFromOffset(0x7C06C));
    EXPECT_EQ(job.Word(0x40460) & 1, 0u);  // the filter enabled by the reset
    // Values left by the reset that the constructor runs. The shift field in 0x405C0 is 4 here and
    // is changed near the end of the test.
    EXPECT_EQ(job.Word(0x405A0), 0x7FFFu);
    EXPECT_EQ(job.Word(0x405C0) & 7, 4u);
    // Components without a conversion stage change nothing.
    RegisterSnapshot before(job);
    // The inputs mix signs and one limit that is too wide, so that the stored widths show in the
    // expected image.
    int16_t const c[9] = {-1, 2, 3, 4, 5, 6, 7, 8, 9};
    int32_t const in[3] = {-1, 2, 3}, out[3] = {4, -5, 6}, lo[3] = {-7, 0, 1};
    uint32_t const hi[3] = {0x1FFFF, 2, 3};
    uint16_t curve[257] = {};
    // Numbers without a conversion stage, including one far outside the range, must be ignored by
    // all five setters.
    for (uint32_t comp : {3u, 4u, 8u, 100u}) {
      noi.CSCBypass(comp, true);
      noi.CSCCoefficientsSet(comp, c);
      noi.CSCOffsetSet(comp, in, out);
      noi.CSCClipSet(comp, lo, hi);
      noi.GammaBypass(comp, true);
    }
    noi.GammaMemAccess(0, curve, 0, 0, 257, true);
    EXPECT_EQ(before.Mismatch({}), "");
    // Component 2: the stage at 0x400E0.
    noi.CSCBypass(2, false);
    noi.CSCCoefficientsSet(2, c);
    noi.CSCOffsetSet(2, in, out);
    noi.CSCClipSet(2, lo, hi);
    // Offsets and lower limits are 17-bit two's complement: -1 is 0x1FFFF, -5 is 0x1FFFB and -7 is
    // 0x1FFF9. Upper limits are 16 bits wide, so 0x1FFFF is stored as 0xFFFF.
    Image const expected = {{0x400E0, 0},         {0x400F8, 0xFFFF},    {0x400FC, 2},         {0x40100, 3},
                            {0x40104, 4},         {0x40108, 5},         {0x4010C, 6},         {0x40110, 7},
                            {0x40114, 8},         {0x40118, 9},         {0x400EC, 0x1FFFF},   {0x400F0, 2},
                            {0x400F4, 3},         {0x4011C, 4},         {0x40120, 0x1FFFB},   {0x40124, 6},
                            {0x40128, 0x1FFF9},   {0x4012C, 0},         {0x40130, 1},         {0x40134, 0xFFFF},
                            {0x40138, 2},         {0x4013C, 3}};
    EXPECT_EQ(before.Mismatch(expected), "");
    int32_t back[3], backOut[3], min[3];
    uint32_t max[3];
    // The getters have to extend the sign from bit 16, so that 0x1FFFB comes back as -5; the upper
    // limit returns as the stored 0xFFFF, not as the value passed in.
    noi.CSCOffsetGet(2, back, backOut);
    noi.CSCClipGet(2, min, max);
    EXPECT_EQ(back[0], -1);
    EXPECT_EQ(backOut[1], -5);
    EXPECT_EQ(min[0], -7);
    EXPECT_EQ(max[0], 0xFFFFu);
    // Gamma of component 6 goes to table 92.
    for (uint32_t i = 0; i < 257; ++i) curve[i] = uint16_t(i * 4);
    // The selector 2 reaches bank 1 of the table, where the last entry is 256 x 4 = 1024; bank 0
    // must stay zero.
    noi.GammaMemAccess(6, curve, 0, 2, 257, true);
    EXPECT_EQ(job.TableItem(92, 1, 256), 1024u);
    EXPECT_EQ(job.TableItem(92, 0, 256), 0u);
    // A part of the curve from its start index.
    uint16_t tail[2] = {7, 9};
    noi.GammaMemAccess(6, tail, 200, 2, 2, true);
    EXPECT_EQ(job.TableItem(92, 1, 199), 199u * 4);
    EXPECT_EQ(job.TableItem(92, 1, 200), 7u);
    EXPECT_EQ(job.TableItem(92, 1, 201), 9u);
    // Region, configuration, motion table, the CNF enable.
    noi.CTFRegionSet(10, 20, 110, 220);
    sBTRect r{};
    noi.CTFRegionGet(&r);
    EXPECT_EQ(r.x, 10u);
    EXPECT_EQ(r.y, 20u);
    EXPECT_EQ(r.width, 100u);
    EXPECT_EQ(r.height, 200u);
    // From all ones, a configuration of zeros shows which bits the call owns: the eight listed
    // below are cleared and the rest stay.
    job.WriteRegValue(0x4015C, 0xFFFFFFFF);
    noi.CTFConfig(0, 0, false, false, 0);
    EXPECT_EQ(job.Word(0x4015C), 0xFFFFFFFFu & ~(1u << 1 | 1u << 2 | 1u << 11 | 1u << 12 | 1u << 13 | 1u << 16 |
                                                   1u << 17 | 1u << 24));
    uint16_t motion[325];
    for (uint32_t i = 0; i < 325; ++i) motion[i] = uint16_t(i);
    uint16_t s = 0x13, m = 0xABCD;
    job.WriteRegValue(0x40254, 0);
    noi.CTFMotionMemAccess(motion, 0, 325, s, m, false);  // a read does not write the register
    EXPECT_EQ(job.Word(0x40254), 0u);
    // Assigned afresh, as is the motion table, so that the write does not depend on what the read
    // left in them.
    s = 0x13, m = 0xABCD;
    for (uint32_t i = 0; i < 325; ++i) motion[i] = uint16_t(i);
    noi.CTFMotionMemAccess(motion, 0, 325, s, m, true);
    // The second value fills the high half; the first is cut, so 0x13 is stored as 3.
    EXPECT_EQ(job.Word(0x40254), 0xABCD0003u);
    EXPECT_EQ(job.TableItem(79, 0, 324), 324u);
    uint16_t part[3] = {0x101, 0x102, 0x103};
    // This overload has no register values and writes table items alone, here 320 to 322.
    noi.CTFMotionMemAccess(part, 320, 3, true);
    EXPECT_EQ(job.TableItem(79, 0, 319), 319u);
    EXPECT_EQ(job.TableItem(79, 0, 322), 0x103u);
    uint16_t readBack[2] = {};
    noi.CTFMotionMemAccess(readBack, 321, 2, s, m, false);
    EXPECT_EQ(readBack[0], 0x102u);
    EXPECT_EQ(readBack[1], 0x103u);
    noi.EnableCNF(true);
    // 0x1E4 is bits 2 and 5 to 8 of the shared control register; enabling sets the five together
    // and disabling clears them together.
    EXPECT_EQ(job.Word(0x40460) & 0x1E4, 0x1E4u);
    noi.EnableCNF(false);
    EXPECT_EQ(job.Word(0x40460) & 0x1E4, 0u);
    // The 10 reaches 0x4002C as it is but shows as 9 in 0x40024, while the flag bits are the same
    // in both.
    noi.CTFDataFormatConfig(10, 1, true, true, false, true);
    EXPECT_EQ(job.Word(0x40024), 9u << 8 | 1u << 16 | 1u << 17 | 1u << 18);
    EXPECT_EQ(job.Word(0x4002C), 10u << 8 | 1u << 16 | 1u << 17 | 1u << 18);
    int8_t const ci[3] = {-1, 2, 3}, co[5] = {4, 5, 6, 7, -8};
    // The three input and five output coefficients lie in eight words in a row from 0x40194, so
    // the last is at 0x401B0. Negative ones are cut to a byte: -1 is 0xFF and -8 is 0xF8.
    noi.CTFChromaCoeffInOutSet(ci, co);
    EXPECT_EQ(job.Word(0x40194), 0xFFu);
    EXPECT_EQ(job.Word(0x401B0), 0xF8u);
    // The filter records.
    sNFConfiguration nf{};
    nf.a = 1, nf.b = 1, nf.c = 3, nf.d = 0, nf.e = 1, nf.f = 0x3FFFF, nf.i = 7, nf.l = -1;
    // Seeds bit 17, which the record leaves off, to show that ConfigNF clears bits as well as
    // setting them.
    job.WriteRegValue(0x40460, 0x20000);
    noi.ConfigNF(&nf);
    EXPECT_EQ(job.Word(0x40460), 1u << 2 | 1u << 8 | 1u << 16 | 1u << 18);
    // The wide inputs are cut: 0x3FFFF to 17 bits, and the -1 in l to 15 bits.
    EXPECT_EQ(job.Word(0x405D8), 0x1FFFFu);
    EXPECT_EQ(job.Word(0x405E4), 7u);
    EXPECT_EQ(job.Word(0x40550), 0x7FFFu);
    sCNFConfiguration cnf{};
    cnf.c0 = 1, cnf.c4 = 1, cnf.c7 = 3, cnf.c8 = 1, cnf.c9 = 0xF, cnf.c10 = 0xAB, cnf.c11 = 2, cnf.c12 = 3;
    cnf.g[0] = 5, cnf.g[1] = 6, cnf.g[4] = 1, cnf.g[5] = 2, cnf.c23 = 1, cnf.c19 = 1, cnf.c34 = 0x1234;
    noi.ConfigCNF(&cnf);
    // This register is shared with the noise filter's own record, so the comparison is masked to
    // the bits that ConfigCNF is expected to change.
    EXPECT_EQ(job.Word(0x40460) & (7u << 5 | 3u << 14), 1u << 5 | 1u << 15);
    EXPECT_EQ(job.Word(0x40554), 1u | 3u << 1);
    // Fields do not follow the order of their names: c9, 0xF, starts at bit 4 and c10, 0xAB, at
    // bit 16.
    EXPECT_EQ(job.Word(0x40558), 2u | 0xFu << 4 | 3u << 8 | 0xABu << 16);
    EXPECT_EQ(job.Word(0x405A8), 5u << 4 | 6u << 16 | 1u | 2u << 8);
    EXPECT_EQ(job.Word(0x4059C), 1u | 1u << 7);
    EXPECT_EQ(job.Word(0x405B4), 0x1234u);
    // Coefficients with their sign flags round trip.
    uint8_t yc[25];
    bool neg[25];
    for (uint32_t k = 0; k < 25; ++k) yc[k] = uint8_t(k), neg[k] = k & 1;
    noi.NFYCoeffAccess(yc, neg, true);
    // The word for k = 1: the magnitude in the low bits and the sign flag in bit 31.
    EXPECT_EQ(job.Word(0x404EC), 0x80000001u);
    uint8_t yb[25] = {};
    bool nb[25] = {};
    noi.NFYCoeffAccess(yb, nb, false);
    EXPECT_EQ(yb[24], 24u);
    EXPECT_TRUE(nb[23]);
    // The shift is written on a read too.
    uint16_t lut[65];
    // The shift is three bits wide, so 9 is stored as 1 even though the table is being read.
    noi.NFVertFiltLUTAccess(lut, 9, false);
    EXPECT_EQ(job.Word(0x405C0) & 7, 1u);
    EXPECT_EQ(lut[64], 0u);
  });
}

// The noise filter's reference, in double precision from the rules.
struct NfReference {
  uint16_t luma[33];
  uint16_t cb[17][17];
  uint8_t t[5];
  // Follows the signal path: a digital gain below 1, the white balance, then the colour matrix,
  // and from the resulting deviations the luma table, the chroma table and the five thresholds.
  // d[0] is the part of the noise that does not depend on the signal, so it is scaled apart from
  // the rest.
  NfReference(std::vector<uint32_t> const& raw, uint32_t dg, sBTRGGB16 const& wb, int16_t const* ccm,
              sNFTuning const& tn, uint8_t lumaGain, uint8_t chromaGain) {
    // Gives the deviation after a gain c: the square root of c x c x p + c x q, where p is the
    // constant part and q the part that grows with the signal. A gain of 0 returns 0, which avoids
    // the division, and the maximum keeps rounding from making the root's argument negative.
    auto mix = [](double c, double p, double q) { return c > 0 ? c * std::sqrt(std::max(0.0, p + q / c)) : 0.0; };
    std::vector<double> d(raw.begin(), raw.end());
    if (dg < 1024) {
      // At dg = 512 the factor is 0.5: with d[0] = 10 and d[1] = 20, d[1] becomes 0.5 x sqrt(100 +
      // 300 / 0.5), about 13.2, and d[0] becomes 5. The old d[0] is saved because the loop needs
      // it unscaled.
      double const s = dg / 1024.0, d0 = d[0];
      for (int i = 1; i < 33; ++i) d[i] = mix(s, d0 * d0, d[i] * d[i] - d0 * d0);
      d[0] = s * d0;
    }
    double const ratio[3] = {double(wb.r) / wb.gr, 1.0, double(wb.b) / wb.gr};
    // Variances per colour after white balance. The constant part grows with the square of the
    // ratio, the signal part with the ratio itself.
    double v[3][33];
    for (int x = 0; x < 3; ++x)
      for (int i = 0; i < 33; ++i)
        v[x][i] = ratio[x] * ratio[x] * (d[0] * d[0] + (d[i] * d[i] - d[0] * d[0]) / ratio[x]);
    double D[3][33];
    for (int q = 0; q < 3; ++q)
      for (int i = 0; i < 33; ++i) {
        D[q][i] = 0;
        // Matrix entries are in units of 1/4096 and count by size, not sign. The three
        // contributions are added as deviations, not as variances.
        for (int x = 0; x < 3; ++x) D[q][i] += mix(std::fabs(ccm[3 * q + x] / 4096.0), v[x][0], v[x][i] - v[x][0]);
      }
    // Just the first luma entry is raised fourfold, which also lifts the interpolated values up to
    // the second level.
    D[0][0] *= 4;
    // Levels past the last one return the last deviation. The levels must rise strictly, since
    // their difference is the divisor.
    auto at = [&](int q, double level) {  // linear between the noise model's levels
      for (int j = 1; j < 33; ++j) {
        double const x0 = Noi::kLevels1024[j - 1], x1 = Noi::kLevels1024[j];
        if (level <= x1) return D[q][j - 1] + (D[q][j] - D[q][j - 1]) * (level - x0) / (x1 - x0);
      }
      return D[q][32];
    };
    // With r6 = 60000 and a luma gain of 255, k is 15300000 >> 7 = 119531; m is cut to 32 bits.
    uint64_t const k = (uint64_t(tn.r6) * lumaGain) >> 7, m = uint32_t(uint64_t(tn.r[1]) * chromaGain);
    for (int i = 0; i < 33; ++i) {
      uint64_t const y = uint64_t(at(0, 32.0 * i) + 0.5);
      // Adding 1 << 25 before the shift by 26 rounds to nearest; the result is then held at
      // 0xFFFF.
      luma[i] = uint16_t(std::min<uint64_t>((y * k + (1u << 25)) >> 26, 0xFFFF));
    }
    uint64_t a[17], b[17];
    for (int j = 0; j < 17; ++j) {
      // The chroma tables are symmetric about entry 8: j = 8 is level 0, j = 3 is 640, and both
      // ends are 1024.
      double const level = 128.0 * std::abs(j - 8);
      a[j] = uint32_t((uint64_t(at(1, level) + 0.5) * m) >> 17);
      b[j] = uint32_t((uint64_t(at(2, level) + 0.5) * m) >> 17);
    }
    for (int i = 0; i < 17; ++i)
      for (int j = 0; j < 17; ++j) cb[i][j] = uint16_t((a[i] + b[j] + 0x8000) >> 16);
    uint64_t const q = 16 * chromaGain;
    // A k of 0 yields threshold 0 instead of a division by zero, and results are held at 255.
    auto byK = [&](uint64_t R) { return uint8_t(std::min<uint64_t>(k ? (q * R / k) >> 7 : 0, 255)); };
    // With a chroma gain of 200, q is 3200, so 5000 gives (16000000 + 65536) >> 17 = 122.
    auto half = [&](uint64_t R) { return uint8_t(std::min<uint64_t>((q * R + 0x10000) >> 17, 255)); };
    t[0] = byK(tn.r[0]), t[1] = byK(tn.r[2]), t[2] = half(tn.r[3]), t[3] = byK(tn.r[4]), t[4] = half(tn.r[5]);
  }
};

TEST_F(CameraNoiProc, NoiseFilterMatchesTheReferenceAtThreeGains) {
  WithEngine([&] {
    NoiseWorld world;
    world.tuning.nf = {{40, 200000, 60, 5000, 80, 7000}, 60000};
    Shadow job("job", nullptr, 1, 0);
    Noi noi("NoiProcDrv", nullptr, &job);
    sBTRGGB16 const wb = {300, 256, 256, 400};
    int16_t const ccm[9] = {6000, -1500, -404, -800, 5400, -504, -100, -1800, 5996};
    struct {
      uint16_t analog;
      uint32_t dg;
    } const cases[] = {{256, 1024}, {1024, 512}, {4096, 2048}};
    for (auto const& c : cases) {
      noi.NFProcess(0x258, false, 255, 200, c.analog, 0, 256, 256, false, false, 256, 256, c.dg, true, &wb, ccm);
      EXPECT_TRUE(world.tuning.lastSel);
      // The request must repeat the gains given to NFProcess above, or the reference would start
      // from a different noise curve.
      CNoiseModel::sRequest r{};
      r.gain0 = 256, r.analogGain = c.analog, r.digitalGain = 256, r.gain3 = 256, r.outputGain = 256;
      std::vector<uint32_t> raw(33);
      ASSERT_EQ(world.noise.GetStdTableByID(0x258, r, Noi::kLevels1024, 33, raw.data(), true), 0);
      NfReference const ref(raw, c.dg, wb, ccm, world.tuning.nf, 255, 200);
      // Within one unit, or 2e-4 of the value (the driver works in single
      // precision on variances near 2^50 at the highest gain).
      auto close = [](int got, int want) { return std::abs(got - want) <= std::max(1, want / 5000); };
      // The driver's own tables are compared before NFApply puts them into the shadow.
      for (int i = 0; i < 33; ++i) ASSERT_TRUE(close(noi.LumaLut()[i], ref.luma[i])) << c.analog << " " << i;
      for (int i = 0; i < 17; ++i)
        for (int j = 0; j < 17; ++j) {
          ASSERT_TRUE(close(noi.CbLut()[i][j], ref.cb[i][j]))
              << c.analog << " " << i << " " << j << ": " << noi.CbLut()[i][j] << " " << ref.cb[i][j];
          ASSERT_EQ(noi.CrLut()[i][j], noi.CbLut()[j][i]);  // Cr is the transpose of Cb
        }
      // The thresholds are integer results, so they must match exactly, without the tolerance used
      // for the tables.
      EXPECT_EQ(std::vector<uint8_t>(noi.Thresholds(), noi.Thresholds() + 5), std::vector<uint8_t>(ref.t, ref.t + 5));
      noi.NFApply();
      EXPECT_EQ(job.TableItem(86, 0, 20), noi.LumaLut()[20]);
      // Tables are stored row by row, 17 to a row, so this is row 3, column 5.
      EXPECT_EQ(job.TableItem(88, 0, 17 * 3 + 5), noi.CbLut()[3][5]);
      EXPECT_EQ(job.TableItem(89, 0, 17 * 3 + 5), noi.CrLut()[3][5]);
      EXPECT_EQ(job.Word(0x405D0), ref.t[1] | uint32_t(ref.t[2]) << 16);
      EXPECT_EQ(job.Word(0x405D4), ref.t[3] | uint32_t(ref.t[4]) << 16);
    }
    // A digital gain of 512 halves the first deviation; of 1024 or more leaves them.
    noi.NFProcess(0x258, false, 255, 200, 1024, 0, 256, 256, false, false, 256, 256, 1024, true, &wb, ccm);
    uint16_t const full = noi.LumaLut()[1];
    noi.NFProcess(0x258, false, 255, 200, 1024, 0, 256, 256, false, false, 256, 256, 4000, true, &wb, ccm);
    EXPECT_EQ(noi.LumaLut()[1], full);
    // The first threshold saturates like the others (it used to wrap to 8 bits);
    // the luma table saturates at 0xFFFF.
    world.tuning.nf = {{100000000, 200000, 100000000, 5000000, 80, 7000}, 65535};
    noi.NFProcess(0x258, false, 255, 255, 4096, 0, 256, 256, false, false, 256, 256, 1024, false, &wb, ccm);
    EXPECT_EQ(noi.Thresholds()[0], 255u);
    EXPECT_EQ(noi.Thresholds()[1], 255u);
    EXPECT_EQ(noi.Thresholds()[2], 255u);
    world.tuning.nf.r6 = 65535;
    world.tuning.nf.r[0] = 0;
    noi.NFProcess(0x258, false, 255, 0, 65535, 0, 256, 256, false, false, 256, 256, 1024, false, &wb, ccm);
    EXPECT_EQ(noi.LumaLut()[32], 0xFFFFu);
    EXPECT_EQ(noi.Thresholds()[0], 0u);  // chroma gain 0
    // Without the tuning's record the last tables stay.
    uint16_t const kept = noi.LumaLut()[32];
    world.tuning.hasNf = false;
    // The gains of 1 would give far smaller tables, so an unchanged last entry proves that nothing
    // was recomputed.
    noi.NFProcess(0x258, false, 1, 1, 256, 0, 256, 256, false, false, 256, 256, 1024, false, &wb, ccm);
    EXPECT_EQ(noi.LumaLut()[32], kept);
  });
}

// Compares the noise tables, the level outputs, the coefficients and the strengths with values
// worked out from the same noise model, then checks a refused slot and the statistics.
TEST_F(CameraNoiProc, TemporalFilterMatchesTheReferenceAtThreeGains) {
  WithEngine([&] {
    NoiseWorld world;
    Shadow job("job", nullptr, 1, 0);
    Noi noi("NoiProcDrv", nullptr, &job);
    struct {
      uint32_t gain, dg;
      uint16_t scale;
      float div;
      bool wide;
      uint32_t L;
    } const cases[] = {{256, 1024, 128, 1.0f, false, 0}, {1024, 512, 200, 2.0f, false, 2}, {4096, 2048, 64, 1.0f, true, 3}};
    for (auto const& c : cases) {
      float levels[5] = {}, weight[1] = {};
      noi.CTFProcess(0, 0, 0, 0, 0, true, false, uint16_t(c.gain), 512, c.gain, 256, false, false, 256, 256, c.dg,
                     false, c.wide, levels, weight, c.div, c.scale);
      CNoiseModel::sRequest r{};
      // The digital gain is divided by div before the model is asked: 512 / 2.0 makes 256 in the
      // second case.
      r.gain0 = 256, r.analogGain = uint16_t(c.gain), r.digitalGain = uint16_t(512 / c.div), r.gain3 = 256,
      r.outputGain = 256;
      std::vector<uint32_t> raw(33);
      ASSERT_EQ(world.noise.GetStdTable(0, r, Noi::kLevels1024, 33, raw.data(), true), 0);
      std::vector<uint64_t> d(33);
      for (int i = 0; i < 33; ++i) {
        d[i] = raw[i];
        // The order of the two truncating steps matters because table 80 is compared exactly. With
        // d = 1001, dg = 512 and scale 200 this order gives 500 and then 781; scaling first would
        // give 782.
        if (c.dg < 1024) d[i] = d[i] * c.dg / 1024;
        d[i] = d[i] * c.scale / 128;
      }
      for (int i = 0; i < 33; ++i) ASSERT_EQ(job.TableItem(80, 0, i), d[i] >> 16) << c.gain << " " << i;
      for (int row = 0; row < 9; ++row)
        for (int col = 0; col < 9; ++col) {
          // Rows take every fourth entry; columns run outward from the centre in steps of 8, so
          // columns 0 and 8 use entry 32 and column 4 uses entry 0.
          double const want = std::floor(d[4 * row] / 65536.0 + d[8 * std::abs(col - 4)] / 65536.0 + 0.5);
          ASSERT_LE(std::abs(double(job.TableItem(81, 0, 9 * row + col)) - want), 1.0) << row << " " << col;
        }
      EXPECT_EQ(job.TableItem(82, 0, 0), 128u);
      EXPECT_EQ(job.TableItem(82, 2, 1), 0u);
      EXPECT_EQ(job.Word(0x40258), c.L);
      // The stride is 8, 2 and 1 for L of 0, 2 and 3, so levels[4] comes from entry 32, 8 or 4.
      uint32_t const stride = 1u << (3 - c.L);
      for (uint32_t j = 1; j < 5; ++j) EXPECT_FLOAT_EQ(levels[j], float(d[j * stride]) / 65536.0f) << c.gain << " " << j;
      // The coefficients from the level the gain picks.
      uint32_t const w = c.wide ? 8 : 0;
      double const g = std::max(c.gain / 256.0, 1.0);
      // A higher gain picks a lower level: gains of 1, 4 and 16 give ceil(5), ceil(1.25) and
      // ceil(0.3125), hence indexes 4, 1 and 0.
      int idx = int(std::ceil(5.0 / g) + 0.5) - 1;
      // A level of zero or less is replaced by 1, since v is a divisor.
      double const v = levels[idx] > 0 ? levels[idx] : 1.0;
      // 16 + 2w is the centre weight plus two side weights for n = 1. With n held between 1 and
      // 15, the products reach at most 240 and 120, below the cap of 255.
      int n = int(9830.4 / (16 + 2 * w) * 64 * 0.2513158 / v + 0.5);
      n = std::min(15, std::max(1, n));
      EXPECT_EQ(job.Word(0x40188), std::min(255u, 16u * n)) << c.gain;
      EXPECT_EQ(job.Word(0x4018C), std::min(255u, n * w)) << c.gain;
      EXPECT_NEAR(weight[0], 9830.4 / (std::min(255u, 16u * n) + 2 * std::min(255u, n * w)), 1e-3);
      // The tuning's strengths of slot 0 (the base's: gain 384 at most).
      uint32_t const sv = std::min(c.gain & 0xFFFF, 384u);
      EXPECT_EQ(job.Word(0x401B4), sv / 8 | (3 * sv / 32) << 8 | (3 * sv / 32) << 16);
      EXPECT_EQ(job.Word(0x401D8), 0x404040u);
      EXPECT_EQ(job.Word(0x40304), 0x20E0u);
      EXPECT_EQ(job.Word(0x4015C) >> 13 & 1, 0u);
    }
    // A slot past the tuning's keeps the strength registers.
    job.WriteRegValue(0x401B4, 0x5A5A5A);
    // Slot 4 is outside the tuning, so the seeded strengths must survive. The call also passes
    // null for both outputs and 0 for the divisor, which the driver has to accept.
    noi.CTFProcess(4, 0, 0, 0, 0, false, false, 256, 256, 256, 256, false, false, 256, 256, 1024, false, false,
                   nullptr, nullptr, 0.0f, 128);
    EXPECT_EQ(job.Word(0x401B4), 0x5A5A5Au);
    // The statistics summary from the table's last entry.
    uint32_t stats[64] = {};
    stats[63] = 0xFE03;
    job.AccessTable(84, stats, 64, 0, 0, true);
    // The summary is read from table 84 in the shadow, so the table must be filled before this
    // call.
    noi.CTFStatProcess(0);
    EXPECT_EQ(std::vector<int16_t>(noi.CTFStatistics(), noi.CTFStatistics() + 6),
              (std::vector<int16_t>{128, 128, -2, 2, -128, 2}));
  });
}

}  // namespace

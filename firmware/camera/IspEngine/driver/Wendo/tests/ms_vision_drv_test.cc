// The multi-scale and vision drivers on a job's shadow: whole changes
// against images by hand (both multi-scale instances, the merge on the
// second only, the per-level kernels with only their two bytes), the
// noise-reduction set-up with its calculators, and the vision
// pre-processing, resizers and key-point detector with their refusals.
#include <cstring>
#include <functional>
#include <vector>

#include "backend_fixture.h"
#include "camera/isp_ms_vision_drv.h"
#include "raw_front_test_support.h"

namespace {

using camera_backend_testing::Image;
using camera_backend_testing::NoiseWorld;
using camera_backend_testing::RegisterSnapshot;
using Shadow = CIspHWRegConfigWendo;

// Gives the tests a common suite name and the WithEngine wrapper of the backend fixture. The tests
// here build their own Shadow inside WithEngine, so no register value is carried from one test to
// the next.
class CameraMsVision : public camera_backend_testing::BackendTest {};

// Stands in for the real calculators: it records what the driver passes and hands back patterns
// that are easy to find again in tables and registers. The two vectors grow with each kernel call,
// so index 0 to 4 is the first set-up and back() is the last level of the latest one.
struct MsCalculators : CRawProcCalculators {
  void CalcMsMBNRinvStdMemValue(float const* d, uint32_t* out, uint32_t strength) override {
    // Overwritten at each call, so got and first describe the latest set-up; check them before
    // starting another one.
    got = strength;
    first = d[10];
    for (uint32_t i = 0; i < 65; ++i) out[i] = 500 + i;
  }
  void Calc5x5Coeff(float a, float b, bool, int8_t* A, int8_t* B, bool) override {
    as.push_back(a), bs.push_back(b);
    // A runs from -4 to 4 and B from 0 down to -8. The negative values show that the driver packs
    // them as single bytes, with no sign bits spilling into the rest of the word.
    for (int j = 0; j < 9; ++j) A[j] = int8_t(j - 4), B[j] = int8_t(-j);
  }
  uint32_t got = 0;
  float first = 0;
  std::vector<float> as, bs;
};

// Sets distinct small values and compares the whole register image, so a write to an unexpected
// place fails as well as a wrong value.
TEST_F(CameraMsVision, MultiScaleConfigurationsByHand) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    CISPMSProcDrvWendo ms("MsProcDrv", nullptr, &job);
    EXPECT_EQ(ms.SectionId(), 23u);
    // Taken after the driver is built, so whatever construction writes is not counted as a change.
    RegisterSnapshot before(job);
    // Width goes to the low half and height to the high half: 4000 is 0xFA0 and 3000 is 0xBB8,
    // giving 0x0BB80FA0 in both instances.
    ms.SetMsProcSrcFrame(4000, 3000);
    // The mode is two bits wide, so 5 (binary 101) arrives as 1 in both instances.
    ms.SetMsProcConfig({5});
    // The word is 1 << 7 | 2 << 5 | 3 << 3 | 1 << 1 with the bypass in bit 0: 0x80 + 0x40 + 0x18 +
    // 2 + 1 = 0xDB.
    ms.SetMsProcMsPYRConfig({{1, 2, 3, 1}}, true);
    // Adds up from the top: 3 << 14 is 0xC000, then bits 13, 11 and 9 give 0x2A00, 5 << 6 gives
    // 0x140 and bits 5, 3 and 1 give 0x2A, in total 0xEB6A with the bypass clear.
    ms.SetMsProcMsMBNRConfig({{1, 0, 1, 0, 1, 5, 3, 1, 0, 1, 0, 1}}, false);
    ms.SetMsProcMsSBSConfig({1, 1}, true);
    ms.SetMsProcMsSBMConfig({1}, false);
    // The centre's halves are 14 bits wide, so 0x4001 loses bit 14 and is stored as 1.
    ms.MsMBNROptCenterSet(0x4001, 5);
    // The negative ends show the storage format: -1 becomes 0xFFFF and -9 becomes 0xFFF7, 16 bits
    // with the upper half of the word zero.
    int16_t const c[9] = {-1, 2, 3, 4, 5, 6, 7, 8, -9};
    ms.MsProcMsMBNRCSC2CoeffSet(c);
    Image const expected = {{0x44000, 0x0BB80FA0}, {0x48000, 0x0BB80FA0}, {0x44004, 1},      {0x48004, 1},
                            {0x44028, 0xDB},       {0x440B0, 0xEB6A},     {0x44468, 7},      {0x48018, 2},
                            {0x44454, 0x00050001}, {0x440FC, 0xFFFF},     {0x44100, 2},      {0x44104, 3},
                            {0x44108, 4},          {0x4410C, 5},          {0x44110, 6},      {0x44114, 7},
                            {0x44118, 8},          {0x4411C, 0xFFF7}};
    EXPECT_EQ(before.Mismatch(expected), "");
    // Turning the bypass on must keep the merge field set earlier: 2 becomes 3.
    ms.MsProcMsSBMBypass(true);
    EXPECT_EQ(job.Word(0x48018), 3u);
    EXPECT_EQ(job.Word(0x44018), 0u);  // the merge lives in instance 1 only
  });
}

// Every field at its full byte: each keeps its own width (the frame size 13
// bits, the mode and pyramid fields 2, M5 3, the other MBNR flags 1 bit,
// M6 from bit 14 up, M7 to M11, S0, S1 and B0 as whole bytes), one write
// each; the bypass operations touch bit 0 only, the merge's in instance 1.
TEST_F(CameraMsVision, MultiScaleFieldsTakeTheirWidths) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    CISPMSProcDrvWendo ms("MsProcDrv", nullptr, &job);
    RegisterSnapshot before(job);
    ms.SetMsProcSrcFrame(0xFFFFFFFF, 0xFFFFFFFF);
    ms.SetMsProcConfig({0xFF});
    // Both halves are cut to 14 bits, which gives 0x3FFF3FFF; the frame size above is cut to 13
    // bits instead.
    ms.MsMBNROptCenterSet(0xFFFF, 0xFFFF);
    // The first conversion starts at 0x440C0, the second at 0x440FC. Nine words from here end at
    // 0x440E0, so the two sets do not overlap.
    int16_t const c[9] = {-1, -2, 3, 4, 5, 6, 7, 8, 9};
    ms.MsProcMsMBNRCSC1CoeffSet(c);
    EXPECT_EQ(before.Mismatch({{0x44000, 0x1FFF1FFF}, {0x48000, 0x1FFF1FFF}, {0x44004, 3},      {0x48004, 3},
                               {0x44454, 0x3FFF3FFF}, {0x440C0, 0xFFFF},     {0x440C4, 0xFFFE}, {0x440C8, 3},
                               {0x440CC, 4},          {0x440D0, 5},          {0x440D4, 6},      {0x440D8, 7},
                               {0x440DC, 8},          {0x440E0, 9}}),
              "");
    // Pairs the index of the one field that is set with the complete word expected from it.
    struct Case {
      uint32_t field, word;
    };
    // The order runs from the top down: field 0 has the highest position, bit 7, and field 3 the
    // lowest, bit 1.
    Case const pyramid[] = {{0, 3u << 7}, {1, 3u << 5}, {2, 3u << 3}, {3, 3u << 1}};
    for (Case const& k : pyramid) {
      // A zeroed record with one field at 0xFF isolates that field. The exact comparison also
      // shows that the bits of the previous round are gone, so the setter replaces its fields and
      // does not add to them.
      sMsProcMsPYRConfig cfg = {};
      cfg.p[k.field] = 0xFF;
      ms.SetMsProcMsPYRConfig(cfg, false);
      EXPECT_EQ(job.Word(0x44028), k.word) << k.field;
    }
    // The fields have to be tried one at a time because the byte-wide ones overlap others: 0xFF in
    // field 7 covers bits 5 to 12, where fields 1 to 5 also have theirs.
    Case const mbnr[] = {{0, 1u << 13},   {1, 1u << 12},     {2, 1u << 11},   {3, 1u << 10},
                         {4, 1u << 9},    {5, 7u << 6},      {6, 0xFFu << 14}, {7, 0xFFu << 5},
                         {8, 0xFFu << 4}, {9, 0xFFu << 3},   {10, 0xFFu << 2}, {11, 0xFFu << 1}};
    for (Case const& k : mbnr) {
      sMsProcMsMBNRConfig cfg = {};
      cfg.m[k.field] = 0xFF;
      ms.SetMsProcMsMBNRConfig(cfg, false);
      EXPECT_EQ(job.Word(0x440B0), k.word) << k.field;
    }
    ms.SetMsProcMsSBSConfig({0xFF, 0}, false);
    EXPECT_EQ(job.Word(0x44468), 0xFFu << 2);
    ms.SetMsProcMsSBSConfig({0, 0xFF}, false);
    EXPECT_EQ(job.Word(0x44468), 0xFFu << 1);
    ms.SetMsProcMsSBMConfig({0xFF}, false);
    EXPECT_EQ(job.Word(0x48018), 0xFFu << 1);
    // The bypasses: bit 0 on and off, the fields kept.
    struct Bypass {
      uint32_t offset;
      std::function<void(bool)> set;
    };
    // The setters are wrapped in closures so that one loop can drive four methods; they refer to
    // ms, which outlives the table.
    Bypass const bypasses[] = {{0x44028, [&](bool on) { ms.MsProcMsPYRBypass(on); }},
                               {0x440B0, [&](bool on) { ms.MsProcMsMBNRBypass(on); }},
                               {0x44468, [&](bool on) { ms.MsProcMsSBSBypass(on); }},
                               {0x48018, [&](bool on) { ms.MsProcMsSBMBypass(on); }}};
    for (Bypass const& b : bypasses) {
      // The seed 0xF0 has bit 0 clear and neighbours set. The snapshot follows the seed, so the
      // sole change allowed is 0xF0 to 0xF1 at this offset, and for the merge a write in instance
      // 0 would fail.
      job.WriteRegValue(b.offset, 0xF0);
      RegisterSnapshot fields(job);
      b.set(true);
      EXPECT_EQ(fields.Mismatch({{b.offset, 0xF1}}), "") << std::hex << b.offset;
      b.set(false);
      EXPECT_EQ(job.Word(b.offset), 0xF0u) << std::hex << b.offset;
    }
  });
}

// Runs the set-up three times with different flags. The first run is checked in full; the later
// two check the strength and the kernel factors, which the flags change.
TEST_F(CameraMsVision, MultiScaleNoiseReductionSetUp) {
  WithEngine([&] {
    NoiseWorld world;
    Shadow job("job", nullptr, 1, 0);
    CISPMSProcDrvWendo ms("MsProcDrv", nullptr, &job);
    MsCalculators calc;
    // Must come before the set-up, because table 93 and the kernel registers are then expected to
    // hold the patterns of this calculator.
    ms.SetCalculators(&calc);
    uint16_t gains[257];
    for (uint32_t i = 0; i < 257; ++i) gains[i] = uint16_t(5000 + i);
    // Fills the source curve in table 56. The set-up has to carry it over to table 94, where the
    // loop below finds the same 257 values.
    job.AccessTable(56, gains, 257, 0, 0, true);
    // Starting from all ones shows which bits the set-up owns: it clears bits 1 to 14 and keeps
    // bit 0, the bypass, and bits 15 up. Setting 0x3C and 6 << 6 then gives 0xFFFF81BD.
    job.WriteRegValue(0x440B0, 0xFFFFFFFF);
    job.WriteRegValue(0x44458, 0xAB00CD00);
    sRawProcNoiseMeta const meta{0x258, true, false, false, {256, 512, 300, 256, 256}};
    // Divided by 128, the first array gives factors 1 to 5 for the levels and the second gives 1
    // throughout, so a mixed-up level shows in the A factor.
    uint16_t const sigmaA[5] = {128, 256, 384, 512, 640}, sigmaB[5] = {128, 128, 128, 128, 128};
    ms.MsMBNRSetup(&meta, 200, sigmaA, sigmaB, 1.0f, 3.0f, 6, 0x12, 0x34, false, true);
    EXPECT_EQ(job.Word(0x440B0), (0xFFFFFFFFu & 0xFFFF8001u) | 0x3Cu | 6u << 6);
    EXPECT_EQ(job.Word(0x44458), 0xAB34CD12u);  // the other bits kept
    EXPECT_EQ(calc.got, 255u);  // 200 x 1.4 held at 255
    std::vector<uint32_t> d(65);
    // Recomputes the driver's noise input with the same scale, 3.0, and compares entry 10 with the
    // one the calculator saw.
    ASSERT_TRUE(RawNoise65(&meta, 3.0f, d.data()));
    EXPECT_FLOAT_EQ(calc.first, float(d[10]));
    EXPECT_EQ(job.TableItem(93, 0, 64), 564u);
    for (uint32_t i = 0; i < 257; ++i) ASSERT_EQ(job.TableItem(94, 0, i), 5000u + i) << i;
    // The kernels: level 0 at 0.9, levels 1-4 boosted by 1.5 and 1.65.
    ASSERT_EQ(calc.as.size(), 5u);
    EXPECT_FLOAT_EQ(calc.as[0], 0.9f);
    EXPECT_FLOAT_EQ(calc.bs[0], 1.1f);
    EXPECT_FLOAT_EQ(calc.as[1], 0.9f * 1.5f * 2.0f);
    EXPECT_FLOAT_EQ(calc.bs[1], 1.65f);
    for (uint32_t i = 0; i < 5; ++i) {
      // A level takes nine words, 36 bytes, with A in the low byte and B from bit 16. For level 2
      // and j = 3 the address is 0x441AC and the word 0x00FD00FF, from A = -1 and B = -3.
      for (uint32_t j = 0; j < 9; ++j)
        ASSERT_EQ(job.Word(0x44158 + 36 * i + 4 * j), uint8_t(j - 4) | uint32_t(uint8_t(-int(j))) << 16) << i << j;
      EXPECT_EQ(job.Word(0x4412C + 4 * i), 0x00060800u);
      EXPECT_EQ(job.Word(0x44140 + 4 * i), 0x00040E00u);
    }
    // These words fill 0x443F4 to 0x44450. The optical centre register follows at 0x44454, so one
    // word too many would overwrite it.
    uint32_t const fixed[24] = {168533, 142360, 171602, 142859, 168818, 142560, 218790, 194980,
                                237967, 209050, 219029, 195451, 275925, 247431, 303393, 274429,
                                276407, 248096, 338279, 308502, 369224, 340650, 338320, 308752};
    for (uint32_t k = 0; k < 24; ++k) EXPECT_EQ(job.Word(0x443F4 + 4 * k), fixed[k]) << k;
    // The 120 inverse-deviation scale words: 24 per level, 1024 apart
    // within a level, 4096 from one level to the next.
    EXPECT_EQ(job.Word(0x44214), 0x20000u);
    EXPECT_EQ(job.Word(0x44218), 0x20400u);
    // Levels overlap in value: word 23 is 0x25C00, while word 24 starts level 1 at 0x21000. The
    // last word is level 4, position 23: 0x20000 + 4 x 0x1000 + 23 x 0x400 = 0x29C00.
    EXPECT_EQ(job.Word(0x44214 + 4 * 24), 0x21000u);
    EXPECT_EQ(job.Word(0x44214 + 4 * 119), 0x29C00u);
    // Unit scale with no boost: x = strength x stdScale.
    ms.MsMBNRSetup(&meta, 100, sigmaA, sigmaB, 1.5f, 0.0f, 1, 0, 0, true, false);
    EXPECT_EQ(calc.got, 150u);
    // Level 4 has the factor 640 / 128 = 5, so A is 5.5 here. Without the unit scale the base is
    // 0.9, and the last run below gives 4.5.
    EXPECT_FLOAT_EQ(calc.as.back(), 1.1f * 640 / 128);
    EXPECT_FLOAT_EQ(calc.bs.back(), 1.1f);
    // Below the limit the 1.4 shows, truncated: 101 x 1.4 = 141.4.
    ms.MsMBNRSetup(&meta, 101, sigmaA, sigmaB, 1.0f, 3.0f, 1, 0, 0, false, false);
    EXPECT_EQ(calc.got, 141u);
    EXPECT_FLOAT_EQ(calc.as.back(), 0.9f * 640 / 128);
  });
}

// Walks through the vision driver and the sub-drivers it owns, with seeded registers where kept
// bits matter.
TEST_F(CameraMsVision, VisionPreProcessingResizersAndKeyPoints) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    CISPVisionStatsDrvWendo vis("VisStatsDrv", nullptr, &job);
    EXPECT_EQ(vis.SectionId(), 29u);
    EXPECT_STREQ(vis.Pipe0Res()->Name(), "ProcPipe0Res");
    EXPECT_EQ(vis.Pipe0Res()->Base(), 0x5C3B0u);
    EXPECT_EQ(vis.KeyRes()->Base(), 0x64124u);
    EXPECT_STREQ(vis.DetKey()->Name(), "VisStatsDrvDetKey");
    EXPECT_STREQ(vis.HueMap()->Name(), "VisStatsDrvHueMap");
    EXPECT_EQ(vis.HueMap()->BlockAddress(), reinterpret_cast<uintptr_t>(job.registerSpace()) + 0x4000);
    // Enables: MMS is not inverted, the others are.
    for (uint32_t o : {0x5C02Cu, 0x5C218u, 0x5C208u, 0x5C3D8u}) job.WriteRegValue(o, 0xFFFFFFFE);
    // Starting with bit 0 clear, PDPEnable(false) sets it, while the true calls for VNF and the
    // table leave it clear. The 31 ones above show that no other bit is touched.
    vis.PDPEnable(false);
    vis.VNFEnable(true);
    vis.GlobalLutConfig(true);
    vis.MMSEnable(true);
    EXPECT_EQ(job.Word(0x5C02C), 0xFFFFFFFFu);
    EXPECT_EQ(job.Word(0x5C218), 0xFFFFFFFEu);
    EXPECT_EQ(job.Word(0x5C208), 0xFFFFFFFEu);
    EXPECT_EQ(job.Word(0x5C3D8), 0xFFFFFFFFu);
    // The seed marks the bits outside the 14-bit width and the 13-bit height. They survive, so the
    // word becomes 0xEBB8CFA0.
    job.WriteRegValue(0x5C000, 0xE000C000);
    sVisionDrvIOConfig const io{4000, 3000, 7};
    vis.InputConfig(&io);
    EXPECT_EQ(job.Word(0x5C000), 0xE000C000u | 4000 | 3000u << 16);
    EXPECT_EQ(job.Word(0x5C004) & 3, 3u);
    job.WriteRegValue(0x5C200, 0xAB000000);
    vis.PreProcessingLumaCoeffSet(1, 2, 3);
    EXPECT_EQ(job.Word(0x5C200), 0xAB030201u);
    // The first argument goes to bits 2 and 3, the second to bits 0 and 1 and the flag to bit 4.
    // The scale factors share the register at bits 8 and 10 and must leave these in place, which
    // gives 0xB19.
    vis.PreProcessingConfig(2, 1, true);
    vis.PreProcessingScaleFactorSet(3, 2);
    EXPECT_EQ(job.Word(0x5C1F8) & 0xFFF, 1u | 2u << 2 | 1u << 4 | 3u << 8 | 2u << 10);
    uint8_t lut[65];
    for (uint32_t i = 0; i < 65; ++i) lut[i] = uint8_t(i * 3);
    vis.GlobalLutMemAccess(lut, 0, 65, true);
    EXPECT_EQ(job.TableItem(119, 0, 64), 192u);
    // From a start index: items 60 to 62 only, read back from there.
    uint8_t const tail[3] = {7, 8, 9};
    uint8_t part[3];
    // The same call reads and writes the table, so it takes a writable buffer and the constants
    // are copied first.
    std::memcpy(part, tail, 3);
    vis.GlobalLutMemAccess(part, 60, 3, true);
    EXPECT_EQ(job.TableItem(119, 0, 59), 177u);
    EXPECT_EQ(job.TableItem(119, 0, 60), 7u);
    EXPECT_EQ(job.TableItem(119, 0, 62), 9u);
    EXPECT_EQ(job.TableItem(119, 0, 63), 189u);
    uint8_t back[2] = {};
    // On a read the start index applies to the table, not to the buffer: item 61 arrives in
    // back[0].
    vis.GlobalLutMemAccess(back, 61, 2, false);
    EXPECT_EQ(back[0], 8u);
    EXPECT_EQ(back[1], 9u);
    // Resizer: 1920 x 1080 to 640 x 360.
    vis.Pipe0Res()->SetupRes(0.0f, 0.0f, 1920.0f, 1080.0f, 640, 360);
    EXPECT_EQ(job.Word(0x5C3B0 + 0x08), 640u | 360u << 16);
    EXPECT_EQ(job.Word(0x5C3B0 + 0x14), 0x30000u);
    EXPECT_EQ(job.Word(0x5C3B0 + 0x18), 0x30000u);
    EXPECT_EQ(job.Word(0x5C3B0 + 0x1C), 0x5555u);
    EXPECT_EQ(job.Word(0x5C3B0 + 0x20), 0x5555u);
    // The origin is kept in eighths, so 2.5 becomes 20. With an output height of 0 the vertical
    // step and its inverse are both written as 0 instead of being divided out.
    vis.KeyRes()->SetupRes(2.5f, 1.0f, 100.0f, 0.0f, 50, 0);  // no height: no vertical step
    EXPECT_EQ(job.Word(0x64124 + 0x0C), 20u);
    EXPECT_EQ(job.Word(0x64124 + 0x18), 0u);
    EXPECT_EQ(job.Word(0x64124 + 0x20), 0u);
    vis.KeyRes()->Enable(false);
    vis.KeyRes()->SetResMode(1, 0);
    EXPECT_EQ(job.Word(0x64124) & 0x31, 0x11u);
    // Key points: out-of-range modes and factors leave their fields.
    CISPVisionDetKeyDrvWendo* key = vis.DetKey();
    job.WriteRegValue(0x64018, 0);
    // The third argument is a signed four-bit field, so -1 is stored as 15. In the next call 4 and
    // 2 are refused, yet the valid 3 beside them is still written.
    key->KeyDetectionConfig(2, 1, -1);
    EXPECT_EQ(job.Word(0x64018), 2u << 4 | 1u << 6 | 15u << 8);
    key->KeyDetectionConfig(4, 2, 3);
    EXPECT_EQ(job.Word(0x64018), 2u << 4 | 1u << 6 | 3u << 8);
    key->SetSubSample(3);
    EXPECT_EQ(job.Word(0x64018) >> 17 & 15, 15u);
    key->SetSubSample(4);
    EXPECT_EQ(job.Word(0x64018) >> 17 & 15, 15u);
    job.WriteRegValue(0x64000, 0xE000C000);
    // The size goes to two registers: 0x64020 is replaced whole, 0x64000 keeps its upper bits.
    key->SrcFrameSet(640, 480);
    EXPECT_EQ(job.Word(0x64020), 640u | 480u << 16);
    EXPECT_EQ(job.Word(0x64000), 0xE000C000u | 640 | 480u << 16);
    uint16_t t[5][5];
    for (uint32_t i = 0; i < 5; ++i)
      for (uint32_t k = 0; k < 5; ++k) t[i][k] = uint16_t(10 * i + k);
    job.WriteRegValue(0x64018 + 0x6C + 16, 0xABCD0000);
    key->DetectThresholdSet(t);
    EXPECT_EQ(job.Word(0x64018 + 0x30 + 8), 21u);          // t[2][1]
    EXPECT_EQ(job.Word(0x64018 + 0x6C + 16), 0xABCD0000u | 44);  // t[4][4], the high half kept
    key->KeyOutDMAEnable(true);
    // The comparison leaves out the low six address bits, so 0x12345678 is expected as 0x12345640.
    key->KeyOutDMAConfig(reinterpret_cast<void const*>(uintptr_t{0x12345678}));
    EXPECT_EQ(job.Word(0x790F4) & 1, 1u);
    EXPECT_EQ(job.Word(0x79104) & 0xFFFFFFC0u, 0x12345640u);
    // Oversized values are cut to the field: 0x801 in 11 bits becomes 1 and 0x85 in 7 bits becomes
    // 5.
    key->ParedGridRegionSet(0x801, 2, 3, 4, 0x85, 6);
    EXPECT_EQ(job.Word(0x64018 + 0x104) & 0x7F7F, 5u | 6u << 8);
    EXPECT_EQ(job.Word(0x64018 + 0xFC) & 0x7FF, 1u);
    uint8_t klut[65];
    for (uint32_t i = 0; i < 65; ++i) klut[i] = uint8_t(200 - i);
    key->GlobalLutMemAccess(klut, 0, 65, true);
    EXPECT_EQ(job.TableItem(122, 0, 0), 200u);
    uint8_t kpart[2] = {1, 2};
    // Two items from 63 end exactly at the last entry, 64; items 62 and 0 must keep the first
    // curve.
    key->GlobalLutMemAccess(kpart, 63, 2, true);
    EXPECT_EQ(job.TableItem(122, 0, 62), 138u);
    EXPECT_EQ(job.TableItem(122, 0, 63), 1u);
    EXPECT_EQ(job.TableItem(122, 0, 64), 2u);
    EXPECT_EQ(job.TableItem(122, 0, 0), 200u);
  });
}

// Every field the vision drivers write, each from a register image of its
// own so that kept bits and the field's edges show: whole writes replace
// the word, field writes keep the bits around them.
TEST_F(CameraMsVision, VisionFieldsByHand) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    CISPVisionStatsDrvWendo vis("VisStatsDrv", nullptr, &job);
    CISPVisionResDrvWendo* res = vis.Pipe0Res();
    CISPVisionDetKeyDrvWendo* key = vis.DetKey();
    // Bases of the pipe 0 resizer and the key-point detector; the case list adds register offsets
    // to them.
    constexpr uint32_t R = 0x5C3B0, D = 0x64018;
    // One case: seed reg with before, run act, and expect exactly after.
    struct Case {
      char const* what;
      uint32_t reg, before;
      std::function<void()> act;
      uint32_t after;
    };
    // A zero bit in a seed marks the field, a one marks a bit to keep. For the resizer source,
    // 0xE000E000 leaves 13 bits per half, so 0x3ABC is cut to 0x1ABC and the kept bits make it
    // 0xFABC. The entries called whole start from all ones instead, and those ones must vanish.
    Case const cases[] = {
        {"pipe 0 frame, whole", 0x5C000, 0xFFFFFFFF, [&] { vis.SetPipe0SrcFrame(0x7ABC, 0x3DEF); }, 0x1DEF3ABC},
        {"offsets", 0x5C1FC, 0xFFFFFF88, [&] { vis.PreProcessingOffsetSet(0xD, 0xE); }, 0xFFFFFFED},
        {"down size and pixel type", 0x5C1F8, 0xFFFFFFE0, [&] { vis.PreProcessingConfig(5, 6, false); },
         0xFFFFFFE6},
        {"resizer source", R + 0x04, 0xE000E000, [&] { res->SetSrcSize(0x3ABC, 0xFDEF); }, 0xFDEFFABC},
        {"resizer on", R, 0xFFFFFFFF, [&] { res->Enable(true); }, 0xFFFFFFFE},
        {"resizer modes", R, 0, [&] { res->SetResMode(3, 2); }, 0x10},
        {"resizer output, whole", R + 0x08, 0xFFFFFFFF, [&] { res->SetupRes(0u, 0u, 0u, 0u, 0u, 0u, 0x3001, 0x2002); },
         0x00021001},
        {"resizer origin, halves away", R + 0x0C, 0, [&] { res->SetupRes(0.0625f, 0.1875f, 8.0f, 8.0f, 8, 8); }, 1},
        {"resizer origin y, halves away", R + 0x10, 0, [&] { res->SetupRes(0.0625f, 0.1875f, 8.0f, 8.0f, 8, 8); }, 2},
        {"resizer steps, whole", R + 0x14, 0xFFFFFFFF,
         [&] { res->SetupRes(0u, 0u, 0xFFFFFFFFu, 0u, 0u, 0u, 1, 1); }, 0x7FFFF},
        {"detector on", D, 0xFFFFFFFF, [&] { key->Enable(true); }, 0xFFFFFFFE},
        {"detector table bypass", D, 0, [&] { key->BypassGlobalLut(true); }, 1u << 14},
        {"grid on", D, 0, [&] { key->ParedGridEnable(true); }, 1u << 16},
        {"detect region x, y", D + 0x14, 0xF000F800, [&] { key->DetectRegionSet(0xFFFF, 0xFFFF, 0, 0); }, 0xFFFFFFFF},
        {"detect region w, h", D + 0x18, 0xFC00FE00, [&] { key->DetectRegionSet(0, 0, 0x1234, 0x5678); },
         0xFE78FE34},
        {"key out shift", D + 0xEC, 0xFFFFFFF0, [&] { key->KeyOutShiftSet(0x1B); }, 0xFFFFFFFB},
        {"key out max", D + 0xF0, 0xFFF00000, [&] { key->KeyOutMaxSet(0xFFFABCDE); }, 0xFFFABCDE},
        {"key line max", D + 0xF4, 0xFFFFF800, [&] { key->KeyLineMaxSet(0xF523); }, 0xFFFFFD23},
        {"grid size", D + 0x100, 0xE000F000, [&] { key->ParedGridRegionSet(0, 0, 0xFABC, 0xFDEF, 0, 0); },
         0xFDEFFABC},
        {"grid origin y", D + 0xFC, 0, [&] { key->ParedGridRegionSet(0, 0x1ABC, 0, 0, 0, 0); }, 0x0ABC0000},
    };
    // The cases share one shadow, but each seeds its own register first, so the order of the list
    // does not matter.
    for (Case const& c : cases) {
      job.WriteRegValue(c.reg, c.before);
      c.act();
      EXPECT_EQ(job.Word(c.reg), c.after) << c.what;
    }
    // Each driver takes the section of its own base; none resets anything.
    EXPECT_EQ(res->Reset(), 0u);
    EXPECT_EQ(key->Reset(), 0u);
    EXPECT_EQ(vis.Reset(), 0u);
    // A null record programs nothing.
    job.WriteRegValue(0x5C000, 0x12345678);
    vis.InputConfig(nullptr);
    EXPECT_EQ(job.Word(0x5C000), 0x12345678u);
  });
}

}  // namespace

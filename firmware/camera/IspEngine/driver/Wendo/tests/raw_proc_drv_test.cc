// The raw-processing driver on a job's shadow: the reset image, the core
// setters' whole changes against images written by hand, the feature
// scaler's sizes and coefficient banks, and the per-frame computations
// (raw noise filter kernels, inverse deviations and STS record at three
// gains against a reference worked out here independently, the radial
// gains, highlight recovery and its detail kernels, the noise-reduction
// tables).
#include <cmath>
#include <cstring>
#include <vector>

#include "backend_fixture.h"
#include "camera/isp_raw_proc_drv.h"
#include "camera/noise_model.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "raw_front_test_support.h"

namespace {

using camera_backend_testing::Image;
using camera_backend_testing::NoiseWorld;
using camera_backend_testing::RegisterSnapshot;
using Shadow = CIspHWRegConfigWendo;
using Raw = CISPRawProcDrvWendo;

// The tests share one shape: inside WithEngine they build a shadow job and a driver over it, call
// the driver, then compare register words and table items with values worked out here. Where a
// RegisterSnapshot is used it is taken after the seeding writes, so its Mismatch reports what the
// calls under test changed. Registers are seeded with bits a setter must keep, or with the
// opposite of what it must write. The per-frame computations are read from the driver's own
// buffers first and checked in registers after an apply call.
class CameraRawProc : public camera_backend_testing::BackendTest {};

// The cast lets a test pass numbers beyond 3 as well. SetFirstPixel keeps the low two bits (6
// becomes 2), while HRDConfig falls back to its identity order from 4 on.
eFEFirstPixelType Fp(uint32_t v) { return static_cast<eFEFirstPixelType>(v); }

TEST_F(CameraRawProc, ResetBuildsTheScalersAndTheBlockDefaults) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    // These writes come before the driver is built, because building it already runs the reset.
    // The marker in the upper halves must survive: 0xABCD0000 becomes 0xABCDFFFF, so the reset may
    // replace the low 16 bits only.
    for (uint32_t o : {0x38038u, 0x3803Cu, 0x38040u, 0x38044u}) job.WriteRegValue(o, 0xABCD0000);
    Raw raw("AlgoCtrlRawProcDrv01", nullptr, &job);
    EXPECT_EQ(raw.SectionId(), 17u);
    EXPECT_STREQ(raw.RawScaleGet(0)->Name(), "RSCL0");
    EXPECT_STREQ(raw.RawScaleGet(1)->Name(), "RSCL1");
    EXPECT_EQ(raw.RawScaleGet(1)->Base(), 0x34000u);
    EXPECT_EQ(raw.BLCGet(1), raw.RawScaleGet(1)->BLCDrv());
    EXPECT_STREQ(raw.WBGDrv()->Name(), "WBG");
    // BlockAddress is a CPU address inside the job's shadow memory, so the register offset is
    // added to the start of the register space before comparing.
    EXPECT_EQ(raw.WBGDrv()->BlockAddress(), reinterpret_cast<uintptr_t>(job.registerSpace()) + 0x38558);
    EXPECT_EQ(raw.LSCDrv()->BlockAddress(), reinterpret_cast<uintptr_t>(job.registerSpace()) + 0x384D8);
    // 4096 is the neutral gain: RNFApply stretches each entry's distance from 4096, so a copy full
    // of 4096 passes through it unchanged.
    for (uint32_t i = 0; i < 257; ++i) ASSERT_EQ(raw.RadialGainCopy()[i], 4096u);
    for (uint32_t o : {0x38038u, 0x3803Cu, 0x38040u, 0x38044u}) EXPECT_EQ(job.Word(o), 0xABCDFFFFu) << std::hex << o;
    EXPECT_EQ(job.Word(0x3402C) & 1, 1u);   // scaler 1's linearisation bypassed
    EXPECT_EQ(job.Word(0x34200) & 1, 1u);   // its black-level gain off
    EXPECT_EQ(job.Word(0x34288) & 1, 1u);   // its phase correction bypassed
    EXPECT_EQ(job.Word(0x30288) & 0x38, 0x38u);
    EXPECT_EQ(job.Word(0x384D8) & 1, 1u);   // lens shading off
    EXPECT_EQ(job.Word(0x3C274), 0x9u);     // feature scaler: bypassed, chroma suppression on, mode 0
    // The block control words: every stage bypassed, the vertical filter plain.
    for (auto [o, v] : Image{{0x3802C, 0x1001}, {0x38054, 0x003F003F}, {0x38238, 0x771}, {0x38268, 1},
                             {0x385E0, 1}, {0x3C04C, 0xFF00}, {0x3C050, 0xFF}, {0x3C1E8, 1}, {0x3C1F8, 1},
                             {0x3CCF8, 1}, {0x3CD34, 0x003F003F}, {0x3CD44, 1}, {0x3002C, 1}, {0x3006C, 1},
                             {0x30A14, 1}, {0x300EC, 1}, {0x3402C, 1}, {0x3406C, 1}, {0x34A14, 1}, {0x340EC, 1}})
      EXPECT_EQ(job.Word(o), v) << std::hex << o;
    // The nine words from 0x3CC7C hold the high-frequency kernel row by row, one signed byte each:
    // 64 in the first entry, and 0xF8, which is -8, in the second and fourth.
    EXPECT_EQ(job.Word(0x3CC7C), 64u);
    EXPECT_EQ(job.Word(0x3CC80), 0xF8u);
    EXPECT_EQ(job.Word(0x3CC88), 0xF8u);
    EXPECT_EQ(job.Word(0x3CC78), 0x80008000u);
    EXPECT_EQ(job.TableItem(70, 0, 64), 128u);
    EXPECT_EQ(job.TableItem(72, 0, 128), 0xFFFFu);
    // The span is what the stores reached.
    EXPECT_EQ(job.section(20).lowest, 0x38000u);
    EXPECT_EQ(job.section(21).lowest, 0x3C000u);
    // The span ends at the sub-band control word. The words from 0x3CD48 to 0x3CD5C, which
    // SBSSetup fills later, lie past what the reset stores.
    EXPECT_EQ(job.section(21).highest, 0x3CD44u);
    // Reset again restores the radial copy.
    uint16_t flat[257];
    for (uint16_t& g : flat) g = 100;
    // Init replaces the driver's own copy of the gains, which is what the reset has to bring back
    // to 4096.
    raw.RNFRadialGainsInit(flat);
    EXPECT_EQ(raw.RadialGainCopy()[10], 100u);
    EXPECT_EQ(raw.Reset(), 0u);
    EXPECT_EQ(raw.RadialGainCopy()[10], 4096u);
  });
}

// Every setter runs against one snapshot, so a stray write by any of them shows up in the single
// comparison at the end. Calls that share a register are judged by their combined result.
TEST_F(CameraRawProc, CoreSettersWriteTheImageByHand) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Raw raw("RawProcDrv", nullptr, &job);
    // The seeds fill the bits the setters do not own. 0x3CB88 starts as 0xE000E000: the 13-bit
    // sizes 1920 (0x780) and 1080 (0x438) go in below the top three bits of each half, giving
    // 0xE438E780.
    for (auto [o, v] : Image{{0x38008, 0xFFFFFFFC}, {0x3C008, 0}, {0x3CB88, 0xE000E000}, {0x3802C, 0xFFFF8001},
                             {0x38048, 0xC000C000}, {0x3CCF8, 0xFFFFFFC1}, {0x3CD44, 0xFFFFFFFD},
                             {0x3CCD0, 0xFFFFFFFF}, {0x3C04C, 0xFFFFFFFF}, {0x3C050, 0xFFFFFFFF}})
      job.WriteRegValue(o, v);
    RegisterSnapshot before(job);
    // The first number is the first pixel, then width and height. A size word carries the height
    // in its upper half: 3000 is 0x0BB8 and 4000 is 0x0FA0, hence 0x0BB80FA0 in both raw scalers.
    sRawProcIOConfig const in{3, 4000, 3000}, out{0, 1920, 1080};
    EXPECT_EQ(raw.IOConfig(&in, &out), 0u);
    raw.RNFConfig(true, false, true, false);
    raw.RNFRadiusScaleSet(9);
    // A centre coordinate has 14 bits. 0x4001 loses bit 14 and is stored as 1, 0x2002 fits, and
    // the two seeded top bits of each half stay, which makes 0xE002C001.
    raw.RNFOptCenterSet(0x4001, 0x2002);
    // The 13 starts at bit 3 (0x68) above the two flags (0x06). With the seeded upper bits kept
    // and bit 0 cleared by the later MBNRBypass(false), the low byte becomes 0xEE.
    raw.MBNRSetup(13, true, true);
    // The first mode goes to the low half and the second to the high half. Zero is stored as 0x3F
    // and nonzero as 0x7F, so (1, 0) gives 0x003F007F.
    raw.MBNRBinningModeSet(1, 0);
    int8_t const nf[3] = {-1, 2, -128};
    // Signed bytes are stored in the low eight bits without sign extension: -1 becomes 0xFF and
    // -128 becomes 0x80. The null second array adds no register to the expected image.
    raw.MBNRNFCoeffSet(nf, nullptr);
    raw.MBNRBypass(false);
    raw.SBSBypass(true);
    int16_t const csc[9] = {-1, 2, -3, 4, -5, 6, -7, 8, 0x7FFF};
    // The coefficients are likewise stored as plain 16-bit patterns, so -7 must read 0xFFF9 and
    // not 0xFFFFFFF9.
    raw.CSCCoefficientsSet(csc);
    raw.CSCBypass(true);
    raw.CSC2Bypass(false);  // the same bit
    raw.DemosaicInit();
    int32_t const bad[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    raw.RNFCoefficientsSet(4, bad);  // no channel 4: nothing
    // The image is complete: a changed word that is not listed is an error. Entries equal to the
    // seeded or reset word, such as 0x38054 and 0x3CCD0, are dropped by Mismatch and only state
    // that the word keeps its value.
    Image const expected = {
        {0x30008, 3},          {0x34008, 3},          {0x3C008, 3},          {0x30000, 0x0BB80FA0},
        {0x34000, 0x0BB80FA0}, {0x3CB88, 0xE438E780}, {0x3802C, 0xFFFF910B}, {0x38054, 0x003F003F},
        {0x38048, 0xE002C001}, {0x3CCF8, 0xFFFFFFEE}, {0x3CD34, 0x003F007F}, {0x3CD08, 0xFF},
        {0x3CD0C, 2},          {0x3CD10, 0x80},       {0x3CD44, 0xFFFFFFFF}, {0x3CCD0, 0xFFFFFFFF},
        {0x3C210, 0xFFFF},     {0x3C214, 2},          {0x3C218, 0xFFFD},     {0x3C21C, 4},
        {0x3C220, 0xFFFB},     {0x3C224, 6},          {0x3C228, 0xFFF9},     {0x3C22C, 8},
        {0x3C230, 0x7FFF},     {0x3C1F8, 0},          {0x3C04C, 0xFF40FF02}, {0x3C050, 0xFFFFF7FF},
        {0x3C154, 0x80008000}, {0x3C158, 192},        {0x3C15C, 0xFF40},     {0x3C160, 0x04040010},
        {0x3C164, 0x00800080}};
    EXPECT_EQ(before.Mismatch(expected), "");
    EXPECT_EQ(job.Word(0x38008), 0xFFFFFFFCu);  // IOConfig leaves core A's first pixel
    // Unlike IOConfig, this call must reach all four blocks, including core A. Only two bits are
    // stored, so 6 arrives as 2.
    raw.SetFirstPixel(Fp(6));
    for (uint32_t o : {0x30008u, 0x34008u, 0x38008u, 0x3C008u}) EXPECT_EQ(job.Word(o) & 3, 2u) << std::hex << o;
    // The 17-bit coefficients read back signed.
    int32_t const c[9] = {-1, 65535, -65536, 0, 1, 2, 3, 4, 5};
    // Channel 3 starts 108 bytes in because a channel takes nine words of four bytes. The values
    // cover both ends of the signed 17-bit range, -65536 and 65535; -1 is stored as 0x1FFFF.
    raw.RNFCoefficientsSet(3, c);
    EXPECT_EQ(job.Word(0x38058 + 108), 0x1FFFFu);
    int32_t back[9] = {};
    // Reading back has to extend the sign from bit 16, otherwise -1 would return as 131071.
    raw.RNFCoefficientsGet(3, back);
    EXPECT_EQ(back[0], -1);
    EXPECT_EQ(back[1], 65535);
    EXPECT_EQ(back[2], -65536);
    EXPECT_EQ(back[8], 5);
  });
}

// The bypass bits, centres, binning words, the raw vertical filter and the
// feature scaler's control and coefficient registers, each against the word
// written by hand (the bits a setter does not own keep their seeded value).
TEST_F(CameraRawProc, BypassesCentresAndFeatureScalerRegistersByHand) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Raw raw("RawProcDrv", nullptr, &job);
    for (auto [o, v] : Image{{0x3802C, 0xFFFF0000}, {0x385E0, 0x12345670}, {0x3002C, 0xF0}, {0x3006C, 0xF1},
                             {0x38054, 0xFFFFFFFF}, {0x3CD30, 0xFFFFFFFF}, {0x3C12C, 0}, {0x38238, 0xFFFFFFFF},
                             {0x3824C, 0xFF}, {0x38260, 0xFF}, {0x38268, 0x10}, {0x3C04C, 0}, {0x3C050, 0xFFFFF8FF},
                             {0x3C1E8, 0x100}, {0x3C274, 0xFFFFFF09}, {0x3CBA0, 0xFF}, {0x3CCA8, 0xFFFFFFF8},
                             {0x3CCB4, 0xFFFFFFF8}, {0x3CCC0, 0xFFFFFFFF}, {0x3CBB4, 0xFFFF0000},
                             {0x3CC7C, 0xFFFFFF00}})
      job.WriteRegValue(o, v);
    RegisterSnapshot before(job);
    raw.RNFBypass(true);
    raw.HRBypass(true);
    raw.SLINBypass(true);
    raw.FPNRBypass(false);
    // Any nonzero mode counts as one: the 5 in the second argument gives 0x7F in the high half and
    // the 0 gives 0x3F in the low half.
    raw.RNFBinningModeSet(0, 5);
    raw.MBNROptCenterSet(0x0123, 0x1234);
    // 0x7FFF is cut to the 14 bits of a centre, 0x3FFF, so it cannot spill into the second
    // coordinate in the upper half.
    raw.DemosaicOptCenterSet(0x7FFF, 1);
    raw.RVFBypass(false);
    sRVFConfig const rvf{1, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The eight coefficients go out as two groups of four, each followed by a word set to zero.
    // Those two words, 0x3824C and 0x38260, are seeded with 0xFF so that the clearing is visible.
    raw.RVFConfig(&rvf);
    raw.HRDBypass(true);
    raw.DemosaicBypass(true);
    raw.DemosaicSetInputSel(3);
    raw.DemosaicRadiusScaleSet(0xA);
    raw.GammaBypass(true);
    raw.FSCLBypass(false);
    // Mode 7 keeps two bits. With the calls around it the control's low byte goes from 0x09 to
    // 0x16: bit 0 clear for no bypass, bits 1 and 2 set for mode 3, bit 3 clear for no chroma
    // suppression, bit 4 set for the dot fix.
    raw.FSCLModeSet(7);
    raw.FSCLChromaSuppressEnable(false);
    raw.FSCLDotFixEnable(true);
    int16_t const hdec[6] = {-8, 0, 72, 128, 72, -1};
    raw.SetFsclHDecCoeff(hdec);
    // The first value lands in the upper half: 0x12345678.
    raw.SetFsclCCGray(0x1234, 0x5678);
    uint16_t mix8[129] = {}, curve[129] = {};
    // The shift field is three bits wide: 15 is stored as 7 here and 11 as 3 in the next call,
    // while the seeded bits above the field stay.
    raw.FsclTargetMixMemAccess(reinterpret_cast<uint8_t*>(mix8), 15, true);
    raw.FsclHFMemAccess(curve, 11, false);  // a read still sets the shift
    raw.FsclLumMemAccess(curve, 8, true);   // 8 keeps its low three bits: 0
    uint16_t dots[33];
    // Descending, distinct values make a shifted or swapped entry visible, which a constant table
    // would hide.
    for (uint32_t k = 0; k < 33; ++k) dots[k] = static_cast<uint16_t>(0xFFFF - k);
    raw.FsclDotDetectLUTAccess(dots, true);
    int8_t hf[3][3] = {{-1, 2, -3}, {4, -5, 6}, {-7, 8, -128}};
    raw.FsclHFCoeffAccess(hf, true);
    uint8_t cs[4][4];
    for (uint32_t k = 0; k < 16; ++k) cs[k / 4][k % 4] = static_cast<uint8_t>(200 + k);
    raw.FsclCSCoeffAccess(cs, true);
    Image expected = {
        {0x3802C, 0xFFFF0001}, {0x385E0, 0x12345671}, {0x3002C, 0xF1},       {0x3006C, 0xF0},
        {0x38054, 0x007F003F}, {0x3CD30, 0xD234C123}, {0x3C12C, 0x00013FFF}, {0x38238, 0xFFFFFAAE},
        {0x3823C, 1},          {0x38240, 2},          {0x38244, 3},          {0x38248, 4},
        {0x3824C, 0},          {0x38250, 5},          {0x38254, 6},          {0x38258, 7},
        {0x3825C, 8},          {0x38260, 0},          {0x38268, 0x11},       {0x3C04C, 0x10001},
        {0x3C050, 0xFFFFFAFF}, {0x3C1E8, 0x101},      {0x3C274, 0xFFFFFF16}, {0x3CB9C, 0xFFF8},
        {0x3CBA0, 0},          {0x3CBA4, 72},         {0x3CBA8, 128},        {0x3CBAC, 72},
        {0x3CBB0, 0xFFFF},     {0x3CC78, 0x12345678}, {0x3CCA8, 0xFFFFFFFF}, {0x3CCB4, 0xFFFFFFFB},
        {0x3CCC0, 0xFFFFFFF8}, {0x3CC7C, 0xFF},       {0x3CC80, 2},          {0x3CC84, 0xFD},
        {0x3CC88, 4},          {0x3CC8C, 0xFB},       {0x3CC90, 6},          {0x3CC94, 0xF9},
        {0x3CC98, 8},          {0x3CC9C, 0x80}};
    // The 33 dot words end at 0x3CC34, the sixteen chroma words follow from 0x3CC38 to 0x3CC74,
    // and the grey word comes next at 0x3CC78. A loop in the driver that ran one entry too far
    // would break its neighbour's expected value.
    for (uint32_t k = 0; k < 33; ++k) expected[0x3CBB4 + 4 * k] = 0xFFFF - k;
    for (uint32_t k = 0; k < 16; ++k) expected[0x3CC38 + 4 * k] = 200 + k;
    EXPECT_EQ(before.Mismatch(expected), "");
    EXPECT_TRUE(raw.IsRNFBypass());
    EXPECT_TRUE(raw.IsHRBypass());
    // The source size goes to the selected raw scaler (and the shared merge
    // size word), the crop size to both cores.
    job.WriteRegValue(0x38000, 0xE000E000);
    RegisterSnapshot sizes(job);
    // The crop width 0x3001 is wider than its 13 bits and is stored as 0x1001. Core A keeps its
    // seeded top bits (0xF001), core B had none (0x1001). Selector 1 sends the source size to the
    // scaler at 0x34000 and leaves the one at 0x30000 alone.
    raw.SrcFrameSizeSet(4000, 3000, 0x3001, 1080, 1);
    EXPECT_EQ(sizes.Mismatch({{0x34000, 0x0BB80FA0}, {0x5FC, 0x0BB80FA0}, {0x38000, 0xE438F001},
                              {0x3C000, 0x04381001}}),
              "");
    // The highlight configuration only widens the written range.
    job.UpdatePartVer(20);  // the span starts empty again
    // With the span emptied just before, lowest and highest both equal to 0x385E0 prove that
    // exactly this word was marked as written, although its value stays the same.
    raw.HRConfigSet(nullptr);
    EXPECT_EQ(job.Word(0x385E0), 0x12345671u);
    EXPECT_EQ(job.section(20).lowest, 0x385E0u);
    EXPECT_EQ(job.section(20).highest, 0x385E0u);
    // The filter off sets the plain mode's bits, leaving its fields.
    raw.RVFConfig(nullptr);
    // The nines must not arrive: the first coefficient register still holds the 1 written earlier.
    // Bit 0 of the control also stays clear, since the plain mode is separate from the bypass.
    sRVFConfig const off{0, {9, 9, 9, 9, 9, 9, 9, 9}};
    raw.RVFConfig(&off);
    EXPECT_EQ(job.Word(0x38238), 0xFFFFFFFEu);
    EXPECT_EQ(job.Word(0x3823C), 1u);
    // Reads give the low bits back and leave the registers.
    job.WriteRegValue(0x3CBB8, 0xABCD0042);
    job.WriteRegValue(0x3CC3C, 0xAB17);
    job.WriteRegValue(0x3CC80, 0xABCDEF80);
    RegisterSnapshot reads(job);
    uint16_t dotBack[33] = {};
    raw.FsclDotDetectLUTAccess(dotBack, false);
    EXPECT_EQ(dotBack[0], 0xFFFFu);
    EXPECT_EQ(dotBack[1], 0x42u);
    EXPECT_EQ(dotBack[32], 0xFFFFu - 32);
    uint8_t csBack[4][4] = {};
    raw.FsclCSCoeffAccess(csBack, false);
    EXPECT_EQ(csBack[0][1], 0x17u);
    EXPECT_EQ(csBack[3][3], 215u);
    int8_t hfBack[3][3] = {};
    raw.FsclHFCoeffAccess(hfBack, false);
    EXPECT_EQ(hfBack[0][0], -1);
    EXPECT_EQ(hfBack[0][1], -128);
    EXPECT_EQ(hfBack[2][2], -128);
    EXPECT_EQ(reads.Mismatch({}), "");
  });
}

// The four scaler banks, the colour conversion's read-back and the tables
// of the plain table setters; the operations of blocks this generation has
// not change a word.
TEST_F(CameraRawProc, CoefficientBanksTablesAndTheOperationsWithoutABlock) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Raw raw("RawProcDrv", nullptr, &job);
    // A member function pointer lets one loop drive all four banks. The banks lie back to back,
    // 144 words or 0x240 bytes each (0x3C288 + 0x240 = 0x3C4C8), so a write past the end of one
    // would land in the next.
    struct Bank {
      void (Raw::*access)(int16_t*, bool);
      uint32_t first;
    };
    Bank const banks[] = {{&Raw::ScalerCoeffYHorzAccess, 0x3C288},
                          {&Raw::ScalerCoeffCHHorzAccess, 0x3C4C8},
                          {&Raw::ScalerCoeffYVertAccess, 0x3C708},
                          {&Raw::ScalerCoeffCHVertAccess, 0x3C948}};
    for (Bank const& b : banks) {
      // Unlike setters that keep foreign bits, a bank write replaces the whole word: the seeded
      // upper half is gone afterwards and -1 reads 0x0000FFFF.
      job.WriteRegValue(b.first, 0xFFFF0000);
      RegisterSnapshot before(job);
      int16_t c[144];
      for (uint32_t k = 0; k < 144; ++k) c[k] = static_cast<int16_t>(-1 - static_cast<int32_t>(k));
      (raw.*b.access)(c, true);
      Image expected;
      for (uint32_t k = 0; k < 144; ++k) expected[b.first + 4 * k] = static_cast<uint16_t>(c[k]);
      EXPECT_EQ(before.Mismatch(expected), "") << std::hex << b.first;
      // The last coefficient is planted directly to show that the read covers all 144 entries,
      // takes only the low half and gives it a sign: 0x8001 is -32767.
      job.WriteRegValue(b.first + 4 * 143, 0x12348001);
      int16_t back[144] = {};
      (raw.*b.access)(back, false);
      EXPECT_EQ(back[0], -1) << std::hex << b.first;
      EXPECT_EQ(back[143], -32767) << std::hex << b.first;
    }
    for (uint32_t k = 0; k < 9; ++k) job.WriteRegValue(0x3C210 + 4 * k, 0xABCD8001 + k);
    int16_t csc[9] = {};
    raw.RsmProcCSC2Get(csc);
    EXPECT_EQ(csc[0], -32767);
    EXPECT_EQ(csc[8], -32759);
    // The array has 1089 entries, at least as many as any table loaded from it here. Its values
    // rise by 7, so checking the last item of a table proves both its length and its alignment.
    uint16_t t[1089];
    for (uint32_t i = 0; i < 1089; ++i) t[i] = static_cast<uint16_t>(7 * i + 1);
    raw.HRInBlendLUTSet(t);
    raw.HRSoftClipLUTSet(t);
    raw.DemosaicRadialGainsSet(t);
    raw.FsclOriMemAccess(t, true);
    EXPECT_EQ(job.TableItem(60, 0, 128), 7u * 128 + 1);
    EXPECT_EQ(job.TableItem(65, 0, 324), 7u * 324 + 1);
    EXPECT_EQ(job.TableItem(68, 0, 256), 7u * 256 + 1);
    EXPECT_EQ(job.TableItem(73, 0, 31), 7u * 31 + 1);
    uint16_t ori[32] = {};
    raw.FsclOriMemAccess(ori, false);
    EXPECT_EQ(ori[31], 7u * 31 + 1);
    RegisterSnapshot before(job);
    // The span is recorded as well, because a call can widen it without changing a word, as
    // HRConfigSet does. These operations must do neither, or the job would cover registers nobody
    // meant to send.
    uint32_t const low = job.section(21).lowest, high = job.section(21).highest;
    raw.DPCRegionSet(), raw.DPCRegionGet(), raw.RNFRegionSet(), raw.RNFRegionGet(), raw.HRLutAccess();
    raw.HFFBypass(true), raw.HFFConfig(), raw.MBNRCSC1CoeffSet(), raw.MBNRCSC2CoeffSet(), raw.SBSConfig();
    raw.DualRsclCropConfig(), raw.LTMCompCoeffAvgYSet(), raw.LTMCompCoeffMaxYSet(), raw.PostLTMLutMemAccess();
    raw.LTMCompWMixLutMemAccess(), raw.PostLTMCSC1CoefficientsSet(), raw.CCFBypass(false), raw.CCFBlockInit();
    raw.CCFProcess(), raw.CCFCoeffGet(), raw.CCFInvStdMemAccess(), raw.CCFOptCenterSet(1, 2);
    raw.CCFRadiusScaleSet(3), raw.CCFRadialGainsSet(t), raw.CCFBinningModeSet(1, 1);
    EXPECT_EQ(raw.Standby(), 0u);
    EXPECT_EQ(before.Mismatch({}), "");
    EXPECT_EQ(job.section(21).lowest, low);
    EXPECT_EQ(job.section(21).highest, high);
  });
}

// The four bypass thresholds go to their registers in the order t1, t0, t3,
// t2; the selector forwarders reach only the scaler they name (1 the second,
// 0 the first); a fifth channel's inverse deviations read the table as a
// whole; the highlight block's reset loads all eight of its tables.
TEST_F(CameraRawProc, ThresholdOrderForwardersByScalerAndTheHighlightTables) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Raw raw("RawProcDrv", nullptr, &job);
    // The marker in the upper halves shows that a threshold replaces only the low 16 bits. The
    // four distinct arguments below then reveal which register each one reaches.
    for (uint32_t o : {0x38038u, 0x3803Cu, 0x38040u, 0x38044u}) job.WriteRegValue(o, 0x5A5A0000);
    RegisterSnapshot thresholds(job);
    raw.RNFBypassThresholdSet(0x1111, 0x2222, 0x3333, 0x4444);
    EXPECT_EQ(thresholds.Mismatch({{0x38038, 0x5A5A2222}, {0x3803C, 0x5A5A1111}, {0x38040, 0x5A5A4444},
                                   {0x38044, 0x5A5A3333}}),
              "");

    // The selector is a yes or no: 7 has to act like 1 and choose the scaler at 0x34000.
    struct {
      uint32_t sel, base, other;
    } const scalers[] = {{1, 0x34000, 0x30000}, {0, 0x30000, 0x34000}, {7, 0x34000, 0x30000}};
    for (auto const& s : scalers) {
      // Both scalers are cleared first. If a bit were already set, setting it again would be no
      // change, Mismatch would drop the expected entry, and a forwarder that did nothing would
      // pass.
      raw.PDCBypass(false, 0), raw.PDCBypass(false, 1);
      raw.PDPBypass(false, 0), raw.PDPBypass(false, 1);
      raw.FHSBypass(false, 0), raw.FHSBypass(false, 1);
      uint32_t const pdc = job.Word(s.base + 0x288), pdp = job.Word(s.base + 0xEC), fhs = job.Word(s.base + 0xA14);
      RegisterSnapshot before(job);
      raw.PDCBypass(true, s.sel);
      raw.PDPBypass(true, s.sel);
      raw.FHSBypass(true, s.sel);
      EXPECT_EQ(before.Mismatch({{s.base + 0x288, pdc | 1}, {s.base + 0xEC, pdp | 1}, {s.base + 0xA14, fhs | 1}}), "")
          << s.sel;
      EXPECT_TRUE(raw.IsPDPBypass(s.sel)) << s.sel;
      EXPECT_FALSE(raw.IsPDPBypass(s.base == 0x30000 ? 1 : 0)) << s.sel;
      EXPECT_EQ(raw.BLCGet(s.sel), raw.RawScaleGet(s.sel)->BLCDrv()) << s.sel;
      EXPECT_EQ(raw.RawScaleGet(s.sel)->Base(), s.base) << s.sel;
      // The fixed-pattern check reads the selected scaler's control word.
      job.WriteRegValue(s.base + 0x288, 0x2000);
      job.WriteRegValue(s.other + 0x288, 0x2001);
      EXPECT_TRUE(raw.IsFPCEnabled(s.sel)) << s.sel;
      // The horizontal scaler's ratio lands in the selected block only.
      job.WriteRegValue(s.other + 0xA80, 0x1234);
      // The ratio is 16.16 fixed point: 4000 / 2000 is 2, stored as 0x20000. The other scaler's
      // marker 0x1234 has to survive.
      raw.FHSConfig(4000, 2000, s.sel);
      EXPECT_EQ(job.Word(s.base + 0xA80), 0x20000u) << s.sel;
      EXPECT_EQ(job.Word(s.other + 0xA80), 0x1234u) << s.sel;
    }
    // The forwarders without a selector are the first scaler's.
    job.WriteRegValue(0x30288, 1);
    job.WriteRegValue(0x34288, 0);
    EXPECT_TRUE(raw.IsPDCBypass());
    raw.ZeroBiasSet(0x1234);
    EXPECT_EQ(job.Word(0x30004) & 0xFFFF, 0x1234u);
    EXPECT_NE(job.Word(0x34004) & 0xFFFF, 0x1234u);

    uint32_t ch0[33], ch1[33];
    for (uint32_t i = 0; i < 33; ++i) ch0[i] = 0x100 + i, ch1[i] = 0x200 + i;
    raw.RNFInverseNoiseDevSet(0, ch0);
    raw.RNFInverseNoiseDevSet(1, ch1);
    uint32_t whole[33] = {}, second[33] = {};
    // Channel 4 is past the four real ones, so the read starts at the beginning of the table and
    // its 33 entries are channel 0's. Entry 32 is therefore 0x100 + 32 = 0x120.
    raw.RNFInverseNoiseDevGet(4, whole);
    raw.RNFInverseNoiseDevGet(1, second);
    EXPECT_EQ(whole[0], 0x100u);
    EXPECT_EQ(whole[32], 0x120u);
    EXPECT_EQ(second[32], 0x220u);

    // Every table of the highlight block's reset, overwritten first.
    uint16_t junk[1089];
    for (uint16_t& v : junk) v = 0x7777;
    // Each row gives the table, its entry count and the value its last entry has after the reset.
    // Entry 0 is zero in all of them, and the rubbish loaded first makes a table that was skipped
    // stand out.
    struct {
      uint32_t table, count, last;
    } const hr[] = {{59, 65, 1023},  {60, 129, 1024}, {61, 129, 1024}, {62, 289, 4095},
                    {63, 289, 4095}, {64, 289, 4095}, {65, 325, 4095}, {66, 1089, 0}};
    for (auto const& t : hr) job.AccessTable(t.table, junk, t.count, 0, 0, true);
    raw.HRBlockInit();
    for (auto const& t : hr) {
      EXPECT_EQ(job.TableItem(t.table, 0, t.count - 1), t.last) << t.table;
      EXPECT_EQ(job.TableItem(t.table, 0, 0), 0u) << t.table;
    }
  });
}

// The reference: the raw noise filter's settings for one frame, worked out
// in double precision from the rules (not from the driver's code).
struct RnfReference {
  // Nine weights of a 3x3 kernel, row by row, that always sum to 16384.
  int32_t kernel[9];
  // A word is a small float holding 65536 / deviation: the exponent in bits 16 to 21 and the
  // fraction below its leading 1 in the low 16 bits.
  uint32_t words[4][33];
  uint8_t gains[8];
  uint32_t count, p3, p11, p12;

  // G is the total gain with 256 meaning 1x, and wb is in the order red, green, blue. The
  // deviations are taken by value because the boost changes the first of them.
  RnfReference(uint32_t sigma, uint8_t strength, uint16_t stsGain, uint64_t G, double const wb[3],
               std::vector<uint32_t> v, bool boost) {
    // Sigma is 16.16 fixed point and so is its square: 0x18000 (1.5) gives 147456, which is 2.25.
    // A sigma below 256 squares to 0; the exponents are then set to 0 instead of dividing, and all
    // weights become equal.
    double const s = std::floor(double(sigma) * sigma / 65536.0);
    // With s as sigma squared these are 1 / s for a corner and 1 / (2s) for an edge, which is
    // distance squared over 2s, as a corner lies at distance squared 2. Both are cut to 16
    // fraction bits before the exponential.
    double const corner = s > 0 ? std::floor(4294967296.0 / s) / 65536.0 : 0.0;
    double const edge = s > 0 ? std::floor(2147483648.0 / s) / 65536.0 : 0.0;
    double const wc = std::floor(std::exp(-corner) * 16384), we = std::floor(std::exp(-edge) * 16384);
    double const total = 4 * wc + 4 * we + 16384;
    int32_t const c = int32_t(std::floor(wc * 16384 / total)), e = int32_t(std::floor(we * 16384 / total));
    // The centre takes whatever rounding down left over, which keeps the sum exact. With nine
    // equal weights the outer ones are 1820 and the centre is 16384 - 8 * 1820 = 1824.
    int32_t const k[9] = {c, e, c, e, 16384 - 4 * (c + e), e, c, e, c};
    std::memcpy(kernel, k, sizeof k);
    // The deviation follows the square root of the white-balance ratio, in units of 1/4096: 600
    // over 256 gives 6270. A green of 0 gives a gain of 0 instead of a division by zero.
    double const rg = wb[1] ? std::floor(std::sqrt(wb[0] / wb[1]) * 4096) : 0;
    double const bg = wb[1] ? std::floor(std::sqrt(wb[2] / wb[1]) * 4096) : 0;
    if (boost) v[0] = uint32_t(std::floor(v[0] * 1.15 + 0.5));
    // y(x) through (1, 1), (8, .75), (64, .5), (512, .25), the end lines extended.
    double const x = double(G) / 256, X[4] = {1, 8, 64, 512}, Y[4] = {1, .75, .5, .25};
    // Only the two inner breakpoints are compared, so a gain below 1x stays on the first line and
    // one above 512x stays on the last. That is how the end lines are extended.
    int seg = x <= 8 ? 0 : x <= 64 ? 1 : 2;
    double const y = Y[seg] + (Y[seg + 1] - Y[seg]) * (x - X[seg]) / (X[seg + 1] - X[seg]);
    // The strength and the gain curve merge into one 16.16 factor. At 1x with strength 40 it is 40
    // * 512 * 95027 / 65536, cut to 29695, or about 0.45.
    double const F = std::floor(double(strength) * 512 * std::floor(y * 95027) / 65536);
    // Channels 0 and 3 are the greens and stay at 1.0; channel 1 is red and channel 2 is blue.
    double const chGain[4] = {4096, rg, bg, 4096};
    for (int ch = 0; ch < 4; ++ch)
      for (int i = 0; i < 33; ++i) {
        double const d = std::floor(chGain[ch] * v[i] / 4096);
        double const sd = std::floor((d * F + 32768) / 65536);
        // A deviation that rounds to 0 has no reciprocal and takes a fixed word instead. This is
        // not the word for strength 0: the driver then stores 0x01F0FFFF, which the edge-case test
        // checks without this reference.
        if (sd == 0) {
          words[ch][i] = 0x001F3FFF;
          continue;
        }
        int exp2 = 0;
        // frexp gives a fraction in [0.5, 1), so doubling it and taking 1 away leaves the part
        // below the leading 1. For sd = 3 the value is 21845.33 = 1.3333 * 2^14, stored as
        // 0x000E5555. A deviation above 65536 gives a negative exponent, kept in six bits.
        double const f = std::frexp(65536.0 / sd, &exp2);  // r = f * 2^exp2, f in [0.5, 1)
        words[ch][i] = uint32_t(std::floor((2 * f - 1) * 65536)) | uint32_t((exp2 - 1) & 0x3F) << 16;
      }
    // STS: y1 flat, y2 and y3 by segment.
    auto lerp = [&](double x0, double y0, double x1, double y1) {
      return std::floor((y0 * (x1 - stsGain) + y1 * (stsGain - x0)) / (x1 - x0));
    };
    double y2, y3;
    if (stsGain <= 256) {
      y2 = 9216, y3 = 87;
    } else if (stsGain >= 4096) {
      // The line continues without a jump: at 4096 it gives 9216 + 1024 = 10240, the end value of
      // the segment below. For 5000 it gives 10692, hence a count of 10.
      y2 = 9216 + std::floor((stsGain * 1024.0 - 2097152) / 2048), y3 = 133;
    } else if (stsGain <= 1024) {
      y2 = 9216, y3 = std::floor(lerp(256, 1393, 1024, 1597) / 16);
    } else if (stsGain <= 2048) {
      y2 = 9216, y3 = std::floor(lerp(1024, 1597, 2048, 2130) / 16);
    } else {
      y2 = lerp(2048, 9216, 4096, 10240), y3 = 133;
    }
    // A neutral gain of 4096 becomes 4096 * 4096 / 2662 = 6302, and over 128 that is 49. Large
    // gains are held at 255, because the cast would wrap otherwise.
    auto byte = [](double g) { return uint8_t(std::min(255.0, std::floor(std::floor(g * 4096 / 2662) / 128))); };
    uint8_t const order[8] = {byte(4096), byte(rg), byte(bg), byte(4096), byte(4096), byte(rg), byte(bg), byte(4096)};
    std::memcpy(gains, order, 8);
    count = std::min(255u, uint32_t(y2) / 1024);
    p3 = uint32_t(y3);
    // The weight climbs from 0 at 1x to 256 at a gain of 6400, and a gain below 1x also takes the
    // full 256. The test for G < 256 must come first, since G is unsigned and the subtraction
    // would wrap.
    double const kk = G < 256 || G - 256 >= 6144 ? 256 : std::floor((G - 256) / 24.0);
    p11 = uint32_t(std::floor((kk * 2662 + (256 - kk) * 4096) / 4096));
    p12 = uint32_t(std::floor((kk * 246 + (256 - kk) * 369) / 4096));
  }
};

// The driver and the reference get the same inputs and their results are compared. The cases lie
// on different segments of the strength curve and the STS curves, with the first-level boost
// switched off in the last.
TEST_F(CameraRawProc, NoiseFilterMatchesTheReferenceAtThreeGains) {
  WithEngine([&] {
    NoiseWorld world;
    Shadow job("job", nullptr, 1, 0);
    Raw raw("RawProcDrv", nullptr, &job);
    uint16_t const wb[3] = {600, 256, 450};
    double const wbd[3] = {600, 256, 450};
    struct Case {
      uint16_t g5, g6;
      uint32_t g7;
      uint16_t sts;
      uint8_t strength;
      bool noBoost;
    } const cases[] = {{256, 256, 256, 200, 40, false},      // 1x: G = 256
                       {1024, 1024, 256, 1500, 120, false},  // 16x
                       {2048, 2048, 1024, 5000, 255, true}};  // 256x, the strength past 88
    for (Case const& c : cases) {
      // The product of three 8.8 gains is brought back to 8.8. The 64-bit start matters: 2048 *
      // 2048 * 1024 is 2^32, which would be 0 in 32 bits; here it gives 65536, or 256x.
      uint64_t const G = (uint64_t{c.g5} * c.g6 * c.g7) >> 16;
      raw.RNFProcess(0x258, false, c.strength, c.sts, c.g5, c.g6, c.g7, 256, 0, wb, 0, 256, false, false, 256,
                     false, false, 0, c.noBoost, false);
      // The request carries only two of the varied gains. g7 enters through G alone, so it moves
      // the strength curve but not the model's deviations.
      CNoiseModel::sRequest r{};
      r.gain0 = 256, r.analogGain = c.g5, r.digitalGain = c.g6, r.gain3 = 256, r.outputGain = 256;
      RnfReference const ref(world.tuning.sigma, c.strength, c.sts, G, wbd,
                             world.Std(r, Raw::kRnfSampleLevels, 33), !c.noBoost);
      // All four channels are held against the one kernel, as the kernel depends on sigma only.
      // White balance and gain show in the deviations.
      for (int ch = 0; ch < 4; ++ch) {
        for (int k = 0; k < 9; ++k) ASSERT_EQ(raw.Coefficients()[ch][k], ref.kernel[k]) << G << " " << ch << " " << k;
        for (int i = 0; i < 33; ++i) {
          uint32_t const got = raw.InverseDeviations()[ch][i], want = ref.words[ch][i];
          // The exponent exactly, the mantissa within one unit (the driver works in single precision).
          ASSERT_EQ(got >> 16, want >> 16) << G << " " << ch << " " << i;
          ASSERT_LE(std::abs(int(got & 0xFFFF) - int(want & 0xFFFF)), 1) << G << " " << ch << " " << i;
        }
      }
      sRNFSTSParam sts{};
      raw.GetSTSParam(&sts);
      EXPECT_EQ(std::vector<uint8_t>(sts.gains, sts.gains + 8), std::vector<uint8_t>(ref.gains, ref.gains + 8)) << G;
      EXPECT_EQ(sts.count, ref.count) << G;
      EXPECT_EQ(sts.p3, ref.p3) << G;
      EXPECT_EQ(sts.p11, ref.p11) << G;
      EXPECT_EQ(sts.p12, ref.p12) << G;
      // Applied: the kernels, the tables of the four channels and the record's registers.
      raw.RNFApply(false, 0);
      int32_t back[9];
      raw.RNFCoefficientsGet(2, back);
      EXPECT_EQ(back[4], ref.kernel[4]);
      uint32_t words[33];
      raw.RNFInverseNoiseDevGet(1, words);
      EXPECT_EQ(words[20], raw.InverseDeviations()[1][20]);
      EXPECT_EQ(job.Word(0x380F0), sts.gains[0] | uint32_t{sts.gains[4]} << 16);
      EXPECT_EQ(job.Word(0x38224), 717u | uint32_t{sts.p3} << 10 | 384u << 20);
      EXPECT_EQ(job.Word(0x3821C), sts.p12 | uint32_t{sts.p11} << 16);
      EXPECT_EQ(job.Word(0x38220), ref.count | 1u << 8);
    }
    // The record's constants as registers.
    EXPECT_EQ(job.Word(0x38218), 25u | 51u << 10 | 104u << 20);
    EXPECT_EQ(job.Word(0x38100), 374u);
    EXPECT_EQ(job.Word(0x38138), (16442u * 3 >> 7) | 7u << 13);
    EXPECT_EQ(job.Word(0x381A8), 0x1FFFu | 2u << 13);
    EXPECT_EQ(job.Word(0x381E0), 64u << 10 | 64u << 20);
    EXPECT_EQ(job.Word(0x38228), 1408u | 384u << 12 | 256u << 22);
    EXPECT_EQ(job.Word(0x38230), 384u | 2u << 13);
    EXPECT_EQ(job.Word(0x3822C), 26u | 256u << 10);
  });
}

TEST_F(CameraRawProc, NoiseFilterEdgeCases) {
  WithEngine([&] {
    NoiseWorld world;
    Shadow job("job", nullptr, 1, 0);
    Raw raw("RawProcDrv", nullptr, &job);
    uint16_t const wb[3] = {256, 256, 256};
    // Strength 0: centre-only kernels, 0x01F0FFFF, gain bytes 49.
    raw.RNFProcess(0x258, false, 0, 256, 256, 256, 256, 256, 0, wb, 0, 256, false, false, 256, false, false, 0,
                   false, false);
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(raw.Coefficients()[ch][4], 16384);
      EXPECT_EQ(raw.Coefficients()[ch][0], 0);
      EXPECT_EQ(raw.InverseDeviations()[ch][32], 0x01F0FFFFu);
    }
    sRNFSTSParam sts{};
    raw.GetSTSParam(&sts);
    for (uint8_t g : sts.gains) EXPECT_EQ(g, 49u);
    // A sigma below 256 squares to 0: every raw weight 1, 1820 around 1824.
    world.tuning.sigma = 255;
    raw.RNFProcess(0x258, false, 10, 256, 256, 256, 256, 256, 0, wb, 0, 256, false, false, 256, false, false, 0,
                   false, false);
    EXPECT_EQ(raw.Coefficients()[0][0], 1820);
    EXPECT_EQ(raw.Coefficients()[0][1], 1820);
    EXPECT_EQ(raw.Coefficients()[0][4], 1824);
    // No tuning service: s = 0x10000.
    world.service.TuningParamUnregister(0);
    raw.RNFProcess(0x258, false, 10, 256, 256, 256, 256, 256, 0, wb, 0, 256, false, false, 256, false, false, 0,
                   false, false);
    double const wc = std::floor(std::exp(-1.0) * 16384), we = std::floor(std::exp(-0.5) * 16384);
    EXPECT_EQ(raw.Coefficients()[0][0], int32_t(std::floor(wc * 16384 / (4 * wc + 4 * we + 16384))));
    // A white-balance green of 0: the red and blue deviations are 0 and take 0x001F3FFF.
    uint16_t const noGreen[3] = {256, 0, 256};
    raw.RNFProcess(0x258, false, 10, 256, 256, 256, 256, 256, 0, noGreen, 0, 256, false, false, 256, false, false,
                   0, false, false);
    EXPECT_EQ(raw.InverseDeviations()[1][5], 0x001F3FFFu);
    EXPECT_EQ(raw.InverseDeviations()[2][5], 0x001F3FFFu);
    EXPECT_NE(raw.InverseDeviations()[0][5], 0x001F3FFFu);
    // STS ends and the gain knee: a total gain of 256 + 6144 or below 256 gives k = 256.
    struct {
      // Here g5 alone sets the total gain, the other two being 1x. The STS gain and the total gain
      // are separate inputs: y3 follows the first, p11 and p12 the second. At 1x they are 256 and
      // 23, at full weight 166 and 15.
      uint16_t sts, g5;
      uint32_t y3, p11, p12;
    } const ends[] = {{100, 256, 87, 256, 23}, {5000, 256, 133, 256, 23}, {256, 6400, 87, 166, 15},
                      {256, 100, 87, 166, 15}};
    for (auto const& e : ends) {
      raw.RNFProcess(0x258, false, 10, e.sts, e.g5, 256, 256, 256, 0, wb, 0, 256, false, false, 256, false, false,
                     0, false, false);
      raw.GetSTSParam(&sts);
      EXPECT_EQ(sts.p3, e.y3) << e.sts << " " << e.g5;
      EXPECT_EQ(sts.p11, e.p11) << e.sts << " " << e.g5;
      EXPECT_EQ(sts.p12, e.p12) << e.sts << " " << e.g5;
    }
    // The radial gains: flat stays 4096; others pulled by 1.25 or 1.375 and
    // kept inside the table's range.
    uint16_t copy[257];
    for (uint16_t& g : copy) g = 4096;
    raw.RNFRadialGainsInit(copy);
    raw.RNFApply(true, 0);
    EXPECT_EQ(job.TableItem(56, 0, 100), 4096u);
    EXPECT_EQ(job.TableItem(68, 0, 100), 4096u);
    // The distance from 4096 is multiplied by 1.25 when the flag is false: 2048 lies 2048 below
    // and moves to 2560 below. Entry 0 would become -1024 and the last 80894, so both are clamped
    // to the 16-bit range.
    copy[0] = 0, copy[1] = 2048, copy[2] = 8192, copy[3] = 65535;
    raw.RNFRadialGainsInit(copy);
    raw.RNFApply(false, 0);
    EXPECT_EQ(job.TableItem(56, 0, 1), 4096u - 2560);
    EXPECT_EQ(job.TableItem(56, 0, 2), 4096u + 5120);
    EXPECT_EQ(job.TableItem(56, 0, 0), 0u);  // 4096 - 5120 held at 0
    EXPECT_EQ(job.TableItem(56, 0, 3), 65535u);
    // The second apply starts again from the stored copy, not from the table just written. The
    // result is one pull by 1.375 (2048 * 1.375 = 2816) and the pulls do not add up from frame to
    // frame.
    raw.RNFApply(true, 0);
    EXPECT_EQ(job.TableItem(56, 0, 1), 4096u - 2816);
    for (uint32_t i = 0; i < 257; ++i) ASSERT_EQ(job.TableItem(68, 0, i), job.TableItem(56, 0, i)) << i;
    // A fifth channel's deviations are ignored.
    uint32_t words[33];
    for (uint32_t& w : words) w = 0xABCD;
    // The write refuses channel 4 even though the read accepts it as the whole table, so a bad
    // channel number cannot overwrite channel 0.
    raw.RNFInverseNoiseDevSet(4, words);
    EXPECT_NE(job.TableItem(57, 0, 0), 0xABCDu);
  });
}

TEST_F(CameraRawProc, HighlightRecoveryByHand) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Raw raw("RawProcDrv", nullptr, &job);
    for (uint32_t k = 0; k < 4; ++k) job.WriteRegValue(0x385FC + 4 * k, 0xFFFFFFFF);
    // The seed marks the bits around the two block-size fields, bits 0 to 8 and 16 to 28. Both
    // fields receive 250 (0xFA) and the marked bits stay, giving 0xE0FAFEFA.
    job.WriteRegValue(0x3860C, 0xE000FE00);
    RegisterSnapshot before(job);
    sHRout out{};
    out.enable = 1, out.limit1 = 0xFFFFFFFF, out.limit2 = 0x12345678, out.width = 4000, out.height = 3000;
    float const gains[3] = {1.5f, 0.8f, 0.5f};
    // The clip levels are the gains times 1023, rounded and held at 1023: 0.8 gives 818, 1.5 is
    // held, and 0.5 gives 512. A limit keeps 29 bits, so 0xFFFFFFFF is stored as 0x1FFFFFFF. The
    // three thirds 0x1555, 0x1556 and 0x1555 sum to exactly 16384.
    raw.HRParamSet(&out, 2.0f, gains, 0.5f, 1023, 0.99f, 8, 6);
    Image const expected = {{0x385E0, 0x00BE0004}, {0x385EC, 818},        {0x385F0, 1023},       {0x385F4, 512},
                            {0x385F8, 818},        {0x385FC, 0xFFFF0000}, {0x38600, 0xFFFF0000}, {0x38604, 0xFFFF0000},
                            {0x38608, 0xFFFF0000}, {0x38664, 0x1555},     {0x38668, 0x1556},     {0x3866C, 0x1555},
                            {0x38624, 2046},       {0x38618, 0x1FFFFFFF}, {0x3861C, 0x12345678}, {0x38610, 0x0FEF9DB2},
                            {0x38614, 0x153F7CEE}, {0x3860C, 0xE0FAFEFA}, {0x38630, 4055},       {0x38620, 29},
                            {0x38674, 1024},       {0x38670, 2048}};
    EXPECT_EQ(before.Mismatch(expected), "");
    EXPECT_EQ(out.clip[0], 818u);
    // The step is (250 - 1) * 2^32 / 3000 to the nearest integer: the last of 250 blocks is
    // reached at the far edge of the picture. The horizontal step uses 4000 in the same way.
    EXPECT_EQ(out.stepV, 356482286);
    EXPECT_EQ(out.blockH, 250u);
    // Just above 0.99 chooses 0x9E; a zero a or b holds the quotients to their fields.
    raw.HRParamSet(&out, 0.0f, gains, 0.0f, 1023, 0.995f, 0, 0);
    EXPECT_EQ(job.Word(0x385E0) >> 16 & 0xFF, 0x9Eu);
    EXPECT_EQ(job.Word(0x38674) & 0xFFFF, 0u);  // 0 / 0
    EXPECT_EQ(job.Word(0x38624) & 0xFFFF, 0xFFFFu);  // 1023 / 0
    EXPECT_EQ(job.Word(0x3860C) & 0x1FFF01FF, 0u);
    // With a block count of 0 the step turns negative and is stored as its two's complement bits.
    EXPECT_EQ(job.Word(0x38610), static_cast<uint32_t>(-1073742));  // (0 - 1) << 32 / 4000
    // Enable 0 only bypasses.
    before.Take();
    out.enable = 0;
    raw.HRParamSet(&out, 2.0f, gains, 0.5f, 1023, 0.5f, 8, 6);
    EXPECT_EQ(before.Mismatch(Image{{0x385E0, 0x009E0005}}), "");
    raw.HRParamSet(nullptr, 2.0f, gains, 0.5f, 1023, 0.5f, 8, 6);
    // The curves' tables.
    uint16_t r[289], g[289], b[289];
    // Three different slopes tell the curves apart, so a swap of red, green or blue between tables
    // 62, 63 and 64 would fail.
    for (uint32_t i = 0; i < 289; ++i) r[i] = uint16_t(i), g[i] = uint16_t(2 * i), b[i] = uint16_t(3 * i);
    raw.HRrcvLUTSet(r, g, b);
    EXPECT_EQ(job.TableItem(62, 0, 288), 288u);
    EXPECT_EQ(job.TableItem(63, 0, 288), 576u);
    EXPECT_EQ(job.TableItem(64, 0, 288), 864u);
    raw.HRBlockInit();
    EXPECT_EQ(job.TableItem(59, 0, 64), 1023u);
    EXPECT_EQ(job.TableItem(62, 0, 288), 4095u);
  });
}

// The configuration's two first flags and the layout argument choose between base kernels, base
// plus fringe, fringe alone, thresholds and control only. The calls share one shadow, so later
// steps also see what earlier ones left.
TEST_F(CameraRawProc, DetailKernelsFollowTheFirstPixel) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Raw raw("RawProcDrv", nullptr, &job);
    // Four 5x5 kernels lie back to back, 25 words or 100 bytes apart. Tap j is row j / 5 and
    // column j % 5, so 12 is the centre and 24 the last corner.
    auto tap = [&](uint32_t k, uint32_t j) { return job.Word(0x38274 + 100 * k + 4 * j); };
    sHRDConfig cfg{};
    cfg.second = 1;
    sBCFPurpleFringeCoeff pf{};
    raw.HRDConfig(&cfg, &pf, Fp(2), false, false, false);
    EXPECT_EQ(job.Word(0x38268), 0x7F81Fu);
    EXPECT_EQ(job.Word(0x38404) & 0x7F7F, 0x4040u);
    EXPECT_EQ(job.Word(0x38410), 0x00180020u);
    EXPECT_EQ(job.Word(0x38414), 0x00010001u);
    // First pixel 2: kernels 2, 3, 0, 1.
    EXPECT_EQ(tap(0, 10), 7u);
    // The weights are products of 7 and 1 taken by row and by column: 49 at the centre, 7 two taps
    // away along one axis, 1 at a corner.
    EXPECT_EQ(tap(0, 12), 49u);
    EXPECT_EQ(tap(0, 20), 1u);
    EXPECT_EQ(tap(0, 0), 0u);
    EXPECT_EQ(tap(1, 24), 1u);
    EXPECT_EQ(tap(1, 14), 7u);
    EXPECT_EQ(tap(2, 0), 1u);
    EXPECT_EQ(tap(2, 2), 7u);
    EXPECT_EQ(tap(3, 4), 1u);
    EXPECT_EQ(tap(3, 14), 7u);
    // Past 3: the identity order; the fringe added when the first byte is set.
    cfg.first = 1;
    for (uint32_t k = 0; k < 4; ++k) pf.kernel[k][12] = uint8_t(250 + k);
    raw.HRDConfig(&cfg, &pf, Fp(4), true, false, false);
    // Bit 0 must be kept from the word before, so the expectation masks the old value 0x7F81F down
    // to its 1. Together with the layout's bits the result is 0x7F9BF.
    EXPECT_EQ(job.Word(0x38268), (0x7F81Fu & 0xFFF80001) | 0x7F9BC | 2);
    EXPECT_EQ(tap(0, 0), 1u);
    // The sum is stored in eight bits and wraps: 49 + 250 = 299 becomes 43.
    EXPECT_EQ(tap(0, 12), uint8_t(49 + 250));
    EXPECT_EQ(tap(3, 24), 1u);
    EXPECT_EQ(job.Word(0x38420), 0x20u);
    EXPECT_EQ(job.Word(0x38428), 0u);
    EXPECT_EQ(job.Word(0x3843C), 0x10u);
    EXPECT_EQ(job.Word(0x3847C), 0u);
    EXPECT_EQ(job.Word(0x38480), 0x10101010u);
    // Fringe only: the fringe kernels plus 64 at the centre.
    cfg.second = 0;
    pf.kernel[1][0] = 5;
    raw.HRDConfig(&cfg, &pf, Fp(0), true, false, false);
    EXPECT_EQ(job.Word(0x38268) & 0x7FFFE, 0x7F9BEu);
    EXPECT_EQ(tap(1, 0), 5u);
    // The 64 at the centre equals the total weight of a base kernel, (7 + 1) squared, so the
    // fringe is added to an untouched pixel. 251 + 64 = 315 wraps to 59.
    EXPECT_EQ(tap(1, 12), uint8_t(251 + 64));
    EXPECT_EQ(tap(1, 2), 0u);
    // Thresholds instead of kernels.
    for (uint32_t k = 0; k < 7; ++k) cfg.low[k] = uint16_t(10 + k), cfg.high[k] = uint16_t(20 + k);
    RegisterSnapshot before(job);
    raw.HRDConfig(&cfg, &pf, Fp(0), false, false, false);
    // The word appears on both sides, so the kept bits always agree. What this tests is that the
    // bits under 0x7F83E read exactly 0x2201C.
    EXPECT_EQ(job.Word(0x38268), (job.Word(0x38268) & 0xFFF807C1) | 0x2201C);
    EXPECT_EQ(job.Word(0x38484), 10u);
    EXPECT_EQ(job.Word(0x3849C), 16u);
    EXPECT_EQ(job.Word(0x384A4), 20u);
    EXPECT_EQ(job.Word(0x384BC), 26u);
    EXPECT_EQ(tap(1, 12), uint8_t(251 + 64));  // no kernel written
    // Both bytes 0 with the fixed layout: the control alone after the layout.
    cfg.first = 0;
    // The fringe may be null here, since with both flags at 0 no kernel is written.
    raw.HRDConfig(&cfg, nullptr, Fp(0), true, false, false);
    EXPECT_EQ(job.Word(0x38268) & 0x7FFFF, 0x7F9BCu | (job.Word(0x38268) & 1));
    raw.HRDConfig(nullptr, nullptr, Fp(1), false, false, false);
  });
}

// Calculators that hand a known bank and record what they were asked.
struct RecordingCalculators : CRawProcCalculators {
  // The ratios are recorded in the order asked. The bank returned belongs to this object and is
  // refilled on each call, so the object must outlive the driver's use of it; -72 to 71 gives
  // values of both signs.
  int16_t const* GetFSCLCoeffs(uint32_t ratio, int8_t& index) override {
    ratios.push_back(ratio);
    index = 3;
    for (uint32_t k = 0; k < 144; ++k) bank[k] = int16_t(k - 72);
    return bank;
  }
  void GetMBNRInvStdScale(uint32_t* three, uint32_t* two) override {
    three[0] = 1, three[1] = 2, three[2] = 3, two[0] = 4, two[1] = 5;
  }
  // The input is only a pointer into the caller's data, so the 65 deviations are copied for
  // comparison later. The output is a plain ramp that is easy to recognise in table 74.
  void CalcMBNRinvStdMemValue(float const* d, uint32_t* out, uint8_t m, uint16_t const*, int16_t const*) override {
    deviations.assign(d, d + 65);
    mode = m;
    for (uint32_t i = 0; i < 65; ++i) out[i] = 1000 + i;
  }
  std::vector<uint32_t> ratios;
  std::vector<float> deviations;
  uint8_t mode = 0;
  int16_t bank[144];
};

TEST_F(CameraRawProc, FeatureScalerSizesBanksAndValues) {
  WithEngine([&] {
    NoiseWorld world;
    Shadow job("job", nullptr, 1, 0);
    Raw raw("RawProcDrv", nullptr, &job);
    RecordingCalculators calc;
    raw.SetCalculators(&calc);
    auto mode = [&] { return job.Word(0x3C274) >> 1 & 3; };
    // Mode 0 needs equal sizes, a zero offset and no force; failing any one of these gives mode 1.
    // The ratios are 16.16 and listed in the order the driver asks for its four banks. The second,
    // for chroma, is halved: 1.5x (0x18000) asks for 0xC000.
    struct {
      uint32_t ox, oy;
      uint16_t inW, inH, outW, outH;
      bool force;
      uint32_t mode, h, v;
      std::vector<uint32_t> ratios;
    } const cases[] = {
        {0, 0, 1920, 1080, 1920, 1080, false, 0, 0x10000, 0x10000, {0x10000, 0x8000, 0x10000, 0x10000}},
        {2, 0, 1920, 1080, 1920, 1080, false, 1, 0x10000, 0x10000, {0x10000, 0x8000, 0x10000, 0x10000}},
        {0, 0, 1920, 1080, 1920, 1080, true, 1, 0x10000, 0x10000, {0x10000, 0x8000, 0x10000, 0x10000}},
        // 10x: the ratios clamp to 4x, the chroma bank takes half the unclamped one.
        {0, 0, 4000, 3000, 400, 300, false, 1, 0x40000, 0x40000, {0x40000, 0x50000, 0x40000, 0x40000}},
        {0, 0, 3, 3, 2, 2, false, 1, 0x18000, 0x18000, {0x18000, 0xC000, 0x18000, 0x18000}},
        {0, 0, 640, 480, 0, 0, false, 1, 0, 0, {0, 0, 0, 0}},
    };
    for (auto const& c : cases) {
      // Clearing first makes the vector comparison cover the number and order of the requests for
      // this case alone.
      calc.ratios.clear();
      raw.SetPictureSize(c.ox, c.oy, c.inW, c.inH, c.outW, c.outH, 0, c.force);
      EXPECT_EQ(mode(), c.mode) << c.inW << " " << c.outW;
      EXPECT_EQ(job.Word(0x3CB94), c.h) << c.inW << " " << c.outW;
      EXPECT_EQ(job.Word(0x3CB98), c.v) << c.inW << " " << c.outW;
      EXPECT_EQ(calc.ratios, c.ratios) << c.inW << " " << c.outW;
      EXPECT_EQ(job.Word(0x3CB8C), c.ox << 16);
      EXPECT_EQ(job.Word(0x3CB88) & 0x1FFF1FFF, c.outW | uint32_t{c.outH} << 16);
    }
    EXPECT_EQ(job.Word(0x3C288), 0xFFB8u);  // -72 in the low half
    EXPECT_EQ(job.Word(0x3C948 + 4 * 143), 71u);
    int16_t back[144];
    raw.ScalerCoeffCHVertAccess(back, false);
    EXPECT_EQ(back[0], -72);
    // Without calculators the banks are left alone.
    raw.SetCalculators(nullptr);
    job.WriteRegValue(0x3C288, 0x1234);
    raw.SetPictureSize(0, 0, 100, 100, 50, 50, 0, false);
    EXPECT_EQ(job.Word(0x3C288), 0x1234u);

    // Dot detection: gain 0 as 1 (2048), 256 -> 128, 1024 -> 64.
    struct {
      uint32_t gain;
      uint16_t dot;
    } const dots[] = {{0, 2048}, {1, 2048}, {256, 128}, {1024, 64}};
    // The threshold is 2048 over the square root of the gain: 256 has root 16 and gives 128, 1024
    // has root 32 and gives 64. Taking 0 as 1 avoids dividing by zero.
    for (auto const& d : dots) {
      raw.FsclProcess(0x258, 1, 0, 0, 0, 2, d.gain);
      EXPECT_EQ(raw.DotDetect()[32], d.dot) << d.gain;
    }
    EXPECT_EQ(job.Word(0x3CB9C), 0xFFF8u);  // the decimation coefficients
    // No record: the tuning values stay (zero); with one they are copied.
    raw.FSCLModeSet(1);
    raw.FsclApply(true);
    EXPECT_EQ(job.Word(0x3CC38), 0u);
    EXPECT_EQ(job.Word(0x3CCB4) & 7, 3u);
    world.tuning.hasFscl = true;
    for (uint32_t k = 0; k < 16; ++k) world.tuning.fscl.chromaSuppress[k] = uint8_t(k + 1);
    for (uint32_t k = 0; k < 129; ++k) world.tuning.fscl.hfCurve[k] = uint16_t(k * 3);
    // The second and sixth arguments must reach the tuning lookup unchanged, so they are given
    // values that cannot be mistaken for defaults.
    raw.FsclProcess(0x258, 7, 0, 0, 0, 9, 256);
    EXPECT_EQ(world.tuning.lastA, 7u);
    EXPECT_EQ(world.tuning.lastE, 9u);
    // The flag alone is not enough to select the built-in values; the mode must be 0 as well. The
    // three applies walk through these combinations, and the last one, mode 0 without the flag,
    // returns to the tuning's first value, 1.
    raw.FsclApply(true);  // mode 1: the tuning's
    EXPECT_EQ(job.Word(0x3CC38 + 4 * 15), 16u);
    EXPECT_EQ(job.TableItem(71, 0, 128), 384u);
    EXPECT_EQ(job.Word(0x3CBB4 + 4 * 32), 128u);
    raw.FSCLModeSet(0);
    raw.FsclApply(true);  // mode 0 and asked: the built-in ones
    EXPECT_EQ(job.Word(0x3CC38), 8u);
    EXPECT_EQ(job.Word(0x3CC38 + 4 * 3), 2u);
    raw.FsclApply(false);
    EXPECT_EQ(job.Word(0x3CC38), 1u);
    // The shift is cut to three bits and written on a read too.
    uint8_t mix[129];
    raw.FsclTargetMixMemAccess(mix, 9, false);
    EXPECT_EQ(job.Word(0x3CCA8) & 7, 1u);
    EXPECT_EQ(mix[5], 128u);
    uint16_t lum[129];
    raw.FsclLumMemAccess(lum, 12, false);
    EXPECT_EQ(job.Word(0x3CCC0) & 7, 4u);
  });
}

TEST_F(CameraRawProc, NoiseReductionTablesAndTheSubBandStage) {
  WithEngine([&] {
    NoiseWorld world;
    Shadow job("job", nullptr, 1, 0);
    Raw raw("RawProcDrv", nullptr, &job);
    RecordingCalculators calc;
    raw.SetCalculators(&calc);
    uint16_t gains[257];
    for (uint32_t i = 0; i < 257; ++i) gains[i] = uint16_t(4096 + i);
    raw.RNFRadialGainsSet(gains);
    // The digital gain 300 and the divisor 3.0 passed below combine to 100, which is why the
    // reference request uses 100. One binning flag is enough to set the quarter-gain request.
    sRawProcNoiseMeta meta{0x258, false, true, false, {256, 512, 300, 256, 256}};
    raw.MBNRConfig(&meta, 2, 0, nullptr, nullptr, 2.0f, 3.0f, 0x1FF, 0x3, false);
    EXPECT_EQ(job.Word(0x3CD00), 0x00020800u);
    // The two masks take eight bits each, the first in the low half: 0x1FF is cut to 0xFF and 3
    // goes to the upper half.
    EXPECT_EQ(job.Word(0x3CD34) & 0x00FF00FF, 0x000300FFu);
    EXPECT_EQ(job.Word(0x3CD1C), 1u);
    EXPECT_EQ(job.Word(0x3CD24), 3u);
    EXPECT_EQ(job.Word(0x3CD2C), 5u);
    EXPECT_EQ(calc.mode, 2u);
    CNoiseModel::sRequest r{};
    r.quarterDigitalGain = true;  // either binning flag
    r.gain0 = 256, r.analogGain = 512, r.digitalGain = 100, r.gain3 = 256, r.outputGain = 256;
    uint16_t levels[65];
    for (uint32_t i = 0; i < 65; ++i) levels[i] = uint16_t(16 * i);
    std::vector<uint32_t> d(65);
    ASSERT_EQ(world.noise.GetStdTableByID(0x258, r, levels, 65, d.data(), true), 0);
    ASSERT_EQ(calc.deviations.size(), 65u);
    // The model's 16.16 deviation is turned into a float and multiplied by the scale argument 2.0
    // before the calculator sees it.
    for (uint32_t i = 0; i < 65; ++i) ASSERT_FLOAT_EQ(calc.deviations[i], 2.0f * float(d[i]) / 65536.0f) << i;
    EXPECT_EQ(job.TableItem(74, 0, 64), 1064u);
    // The gains given to RNFRadialGainsSet must arrive here as they were, without the pull that
    // RNFApply uses.
    for (uint32_t i = 0; i < 257; ++i) ASSERT_EQ(job.TableItem(75, 0, i), 4096u + i) << i;
    // keepDefault leaves 0x3CD00; a zero divisor keeps the input.
    job.WriteRegValue(0x3CD00, 7);
    raw.MBNRConfig(&meta, 2, 1, nullptr, nullptr, 1.0f, 0.0f, 0, 0, false);
    EXPECT_EQ(job.Word(0x3CD00), 7u);

    // The detail noise table from the uniform 33 levels.
    raw.HRDProcess(&meta, 64);
    uint16_t l33[33];
    for (uint32_t i = 0; i < 33; ++i) l33[i] = uint16_t(32 * i);
    // This path takes the digital gain undivided, so the request goes back to 300; the other
    // fields are kept.
    r.digitalGain = 300;
    std::vector<uint32_t> d33(33);
    ASSERT_EQ(world.noise.GetStdTableByID(0x258, r, l33, 33, d33.data(), true), 0);
    for (uint32_t i = 0; i < 33; ++i) {
      // A share of each level's deviation is added to seven times the one at level 0, so the table
      // keeps a floor set by the darkest level. The last 0.5 makes the integer conversion round to
      // nearest.
      float const want = 0.5f * ((float(d33[i]) * 0.195f + 7.0f * float(d33[0])) / 65536.0f) + 0.5f;
      ASSERT_EQ(job.TableItem(58, 0, i), uint32_t(want)) << i;
    }

    // Sub-band stage.
    job.WriteRegValue(0x3CD4C, 0xABCD0000);
    job.WriteRegValue(0x3CD60, 0xFF);  // the access word of table 76
    job.WriteRegValue(0x3CD44, 0xFFFFFFFD);
    job.WriteRegValue(0x3CCD0, 0xFFFFFFFF);
    RegisterSnapshot sbs(job);
    // Bit 0 goes off and bit 1 on in the control (0xD to 0xE), and the word at 0x3CD4C keeps its
    // upper half. The access word seeded for table 76 also changes, but RegisterSnapshot leaves
    // table ports out.
    raw.SBSSetup(false, false, true);
    EXPECT_EQ(sbs.Mismatch({{0x3CD44, 0xFFFFFFFE}, {0x3CCD0, 0xFFFFFFFE}, {0x3CD48, 0x02AB0555}, {0x3CD4C, 0xABCD0155},
                            {0x3CD50, 1}, {0x3CD54, 12}, {0x3CD58, 22}, {0x3CD5C, 32}}),
              "");
    EXPECT_EQ(job.TableItem(76, 0, 34), 0x3FFu);
    raw.SBSBypass(true);
    EXPECT_EQ(job.Word(0x3CD44) & 1, 1u);
    // Demosaic gain adaptation: the curve and the six noise registers cleared.
    for (uint32_t k = 0; k < 6; ++k) job.WriteRegValue(0x3C13C + 4 * k, 0x000A0000 | k);
    uint32_t a[3];
    uint16_t b[3];
    uint8_t c[3];
    raw.DemosaicNoiseStdGet(a, b, c);
    EXPECT_EQ(a[1], 0x000A0001u);
    EXPECT_EQ(b[2], 5u);
    EXPECT_EQ(c[0], 0xAu);
    // The last of the six noise registers is checked after the call to show that the clearing
    // covers the whole run. The curve is then read back through DemosaicGetSettings.
    EXPECT_EQ(raw.DemosaicGainAdaptiveSet(), 0u);
    sRGBProcDemosaicRegSettings got{};
    raw.DemosaicGetSettings(&got);
    EXPECT_EQ(got.curve1[16], 1024u);
    EXPECT_EQ(got.curve1[1], 23u);
    EXPECT_EQ(job.Word(0x3C150), 0u);
    sRGBProcGNUMode2Settings mode2{};
    // The inputs are wider than their fields, so the words show where each is cut: 0x3C060 holds
    // 11 bits and the checked field of 0x3C05C holds 18.
    mode2.first = 0xFFFFFFFF, mode2.curve1[0] = 0xFFFF, mode2.curve2[0] = 0x1234, mode2.last = 1u << 19;
    raw.DemosaicGNUMode2Config(&mode2);
    EXPECT_EQ(job.Word(0x3C060), 0x7FFu);
    EXPECT_EQ(job.Word(0x3C05C) & 0x3FFFF, 0x3FFFFu);
    EXPECT_EQ(job.Word(0x3C04C) >> 22 & 1, 1u);
    // The merge through both scalers.
    sDualRsclMergeConfigInfo info{{1, 2, 3, 4, 5, 6, 7, 8}};
    raw.DualRsclMergeConfig(true, &info);
    EXPECT_EQ(job.Word(0x5F0), 5u | 6u << 16);
    EXPECT_EQ(job.Word(0x5F8), 1u | 2u << 16);
    EXPECT_EQ(job.Word(0x5F4), 7u | 8u << 16);
    EXPECT_EQ(job.Word(0x5FC), 3u | 4u << 16);
    EXPECT_EQ(job.Word(0x5EC), 0x5Du);
    raw.DualRsclMergeConfig(false, &info);
    EXPECT_EQ(job.Word(0x5EC), 0xF0u);
  });
}

}  // namespace

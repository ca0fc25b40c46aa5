// The raw scalers and the phase-detection pixel blocks on a job's shadow:
// each call's whole change to the register image against an image written
// by hand (bits the call does not own poked first, so that keeping them
// shows), the defect-pixel settings with their nibble order and tables,
// the phase-detection correction record, the shared merge registers of
// both scalers, and the scaler's section with its tables reaching a bank.
#include <cstring>

#include "backend_fixture.h"
#include "camera/isp_raw_scale_drv.h"
#include "raw_front_test_support.h"

namespace {

using camera_backend_testing::Image;
using camera_backend_testing::RegisterSnapshot;
using Shadow = CIspHWRegConfigWendo;
using Scaler = CISPRawScaleDrvWendo;

// Adds nothing to the backend fixture, which supplies WithEngine and the hw banks. Each test
// builds its own Shadow and drivers inside WithEngine, so register values and tables do not carry
// over from one test to the next. Function statics do outlive a test, which is why the large
// records are cleared with memset before use.
class CameraRawScale : public camera_backend_testing::BackendTest {};

// Takes a plain int so that the tests can also pass numbers past the four channels, such as 4 for
// an offset and 9 for a curve.
eColorChannel Ch(int c) { return static_cast<eColorChannel>(c); }

TEST_F(CameraRawScale, ResetAndTheSettersWriteTheImageByHand) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    // The section handed to the scaler is the one holding the shared merge registers at 0x5EC, not
    // the one holding the scaler's own block at 0x30000, which is section 15. Both sections are
    // checked at the end of this test.
    uint32_t const section = job.GetSectionIdFromOffset(0x5EC);
    EXPECT_EQ(section, 17u);
    Scaler s("RSCL0", nullptr, &job, section, Scaler::kBase0);
    EXPECT_EQ(s.Index(), 0u);
    EXPECT_EQ(job.Word(0x30288), 0x38u);  // reset: bits 3-5
    EXPECT_EQ(s.PDPDrv()->Base(), 0x300ECu);
    EXPECT_STREQ(s.PDPDrv()->Name(), "PDP");
    EXPECT_STREQ(s.BLCDrv()->Name(), "BLC");
    // BlockAddress is a pointer into the shadow's memory, not a register offset, so the expected
    // value adds the block's offset 0x30200 to the start of the register space.
    EXPECT_EQ(s.BLCDrv()->BlockAddress(), reinterpret_cast<uintptr_t>(job.registerSpace()) + 0x30200);

    // Bits the calls must keep.
    for (auto [o, v] : Image{{0x30000, 0xE000E000}, {0x30004, 0xABCD0000}, {0x30008, 0xFFFFFFFC},
                             {0x3002C, 0x11},       {0x30294, 0xE0000003}, {0x30A14, 0xFF},
                             {0x30A24, 0xFFFFFFFF}, {0x30A28, 0xFFFFFFFF}, {0x30A6C, 0xFFFFFFFF},
                             {0x30A70, 0xFFFFFFFF}, {0x30A74, 0xFFFFFFFF}, {0x30A78, 0xFFFFFFFF},
                             {0x30A7C, 0xFFFFFFFF}, {0x30A84, 0xFFFFFFFF}})
      job.WriteRegValue(o, v);
    // The snapshot has to come after the pokes. Taken earlier, it would count every poked word as
    // a change and the expected image would have to list them all.
    RegisterSnapshot before(job);
    // The operations reached through the base's slots.
    CISPRawScaleDrv& d = s;
    sRawProcIOConfig const in{2, 4000, 3000}, out{0, 0, 0};
    EXPECT_EQ(d.IOConfig(&in, &out), 0u);
    // Width and height each fill 13 bits of their half-word: 4000 is 0xFA0 and 3000 is 0xBB8. The
    // poked 0xE000 above each field stays, which gives 0xEBB8EFA0.
    EXPECT_EQ(job.Word(0x30000), 0xEBB8EFA0u);
    d.SetSrcSize(4032, 3024);
    d.ZeroBiasSet(0x9234);
    // The offset is stored as 17-bit two's complement, so -5 becomes 0x20000 - 5 = 0x1FFFB.
    // Channel 1 is at 0x3003C and channel 3 at 0x30044, one word per channel.
    d.SLinOffsetInSet(Ch(1), -5);
    d.SLinOffsetInSet(Ch(3), 9);  // the last channel with one
    d.SLinOffsetInSet(Ch(4), 7);  // no register: nothing
    d.SlinEnable(true);
    d.FPNRBypass(true);
    // Only the middle of the address lands in 0x30294. Bits 0 and 28 of 0x12345679 are dropped,
    // leaving 0x02345678, and the poked 0xE0000003 is kept around it: 0xE234567B.
    d.DPCInputStaticTableConfig(0x12345679);
    // The output address keeps its low 25 bits, so 0x7654321 is stored as 0x1654321.
    d.DPCOutputConfig(0x7654321);
    sRawProcDPCPluvConfig const flags{1u | 1u << 2 | 1u << 5 | 0x3Fu << 10 | 5u << 17};
    // The flags do not keep their positions: the 5 put at flag bit 17 shows up at bit 19 of
    // 0x30288, as 0x280000. The order of calls matters here, because bits 3 and 4, set by the
    // reset, are clear in the final word 0x280FE7.
    d.DPCConfig(&flags);
    // The ratio is input over output in 16.16, so 4000 / 2000 gives 0x20000 at 0x30A80, and the
    // output width 2000 goes to 0x30A68 as 0x7D0. Words poked with ones, such as 0x30A6C to
    // 0x30A7C, must read zero afterwards.
    d.FHSConfig(4000, 2000);
    // The four sizes are packed in pairs with the second value in the upper half: 200 over 100
    // gives 0x00C80064 at 0x5F0, and 400 over 300 gives 0x0190012C at 0x5F8.
    d.MergeConfig(true, 100, 200, 300, 400, false);
    // The image is the sum of all the calls since the snapshot, not of the last one. 0x30000
    // therefore holds the 4032 by 3024 of SetSrcSize, which replaced the size from IOConfig.
    Image const expected = {
        {0x30000, 0xEBD0EFC0}, {0x30004, 0xABCD9234}, {0x30008, 0xFFFFFFFE}, {0x3002C, 0x10},
        {0x3003C, 0x1FFFB},    {0x30044, 9},          {0x3006C, 1},          {0x30288, 0x280FE7},   {0x30294, 0xE234567B},
        {0x30298, 0x1654321},  {0x30A14, 0xEE},       {0x30A18, 0x800},      {0x30A1C, 0x800},
        {0x30A20, 0xFC00},     {0x30A24, 0},          {0x30A28, 0},          {0x30A2C, 0x800},
        {0x30A30, 0x800},      {0x30A34, 0xFC00},     {0x30A40, 0x800},      {0x30A44, 0x800},
        {0x30A48, 0xFC00},     {0x30A54, 0x800},      {0x30A58, 0x800},      {0x30A5C, 0xFC00},
        {0x30A68, 0x7D0},      {0x30A6C, 0},          {0x30A70, 0},          {0x30A74, 0},
        {0x30A78, 0},          {0x30A7C, 0},          {0x30A80, 0x20000},    {0x30A84, 0},
        {0x5EC, 0x5D},         {0x5F0, 0x00C80064},   {0x5F8, 0x0190012C}};
    EXPECT_EQ(before.Mismatch(expected), "");
    // The shadow tracks the lowest and highest offset written in each section. A register added
    // outside 0x30000 to 0x30A84, or outside 0x5EC to 0x5F8, would widen these bounds.
    EXPECT_EQ(job.section(15).lowest, 0x30000u);
    EXPECT_EQ(job.section(15).highest, 0x30A84u);
    EXPECT_EQ(job.section(17).lowest, 0x5ECu);
    EXPECT_EQ(job.section(17).highest, 0x5F8u);
  });
}

TEST_F(CameraRawScale, DefectPixelSettingsGoToTheTablesAndTheNibbles) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Scaler s0("RSCL0", nullptr, &job, 17, Scaler::kBase0);
    Scaler s1("RSCL1", nullptr, &job, 17, Scaler::kBase1);
    sRawProcDPCPluvSettings st{};
    // Table, channel and index are all encoded in the value: table 3, channel 2, item 17 holds
    // 3217. A swapped table or channel therefore reads back as a different number.
    for (uint32_t t = 0; t < 6; ++t)
      for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t i = 0; i < 33; ++i) st.tables[t][c][i] = static_cast<uint16_t>(1000 * t + 100 * c + i);
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t i = 0; i < 33; ++i) st.table7[c][i] = static_cast<uint16_t>(7000 + 100 * c + i);
    // The last entry of t3 is wider than a nibble on purpose of the check below: 0x1C must be cut
    // to 0xC and not spill into the bits above.
    uint8_t const t1[4] = {1, 2, 3, 4}, t2[4] = {5, 6, 7, 8}, t3[4] = {9, 10, 11, 0x1C};
    std::memcpy(st.t1, t1, 4), std::memcpy(st.t2, t2, 4), std::memcpy(st.t3, t3, 4);
    // The levels start at -10 so that negative values are covered. They are stored in 12 bits,
    // which makes the first one 0xFF6.
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t k = 0; k < 24; ++k) st.levels[c][k] = static_cast<int16_t>(24 * c + k) - 10;
    uint8_t const k[7] = {1, 2, 3, 4, 5, 6, 16};
    std::memcpy(st.k, k, 7);
    for (Scaler* s : {&s0, &s1}) {
      uint32_t const b = s->Base();
      RegisterSnapshot before(job);
      s->DPCConfigSettings(&st);
      // Each word from 0x41C on packs t3, t1 and t2 of one channel, highest nibble first: 9, 1, 5
      // gives 0x915. The k values are not in index order: k[0], k[2], k[1] make 0x132 and k[3],
      // k[5], k[4] make 0x465. k[6] has a register of its own and is stored whole, as 16.
      Image expected = {{b + 0x41C, 0x915}, {b + 0x420, 0xA26}, {b + 0x424, 0xB37}, {b + 0x428, 0xC48},
                        {b + 0x468, 0x132}, {b + 0x46C, 0x465}, {b + 0x444, 16}};
      for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t n = 0; n < 24; ++n) expected[b + 0x29C + 0x60 * c + 4 * n] = (24 * c + n - 10) & 0xFFFu;
      EXPECT_EQ(before.Mismatch(expected), "") << std::hex << b;
      // The six tables take consecutive ids, 29 to 34 for scaler 0 and 45 to 50 for scaler 1. The
      // seventh follows at first + 6, so scaler 1's ids are scaler 0's plus 16.
      uint32_t const first = b == Scaler::kBase0 ? 29 : 45;
      for (uint32_t t = 0; t < 6; ++t)
        for (uint32_t c = 0; c < 4; ++c)
          for (uint32_t i : {0u, 17u, 32u}) ASSERT_EQ(job.TableItem(first + t, c, i), 1000 * t + 100 * c + i);
      for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(job.TableItem(first + 6, c, 32), 7032 + 100 * c);
    }
    EXPECT_EQ(s0.IsDPCEnabled(), true);  // reset bit 4 set, bit 0 clear
  });
}

TEST_F(CameraRawScale, EnablesAddressesCountersAndTheSharedMergeControl) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Scaler s0("RSCL0", nullptr, &job, 17, Scaler::kBase0);
    Scaler s1("RSCL1", nullptr, &job, 17, Scaler::kBase1);
    // A zero address only clears the enable bits.
    job.WriteRegValue(0x30294, 0x0ABCDEF0);
    job.WriteRegValue(0x30298, 0x0123456);
    job.WriteRegValue(0x30288, 0xE);
    RegisterSnapshot before(job);
    s0.DPCInputStaticTableConfig(0);
    s0.DPCOutputConfig(0);
    // Both address registers must keep their old values, 0x30294 and 0x30298 alike. They are
    // absent from the expected image, so a write of zero to either would be reported.
    EXPECT_EQ(before.Mismatch((Image{{0x30288, 0}})), "");
    s0.DPCOutputConfig(0x3000004);
    // The snapshot still dates from before the two clearing calls, so the image lists the total
    // change since then. Of 0x3000004 only the low 25 bits are stored, 0x1000004, and bit 3 is the
    // output enable.
    EXPECT_EQ(before.Mismatch((Image{{0x30288, 8}, {0x30298, 0x1000004}})), "");
    job.WriteRegValue(0x30288, 0);
    s0.DynamicDPCOutputConfig(true, 0x2000001);
    EXPECT_EQ(job.Word(0x30288), 8u);
    // Bit 25 of 0x2000001 falls outside the 25-bit address field, so just the 1 remains.
    EXPECT_EQ(job.Word(0x30298), 1u);
    // The disable clears bits 1, 4, 5, 9-11 and 20 only.
    job.WriteRegValue(0x30288, 0xFFFFFFFF);
    s0.DPCDisable();
    EXPECT_EQ(job.Word(0x30288), 0xFFEFF1CDu);
    // FPC and DPC states.
    struct {
      uint32_t control;
      bool fpc, dpc;
    } const states[] = {{0x2000, true, false}, {0x2001, false, false}, {0x10, false, true}, {0x11, false, false}};
    // Bit 0 is the common bypass and overrides both enables. Bit 13 (0x2000) counts as FPC enabled
    // and bit 4 (0x10) as DPC enabled only while bit 0 is clear.
    for (auto const& st : states) {
      job.WriteRegValue(0x30288, st.control);
      EXPECT_EQ(s0.IsFPCEnabled(), st.fpc) << st.control;
      EXPECT_EQ(s0.IsDPCEnabled(), st.dpc) << st.control;
      EXPECT_EQ(s0.IsPDCBypass(), (st.control & 1) != 0);
    }
    s0.PDCBypass(true);
    EXPECT_FALSE(s0.IsFPCEnabled());
    // The counters keep 24 bits.
    for (uint32_t k = 0; k < 4; ++k) job.WriteRegValue(0x30478 + 4 * k, 0xFF000000 | (k + 1) << 4);
    uint32_t a = 0, b = 0, c = 0, d = 0;
    s0.DPCDefectivePixelCountGet(&a, &b, &c, &d);
    EXPECT_EQ(a, 0x10u);
    EXPECT_EQ(b, 0x20u);
    EXPECT_EQ(c, 0x30u);
    EXPECT_EQ(d, 0x40u);
    // All four outputs may be null; the call must then return without storing anything.
    s0.DPCDefectivePixelCountGet(nullptr, nullptr, nullptr, nullptr);
    // Off writes only the merge control; scaler 1's sizes beside scaler 0's,
    // its control the same shared register.
    before.Take();
    s0.MergeConfig(false, 1, 2, 3, 4, false);
    EXPECT_EQ(before.Mismatch((Image{{0x5EC, 0xF0}})), "");
    before.Take();
    // Scaler 1 has its own size words at 0x5F4 and 0x5FC, one word after scaler 0's. The sizes
    // keep 13 bits, so 0x2001 is stored as 1.
    s1.MergeConfig(true, 0x2001, 2, 3, 4, false);
    EXPECT_EQ(before.Mismatch((Image{{0x5EC, 0x5D}, {0x5F4, 0x00020001}, {0x5FC, 0x00040003}})), "");
    // The scalers' own blocks lie 0x4000 apart, but the merge control does not follow that step. A
    // write to 0x5EC + 0x4000 would mean the base offset had been added to a shared register.
    EXPECT_EQ(job.Word(0x45EC), 0u);
    before.Take();
    s1.SetSrcSize(640, 480);
    // Setting the source size also refreshes this scaler's merge size at 0x5FC. Both words hold
    // 480 over 640, 0x01E00280.
    EXPECT_EQ(before.Mismatch((Image{{0x34000, 0x01E00280}, {0x5FC, 0x01E00280}})), "");
    // The bypass bits.
    s1.SLINBypass(true);
    EXPECT_EQ(job.Word(0x3402C) & 1, 1u);
    s1.SlinEnable(true);
    EXPECT_EQ(job.Word(0x3402C) & 1, 0u);
    s1.FHSBypass(true);
    EXPECT_EQ(job.Word(0x34A14), 1u);
    // The output width in 13 bits and the 16.16 ratio rounded half up.
    struct {
      uint16_t in, out;
      uint32_t width, ratio;
    } const scales[] = {
        {4000, 0, 0, 0},                 // no output width: ratio 0
        {0xFFFF, 1, 1, 0xFFFF0000},      // 0xFFFF << 17 passes 32 bits
        {2, 3, 3, 0xAAAB},               // 0xAAAA.A rounds up
        {0x4000, 0x3001, 0x1001, 0x1554E},  // a width past 13 bits
    };
    for (auto const& f : scales) {
      // The ratio is taken from the full output width, not from the 13 bits stored. For 0x3001 the
      // width register gets 0x1001, yet the ratio is 0x4000 * 65536 / 0x3001, about 87374.2, hence
      // 0x1554E. An output of 0 must be caught before the division.
      s1.FHSConfig(f.in, f.out);
      EXPECT_EQ(job.Word(0x34A68), f.width) << f.in << " " << f.out;
      EXPECT_EQ(job.Word(0x34A80), f.ratio) << f.in << " " << f.out;
    }
  });
}

TEST_F(CameraRawScale, TheCurvesGoToTheScalersOwnTablesAndAForeignBaseSkipsThem) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Scaler s0("RSCL0", nullptr, &job, 17, Scaler::kBase0);
    Scaler s1("RSCL1", nullptr, &job, 17, Scaler::kBase1);
    Scaler other("RSCLX", nullptr, &job, 17, 0x38000);
    uint32_t curve[257];
    for (uint32_t i = 0; i < 257; ++i) curve[i] = 4 * i + 1;
    s0.SLinMemAccess(Ch(2), curve, 0, 257, true);
    // Item 256 is the last of the 257, with the value 4 * 256 + 1 = 1025. The next check shows
    // that channel 1 of the same table was left alone.
    EXPECT_EQ(job.TableItem(24, 2, 256), 1025u);
    EXPECT_EQ(job.TableItem(24, 1, 256), 0u);
    for (uint32_t i = 0; i < 257; ++i) curve[i] = 7;
    s1.SLinMemAccess(Ch(9), curve, 0, 257, true);  // past the channels: every set
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(job.TableItem(40, c, 100), 7u);
    uint32_t back[257] = {};
    // With the last argument false the same call reads the table into the buffer: item 10 is 4 *
    // 10 + 1 = 41. It still finds scaler 0's curve after scaler 1's was written, so the two tables
    // are separate.
    s0.SLinMemAccess(Ch(2), back, 0, 257, false);
    EXPECT_EQ(back[10], 41u);
    // A base that is neither scaler's writes registers but no tables.
    for (uint32_t i = 0; i < 257; ++i) curve[i] = 99;
    other.SLinMemAccess(Ch(0), curve, 0, 257, true);
    sRawProcDPCPluvSettings st{};
    st.tables[0][0][0] = 55;
    other.DPCConfigSettings(&st);
    // These are the first items of the earlier curves, 1 for scaler 0 and 7 for scaler 1. The 99
    // and the 55 sent through the foreign base must not turn up in either scaler's tables.
    EXPECT_EQ(job.TableItem(24, 2, 0), 1u);
    EXPECT_EQ(job.TableItem(40, 0, 0), 7u);
    EXPECT_EQ(job.TableItem(29, 0, 0), 0u);
    EXPECT_EQ(job.TableItem(45, 0, 0), 0u);
    EXPECT_EQ(job.Word(0x38444), 0u);
    EXPECT_EQ(job.Word(0x38468), 0u);
  });
}

TEST_F(CameraRawScale, PhaseCorrectionRecordByHand) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Scaler s("RSCL0", nullptr, &job, 17, Scaler::kBase0);
    // Both control words start with every bit set, so the expected values show which bits the call
    // clears as well as which it leaves alone.
    job.WriteRegValue(0x30288, 0xFFFFFFFF);
    job.WriteRegValue(0x3028C, 0xFFFFFFFF);
    // The phase-detection code's record, its fields at their places.
    static PDAF::ISP::PDC p;
    std::memset(&p, 0, sizeof p);
    p.fpx.At(0) = 0x5;         // flag byte E
    p.fpc.At(0) = 0x4FF346;    // flag word F
    p.afe.At(0) = 0x7B;        // configuration byte G
    // At takes byte offsets. The 1296 words run from byte 4 to 5184, and the next field follows at
    // 5188.
    for (uint32_t i = 0; i < 1296; ++i) p.fpx.At(4 + 4 * i) = 3 * i;
    p.fpx.At(5188) = 0x111;
    for (uint32_t k = 0; k < 3; ++k) p.fpx.At(5192 + 4 * k) = 0x900 + k;
    for (uint32_t i = 0; i < 33; ++i) p.fpc.At(4 + 4 * i) = 1000 + i;
    for (uint32_t a = 0; a < 4; ++a)
      for (uint32_t k = 0; k < 25; ++k) p.fpc.At(136 + 100 * a + 4 * k) = 100 * a + k + 1;
    p.fpc.At(536) = 0x8E;
    p.fpc.At(540) = 0xF4, p.fpc.At(544) = 0x914;
    for (uint32_t k = 0; k < 5; ++k) p.fpc.At(548 + 4 * k) = 0x930 + k;
    for (uint32_t k = 0; k < 7; ++k) p.afe.At(4 + 4 * k) = 0x944 + k;
    for (uint32_t r = 0; r < 4; ++r)
      for (uint32_t c = 0; c < 4; ++c) p.afe.At(32 + 16 * r + 4 * c) = 0x10 * r + c + 1;
    for (uint32_t k = 0; k < 4; ++k) p.afe.At(96 + 4 * k) = 0x9A0 + k;
    for (uint32_t i = 0; i < 65; ++i) p.afe.At(112 + 4 * i) = 65 - i;
    RegisterSnapshot before(job);
    s.PDCSetFP(p);
    // Bits 12 to 20 of the flag word F go to bits 9 to 17 of 0x3028C. In 0x4FF346 bits 12 to 19
    // are set and bit 20 is clear, so bit 17 is cleared in 0xFEEDFFBD. The single word 0x8E from
    // byte 536 is written twice, to 0x308EC and 0x308F0.
    Image expected = {{0x30288, 0xFEB9BFFF}, {0x3028C, 0xFEEDFFBD}, {0x30750, 0x111}, {0x30900, 0x900},
                      {0x30904, 0x901},     {0x30908, 0x902},     {0x308EC, 0x8E},  {0x308F0, 0x8E},
                      {0x308F4, 0xF4},      {0x30914, 0x914}};
    // The four blocks follow one another without a gap: 25 words are 0x64 bytes, and the last
    // block ends where 0x308EC begins.
    static constexpr uint32_t kBlocks[4] = {0x3075C, 0x307C0, 0x30824, 0x30888};
    for (uint32_t a = 0; a < 4; ++a)
      for (uint32_t k = 0; k < 25; ++k) expected[kBlocks[a] + 4 * k] = 100 * a + k + 1;
    for (uint32_t k = 0; k < 5; ++k) expected[0x30930 + 4 * k] = 0x930 + k;
    for (uint32_t k = 0; k < 7; ++k) expected[0x30944 + 4 * k] = 0x944 + k;
    for (uint32_t r = 0; r < 4; ++r)
      for (uint32_t c = 0; c < 4; ++c) expected[0x30960 + 16 * r + 4 * c] = 0x10 * r + c + 1;
    for (uint32_t k = 0; k < 4; ++k) expected[0x309A0 + 4 * k] = 0x9A0 + k;
    EXPECT_EQ(before.Mismatch(expected), "");
    EXPECT_EQ(job.TableItem(36, 0, 1295), 3u * 1295);
    // The record holds one curve of 33 entries, and the driver copies it to all four channels of
    // table 37.
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(job.TableItem(37, c, 32), 1032u) << c;
    EXPECT_EQ(job.TableItem(38, 0, 0), 65u);
    EXPECT_EQ(job.TableItem(38, 0, 64), 1u);
    // The configuration alone: flag bit 20 is the last of the nine at bit 9.
    job.WriteRegValue(0x3028C, 0);
    p.fpc.At(0) = 1u << 20, p.afe.At(0) = 0;
    s.PDCSetConfigFP(p);
    EXPECT_EQ(job.Word(0x3028C), 1u << 17);
  });
}

TEST_F(CameraRawScale, PhasePixelBlocksPlaceTheirParameters) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    // The phase-detection code's image, its words at their places.
    static PDAF::ISP::PDP p;
    std::memset(&p, 0, sizeof p);
    p.At(0) = 0x80000001;
    for (uint32_t k = 0; k < 4; ++k) p.At(4 + 4 * k) = 0x100 + k;
    // Item 1155 sits at byte 20 + 4 * 1155 = 4640, directly before the word at 4644. The exclusive
    // or makes item 0 nonzero, so an unwritten table cannot pass for a written one.
    for (uint32_t i = 0; i < CISPPDPDrvWendo::kPixels; ++i) p.At(20 + 4 * i) = i ^ 0x55;
    p.At(4644) = 0x3C, p.At(4648) = 0x40;
    auto b = [&](uint32_t i) -> uint32_t& { return p.At(4716 + 4 * i); };
    for (uint32_t i = 0; i < 16; ++i) {
      p.At(4652 + 4 * i) = 0xA00 + i;
      // Each word holds x in the lower half and y in the upper. Entry 3 has x near the top of its
      // 13 bits and entry 5 has y at 0, which prepares the two wraps tested below.
      b(i) = (i == 3 ? 0x1FFAu : 16 * i) | (i == 5 ? 0u : 8 * i) << 16;
      p.At(4780 + 4 * i) = 0xC00 + i;
    }
    p.At(4844) = 1, p.At(4848) = 2, p.At(4852) = 3;
    CISPPDPDrvWendo pdp("PDP", nullptr, &job, 18, 0x1C094);
    for (uint32_t i = 0; i < 16; ++i) job.WriteRegValue(0x1C094 + 0x84 + 4 * i, 0xE000E000);
    RegisterSnapshot before(job);
    pdp.PDPSetParams(p, 0, 0);
    Image expected = {{0x1C094, 0x80000001}, {0x1C0B8, 0x100}, {0x1C0BC, 0x101}, {0x1C0C0, 0x102},
                      {0x1C0C4, 0x103},      {0x1C0D0, 0x3C},  {0x1C0D4, 0x40},  {0x1C198, 1},
                      {0x1C19C, 2},          {0x1C1A0, 3}};
    for (uint32_t i = 0; i < 16; ++i) {
      expected[0x1C0D8 + 4 * i] = 0xA00 + i;
      expected[0x1C118 + 4 * i] = 0xE000E000 | b(i);  // unshifted, the other bits kept
      expected[0x1C158 + 4 * i] = 0xC00 + i;
    }
    EXPECT_EQ(before.Mismatch(expected), "");
    EXPECT_EQ(job.TableItem(1, 0, 0), 0x55u);
    EXPECT_EQ(job.TableItem(1, 0, 1155), 1155u ^ 0x55);
    // Shifted: x wraps in its 13 bits, y too.
    pdp.PDPSetParams(p, 10, -1);
    // Entry 3: x is 0x1FFA + 10 = 0x2004, cut to 4, and y is 24 - 1 = 23. Entry 5: x is 80 + 10 =
    // 90, and y is 0 - 1, stored as 0x1FFF. Neither wrap may carry into the other half or into the
    // kept bits.
    EXPECT_EQ(job.Word(0x1C118 + 4 * 3), 0xE000E000u | 4 | (24u - 1) << 16);
    EXPECT_EQ(job.Word(0x1C118 + 4 * 5), 0xE000E000u | 90 | 0x1FFFu << 16);
    // Black level: -64 and 64 in 17 bits, the other bits kept.
    job.WriteRegValue(0x1C0B8, 0xFFFE0000);
    job.WriteRegValue(0x1C0BC, 0xFFFE0000);
    pdp.PDPSetBlackLevel(64);
    // The first register takes the negated level, 0x1FFC0 in 17 bits, and the second takes the
    // level itself.
    EXPECT_EQ(job.Word(0x1C0B8), 0xFFFFFFC0u);
    EXPECT_EQ(job.Word(0x1C0BC), 0xFFFE0040u);
    // Only the six blocks have a pixel table.
    EXPECT_EQ(CISPPDPDrvWendo::PixelTableOf(0x300EC), 28u);
    EXPECT_EQ(CISPPDPDrvWendo::PixelTableOf(0x340EC), 44u);
    EXPECT_EQ(CISPPDPDrvWendo::PixelTableOf(0x5C02C), 118u);
    EXPECT_EQ(CISPPDPDrvWendo::PixelTableOf(0x6002C), 120u);
    EXPECT_EQ(CISPPDPDrvWendo::PixelTableOf(0x28094), 13u);
    // The base must match exactly; one word past a known block already gives the no-table value.
    EXPECT_EQ(CISPPDPDrvWendo::PixelTableOf(0x300F0), 0xFFFFFFFFu);
    // At an unknown base the registers are still written but the pixel table is skipped, so table
    // 28 stays zero instead of receiving 0x55.
    CISPPDPDrvWendo stray("PDP", nullptr, &job, 15, 0x30500);
    stray.PDPSetParams(p, 0, 0);
    EXPECT_EQ(job.Word(0x30500), 0x80000001u);
    EXPECT_EQ(job.TableItem(28, 0, 0), 0u);
    // The raw scaler's block goes through the scaler, with its own table.
    Scaler s("RSCL1", nullptr, &job, 17, Scaler::kBase1);
    s.PDPSetParams(p, 0, 0);
    EXPECT_EQ(job.Word(0x340EC), 0x80000001u);
    EXPECT_EQ(job.TableItem(44, 0, 1155), 1155u ^ 0x55);
    s.PDPBypass(false);
    EXPECT_FALSE(s.IsPDPBypass());
    s.PDPBypass(true);
    EXPECT_TRUE(s.IsPDPBypass());
    // The phase-detection code fills the record: a sensor without
    // descriptor gives the bypass image, one with a descriptor and unit its
    // gain tables.
    PDAF::Sensor sensor{};
    PDAF::ISP::PDP::Input input{};
    input.crop = {0, 0, 4224, 3176};
    input.binX = input.binY = 1;
    input.enable = 1;
    s.PDPSet(sensor, input);
    // The mask picks bits 0, 2 and 3 of the control word. Between the bypass image and the one
    // with gains, bit 0 is the one that changes: 5 against 4.
    EXPECT_EQ(job.Word(0x340EC) & 0xDu, 5u);
    static PDAF::SensorUnit unit;
    std::memset(&unit, 0, sizeof unit);
    for (int t = 0; t < 4; ++t)
      for (int i = 0; i < 289; ++i) unit.gain[t][i] = static_cast<int16_t>(400 + 4 * t);
    sensor.descr = PDAF::SensorDescr::Get(3);
    sensor.unit = &unit;
    s.PDPSet(sensor, input);
    EXPECT_EQ(job.Word(0x340EC) & 0xDu, 4u);
    // A table word carries two gains of 10 bits each, scaled down by four: 400 gives 100 in the
    // low field and 404 gives 101 above it. Each gain table is flat, so the position does not
    // affect the result.
    EXPECT_EQ(job.TableItem(44, 0, 0), 100u | 101u << 10);
    EXPECT_EQ(s.PDPDrv()->Params().At(0), job.Word(0x340EC));
  });
}

// The driver's record is the last generated one: placing another record,
// or the same one shifted, leaves it as it was. Every operation answers
// through the block's base.
TEST_F(CameraRawScale, APhasePixelBlockKeepsItsGeneratedRecord) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    CISPPDPDrvWendo pdp("PDP", nullptr, &job, 21, 0x6002C);
    CISPPDPDrv& block = pdp;
    EXPECT_EQ(block.Reset(), 0u);
    EXPECT_EQ(block.Standby(), 0u);
    PDAF::Sensor sensor{};
    PDAF::ISP::PDP::Input input{};
    input.crop = {0, 0, 4224, 3176};
    input.binX = input.binY = 1;
    input.enable = 1;
    block.PDPSet(sensor, input);
    uint32_t const generated = pdp.Params().At(PDAF::ISP::PDP::kControl);
    // Kept as a 13-bit x position, to be compared with the shifted register after the record is
    // placed again.
    uint32_t const site0 = pdp.Params().At(PDAF::ISP::PDP::kSitesB) & 0x1FFF;
    EXPECT_EQ(job.Word(0x6002C), generated);
    EXPECT_EQ(job.TableItem(120, 0, 0), pdp.Params().At(PDAF::ISP::PDP::kGainTables));
    static PDAF::ISP::PDP other;
    std::memset(&other, 0, sizeof other);
    other.At(PDAF::ISP::PDP::kControl) = 0x12340000;
    other.At(PDAF::ISP::PDP::kGainTables) = 0x777;
    block.PDPSetParams(other, 0, 0);
    EXPECT_EQ(job.Word(0x6002C), 0x12340000u);
    EXPECT_EQ(job.TableItem(120, 0, 0), 0x777u);
    EXPECT_EQ(pdp.Params().At(PDAF::ISP::PDP::kControl), generated) << "placing a record does not replace it";
    // The generated record moved again without regenerating it.
    block.PDPSetParams(pdp.Params(), 5, 0);
    EXPECT_EQ(job.Word(0x6002C), generated);
    EXPECT_EQ(job.Word(0x6002C + 0x84) & 0x1FFF, (site0 + 5) & 0x1FFF);
    // Placing the record again also reloads its table, which replaces the 0x777 left by the other
    // record.
    EXPECT_EQ(job.TableItem(120, 0, 0), pdp.Params().At(PDAF::ISP::PDP::kGainTables));
    block.PDPBypass(true);
    EXPECT_TRUE(block.IsPDPBypass());
    block.PDPBypass(false);
    EXPECT_FALSE(block.IsPDPBypass());
    block.PDPSetBlackLevel(-5);
    EXPECT_EQ(job.Word(0x6002C + 0x24) & 0x1FFFF, 5u);
    EXPECT_EQ(job.Word(0x6002C + 0x28) & 0x1FFFF, 0x1FFFBu);
  });
}

TEST_F(CameraRawScale, TheScalersSectionAndTablesLoadIntoABank) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    Scaler s("RSCL0", nullptr, &job, 17, Scaler::kBase0);
    s.FHSConfig(4000, 2000);
    sRawProcDPCPluvSettings st{};
    for (uint32_t i = 0; i < 33; ++i) st.table7[2][i] = static_cast<uint16_t>(500 + i);
    st.k[6] = 16;
    s.DPCConfigSettings(&st);
    job.UpdatePartVer(15);
    // Section 15 is the one copied, since it holds the scaler's block and its tables, although the
    // scaler was built with section 17 for the merge registers.
    ASSERT_EQ(CIspHWRegConfig::pHWBank[1]->CopySectionFrom(&job, 15, true, false, true), 0u);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x30A80), 0x20000u);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x30444), 16u);
    // The seventh table must arrive with its channel intact: only channel 2 was filled, and its
    // item 10 is 500 + 10.
    EXPECT_EQ(hw.pipe1.TableWord(0x30460, 2, 10), 510u);
  });
}

}  // namespace

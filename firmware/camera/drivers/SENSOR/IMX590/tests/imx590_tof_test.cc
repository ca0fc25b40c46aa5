// The IMX590's bank and global configuration on the time-of-flight sensor
// model: the CRC and spot checks and the VBD window against values worked
// out by hand, loads that write only the words that changed (runs of up to
// 14), a refused or broken load reported and the next one written in
// full, the busy flag's bound, the global registers by mask, and host
// records out of range refused before any bus traffic.
#include <cmath>
#include <cstring>
#include <string>

#include "imx590_rig.h"

namespace {

using camera::testing::PutBig32;
using camera::testing::ValidBank;

class Imx590Tof : public camera::testing::Imx590Rig {};

sCIspTofBankCommandParams Params(uint8_t bank, uint8_t pair = 4, uint8_t checksum = 0) {
  return {bank, pair, checksum, 0, 0};
}

TEST(Imx590Crc, WorkedByHand) {
  uint8_t const abc[3] = {'a', 'b', 'c'};
  EXPECT_EQ(CImageSensorIMX590::BankCrc(abc, 3), 0xB0C1);
  uint8_t const one[1] = {0x01};  // 0x01 -> eight steps: 0xB400 ^ ... worked below
  // 1 -> (1 >> 1) ^ 0xB400 = 0xB400, then seven shifts of an even value:
  // 0x5A00, 0x2D00, 0x1680, 0x0B40, 0x05A0, 0x02D0, 0x0168.
  EXPECT_EQ(CImageSensorIMX590::BankCrc(one, 1), 0x0168);
  EXPECT_EQ(CImageSensorIMX590::BankCrc(abc, 0), 0);
  EXPECT_EQ(camdev::TofSensor::Crc(abc, 3), 0xB0C1);
}

TEST(Imx590Spots, ColumnRanges) {
  uint32_t const low[12] = {0, 0, 14, 14, 28, 28, 42, 42, 56, 56, 70, 70};
  for (uint32_t c = 0; c < 12; ++c) {
    uint32_t lo = 0, hi = 0;
    CImageSensorIMX590::SpotColumnRange(c, &lo, &hi);
    EXPECT_EQ(lo, low[c]) << c;
    EXPECT_EQ(hi, low[c] + 69) << c;
  }
}

TEST(Imx590Vbd, WindowWorkedByHand) {
  struct Case {
    uint32_t period;
    uint8_t minPri;
    uint32_t a, b, c, d;
    bool outOfBounds;
  } const cases[] = {
      // f = 1: A = 29,000, tail 3,000; B = P - 32,001.
      {100000, 48, 29000, 67999, 99999, 15000, false},  // (B - 15,000) x 40 = 2,119,960: the cap
      {72001, 48, 29000, 40000, 72000, 6944, false},    // ((1,600,000 - 1,200,000) / 48) x 8 / 9.6 = 6,944.4
      {50000, 48, 29000, 17999, 49999, 0, true},        // 17,999 x 40 = 719,960 < 1,200,000
      {20000, 48, 29000, 0, 32000, 0, true},            // shorter than A: B = 0 (signed), not a wrapped window
      // f = 2: A = 14,500, tail 1,500; B = P - 16,001.
      {100000, 96, 14500, 83999, 99999, 15000, false},
      {36001, 96, 14500, 20000, 36000, 3472, false},  // ((1,600,000 - 1,200,000) / 96) x 8 / 9.6 = 3,472.2
  };
  for (Case const& c : cases) {
    auto const w = CImageSensorIMX590::VbdWindow(c.period, c.minPri);
    EXPECT_EQ(w.a, c.a) << c.period;
    EXPECT_EQ(w.b, c.b) << c.period;
    EXPECT_EQ(w.c, c.c) << c.period;
    EXPECT_EQ(w.d, c.d) << c.period;
    EXPECT_EQ(w.outOfBounds, c.outOfBounds) << c.period;
  }
}

TEST_F(Imx590Tof, SpotPatternsThatFailAreRefusedBeforeAnyWrite) {
  struct Case {
    char const* what;
    void (*spoil)(sCIspTofBankConfig&);
    char const* line;
  } const cases[] = {
      {"spot 13 row 9", [](sCIspTofBankConfig& b) { b.spCfg.spy[13] = 9; },
       "Error in SPY address range for SP: 13 (row: 1, col: 1)"},
      {"spots 0 and 2 13 apart",
       [](sCIspTofBankConfig& b) {
         b.spCfg.spx[0] = 10;
         b.spCfg.spx[2] = 23;
       },
       "Error in horizontal spot spacing for SP: 0 (row: 0, col: 0)"},
      {"column past its range", [](sCIspTofBankConfig& b) { b.spCfg.spx[11] = 140; },
       "Error in SPX address range for SP: 11"},
      {"rows 8 apart",
       [](sCIspTofBankConfig& b) {
         b.spCfg.spy[0] = 10;
         b.spCfg.spy[12] = 18;
       },
       "Error in vertical spot spacing for SP: 0"},
      {"last row past 180", [](sCIspTofBankConfig& b) { b.spCfg.spy[143] = 181; },
       "Error in SPY address range for SP: 143"},
      {"reference spot 140", [](sCIspTofBankConfig& b) { b.spCfg.refSpx[1] = 140; },
       "Error in SPX address range for REF SP: 1, spx = 140"},
      // Ranges come first: spot 20's row is reported before spot 0's spacing.
      {"a later range before an early spacing",
       [](sCIspTofBankConfig& b) {
         b.spCfg.spx[0] = 10;
         b.spCfg.spx[2] = 23;
         b.spCfg.spy[20] = 0;
       },
       "Error in SPY address range for SP: 20 (row: 1, col: 8)"},
  };
  With([&](CImageSensorIMX590& chip) {
    for (auto const& c : cases) {
      sCIspTofBankConfig bank = ValidBank();
      c.spoil(bank);
      auto const params = Params(0);
      bool written = true;
      yomble::testing::Clear();
      Clear();
      EXPECT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 1u) << c.what;
      EXPECT_FALSE(written) << c.what;
      EXPECT_TRUE(Messages().empty()) << c.what;
      EXPECT_TRUE(Logged(c.line)) << c.what;
    }
    // The edges pass: spot 0 at column 0, the last row at 180.
    sCIspTofBankConfig bank = ValidBank();
    bank.spCfg.spx[0] = 0;
    bank.spCfg.spy[0] = 1;  // row 0 starts at 1
    bank.spCfg.refSpx[0] = 139;
    bank.spCfg.refSpx[1] = 139;
    for (uint32_t k = 132; k < 144; ++k) bank.spCfg.spy[k] = 180;
    EXPECT_EQ(chip.TofValidateBankConfig(&bank.spCfg), 0u);
  });
}

TEST_F(Imx590Tof, OnlyChangedWordsAreWrittenInRunsOfFourteen) {
  With([&](CImageSensorIMX590& chip) {
    sCIspTofBankConfig bank = ValidBank();
    auto const params = Params(0);
    bool written = false;
    // The first load after power-on writes all 409 words.
    chip.PowerOn();
    Clear();
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    EXPECT_TRUE(written);
    auto messages = sensor.BankMessages();
    ASSERT_EQ(messages.size(), 30u);  // 29 runs of 14 words and one of 3
    uint32_t bytes = 0;
    for (size_t k = 0; k < messages.size(); ++k) {
      EXPECT_EQ(messages[k].first, 0x0300 + 56 * k);
      EXPECT_LE(messages[k].second, 56u);
      bytes += messages[k].second;
    }
    EXPECT_EQ(bytes, 1636u);
    EXPECT_EQ(sensor.Commands(), (std::vector<uint32_t>{0x01000000, 0x02010000}));
    EXPECT_EQ(sensor.Bank(0), std::vector<uint8_t>(bank.firstWord, bank.firstWord + 1636));
    EXPECT_TRUE(CImageSensorIMX590::BankLoadedGet(0));

    // The same image again: the begin and commit commands only.
    Clear();
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    EXPECT_FALSE(written);
    EXPECT_TRUE(sensor.BankMessages().empty());
    EXPECT_EQ(sensor.Commands().size(), 2u);

    // One spot moved (column and row): two words of four bytes.
    bank.spCfg.spx[5] = static_cast<uint8_t>(bank.spCfg.spx[5] + 1);
    bank.spCfg.spy[5] = static_cast<uint8_t>(bank.spCfg.spy[5] + 1);
    Clear();
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    EXPECT_TRUE(written);
    messages = sensor.BankMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (std::pair<uint32_t, uint32_t>{0x0304, 4}));    // bytes 4-7 hold spx[5] (7)
    EXPECT_EQ(messages[1], (std::pair<uint32_t, uint32_t>{0x0394, 4}));    // bytes 148-151 hold spy[5] (151)
    EXPECT_EQ(sensor.Bank(0)[2 + 5], bank.spCfg.spx[5]);

    // The second bank selector: 4 means the bank itself.
    auto const pair = Params(2);
    Clear();
    ASSERT_EQ(chip.TofBankConfigSet(&pair, &written, &bank), 0u);
    EXPECT_EQ(sensor.Commands().front(), 0x01020002u);
    auto const other = Params(1, 3);
    Clear();
    ASSERT_EQ(chip.TofBankConfigSet(&other, &written, &bank), 0u);
    EXPECT_EQ(sensor.Commands().front(), 0x01010003u);
  });
}

// The begin command's selector: the bank in bits 18-16, the second bank
// selector in bits 2-0 (4 means the same bank).
TEST_F(Imx590Tof, TheBeginCommandCarriesBothSelectors) {
  struct Case {
    uint8_t bank, pair;
    uint32_t begin;
  } const cases[] = {{2, 4, 0x01020002}, {1, 6, 0x01010006}, {3, 0, 0x01030000}, {0, 0x0F, 0x01000007}};
  With([&](CImageSensorIMX590& chip) {
    for (Case const& c : cases) {
      sCIspTofBankConfig bank = ValidBank();
      auto const params = Params(c.bank, c.pair);
      bool written = false;
      Clear();
      ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u) << int(c.pair);
      ASSERT_FALSE(sensor.Commands().empty());
      EXPECT_EQ(sensor.Commands().front(), c.begin) << int(c.pair);
    }
  });
}

TEST_F(Imx590Tof, ARefusedLoadIsReportedAndTheNextWritesInFull) {
  With([&](CImageSensorIMX590& chip) {
    sCIspTofBankConfig bank = ValidBank();
    auto const params = Params(1, 4, 1);
    bool written = false;
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    uint16_t const crc = CImageSensorIMX590::BankCrc(bank.firstWord, 1636);
    EXPECT_EQ(sensor.Commands().back(), 0x02000000u | crc);
    EXPECT_EQ(sensor.LoadsTaken(), 1u);

    // A byte corrupted on its way: the sensor's CRC check refuses the load.
    bank.firstWord[0] ^= 0x40;
    sensor.CorruptNextBankByte();
    Clear();
    yomble::testing::Clear();
    EXPECT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 1u);
    EXPECT_EQ(sensor.LoadsRefused(), 1u);
    EXPECT_TRUE(Logged("Checksum verification failed"));
    EXPECT_EQ(Reg(0x01E6), 0);  // the error flag cleared
    EXPECT_FALSE(CImageSensorIMX590::BankLoadedGet(1));
    EXPECT_NE(sensor.Bank(1)[0], bank.firstWord[0]);  // the sensor kept its bank

    // The same image again reaches the sensor whole.
    Clear();
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    EXPECT_EQ(sensor.BankMessages().size(), 30u);
    EXPECT_EQ(sensor.Bank(1), std::vector<uint8_t>(bank.firstWord, bank.firstWord + 1636));
    EXPECT_TRUE(CImageSensorIMX590::BankLoadedGet(1));
  });
}

TEST_F(Imx590Tof, ABusyFlagThatNeverClearsEndsTheLoadWithFive) {
  With([&](CImageSensorIMX590& chip) {
    sCIspTofBankConfig bank = ValidBank();
    auto const params = Params(0);
    bool written = false;
    sensor.BusyStuck(true);
    Clear();
    yomble::testing::Clear();
    EXPECT_EQ(chip.TofBankConfigSet(&params, &written, &bank), CImageSensorIMX590::kBusyStuck);
    EXPECT_EQ(sensor.BusyPolls(), 1000u);
    EXPECT_TRUE(Logged("ERR: "));
    EXPECT_TRUE(Logged("TBCBSY stuck"));
    EXPECT_TRUE(sensor.BankMessages().empty());  // nothing sent into a busy sensor
    EXPECT_FALSE(CImageSensorIMX590::BankLoadedGet(0));
    sensor.BusyStuck(false);
    Clear();
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    EXPECT_EQ(sensor.BankMessages().size(), 30u);
  });
}

TEST_F(Imx590Tof, TheVbdMonitorFollowsThePeriodAndTheModulation) {
  With([&](CImageSensorIMX590& chip) {
    sCIspTofGlobalConfig global;
    std::memset(&global, 0, sizeof global);
    global.modulation.lastIndex = 2;
    uint8_t const pri[3] = {96, 48, 72};
    for (int k = 0; k < 3; ++k) global.modulation.entry[k][1] = pri[k];
    bool written = false;
    Clear();
    ASSERT_EQ(chip.TofGlobalConfigSet(&global, &written, 0x20), 0u);
    EXPECT_TRUE(written);
    // Index, then three 4-byte entries; no window without a period.
    EXPECT_EQ(ValuesOf(0x012F), std::vector<uint8_t>{2});
    size_t entries = 0;
    for (auto const& m : Messages())
      if (!m.read && m.bytes.size() == 6 && m.bytes[0] == 0x01 && (m.bytes[1] == 0x30 || m.bytes[1] == 0x34 || m.bytes[1] == 0x38))
        ++entries;
    EXPECT_EQ(entries, 3u);
    EXPECT_TRUE(ValuesOf(0x011C).empty());

    // The bank's period (72,001) with the smallest value 48: the window.
    sCIspTofBankConfig bank = ValidBank();
    PutBig32(bank.vbdPeriod, 72001);
    auto const params = Params(0);
    Clear();
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    EXPECT_EQ(Triple(0x011C) << 8 | Reg(0x011F), 29000u);
    EXPECT_EQ(Triple(0x0038) << 8 | Reg(0x003B), 40000u);
    EXPECT_EQ(Triple(0x0030) << 8 | Reg(0x0033), 72000u);
    EXPECT_EQ(Triple(0x4408) << 8 | Reg(0x440B), 6944u);
    // The same period again: no window writes.
    Clear();
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    EXPECT_TRUE(ValuesOf(0x011C).empty());
    // A period shorter than the window: B = 0, D = 0, with the message.
    PutBig32(bank.vbdPeriod, 20000);
    Clear();
    yomble::testing::Clear();
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    EXPECT_EQ(Triple(0x0038) << 8 | Reg(0x003B), 0u);
    EXPECT_EQ(Triple(0x4408) << 8 | Reg(0x440B), 0u);
    EXPECT_TRUE(Logged("Out of bounds while calculating VBDRCHG_PRI: 0.000000 < 1200000.000000"));
    // A window that does not reach the sensor is sent again next time.
    sensor.NackAddress(50);
    EXPECT_NE(chip.TofVbdMonitorParamsSet(100000, nullptr), 0u);
    sensor.NackAddress(0);
    Clear();
    EXPECT_EQ(chip.TofVbdMonitorParamsSet(100000, nullptr), 0u);
    EXPECT_EQ(Triple(0x0038) << 8 | Reg(0x003B), 67999u);
    Clear();
    EXPECT_EQ(chip.TofVbdMonitorParamsSet(100000, nullptr), 0u);
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(chip.TofVbdMonitorParamsSet(0, nullptr), 1u);
  });
}

TEST_F(Imx590Tof, GlobalRegistersByMask) {
  With([&](CImageSensorIMX590& chip) {
    sCIspTofGlobalConfig global;
    std::memset(&global, 0, sizeof global);
    std::memcpy(&global, CImageSensorIMX590::GlobalCacheGet(), sizeof global);
    auto* bytes = reinterpret_cast<uint8_t*>(&global);
    bytes[132] = 0x34;
    bytes[133] = 0x12;
    bool written = false;
    Clear();
    ASSERT_EQ(chip.TofGlobalConfigSet(&global, &written, 0x08), 0u);
    EXPECT_TRUE(written);
    EXPECT_EQ(Written(), (std::vector<std::pair<uint32_t, uint8_t>>{{0x01F4, 0x12}, {0x01F5, 0x34}}));
    Clear();
    ASSERT_EQ(chip.TofGlobalConfigSet(&global, &written, 0x08), 0u);
    EXPECT_FALSE(written);
    EXPECT_TRUE(Written().empty());

    // Each single register behind its bit; bit 14 the nine bytes 142-150.
    struct Case {
      uint32_t bit;
      uint32_t at;
      std::vector<uint32_t> regs;
    } const cases[] = {
        {0x10, 134, {0x01F6}},   {0x80, 135, {0x0177}},   {0x100, 136, {0x0176}},
        {0x200, 137, {0x01E0}},  {0x400, 138, {0x0079}},  {0x800, 139, {0x0078}},
        {0x1000, 140, {0x01F1}}, {0x2000, 141, {0x007F}},
        {0x4000, 142, {0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x485F, 0x0128, 0x0129}},
    };
    for (auto const& c : cases) {
      for (size_t k = 0; k < c.regs.size(); ++k) bytes[c.at + k] = static_cast<uint8_t>(0x40 + k);
      Clear();
      ASSERT_EQ(chip.TofGlobalConfigSet(&global, &written, c.bit), 0u) << c.bit;
      auto const w = Written();
      ASSERT_EQ(w.size(), c.regs.size()) << c.bit;
      for (size_t k = 0; k < c.regs.size(); ++k) {
        EXPECT_EQ(w[k].first, c.regs[k]) << c.bit;
        EXPECT_EQ(w[k].second, 0x40 + k) << c.bit;
      }
    }
    // The dithering list and its word (0x0064 / 0x0065 in one message).
    global.dithering.lastIndex = 0;
    global.dithering.entry[0][0] = 9;
    bytes[151] = 0x01;
    bytes[152] = 0xD8;
    Clear();
    ASSERT_EQ(chip.TofGlobalConfigSet(&global, &written, 0x40), 0u);
    EXPECT_EQ(ValuesOf(0x017B), std::vector<uint8_t>{0});
    EXPECT_EQ(ValuesOf(0x017C), std::vector<uint8_t>{9});
    EXPECT_EQ(ValuesOf(0x0064), std::vector<uint8_t>{0x01});
    EXPECT_EQ(ValuesOf(0x0065), std::vector<uint8_t>{0xD8});
  });
}

TEST_F(Imx590Tof, SequenceContextCutOffAndOutputs) {
  With([&](CImageSensorIMX590& chip) {
    chip.PowerOn();
    sCIspTofTransmitterBankContext seq{{4, 4, 4, 4, 0}};
    Clear();
    EXPECT_EQ(chip.TofTbcSeqSet(&seq), 0u);
    EXPECT_TRUE(Written().empty());  // what the sensor holds after power-on
    seq = {{1, 2, 3, 0, 1}};
    EXPECT_EQ(chip.TofTbcSeqSet(&seq), 0u);
    EXPECT_EQ(Written().size(), 5u);
    EXPECT_EQ(Reg(0x01CE), 3);
    EXPECT_EQ(chip.TofTbcConfigSet(3, 0), 0u);
    EXPECT_EQ(Reg(0x01C8), 3);

    sensor.Set(0xD2A0, 1);
    EXPECT_EQ(chip.TofI2CCutoffDetectionVerify(), 4u);
    EXPECT_EQ(Reg(0xD2A0), 0);
    EXPECT_EQ(chip.TofI2CCutoffDetectionVerify(), 0u);
    EXPECT_EQ(chip.TofEnableI2CCutoffDetection(), 0u);
    EXPECT_EQ(Reg(0xD2A2), 1);

    // Output parameters: the clock is 800 / multiplier.
    chip.TofPllVtMpySet(100, false);
    sensor.Set(0x01E7, 42);
    float out = -1;
    EXPECT_EQ(chip.MiscOutputParamGet(kTofOutputParam0, &out, 0), 1u);
    EXPECT_EQ(out, 42.0f);
    sCIspTofBankConfig bank = ValidBank();
    bank.outputParam2 = 44;  // (44 + 4) / 9.6 x 8 = 40
    auto const params = Params(3);
    bool written = false;
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    EXPECT_EQ(chip.MiscOutputParamGet(kTofOutputParam2, &out, 3), 1u);
    EXPECT_NEAR(out, 40.0f, 1e-4);
    out = -1;
    EXPECT_EQ(chip.MiscOutputParamGet(kTofOutputParam2, &out, 4), 0u);
    EXPECT_EQ(chip.MiscOutputParamGet(kTofOutputParam2, &out, 200), 0u);
    EXPECT_EQ(out, -1.0f);
    // Parameter 1: modulation entry 0's pulse-repetition value 48 over 1.2
    // at the clock of 8: 320.
    sCIspTofGlobalConfig global{};
    global.modulation.lastIndex = 0;
    global.modulation.entry[0][1] = 48;
    ASSERT_EQ(chip.TofGlobalConfigSet(&global, &written, 0x20), 0u);
    EXPECT_EQ(chip.MiscOutputParamGet(kTofOutputParam1, &out, 0), 1u);
    EXPECT_NEAR(out, 320.0f, 1e-3);
    // The multiplier applied while streaming: 0x0122 and the 0xD217 trigger.
    std::vector<uint8_t> image(16384, 0xFF);
    ASSERT_EQ(chip.TofSetExternalNVM(image.data(), static_cast<uint32_t>(image.size())), 0u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    Clear();
    chip.TofPllVtMpySet(0x0155, true);
    EXPECT_EQ(Word(0x0122), 0x0155u);
    EXPECT_EQ(ValuesOf(0xD217), std::vector<uint8_t>{1});
    chip.StreamingStop();
  });
}

// Host records out of range: refused with 1 before any bus traffic, the
// caches as they were.
TEST_F(Imx590Tof, MalformedRecordsAreRefusedWithNothingSent) {
  With([&](CImageSensorIMX590& chip) {
    sCIspTofBankConfig bank = ValidBank();
    sCIspTofBankConfigES1 es1;
    std::memcpy(&es1, &bank, sizeof es1);
    sCIspTofGlobalConfig global;
    std::memset(&global, 0, sizeof global);
    sCIspTofGlobalConfig badModulation = global, badDithering = global;
    badModulation.modulation.lastIndex = 16;
    badDithering.dithering.lastIndex = 255;
    sCIspTofGlobalConfigES1 es1Global;
    std::memset(&es1Global, 0, sizeof es1Global);
    es1Global.modulation.lastIndex = 16;
    sCIspTofBankXyShiftParams const shift{1, 1};
    uint8_t const badRef[2] = {139, 140};
    bool written = false;
    struct Case {
      char const* what;
      std::function<uint32_t()> call;
    } const cases[] = {
        {"bank 4", [&] { auto p = Params(4); return chip.TofBankConfigSet(&p, &written, &bank); }},
        {"bank 255", [&] { auto p = Params(255, 0); return chip.TofBankConfigSet(&p, &written, &bank); }},
        {"first-silicon bank 7", [&] { auto p = Params(7); return chip.TofBankConfigSet(&p, &written, &es1); }},
        {"no parameters", [&] { return chip.TofBankConfigSet(nullptr, &written, &bank); }},
        {"no image", [&] { auto p = Params(0); return chip.TofBankConfigSet(&p, &written, static_cast<sCIspTofBankConfig const*>(nullptr)); }},
        {"shift of bank 4", [&] { auto p = Params(4); return chip.TofBankXyShiftSet(&p, &written, &shift, nullptr, 0x10000, 1, nullptr); }},
        {"shift without its record", [&] { auto p = Params(0); return chip.TofBankXyShiftSet(&p, &written, nullptr, nullptr, 0x10000, 1, nullptr); }},
        {"reference spot 140", [&] { auto p = Params(0); return chip.TofBankXyShiftSet(&p, &written, &shift, badRef, 0x10000, 2, nullptr); }},
        {"modulation index 16", [&] { return chip.TofGlobalConfigSet(&badModulation, &written, 0xFFFF); }},
        {"dithering index 255", [&] { return chip.TofGlobalConfigSet(&badDithering, &written, 0x40); }},
        {"first-silicon modulation index 16", [&] { return chip.TofGlobalConfigSet(&es1Global, &written, 0xFFFFFFFF); }},
        {"no global record", [&] { return chip.TofGlobalConfigSet(static_cast<sCIspTofGlobalConfig const*>(nullptr), &written, 0x08); }},
        {"no sequence", [&] { return chip.TofTbcSeqSet(nullptr); }},
        {"cached write past the bank", [&] { return chip.WriteBankCached(&bank, 1637, 0, &written); }},
        {"cached write of bank 4", [&] { return chip.WriteBankCached(&bank, 1636, 4, &written); }},
    };
    std::vector<uint8_t> const cache(CImageSensorIMX590::GlobalCacheGet(), CImageSensorIMX590::GlobalCacheGet() + 153);
    for (auto const& c : cases) {
      Clear();
      written = false;
      EXPECT_EQ(c.call(), 1u) << c.what;
      EXPECT_FALSE(written) << c.what;
      EXPECT_TRUE(Messages().empty()) << c.what;
    }
    EXPECT_EQ(std::vector<uint8_t>(CImageSensorIMX590::GlobalCacheGet(), CImageSensorIMX590::GlobalCacheGet() + 153),
              cache);
    for (uint8_t b = 0; b < 4; ++b) EXPECT_FALSE(CImageSensorIMX590::BankLoadedGet(b));
    // A null output flag is allowed.
    auto const p = Params(0);
    EXPECT_EQ(chip.TofBankConfigSet(&p, nullptr, &bank), 0u);
  });
}

TEST_F(Imx590Tof, SpotShiftMirroredInTheCache) {
  With([&](CImageSensorIMX590& chip) {
    sCIspTofBankConfig bank = ValidBank();
    auto params = Params(0);
    bool written = false;
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    sCIspTofBankXyShiftParams const shift{2, 1};
    uint8_t const ref[2] = {25, 35};
    params.checksum = 0;
    Clear();
    ASSERT_EQ(chip.TofBankXyShiftSet(&params, &written, &shift, ref, 0x10000, 3, nullptr), 0u);
    EXPECT_TRUE(written);
    // The shift's begin takes the second selector as given (4 here).
    EXPECT_EQ(sensor.Commands(), (std::vector<uint32_t>{0x01000004, 0x03020001, 0x02010000}));
    EXPECT_EQ(Reg(0x04B2), 25);
    EXPECT_EQ(CImageSensorIMX590::BankCacheGet(0)[2], bank.spCfg.spx[0] + 2);
    EXPECT_EQ(CImageSensorIMX590::BankCacheGet(0)[146], bank.spCfg.spy[0] + 1);
    EXPECT_EQ(CImageSensorIMX590::BankCacheGet(0)[434], 25);
    // The sensor's bank moved the same way: a load of the shifted image
    // writes only the reference spots' word... which the cache already has.
    for (uint32_t k = 0; k < 144; ++k) {
      bank.spCfg.spx[k] = static_cast<uint8_t>(bank.spCfg.spx[k] + 2);
      bank.spCfg.spy[k] = static_cast<uint8_t>(bank.spCfg.spy[k] + 1);
    }
    bank.spCfg.refSpx[0] = 25;
    bank.spCfg.refSpx[1] = 35;
    EXPECT_EQ(sensor.Bank(0)[2], bank.spCfg.spx[0]);
    Clear();
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    EXPECT_FALSE(written);
  });
}

}  // namespace

namespace {

using camera::testing::ValidBank;

sCIspTofBankCommandParams Command(uint8_t bank, uint8_t checksum = 0, uint16_t crc = 0) {
  return {bank, 4, checksum, 0, crc};
}

class Imx590TofShift : public camera::testing::Imx590Rig {};

TEST_F(Imx590TofShift, OffsetFrameAndARefusedShift) {
  With([&](CImageSensorIMX590& chip) {
    sCIspTofBankConfig bank = ValidBank();
    auto params = Command(2);
    bool written = false;
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    // The offset frame's words, only when they differ from the cache.
    sCIspTofOffsetFrameInternal frame{};
    frame.flags = 1;
    uint8_t const a[4] = {0, 1, 2, 3}, b[4] = {4, 5, 6, 7};
    std::memcpy(frame.wordA, a, 4);
    std::memcpy(frame.wordB, b, 4);
    Clear();
    ASSERT_EQ(chip.TofBankXyShiftSet(&params, &written, nullptr, nullptr, 0xCC05, 0, &frame), 0u);
    EXPECT_TRUE(written);  // the first word
    EXPECT_EQ(Word(0x0300), 0xCC05u);
    EXPECT_EQ(Reg(0x0938 + 3), 3);
    EXPECT_EQ(Reg(0x093C), 4);
    EXPECT_EQ(sensor.Bank(2)[1592 + 2], 2);
    EXPECT_EQ(CImageSensorIMX590::BankCacheGet(2)[0], 0xCC);
    // Reference spots up to 139 are taken; 140 is not.
    uint8_t const edge[2] = {139, 139}, past[2] = {140, 0};
    ASSERT_EQ(chip.TofBankXyShiftSet(&params, &written, nullptr, edge, 0x10000, 2, nullptr), 0u);
    EXPECT_EQ(Reg(0x04B2), 139);
    EXPECT_EQ(chip.TofBankXyShiftSet(&params, &written, nullptr, past, 0x10000, 2, nullptr), 1u);
    Clear();
    ASSERT_EQ(chip.TofBankXyShiftSet(&params, &written, nullptr, nullptr, 0x10000, 0, &frame), 0u);
    EXPECT_FALSE(written);
    EXPECT_TRUE(sensor.BankMessages().empty());
    EXPECT_TRUE(CImageSensorIMX590::BankLoadedGet(2));

    // A shift whose commit carries a wrong CRC: the sensor refuses it.
    sCIspTofBankXyShiftParams const shift{3, 0};
    params = Command(2, 1, 0x1234);
    yomble::testing::Clear();
    EXPECT_EQ(chip.TofBankXyShiftSet(&params, &written, &shift, nullptr, 0x10000, 1, nullptr), 1u);
    EXPECT_TRUE(Logged("Invalid super pixel coordinates (rc=1)"));
    EXPECT_EQ(Reg(0x01E6), 0);
    EXPECT_FALSE(CImageSensorIMX590::BankLoadedGet(2));
    // The cache was not moved; the next load of the image writes it whole.
    EXPECT_EQ(CImageSensorIMX590::BankCacheGet(2)[2], bank.spCfg.spx[0]);
    params = Command(2);
    Clear();
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    EXPECT_EQ(sensor.BankMessages().size(), 30u);
  });
}

// A write of the shift sequence the sensor does not take: the call ends
// with its commit and reports the write's status; the words not taken are
// sent again by the next call, and the bank's next load writes it whole.
TEST_F(Imx590TofShift, AWriteTheSensorDoesNotTakeIsReportedAndSentAgain) {
  With([&](CImageSensorIMX590& chip) {
    sCIspTofBankConfig bank = ValidBank();
    auto params = Command(1);
    bool written = false;
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    sCIspTofOffsetFrameInternal frame{};
    frame.flags = 1;
    uint8_t const a[4] = {9, 8, 7, 6}, b[4] = {5, 4, 3, 2};
    std::memcpy(frame.wordA, a, 4);
    std::memcpy(frame.wordB, b, 4);
    sensor.RefuseWritesTo(0x0938, 1000);
    Clear();
    EXPECT_NE(chip.TofBankXyShiftSet(&params, &written, nullptr, nullptr, 0x10000, 0, &frame), 0u);
    sensor.RefuseWritesTo(0, 0);
    EXPECT_EQ(sensor.Commands().back() >> 24, 0x02u);  // the commit still went
    EXPECT_NE(sensor.Bank(1)[1592], 9);
    EXPECT_EQ(sensor.Bank(1)[1596], 5);  // word B was taken
    EXPECT_FALSE(CImageSensorIMX590::BankLoadedGet(1));
    Clear();
    ASSERT_EQ(chip.TofBankXyShiftSet(&params, &written, nullptr, nullptr, 0x10000, 0, &frame), 0u);
    EXPECT_EQ(sensor.Bank(1)[1592], 9);
    EXPECT_EQ(sensor.Bank(1)[1595], 6);
    EXPECT_EQ(sensor.BankMessages().size(), 2u);  // both words, as whenever one differs
    // A shift whose reference spots the sensor does not take: the cache is
    // not moved, and the next load of the bank writes every word.
    sCIspTofBankXyShiftParams const shift{2, 1};
    uint8_t const ref[2] = {30, 100};
    sensor.RefuseWritesTo(0x04B2, 1000);
    EXPECT_NE(chip.TofBankXyShiftSet(&params, &written, &shift, ref, 0x10000, 3, nullptr), 0u);
    sensor.RefuseWritesTo(0, 0);
    EXPECT_EQ(CImageSensorIMX590::BankCacheGet(1)[2], bank.spCfg.spx[0]);
    EXPECT_FALSE(CImageSensorIMX590::BankLoadedGet(1));
    Clear();
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    EXPECT_EQ(sensor.BankMessages().size(), 30u);
    EXPECT_TRUE(CImageSensorIMX590::BankLoadedGet(1));
  });
}

class Imx590TofEs1 : public camera::testing::Imx590Rig {
 protected:
  Imx590TofEs1() : Imx590Rig(1) {}
};

TEST_F(Imx590TofEs1, FirstSiliconForms) {
  With([&](CImageSensorIMX590& chip) {
    ASSERT_TRUE(chip.IsEs1());
    sCIspTofBankConfig full = ValidBank();
    sCIspTofBankConfigES1 bank;
    std::memcpy(&bank, &full, sizeof bank);
    auto const params = Command(1);
    bool written = false;
    Clear();
    ASSERT_EQ(chip.TofBankConfigSet(&params, &written, &bank), 0u);
    // 404 words in 29 runs and the last two bytes one by one; the busy
    // flag read only after the commit.
    auto const messages = sensor.BankMessages();
    ASSERT_EQ(messages.size(), 31u);
    EXPECT_EQ(messages[29], (std::pair<uint32_t, uint32_t>{0x0300 + 1616, 1}));
    EXPECT_EQ(messages[30], (std::pair<uint32_t, uint32_t>{0x0300 + 1617, 1}));
    EXPECT_EQ(sensor.BusyPolls(), 3u);  // busy twice, then clear

    sCIspTofGlobalConfigES1 global;
    std::memset(&global, 0, sizeof global);
    for (uint8_t k = 0; k < 12; ++k) global.chip.bytes[k] = static_cast<uint8_t>(0xA0 + k);
    global.modulation.lastIndex = 1;
    global.modulation.entry[1][2] = 0x77;
    global.value[0] = 0x34;
    global.value[1] = 0x12;
    global.byte65 = 0x5E;
    Clear();
    ASSERT_EQ(chip.TofGlobalConfigSet(&global, &written, 0xFFFFFFFF), 0u);
    EXPECT_TRUE(written);
    EXPECT_EQ(Reg(0x01C1), 0xA1);
    EXPECT_EQ(Reg(0x01C7), 0xA7);
    EXPECT_EQ(Reg(0x01CA), 0xA9);
    EXPECT_EQ(Reg(0x012F), 1);
    EXPECT_EQ(Reg(0x0135 + 2), 0x77);  // entry 1 at 0x0131 + 4
    EXPECT_EQ(Reg(0x40CE), 0x5E);
    EXPECT_EQ(Word(0x01F4), 0x1234u);
    Clear();
    ASSERT_EQ(chip.TofGlobalConfigSet(&global, &written, 0xFFFFFFFF), 0u);
    EXPECT_FALSE(written);
    EXPECT_TRUE(Written().empty());
    // Chip bytes the sensor does not take are sent again by the next call.
    global.chip.bytes[6] = 0x66;
    sensor.RefuseWritesTo(0x01C5, 1000);
    EXPECT_NE(chip.TofSpecConfigSet(&global.chip, &written), 0u);
    sensor.RefuseWritesTo(0, 0);
    EXPECT_EQ(Reg(0x01C6), 0xA6);
    EXPECT_EQ(chip.TofSpecConfigSet(&global.chip, &written), 0u);
    EXPECT_EQ(Reg(0x01C6), 0x66);
    // A checked load on the first silicon reads the error flag too: a
    // corrupted byte is refused, the flag cleared and the bank counted as
    // never loaded.
    auto const checked = Command(1, 1);
    bank.firstWord[0] ^= 0x40;
    sensor.CorruptNextBankByte();
    Clear();
    yomble::testing::Clear();
    EXPECT_EQ(chip.TofBankConfigSet(&checked, &written, &bank), 1u);
    EXPECT_TRUE(Logged("Checksum verification failed"));
    EXPECT_EQ(ValuesOf(0x01E6), std::vector<uint8_t>{0});
    EXPECT_FALSE(CImageSensorIMX590::BankLoadedGet(1));
    // The context registers of the first silicon.
    EXPECT_EQ(chip.TofTbcConfigSet(4, 1), 0u);
    EXPECT_EQ(Reg(0x01D1), 4);
    EXPECT_EQ(Reg(0x01D2), 1);
  });
}

}  // namespace

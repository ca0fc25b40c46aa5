// The ROHM64303 on the closed-loop ROHM chip model (it answers {0, 3}):
// probe rows, the reset's writes, limits, parking, and the table-based
// position with readings beyond the tables held at the tables' ends,
// against values worked out by hand.
#include "camera/af_rohm64303.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "actuator_devices/rohm64305.h"
#include "focus_rig.h"
#include "yomble/logger.h"

namespace {

using focus_testing::FocusRig;
using Writes = std::vector<std::pair<uint8_t, uint16_t>>;

// Returns null when the probe finds no supported chip. On success the caller owns the driver and
// deletes it before the bus controller goes away.
CAutoFocusROHM64303* Probe(CSMBusController& smb) {
  return static_cast<CAutoFocusROHM64303*>(CAutoFocusROHM64303::IsAttached(&smb, "ROHM64303", nullptr, nullptr, 0));
}

// West: F(x) = x (C1 = 2^14) with k1 and o1 as given; East: F = 0.
sApsCalData Tables(int16_t k1, int16_t o1) {
  // Every word not set here stays zero, so East adds nothing and West's value is halved by the
  // average: a West value of 2000 gives 2000 x 256 / 2 = 256000. The copy fills the first 80 bytes
  // of the record, West in words 0 to 19 and East in words 20 to 39.
  sApsCalData c;
  std::memset(&c, 0, sizeof c);
  int16_t words[40] = {};
  words[1] = 16384;
  words[13] = k1;
  words[19] = o1;
  std::memcpy(&c, words, sizeof words);
  return c;
}

TEST(Rohm64303Probe, Rows) {
  struct Row {
    char const* what;
    bool present;
    uint16_t identity;
    bool found;
  } const rows[] = {{"identity 3", true, 3, true}, {"identity 9", true, 9, false}, {"no chip", false, 0, false}};
  for (Row const& row : rows) {
    FocusRig rig;
    actdev::Rohm64305 m(rig.Clock(), row.identity);
    // The model exists in every row, but answers on the bus only once attached.
    if (row.present) m.Attach(rig.Bus());
    rig.With([&](CSMBusController& smb) {
      CAutoFocusROHM64303* d = Probe(smb);
      EXPECT_EQ(d != nullptr, row.found) << row.what;
      if (d) {
        EXPECT_EQ(d->IDGet(), 0x64303u);
      }
      // Holds for the empty bus too: a probe that finds nothing must not leave errors counted on
      // the controller.
      EXPECT_EQ(smb.ErrorCount(), 0u) << row.what;
      delete d;
    });
  }
}

class Rohm64303 : public ::testing::Test {
 protected:
  // The rig is declared before the chip because the chip is built from the rig's clock and bus;
  // swapping the two members would use the rig before it is constructed.
  Rohm64303() : chip(r.Clock(), 3) { chip.Attach(r.Bus()); }
  // The pause comes before the list is read, so writes that land during it are included. The list
  // runs from attachment, or from the last ClearRegisterWrites.
  Writes W() {
    KS_delay(0, 2);
    return chip.RegisterWrites();
  }
  FocusRig r;
  actdev::Rohm64305 chip;
};

TEST_F(Rohm64303, ResetLimitsAndParking) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64303* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->RevisionGet(), 3);
    EXPECT_EQ(W(), (Writes{{2, 0x0100}, {2, 0}, {2, 0x0101}, {2, 0x0301}, {0x17, 0x0216}, {0x35, 0}, {0x34, 0},
                           {6, 0x027D}, {3, 0x0400}, {0x14, 0x0050}, {0x15, 0x0050}}));
    // The rows depend on their order. Native limits are twice the logical ones, with 0 raised to
    // 1: 1023 gives 2046, and 100 to 200 gives 200 to 400. The reversed pair 500, 100 returns
    // status 1 and leaves the previous row's 200 to 400 in force.
    struct L {
      uint16_t min, max;
      int status;
      uint16_t lower, upper;
    } const limits[] = {{0, 1023, 0, 1, 2046}, {100, 200, 0, 200, 400}, {500, 100, 1, 200, 400}};
    for (L const& l : limits) {
      d->FocusLimitsSet(l.min, l.max);
      EXPECT_EQ(d->LimitsStatus(), l.status) << l.min;
      uint16_t lo = 0, hi = 0;
      d->NativeFocusLimitsGet(&lo, &hi, nullptr);
      EXPECT_EQ(lo, l.lower) << l.min;
      EXPECT_EQ(hi, l.upper) << l.min;
    }
    d->Standby(false);
    d->MoveToPosition(255);
    uint32_t delay = 0;
    // Parking takes two calls. The first drives to 1024 and gives a delay, with standby still off;
    // the second enters standby. Both return 1, so the return value alone doesn't tell the state.
    // 1024 lies above the upper limit of 400 set earlier, so parking isn't held to the focus
    // limits.
    EXPECT_EQ(d->InfinityToStandby(&delay), 1);
    EXPECT_EQ(delay, 33333000u);
    EXPECT_EQ(d->FocusDACPositionGet(), 1024);
    EXPECT_FALSE(d->StandbyStateGet());
    EXPECT_EQ(d->InfinityToStandby(&delay), 1);
    EXPECT_TRUE(d->StandbyStateGet());
    // Leaving standby also takes two calls: the first returns 0 with the target at the lower
    // limit, 200, and the second returns 1.
    EXPECT_EQ(d->StandbyToInfinity(&delay), 0);
    EXPECT_EQ(d->TargetGet(), 200);
    EXPECT_EQ(d->StandbyToInfinity(&delay), 1);
    delete d;
  });
}

// The dump names the two blocks' words by their place in the record
// (words 6 and 12 are unused), then the drive state.
TEST_F(Rohm64303, InfoNamesTheBlocksWords) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64303* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData c;
    std::memset(&c, 0, sizeof c);
    int16_t words[40];
    // Each word holds 100 plus its index, so a printed value shows which word it came from: East's
    // A5 is word 20 + 11 = 31 and prints 131.
    for (int i = 0; i < 40; ++i) words[i] = static_cast<int16_t>(100 + i);
    std::memcpy(&c, words, sizeof words);
    d->APSCalibrationDataSet(&c);
    // Drops what probing logged, so the captured text is the dump alone.
    yomble::testing::Clear();
    d->Info(&CLogger::Print);
    std::string const text = yomble::testing::Captured();
    for (char const* line : {
             "pAPSCalData->APS_West_C0      100 \n",
             "pAPSCalData->APS_West_C5      105 \n",
             "pAPSCalData->APS_West_A1      107 \n",
             "pAPSCalData->APS_West_k1      113 \n",
             "pAPSCalData->APS_West_o2      118 \n",
             "pAPSCalData->APS_West_o1      119 \n",
             "pAPSCalData->APS_East_C0      120 \n",
             "pAPSCalData->APS_East_A5      131 \n",
             "pAPSCalData->APS_East_o1      139 \n",
             "  revision = 0x0003\n",
             "  DAC = 1024, target = 1024, fixed DAC = 1024, focus enabled\n",
             "  limits = 0, 2047, gravity window = 0, 2047, gravity Z = -1.000000\n",
             "  last drive = 0\n",
         }) {
      EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    // 106 and 112 would be West's unused words 6 and 12.
    EXPECT_EQ(text.find("      106 \n"), std::string::npos);
    EXPECT_EQ(text.find("      112 \n"), std::string::npos);
    delete d;
  });
}

// In each row the raw West reading is itself inside the table, and only the k1 x s1 term moves it
// past an end. The end value must therefore be applied after that term is subtracted, not before.
TEST_F(Rohm64303, TablePositionHeldAtTheTablesEnds) {
  struct Row {
    char const* what;
    uint16_t position;  // logical, limits 0..2047
    int16_t k1, o1;     // West's k1 and o1 (s1 = -o1 / 256)
    int z;              // (West + East) x 256 / 2
  } const rows[] = {
      // At rest the West sensor reads 2000: F = 2000.
      {"rest", 128, 0, 0, 2000 * 128},
      // s1 = 100, k1 = 1: 1900.
      {"offset", 128, 1, -25600, 1900 * 128},
      // 2000 + 100 = 2100 is past the table's 2052: the end value.
      {"beyond the top", 128, -1, -25600, 2052 * 128},
      // Code 0: the lens 307.2 um down, West reads -1072; -1072 - 1000 =
      // -2072 is below the table's -2048: the end value.
      {"beyond the bottom", 0, 10, -25600, -2048 * 128},
  };
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64303* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    for (Row const& row : rows) {
      d->MoveToPosition(row.position);
      // The expected values are for a lens at rest, so the model gets time to finish the move
      // before the sensors are read.
      KS_delay(0, 200);
      sApsCalData const cal = Tables(row.k1, row.o1);
      d->APSCalibrationDataSet(&cal);
      short a = 0, b = 0;
      d->ApsGetRawSensorMeasurement(&a, &b, nullptr, true);
      int z = 0;
      d->APSGetPosition(&z, 0, 0, 0.0f, false);
      // The result is scaled by 256, so a tolerance of 1 allows only for rounding.
      EXPECT_NEAR(z, row.z, 1) << row.what << " reading " << a;
    }
    // The tables themselves: F(x) = x at and between the points.
    EXPECT_DOUBLE_EQ(d->ReadingTable(0, -2048.0), -2048.0);
    EXPECT_DOUBLE_EQ(d->ReadingTable(0, 15.0), 15.0);
    EXPECT_DOUBLE_EQ(d->CorrectionTable(0, 1000.0), 0.0);
    delete d;
  });
}

// The driver is built directly, since the probe reads the identity and would use up the single
// failed read armed here. With that read lost the revision is 0, and the driver logs the error and
// then ignores moves.
TEST_F(Rohm64303, UnreadableRevisionIsDeprecated) {
  r.rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
    KS_delay(0, 2);
    chip.RegisterPort().FailReads(1);
    auto* d = new CAutoFocusROHM64303("ROHM64303", nullptr, smb, 0x0C);
    EXPECT_EQ(d->RevisionGet(), 0);
    EXPECT_NE(yomble::testing::Snapshot().find("ERROR: deprecated hardware.  This device is not supported"),
              std::string::npos);
    // Anything written during construction is let through and then cleared, so the list checked
    // below can hold only what the move wrote.
    KS_delay(0, 2);
    chip.ClearRegisterWrites();
    d->MoveToPosition(100);
    EXPECT_TRUE(W().empty());
    // The driver was given the controller's pointer, so it is deleted first.
    delete d;
    delete smb;
  });
}

}  // namespace

// The open-loop voice-coil drivers and the charge-pulse driver on their
// chip models: every probe row (kind accepted or not, chip present or
// not), the per-chip move and standby writes, parking, the slew records,
// and the edge cases worked out by hand.
#include "camera/af_open_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/image_sensor.h"
#include "focus_rig.h"
#include "yomble/logger.h"

namespace {

using focus_testing::FocusRig;
using focus_testing::Kind;

using Probe = CAutoFocusDevice* (*)(CSMBusController*, char const*, CObject*, sCImageSensorInfo const*, unsigned long);
using MakeChip = std::function<std::unique_ptr<actdev::OpenLoopChip>(actdev::Clock)>;

// Builds a chip factory for a table row. The arguments are captured by copy, so a call can build
// its chip long after the table was written, and calling twice gives two separate chips. The clock
// comes at call time because it belongs to the rig, which doesn't exist yet when the rows are
// built.
template <class T, class... A>
MakeChip Make(A... a) {
  return [=](actdev::Clock c) { return std::unique_ptr<actdev::OpenLoopChip>(new T(std::move(c), a...)); };
}

// Gives the bus master time to send what a driver has queued. The chip models change when a
// message reaches them, so a check made straight after a driver call could still see the old
// registers or log.
void Settle() { KS_delay(0, 2); }

// Crosses the kind a sensor record names with the chip on the bus. A probe has to pass both tests:
// AD5816 with kind 3 is refused although its chip would answer, and AD5820 with kind 3 finds
// nothing when no chip is attached.
TEST(OpenLoopProbe, Rows) {
  struct Row {
    char const* what;
    Probe probe;
    MakeChip chip;  // null: no chip on the bus
    // Goes through Kind(): -1 clears the record's flag, so no kind is named, while 0 is a named
    // kind. The AD5816 accepts 0, the DW9712 refuses it.
    int16_t kind;
    bool found;
    // Compared when a driver was returned, so the 0 in the refused and absent rows is a filler.
    uint32_t id;
  } const rows[] = {
      {"AD5816 kind 5", &CAutoFocusAD5816::IsAttached, Make<actdev::Ad5816>(uint8_t{6}), 5, true, 0x5816},
      {"AD5816 kind 0", &CAutoFocusAD5816::IsAttached, Make<actdev::Ad5816>(uint8_t{6}), 0, true, 0x5816},
      {"AD5816 any", &CAutoFocusAD5816::IsAttached, Make<actdev::Ad5816>(uint8_t{6}), -1, true, 0x5816},
      {"AD5816 kind 3 refused", &CAutoFocusAD5816::IsAttached, Make<actdev::Ad5816>(uint8_t{6}), 3, false, 0},
      {"AD5816 absent", &CAutoFocusAD5816::IsAttached, nullptr, -1, false, 0},
      {"AD5816IMX149 kind 21", &CAutoFocusAD5816IMX149::IsAttached, Make<actdev::Ad5816>(uint8_t{6}), 21, true, 0x5816},
      {"AD5816IMX149 kind 5 refused", &CAutoFocusAD5816IMX149::IsAttached, Make<actdev::Ad5816>(uint8_t{6}), 5, false, 0},
      {"AD5816OV5690 kind 37", &CAutoFocusAD5816OV5690::IsAttached, Make<actdev::Ad5816>(uint8_t{6}), 37, true, 0x5816},
      {"AD5820 kind 3", &CAutoFocusAD5820::IsAttached, Make<actdev::Ad5820>(), 3, true, 0x5820},
      {"AD5820 kind 4 refused", &CAutoFocusAD5820::IsAttached, Make<actdev::Ad5820>(), 4, false, 0},
      {"AD5820 absent", &CAutoFocusAD5820::IsAttached, nullptr, 3, false, 0},
      {"AD5823 kind 4", &CAutoFocusAD5823::IsAttached, Make<actdev::Ad5823>(), 4, true, 0x5823},
      {"DW9712 kind 1", &CAutoFocusDW9712::IsAttached, Make<actdev::Dw9712>(), 1, true, 0x9712},
      {"DW9712 kind 0 refused", &CAutoFocusDW9712::IsAttached, Make<actdev::Dw9712>(), 0, false, 0},
      {"DW9717A kind 5", &CAutoFocusDW9717A::IsAttached, Make<actdev::Dw9717a>(), 5, true, 0x9717A},
      {"DW9718 kind 132", &CAutoFocusDW9718::IsAttached, Make<actdev::Dw9718>(), 132, true, 0x9718},
      {"DW9718 kind 1 refused", &CAutoFocusDW9718::IsAttached, Make<actdev::Dw9718>(), 1, false, 0},
      {"SX8750 any kind", &CAutoFocusSX8750::IsAttached, Make<actdev::Sx8750>(), 77, true, 0x8750},
      {"SX8750 wrong identity", &CAutoFocusSX8750::IsAttached, Make<actdev::Ad5823>(), -1, false, 0},
      {"STAMFI any kind", &CAutoFocusSTAMFI::IsAttached, Make<actdev::Stamfi>(), 99, true, 0x57AF1},
      {"STAMFI absent", &CAutoFocusSTAMFI::IsAttached, nullptr, -1, false, 0},
  };
  // A fresh rig for each row keeps one row's chip, bus log and error count out of the next.
  for (Row const& row : rows) {
    FocusRig rig;
    // Declared outside the body run by With, so the chip model stays on the bus until the driver
    // and the bus master are both gone.
    std::unique_ptr<actdev::OpenLoopChip> chip;
    if (row.chip) {
      chip = row.chip(rig.Clock());
      chip->Attach(rig.Bus());
    }
    sCImageSensorInfo const info = Kind(row.kind);
    rig.With([&](CSMBusController& smb) {
      CAutoFocusDevice* d = row.probe(&smb, "AF", nullptr, &info, 2);
      // An expectation and not an assertion, since a null driver is the right answer in the
      // refused rows and the error count below must still be checked for them.
      EXPECT_EQ(d != nullptr, row.found) << row.what;
      if (d) {
        EXPECT_EQ(d->IDGet(), row.id) << row.what;
        EXPECT_EQ(d->ChannelGet(), 2u) << row.what;
      }
      // An absent chip leaves no bus error behind.
      EXPECT_EQ(smb.ErrorCount(), 0u) << row.what;
      // Deleting null does nothing, so the rows without a driver need no branch here.
      delete d;
    });
  }
}

// Follows one move and one standby through each chip's own encoding. Word chips are judged by the
// list of words they received, register chips by the register that holds the code.
TEST(OpenLoop, PerChipWrites) {
  // Position 128 on each chip: the code min + ((max - min + 1) x 128) >> 8.
  struct Row {
    char const* what;
    Probe probe;
    MakeChip chip;
    // Limits 96 to 496 give 96 + (401 x 128 >> 8) = 96 + 200 = 296. The DW9718, 96 to 1008, gives
    // 96 + 456 = 552, and the SX8750, 320 to 620, gives 320 + 150 = 470.
    uint16_t code;                // at position 128
    // The code sits above four low bits: 296 is 0x128, so the AD5820 gets 0x128F and the DW9712
    // 0x128B. The DW9717A's list starts with 0x41C0 because that word is sent at construction and
    // the log isn't cleared before the check. Empty selects the register check instead.
    std::vector<uint16_t> words;  // data words after the move and standby (word chips)
    uint8_t reg;                  // register chips: the code register
    // For the AD5823 and DW9718 this is the low byte alone: 296 | 0x400 is 0x528, of which
    // register 0x05 holds 0x28. The SX8750 has 16-bit registers and holds the whole 470.
    uint16_t value;               // its value after the move
  } const rows[] = {
      {"AD5820", &CAutoFocusAD5820::IsAttached, Make<actdev::Ad5820>(), 296, {296 << 4 | 0xF, 0x8001}, 0, 0},
      {"DW9712", &CAutoFocusDW9712::IsAttached, Make<actdev::Dw9712>(), 296, {296 << 4 | 11, 0x8000}, 0, 0},
      {"DW9717A", &CAutoFocusDW9717A::IsAttached, Make<actdev::Dw9717a>(), 296, {0x41C0, (296 << 4 | 4) & 0xFFFC, 0x8000}, 0, 0},
      {"AD5823", &CAutoFocusAD5823::IsAttached, Make<actdev::Ad5823>(), 296, {}, 0x05, (296 | 0x400) & 0xFF},
      {"DW9718", &CAutoFocusDW9718::IsAttached, Make<actdev::Dw9718>(), 552, {}, 0x03, 552 & 0xFF},
      {"SX8750", &CAutoFocusSX8750::IsAttached, Make<actdev::Sx8750>(), 470, {}, 0x00, 470},
  };
  for (Row const& row : rows) {
    FocusRig rig;
    auto chip = row.chip(rig.Clock());
    chip->Attach(rig.Bus());
    rig.With([&](CSMBusController& smb) {
      // The cast is unchecked, so a probe put in this table must return a CAutoFocusOpenLoop. The
      // null sensor record names no kind, which lets each probe decide by the chip's answer.
      auto* d = static_cast<CAutoFocusOpenLoop*>(row.probe(&smb, "AF", nullptr, nullptr, 0));
      // A failed assertion returns from the lambda and not from the test, so the bus master is
      // still deleted and the remaining rows still run.
      ASSERT_NE(d, nullptr) << row.what;
      d->Standby(false);
      EXPECT_EQ(d->MoveToPosition(128), 0) << row.what;
      Settle();
      EXPECT_EQ(d->CodeGet(), row.code) << row.what;
      EXPECT_EQ(d->CurrentPositionGet(), 128) << row.what;
      EXPECT_EQ(chip->Code(), row.code) << row.what;
      // Has to come before standby: the AD5823 and DW9718 enter it by writing zeros over the same
      // pair of code registers.
      if (row.words.empty()) {
        EXPECT_EQ(chip->Register(row.reg), row.value) << row.what;
      }
      d->Standby(true);
      Settle();
      if (!row.words.empty()) {
        EXPECT_EQ(chip->Words(), row.words) << row.what;
      }
      EXPECT_TRUE(d->StandbyStateGet()) << row.what;
      delete d;
    });
  }
}

using Bytes = std::vector<uint8_t>;

// The messages written to the chip since its log was last cleared.
std::vector<Bytes> Written(actdev::OpenLoopChip const& chip) {
  // Copies one entry per message, so the result stays valid after the log is cleared. A one-byte
  // entry is a register pointer set for a read; longer ones carry data.
  std::vector<Bytes> out;
  for (auto const& m : chip.Log()) out.push_back(m.bytes);
  return out;
}

// What each driver writes from its probe through its construction (the
// register pointer of a probe or revision read included; the bus master
// sends nothing for the AD5816's unacknowledged 0xD2 write), and what its
// construction sets.
TEST(OpenLoop, ProbeAndConstructionWriteInOrder) {
  // Revisions 5 and 6 of the AD5816 share their first seven messages. Revision 5 then gets the
  // 0xC0 and 0xD1 writes and ends on codes 2 and 1, where revision 6 ends on code 0.
  struct Row {
    char const* what;
    Probe probe;
    MakeChip chip;
    std::vector<Bytes> writes;
    // The position is what the driver reports before any move. The SX8750 starts at 320, which is
    // its lower code limit and lies above the 0 to 255 range used for moves elsewhere.
    uint16_t min, max, position;
  } const rows[] = {
      {"AD5816 revision 5", &CAutoFocusAD5816::IsAttached, Make<actdev::Ad5816>(uint8_t{5}),
       {{0x00}, {0x01}, {0x02, 0x0D}, {0x06, 0x02}, {0x07, 0x43}, {0x08, 0x08}, {0x02, 0x0E}, {0xC0, 0xB6},
        {0xD1, 0x07}, {0x03, 0x00, 0x02}, {0x03, 0x00, 0x01}},
       96, 1023, 0},
      {"AD5816 revision 6", &CAutoFocusAD5816::IsAttached, Make<actdev::Ad5816>(uint8_t{6}),
       {{0x00}, {0x01}, {0x02, 0x0D}, {0x06, 0x02}, {0x07, 0x43}, {0x08, 0x08}, {0x02, 0x0E}, {0x03, 0x00, 0x00}},
       96, 1023, 0},
      {"AD5820", &CAutoFocusAD5820::IsAttached, Make<actdev::Ad5820>(), {}, 96, 496, 0},
      {"AD5823", &CAutoFocusAD5823::IsAttached, Make<actdev::Ad5823>(), {{0x02}}, 96, 496, 0},
      {"DW9712", &CAutoFocusDW9712::IsAttached, Make<actdev::Dw9712>(), {}, 96, 496, 0},
      {"DW9717A", &CAutoFocusDW9717A::IsAttached, Make<actdev::Dw9717a>(), {{0x41, 0xC0}}, 96, 496, 0},
      {"DW9718", &CAutoFocusDW9718::IsAttached, Make<actdev::Dw9718>(),
       {{0x00, 0x01}, {0x00, 0x00}, {0x01, 0x31}, {0x02, 0x00, 0x00}, {0x04, 0x30}, {0x05, 0x60}}, 96, 1008, 0},
      {"SX8750", &CAutoFocusSX8750::IsAttached, Make<actdev::Sx8750>(),
       {{0x00}, {0x00, 0x00, 0x01}, {0x01, 0x00, 0x40}, {0x09, 0x00, 0x2C}, {0x0A, 0x00, 0x0D}, {0x0B, 0x00, 0x07},
        {0x0C, 0x00, 0x00}, {0x02, 0x00, 0x00}},
       320, 620, 320},
  };
  for (Row const& row : rows) {
    FocusRig rig;
    auto chip = row.chip(rig.Clock());
    chip->Attach(rig.Bus());
    rig.With([&](CSMBusController& smb) {
      auto* d = static_cast<CAutoFocusOpenLoop*>(row.probe(&smb, "AF", nullptr, nullptr, 0));
      ASSERT_NE(d, nullptr) << row.what;
      // Nothing is cleared before this point: the log must run from the probe's first message, and
      // the wait lets the constructor's queued writes join it.
      Settle();
      EXPECT_EQ(Written(*chip), row.writes) << row.what;
      uint16_t lo = 0, hi = 0;
      d->FocusLimitsGet(&lo, &hi);
      EXPECT_EQ(lo, row.min) << row.what;
      EXPECT_EQ(hi, row.max) << row.what;
      EXPECT_EQ(d->StepSizeGet(), 143) << row.what;
      EXPECT_EQ(d->CurrentPositionGet(), row.position) << row.what;
      EXPECT_EQ(d->ResetPositionGet(), row.position) << row.what;
      delete d;
    });
  }
}

// Slew control off, standby words and registers, the AD5823's wake-up
// reset and the parking writes of the register chips.
TEST(OpenLoop, SlewOffStandbyAndParkingWrites) {
  struct Row {
    char const* what;
    Probe probe;
    MakeChip chip;
    // Empty means that waking the chip sends nothing.
    std::vector<Bytes> wake;      // Standby(false)
    // With slew control off the mode bits fall away. Code 296 is 0x128: the AD5820 sends 0x1281
    // where the slewed move sent 0x128F, and the AD5823 sends 0x0128 without the 0x400 bit.
    Bytes moveSlewOff;            // position 128 (code 296, or 552 on the DW9718)
    Bytes standby;                // Standby(true)
    // One step is 3 codes: 296 - 3 = 293 is 0x125, and 552 - 3 = 549 is 0x225. Going back writes
    // the lower limit 96, 0x60, which on the AD5823 carries the 0x400 bit even here. Both are
    // empty for chips that have no parking writes.
    Bytes park, leave;            // one parking step from code 296 or 552, then back to the lower limit
    // In nanoseconds: 0.8 ms after a parking step, 30 ms after the return to the lower limit.
    uint32_t parkDelay, leaveDelay;
  } const rows[] = {
      {"AD5820", &CAutoFocusAD5820::IsAttached, Make<actdev::Ad5820>(), {}, {0x12, 0x81}, {0x80, 0x01}, {}, {}, 0, 0},
      {"AD5823", &CAutoFocusAD5823::IsAttached, Make<actdev::Ad5823>(), {{0x01, 0x01}, {0x02, 0x02, 0x74}},
       {0x04, 0x01, 0x28}, {0x04, 0x00, 0x00}, {0x04, 0x01, 0x25}, {0x04, 0x04, 0x60}, 800000, 30000000},
      {"DW9717A", &CAutoFocusDW9717A::IsAttached, Make<actdev::Dw9717a>(), {}, {0x12, 0x80}, {0x80, 0x00}, {}, {}, 0,
       0},
      {"DW9718", &CAutoFocusDW9718::IsAttached, Make<actdev::Dw9718>(), {}, {0x02, 0x02, 0x28}, {0x02, 0x00, 0x00},
       {0x02, 0x02, 0x25}, {0x02, 0x00, 0x60}, 800000, 30000000},
  };
  for (Row const& row : rows) {
    FocusRig rig;
    auto chip = row.chip(rig.Clock());
    chip->Attach(rig.Bus());
    rig.With([&](CSMBusController& smb) {
      auto* d = static_cast<CAutoFocusOpenLoop*>(row.probe(&smb, "AF", nullptr, nullptr, 0));
      ASSERT_NE(d, nullptr) << row.what;
      // Wait first, then clear. The other way round, construction writes still in the queue would
      // land in the cleared log and be taken for the wake-up's.
      Settle();
      chip->ClearLog();
      d->Standby(false);
      Settle();
      EXPECT_EQ(Written(*chip), row.wake) << row.what;
      d->SlewRateControlSet(0);
      chip->ClearLog();
      d->MoveToPosition(128);
      Settle();
      EXPECT_EQ(Written(*chip), std::vector<Bytes>{row.moveSlewOff}) << row.what;
      if (!row.park.empty()) {
        chip->ClearLog();
        uint32_t delay = 0;
        // 0 means a step was made and parking isn't finished, so a caller waits for the delay and
        // calls again. The chips that park in one call return 1.
        EXPECT_EQ(d->InfinityToStandby(&delay), 0) << row.what;
        EXPECT_EQ(delay, row.parkDelay) << row.what;
        EXPECT_EQ(d->StandbyToInfinity(&delay), 0) << row.what;
        EXPECT_EQ(delay, row.leaveDelay) << row.what;
        // One wait serves both calls, because the log keeps the order in which their writes
        // arrived.
        Settle();
        EXPECT_EQ(Written(*chip), (std::vector<Bytes>{row.park, row.leave})) << row.what;
      }
      chip->ClearLog();
      d->Standby(true);
      d->Standby(true);  // already in standby: nothing more
      Settle();
      EXPECT_EQ(Written(*chip), std::vector<Bytes>{row.standby}) << row.what;
      delete d;
    });
  }
}

// The AD5816's end zones at their bounds: a call's move from each start.
TEST(OpenLoop, Ad5816EndZonesAtTheirBounds) {
  // Entering the low zone stops at 51 and entering the high one at 204. Inside, a move outwards
  // covers 20 positions, or 10 from 25 down and from 229 up: 26 goes to 6 but 25 to 15, 228 to 248
  // but 229 to 239. Moves back towards the middle, such as 30 to 50 or 240 to 210, go through in
  // one call.
  struct Row {
    uint16_t from, to, next;
  } const rows[] = {
      {100, 52, 52}, {52, 10, 51}, {51, 10, 31}, {26, 0, 6},     {25, 0, 15},    {30, 50, 50},  {100, 203, 203},
      {203, 250, 204}, {204, 250, 224}, {228, 255, 248}, {229, 255, 239}, {240, 210, 210},
  };
  FocusRig rig;
  actdev::Ad5816 chip(rig.Clock(), 6);
  chip.Attach(rig.Bus());
  rig.With([&](CSMBusController& smb) {
    auto* d = static_cast<CAutoFocusAD5816*>(CAutoFocusAD5816::IsAttached(&smb, "AF", nullptr, nullptr, 0));
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    for (Row const& row : rows) {
      // Bringing the lens to a start position can itself take several limited moves, so the call
      // is repeated until it arrives. The cap of 20 ends the loop if it never does, and the
      // assertion below then reports it.
      for (int i = 0; i < 20 && d->CurrentPositionGet() != row.from; ++i) d->MoveToPosition(row.from);
      ASSERT_EQ(d->CurrentPositionGet(), row.from);
      d->MoveToPosition(row.to);
      EXPECT_EQ(d->CurrentPositionGet(), row.next) << row.from << " -> " << row.to;
    }
    // Position 250 of the limits 96..1023: 96 + (927 x 250) / 255.
    for (int i = 0; i < 20 && d->CurrentPositionGet() != 250; ++i) d->MoveToPosition(250);
    KS_delay(0, 20);  // the three moves' queued writes have all landed
    // The AD5816 divides by 255 and uses the plain range: 927 x 250 / 255 = 908, plus 96. The
    // (range + 1) x position >> 8 rule of the other chips would give 1002.
    EXPECT_EQ(chip.Code(), 1004);
    // Parking from code 132 (position 10): 20 codes a write down to 0.
    for (int i = 0; i < 20 && d->CurrentPositionGet() != 10; ++i) d->MoveToPosition(10);
    Settle();
    ASSERT_EQ(d->CodeGet(), 132);
    chip.ClearLog();
    uint32_t delay = 0;
    // A single call makes the whole descent and returns 1. The last step from 12 would pass zero
    // and stops there.
    EXPECT_EQ(d->InfinityToStandby(&delay), 1);
    Settle();
    // Keeps the three-byte messages to register 0x03, which carry a code with its high byte first,
    // so that other writes made while parking don't enter the comparison.
    std::vector<uint16_t> codes;
    for (Bytes const& m : Written(chip))
      if (m.size() == 3 && m[0] == 0x03) codes.push_back(static_cast<uint16_t>(m[1] << 8 | m[2]));
    EXPECT_EQ(codes, (std::vector<uint16_t>{112, 92, 72, 52, 32, 12, 0}));
    EXPECT_EQ(d->CurrentPositionGet(), 0);
    // The hyperfocal distance of the nominal focal length.
    float c = 0;
    int h = 0;
    d->GetHyperFocalObjectDistance(d->GetNominalEFL(), &c, &h);
    EXPECT_FLOAT_EQ(c, 0.005376f);
    EXPECT_EQ(h, 202 << 8);
    delete d;
  });
}

// The module variants' characterisation, the IMX149 variant's DAC limiting
// and the gravity limits between the focus limits and the MAX limits.
TEST(OpenLoop, Ad5816VariantsCharacteriseAndLimitByGravity) {
  struct Row {
    char const* what;
    Probe probe;
    int16_t kind;
    char const* lines;
    uint8_t limiting;
    // The IMX149 values combine r = 75 with the limits 96 and 1023. At +1 the infinity end moves
    // in to 96 + 75 = 171, at -1 the macro end to 1023 - 75 = 948. Level takes the truncated
    // midpoints, (96 + 171) / 2 = 133 and (948 + 1023) / 2 = 985. The other two variants keep the
    // full range in all three positions.
    uint16_t infUp, macUp, infLevel, macLevel, infDown, macDown;  // gravity +1, 0, -1
  } const rows[] = {
      {"plain", &CAutoFocusAD5816::IsAttached, 5,
       "  sensitivity    = 0.000000 um/mA\n  sfr chart distance inf, macro: 0.000000, 0.000000\n", 0, 96, 1023, 96,
       1023, 96, 1023},
      // r = (short)((40 / 0.09775171) / 5.44) = 75: MAX limits 171 and 948.
      {"IMX149", &CAutoFocusAD5816IMX149::IsAttached, 21,
       "  sensitivity    = 5.440000 um/mA\n  sfr chart distance inf, macro: 2000.000000, 100.000000\n", 1, 171, 1023,
       133, 985, 96, 948},
      {"OV5690", &CAutoFocusAD5816OV5690::IsAttached, 37,
       "  sensitivity    = 5.440000 um/mA\n  sfr chart distance inf, macro: 2000.000000, 100.000000\n", 0, 96, 1023, 96,
       1023, 96, 1023},
  };
  for (Row const& row : rows) {
    FocusRig rig;
    actdev::Ad5816 chip(rig.Clock(), 6);
    chip.Attach(rig.Bus());
    sCImageSensorInfo const info = Kind(row.kind);
    rig.With([&](CSMBusController& smb) {
      auto* d = static_cast<CAutoFocusAD5816*>(row.probe(&smb, "AF", nullptr, &info, 0));
      ASSERT_NE(d, nullptr) << row.what;
      EXPECT_EQ(d->DACLimitingGet(), row.limiting) << row.what;
      // Cleared so that the search below sees the text printed by Info and not lines logged during
      // the probe.
      yomble::testing::Clear();
      d->Info(&CLogger::Print);
      EXPECT_NE(yomble::testing::Captured().find(row.lines), std::string::npos)
          << row.what << "\n" << yomble::testing::Captured();
      d->FocusLimitsSet(96, 1023);
      d->Standby(false);
      struct G {
        float g;
        uint16_t inf, mac;
      } const gs[] = {{1.0f, row.infUp, row.macUp}, {0.0f, row.infLevel, row.macLevel}, {-1.0f, row.infDown, row.macDown}};
      for (G const& g : gs) {
        EXPECT_EQ(d->UpdateZGravity(g.g, true), 0) << row.what;
        EXPECT_EQ(d->InfinityGravityGet(), g.inf) << row.what << " g " << g.g;
        EXPECT_EQ(d->MacroGravityGet(), g.mac) << row.what << " g " << g.g;
      }
      delete d;
    });
  }
}

// Walks one revision 5 part through a whole cycle: down into the low zone, up into the high zone,
// parking, and leaving standby. The steps build on each other, since each move is limited
// according to the position the previous one left.
TEST(OpenLoop, Ad5816SlewsNearTheEndsAndParks) {
  FocusRig rig;
  actdev::Ad5816 chip(rig.Clock(), 5);
  chip.Attach(rig.Bus());
  rig.With([&](CSMBusController& smb) {
    auto* d = static_cast<CAutoFocusAD5816*>(CAutoFocusAD5816::IsAttached(&smb, "AF", nullptr, nullptr, 0));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->RevisionGet(), 5);
    EXPECT_EQ(d->SettlingTimeGet(), 30000u);
    d->NativeFocusLimitsSet(96, 1023);
    yomble::testing::Clear();
    d->Info(&CLogger::Print);
    EXPECT_NE(yomble::testing::Captured().find("  inf down, macro up:            96, 1023\n"
                                               "  peak inf down, macro up:       96, 1023\n"),
              std::string::npos)
        << yomble::testing::Captured();
    d->Standby(false);
    // Position to code depends on these limits, and the code 132 expected below holds for 96 to
    // 1023.
    d->FocusLimitsSet(96, 1023);
    // 200 first (203 or below: no limit), then 10 in steps: 51, 31, 11, 10.
    d->MoveToPosition(200);
    EXPECT_EQ(d->CurrentPositionGet(), 200);
    std::vector<uint16_t> path;
    // The target is reached on the fourth call; the fifth shows that a further call at the target
    // stays there.
    for (int i = 0; i < 5; ++i) {
      d->MoveToPosition(10);
      path.push_back(d->CurrentPositionGet());
    }
    EXPECT_EQ(path, (std::vector<uint16_t>{51, 31, 11, 10, 10}));
    // The code of position 10: 96 + (927 x 10) / 255 = 132.
    Settle();
    EXPECT_EQ(chip.Code(), 132);
    // Upwards: 204 first, then 20 a step below 229, 10 above.
    d->MoveToPosition(250);
    EXPECT_EQ(d->CurrentPositionGet(), 204);
    d->MoveToPosition(250);
    EXPECT_EQ(d->CurrentPositionGet(), 224);
    // 224 is still below 229, so this step is 20 and skips past the boundary. The next would be 10
    // from 244 and is cut short at the target.
    d->MoveToPosition(250);
    EXPECT_EQ(d->CurrentPositionGet(), 244);
    d->MoveToPosition(250);
    EXPECT_EQ(d->CurrentPositionGet(), 250);
    // Parking: down 20 codes a tick to 0, then standby.
    uint32_t delay = 0;
    // Position 250 is code 1004, so this one call walks 51 steps: fifty of 20 codes down to 4,
    // then the last to 0.
    EXPECT_EQ(d->InfinityToStandby(&delay), 1);
    EXPECT_EQ(delay, 800000u);
    EXPECT_EQ(d->CodeGet(), 0);
    EXPECT_TRUE(d->StandbyStateGet());
    // Leaving standby on an old part never writes a code below 1.
    d->Standby(false);
    d->FocusLimitsSet(0, 1023);
    // At the infinity limit already: nothing to do.
    EXPECT_EQ(d->StandbyToInfinity(&delay), 1);
    d->MoveToPosition(3);  // code 12
    // Returns 0 because the lens has to travel from code 12 to the lower limit. That limit is 0
    // here, and the chip ends on 1 as this revision's floor.
    EXPECT_EQ(d->StandbyToInfinity(&delay), 0);
    EXPECT_EQ(delay, 30000000u);
    Settle();
    EXPECT_EQ(chip.Code(), 1);
    EXPECT_EQ(d->StandbyToInfinityDelayGet(), 0u);  // min 0 / step 3
    // Refused limits keep the old ones.
    d->FocusLimitsSet(600, 100);
    uint16_t lo = 0, hi = 0;
    d->FocusLimitsGet(&lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1023);
    CAutoFocusSoftwareSlewRateConfigGet up{}, down{};
    d->SoftwareSlewRateControlConfigGet(&up, true);
    d->SoftwareSlewRateControlConfigGet(&down, false);
    EXPECT_EQ(up.a, 255);
    EXPECT_EQ(down.a, 0);
    EXPECT_EQ(up.c, 0);
    EXPECT_EQ(down.c, 255);
    EXPECT_EQ(up.b, 1);
    EXPECT_EQ(up.stepDelayUs, 16667u);
    EXPECT_EQ(up.maxStep, 170);
    EXPECT_EQ(d->GetNominalEFL(), 0x34CCC);
    delete d;
  });
}

// Checks that the slew mode sent with a code follows the length of the move, then the first
// parking step.
TEST(OpenLoop, Dw9712ModesAndParking) {
  FocusRig rig;
  actdev::Dw9712 chip(rig.Clock());
  chip.Attach(rig.Bus());
  rig.With([&](CSMBusController& smb) {
    auto* d = static_cast<CAutoFocusDW9712*>(CAutoFocusDW9712::IsAttached(&smb, "AF", nullptr, nullptr, 0));
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    // Limits 0..255: the code is the position, so a move of n positions
    // moves the code by n.
    d->FocusLimitsSet(0, 255);
    struct M {
      uint16_t to;
      uint8_t slew;
      uint8_t mode;
    } const moves[] = {{127, 1, 5}, {128, 1, 11}, {128, 0, 0}, {1, 1, 5}};
    for (M const& m : moves) {
      // Each row starts again from code 0, so its target is also its distance. The row's own slew
      // setting is applied after that return move.
      d->SlewRateControlSet(1);
      d->MoveToPosition(0);
      d->SlewRateControlSet(m.slew);
      d->MoveToPosition(m.to);
      Settle();
      // The slew value is widened to int because a uint8_t would be streamed as a character.
      EXPECT_EQ(chip.Mode(), m.mode) << m.to << " slew " << int(m.slew);
      EXPECT_EQ(chip.Code(), m.to);
    }
    // Parking: 2 codes a call, 1 ms each.
    d->SlewRateControlSet(1);
    d->FocusLimitsSet(96, 496);
    d->MoveToPosition(0);  // code 96
    uint32_t delay = 0;
    EXPECT_EQ(d->InfinityToStandby(&delay), 0);
    EXPECT_EQ(delay, 1000000u);
    EXPECT_EQ(d->CodeGet(), 94);
    EXPECT_EQ(d->InfinityToStandbyDelayGet(), 32u * 1000000u);
    delete d;
  });
}

// The driver's code and the chip's can differ here, so the two are checked separately.
TEST(OpenLoop, Sx8750LimitsItsCodeAndKeepsTheMappedOne) {
  FocusRig rig;
  actdev::Sx8750 chip(rig.Clock());
  chip.Attach(rig.Bus());
  rig.With([&](CSMBusController& smb) {
    auto* d = static_cast<CAutoFocusSX8750*>(CAutoFocusSX8750::IsAttached(&smb, "AF", nullptr, nullptr, 0));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->RevisionGet(), 0);
    // The reset, also done by the constructor: seven registers in order.
    using W = std::vector<std::pair<uint8_t, uint16_t>>;
    W const init = {{0x00, 0x0001}, {0x01, 0x0040}, {0x09, 0x002C}, {0x0A, 0x000D},
                    {0x0B, 0x0007}, {0x0C, 0x0000}, {0x02, 0x0000}};
    Settle();
    W const w = chip.RegisterWrites();
    // Guards the iterator range on the next line, which would run past the end of a shorter log.
    // Comparing the front alone leaves room for writes that follow the reset.
    ASSERT_GE(w.size(), init.size());
    EXPECT_EQ(W(w.begin(), w.begin() + static_cast<long>(init.size())), init);
    d->Standby(false);
    // 255: 320 + (301 x 255) >> 8 = 619; the reset position 320 maps to
    // 696, written as 620 and kept as 696.
    d->MoveToPosition(320);
    Settle();
    EXPECT_EQ(chip.Code(), 620);
    EXPECT_EQ(d->CodeGet(), 696);
    d->MoveToPosition(255);
    Settle();
    EXPECT_EQ(chip.Code(), 619);
    CAutoFocusSoftwareSlewRateConfigGet up{};
    d->SoftwareSlewRateControlConfigGet(&up, true);
    EXPECT_EQ(up.b, 4);
    EXPECT_EQ(up.stepDelayUs, 1900u);
    EXPECT_EQ(up.secondDelayUs, 700u);
    EXPECT_EQ(up.enable, 1);
    EXPECT_EQ(up.maxStep, 6);
    uint32_t delay = 0;
    // Done in one call, with no stepping: the chip goes to its lower limit 320 and the caller is
    // asked to wait about 33 ms.
    EXPECT_EQ(d->InfinityToStandby(&delay), 1);
    EXPECT_EQ(delay, 33333000u);
    EXPECT_EQ(d->InfinityToStandbyDelayGet(), 33333000u);
    EXPECT_EQ(d->StandbyToInfinityDelayGet(), 33333000u);
    Settle();
    EXPECT_EQ(chip.Code(), 320);
    delete d;
  });
}

// With nothing to park, both calls return 1 and ask for no wait, so a caller that repeats until 1
// goes on at once.
TEST(OpenLoop, DriversWithoutParkingAnswerAtOnce) {
  for (bool dw : {false, true}) {
    FocusRig rig;
    std::unique_ptr<actdev::OpenLoopChip> chip;
    if (dw)
      chip.reset(new actdev::Dw9717a(rig.Clock()));
    else
      chip.reset(new actdev::Ad5820(rig.Clock()));
    chip->Attach(rig.Bus());
    rig.With([&](CSMBusController& smb) {
      CAutoFocusDevice* d = dw ? CAutoFocusDW9717A::IsAttached(&smb, "AF", nullptr, nullptr, 0)
                               : CAutoFocusAD5820::IsAttached(&smb, "AF", nullptr, nullptr, 0);
      ASSERT_NE(d, nullptr);
      // Preset to a value that isn't expected, so the 0 checked below must have been written by
      // the call.
      uint32_t delay = 99;
      EXPECT_EQ(d->StandbyToInfinity(&delay), 1);
      EXPECT_EQ(delay, 0u);
      delay = 99;
      EXPECT_EQ(d->InfinityToStandby(&delay), 1);
      EXPECT_EQ(delay, 0u);
      EXPECT_EQ(d->SettlingTimeGet(), 25000u);
      delete d;
    });
  }
}

// The reset: the start write, the initialisation table in order, the
// settle reads (0x2D, then 0x08, 0x07, 0x06 after each of the two 0x08
// writes), 0x09 and its read, then the pulses.
TEST(ChargePulse, ResetWritesAndReadsInOrder) {
  FocusRig rig;
  actdev::Stamfi chip(rig.Clock());
  chip.Attach(rig.Bus());
  rig.With([&](CSMBusController& smb) {
    auto* d = static_cast<CAutoFocusSTAMFI*>(CAutoFocusSTAMFI::IsAttached(&smb, "AF", nullptr, nullptr, 0));
    ASSERT_NE(d, nullptr);
    using W = std::vector<std::pair<uint8_t, uint16_t>>;
    // The last entry, 0x31 to register 0x11, already belongs to the first discharge pulse; the
    // reset's own table ends with the write to 0x09.
    W const head = {{0x07, 0x80}, {0x04, 0x01}, {0x05, 0x02}, {0x09, 0x04}, {0x0B, 0x08}, {0x0C, 0x04},
                    {0x0D, 0x08}, {0x0E, 0x00}, {0x0F, 0x02}, {0x10, 0x00}, {0x14, 0x07}, {0x1D, 0x30},
                    {0x1E, 0x00}, {0x29, 0x5A}, {0x2A, 0x6C}, {0x2B, 0x67}, {0x2C, 0x01}, {0x2D, 0x00},
                    {0x08, 0x01}, {0x08, 0x01}, {0x09, 0x04}, {0x11, 0x31}};
    W const w = chip.RegisterWrites();
    ASSERT_GE(w.size(), head.size());
    EXPECT_EQ(W(w.begin(), w.begin() + static_cast<long>(head.size())), head);
    // The register pointers of the reads, after the probe's.
    std::vector<uint8_t> pointers;
    // Reads are found by their one-byte pointer messages. Writes and reads are compared as two
    // separate lists, so the test fixes the order within each and not how they interleave.
    for (auto const& m : chip.Log())
      if (m.bytes.size() == 1) pointers.push_back(m.bytes[0]);
    // The leading 0x00 is the probe's read. The last 0x08, 0x07, 0x06 follow the read of 0x09 and
    // so come after the reset's settle reads.
    std::vector<uint8_t> const reads = {0x00, 0x2D, 0x08, 0x07, 0x06, 0x08, 0x07, 0x06, 0x09, 0x08, 0x07, 0x06};
    ASSERT_GE(pointers.size(), reads.size());
    EXPECT_EQ(std::vector<uint8_t>(pointers.begin(), pointers.begin() + static_cast<long>(reads.size())), reads);
    delete d;
  });
}

TEST(ChargePulse, PulseLengthsAndParking) {
  // The charge a position asks for, worked out by hand:
  // e = (pos x 0.00265098 + 0.024) x 1e6, T = floor(e / 24000) x 100.
  struct P {
    // Position 128 gives e = 363325, and 363325 / 24000 is 15.1, so the length is 15 x 100 = 1500.
    // The amplitude is e divided by that length, 242.2, cut to 242. Rounding the length down keeps
    // the amplitude at 240 or a little above.
    uint16_t position;
    unsigned amplitude, length;
  } const pulses[] = {{0, 240, 100}, {128, 242, 1500}, {255, 241, 2900}};
  for (P const& p : pulses) {
    unsigned a = 0, l = 0;
    CAutoFocusSTAMFI::ChargeFor(p.position, &a, &l);
    EXPECT_EQ(a, p.amplitude) << p.position;
    EXPECT_EQ(l, p.length) << p.position;
    EXPECT_EQ(l % 100, 0u);
    EXPECT_GE(l, 100u);
  }
  FocusRig rig;
  actdev::Stamfi chip(rig.Clock());
  chip.Attach(rig.Bus());
  rig.With([&](CSMBusController& smb) {
    auto* d = static_cast<CAutoFocusSTAMFI*>(CAutoFocusSTAMFI::IsAttached(&smb, "AF", nullptr, nullptr, 0));
    ASSERT_NE(d, nullptr);
    // The reset's ten discharge/charge pairs of (500, 4000): 0x31 / 0xB1, n 39.
    auto pulsesOf = chip.Pulses();
    ASSERT_EQ(pulsesOf.size(), 20u);
    EXPECT_FALSE(pulsesOf[0].charge);
    EXPECT_EQ(pulsesOf[0].amplitudeCode, 0x31);
    EXPECT_EQ(pulsesOf[0].lengthCode, 39u);
    EXPECT_EQ(pulsesOf[1].amplitudeCode, 0xB1);
    // Position 0: discharge, then a charge of 240 for 100 (0x97, n 0).
    d->Standby(false);
    uint64_t const t0 = rig.Clock()();
    d->MoveToPosition(0);
    Settle();
    pulsesOf = chip.Pulses();
    // The reset's 20 pulses stay in the list, so the move's pair is found at places 20 and 21.
    ASSERT_EQ(pulsesOf.size(), 22u);
    EXPECT_FALSE(pulsesOf[20].charge);
    EXPECT_TRUE(pulsesOf[21].charge);
    EXPECT_EQ(pulsesOf[21].amplitudeCode, 0x97);
    EXPECT_EQ(pulsesOf[21].lengthCode, 0u);
    EXPECT_EQ(d->CodeGet(), 320);
    // The move blocks for both pulses' waits: 8 ms and 1 + 4 ms at least.
    EXPECT_GE(rig.Clock()() - t0, 13000000u);
    // A length of 25700 or more sets register 0x13.
    d->Charge(250, 25700);
    Settle();
    EXPECT_EQ(chip.Register(0x13), 1);
    EXPECT_EQ(chip.Register(0x12), 0);
    // Code 255 fits in register 0x12 again. Running it after the longer pulse shows that 0x13 is
    // written back to 0 and doesn't keep its 1.
    d->Charge(250, 25600);
    Settle();
    EXPECT_EQ(chip.Register(0x13), 0);
    EXPECT_EQ(chip.Register(0x12), 255);
    // Leaving standby with focus disabled: true and nothing changes.
    d->FocusEnable(false, 0);
    uint32_t delay = 0;
    // The delay is filled in although nothing moves, so the return value and the target are what
    // tell this case from a real start.
    EXPECT_EQ(d->StandbyToInfinity(&delay), 1);
    EXPECT_EQ(delay, 33333000u);
    EXPECT_EQ(d->TargetGet(), 0);
    d->FocusEnable(true, 0);
    // Enabled again, the same call returns 0 and sets the target to 320, the code of position 0.
    // Parking below takes the target back to 0.
    EXPECT_EQ(d->StandbyToInfinity(&delay), 0);
    EXPECT_EQ(d->TargetGet(), 320);
    EXPECT_EQ(d->InfinityToStandby(&delay), 1);
    EXPECT_EQ(d->TargetGet(), 0);
    delete d;
  });
}

}  // namespace

// The MIPI CSI-2 receiver driver on the receivers' model: the D-PHY's
// range codes, the bring-up's test writes as the PHY decodes them, the
// data formats, frame size, interrupts with their error counting, the
// error check and report, and a base that names no receiver.
#include "camera/mipi_csi2.h"

#include <string>
#include <vector>

#include "fe_fixture.h"
#include "soc/access.h"

namespace {

using camera_fe_testing::FrontEndTest;
using isp::PhyTestWrite;

// Most pairs sit on either side of a boundary, and a range's lowest rate belongs to it: 89999999
// still gives 0x00, 90000000 gives 0x10. Codes do not rise with the rate (0x32 is followed by 0x03
// at 205000000), so ranges can only be compared by rate. The last two cases check the top of the
// 32-bit range.
TEST(MipiRangeCode, EachRateTakesTheRangeItFallsIn) {
  struct Case {
    uint32_t rate;
    uint8_t code;
  };
  for (Case c : {Case{0, 0x00}, Case{79999999, 0x00}, Case{89999999, 0x00}, Case{90000000, 0x10},
                 Case{204999999, 0x32}, Case{205000000, 0x03}, Case{1000000000, 0x0A}, Case{1999999999, 0x3F},
                 Case{2000000000, 0x0F}, Case{0xFFFFFFFE, 0x0F}, Case{0xFFFFFFFF, 0x0F}})
    EXPECT_EQ(CMipiCsi2_Wendo::RangeCode(c.rate), c.code) << c.rate;
}

class MipiTest : public FrontEndTest {
 protected:
  // Controllers lie 0x400 apart and wrappers 0x2000 apart, so Ctl(1, 0x0C) reads kController +
  // 0x40C. Both read the registers directly, not through the driver under test.
  static uint32_t Ctl(unsigned n, uint64_t offset) { return soc::Read32(CMipiCsi2_Wendo::kController + 0x400 * n + offset); }
  static uint32_t Wrap(unsigned n, uint64_t offset) { return soc::Read32(CMipiCsi2_Wendo::kWrapper + 0x2000 * n + offset); }
  static void* At(uint64_t a) { return reinterpret_cast<void*>(a); }
};

TEST_F(MipiTest, TheBringUpWritesThePhyRangeAndSettingsAndReleasesTheResets) {
  OnKernel([this] {
    // These bases are one stride above those used for MIPI0, 0x400 for the controller and 0x2000
    // for the wrapper, hence index 1.
    CMipiCsi2_Wendo rx("MIPI1", nullptr, At(0x22BAB4400), At(0x22BABA000), 19);
    EXPECT_EQ(rx.Index(), 1u);
    rx.Reset();
    EXPECT_EQ(Ctl(1, 0x0C), 0u);
    EXPECT_EQ(Wrap(1, 0x28) >> 16 & 1, 1u);
    // Drops earlier writes, because the comparison below takes the whole list: an extra, missing
    // or reordered write fails it.
    mipi.ClearPhyWrites();
    rx.DphyControl(true, static_cast<eCSO2LaneCnt>(2), 0, 1200000000);
    EXPECT_EQ(mipi.PhyWrites(), (std::vector<PhyTestWrite>{{1, 0, 0x02, 0x0B},
                                                            {1, 0, 0x01, 0x20},
                                                            {1, 0, 0xE2, 0xE1},
                                                            {1, 0, 0xE3, 0x01},
                                                            {1, 0, 0xE4, 0x01},
                                                            {1, 0, 0xE0, 0x80},
                                                            {1, 0, 0xE1, 0x01}}));
    EXPECT_EQ(Ctl(1, 0x04) & 3, 2u);
    EXPECT_EQ(Ctl(1, 0x08), 1u);
    EXPECT_EQ(Ctl(1, 0x0C), 1u);
    EXPECT_EQ(Ctl(1, 0x10), 1u);
    mipi.ClearPhyWrites();
    rx.DphyPolarityControlData(3);
    rx.DphyPolarityControlClock(false);
    rx.DphyPolarityControlClock(true);
    EXPECT_EQ(mipi.PhyWrites(), (std::vector<PhyTestWrite>{{1, 5, 0x07, 0x01}, {1, 7, 0x07, 0x01}, {1, 3, 0x07, 0x01}}));
    rx.OnOff(true);
    EXPECT_EQ(Wrap(1, 0x00) & 1, 1u);
    // Off must also undo the 1 that DphyControl left in controller word 0x08, not just the wrapper
    // bit that OnOff(true) set.
    rx.OnOff(false);
    EXPECT_EQ(Ctl(1, 0x08) & 1, 0u);
    EXPECT_EQ(Wrap(1, 0x00) & 1, 0u);
    // Receiver 0 stayed as it was.
    EXPECT_EQ(Ctl(0, 0x08), 0u);
  });
}

TEST_F(MipiTest, DataFormatsAndFrameSize) {
  struct Case {
    int format;
    uint32_t code;
  };
  OnKernel([this] {
    CMipiCsi2_Wendo rx("MIPI0", nullptr, At(0x22BAB4000), At(0x22BAB8000), 18);
    uint64_t const w = CMipiCsi2_Wendo::kWrapper;
    // Starting from all ones shows which bits the driver replaces and which it keeps; from zero, a
    // lost bit would go unnoticed.
    soc::Write32(w + 0x64, 0xFFFFFFFF);
    soc::Write32(w + 0x68, 0xFFFFFFFF);
    soc::Write32(w + 0x6C, 0xFFFFFFFF);
    // 13 and -1 lie outside the table and fall back to 0x00. Since 13 comes right after 12, which
    // left 0x11, its zero must have been written.
    for (Case c : {Case{0, 0x00}, Case{1, 0x01}, Case{3, 0x03}, Case{6, 0x08}, Case{11, 0x10}, Case{12, 0x11},
                   Case{13, 0x00}, Case{-1, 0x00}}) {
      rx.DataFormatSet(static_cast<eFEPixelFormat>(c.format));
      EXPECT_EQ(Wrap(0, 0x28) & 0xFF, c.code) << c.format;
    }
    EXPECT_EQ(Wrap(0, 0x64), 0xFFD0F000u);
    EXPECT_EQ(Wrap(0, 0x68), 0xC0C0F000u);
    EXPECT_EQ(Wrap(0, 0x6C), 0xFF000000u);
    soc::Write32(w + 0x30, 0xFFFFFFFF);
    // The width needs 17 bits but its field has 14: 0x12345 & 0x3FFF = 0x2345. Bits 14-15 and
    // 30-31 keep their ones.
    rx.ResolSet(0x12345, 480);
    EXPECT_EQ(Wrap(0, 0x30), 0xC000C000u | 0x2345u | 480u << 16);
    rx.DataLaneCountSet(static_cast<eCSO2LaneCnt>(7));
    EXPECT_EQ(Ctl(0, 0x04), 3u);
  });
}

// Lets the plain callback function reach the running test's local vector; it is valid only while
// that test runs.
std::vector<unsigned>* statuses = nullptr;
void OnMipi(void*, unsigned int zero, unsigned int status) {
  EXPECT_EQ(zero, 0u);
  statuses->push_back(status);
}

TEST_F(MipiTest, InterruptsAreAcknowledgedCalledBackAndErrorsCounted) {
  std::vector<unsigned> seen;
  statuses = &seen;
  OnKernel([this] {
    CMipiCsi2_Wendo rx("MIPI0", nullptr, At(0x22BAB4000), At(0x22BAB8000), 18);
    rx.InstallCallback(OnMipi, nullptr);
    rx.InterruptEnable(static_cast<eCSI2IntSrc>(0));
    EXPECT_EQ(Wrap(0, 0x10), 0xF401u);
    EXPECT_EQ(Ctl(0, 0x28), 0x1FFFFFFFu);
    EXPECT_EQ(Ctl(0, 0x2C), 0xFFFFu);
    struct Case {
      uint32_t status, errors, count;
    };
    // Status 0x1 counts by itself, 0x400 only when the error word holds a counted bit, and 0x1000
    // not even with 0x60 there.
    for (Case c : {Case{0x1, 0, 1}, Case{0x400, 0, 0}, Case{0x400, 0x20, 1}, Case{0x400, 0x40, 1}, Case{0x1000, 0x60, 0}}) {
      rx.ErrorCountReset();
      // Writing ones clears the error word, so one case's bits cannot be counted in the next.
      soc::Write32(CMipiCsi2_Wendo::kWrapper + 0x1C, 0xFFFFFFFF);
      mipi.Inject(0, c.status, c.errors);
      // Gives the interrupt a tick to be handled before the count is read.
      KS_delay(0, 1);
      EXPECT_EQ(rx.ErrorCountGet(), c.count) << c.status << " " << c.errors;
      EXPECT_EQ(Wrap(0, 0x0C), 0u);  // acknowledged
    }
    // The callback gets every enabled status once, in order, including those that added no error.
    EXPECT_EQ(*statuses, (std::vector<unsigned>{0x1, 0x400, 0x400, 0x400, 0x1000}));
    // Disabled: the status latches, no call.
    rx.InterruptDisable(static_cast<eCSI2IntSrc>(0));
    mipi.Inject(0, 0x1, 0);
    KS_delay(0, 1);
    EXPECT_EQ(statuses->size(), 5u);
    rx.ClearAllInt();
    EXPECT_EQ(Wrap(0, 0x0C), 0u);
  });
  // The vector is about to go out of scope, so the pointer must not outlive it.
  statuses = nullptr;
}

TEST_F(MipiTest, ErrorCheckCountsOnlyItsBitsAndTheReportLogsTheWords) {
  OnKernel([this] {
    CMipiCsi2_Wendo rx("MIPI0", nullptr, At(0x22BAB4000), At(0x22BAB8000), 18);
    // Bit 0x8 is not counted, yet the check still clears it from the error word.
    mipi.Inject(0, 0, 0x8);
    EXPECT_EQ(rx.ErrorCheck(), 0u);
    EXPECT_EQ(Wrap(0, 0x1C), 0u);
    mipi.Inject(0, 0, 0x800);
    EXPECT_EQ(rx.ErrorCheck(), 1u);
    EXPECT_EQ(rx.ErrorCountGet(), 1u);
    // A recognisable value for the first word of the logged line; the injected 0x10 appears as the
    // third.
    soc::Write32(CMipiCsi2_Wendo::kController + 0x20, 0xAB);
    mipi.Inject(0, 0, 0x10);
    rx.ErrorReport();
    EXPECT_NE(yomble::testing::Captured().find("MIPI0: MIPI error (0x000000ab, 0x00000000, x00000010)"),
              std::string::npos);
    EXPECT_EQ(Wrap(0, 0x1C), 0u);
    EXPECT_EQ(rx.ErrorRecover(), 0u);
    EXPECT_EQ(rx.VersionGet(), Ctl(0, 0x00));
  });
}

TEST_F(MipiTest, ABaseThatNamesNoReceiverIsLoggedAndWorksAsReceiverZero) {
  OnKernel([] {
    // By the 0x400 stride this base would be index 2, which the driver does not accept;
    // construction logs it and carries on with index 0.
    CMipiCsi2_Wendo rx("MIPIx", nullptr, At(0x22BAB4800), At(0), 18);
    EXPECT_EQ(rx.Index(), 0u);
    EXPECT_NE(yomble::testing::Captured().find("illegal baseAddr: 0x22bab4800"), std::string::npos);
  });
}

}  // namespace

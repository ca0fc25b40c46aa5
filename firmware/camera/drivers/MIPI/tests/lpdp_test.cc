// The serial camera-link receiver on the receiver's model: defaults, the
// equalisation's Gray-coded settings by mode and DFE variant, link
// training from a board record (lane map, owners, lane-disable mask, rate
// row and code, bandwidth, lane count, back end and resolution), the PHY
// power shared by two links, the reset-status poll that gives up, the host's
// equalisation kept over the board's, coefficients and error counts read
// back, the bypass check by mode, the side band, and records and lists
// that name what does not exist.
#include "camera/lpdp.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "camera/config_drv.h"
#include "camera/system_configurator.h"
#include "camera_devices/link_receiver.h"
#include "fe_fixture.h"
#include "rtxc/rtxc.h"

namespace {

using camdev::LinkReceiver;
using camera_fe_testing::FrontEndTest;

constexpr uint64_t kRouting = CLPDPWendo::kRouting;

sVirtualChannelConnectivity Row(int port, int backEnd, std::initializer_list<int> lanes, uint64_t rate) {
  sVirtualChannelConnectivity r{};
  r.index = 0;
  r.multiChannel = -1;
  sConnectivity& c = r.connectivity;
  c.lpdpPort = port;
  c.lpdpPhy = backEnd;
  for (int& l : c.lane) l = -1;
  int k = 0;
  for (int l : lanes) c.lane[k++] = l;
  c.linkRate = rate;
  c.eqMode = 1;
  c.eqCoef0 = 12;  // B
  c.eqCoef1 = 10;  // A
  c.dfeVmMode = 7;
  c.sideBandIn = 1;
  c.sideBandA = 2;
  c.sideBandB = 3;
  return r;
}

class CameraLpdp : public FrontEndTest {
 protected:
  void Plug() override {
    ASSERT_TRUE(bus.Attach(receiver.base(), receiver));
  }
  void TearDown() override {
    CSystemConfigurator::vcList = savedList;
    CSystemConfigurator::totVCs = savedCount;
    FrontEndTest::TearDown();
  }
  void Rows(sVirtualChannelConnectivity* rows, uint64_t count) {
    CSystemConfigurator::vcList = rows;
    CSystemConfigurator::totVCs = count;
  }
  template <typename F>
  void WithDriver(F body) {
    OnKernel([&] {
      CLPDPWendo lpdp("LPDP00", nullptr, reinterpret_cast<void*>(CLPDPWendo::kBase));
      mark = yomble::testing::Captured().size();
      body(lpdp);
    });
  }
  std::string Log() const { return yomble::testing::Captured().substr(mark); }
  uint32_t Lane(unsigned lane, uint64_t offset) const { return receiver.Word(LinkReceiver::Lane(lane, offset)); }

  LinkReceiver receiver{&hw.log()};
  sVirtualChannelConnectivity* savedList = CSystemConfigurator::vcList;
  uint64_t savedCount = CSystemConfigurator::totVCs;
  size_t mark = 0;
};

TEST_F(CameraLpdp, ConstructionSetsTheDefaultsAndStartsTheErrorCounters) {
  WithDriver([&](CLPDPWendo& lpdp) {
    EXPECT_EQ(lpdp.EqMode(), 1u);
    EXPECT_EQ(lpdp.EqA(), 10u);
    EXPECT_EQ(lpdp.EqB(), 12u);
    EXPECT_EQ(lpdp.DfeVariant(), 7u);
    EXPECT_FALSE(lpdp.CaptureFlag());
    EXPECT_TRUE(lpdp.BoardSettings());
    EXPECT_EQ(lpdp.Width(), 1920u);
    EXPECT_EQ(lpdp.Height(), 1080u);
    for (unsigned l = 0; l < 8; ++l) EXPECT_EQ(Lane(l, 0x040), 3u) << l;
    EXPECT_EQ(lpdp.Init(), 0);
    EXPECT_EQ(lpdp.Standby(true), 0);
    // The interrupt mask at the base + 0x10: all, one source, none.
    lpdp.InterruptEnable(eCLPDPIntSrcAll);
    EXPECT_EQ(receiver.Word(CLPDPWendo::kBase + 0x10), 0xFFFFFFFFu);
    lpdp.InterruptDisable(static_cast<eCLPDPIntSrc>(4));
    EXPECT_EQ(receiver.Word(CLPDPWendo::kBase + 0x10), 0xFFFFFFFBu);
    lpdp.InterruptDisable(eCLPDPIntSrcAll);
    lpdp.InterruptEnable(static_cast<eCLPDPIntSrc>(2));
    EXPECT_EQ(receiver.Word(CLPDPWendo::kBase + 0x10), 2u);
  });
}

// The debug agent's view: the links trained, the stream's size and the
// sensor's link frequency in bit/s, past 32 bits whole.
TEST_F(CameraLpdp, TheInformationLineNamesTheStreamAndTheWholeLinkFrequency) {
  WithDriver([&](CLPDPWendo& lpdp) {
    lpdp.ResolSet(2112, 1512);
    lpdp.LinkFrequencySet(6216000000ull);
    EXPECT_EQ(lpdp.LinkFrequency(), 6216000000ull);
    lpdp.Info();
    EXPECT_NE(Log().find("LPDP00: trained links 0, resolution 2112 x 1512, link frequency 6216000000\n"),
              std::string::npos)
        << Log();
  });
}

TEST_F(CameraLpdp, EqualisationSettingsAreGrayCodedByMode) {
  struct Case {
    uint16_t mode, variant;
    uint32_t r640;       // the adaptation mode written (0: none)
    uint32_t r404mask;   // bits of 0x404 checked
    uint32_t r404;
  };
  // A = 10 -> 15 in bits 0-3, B = 12 -> 10 in bits 13-16.
  Case const cases[] = {
      {1, 7, 2, 0x3FFFF, 0x0F | 10u << 13 | 0x20010},     // adaptive: override bits 4 and 17
      {2, 1, 0x21, 0x1FFFF, 0x0F | 10u << 13},            // adaptive DFE, variants
      {2, 2, 0x24, 0x1FFFF, 0x0F | 10u << 13},
      {2, 3, 0x02, 0x1FFFF, 0x0F | 10u << 13},
      {2, 5, 0x124, 0x1FFFF, 0x0F | 10u << 13},
      {2, 7, 0x23, 0x1FFFF, 0x0F | 10u << 13},
      {2, 0, 0, 0x1FFFF, 0x0F | 10u << 13},               // variant 0: only the settings
      {9, 7, 2, 0x1FFFF, 0x1200A},                        // unknown mode: the defaults
  };
  WithDriver([&](CLPDPWendo& lpdp) {
    int const lanes[8] = {4, -1, -1, -1, -1, -1, -1, -1};
    for (Case const& c : cases) {
      receiver.SetWord(LinkReceiver::Lane(4, 0x404), 0);
      receiver.SetWord(LinkReceiver::Lane(4, 0x640), 0);
      lpdp.PHYAdaptiveEqualization(c.mode, 10, 12, 0, 0, 0, c.variant, 0);
      lpdp.DPRX_PHY_Tunables(lanes);
      EXPECT_EQ(Lane(4, 0x404) & c.r404mask, c.r404) << c.mode << "/" << c.variant;
      EXPECT_EQ(Lane(4, 0x640), c.r640) << c.mode << "/" << c.variant;
    }
    EXPECT_NE(Log().find("Invalid LPDP equilization mode  9"), std::string::npos);
    // The settings replace bits 0-4 and 13-17 of what 0x404 held and keep
    // the rest: A = 3 -> 2, B = 12 -> 10 over all ones.
    receiver.SetWord(LinkReceiver::Lane(4, 0x404), 0xFFFFFFFFu);
    lpdp.PHYAdaptiveEqualization(1, 3, 12, 0, 0, 0, 7, 0);
    lpdp.DPRX_PHY_Tunables(lanes);
    EXPECT_EQ(Lane(4, 0x404), 0xFFFC1FE0u | 2u | 10u << 13 | 0x20010u);
    // The fixed mode alike.
    receiver.SetWord(LinkReceiver::Lane(4, 0x404), 0xFFFFFFFFu);
    lpdp.PHYAdaptiveEqualization(0, 3, 12, 0, 0, 0, 7, 0);
    lpdp.DPRX_PHY_Tunables(lanes);
    EXPECT_EQ(Lane(4, 0x404), 0xFFFC1FE0u | 2u | 10u << 13 | 0x20010u);
    // Settings with odd Gray codes: A = 5 -> 7, B = 13 -> 11.
    receiver.SetWord(LinkReceiver::Lane(4, 0x404), 0);
    lpdp.PHYAdaptiveEqualization(1, 5, 13, 0, 0, 0, 7, 0);
    lpdp.DPRX_PHY_Tunables(lanes);
    EXPECT_EQ(Lane(4, 0x404) & 0x3FFFF, 7u | 11u << 13 | 0x20010u);
    // Fixed: the taps Gray-coded with their override bits.
    // The bits outside the three fields are the lane's own and kept.
    receiver.SetWord(LinkReceiver::Lane(4, 0x420), 0xFFFFFFFF);
    lpdp.PHYAdaptiveEqualization(0, 10, 12, 3, 4, 5, 0, 0);
    lpdp.DPRX_PHY_Tunables(lanes);
    EXPECT_EQ(Lane(4, 0x420), 0xFF030303u | 2u << 2 | 6u << 10 | 7u << 18 | 0x808080u);
    // An unknown DFE variant programs nothing.
    receiver.SetWord(LinkReceiver::Lane(4, 0x404), 0);
    lpdp.PHYAdaptiveEqualization(2, 10, 12, 0, 0, 0, 4, 0);
    lpdp.DPRX_PHY_Tunables(lanes);
    EXPECT_EQ(Lane(4, 0x404), 0u);
    EXPECT_NE(Log().find("Invalid ADAPT DFE VM mode 4"), std::string::npos);
    // The common settings' last steps.
    EXPECT_EQ(Lane(4, 0x684), 500u);
    EXPECT_EQ(Lane(4, 0x68C), 300u);
    EXPECT_EQ(Lane(4, 0x600) & 0x187E0F, 0x103C0Cu);
    EXPECT_EQ(Lane(4, 0x680) & 0x3DFF, 0x7Du);
  });
}

TEST_F(CameraLpdp, LinkTrainingRoutesAndConfiguresTheChannelsLanes) {
  sVirtualChannelConnectivity rows[1] = {Row(1, 0, {2, 3}, 2700000000ull)};
  Rows(rows, 1);
  WithDriver([&](CLPDPWendo& lpdp) {
    hw.log().Clear();
    EXPECT_EQ(lpdp.LinkTraining(0, 0, 0), 0);
    EXPECT_EQ(lpdp.TrainedLinks(), 1u);
    // The first link powers the PHY: its control word 0x200000 first, then
    // the reset released (bit 0), last the PHY enabled (bits 0 and 8).
    std::vector<uint32_t> power;
    for (isp::RegisterWrite const& w : hw.log().Within(CLPDPWendo::kPowerControl, 4))
      power.push_back(static_cast<uint32_t>(w.value));
    ASSERT_GE(power.size(), 3u);
    EXPECT_EQ(power[0], 0x200000u);
    EXPECT_EQ(power[1] & 0x101, 1u);
    EXPECT_EQ(power.back() & 0x101, 0x101u);
    EXPECT_EQ(receiver.Word(kRouting + 0x004), 0x32u);
    EXPECT_EQ((receiver.Word(kRouting + 0x018) >> 8) & 7, 1u);
    EXPECT_EQ((receiver.Word(kRouting + 0x018) >> 12) & 7, 1u);
    EXPECT_EQ(receiver.Word(kRouting + 0x010) & 7, 1u);  // back end 0 fed by port 1
    uint64_t const fe = CLPDPWendo::FrontEnd(1);
    EXPECT_EQ(receiver.Word(fe + 0x30024), 0xCu);
    EXPECT_EQ(receiver.Word(fe + 0x10400), 10u);  // 2.7 Gbit/s / 270 MHz
    EXPECT_EQ(receiver.Word(fe + 0x10404), 0x82u);
    EXPECT_EQ(receiver.Word(fe + 0x30180), 1u);
    EXPECT_EQ(receiver.Word(fe + 0x30114) & 0x22, 0x22u);
    EXPECT_EQ(receiver.Word(fe + 0x10458), 1u);
    // The other ports' lanes all off.
    EXPECT_EQ(receiver.Word(CLPDPWendo::FrontEnd(0) + 0x30024), 0x3Fu);
    // Row 9 of the divider table: divider 7, code 5.
    EXPECT_EQ(Lane(2, 0x004), 5u);
    EXPECT_EQ(Lane(3, 0x004), 5u);
    EXPECT_EQ(Lane(2, 0x284) & 0x73FF, 0x111Cu);
    EXPECT_EQ(receiver.Word(LinkReceiver::LaneThird(3)), 0x3Cu);
    // The back end and the stream's 1920 x 1080.
    uint64_t const be = CLPDPWendo::BackEnd(0);
    EXPECT_EQ(receiver.Word(be + 0x84), 0x7Fu);
    EXPECT_EQ(receiver.Word(be + 0x34), 0x10Fu);
    uint32_t const geometry[4] = {0x07, 0x80, 0x04, 0x38};
    for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(receiver.Word(be + 0xD0 + 4 * k), geometry[k]) << k;
    // The PHY out of reset and released.
    EXPECT_EQ(receiver.Word(CLPDPWendo::kPowerControl) & 0x101, 0x101u);
    EXPECT_EQ(receiver.Word(CLPDPWendo::kPhyCommon + 0x008) & 0xF, 7u);
    // Another resolution for the next stream.
    lpdp.ResolSet(640, 480);
    lpdp.MainLinkProgramming(2);
    EXPECT_EQ(receiver.Word(CLPDPWendo::BackEnd(2) + 0xD4), 0x80u);
    EXPECT_EQ(receiver.Word(CLPDPWendo::BackEnd(2) + 0xD8), 0x01u);
  });
}

TEST_F(CameraLpdp, TheRateRowPicksTheReferenceDivider) {
  struct Case {
    uint64_t bps;
    uint32_t code;  // 0: none written
  };
  Case const cases[] = {
      {600000000, 5},  {760000000, 5},  {761000000, 3},  {1300000000, 3},
      {1350000000, 1}, {2700000000, 5}, {7900000000, 1}, {10000000000, 1},
      {10001000000, 0},
  };
  WithDriver([&](CLPDPWendo& lpdp) {
    int const lanes[8] = {0, -1, -1, -1, -1, -1, -1, -1};
    for (Case const& c : cases) {
      receiver.SetWord(LinkReceiver::Lane(0, 0x004), 0);
      TICKS const began = KS_inqtime();
      lpdp.LaneMapConfigure(lanes, CLPDPWendo::kNoExtraLane, 0, c.bps);
      EXPECT_EQ(Lane(0, 0x004), c.code) << c.bps;
      // A lane that acknowledges at once (status bit 24) costs the one
      // tick of its power-up, no polling.
      if (c.code) {
        EXPECT_EQ(KS_inqtime() - began, 1) << c.bps;
      }
    }
    EXPECT_NE(Log().find("LPDP00: 10001 MHz: out of range"), std::string::npos);
    // A lane that never acknowledges is polled for 1000 ticks after its
    // power-up tick.
    receiver.Deaf(0, true);
    TICKS const began = KS_inqtime();
    lpdp.LaneMapConfigure(lanes, CLPDPWendo::kNoExtraLane, 0, 2700000000ull);
    EXPECT_EQ(KS_inqtime() - began, 1001);
    EXPECT_NE(Log().find("LPDP00: IRQ ACK_STS not triggered on time"), std::string::npos);
    receiver.Deaf(0, false);
    // Five lanes: mask 0, no lane-count word.
    int const five[8] = {0, 1, 2, 3, 4, -1, -1, -1};
    lpdp.LaneCountProgram(five, 2);
    EXPECT_EQ(receiver.Word(CLPDPWendo::FrontEnd(2) + 0x30024), 0u);
    int const none[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    lpdp.LaneCountProgram(none, 2);
    EXPECT_EQ(receiver.Word(CLPDPWendo::FrontEnd(2) + 0x30024), 0xFu);
  });
}

TEST_F(CameraLpdp, TwoLinksShareThePhyPower) {
  sVirtualChannelConnectivity rows[2] = {Row(0, 0, {0, 1}, 1000000000ull), Row(2, 1, {4, 5, 6, 7, 3}, 5400000000ull)};
  Rows(rows, 2);
  WithDriver([&](CLPDPWendo& lpdp) {
    // Nothing trained: powering down touches nothing.
    receiver.SetWord(CLPDPWendo::kPowerControl, 0x12345678);
    EXPECT_EQ(lpdp.PowerOnOff(false, 0, 0), 0);
    EXPECT_EQ(receiver.Word(CLPDPWendo::kPowerControl), 0x12345678u);
    receiver.SetWord(CLPDPWendo::kPowerControl, 0);
    EXPECT_EQ(lpdp.LinkTraining(0, 0, 0), 0);
    // The first link switches every lane of the four ports off first: port
    // 3 (no link) keeps that word, the fifth front end has none.
    EXPECT_EQ(receiver.Word(CLPDPWendo::FrontEnd(3) + 0x30024), 0x3Fu);
    EXPECT_EQ(receiver.Word(CLPDPWendo::kFifthFrontEnd + 0x30024), 0u);
    // Exactly 1 Gbit/s: no bandwidth code.
    EXPECT_EQ(receiver.Word(CLPDPWendo::FrontEnd(0) + 0x10400), 0u);
    hw.log().Clear();
    receiver.SetWord(CLPDPWendo::kPhyCommon + 0x008, 0);
    EXPECT_EQ(lpdp.LinkTraining(1, 0, 0), 0);
    EXPECT_EQ(lpdp.TrainedLinks(), 2u);
    // The second link did not take the PHY through its reset again.
    EXPECT_EQ(receiver.Word(CLPDPWendo::kPhyCommon + 0x008), 0u);
    // Five lanes: no lane-count word on port 2.
    EXPECT_EQ(receiver.Word(CLPDPWendo::FrontEnd(2) + 0x10404), 0u);
    EXPECT_EQ(receiver.Word(CLPDPWendo::FrontEnd(2) + 0x10400), 20u);
    // The first link down: the PHY stays on; the second: off.
    EXPECT_EQ(lpdp.PowerOnOff(false, 0, 0), 0);
    EXPECT_EQ(lpdp.TrainedLinks(), 1u);
    EXPECT_EQ(receiver.Word(CLPDPWendo::kPowerControl) & 0x101, 0x101u);
    EXPECT_EQ(receiver.Word(LinkReceiver::LanePmu(0)) & 0x20401, 0x20400u);
    hw.log().Clear();
    EXPECT_EQ(lpdp.PowerOnOff(false, 1, 0), 0);
    EXPECT_EQ(lpdp.TrainedLinks(), 0u);
    EXPECT_EQ(receiver.Word(CLPDPWendo::kPowerControl) & 1, 0u);
    // The last link down: the PHY control takes 0x200001, then 0x200000.
    std::vector<uint32_t> power;
    for (isp::RegisterWrite const& w : hw.log().Within(CLPDPWendo::kPowerControl, 4))
      power.push_back(static_cast<uint32_t>(w.value));
    EXPECT_EQ(power, (std::vector<uint32_t>{0x200001u, 0x200000u}));
    // A lane's PMU word over all ones: the power-up clears bit 17 and sets
    // it again (no extra lane), sets bit 22 and clears it after the
    // equaliser; every other bit is kept.
    receiver.SetWord(LinkReceiver::LanePmu(0), 0xFFFFFFFFu);
    EXPECT_EQ(lpdp.PowerOnOff(true, 0, 0), 0);
    EXPECT_EQ(receiver.Word(LinkReceiver::LanePmu(0)), 0xFFBFFFFFu);
  });
}

TEST_F(CameraLpdp, APhyThatStaysInResetStopsTrainingAfterAThousandTicks) {
  sVirtualChannelConnectivity rows[1] = {Row(0, 0, {0, 1}, 2700000000ull)};
  Rows(rows, 1);
  receiver.NeverLeaveReset(true);
  WithDriver([&](CLPDPWendo& lpdp) {
    TICKS const began = KS_inqtime();
    EXPECT_EQ(lpdp.LinkTraining(0, 0, 0), 2);
    EXPECT_EQ(KS_inqtime() - began, 1003);  // 1000 polls of the reset status
    EXPECT_NE(Log().find("LPDP00: PowerCtrl APB_RESET_N_STS not triggered on time"), std::string::npos);
    EXPECT_NE(Log().find("LPDP00: LPDP power on failed"), std::string::npos);
    EXPECT_EQ(lpdp.TrainedLinks(), 0u);
    // A lane that never acknowledges stops the lane set-up.
    receiver.NeverLeaveReset(false);
    receiver.Deaf(1, true);
    EXPECT_EQ(lpdp.LinkTraining(0, 0, 0), 0);
    EXPECT_NE(Log().find("LPDP00: IRQ ACK_STS not triggered on time"), std::string::npos);
    EXPECT_EQ(receiver.Word(LinkReceiver::LaneThird(1)), 0u);
  });
}

TEST_F(CameraLpdp, TheHostsEqualisationIsKeptAndItsCoefficientsReadBack) {
  sVirtualChannelConnectivity rows[1] = {Row(0, 0, {2, 3}, 2700000000ull)};
  rows[0].connectivity.eqCoef1 = 15;  // the board's A
  Rows(rows, 1);
  WithDriver([&](CLPDPWendo& lpdp) {
    // The board's settings at training.
    EXPECT_EQ(lpdp.LinkTraining(0, 0, 0), 0);
    EXPECT_EQ(lpdp.EqA(), 15u);
    EXPECT_EQ(lpdp.PowerOnOff(false, 0, 0), 0);
    // The host's: kept over the board's, coefficients captured at power-down.
    EXPECT_EQ(lpdp.PHYAdaptiveEqualization(1, 6, 9, 0, 0, 0, 7, 0), 0);
    EXPECT_TRUE(lpdp.CaptureFlag());
    EXPECT_FALSE(lpdp.BoardSettings());
    EXPECT_EQ(lpdp.LinkTraining(0, 0, 0), 0);
    EXPECT_EQ(lpdp.EqA(), 6u);
    EXPECT_EQ(Lane(2, 0x404) & 0xF, CLPDPWendo::Gray(6));
    receiver.SetCoefficients(3, 9, 4, 33, 17, 5, 12);
    EXPECT_EQ(lpdp.PowerOnOff(false, 0, 0), 0);
    EXPECT_EQ(receiver.Word(LinkReceiver::LanePmu(3)) & 0x40, 0x40u);
    uint32_t a[8] = {}, b[8] = {}, t1[8] = {}, t2[8] = {}, t3[8] = {}, t4[8] = {};
    EXPECT_EQ(lpdp.GetAdaptiveEqualizationCoefficients(a, b, t1, t2, t3, t4), 0);
    EXPECT_EQ(a[3], 9u);
    EXPECT_EQ(b[3], 4u);
    EXPECT_EQ(t1[3], 33u);
    EXPECT_EQ(t2[3], 17u);
    EXPECT_EQ(t3[3], 5u);
    EXPECT_EQ(t4[3], 12u);
    EXPECT_EQ(a[2], 0u);
    // The host command's form of the same arrays.
    int32_t arrays[6][12] = {};
    int32_t* out[6] = {arrays[0], arrays[1], arrays[2], arrays[3], arrays[4], arrays[5]};
    EXPECT_EQ(lpdp.CLPDP::GetAdaptiveEqualizationCoefficients(out), 0);
    EXPECT_EQ(arrays[5][3], 12);
    // A reset goes back to the board's settings.
    EXPECT_EQ(lpdp.Reset(), 0);
    EXPECT_TRUE(lpdp.BoardSettings());
    EXPECT_EQ(lpdp.EqA(), 10u);
    // Bypass: the lanes' 0x200 bit 28.
    lpdp.PHYCheckEqualizationBypass(0);
    EXPECT_EQ(Lane(2, 0x200) & 0x10000000, 0x10000000u);
  });
}

// The bypass check by mode and DFE variant, the 0x404 settings over a word
// of all ones, the coefficient fields at their widths, and the driver's
// side-band children by name.
TEST_F(CameraLpdp, BypassChecksSettingsOverAllOnesAndCoefficientFieldsWhole) {
  sVirtualChannelConnectivity rows[1] = {Row(0, 0, {2, 3}, 2700000000ull)};
  Rows(rows, 1);
  WithDriver([&](CLPDPWendo& lpdp) {
    struct Case {
      uint16_t mode, variant;
      char const* line;  // nullptr: none
      bool bypassed;     // 0x200 bit 28 set
    };
    Case const cases[] = {
        {1, 7, nullptr, true},
        {3, 7, nullptr, true},
        {2, 5, nullptr, true},
        {2, 4, "LPDP00: Invalid ADAPT DFE VM mode 4\n", false},
        {2, 0, "LPDP00: Invalid ADAPT DFE VM mode 0\n", false},
        {9, 7, "LPDP00: Invalid LPDP equilization mode  9\n", true},
    };
    for (Case const& c : cases) {
      receiver.SetWord(LinkReceiver::Lane(2, 0x200), 0);
      receiver.SetWord(LinkReceiver::Lane(3, 0x200), 0);
      lpdp.PHYAdaptiveEqualization(c.mode, 10, 12, 0, 0, 0, c.variant, 0);
      mark = yomble::testing::Captured().size();
      lpdp.PHYCheckEqualizationBypass(0);
      EXPECT_EQ(Lane(3, 0x200), c.bypassed ? 0x10000000u : 0u) << c.mode << "/" << c.variant;
      if (c.line) {
        EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
      } else {
        EXPECT_EQ(Log(), "") << c.mode << "/" << c.variant;
      }
    }
    mark = yomble::testing::Captured().size();
    lpdp.PHYCheckEqualizationBypass(5);
    EXPECT_NE(Log().find("LPDP00: Could not find channel 5 mapping\n"), std::string::npos);

    // Over all ones: the DFE variants' and the unknown mode's settings
    // replace bits 0-3 and 13-16 and keep the rest (A = 3 -> 2).
    int const lanes[8] = {2, -1, -1, -1, -1, -1, -1, -1};
    receiver.SetWord(LinkReceiver::Lane(2, 0x404), 0xFFFFFFFFu);
    lpdp.PHYAdaptiveEqualization(2, 3, 12, 0, 0, 0, 0, 0);
    lpdp.DPRX_PHY_Tunables(lanes);
    EXPECT_EQ(Lane(2, 0x404), 0xFFFE1FF0u | 2u | 10u << 13);
    receiver.SetWord(LinkReceiver::Lane(2, 0x404), 0xFFFFFFFFu);
    lpdp.PHYAdaptiveEqualization(9, 3, 12, 0, 0, 0, 7, 0);
    lpdp.DPRX_PHY_Tunables(lanes);
    EXPECT_EQ(Lane(2, 0x404), 0xFFFE1FF0u | 0x1200Au);

    // Every coefficient field at its full width; the latch sets PMU bit 6 alone.
    receiver.SetCoefficients(3, 15, 15, 63, 31, 15, 15);
    receiver.SetWord(LinkReceiver::LanePmu(3), 0);
    int const three[8] = {3, -1, -1, -1, -1, -1, -1, -1};
    lpdp.ReadAdaptationEqualizationCoefficients(three);
    EXPECT_EQ(receiver.Word(LinkReceiver::LanePmu(3)), 0x40u);
    uint32_t v[6][8] = {};
    EXPECT_EQ(lpdp.GetAdaptiveEqualizationCoefficients(v[0], v[1], v[2], v[3], v[4], v[5]), 0);
    uint32_t const whole[6] = {15, 15, 63, 31, 15, 15};
    for (unsigned k = 0; k < 6; ++k) EXPECT_EQ(v[k][3], whole[k]) << k;

    // The eight side-band drivers are the driver's children.
    std::vector<std::string> names;
    for (int k = 0; k < lpdp.ChildTot(); ++k) names.push_back(lpdp.Child(k)->Name());
    for (char const* n : {"SideBandIn0", "SideBandIn3", "SideBandOut0", "SideBandOut3"})
      EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  });
}

TEST_F(CameraLpdp, ErrorCountsAreSummedOverTheChannelsLanes) {
  sVirtualChannelConnectivity rows[1] = {Row(0, 0, {2, 3}, 2700000000ull)};
  Rows(rows, 1);
  WithDriver([&](CLPDPWendo& lpdp) {
    receiver.SetErrors(2, 5);
    receiver.SetErrors(3, 0x10007);  // the low 16 bits count
    EXPECT_EQ(lpdp.ErrorCheck(0, 0, 0), 12u);
    EXPECT_EQ(lpdp.DPRX_PHY_ErrorCounterRead(2), 5u);
    EXPECT_EQ(Lane(2, 0x040), 3u);
    lpdp.DPRX_PHY_ErrorCounterReset(2);
    EXPECT_EQ(lpdp.DPRX_PHY_ErrorCounterRead(2), 0u);
  });
}

TEST_F(CameraLpdp, SideBandPathsFollowTheBoardRecord) {
  sVirtualChannelConnectivity rows[1] = {Row(0, 0, {2, 3}, 2700000000ull)};
  Rows(rows, 1);
  WithDriver([&](CLPDPWendo& lpdp) {
    CConfigDrv* drv = CConfigDrv::Instance(nullptr);
    sStreamIDSel const list[2] = {{0, 0x2A, 1}, {1, 0x2B, 0}};
    EXPECT_EQ(lpdp.SidebandDataConfigure(0, true, eSideBandDataType0, list, 2), 0);
    std::string const log = Log();
    size_t const first = log.find("LPDP00: en 1 inx 0 id 2a, dst 2");
    size_t const second = log.find("LPDP00: en 0 inx 1 id 2b, dst 2");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_EQ(lpdp.SidebandDataConfigure(0, 0, eSideBandDataType1, 0x11, true), 0);
    uint8_t buffer[64];
    EXPECT_EQ(lpdp.SidebandDMAConfig(0, 0, eSideBandDataType1, 64, buffer, 3, 1, 2), 3);
    EXPECT_EQ(lpdp.SidebandDMAEnable(0, eSideBandDataType1, true), 0);
    EXPECT_EQ(lpdp.SidebandDataGo(0, 0), 0);
    delete drv;
  });
}

TEST_F(CameraLpdp, RecordsAndListsNamingWhatDoesNotExistTouchNothing) {
  sVirtualChannelConnectivity rows[2] = {Row(0, 0, {2, 9, -1}, 2700000000ull), Row(7, 9, {1}, 2700000000ull)};
  rows[1].connectivity.sideBandIn = 5;
  rows[1].connectivity.sideBandA = -1;
  Rows(rows, 2);
  WithDriver([&](CLPDPWendo& lpdp) {
    // No record for channel 4.
    EXPECT_EQ(lpdp.LinkTraining(4, 0, 0), 1);
    EXPECT_EQ(lpdp.PowerOnOff(true, 4, 0), 1);
    EXPECT_EQ(lpdp.ErrorCheck(4, 0, 0), 0u);
    EXPECT_NE(Log().find("LPDP00: Could not find channel 4 mapping"), std::string::npos);
    EXPECT_EQ(lpdp.TrainedLinks(), 0u);
    // Lane 9 is no lane: skipped, lane 2 trained.
    EXPECT_EQ(lpdp.LinkTraining(0, 0, 0), 0);
    EXPECT_EQ(Lane(2, 0x004), 5u);
    // Port 7 and back end 9: the PHY powers up, no port or back end written.
    hw.log().Clear();
    EXPECT_EQ(lpdp.LinkTraining(1, 0, 0), 0);
    EXPECT_EQ(receiver.Word(kRouting + 0x010) >> 16, 0u);
    // Side-band input 5 and output -1: refused.
    uint8_t buffer[16];
    sStreamIDSel const one[1] = {{0, 1, 1}};
    EXPECT_EQ(lpdp.SidebandDataConfigure(1, true, eSideBandDataType0, one, 1), 1);
    EXPECT_EQ(lpdp.SidebandDataConfigure(1, 0, eSideBandDataType0, 1, true), 1);
    EXPECT_EQ(lpdp.SidebandDMAConfig(1, 0, eSideBandDataType0, 16, buffer, 0, 0, 0), -1);
    EXPECT_EQ(lpdp.SidebandDMAEnable(1, eSideBandDataType0, true), 1);
    EXPECT_EQ(lpdp.SidebandDataGo(1, 0), 1);
    EXPECT_EQ(lpdp.SidebandDataConfigure(0, true, eSideBandDataType0, nullptr, 2), 1);
    // A register list: entries outside the receiver are skipped.
    sLPDPLaneConfig const list[3] = {{0x10400, 7}, {0x200000, 1}, {0x10402, 1}};
    lpdp.sendWR(3, list);
    EXPECT_EQ(receiver.Word(CLPDPWendo::FrontEnd(0) + 0x10400), 7u);
    EXPECT_NE(Log().find("sendWR entry 1 offset 0x200000 outside the receiver, skipped"), std::string::npos);
    EXPECT_NE(Log().find("sendWR entry 2 offset 0x10402 outside the receiver, skipped"), std::string::npos);
    lpdp.sendWR(2, nullptr);
    // Lanes and ports out of range.
    lpdp.DPRX_PHY_ErrorCounterEnable(8);
    EXPECT_EQ(lpdp.DPRX_PHY_ErrorCounterRead(-1), 0u);
    lpdp.ExtraLaneSourceSelect(8, 1);
    lpdp.BackEndSourceSelect(4, 1);
    lpdp.LinkLayerReset(4);
    lpdp.AlpmConfig(-1, true);
    int const bad[8] = {12, -1, -1, -1, -1, -1, -1, -1};
    lpdp.ReadAdaptationEqualizationCoefficients(bad);
    lpdp.DPRX_PHY_Tunables(bad);
  });
}

TEST_F(CameraLpdp, TheHostsTuningAndEqualisationValuesAreCheckedOrMasked) {
  WithDriver([&](CLPDPWendo& lpdp) {
    // The receiver trim: 1-15 from the first value, the rest refused with
    // the trim kept (warnings shown from level 20).
    lpdp.DbgLevelSet(20);
    struct Case {
      std::vector<uint32_t> values;
      bool null;
      int result;
      uint32_t trim;
      char const* line;
    };
    Case const cases[] = {
        {{}, true, 1, 0, "LPDP00: ReceiverTuningSet: Invalid NULL tuning param"},
        {{}, false, 1, 0, "Not enough tuning values for each PHY RX, expect 1 got 0"},
        {{0}, false, 1, 0, "Illegal LPDP iTrim value: 0x0"},
        {{16}, false, 1, 0, "Illegal LPDP iTrim value: 0x10"},
        {{15}, false, 0, 15, nullptr},
        {{1, 9, 9}, false, 0, 1, "Number of tuning values exceed supported max 1"},
        {{0xFFFFFFFF}, false, 1, 1, "Illegal LPDP iTrim value: 0xffffffff"},
    };
    for (Case const& c : cases) {
      size_t const at = yomble::testing::Captured().size();
      uint32_t const none = 7;  // an array given with a count of 0
      uint32_t const* values = c.null ? nullptr : c.values.empty() ? &none : c.values.data();
      EXPECT_EQ(lpdp.ReceiverTuningSet(values, static_cast<uint32_t>(c.values.size())), c.result);
      EXPECT_EQ(lpdp.ReceiverTrim(), c.trim);
      if (c.line) {
        EXPECT_NE(yomble::testing::Captured().find(c.line, at), std::string::npos) << c.line;
      }
    }
    // Equalisation values wider than their fields stay in their fields.
    int const lanes[8] = {6, -1, -1, -1, -1, -1, -1, -1};
    receiver.SetWord(LinkReceiver::Lane(6, 0x404), 0xFFFFFFFF);
    receiver.SetWord(LinkReceiver::Lane(6, 0x420), 0);
    lpdp.PHYAdaptiveEqualization(0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFF);
    lpdp.DPRX_PHY_Tunables(lanes);
    EXPECT_EQ(Lane(6, 0x404) & ~0x3E01Fu, 0xFFFFFFFFu & ~0x3E01Fu);  // bits outside the fields kept
    EXPECT_EQ(Lane(6, 0x420) & ~0xFCFCFCu, 0u);
    // Null arrays for the coefficients are skipped.
    EXPECT_EQ(lpdp.GetAdaptiveEqualizationCoefficients(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    int32_t* none[6] = {};
    EXPECT_EQ(lpdp.CLPDP::GetAdaptiveEqualizationCoefficients(none), 0);
    EXPECT_EQ(lpdp.CLPDP::GetAdaptiveEqualizationCoefficients(static_cast<int32_t**>(nullptr)), 1);
  });
}

}  // namespace

// The board configuration object: its start-up marks, the ISP timers it
// lends, the performance manager's frequency and bandwidth requests on the
// host's registers (refused outside their window), the high-performance
// tunable mode, the real-time DMA rate and the debug commands; the tunable
// manager it makes on a chip that has tunables.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/camera_services.h"
#include "camera/fakes/recorder.h"
#include "camera/isp_timer.h"
#include "camera/system_configurator.h"
#include "capture.h"
#include "isp/isp_hardware.h"
#include "isp/register_block.h"
#include "isp_rig.h"
#include "kernel_harness.h"
#include "soc/bus.h"

namespace {

using yomble::testing::KernelHarness;

class CameraConfigurator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Attach(CSystemConfigurator::kPmpWindowBase, pmp));
    soc::Bus::Install(&bus);
  }
  void TearDown() override { soc::Bus::Install(nullptr); }
  isp::WriteLog log;
  isp::RegisterBlock pmp{"pmp", CSystemConfigurator::kPmpWindowBase, CSystemConfigurator::kPmpWindowSize, &log};
  soc::Bus bus;
  KernelHarness h;
};

TEST_F(CameraConfigurator, StartUpMarksAndTimers) {
  h.Run([] {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    auto c = std::make_unique<CSystemConfigurator>();
    std::string const& out = yomble::testing::Captured();
    size_t const a = out.find("MSC_CONFIGDRV_AVAILABLE"), b = out.find("MSC_TUNABLE_DONE"),
                 s = out.find("MSC_SMB_DONE"), l = out.find("MSC_LPDP_DONE");
    ASSERT_NE(l, std::string::npos);
    EXPECT_TRUE(a < b && b < s && s < l);
    EXPECT_EQ(CSystemConfigurator::instance, c.get());
    EXPECT_TRUE(c->BoardKnown());
    EXPECT_EQ(c->StatsMasterGet(), -1);
    EXPECT_EQ(c->SysConfigGet()->eventDmaMode, 1);
    EXPECT_EQ(CSystemConfigurator::MaxFESOutputHeightGet(), 3176u);
    EXPECT_TRUE(c->IsHWBlockSupported(0));

    // The placeholder bus is there from the construction on: it sends
    // nothing and reads zeros.
    CSMBusController* const dummy = c->DummyInstanceGet();
    ASSERT_NE(dummy, nullptr);
    EXPECT_STREQ(dummy->Name(), "SysConfiguratorDummySmb00");
    EXPECT_TRUE(dummy->IsDummy());
    uint8_t const command[2] = {0x01, 0x02};
    uint8_t data[2] = {0xAA, 0xBB};
    EXPECT_EQ(dummy->Read(0x10, command, 2, data, 2, 0), 0);
    EXPECT_EQ(data[0] | data[1], 0);
    c.reset();
    EXPECT_EQ(CSystemConfigurator::instance, nullptr);
  });
}

// The ISP timers it lends, on the timer model at 24 MHz.
class CameraConfiguratorTimers : public ::testing::Test {
 protected:
  struct Calls {
    int n = 0;
    static void Note(unsigned long, void* self) { ++static_cast<Calls*>(self)->n; }
  };
  isp::WriteLog log;
  isp::RegisterBlock pmp{"pmp", CSystemConfigurator::kPmpWindowBase, CSystemConfigurator::kPmpWindowSize, &log};
  camera::testing::IspRig rig;
};

TEST_F(CameraConfiguratorTimers, LentInOrderAndStoppedWhenReturned) {
  ASSERT_TRUE(rig.bus.Attach(CSystemConfigurator::kPmpWindowBase, pmp));
  rig.Run([] {
    yomble::testing::CaptureLogger();
    auto c = std::make_unique<CSystemConfigurator>();
    std::vector<std::unique_ptr<CISPTimerWendo>> t;
    for (unsigned long k = 0; k < 4; ++k) {
      t.push_back(std::make_unique<CISPTimerWendo>("ISPTimer", nullptr, CISPTimer::kBase + CISPTimer::kStride * k,
                                                   CISPTimer::kFirstLine + static_cast<int>(k), 24000000));
      c->ISPTimerInstall(k, t.back().get());
    }
    // Four timers in order, the fifth null with a line; a returned one is
    // handed out again; an unknown one is ignored.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c->ISPTimerGet(), t[k].get());
    yomble::testing::Clear();
    EXPECT_EQ(c->ISPTimerGet(), nullptr);
    EXPECT_NE(yomble::testing::Captured().find("ISPTimerGet: NULL"), std::string::npos);
    c->ISPTimerReturn(t[1].get());
    c->ISPTimerReturn(nullptr);
    EXPECT_EQ(c->ISPTimerGet(), t[1].get());

    // One handed back while it runs is stopped first: the next borrower
    // starts it, and the last one's callback never runs again.
    Calls first, next;
    ASSERT_EQ(t[1]->Start(1000000, -1, &Calls::Note, &first), 0);
    KS_delay(0, 3);
    int const before = first.n;
    EXPECT_GT(before, 0);
    c->ISPTimerReturn(t[1].get());
    EXPECT_FALSE(t[1]->Started());
    CISPTimer* const again = c->ISPTimerGet();
    ASSERT_EQ(again, t[1].get());
    EXPECT_EQ(again->Start(1000000, -1, &Calls::Note, &next), 0);
    KS_delay(0, 5);
    EXPECT_EQ(first.n, before);
    EXPECT_GT(next.n, 0);
    again->Stop();
    c.reset();
    EXPECT_EQ(CSystemConfigurator::instance, nullptr);
  });
}

TEST_F(CameraConfigurator, PerformanceManagerRequests) {
  h.Run([this] {
    yomble::testing::CaptureLogger();
    auto c = std::make_unique<CSystemConfigurator>();
    // Before the set-up: the total is kept, nothing written.
    c->PMPBandWidthRequest(100, 200);
    EXPECT_EQ(c->PMPBandWidthGet(), 300u);
    EXPECT_EQ(log.Size(), 0u);
    c->PMPBandWidthRequest(0x7FFFFFFF, 1);  // summed without a signed overflow
    EXPECT_EQ(c->PMPBandWidthGet(), 0x80000000u);
    c->PMPBandWidthRequest(100, 200);

    // Registers outside the window, misaligned or a bit past 31: refused.
    sCIspPMPControlDescriptor const good{0x00F00010, 0x00F00020, 3}, bw{0x00F00030, 0x00F00040, 4};
    sCIspPMPControlDescriptor const bads[] = {
        {0x00F00012, 0x00F00020, 3}, {0x00F01000, 0x00F00020, 3}, {0x00E00000, 0x00F00020, 3},
        {0x00F00010, 0x00F00020, 32}, {0x00F00010, 0x00FFFFFC, 3},
    };
    for (auto const& bad : bads) {
      EXPECT_FALSE(c->PMPControlSetup(&bad, &bw));
      EXPECT_FALSE(c->PMPControlSetup(&good, &bad));
      EXPECT_FALSE(c->PMPControlEnabled());
    }
    EXPECT_FALSE(c->PMPControlSetup(nullptr, &bw));
    EXPECT_EQ(log.Size(), 0u);

    // The set-up asks for 300 MHz; clock 1 is 427 once; 400 MHz with
    // dither 5 is 0x00050190, with dither 0 400.
    ASSERT_TRUE(c->PMPControlSetup(&good, &bw));
    uint64_t const freq = 0xF0F00010, bell = 0xF0F00020;
    EXPECT_EQ(pmp.Peek<uint32_t>(0x10), 300u);
    EXPECT_EQ(pmp.Peek<uint32_t>(0x20), 1u << 3);
    c->PMPFrequencyRequest(1);
    EXPECT_EQ(pmp.Peek<uint32_t>(0x10), 427u);
    size_t const n = log.Within(freq, 4).size();
    c->PMPFrequencyRequest(1);
    EXPECT_EQ(log.Within(freq, 4).size(), n);
    c->FreqDitherModeSet(5);
    c->PMPFrequencyRequestMHz(400);
    EXPECT_EQ(pmp.Peek<uint32_t>(0x10), 0x00050190u);
    c->FreqDitherModeSet(0);
    c->PMPFrequencyRequestMHz(400);
    EXPECT_EQ(pmp.Peek<uint32_t>(0x10), 400u);
    yomble::testing::Clear();
    c->PMPFrequencyRequest(7);
    EXPECT_NE(yomble::testing::Captured().find("ISP_CLOCK_UNDEFINED !!"), std::string::npos);
    EXPECT_EQ(pmp.Peek<uint32_t>(0x10), 300u);
    EXPECT_GT(log.Within(bell, 4).size(), 0u);
    // Bandwidth: read | write << 16, once per pair.
    c->PMPBandWidthRequest(100, 200);
    EXPECT_EQ(pmp.Peek<uint32_t>(0x30), 100u | (200u << 16));
    EXPECT_EQ(pmp.Peek<uint32_t>(0x40), 1u << 4);
    size_t const m = log.Within(0xF0F00030, 4).size();
    c->PMPBandWidthRequest(100, 200);
    EXPECT_EQ(log.Within(0xF0F00030, 4).size(), m);
    // The default clock goes through the same request.
    c->DefaultISPClkControlSet(2, 0);
    EXPECT_EQ(pmp.Peek<uint32_t>(0x10), 533u);
    EXPECT_EQ(c->DefaultISPClkControlGet(), 2u);
  });
}

TEST_F(CameraConfigurator, TunableModesRatesAndDebugCommands) {
  h.Run([] {
    yomble::testing::CaptureLogger();
    auto c = std::make_unique<CSystemConfigurator>();
    struct Case {
      unsigned long channel;
      uint32_t perf, streaming;
      bool d;
      uint32_t mode;
    } const cases[] = {{4, 0, 3, false, 1}, {2, 0, 3, false, 3}, {0, 0, 1, false, 0}, {3, 0, 1, false, 2},
                       {4, 15, 3, false, 5}, {4, 7, 3, false, 4}, {4, 0, 3, true, 6}, {1, 0, 2, false, 0}};
    for (Case const& k : cases) {
      c->SysConfigGet()->hPerfMode = k.perf;
      EXPECT_EQ(c->IspHPerfBlockInit(k.channel, false, k.streaming, k.d), k.mode) << k.channel << " " << k.perf;
      EXPECT_EQ(c->IspHPerfBlockInitDual(k.channel, false, k.streaming, k.d), k.mode) << k.channel << " " << k.perf;
    }
    EXPECT_EQ(c->IspHPerfBlockInitFlags(0, true, true, false), 0u);
    EXPECT_EQ(c->IspHPerfBlockInitFlags(0, true, false, false), 8u);
    EXPECT_EQ(c->IspHPerfBlockInitFlags(0, false, true, false), 7u);
    EXPECT_EQ(c->IspHPerfBlockInitFlags(0, false, false, false), 1u);
    EXPECT_EQ(c->IspHPerfBlockInitFlags(0, false, false, true), 6u);

    // (4000 x 10 / 8) / 33.3 + 0.99; no time, no rate.
    EXPECT_EQ(c->ConfigRTDma(0, 3, 4000, 10, 33.3f), static_cast<uint32_t>(5000 / 33.3f + 0.99));
    EXPECT_EQ(c->ConfigRTDma(0, 3, 4000, 10, 0.0f), 0u);
    EXPECT_EQ(c->ConfigRTDma(0, 3, 4000, 10, -1.0f), 0u);
    EXPECT_EQ(c->ConfigRTDma(0, 3, 4000, 10, 1e-30f), 0xFFFFFFFFu);  // too short a time: the largest rate
    EXPECT_EQ(c->ConfigRTDma(0, 3, 4000, 16, 8000.0f), 1u);            // 8000 / 8000 + 0.99: 1

    // 1010 sets a row's AUX; a row past the board's is refused.
    yomble::testing::Clear();
    c->SpecialFn(1010, 2, 5, 0);
    EXPECT_EQ(CSystemConfigurator::ConnectivitiesGet(2)->AUX, 5);
    EXPECT_NE(yomble::testing::Captured().find("vcList[2].connectivity.AUX = 5"), std::string::npos);
    c->SpecialFn(1010, 4, 9, 0);
    c->SpecialFn(1010, -1, 9, 0);
    EXPECT_NE(yomble::testing::Captured().find("SpecialFn 1010: row 4"), std::string::npos);
    yomble::testing::Clear();
    c->Info();
    EXPECT_NE(yomble::testing::Captured().find("statsMS=-1,IR-RGB=0,rBWR=0,wBWR=0 MBs,PMPCtrlEn=0"), std::string::npos);
    // The IR-RGB pairing is shown and a reset clears it.
    c->IrRgbSet(3);
    c->StatsMasterSet(1);
    yomble::testing::Clear();
    c->Info();
    EXPECT_NE(yomble::testing::Captured().find("statsMS=1,IR-RGB=3,"), std::string::npos);
    c->ResetParams();
    EXPECT_EQ(c->IrRgbGet(), 0u);
    EXPECT_EQ(c->StatsMasterGet(), -1);
    EXPECT_NE(yomble::testing::Captured().find("MultiC (#0): tot 2, Master -1 Master3A -1 ( 0, 1, )"),
              std::string::npos);
    // One line per board row: its buses, group, SIF and MIPI.
    EXPECT_NE(yomble::testing::Captured().find(
                  "   VC (1)             I2C(sensor  2 focus  2 strobeA  2 strobeB  2), MultiC  0, SIF  1, MIPI  0\n"),
              std::string::npos);
  });
}

// The trace events of the construction, each with the ISP writes made
// before it.
std::vector<std::pair<uint32_t, size_t>> traces;
isp::IspHardware* traced = nullptr;
void TraceWithWrites(uint32_t id) { traces.emplace_back(id, traced ? traced->log().Size() : 0); }

// The construction makes the tunable manager between trace events 380 and
// 381 on chips 6 and 9-12 (every table loaded, the default mode on both
// pipes) and deletes it after both pipes are back in the default mode; on
// any other chip there is none and the configuration runs without one; a
// manager made before the configuration is left to its maker.
TEST_F(CameraConfigurator, TheTunableManagerIsMadeOnAChipThatHasTunables) {
  isp::IspHardware hw{[](unsigned, bool) {}};
  isp::RegisterBlock wrapper{"core-wrapper", TunableManager::kCoreWrapperBase, 0x10000, &hw.log()};
  ASSERT_TRUE(hw.Attach(bus));
  ASSERT_TRUE(bus.Attach(wrapper.base(), wrapper));
  struct Case {
    uint32_t chip;
    bool made;
  } const cases[] = {{10, true}, {6, true}, {12, true}, {0, false}, {2, false}, {13, false}};
  h.Run([&] {
    yomble::testing::CaptureLogger();
    traced = &hw;
    CSystemConfigurator::tracePost = TraceWithWrites;
    for (Case const& k : cases) {
      SCOPED_TRACE(k.chip);
      camera::fakes::Recorder::Instance().Default("ChipIDGet", k.chip);
      hw.log().Clear();
      traces.clear();
      auto c = std::make_unique<CSystemConfigurator>();
      ASSERT_GE(traces.size(), 2u);
      EXPECT_EQ(traces[0].first, 380u);
      EXPECT_EQ(traces[1].first, 381u);
      size_t const made = traces[1].second - traces[0].second;
      TunableManager* tm = TunableManager::GetInstance();
      EXPECT_EQ(tm != nullptr, k.made);
      // On revision 0: the pipes' 465 static rows and 401 default-mode rows
      // each, and the other blocks' 138.
      EXPECT_EQ(made, k.made ? 2u * (465 + 401) + 138 : 0u);
      // A mode change loads both pipes when there is a manager.
      size_t const before = hw.log().Size();
      EXPECT_EQ(c->IspHPerfBlockInitFlags(0, false, false, false), 1u);
      EXPECT_EQ(hw.log().Size() - before, k.made ? 802u : 0u);
      if (tm) {
        EXPECT_EQ(tm->mode, 1u);
      }
      size_t const mark = hw.log().Size();
      c.reset();
      EXPECT_EQ(TunableManager::GetInstance(), nullptr);
      EXPECT_EQ(hw.log().Size() - mark, k.made ? 802u : 0u);  // both pipes back to the default mode
    }
    // A manager made before the configuration stays.
    camera::fakes::Recorder::Instance().Default("ChipIDGet", 10);
    std::unique_ptr<TunableManager> own(TunableManager::Create(11, 2, nullptr));
    ASSERT_NE(own, nullptr);
    auto c = std::make_unique<CSystemConfigurator>();
    EXPECT_EQ(TunableManager::GetInstance(), own.get());
    c.reset();
    EXPECT_EQ(TunableManager::GetInstance(), own.get());
    own.reset();
    CSystemConfigurator::tracePost = nullptr;
    traced = nullptr;
    camera::fakes::Recorder::Instance().Reset();
  });
}

// The configuration's tunable operations reach the manager: the reset
// loads every table again and the default mode, a raw reprocessing puts
// both pipes back in the default mode (once), the static check and the
// unload write nothing, and the real-time bandwidth is the manager's.
// Without a manager each does nothing and the bandwidth is 0.
TEST_F(CameraConfigurator, TheTunableOperationsReachTheManager) {
  isp::IspHardware hw{[](unsigned, bool) {}};
  isp::RegisterBlock wrapper{"core-wrapper", TunableManager::kCoreWrapperBase, 0x10000, &hw.log()};
  ASSERT_TRUE(hw.Attach(bus));
  ASSERT_TRUE(bus.Attach(wrapper.base(), wrapper));
  h.Run([&] {
    yomble::testing::CaptureLogger();
    for (uint32_t chip : {10u, 0u}) {
      SCOPED_TRACE(chip);
      camera::fakes::Recorder::Instance().Default("ChipIDGet", chip);
      auto c = std::make_unique<CSystemConfigurator>();
      TunableManager* tm = TunableManager::GetInstance();
      bool const made = chip == 10;
      ASSERT_EQ(tm != nullptr, made);
      struct Step {
        char const* what;
        void (*run)(CSystemConfigurator&);
        size_t writes;  // with a manager
        uint32_t mode;  // the manager's after the step
      } const steps[] = {
          {"memory-to-memory mode", [](CSystemConfigurator& k) { k.IspHPerfBlockInitFlags(0, false, false, false); }, 802, 1},
          {"static check", [](CSystemConfigurator& k) { k.StaticTunablesCheck(); }, 0, 1},
          {"raw reprocessing", [](CSystemConfigurator& k) { k.LoadRawReprocessingTunables(2); }, 802, 0},
          {"raw reprocessing again", [](CSystemConfigurator& k) { k.LoadRawReprocessingTunables(2); }, 0, 0},
          {"raw reprocessing ends", [](CSystemConfigurator& k) { k.UnloadRawReprocessingTunables(2); }, 0, 0},
          {"memory-to-memory mode", [](CSystemConfigurator& k) { k.IspHPerfBlockInitFlags(0, false, false, false); }, 802, 1},
          // The pipes' 465 static rows each, the other blocks' 138, then
          // the default mode on both pipes.
          {"reset", [](CSystemConfigurator& k) { k.IspHPerfBlockReset(); }, 2 * 465 + 138 + 802, 0},
      };
      for (Step const& s : steps) {
        size_t const before = hw.log().Size();
        s.run(*c);
        EXPECT_EQ(hw.log().Size() - before, made ? s.writes : 0u) << s.what;
        if (tm) {
          EXPECT_EQ(tm->mode, s.mode) << s.what;
        }
      }
      // Channel 1's reservations of the default mode: read 1, write 2510.
      if (tm) tm->InitRTDmaConfig(1, false);
      uint32_t r = 0x5A5A, w = 0x5A5A;
      EXPECT_EQ(c->GetRTBWR(1, r, w), made ? 2511u : 0u);
      EXPECT_EQ(r, made ? 1u : 0u);
      EXPECT_EQ(w, made ? 2510u : 0u);
      r = w = 0x5A5A;
      EXPECT_EQ(c->GetRTBWR(r, w), made ? 2511u : 0u);
      EXPECT_EQ(r + w, made ? 2511u : 0u);
      EXPECT_EQ(c->GetRTBWR(3, r, w), 0u);
      EXPECT_EQ(r + w, 0u);
    }
    camera::fakes::Recorder::Instance().Reset();
  });
}

}  // namespace

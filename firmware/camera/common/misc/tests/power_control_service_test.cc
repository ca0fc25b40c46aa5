// The power control service against the PMU model: nothing before the
// host's base, a base outside the PMU window refused, domain 6 off once the
// base is known, clients counted, domain 5 only while enabled, the ISP's
// power-on marks, slow and silent acknowledgements, and the resume.
#include <gtest/gtest.h>

#include <string>

#include "camera/camera_services.h"
#include "capture.h"
#include "isp/isp_hardware.h"
#include "isp/pmu.h"
#include "kernel_harness.h"
#include "soc/bus.h"

namespace {

using yomble::testing::KernelHarness;

class CameraPowerControl : public ::testing::Test {
 protected:
  void SetUp() override {
    hw.Plug(CPowerControlService::kPmuWindowBase, pmu);
    ASSERT_TRUE(hw.Attach(bus));
    soc::Bus::Install(&bus);
  }
  void TearDown() override { soc::Bus::Install(nullptr); }
  isp::IspHardware hw{[](unsigned, bool) {}};
  isp::Pmu pmu{CPowerControlService::kPmuWindowBase};
  soc::Bus bus;
  KernelHarness h;
};

TEST_F(CameraPowerControl, DomainsSwitchThroughThePmuOnceTheHostGaveItsBase) {
  bool finished = false;
  h.Run([this, &finished] {
    yomble::testing::CaptureLogger();
    auto* service = new CPowerControlServiceWendo;
    EXPECT_EQ(CPowerControlService::instance, service);
    EXPECT_STREQ(service->Name(), "ProcPower");
    EXPECT_EQ(service->DbgLevelGet(), 30);
    EXPECT_FALSE(service->PowerControl(2, true));
    EXPECT_FALSE(service->GetPowerStatus(2));
    EXPECT_FALSE(service->RegisterDomainClientPriv(2, true));

    // Bases that are not eight seven-register-aligned words in the window.
    uint64_t const w = CPowerControlService::kPmuWindowBase;
    for (uint64_t bad : {w + 4, w - 8, w + CPowerControlService::kPmuWindowSize - 8, uint64_t{0x1000},
                         ~uint64_t{7}}) {
      yomble::testing::Clear();
      EXPECT_FALSE(service->SetPMUBaseAddress(bad)) << std::hex << bad;
      EXPECT_NE(yomble::testing::Captured().find("refused"), std::string::npos);
    }
    EXPECT_FALSE(service->SetPMUBaseAddress(0));  // ignored
    EXPECT_FALSE(service->IsPMUValid());
    EXPECT_EQ(pmu.Requests(6), 0u);

    yomble::testing::Clear();
    ASSERT_TRUE(service->SetPMUBaseAddress(w));
    EXPECT_NE(yomble::testing::Captured().find("PowerControlSet: Delay 1ms"), std::string::npos);
    EXPECT_FALSE(pmu.On(6));
    EXPECT_EQ(pmu.Requests(6), 1u);
    EXPECT_FALSE(service->GetPowerStatus(6));

    // Already on: true without a request.
    EXPECT_TRUE(service->PowerControl(2, true));
    EXPECT_EQ(pmu.Requests(2), 0u);
    // Two clients: on once, off at the last removal; a removal too many fails.
    EXPECT_TRUE(service->PowerControl(2, false));
    EXPECT_TRUE(service->RegisterDomainClientPriv(2, true));
    EXPECT_TRUE(service->RegisterDomainClientPriv(2, true));
    EXPECT_EQ(pmu.Requests(2), 2u);
    EXPECT_TRUE(service->RegisterDomainClientPriv(2, false));
    EXPECT_TRUE(pmu.On(2));
    EXPECT_TRUE(service->RegisterDomainClientPriv(2, false));
    EXPECT_FALSE(pmu.On(2));
    EXPECT_EQ(pmu.Requests(2), 3u);
    EXPECT_FALSE(service->RegisterDomainClientPriv(2, false));
    EXPECT_EQ(service->Clients(2), 0u);

    // Power-on marks: bit 0 at pipe 0 +8; domain 6 also writes the depth
    // engine's power word.
    EXPECT_TRUE(service->PowerControl(6, true));
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(8) & 1u, 1u);
    EXPECT_EQ(hw.depth1.Peek<uint32_t>(0xE000), 1u);

    // Domain 5 only while the service is enabled; domains past 6 never.
    // Its power-on starts the warp core before the ISP's power-on mark,
    // its power-off stops it.
    static int starts, stops;
    static uint32_t markAtStart;
    starts = stops = 0;
    markAtStart = 1;
    CPowerControlServiceWendo::warpStart = [] {
      ++starts;
      markAtStart = soc::Read32(0x22B800008ull) & 1u;
    };
    CPowerControlServiceWendo::warpStop = [] { ++stops; };
    hw.pipe0.Poke<uint32_t>(8, 0);
    EXPECT_FALSE(service->PowerControl(5, false));
    EXPECT_FALSE(service->GetPowerStatus(5));
    EXPECT_FALSE(service->PowerControl(5, true));
    EXPECT_EQ(starts + stops, 0);
    service->PowerServiceEnable(1);
    EXPECT_TRUE(service->PowerControl(5, false));
    EXPECT_FALSE(pmu.On(5));
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(service->PowerControl(5, true));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(markAtStart, 0u);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(8) & 1u, 1u);
    EXPECT_TRUE(service->PowerControl(5, true));  // on already: nothing more
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(service->PowerControl(2, false));
    EXPECT_TRUE(service->PowerControl(2, true));  // another domain: no warp core
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);
    CPowerControlServiceWendo::warpStart = nullptr;
    CPowerControlServiceWendo::warpStop = nullptr;
    EXPECT_FALSE(service->PowerControl(7, true));
    EXPECT_FALSE(service->RegisterDomainClientPriv(9, true));

    // A slow PMU is reported and waited for; a silent one fails and the
    // recorded state stays.
    // From the 1000th poll without an answer every poll says so.
    auto lines = [](char const* text) {
      std::string const log = yomble::testing::Captured();
      int n = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
      return n;
    };
    pmu.SetAckReads(3, 1500);
    yomble::testing::Clear();
    EXPECT_TRUE(service->PowerControl(3, false));
    int const slow = lines("PowerControlSet: slow shutdown,  Failed with ");
    EXPECT_GT(slow, 400);
    EXPECT_EQ(lines("Failed with 999 ms"), 0);
    for (int polls : {1000, 1001, 1000 + slow - 1}) {
      EXPECT_EQ(lines(("PowerControlSet: slow shutdown,  Failed with " + std::to_string(polls) + " ms\n").c_str()), 1)
          << polls;
    }
    EXPECT_EQ(lines(("Failed with " + std::to_string(1000 + slow) + " ms").c_str()), 0);
    pmu.SetAckReads(3, 1200);
    yomble::testing::Clear();
    EXPECT_TRUE(service->PowerControl(3, true));
    EXPECT_EQ(lines("PowerControlSet: slow bootup,  Failed with 1000 ms\n"), 1);
    EXPECT_EQ(lines("PowerControlSet: slow bootup,  Failed with "), slow - 300);
    EXPECT_EQ(lines("slow shutdown"), 0);
    pmu.SetStuck(4, true);
    yomble::testing::Clear();
    EXPECT_FALSE(service->PowerControl(4, false));
    // Given up after 10,000 polls, the last 9,001 of them reported.
    EXPECT_EQ(lines("PowerControlSet: slow shutdown,  Failed with "), 9001);
    EXPECT_EQ(lines("Failed with 10000 ms\n"), 1);
    EXPECT_EQ(lines("PowerControlSet: domain 4 gave no answer after 10000 polls"), 1);
    EXPECT_TRUE(service->GetPowerStatus(4));

    // The resume switches domain 6 off whatever was recorded.
    EXPECT_TRUE(service->PowerControl(6, false));
    unsigned const before = pmu.Requests(6);
    service->Resume();
    EXPECT_EQ(pmu.Requests(6), before + 1);
    EXPECT_FALSE(pmu.On(6));

    // A second base replaces the first with an error line.
    yomble::testing::Clear();
    EXPECT_TRUE(service->SetPMUBaseAddress(w));
    EXPECT_NE(yomble::testing::Captured().find("PMU address already set 2"), std::string::npos);
    // Below debug level 10 the base is replaced without the line.
    service->DbgLevelSet(9);
    yomble::testing::Clear();
    EXPECT_TRUE(service->SetPMUBaseAddress(w));
    EXPECT_EQ(yomble::testing::Captured().find("already set"), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("PowerControlSet: pPMUAddress"), std::string::npos);
    service->DbgLevelSet(10);
    yomble::testing::Clear();
    EXPECT_TRUE(service->SetPMUBaseAddress(w));
    EXPECT_NE(yomble::testing::Captured().find("PMU address already set 4"), std::string::npos);
    delete service;
    EXPECT_EQ(CPowerControlService::instance, nullptr);
    finished = true;
  });
  // Each base waits a kernel tick before it switches domain 6 off.
  for (int k = 0; k < 6 && !finished; ++k) h.Tick();
  EXPECT_TRUE(finished);
}

}  // namespace

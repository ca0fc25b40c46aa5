// The tunable manager: a mode's table applied once per mode and pipe as
// masked writes, prior values kept on the first load, unsupported modes
// logged; the real-time DMA reservations and their bandwidth sums.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "camera/camera_services.h"
#include "camera/fakes/recorder.h"
#include "capture.h"
#include "isp/isp_hardware.h"
#include "kernel_harness.h"
#include "soc/bus.h"

namespace {

using camera::fakes::Recorder;
using yomble::testing::KernelHarness;

class CameraTunables : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hw.Attach(bus));
    soc::Bus::Install(&bus);
    Recorder::Instance().Reset();
  }
  void TearDown() override {
    soc::Bus::Install(nullptr);
    Recorder::Instance().Reset();
  }
  isp::IspHardware hw{[](unsigned, bool) {}};
  soc::Bus bus;
  KernelHarness h;
};

// Two triples and a stray word (not a whole triple).
uint32_t const kTable[] = {0x78004, 0x07FF07FF, 0x17, 0x100, 0x0000FF00, 0xAB00, 0xDEAD};

TEST_F(CameraTunables, AModeIsWrittenOncePerPipeAndPriorValuesAreKept) {
  h.Run([this] {
    yomble::testing::CaptureLogger();
    camera::fakes::RegisterObject(5, const_cast<uint32_t*>(kTable));
    Recorder::Instance().Default("TunableManager::GetTunableTable", 5);
    Recorder::Instance().Default("TunableManager::GetTunableTable.count", 7);
    hw.pipe0.Poke<uint32_t>(0x100, 0x12345678);
    auto tm = std::make_unique<TunableManager>();
    size_t const before = hw.log().Size();
    tm->LoadTunables(0, 1);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x100), 0x1234AB78u);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x78004), 0x17u);
    EXPECT_EQ(hw.log().Size() - before, 2u);  // two whole triples
    EXPECT_EQ(tm->SavedCount(0), 2u);
    tm->LoadTunables(0, 1);  // again: nothing
    EXPECT_EQ(hw.log().Size() - before, 2u);
    tm->LoadTunables(1, 1);  // pipe 1 only
    EXPECT_EQ(hw.log().Within(isp::kPipe1, isp::kPipeSize).size(), 2u);
    EXPECT_EQ(hw.log().Size() - before, 4u);
    hw.pipe0.Poke<uint32_t>(0x100, 0);
    tm->LoadTunables(0, 0);  // a new mode: both flags cleared, pipe 0 written
    EXPECT_EQ(tm->loaded[0], 1);
    EXPECT_EQ(tm->loaded[1], 0);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x100), 0xAB00u);
    EXPECT_EQ(tm->SavedCount(0), 2u);  // only the first load saves
    // Mode 4: logged, nothing written, still the mode.
    size_t const mark = hw.log().Size();
    yomble::testing::Clear();
    tm->LoadTunables(0, 4);
    EXPECT_EQ(hw.log().Size(), mark);
    EXPECT_EQ(tm->mode, 4u);
    EXPECT_NE(yomble::testing::Captured().find("unsupported tunableMode=4"), std::string::npos);
    tm->RestoreTunables(0);
    EXPECT_EQ(tm->mode, 0u);
  });
}

TEST_F(CameraTunables, RealTimeDmaReservationsAndTheirSums) {
  h.Run([] {
    yomble::testing::CaptureLogger();
    auto tm = std::make_unique<TunableManager>();
    uint32_t r = 0, w = 0;
    EXPECT_EQ(tm->GetRTBWR(), 0u);
    tm->InitRTDmaConfig(1, false);
    EXPECT_EQ(tm->GetRTBWR(1, r, w), 2511u);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(w, 2510u);
    tm->InitRTDmaConfig(1, true);
    EXPECT_EQ(tm->GetRTBWR(1, r, w), 0u);

    // ConfigRTDma: a record of this channel and enable keeps bandwidth 0;
    // one of another channel takes the default's 105.
    tm->rtDma[21] = {0, 1, 0, {0, 0}, 0};
    tm->ConfigRTDma(0, true, 21, 0);
    EXPECT_EQ(tm->rtDma[21].bandwidth, 0u);
    tm->rtDma[21] = {3, 1, 0, {0, 0}, 0};
    tm->ConfigRTDma(0, true, 21, 0);
    EXPECT_EQ(tm->rtDma[21].channel, 0u);
    EXPECT_EQ(tm->rtDma[21].bandwidth, 105u);
    tm->ConfigRTDma(0, true, 21, 300);
    EXPECT_EQ(tm->rtDma[21].bandwidth, 300u);
    tm->ConfigRTDma(0, true, 46, 5);  // past the last id: ignored
    tm->ConfigRTDma(0, true, 0xFFFFFFFF, 5);
    EXPECT_EQ(tm->GetRTBWR(r, w), 300u);
    // A live bandwidth above the default is reported when initialised.
    tm->rtDma[1] = {1, 0, 0, {0, 0}, 5000};
    yomble::testing::Clear();
    tm->InitRTDmaConfig(1, false);
    EXPECT_NE(yomble::testing::Captured().find("ch=1, actual BWR=5000 is bigger than expected BWR=2289"),
              std::string::npos);
    EXPECT_EQ(tm->rtDma[1].bandwidth, 2289u);
    // The memory-to-memory mode enables fewer ids.
    EXPECT_EQ(TunableManager::RTDmaDefault(1)[13].enabled, 0);
    EXPECT_EQ(TunableManager::RTDmaDefault(6)[28].enabled, 1);
    EXPECT_EQ(TunableManager::RTDmaDefault(0)[28].enabled, 0);
  });
}

// The performance monitor: the setting's counter (low 8 bits) and delay
// (bits 16-31, at least one tick); rounds until it is aborted, each
// logging that this generation has no counters; a second Spawn while it
// runs is refused and changes only the counter and the delay.
TEST_F(CameraTunables, ThePerfMonitorRoundsUntilAbortedAndASecondSpawnIsRefused) {
  struct Case {
    char const* what;
    uint32_t setting, counter, delay;
  } const cases[] = {
      {"counter 5 every 3 ticks", 0x00030005, 5, 3},
      {"a delay of 0 waits one tick", 0x00000105, 5, 1},
      {"counter 0xAB every 12 ticks", 0x000C01AB, 0xAB, 12},
  };
  std::unique_ptr<TunableManager> tm;
  h.Run([&] {
    yomble::testing::CaptureLogger();
    tm = std::make_unique<TunableManager>();
  });
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    h.Do([&] {
      yomble::testing::Clear();
      tm->Spawn(c.setting);
      EXPECT_TRUE(tm->PerfMonitorRunning());
      EXPECT_EQ(tm->PerfCounter(), c.counter);
      EXPECT_EQ(tm->PerfDelay(), c.delay);
    });
    h.Tick(2);
    h.Do([&] {
      EXPECT_NE(yomble::testing::Captured().find("This function should be override in child class"), std::string::npos);
      yomble::testing::Clear();
      tm->Spawn(0x00070009);
      EXPECT_NE(yomble::testing::Captured().find("trying to spawn a perf monitor task where there is one alrea!!."),
                std::string::npos);
      EXPECT_EQ(tm->PerfCounter(), 9u);
      EXPECT_EQ(tm->PerfDelay(), 7u);
      tm->Abort();
    });
    // The abort is seen once the round's wait is over.
    h.Tick(static_cast<int>(c.delay));
    h.Do([&] { EXPECT_FALSE(tm->PerfMonitorRunning()); });
  }
  h.Do([&] {
    tm->Abort();  // none runs: nothing
    EXPECT_FALSE(tm->PerfMonitorRunning());
    // A manager that goes while its monitor waits ends the monitor.
    tm->Spawn(0x00050001);
    tm.reset();
  });
  h.Tick(6);
}

// Static tables on a register block, in both word widths: masked writes,
// a stray word left out, nothing saved.
TEST_F(CameraTunables, StaticTablesAreMaskedWritesInBothWidths) {
  h.Run([this] {
    hw.axi.Poke<uint32_t>(0x40, 0x12345678);
    uint32_t const narrow[] = {0x40, 0xFF01, 0x401, 0x80C, 0x60000001, 0x60000001, 0x44};
    TunableManager::LoadStaticTunables(isp::kAxi, narrow, 7);
    EXPECT_EQ(hw.axi.Peek<uint32_t>(0x40), 0x12340479u);
    EXPECT_EQ(hw.axi.Peek<uint32_t>(0x80C), 0x60000001u);
    EXPECT_EQ(hw.axi.Peek<uint32_t>(0x44), 0u);
    hw.core64.Poke<uint64_t>(0x10, 0xFFFF0000FFFF0000ull);
    uint64_t const wide[] = {0x10, 0x00000000FFFFFFFFull, 0x12345678ull};
    TunableManager::LoadStaticTunables(isp::kCore64, wide, 3);
    EXPECT_EQ(hw.core64.Peek<uint64_t>(0x10), 0xFFFF000012345678ull);
    TunableManager::LoadStaticTunables(isp::kCore64, static_cast<uint64_t const*>(nullptr), 3);  // no table
  });
}

// The DMA dump walks the default mode's table over both pipes; the
// summary shows the bandwidths by channel.
TEST_F(CameraTunables, TheDmaDumpAndTheSummary) {
  // Two DMA channel triples (one enabled in pipe 1 only, one off) and a
  // plain one.
  static uint32_t const table[] = {0x78000, 0x2, 0, 0x78100, 0x0F0000F0, 0x1, 0x78200, 0x0F0000F0, 0x0};
  h.Run([this] {
    yomble::testing::CaptureLogger();
    camera::fakes::RegisterObject(6, const_cast<uint32_t*>(table));
    Recorder::Instance().Default("TunableManager::GetTunableTable", 6);
    Recorder::Instance().Default("TunableManager::GetTunableTable.count", 9);
    hw.pipe1.Poke<uint32_t>(0x78100, 0x0A000011);
    auto tm = std::make_unique<TunableManager>();
    struct Case {
      bool all;
      char const* shown;
    } const cases[] = {
        {false, "DMACfg=0x78100:\t(0,0xa000011)\n1 DMA Chanels Enabled\n"},
        {true, "0x78000: 0, 0\n0x78100: 0, 0xa000011\n0x78200: 0, 0\n1 DMA Chanels Enabled\n"},
    };
    for (Case const& c : cases) {
      yomble::testing::Clear();
      tm->DumpDmaInfo(c.all);
      EXPECT_EQ(yomble::testing::Captured(), c.shown) << c.all;
    }
    tm->mode = 1;
    yomble::testing::Clear();
    tm->DumpDmaInfo(false);
    EXPECT_NE(yomble::testing::Captured().find("unsupported tunableMode=1"), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("1 DMA Chanels Enabled"), std::string::npos);

    tm->mode = 0;
    tm->InitRTDmaConfig(1, false);
    yomble::testing::Clear();
    tm->Info();
    std::string const& info = yomble::testing::Captured();
    EXPECT_NE(info.find("tunableMode =0, BWR=2511\n"), std::string::npos) << info;
    EXPECT_NE(info.find("  ch=1, BWR=2511, rBWR=1, wBWR=2510\n    RTDmaId=1: BWR=2289\n"), std::string::npos) << info;
    EXPECT_NE(info.find("  ch=0, BWR=0, rBWR=0, wBWR=0\n  ch=1"), std::string::npos) << info;
  });
}

}  // namespace

// The tunable manager: the manager made for the known chips only, the
// static tables loaded at their blocks, a mode's table applied once per
// mode and pipe as masked writes, prior values kept on the first load,
// unsupported modes and static selectors logged; the real-time DMA
// reservations and their bandwidth sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_services.h"
#include "camera/fakes/recorder.h"
#include "capture.h"
#include "isp/isp_hardware.h"
#include "isp/pmu.h"
#include "kernel_harness.h"
#include "soc/bus.h"
#include "yomble/rtxc/task_pool.h"

namespace {

using camera::fakes::Recorder;
using yomble::testing::KernelHarness;

class CameraTunables : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hw.Attach(bus));
    wrapper.SetLog(&hw.log(), {});
    ASSERT_TRUE(bus.Attach(wrapper.base(), wrapper));
    soc::Bus::Install(&bus);
    Recorder::Instance().Reset();
  }
  void TearDown() override {
    soc::Bus::Install(nullptr);
    Recorder::Instance().Reset();
  }
  isp::IspHardware hw{[](unsigned, bool) {}};
  // The coprocessor wrapper's registers (on the board, the interrupt
  // controller's window).
  isp::RegisterBlock wrapper{"core-wrapper", TunableManager::kCoreWrapperBase, 0x10000};
  soc::Bus bus;
  KernelHarness h;
};

constexpr uint32_t kDmaMask = 0x0F0000F0;

// What an object's Info printed through InfoOut.
std::string gInfo;
int InfoOut(char const* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  int const n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  gInfo += text;
  return n;
}

// The offset of the first DMA channel triple of a mode table.
uint32_t FirstDmaChannel(uint32_t const* table, uint32_t words) {
  for (uint32_t k = 0; k + 3 <= words; k += 3)
    if (table[k + 1] == kDmaMask) return table[k];
  return 0;
}

TEST_F(CameraTunables, AModeIsWrittenOncePerPipeAndPriorValuesAreKept) {
  h.Run([this] {
    yomble::testing::CaptureLogger();
    auto tm = std::make_unique<TunableManager>();
    uint32_t words = 0;
    uint32_t const* table = tm->GetTunableTable(&words, 1);
    uint32_t const channel = FirstDmaChannel(table, words);
    ASSERT_NE(channel, 0u);
    // Bit 0 (the enable) and the bits outside the fields are kept.
    hw.pipe0.Poke<uint32_t>(channel, 0xA5A5A5A5);
    hw.pipe0.Poke<uint32_t>(0x78004, 0xFFFFFFFF);
    size_t const before = hw.log().Size();
    tm->LoadTunables(0, 1);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(channel), (0xA5A5A5A5u & ~kDmaMask) | 0x01000010u);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x78004), 0xF800F817u);
    EXPECT_EQ(hw.log().Within(isp::kPipe0, isp::kPipeSize).size(), 401u);
    EXPECT_EQ(hw.log().Size() - before, 401u);
    EXPECT_EQ(tm->SavedCount(0), 401u);
    tm->LoadTunables(0, 1);  // again: nothing
    EXPECT_EQ(hw.log().Size() - before, 401u);
    tm->LoadTunables(1, 1);  // pipe 1 only
    EXPECT_EQ(hw.log().Within(isp::kPipe1, isp::kPipeSize).size(), 401u);
    EXPECT_EQ(hw.log().Size() - before, 802u);
    tm->LoadTunables(0, 0);  // a new mode: both flags cleared, pipe 0 written
    EXPECT_EQ(tm->loaded[0], 1);
    EXPECT_EQ(tm->loaded[1], 0);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(channel), 0xA5A5A5A5u & ~kDmaMask);
    EXPECT_EQ(hw.log().Size() - before, 1203u);
    EXPECT_EQ(tm->SavedCount(0), 401u);  // only the first load saves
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

// With the power control service, a load holds the ISP's power domain 5 on
// for its writes only: switched on before the first, off after the last,
// and left alone when it is on already or the service cannot switch it.
class CameraTunablesPowered : public CameraTunables {
 protected:
  void SetUp() override {
    hw.Plug(CPowerControlService::kPmuWindowBase, pmu);
    CameraTunables::SetUp();
    pmu.SetObserver([this](unsigned domain, bool on) {
      if (domain == 5) changes.push_back({on, hw.log().Within(isp::kPipe0, isp::kPipeSize).size()});
    });
  }
  isp::Pmu pmu{CPowerControlService::kPmuWindowBase};
  struct Change {
    bool on;
    size_t pipeWrites;  // pipe 0's writes made before it
  };
  std::vector<Change> changes;
};

TEST_F(CameraTunablesPowered, DomainFiveIsHeldOnForALoadOnly) {
  h.Run([this] {
    yomble::testing::CaptureLogger();
    auto* service = new CPowerControlServiceWendo;
    ASSERT_TRUE(service->SetPMUBaseAddress(CPowerControlService::kPmuWindowBase));
    auto tm = std::make_unique<TunableManager>();
    struct Case {
      char const* what;
      bool enabled, offBefore;
      uint32_t mode;
      size_t changes;  // domain 5 on then off around the 401 writes, or none
    } const cases[] = {
        {"off before", true, true, 1, 2},
        {"on already", true, false, 2, 0},
        {"service not enabled", false, true, 3, 0},
    };
    for (Case const& k : cases) {
      SCOPED_TRACE(k.what);
      service->PowerServiceEnable(1);
      ASSERT_TRUE(service->PowerControl(5, !k.offBefore));
      service->PowerServiceEnable(k.enabled ? 1 : 0);
      changes.clear();
      size_t const before = hw.log().Within(isp::kPipe0, isp::kPipeSize).size();
      tm->LoadTunables(0, k.mode);
      EXPECT_EQ(hw.log().Within(isp::kPipe0, isp::kPipeSize).size() - before, 401u);
      ASSERT_EQ(changes.size(), k.changes);
      if (k.changes) {
        EXPECT_TRUE(changes[0].on);
        EXPECT_EQ(changes[0].pipeWrites, before);
        EXPECT_FALSE(changes[1].on);
        EXPECT_EQ(changes[1].pipeWrites, before + 401);
      }
      EXPECT_EQ(pmu.On(5), !k.offBefore);
    }
    delete service;
  });
}

// Each supported mode's table: 1203 words, the set-up of the first DMA
// window first, its DMA channels with the mode's priority class and never
// the enable bit; an unsupported mode gives none and leaves the count.
TEST_F(CameraTunables, EachModeHasItsTableAndAnUnsupportedModeNone) {
  h.Run([] {
    yomble::testing::CaptureLogger();
    auto tm = std::make_unique<TunableManager>();
    struct Case {
      int mode;
      uint32_t fields;  // the DMA channels' class
    } const supported[] = {{0, 0}, {2, 0}, {1, 0x01000010}, {3, 0x01000010},
                           {6, 0x02000020}, {7, 0x03000030}, {8, 0x04000040}};
    uint32_t const* tables[9] = {};
    for (Case const& c : supported) {
      SCOPED_TRACE(c.mode);
      uint32_t words = 0;
      uint32_t const* t = tm->GetTunableTable(&words, c.mode);
      ASSERT_NE(t, nullptr);
      tables[c.mode] = t;
      EXPECT_EQ(words, 1203u);
      uint32_t const first[9] = {0x78000, 0x2, 0, 0x78004, 0x07FF07FF, 0x17, 0x78008, 0x01FF00FF, 0x8};
      EXPECT_TRUE(std::equal(first, first + 9, t));
      unsigned channels = 0;
      for (uint32_t k = 0; k < words; k += 3) {
        EXPECT_LT(t[k], 0x80000u) << k;  // inside the pipe
        if (t[k + 1] != kDmaMask) continue;
        ++channels;
        EXPECT_EQ(t[k + 2], c.fields) << std::hex << t[k];
      }
      EXPECT_GT(channels, 0u);
    }
    EXPECT_EQ(tables[0], tables[2]);
    EXPECT_EQ(tables[1], tables[3]);
    EXPECT_NE(tables[0], tables[1]);
    for (int mode : {4, 5, 9, -1, 0x7FFFFFFF}) {
      uint32_t words = 77;
      yomble::testing::Clear();
      EXPECT_EQ(tm->GetTunableTable(&words, mode), nullptr) << mode;
      EXPECT_EQ(words, 77u) << mode;
      EXPECT_NE(yomble::testing::Captured().find("unsupported tunableMode=" + std::to_string(mode)), std::string::npos);
    }
  });
}

// Create: a manager for chip ids 6 and 9-12 (the same one while it
// lives), none for any other chip; the manager is the object
// "WendoTunableMgr" below the given parent, found by name.
TEST_F(CameraTunables, CreateMakesOneManagerForTheKnownChipsOnly) {
  h.Run([] {
    yomble::testing::CaptureLogger();
    CObject owner("SysConfigurator", nullptr);
    for (uint32_t chip : {0u, 2u, 5u, 7u, 8u, 13u, 0xFFFFFFFFu}) {
      EXPECT_EQ(TunableManager::Create(chip, 2, nullptr), nullptr) << chip;
      EXPECT_EQ(TunableManager::GetInstance(), nullptr) << chip;
    }
    for (uint32_t chip : {6u, 9u, 10u, 11u, 12u}) {
      SCOPED_TRACE(chip);
      std::unique_ptr<TunableManager> tm(TunableManager::Create(chip, 2, &owner));
      ASSERT_NE(tm, nullptr);
      EXPECT_EQ(TunableManager::GetInstance(), tm.get());
      EXPECT_STREQ(tm->Name(), "WendoTunableMgr");
      EXPECT_EQ(tm->Parent(), &owner);
      EXPECT_EQ(owner.ChildTot(), 1);
      EXPECT_EQ(CObject::GetByName("WendoTunableMgr"), tm.get());
      EXPECT_EQ(tm->DbgLevelGet(), 20);
      // Both pipes in the default mode, no DMA reserved.
      EXPECT_EQ(tm->mode, 0u);
      EXPECT_EQ(tm->loaded[0], 1);
      EXPECT_EQ(tm->loaded[1], 1);
      EXPECT_EQ(tm->SavedCount(0), 401u);
      EXPECT_EQ(tm->SavedCount(1), 401u);
      EXPECT_EQ(tm->GetRTBWR(), 0u);
      for (TunableManager::sRTDmaConfig const& r : tm->rtDma) EXPECT_EQ(r.channel | r.enabled | r.read | r.bandwidth, 0u);
      EXPECT_EQ(TunableManager::Create(3, 1, nullptr), tm.get());  // the existing one, whatever is asked
      tm.reset();
      EXPECT_EQ(TunableManager::GetInstance(), nullptr);
      EXPECT_EQ(owner.ChildTot(), 0);
    }
  });
}

// The manager's reports follow its debug level: errors from level 10,
// warnings from 20.
TEST_F(CameraTunables, ReportsFollowTheDebugLevel) {
  h.Run([] {
    yomble::testing::CaptureLogger();
    auto tm = std::make_unique<TunableManager>();
    struct Case {
      int level;
      bool error, warning;
    };
    for (Case const& c : {Case{9, false, false}, Case{10, true, false}, Case{19, true, false}, Case{20, true, true}}) {
      SCOPED_TRACE(c.level);
      tm->DbgLevelSet(c.level);
      yomble::testing::Clear();
      tm->ReLoadStaticTunables(2);
      EXPECT_EQ(yomble::testing::Captured().find("ERR: ") != std::string::npos, c.error);
      EXPECT_EQ(yomble::testing::Captured().find("unsupported staticTunable=2") != std::string::npos, c.error);
      yomble::testing::Clear();
      tm->ReadSifQStat(0);
      EXPECT_EQ(yomble::testing::Captured().find("should be override") != std::string::npos, c.error);
      yomble::testing::Clear();
      tm->rtDma[1] = {1, 0, 0, {0, 0}, 5000};
      tm->InitRTDmaConfig(1, false);
      EXPECT_EQ(yomble::testing::Captured().find("WRN: ") != std::string::npos, c.warning);
      EXPECT_EQ(yomble::testing::Captured().find("actual BWR=5000") != std::string::npos, c.warning);
    }
  });
}

// Reloading every table: each block's table at its base, in order, the
// pipes' table by chip revision, then the default mode on both pipes.
TEST_F(CameraTunables, ReloadingAllWritesEachBlockAtItsBase) {
  struct Case {
    char const* what;
    uint32_t revision;
    size_t pipeStatic;
  } const cases[] = {{"revision 0", 0, 465}, {"revision 1 (B0)", 1, 347}};
  h.Run([&] {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Recorder::Instance().Default("ChipRevGet", c.revision);
      auto tm = std::make_unique<TunableManager>();
      wrapper.Poke<uint32_t>(0x40, 0x12345678);
      hw.i2c[2]->Poke<uint32_t>(0x38, 0xFFFFFFFF);
      hw.mipi[2]->Poke<uint32_t>(0x50, 0xFF);
      hw.pio1.Poke<uint32_t>(0x0, 0x3);
      hw.log().Clear();
      tm->LoadTunables(0, 1);
      tm->LoadTunables(1, 1);
      hw.log().Clear();
      tm->ReLoadAllTunables();
      EXPECT_EQ(tm->mode, 0u);
      EXPECT_EQ(tm->loaded[0] & tm->loaded[1], 1);
      struct Block {
        uint64_t base, size;
        size_t writes;
      } const blocks[] = {
          {isp::kPipe0, isp::kPipeSize, c.pipeStatic + 401}, {isp::kPipe1, isp::kPipeSize, c.pipeStatic + 401},
          {isp::kDepth0, isp::kDepthSize, 45}, {isp::kDepth1, isp::kDepthSize, 45}, {isp::kAxi, isp::kAxiSize, 22},
          {isp::kCore64, isp::kCore64Size, 4}, {TunableManager::kCoreWrapperBase, 0x10000, 3},
          {isp::kPio0, isp::kPioSize, 6}, {isp::kPio1, isp::kPioSize, 6},
          {isp::kI2c0, isp::kI2cStride * isp::kI2cBuses, 4}, {isp::kMipi[0], 3 * isp::kMipiSize, 3},
      };
      size_t total = 0;
      for (Block const& b : blocks) {
        EXPECT_EQ(hw.log().Within(b.base, b.size).size(), b.writes) << std::hex << b.base;
        total += b.writes;
      }
      EXPECT_EQ(hw.log().Size(), total);
      // The blocks in the order they are loaded.
      std::vector<std::string> order;
      for (isp::RegisterWrite const& w : hw.log().Entries())
        if (order.empty() || order.back() != w.block) order.push_back(w.block);
      EXPECT_EQ(order, (std::vector<std::string>{"isp-pipe0", "isp-pipe1", "depth0", "depth1", "axi", "isp-core64",
                                                 "core-wrapper", "pio-dma0", "pio-dma1", "i2c0", "i2c1", "i2c2",
                                                 "i2c3", "mipi0", "mipi1", "mipi2", "isp-pipe0", "isp-pipe1"}));
      EXPECT_EQ(wrapper.Peek<uint32_t>(0x40), (0x12345678u & ~0xFF01u) | 0x401u);
      EXPECT_EQ(wrapper.Peek<uint32_t>(0x4100), 0x11111001u);
      EXPECT_EQ(hw.i2c[2]->Peek<uint32_t>(0x38), (0xFFFFFFFFu & ~0x0FFF03A0u) | 0x044403A0u);
      EXPECT_EQ(hw.mipi[2]->Peek<uint32_t>(0x50), 0xF0u);
      EXPECT_EQ(hw.pio1.Peek<uint32_t>(0x0), 0x1u);
      for (uint32_t offset = 0x10; offset <= 0x20; offset += 4) {
        EXPECT_EQ(hw.pio0.Peek<uint32_t>(offset), 0xFFF0u) << offset;
        EXPECT_EQ(hw.pio1.Peek<uint32_t>(offset), 0xFFF0u) << offset;
      }
      EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x78004), 0x17u);
      Recorder::Instance().Reset();
    }
  });
}

// Reloading one static table: 1 the depth engine's two instances, 0 the
// revision-0 table on both pipes whatever the revision, anything else
// logged and nothing written.
TEST_F(CameraTunables, ReloadingOneStaticTable) {
  struct Case {
    uint32_t which;
    size_t pipe0, pipe1, depth0, depth1;
    char const* log;
  } const cases[] = {
      {1, 0, 0, 45, 45, nullptr},
      {0, 465, 465, 0, 0, nullptr},
      {2, 0, 0, 0, 0, "unsupported staticTunable=2"},
      {7, 0, 0, 0, 0, "unsupported staticTunable=7"},
      {0xFFFFFFFF, 0, 0, 0, 0, "unsupported staticTunable=-1"},
  };
  h.Run([&] {
    yomble::testing::CaptureLogger();
    Recorder::Instance().Default("ChipRevGet", 1);
    auto tm = std::make_unique<TunableManager>();
    for (Case const& c : cases) {
      SCOPED_TRACE(c.which);
      hw.log().Clear();
      yomble::testing::Clear();
      tm->ReLoadStaticTunables(c.which);
      EXPECT_EQ(hw.log().Within(isp::kPipe0, isp::kPipeSize).size(), c.pipe0);
      EXPECT_EQ(hw.log().Within(isp::kPipe1, isp::kPipeSize).size(), c.pipe1);
      EXPECT_EQ(hw.log().Within(isp::kDepth0, isp::kDepthSize).size(), c.depth0);
      EXPECT_EQ(hw.log().Within(isp::kDepth1, isp::kDepthSize).size(), c.depth1);
      EXPECT_EQ(hw.log().Size(), c.pipe0 + c.pipe1 + c.depth0 + c.depth1);
      if (c.log) {
        EXPECT_NE(yomble::testing::Captured().find(c.log), std::string::npos);
      } else {
        EXPECT_EQ(yomble::testing::Captured(), "");
      }
    }
    Recorder::Instance().Reset();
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

// Each mode's default real-time DMA configuration: every id's channel,
// direction and bandwidth, the same in all modes, and the ids each mode
// enables (modes 2 and 3 as 0 and 1).
TEST_F(CameraTunables, EachModeEnablesItsIdsOfOneRateTable) {
  h.Run([] {
    struct Rate {
      uint32_t channel, read, mbs;
    };
    std::vector<Rate> rates = {{0, 0, 2981}, {1, 0, 2289}, {2, 0, 1325}, {3, 0, 229},
                               {0, 0, 33},   {1, 0, 33},   {2, 0, 10},   {3, 0, 10}};
    for (uint32_t mbs : {68, 1, 36, 68}) rates.push_back({0, 1, mbs});
    for (uint32_t mbs : {52, 1, 28, 68}) rates.push_back({1, 1, mbs});
    for (uint32_t mbs : {26, 5, 852, 80, 80, 105, 22, 144, 1, 1, 160, 160, 516}) rates.push_back({0, 0, mbs});
    for (uint32_t mbs : {20, 4, 654, 61, 61, 81, 17, 88, 1, 1, 123, 490, 516}) rates.push_back({1, 0, mbs});
    for (uint32_t channel = 0; channel < 4; ++channel) rates.push_back({channel, 0, 1});
    ASSERT_EQ(rates.size(), TunableManager::kRtDmaIds);
    // The enabled ids as [first, last] runs.
    using Runs = std::vector<std::pair<int, int>>;
    Runs const base = {{0, 7}, {9, 9}, {13, 13}, {21, 24}, {34, 37}, {42, 45}};
    Runs const m2m = {{0, 7}, {42, 45}};
    Runs const hedrix = {{0, 7}, {9, 9}, {13, 13}, {21, 24}, {28, 28}, {34, 37}, {42, 45}};
    Runs const stats0 = {{0, 7}, {13, 13}, {34, 37}, {42, 45}};
    Runs const stats1 = {{0, 7}, {9, 9}, {21, 24}, {42, 45}};
    struct Case {
      uint32_t mode;
      Runs const* runs;
    };
    for (Case const& c : {Case{0, &base}, Case{2, &base}, Case{1, &m2m}, Case{3, &m2m}, Case{6, &hedrix},
                          Case{7, &stats0}, Case{8, &stats1}}) {
      SCOPED_TRACE(c.mode);
      TunableManager::sRTDmaConfig const* d = TunableManager::RTDmaDefault(c.mode);
      for (int id = 0; id < static_cast<int>(TunableManager::kRtDmaIds); ++id) {
        SCOPED_TRACE(id);
        bool on = false;
        for (auto const& r : *c.runs) on = on || (id >= r.first && id <= r.second);
        EXPECT_EQ(d[id].enabled, on ? 1 : 0);
        EXPECT_EQ(d[id].channel, rates[id].channel);
        EXPECT_EQ(d[id].read, rates[id].read);
        EXPECT_EQ(d[id].bandwidth, rates[id].mbs);
      }
    }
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
      // The monitor's row in the task list: its priority and stack, then
      // its name.
      ASSERT_NE(CTaskPool::instance, nullptr);
      gInfo.clear();
      CTaskPool::instance->List(InfoOut, nullptr, false);
      size_t const row = gInfo.find("| PerfMonitor\n");
      ASSERT_NE(row, std::string::npos) << gInfo;
      size_t const start = gInfo.rfind('\n', row) + 1;
      std::string const monitor = gInfo.substr(start, row - start);
      EXPECT_NE(monitor.find("|  64 |"), std::string::npos) << gInfo;
      char stack[16];
      std::snprintf(stack, sizeof stack, " %#08lx ", KernelHarness::kPoolStackOf1024);
      EXPECT_NE(monitor.find(stack), std::string::npos) << gInfo;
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
  h.Run([this] {
    yomble::testing::CaptureLogger();
    auto tm = std::make_unique<TunableManager>();
    uint32_t words = 0;
    uint32_t const* table = tm->GetTunableTable(&words, 0);
    uint32_t const channel = FirstDmaChannel(table, words);
    hw.pipe1.Poke<uint32_t>(channel, 0x0A000011);
    hw.pipe0.Poke<uint32_t>(0x78004, 0x17);
    char line[64];
    std::snprintf(line, sizeof line, "DMACfg=%#x:\t(0,0xa000011)\n", channel);
    yomble::testing::Clear();
    tm->DumpDmaInfo(false);
    EXPECT_EQ(yomble::testing::Captured(), std::string(line) + "1 DMA Chanels Enabled\n");
    yomble::testing::Clear();
    tm->DumpDmaInfo(true);
    std::string const all = yomble::testing::Captured();
    EXPECT_EQ(all.rfind("0x78000: 0, 0\n0x78004: 0x17, 0\n", 0), 0u);
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), static_cast<long>(words / 3 + 1));
    std::snprintf(line, sizeof line, "\n%#x: 0, 0xa000011\n", channel);
    EXPECT_NE(all.find(line), std::string::npos);
    tm->mode = 1;
    yomble::testing::Clear();
    tm->DumpDmaInfo(false);
    EXPECT_NE(yomble::testing::Captured().find("unsupported tunableMode=1"), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("1 DMA Chanels Enabled"), std::string::npos);

    tm->mode = 0;
    tm->InitRTDmaConfig(1, false);
    yomble::testing::Clear();
    // Through the object's outputter, not the logger.
    gInfo.clear();
    tm->Info(InfoOut);
    EXPECT_EQ(yomble::testing::Captured(), "");
    std::string const& info = gInfo;
    EXPECT_NE(info.find("tunableMode =0, BWR=2511\n"), std::string::npos) << info;
    EXPECT_NE(info.find("  ch=1, BWR=2511, rBWR=1, wBWR=2510\n    RTDmaId=1: BWR=2289\n"), std::string::npos) << info;
    EXPECT_NE(info.find("  ch=0, BWR=0, rBWR=0, wBWR=0\n  ch=1"), std::string::npos) << info;
  });
}

}  // namespace

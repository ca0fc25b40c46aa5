// The flow controller "KODO" on the Nimbra kernel, with the encoder block
// on the bus at the register window: once deleted it leaves no interrupt
// handler on the encoder's twelve sources (each would run with a freed
// object as its argument) and gives every kernel object it took back to
// its pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "capture.h"
#include "encoder/encoder_block.h"
#include "host/encoder/commands.h"
#include "kernel_harness.h"
#include "kodo_image.h"
#include "nimbra/mmu.h"
#include "soc/access.h"
#include "soc/arena.h"
#include "soc/bus.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/pools.h"

namespace {

using yomble::testing::Captured;
using yomble::testing::KernelHarness;

// The interrupt manager, with the number of handlers on each line.
class Lines final : public CISRManager {
 public:
  Lines() : CISRManager("ISRManager", nullptr, 2) {}
  uint64_t Registered(unsigned line) const {
    return table[line / kLinesPerBank].lines[line % kLinesPerBank].registered;
  }
};

// The encoder block on the bus, where the image maps its register window.
struct Block {
  encoder::EncoderBlock block;
  soc::Bus* before = soc::Bus::Current();
  soc::Bus own;
  Block() {
    soc::Bus& bus = before ? *before : own;
    EXPECT_TRUE(bus.Attach(kodo::kGprPhysical, block));
    if (!before) soc::Bus::Install(&own);
  }
  ~Block() {
    (before ? *before : own).Detach(block);
    soc::Bus::Install(before);
  }
};

struct Pools {
  unsigned long semaphores = 0, resources = 0, signals = 0;
  static Pools Now() {
    return {CSemaphorePool::instance->Available(), CResourcePool::instance->Available(),
            CSignalPool::instance->Free()};
  }
};

yomble::testing::KernelCounts Counts() {
  yomble::testing::KernelCounts c;
  c.tasks = 24;
  c.semaphores = 160;
  c.queues = 64;
  c.mailboxes = 16;
  c.signals = 64;
  return c;
}

Block* gBlock = nullptr;
Lines* gLines = nullptr;
kodo::CFlowController* gFlow = nullptr;
Pools gBefore;
int gSteps = 0;

kodo::CFlowController* MakeFlow() {
  return new kodo::CFlowController("KODO", nullptr, 10, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
}

struct Case {
  const char* what;
  bool start;
  bool mcpuOffAfterwards;
};
const Case* gCase = nullptr;
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class FlowControllerLife : public ::testing::TestWithParam<Case> {};

// Each boot is a new life of the image: the register window is mapped again
// in it, not taken from the life before (whose translation tables are gone).
TEST(GprWindow, EachLifeMapsItAgain) {
  for (int life = 0; life < 2; ++life) {
    SCOPED_TRACE(life);
    KernelHarness h(true, Counts());
    gSteps = 0;
    h.Run([] {
      Block block;
      ASSERT_TRUE(kodo::MapGprWindow());
      (void)soc::Read32(kodo::GprWindow() + 0x1110100);
      gSteps++;
    });
    EXPECT_EQ(gSteps, 1) << "the read did not finish";
  }
}

// A configuration makes the pipe interrupt manager (and, with mcpuEnable,
// the micro-controller controller); deleting the flow controller then takes
// every handler off the twelve sources and returns every semaphore, signal
// and resource, whether or not its task was started, and whatever the last
// configuration left of the micro-controller flag.
TEST_P(FlowControllerLife, DeletedItLeavesNoHandlerAndNothingTaken) {
  KernelHarness h(true, Counts());
  gCase = &GetParam();
  gSteps = 0;
  h.Run([] {
    yomble::testing::CaptureLogger();
    gBlock = new Block;
    gLines = new Lines;
    gBefore = Pools::Now();
    gFlow = MakeFlow();
    if (gCase->start) {
      EXPECT_EQ(gFlow->Start(), 0u);
    }
  });
  h.Do([] {
    uint32_t reply = 0;
    host::encoder::Record r = host::encoder::Config(7, davev::kCodecH264, 1, host::encoder::ConfigParams{});
    gFlow->CmdProcessor(r.bytes.data(), r.Size(), &reply);
    if (gCase->mcpuOffAfterwards) {
      host::encoder::ConfigParams off;
      off.mcpuEnable = 0;
      r = host::encoder::Config(8, davev::kCodecH264, 2, off);
      gFlow->CmdProcessor(r.bytes.data(), r.Size(), &reply);
    }
    gSteps++;
  });
  h.Tick(5);
  h.Do([] {
    ASSERT_NE(gFlow->core().isrManager(), nullptr);
    ASSERT_NE(gFlow->core().mcpuController(), nullptr);
    EXPECT_EQ(gFlow->core().mcpuFlag(), !gCase->mcpuOffAfterwards);
    for (unsigned s : DAVEVPipeISRCore::kSources) EXPECT_EQ(gLines->Registered(s), 1u) << s;
    yomble::testing::Clear();
    delete gFlow;
    gFlow = nullptr;
    EXPECT_NE(Captured().find("--- DAVEVPipeISRManager is destroyed\n"), std::string::npos) << Captured();
    // Each source raised once more: no handler is left to run.
    for (unsigned s : DAVEVPipeISRCore::kSources) {
      EXPECT_EQ(gLines->Registered(s), 0u) << s;
      gLines->Dispatch(static_cast<int>(s));
    }
    gSteps++;
  });
  h.Tick(5);
  h.Do([] {
    const Pools after = Pools::Now();
    EXPECT_EQ(after.semaphores, gBefore.semaphores);
    EXPECT_EQ(after.resources, gBefore.resources);
    EXPECT_EQ(after.signals, gBefore.signals);
    delete gLines;
    gLines = nullptr;
    delete gBlock;
    gBlock = nullptr;
    gSteps++;
  });
  EXPECT_EQ(gSteps, 3) << "a step did not finish";
}

INSTANTIATE_TEST_SUITE_P(Cases, FlowControllerLife,
                         ::testing::Values(Case{"Started", true, false}, Case{"NeverStarted", false, false},
                                           Case{"McpuFlagClearedLater", true, true}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.what); });

std::vector<std::string> Children(const CObject* o) {
  std::vector<std::string> names;
  for (int i = 0; i < o->ChildTot(); ++i) names.push_back(o->Child(i)->Name());
  std::sort(names.begin(), names.end());
  return names;
}

// After start-up "KODO" holds its twelve notification pipes and nothing
// else: the interrupt manager and the micro-controller controller (and a
// codec controller per client) come with the first configuration, once.
// No command has a name: the logs print it as null.
TEST(FlowControllerStartUp, TwelvePipesUntilAConfigurationAddsTheManagers) {
  KernelHarness h(true, Counts());
  gSteps = 0;
  h.Run([] {
    gBlock = new Block;
    gLines = new Lines;
    gFlow = MakeFlow();
    EXPECT_EQ(gFlow->Start(), 0u);
    std::vector<std::string> pipes;
    char name[32] = {};
    for (int i = 0; i < 12; ++i) {
      std::snprintf(name, sizeof name, "KODONotifCh%02d", i);
      pipes.push_back(name);
    }
    EXPECT_EQ(Children(gFlow), pipes);
    EXPECT_EQ(gFlow->core().isrManager(), nullptr);
    EXPECT_EQ(gFlow->core().mcpuController(), nullptr);
    EXPECT_STREQ(gFlow->CmdStringGet(1), "(null)");
    uint32_t reply = 0;
    for (uint32_t client : {7u, 8u}) {
      host::encoder::Record r = host::encoder::Config(client, davev::kCodecH264, client, host::encoder::ConfigParams{});
      gFlow->CmdProcessor(r.bytes.data(), r.Size(), &reply);
    }
    const std::vector<std::string> after = Children(gFlow);
    EXPECT_EQ(std::count(after.begin(), after.end(), "KodoPipeISRManager"), 1) << ::testing::PrintToString(after);
    EXPECT_EQ(std::count(after.begin(), after.end(), "McpuController"), 1) << ::testing::PrintToString(after);
    // The encoder's twelve sources, one handler each.
    for (unsigned s : {15u, 1u, 3u, 16u, 17u, 14u, 23u, 25u, 26u, 27u, 29u, 32u})
      EXPECT_EQ(gLines->Registered(s), 1u) << s;
    delete gFlow;
    gFlow = nullptr;
    delete gLines;
    gLines = nullptr;
    delete gBlock;
    gBlock = nullptr;
    gSteps++;
  });
  EXPECT_EQ(gSteps, 1) << "the start-up did not finish";
}

// A host range that crosses a 16 KB boundary is mapped in whole 16 KB pages
// around it: its first address keeps its offset in the page, and a word
// written across the boundary lands in the host's memory in order. A range
// of no size, or one that wraps, maps nothing; an address outside the range
// has no firmware address.
TEST(MappedMemory, WholePagesAroundTheRangeAndNothingOutsideIt) {
  constexpr uint64_t kHostMemory = 0x80000000;
  std::string error;
  static std::unique_ptr<soc::Arena> gArena;
  gArena = soc::Arena::Create({{"shared", kHostMemory, 1 << 20, true, false}}, soc::Arena::Placement::kAnywhere, &error);
  ASSERT_NE(gArena, nullptr) << error;
  KernelHarness h(true, Counts());
  gSteps = 0;
  h.Run([] {
    ASSERT_NE(soc::Bus::Current(), nullptr);
    soc::Bus::Current()->AttachMemory(gArena.get());
    const soc::Arena* arena = gArena.get();
    const uint64_t host = kHostMemory + 0x8000 - 0x10;  // 16 bytes before a 16 KB boundary
    {
      kodo::MappedMemory m(host, 0x20);
      ASSERT_TRUE(m.mapped()) << m.status();
      const uint64_t at = m.HwToTarget(host);
      EXPECT_EQ(at % kodo::MappedMemory::kPage, 0x4000u - 0x10);
      EXPECT_EQ(m.HwToTarget(host + 0x1F), at + 0x1F);
      EXPECT_EQ(m.HwToTarget(host + 0x20), 0u);
      EXPECT_EQ(m.HwToTarget(host - 1), 0u);
      uint8_t* p = reinterpret_cast<uint8_t*>(at);
      for (int i = 0; i < 0x20; ++i) p[i] = static_cast<uint8_t>(0xA0 + i);
      NBRK_cache_clean(at, 0x20);
      const uint8_t* seen = arena->HostAddress(host, 0x20);
      ASSERT_NE(seen, nullptr);
      for (int i = 0; i < 0x20; ++i) EXPECT_EQ(seen[i], 0xA0 + i) << i;
    }
    for (const auto& bad : {std::pair<uint64_t, uint64_t>{host, 0}, {~0ull - 0x10, 0x40}}) {
      kodo::MappedMemory m(bad.first, bad.second);
      EXPECT_FALSE(m.mapped()) << bad.first;
      EXPECT_NE(m.status(), 0u);
      EXPECT_EQ(m.HwToTarget(bad.first), 0u);
    }
    soc::Bus::Current()->AttachMemory(nullptr);
    gSteps++;
  });
  EXPECT_EQ(gSteps, 1) << "the mappings did not finish";
  gArena.reset();
}

}  // namespace

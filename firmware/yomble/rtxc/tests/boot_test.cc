#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <regex>
#include <string>
#include <thread>

#include "bsp/arm.h"
#include "capture.h"
#include "rtxc/port.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "test_image.h"
#include "yomble/rtxc/boot_protocol.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/ip_synchro.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/mmu_manager.h"
#include "yomble/rtxc/platform_managers.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

using namespace yomble::boot;
using yomble::testing::Snapshot;
using yomble::testing::TestImage;

class YombleBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  uint32_t Word(TestImage& image, uint64_t physical) {
    uint32_t v = 0;
    std::memcpy(&v, image.Shared(physical, 4), 4);
    return v;
  }
};

std::atomic<int> gTopBuilt, gMainPriority;
std::atomic<size_t> gMainStack;
char gMainName[32];
std::string gPoolReports;  // the timer, task and signal pools' reports

TEST_F(YombleBoot, ColdBootThroughTheHandshake) {
  gTopBuilt = 0;
  YombleTopConstructorSet([](bool, bool) {
    gMainPriority = KS_inqpriority(0);
    gMainStack = rtxc_task_stack_size(KS_inqtask());
    char const* name = CTaskPool::instance->AbsoluteLabelGet(KS_inqtask());
    std::strncpy(gMainName, name ? name : "", sizeof(gMainName) - 1);
    size_t const from = Snapshot().size();
    CTimerPool::instance->Info(yomble::testing::Collect);
    CTaskPool::instance->Info(yomble::testing::Collect);
    CSignalPool::instance->Info(yomble::testing::Collect);
    gPoolReports = Snapshot().substr(from);
    gTopBuilt = 1;
  });
  TestImage image;
  image.Start();
  std::vector<uint32_t> args(25);
  std::iota(args.begin(), args.end(), 0x100);
  host::yomble::BootLayout layout = image.Layout(0x1234, args);
  host::yomble::BootRequest request;
  uint64_t table = 0;
  ASSERT_TRUE(image.host.ColdBoot(layout, &request, &table));

  EXPECT_EQ(request.channels, 7u);
  EXPECT_EQ(request.tableSize, 44864u);
  EXPECT_EQ(request.rowSize, 256u);
  EXPECT_EQ(request.extraHeap, 0x03B00000u);
  EXPECT_EQ(request.hostFlag, 0u);
  EXPECT_EQ(table, (layout.table + 63) & ~uint64_t{63});
  struct Row {
    char const* name;
    uint32_t type, group, slots, ring;
  } rows[] = {{"TERMINAL", 2, 0, 512, 0x700}, {"IO", 0, 1, 8, 0x8700},        {"DEBUG", 0, 1, 8, 0x8900},
              {"BUF_H2T", 0, 2, 64, 0x8B00},  {"BUF_T2H", 1, 3, 64, 0x9B00},  {"SHAREDMALLOC", 1, 3, 8, 0xAB00},
              {"IO_T2H", 1, 3, 8, 0xAD00}};
  for (uint32_t i = 0; i < 7; ++i) {
    const uint64_t row = table + 256 * i;
    EXPECT_STREQ(reinterpret_cast<char const*>(image.Shared(row, 64)), rows[i].name);
    EXPECT_EQ(Word(image, row + 64), rows[i].type) << rows[i].name;
    EXPECT_EQ(Word(image, row + 68), rows[i].group) << rows[i].name;
    EXPECT_EQ(Word(image, row + 72), rows[i].slots) << rows[i].name;
    EXPECT_EQ(Word(image, row + 76), table + rows[i].ring) << rows[i].name;
    // The host handed every inbound slot to the firmware.
    if (rows[i].type == 0) {
      EXPECT_EQ(Word(image, table + rows[i].ring + 64 * (rows[i].slots - 1)), 1u);
    }
  }

  ASSERT_TRUE(image.Printed("mmu logger : disabled\n"));
  std::string out = Snapshot();
  for (char const* line : {"  Restart count : 1\n", "  Platform : mode = TARGET, ID = 0x001234, HW = 00000000.00000000\n",
                           "  System Clock : 24000000 Hz\n", "  Cache architecture type : SEPARATE\n",
                           "  Cache type : WRITEBACK\n", "  Data Cache Line Size: 64 [0x40]\n",
                           "  Boot arguments entries : 20\n", "    0000: 0x000100 0x000101 0x000102",
                           "    0012: 0x00010c", "    0018: 0x112 0x113\n", "  Physical memory base : 0x40000000",
                           "  Shared window : base : 0x1000000 [static wiring]\n",
                           "  Shared memory : base : 0x1000000\n", "ExtraHeapAdd():0\n", "page wiring: disabled\n",
                           "  Application : tovraisp [release]\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  EXPECT_EQ(out.find("  Extra heap :"), std::string::npos);
  EXPECT_NE(out.find("[2544.0 MB]"), std::string::npos) << "the 0x9F000000 window";
  // The report's other lines, whose values are the board's and the
  // build's.
  for (char const* line :
       {"\n  Processor mode : [^\n]*\n", "\n  Data Cache Size: [0-9]+ \n", "\n  Instruction Cache Line Size: [0-9]+ \n",
        "\n  Instruction Cache Size: [0-9]+ \n", "\n  Physical memory base : 0x[0-9a-f]+ \\[TLB base [^\n]+\\]\n",
        "\n  Main memory :   base : [^\n]+\n {18}size : ",
        "\n  TEXT : [0-9]+ \\[0x[0-9a-f]+\\] - text [0-9]+, cstring  [0-9]+, const [0-9]+\n",
        "\n  DATA : [0-9]+ \\[0x[0-9a-f]+\\] - data [0-9]+, bss [0-9]+, common [0-9]+, noinit [0-9]+\n",
        "\n  Heap free space : [0-9]+ \\[0x[0-9a-f]+\\]\n", "\n  Heap allocated space : [0-9]+ \\[0x[0-9a-f]+\\]\n",
        "\n  Disclaimer : [^\n]*\n", "\n  Release : [^\n]*\n", "\n  Device : [^\n]*\n",
        "\n  Linked on : [^\n]+ - [^\n]+\n", "\n  Tool-chain : [^\n]* - [^\n]* \\[[^\n]*\\]\n"}) {
    EXPECT_TRUE(std::regex_search(out, std::regex(line))) << line << "\n" << out;
  }
  // Register 0 held the table's address for the host until the token
  // object took it over, free (0).
  EXPECT_EQ(image.board.ipi.Register(0), 0u);
  ASSERT_NE(CIPSynchro::instance, nullptr);
  EXPECT_STREQ(CIPSynchro::instance->Name(), "IPSynchro");
  EXPECT_EQ(CIPSynchro::instance->Parent(), CEnvironment::instance);
  // The state-machine registry is up under the environment.
  ASSERT_NE(CFSM::instance, nullptr);
  EXPECT_STREQ(CFSM::instance->Name(), "FSMMan");
  EXPECT_EQ(CFSM::instance->Parent(), CEnvironment::instance);

  // MAIN built the top object and ended.
  image.Until([] { return gTopBuilt == 1; });
  EXPECT_EQ(gTopBuilt, 1);
  EXPECT_STREQ(gMainName, "MAIN");
  EXPECT_EQ(gMainPriority, 64);
  EXPECT_EQ(gMainStack, 6u * 1024);  // the task pool gives six times the stack asked for
  // The camera image's pools: 2,048 semaphores, 128 mailboxes, 512
  // resources, queue ids 2 .. 1,152, 32 timer slots, 128 task entries and
  // 1,536 signals.
  EXPECT_EQ(CSemaphorePool::instance->Count(), 2048u);
  EXPECT_EQ(CMailboxPool::instance->Count(), 128u);
  EXPECT_EQ(CResourcePool::instance->Count(), 512u);
  EXPECT_EQ(CQueuePool::instance->Count(), 1151u);
  size_t at = 0;
  for (char const* line : {"OBJECT: TimerPool", "  pool = 32\n", "OBJECT: TaskPool", "  pool = 128\n",
                           "OBJECT: SignalPool", "  pool = 1536\n"}) {
    at = gPoolReports.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << gPoolReports;
  }
  EXPECT_FALSE(image.core.stopped());
}

// The host may use the table as soon as it has its address: by then every
// ring the firmware sends on is already set up (its slots the firmware's).
// The image's first code is reset's: by the time the top object is built,
// floating point has been made usable.
TEST_F(YombleBoot, TheImageStartsFromReset) {
  static std::atomic<uint64_t> access;
  access = 0;
  ArmSetArchitecturalFeatureAccess(0);
  YombleTopConstructorSet([](bool, bool) { access = ArmGetArchitecturalFeatureAccess(); });
  TestImage image;
  image.Start();
  ASSERT_TRUE(image.host.ColdBoot(image.Layout(1, {}), nullptr, nullptr));
  ASSERT_TRUE(image.Until([] { return access.load() != 0; })) << Snapshot();
  EXPECT_EQ(access.load(), 0x300000u);
}

TEST_F(YombleBoot, SendingRingsAreReadyWhenTheHostGetsTheTable) {
  YombleTopConstructorSet(nullptr);
  TestImage image;
  image.Start();
  host::yomble::BootLayout layout = image.Layout(1, {});
  std::memset(image.Shared(layout.table, kTableSize), 0xA5, kTableSize);
  host::yomble::BootRequest request;
  uint64_t table = 0;
  ASSERT_TRUE(image.host.WaitRequest(&request));
  ASSERT_TRUE(image.host.AnswerRequest(layout));
  ASSERT_TRUE(image.host.WaitTable(&table));
  for (uint32_t i = 0; i < kChannels; ++i) {
    const uint64_t row = table + kRowSize * i;
    if (Word(image, row + kRowType) != 1) continue;
    const uint64_t ring = Word(image, row + kRowRing);
    for (uint32_t s = 0; s < Word(image, row + kRowSlots); ++s)
      ASSERT_EQ(Word(image, ring + kSlotSize * s), 1u) << "row " << i << " slot " << s;
  }
  ASSERT_TRUE(image.host.PrepareInbound(table));
  image.host.Acknowledge();
  ASSERT_TRUE(image.host.WaitBootDone());
}

// The host side written out in the numbers a host driver is given (shared
// registers 0, 3 and 7, the handshake word 0x59424F54, the block's word
// offsets), so that the image is held to the wire and not to its own names.
TEST_F(YombleBoot, TheBootBlockIsReadAtTheOffsetsTheHostWrites) {
  YombleTopConstructorSet(nullptr);
  TestImage image;
  image.Start();
  host::yomble::BootRequest request;
  ASSERT_TRUE(image.host.WaitRequest(&request));
  EXPECT_EQ(image.port.ReadRegister(0), 7u);
  EXPECT_EQ(image.port.ReadRegister(1), 44864u);
  EXPECT_EQ(image.port.ReadRegister(2), 256u);
  EXPECT_EQ(image.port.ReadRegister(3), 0x03B00000u);
  EXPECT_EQ(image.port.ReadRegister(4), 0u);
  EXPECT_EQ(image.port.ReadRegister(7), 0x59424F54u);

  const uint64_t base = TestImage::kSharedBase;
  const uint64_t block = base + 0x1000, table = base + 0x10000, log = base + 0x600000, extra = base + 0x800000;
  const uint32_t words[] = {
      0x40000000,                                      // +0 physical base
      static_cast<uint32_t>(table),                    // +4 channel table
      static_cast<uint32_t>(base), 12u << 20,          // +8, +12 shared memory
      static_cast<uint32_t>(extra), 1u << 20,          // +16, +20 extra heap
      0x4321,                                          // +24 platform id
      static_cast<uint32_t>(log), 0x10000, 128,        // +28, +32, +36 log buffer
      0x10000,                                         // +40 table region
      0, 0, 0, 0,                                      // +44 ... +59
      3, 0xA1, 0xA2, 0xA3};                            // +60 count, +64 arguments
  std::memcpy(image.Shared(block, sizeof(words)), words, sizeof(words));
  image.port.WriteRegister(0, static_cast<uint32_t>(block));
  image.port.WriteRegister(7, ~0x59424F54u);

  uint64_t at = 0;
  ASSERT_TRUE(image.host.WaitTable(&at));
  EXPECT_EQ(at, table);
  EXPECT_STREQ(reinterpret_cast<char const*>(image.Shared(table + 5 * 256, 64)), "SHAREDMALLOC");
  // The table's region is mapped as the host sized it at +40 (more than
  // the table's 44,864 bytes).
  bool region = false;
  for (size_t i = 0; i < 16; ++i) {
    auto const* e = CMMU::instance->GetLoggerInstance()->Entry(i);
    if (e && e->virtualAddress == table && e->length == 0x10000) region = true;
  }
  EXPECT_TRUE(region);
  ASSERT_TRUE(image.host.PrepareInbound(at));
  image.port.WriteRegister(3, 0x59424F54);
  ASSERT_TRUE(image.host.WaitBootDone());
  EXPECT_EQ(image.port.ReadRegister(3), 0u);

  // The report went into the host's log buffer: entries of 128 bytes from
  // +128 on, the write offset at +0.
  ASSERT_TRUE(image.Until([&] {
    uint32_t written = 0;
    std::memcpy(&written, image.Shared(log, 4), 4);
    return written > 128 * 8;
  }));
  std::string text;
  for (uint64_t e = 128; e < 0x10000; e += 128) text += reinterpret_cast<char const*>(image.Shared(log + e, 128));
  for (char const* line :
       {"  Platform : mode = TARGET, ID = 0x004321", "  Physical memory base : 0x40000000",
        "  Boot arguments entries : 3\n", "    0000: 0xa1 0xa2 0xa3\n", "  Extra heap :    base : ",
        "[phy = 0x1800000]\n", "  Shared memory : base : 0x1000000\n", "                  size : 12582912 [0xc00000] [12.0 MB]\n", "ExtraHeapAdd():1\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // Bit 0 of the interrupt controller's word at +0x40, set at start-up.
  EXPECT_EQ(image.board.irqc.Peek<uint32_t>(0x40) & 1, 1u);
  // The kernel tick's report.
  yomble::testing::Clear();
  CTimerManager::rtosInstance->Info(yomble::testing::Collect);
  EXPECT_NE(yomble::testing::Captured().find("  RTOS timer = YES\n"), std::string::npos) << yomble::testing::Captured();
  EXPECT_NE(yomble::testing::Captured().find("  Reload mechanism = Manual\n"), std::string::npos);
  unsigned int arg = 0;
  EXPECT_EQ(CEnvironment::instance->BootArg(2, &arg), 0u);
  EXPECT_EQ(arg, 0xA3u);
  EXPECT_EQ(CEnvironment::instance->BootArg(3, &arg), 0xFFFFFFFFu);
}

TEST_F(YombleBoot, WholeBootBlockIsMappedAndTheTickFollowsTheClock) {
  YombleTopConstructorSet(nullptr);
  TestImage image;
  image.board.clock.Poke<uint32_t>(0x20, 48);  // a 48 MHz part
  image.Start();
  ASSERT_TRUE(image.host.ColdBoot(image.Layout(1, std::vector<uint32_t>(25, 9)), nullptr, nullptr));
  ASSERT_TRUE(image.Printed("mmu logger : disabled\n"));
  EXPECT_NE(Snapshot().find("  System Clock : 48000000 Hz\n"), std::string::npos);
  auto* tick = static_cast<CPlatformTimerManager*>(CTimerManager::rtosInstance);
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(tick->Reload(), 48000u);  // computed again once the clock register was read
  CMMULogger* log = CMMU::instance->GetLoggerInstance();
  ASSERT_NE(log, nullptr);
  const uint64_t block = image.Layout(1, {}).block;
  EXPECT_EQ(log->Entry(0)->virtualAddress, block);
  EXPECT_EQ(log->Entry(0)->length, 64u);
  EXPECT_EQ(log->Entry(1)->virtualAddress, block);
  EXPECT_EQ(log->Entry(1)->length, 64u + 4 * 20);  // the header and the 20 arguments kept
  // Once read, the block is unmapped, newest mapping first.
  EXPECT_EQ(log->Entry(2)->operation, eUNWIRED);
  EXPECT_EQ(log->Entry(2)->virtualAddress, block);
  EXPECT_EQ(log->Entry(2)->length, 64u + 4 * 20);
  EXPECT_EQ(log->Entry(3)->operation, eUNWIRED);
  EXPECT_EQ(log->Entry(3)->length, 64u);
}

TEST_F(YombleBoot, HostAddressesOutsideTheWindowStopTheStartUp) {
  struct Case {
    char const* what;
    uint64_t block, table;
    char const* stop;
  } cases[] = {
      {"block beyond the window", 0xA0000000, TestImage::kSharedBase + 0x10000, "boot block outside the shared window"},
      {"block below the window", 0x00F00000, TestImage::kSharedBase + 0x10000, "boot block outside the shared window"},
      {"table beyond the window", TestImage::kSharedBase + 0x1000, 0x9FFFF000,
       "channel table outside the shared memory"},
      {"table past the declared shared memory", TestImage::kSharedBase + 0x1000,
       TestImage::kSharedBase + TestImage::kDeclaredSize - 0x1000, "channel table outside the shared memory"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    YombleTopConstructorSet(nullptr);
    TestImage image;
    image.Start();
    ASSERT_TRUE(image.host.WaitRequest(nullptr));
    host::yomble::BootLayout layout = image.Layout(1, {});
    layout.table = c.table;
    if (c.block == layout.block) {
      ASSERT_TRUE(image.host.AnswerRequest(layout));
    } else {
      image.port.WriteRegister(kRegChannels, static_cast<uint32_t>(c.block));
      image.port.WriteRegister(kRegStatus, ~kHandshakeWord);
    }
    ASSERT_TRUE(image.Until([&] { return image.core.stopped(); }));
    EXPECT_EQ(image.core.stop_info().text, c.stop);
  }
}

TEST_F(YombleBoot, ExtraHeapJoinsTheHeap) {
  YombleTopConstructorSet(nullptr);
  TestImage image;
  image.Start();
  // 3.5 MiB: the report gives the MiB and the rest of a MiB in hundredths.
  ASSERT_TRUE(image.host.ColdBoot(image.Layout(7, {}, (3 << 20) + (1 << 19)), nullptr, nullptr));
  ASSERT_TRUE(image.Printed("mmu logger : disabled\n"));
  std::string out = Snapshot();
  EXPECT_NE(out.find("ExtraHeapAdd():3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Extra heap :    base : 0x101800000 [phy = 0x1800000]\n"
                     "                  size : 3670016 [0x380000] [3.50 MB]\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  Boot arguments entries : 0\n"), std::string::npos);
}

TEST_F(YombleBoot, ExtraHeapOutsideTheWindowIsNotUsed) {
  struct Case {
    char const* what;
    uint64_t base;
  } cases[] = {{"beyond the window", 0xA0000000}, {"below the window", 0x00F00000}, {"at address 0", 0},
               {"running past the window's end", TestImage::kSharedBase + 0x9F000000 - (1 << 20)},
               {"running past the declared shared memory", TestImage::kSharedBase + TestImage::kDeclaredSize - (1 << 20)}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    yomble::testing::Clear();
    YombleTopConstructorSet(nullptr);
    TestImage image;
    image.Start();
    host::yomble::BootLayout layout = image.Layout(7, {}, 4 << 20);
    layout.extraBase = c.base;
    ASSERT_TRUE(image.host.ColdBoot(layout, nullptr, nullptr));
    ASSERT_TRUE(image.Printed("mmu logger : disabled\n"));
    std::string out = Snapshot();
    EXPECT_NE(out.find("outside the shared memory"), std::string::npos) << out;
    EXPECT_NE(out.find("ExtraHeapAdd():0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("  Extra heap :"), std::string::npos) << out;
    EXPECT_FALSE(image.core.stopped());
  }
}

// The image's test task: waits for IPI 0 from the host, then suspends the
// image; once resumed it marks register 6.
SEMA gIpiSema;
int IpiHandler(void*) {
  CIPIManager::instance->Clear(0);
  KS_ISRsignal(gIpiSema);
  return 1;
}

// The phases the environment's suspend hook saw, in order.
std::atomic<int> gHookPhases[4];
std::atomic<int> gHookCalls;
void RecordPhase(void* context, int phase) {
  if (context == &gHookCalls && gHookCalls < 4) gHookPhases[gHookCalls] = phase;
  ++gHookCalls;
}

void SuspendingTop(bool, bool) {
  gHookCalls = 0;
  CEnvironment::instance->SetSuspendHook(RecordPhase, &gHookCalls);
  gIpiSema = CSemaphorePool::instance->ObjectAcquire();
  CISRManager::instance->Register(4, IpiHandler, nullptr, false);
  CISRManager::instance->Unmask(4);
  CTaskPool::instance->Spawn("SUSPENDER", 40, 1024,
                             [] {
                               KS_wait(gIpiSema);
                               CEnvironment::instance->LogToGPR(kSuspendMarkers[0], kRegProgress);
                               CEnvironment::instance->Suspend();
                               CEnvironment::instance->LogToGPR(kResumeMarkers[7], kRegProgress);
                               KS_wait(gIpiSema);
                             },
                             nullptr, false);
}

TEST_F(YombleBoot, SuspendAndResumeThroughTheBootStatusWord) {
  YombleTopConstructorSet(SuspendingTop);
  TestImage image;
  image.Start();
  ASSERT_TRUE(image.host.ColdBoot(image.Layout(1, {}), nullptr, nullptr));
  ASSERT_TRUE(image.Printed("mmu logger : disabled\n"));
  image.Settle();  // MAIN sets up its task
  image.board.ipi.RaiseIpi(0);
  ASSERT_TRUE(image.host.WaitSuspended());
  EXPECT_EQ(image.board.ipi.Register(kRegProgress), kSuspendMarkers[0]);
  EXPECT_EQ(Snapshot().find("------- Resumed -------"), std::string::npos);
  EXPECT_FALSE(image.board.power.Peek<uint64_t>(8) & (1u << 9));  // ready for power-off
  EXPECT_EQ(gHookCalls, 1);
  EXPECT_EQ(gHookPhases[0], 0);  // going down
  ASSERT_TRUE(image.host.Resume(0x1));
  ASSERT_TRUE(image.Printed("------- Resumed -------\n"));
  image.Until([&] { return image.board.ipi.Register(kRegProgress) == kResumeMarkers[7]; });
  EXPECT_EQ(image.board.ipi.Register(kRegProgress), kResumeMarkers[7]);
  EXPECT_EQ(gHookCalls, 2);
  EXPECT_EQ(gHookPhases[1], 1);  // back up
  EXPECT_FALSE(image.core.stopped());
}

// A counted general-purpose timer suspended after two of its five calls
// makes the other three after the resume.
std::atomic<int> gTimerCalls;
void TimerTop(bool, bool) {
  gTimerCalls = 0;
  gIpiSema = CSemaphorePool::instance->ObjectAcquire();
  CTaskPool::instance->Spawn("SUSPENDER", 40, 1024,
                             [] {
                               KS_wait(gIpiSema);
                               CEnvironment::instance->Suspend();
                               KS_wait(gIpiSema);
                             },
                             nullptr, false);
  auto* gp = static_cast<CTimerManager*>(CObject::GetByName("GPTimer0"));
  gp->Start(1000000, 5,
            [](unsigned long, void*) {
              // Numbered from 1 again after the resume: count the calls.
              if (++gTimerCalls == 2) KS_ISRsignal(gIpiSema);
            },
            nullptr);
}

TEST_F(YombleBoot, CountedTimerGoesOnAfterAResume) {
  YombleTopConstructorSet(TimerTop);
  TestImage image;
  image.Start();
  ASSERT_TRUE(image.host.ColdBoot(image.Layout(1, {}), nullptr, nullptr));
  ASSERT_TRUE(image.host.WaitSuspended());
  EXPECT_EQ(gTimerCalls, 2);
  ASSERT_TRUE(image.host.Resume(2));
  image.Until([] { return gTimerCalls >= 5; });
  EXPECT_EQ(gTimerCalls, 5);
  image.Steps(2000);  // two more periods of the timer
  EXPECT_EQ(gTimerCalls, 5);  // and no more
}

void FaultingTop(bool, bool) {
  CTaskPool::instance->Spawn("FAULTER", 40, 1024, [] { soc::Read32(0x300000000ull); }, nullptr, false);
}

void SErrorTop(bool, bool) {
  CTaskPool::instance->Spawn("SERR", 40, 1024,
                             [] { simcore::Core::Current()->TakeException({simcore::ExceptionClass::kSError}); },
                             nullptr, false);
}

TEST_F(YombleBoot, SErrorIsReportedAsType3) {
  YombleTopConstructorSet(SErrorTop);
  TestImage image;
  image.Start();
  ASSERT_TRUE(image.host.ColdBoot(image.Layout(1, {}), nullptr, nullptr));
  ASSERT_TRUE(image.Until([&] { return image.core.stopped(); }));
  // The report reaches the host through the terminal channel.
  ASSERT_TRUE(image.Printed("  Physical memory base : 0x40000000 \n"));
  EXPECT_NE(Snapshot().find("  Type: 3 (SError)\n"), std::string::npos) << Snapshot();
  EXPECT_NE(Snapshot().find("Possible Exception TASK = SERR, PC: 0x00000000\n"), std::string::npos);
}

// The kernel's service calls carry immediate 16 (on the host they are
// direct calls); a service call with any other immediate is fatal, type 0.
void ServiceCallTop(bool, bool) {
  CTaskPool::instance->Spawn(
      "SVC17", 40, 1024,
      [] { simcore::Core::Current()->TakeException({simcore::ExceptionClass::kSupervisorCall, 17}); }, nullptr,
      false);
}

TEST_F(YombleBoot, AServiceCallOtherThanTheKernelsIsReportedAsType0) {
  YombleTopConstructorSet(ServiceCallTop);
  TestImage image;
  image.Start();
  ASSERT_TRUE(image.host.ColdBoot(image.Layout(1, {}), nullptr, nullptr));
  ASSERT_TRUE(image.Until([&] { return image.core.stopped(); }));
  ASSERT_TRUE(image.Printed("  Physical memory base : 0x40000000 \n"));
  for (char const* line : {"  Type: 0 (Synchronous)\n", "   ESR: 0x0000000054000011\n",
                           "Possible Exception TASK = SVC17, PC: 0x00000000\n"}) {
    EXPECT_NE(Snapshot().find(line), std::string::npos) << line << Snapshot();
  }
}

// A core line the board leaves free, routed as FIQ by the tests below.
constexpr unsigned kFiqTestLine = 200;
std::atomic<int> gFiqMaskedInTask;
std::atomic<int> gFiqStillPending;

// FIQ stays masked from reset: a task (its IRQ unmasked) passes delivery
// points with an FIQ line pending, which is never taken; the image runs on.
// The line goes down before the task waits: a pending line, masked or not,
// ends every wait for an interrupt at once, and the virtual clock would
// not move.
void FiqHeldTop(bool, bool) {
  gFiqMaskedInTask = -1;
  gFiqStillPending = -1;
  CTaskPool::instance->Spawn("FIQHELD", 40, 1024,
                             [] {
                               simcore::Core* core = simcore::Core::Current();
                               gFiqMaskedInTask = core->fiq_masked() ? 1 : 0;
                               core->SetLineFiq(kFiqTestLine, true);
                               core->RaiseLine(kFiqTestLine);
                               ArmEnableInterrupts();
                               core->DeliveryPoint();
                               (void)KS_inqtask();
                               CEnvironment::instance->LogToGPR(0xF1F1, kRegProgress);
                               gFiqStillPending = core->line_pending(kFiqTestLine) ? 1 : 0;
                               core->LowerLine(kFiqTestLine);
                               KS_delay(0, 2);
                               CEnvironment::instance->LogToGPR(0xF1F0, kRegProgress);
                             },
                             nullptr, false);
}

TEST_F(YombleBoot, FiqStaysMaskedFromResetAndIsNeverTaken) {
  YombleTopConstructorSet(FiqHeldTop);
  TestImage image;
  image.Start();
  ASSERT_TRUE(image.host.ColdBoot(image.Layout(1, {}), nullptr, nullptr));
  ASSERT_TRUE(image.Until([&] { return image.board.ipi.Register(kRegProgress) == 0xF1F0u; }))
      << Snapshot();
  EXPECT_EQ(gFiqMaskedInTask, 1);
  EXPECT_EQ(gFiqStillPending, 1);
  EXPECT_FALSE(image.core.stopped()) << image.core.stop_info().text;
  EXPECT_EQ(Snapshot().find("Exception:\n"), std::string::npos) << Snapshot();
}

// With FIQ unmasked on the core all the same, a raised FIQ line is the
// fatal entry of type 2: the report, then the stop.
void FiqTakenTop(bool, bool) {
  CTaskPool::instance->Spawn("FIQT", 40, 1024,
                             [] {
                               simcore::Core* core = simcore::Core::Current();
                               core->SetLineFiq(kFiqTestLine, true);
                               core->RaiseLine(kFiqTestLine);
                               core->UnmaskFiq();
                               CEnvironment::instance->LogToGPR(0xBAD, kRegProgress);  // never
                             },
                             nullptr, false);
}

TEST_F(YombleBoot, AnUnmaskedFiqIsReportedAsType2) {
  YombleTopConstructorSet(FiqTakenTop);
  TestImage image;
  image.Start();
  ASSERT_TRUE(image.host.ColdBoot(image.Layout(1, {}), nullptr, nullptr));
  ASSERT_TRUE(image.Until([&] { return image.core.stopped(); }));
  ASSERT_TRUE(image.Printed("  Physical memory base : 0x40000000 \n"));
  EXPECT_NE(Snapshot().find("  Type: 2 (FIQ)\n"), std::string::npos) << Snapshot();
  EXPECT_NE(Snapshot().find("Possible Exception TASK = FIQT, PC: 0x00000000\n"), std::string::npos);
  EXPECT_NE(image.board.ipi.Register(kRegProgress), 0xBADu);
  EXPECT_EQ(image.core.stop_info().text, "fatal exception");
}

// The image's task suspends on IPI 0 and shuts down on IPI 1.
void PowerTop(bool, bool) {
  gIpiSema = CSemaphorePool::instance->ObjectAcquire();
  CISRManager::instance->Register(4, IpiHandler, nullptr, false);
  CISRManager::instance->Unmask(4);
  CTaskPool::instance->Spawn("POWER", 40, 1024,
                             [] {
                               KS_wait(gIpiSema);
                               CEnvironment::instance->Shutdown();
                               CEnvironment::instance->LogToGPR(0xBAD, kRegProgress);  // never: the caller parks
                             },
                             nullptr, false);
}

TEST_F(YombleBoot, ShutdownParksTheCaller) {
  YombleTopConstructorSet(PowerTop);
  TestImage image;
  image.Start();
  ASSERT_TRUE(image.host.ColdBoot(image.Layout(1, {}), nullptr, nullptr));
  ASSERT_TRUE(image.Printed("mmu logger : disabled\n"));
  image.Settle();
  EXPECT_FALSE(image.board.irqc.ExternalMasked(4));
  image.board.ipi.RaiseIpi(0);
  ASSERT_TRUE(image.host.WaitSuspended());  // the handshake word in register 0
  // The interrupt manager is gone, its lines masked with it.
  EXPECT_TRUE(image.board.irqc.ExternalMasked(4));
  image.board.irqc.Poke<uint32_t>(0x48, 1);  // the host wakes it from shutdown
  image.Steps(20);
  EXPECT_NE(image.board.ipi.Register(kRegProgress), 0xBADu);
  EXPECT_FALSE(image.core.stopped());
}

TEST_F(YombleBoot, ColdRestartOfASuspendedImageStopsItForTheRunner) {
  YombleTopConstructorSet(SuspendingTop);
  TestImage image;
  image.Start();
  ASSERT_TRUE(image.host.ColdBoot(image.Layout(1, {}), nullptr, nullptr));
  ASSERT_TRUE(image.Printed("mmu logger : disabled\n"));
  image.Settle();
  image.board.ipi.RaiseIpi(0);
  ASSERT_TRUE(image.host.WaitSuspended());
  image.host.ColdRestart();  // boot status word 0: the loaded image starts again from reset
  ASSERT_TRUE(image.Until([&] { return image.core.stopped(); }));
  EXPECT_EQ(image.core.stop_info().text, "cold restart");
  EXPECT_EQ(Snapshot().find("------- Resumed -------"), std::string::npos);
}

TEST_F(YombleBoot, FatalExceptionIsReportedAndStopsTheImage) {
  YombleTopConstructorSet(FaultingTop);
  TestImage image;
  image.Start();
  ASSERT_TRUE(image.host.ColdBoot(image.Layout(1, {}), nullptr, nullptr));
  ASSERT_TRUE(image.Until([&] { return image.core.stopped(); }));
  ASSERT_TRUE(image.Printed("  Physical memory base : 0x40000000 \n"));
  std::string out = Snapshot();
  for (char const* line : {"Exception:\n", "  Type: 0 (Synchronous)\n", "  LINK: 0x0000000000000000\n",
                           "   ESR: 0x0000000094000000\n", "   FAR: 0x0000000300000000\n",
                           "   X29: 0x0000000000000000\n", "Possible Exception TASK = FAULTER, PC: 0x00000000\n",
                           "Backtrace:: \n", "  Physical memory base : 0x40000000 \n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  EXPECT_EQ(image.core.stop_info().reason, simcore::StopReason::kHalted);
}

}  // namespace

/*
 * Tests the interrupt, inter-processor, shared-register and timer managers as code running on a
 * simulated core, against models of the camera board. The fixture boots a small kernel whose boot
 * code ends in a loop waiting for work. A test hands it a closure through Do, which raises an
 * interrupt line to wake the loop and runs the core briefly. The test thread then checks the
 * models' registers, or the text that recording handlers gathered in gCalls. Interrupts raised
 * from the test thread are served once the core is run again, which is why RunFor follows them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "board/camera_board.h"
#include "bsp/heap.h"
#include "bsp/reset.h"
#include "capture.h"
#include "rtxc/rtxc.h"
#include "simcore/core.h"
#include "soc/bus.h"
#include "vectors.h"
#include "yomble/rtxc/ip_synchro.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/platform_managers.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/rtxc_port.h"
#include "yomble/rtxc/task_pool.h"

namespace {

using yomble::testing::Captured;
using yomble::testing::Clear;
using yomble::testing::Collect;

constexpr unsigned kWorkLine = 20;  // an external line the harness uses for its own work

// The platform managers on the kernel, on the camera board's models; the
// test drives the core from this thread.
class YombleManagers : public ::testing::Test {
 protected:
  // The bus, the board and its link to the core are in place before Boot, because the start-up
  // code already uses them. The hook makes each bus access a point where a pending interrupt may
  // be delivered; the check covers accesses made while no core is current. Run returns kIdle once
  // BootEntry waits for its first work.
  void SetUp() override {
    soc::Bus::Install(&bus_);
    bus_.SetAccessHook([] {
      if (simcore::Core* core = simcore::Core::Current()) core->DeliveryPoint();
    });
    board_.Attach(bus_);
    board_.Connect(&core_);
    core_.Boot(&YombleManagers::BootEntry, this);
    ASSERT_EQ(core_.Run(), simcore::RunResult::kIdle);
  }
  // The core stops first, since its code uses the board and the bus. The global bus pointer is
  // cleared before bus_ itself is destroyed.
  void TearDown() override {
    core_.Shutdown();
    board_.Connect(nullptr);
    soc::Bus::Install(nullptr);
  }
  // The closure runs in the boot loop, not in the interrupt handler. Tests capture by reference
  // and read results right after Do, so the work has to finish within this run of 24 timer counts,
  // one microsecond at 24 MHz.
  void Do(std::function<void()> fn) {
    work_ = std::move(fn);
    board_.irqc.SetExternal(kWorkLine, true);
    core_.RunFor(24);
  }
  uint32_t Irqc(uint64_t offset) { return board_.irqc.Peek<uint32_t>(offset); }

  soc::Bus bus_;
  board::CameraBoard board_;
  simcore::Core core_;
  CPlatformISRManager* isr_ = nullptr;
  SEMA workSema_ = 0;
  std::function<void()> work_;
  std::vector<uint8_t> heap_;

 private:
  // Lowers the line first; left high, it would interrupt again once unmasked. The handler only
  // signals, and the loop in BootEntry does the work.
  static int WorkHandler(void* self) {
    auto* t = static_cast<YombleManagers*>(self);
    t->board_.irqc.SetExternal(kWorkLine, false);
    KS_ISRsignal(t->workSema_);
    return 1;
  }
  // Order matters: the heap comes before anything is created, the kernel objects before rtxcinit,
  // and the pools, sized like the kernel objects they hand out, before a semaphore is acquired
  // from one. The core's interrupts are unmasked last, when the work line has its handler.
  static void BootEntry(void* self) {
    auto* t = static_cast<YombleManagers*>(self);
    t->heap_.resize(4 << 20);
    BSP_cstartup(t->heap_.data(), t->heap_.size());
    rtxc_mailbox_create(8);
    rtxc_partition_create(0);
    rtxc_queue_create(16);
    rtxc_resource_create(16);
    rtxc_semaphore_create(32);
    rtxc_signal_create(8);
    rtxc_task_create(8);
    rtxc_timer_create(4);
    rtxcinit();
    new CQueuePool("QueuePool", nullptr, 16);
    new CResourcePool("ResourcePool", nullptr, 16);
    new CSemaphorePool("SemaphorePool", nullptr, 32);
    new CTaskPool("TaskPool", nullptr, 8);
    YombleVectorsInstall(&t->core_);
    new CPlatformGPIOManager("GPIO", nullptr);
    t->isr_ = new CPlatformISRManager("ISRManager", nullptr);
    new CPlatformIPIManager("IPIManager", nullptr, false);
    t->workSema_ = CSemaphorePool::instance->ObjectAcquire();
    t->isr_->Register(kWorkLine, WorkHandler, t, false);
    t->isr_->Unmask(kWorkLine);
    t->core_.UnmaskIrq();
    for (;;) {
      KS_wait(t->workSema_);
      // exchange empties work_ before the call, so a closure runs once and a wake without work
      // does nothing.
      if (t->work_) std::exchange(t->work_, nullptr)();
    }
  }
};

std::string gCalls;
board::InterruptController* gIrqc;
int RecordIpi(void* tag, int line) {
  gCalls += static_cast<char const*>(tag);
  CIPIManager::instance->Clear(static_cast<unsigned>(line - 4));
  return 1;
}
int Record(void* tag) {
  gCalls += static_cast<char const*>(tag);
  return 1;
}
int RecordLine(void* tag, int line) {
  gCalls += std::string(static_cast<char const*>(tag)) + std::to_string(line) + ";";
  gIrqc->SetExternal(static_cast<unsigned>(line), false);  // the device's cause is cleared
  return 0;
}
// Register takes a single handler type, and its last argument says whether the handler also gets
// the line. A handler cast here must therefore be registered with true, while Record, which takes
// the tag alone, goes with false.
CISRManagerBase::Handler AsHandler(CISRManagerBase::LineHandler h) {
  return reinterpret_cast<CISRManagerBase::Handler>(reinterpret_cast<void (*)()>(h));
}

TEST_F(YombleManagers, HandlerRecordsAndHandles) {
  Do([&] {
    std::vector<int> handles;
    for (int i = 0; i < 6; ++i) handles.push_back(isr_->Register(40, Record, const_cast<char*>("x"), false));
    EXPECT_EQ(handles[5], 0);  // five records per line
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(handles[i] & ~0xFF, (1 << 16) | (8 << 8)) << "bank 1, line 8";
      EXPECT_GE(handles[i] & 0xFF, 1);
      EXPECT_LE(handles[i] & 0xFF, 5);
    }
    isr_->Unregister(handles[2]);
    isr_->Unregister(handles[2]);  // not registered any more: ignored
    // The freed record is the only free one on the line, so the new registration gets the same
    // handle. A stale handle kept after Unregister would therefore name somebody else's
    // registration.
    EXPECT_EQ(isr_->Register(40, Record, nullptr, false), handles[2]);
    EXPECT_EQ(isr_->Register(128, Record, nullptr, false), 0);
    EXPECT_EQ(isr_->Register(-1, Record, nullptr, false), 0);
  });
}

TEST_F(YombleManagers, InterruptReport) {
  Do([&] {
    isr_->Register(37, Record, nullptr, false);
    Clear();
    isr_->Stats(Collect, "IRQ", true);
  });
  std::string const& out = Captured();
  EXPECT_NE(out.find("- IRQ "), std::string::npos) << out;
  EXPECT_NE(out.find("  IRQs lines = 4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Line 0 IRQs = "), std::string::npos) << out;
  EXPECT_NE(out.find("    [01][05] count = 0 - registered callbacks = 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    [00][20] count = "), std::string::npos) << "the harness's own line";
  Clear();
  Do([&] { isr_->Info(Collect); });
  EXPECT_NE(Captured().find("  IRQs base address = 0x2b400000\n"), std::string::npos) << Captured();  // printed as 32 bits
}

TEST_F(YombleManagers, EveryHandlerRunsNewestFirst) {
  gCalls.clear();
  gIrqc = &board_.irqc;
  Do([&] {
    isr_->Register(33, Record, const_cast<char*>("old;"), false);
    // RecordLine appends the line and a semicolon, so the tag "new" is recorded as "new33;". It
    // lowers the line and returns 0, and the older handler still runs.
    isr_->Register(33, AsHandler(RecordLine), const_cast<char*>("new"), true);
    isr_->Unmask(33);
  });
  board_.irqc.SetExternal(33, true);
  core_.RunFor(24);
  EXPECT_EQ(gCalls, "new33;old;");
  EXPECT_FALSE(board_.irqc.ExternalMasked(33));  // unmasked once its handlers ran
}

TEST_F(YombleManagers, IpiBitsDispatchInOrder) {
  gCalls.clear();
  Do([&] {
    isr_->Register(5, AsHandler(RecordIpi), const_cast<char*>("5;"), true);
    isr_->Register(7, AsHandler(RecordIpi), const_cast<char*>("7;"), true);
    for (int line : {4, 5, 6, 7}) isr_->Unmask(line);
    // Both bits pending when the interrupt is taken.
    board_.ipi.RaiseIpi(3);
    // Raised in reverse, so the expected "5;7;" shows that dispatch goes by bit number and not by
    // arrival.
    board_.ipi.RaiseIpi(1);
  });
  core_.RunFor(24);
  EXPECT_EQ(gCalls, "5;7;");
  for (unsigned line : {5u, 7u}) EXPECT_FALSE(board_.irqc.ExternalMasked(line)) << line;
}

// The host raised a group's line without its pending bit: nothing is
// dispatched, the line is acknowledged and unmasked, and the next doorbell
// of that group is served.
TEST_F(YombleManagers, AnIpiLineWithoutItsPendingBitIsUnmaskedAgain) {
  gCalls.clear();
  Do([&] {
    isr_->Register(5, AsHandler(RecordIpi), const_cast<char*>("5;"), true);
    isr_->Unmask(5);
    // Raising the line at the interrupt controller bypasses the model that sets the pending bit,
    // which RaiseIpi further down does go through.
    board_.irqc.SetExternal(5, true);
  });
  core_.RunFor(24);
  EXPECT_EQ(gCalls, "");
  EXPECT_FALSE(board_.irqc.ExternalMasked(5));
  Do([&] { board_.ipi.RaiseIpi(1); });
  core_.RunFor(24);
  EXPECT_EQ(gCalls, "5;");
}

// A doorbell event reads the four groups' counters: a group is served
// (dispatched, then unmasked) once its counter reads 2 or more, in group
// order; a counter at 0 or 1 leaves its line alone.
TEST_F(YombleManagers, DoorbellGroupsServedFromACountOfTwo) {
  gIrqc = &board_.irqc;
  struct Case {
    const char* name;
    uint32_t counters[4];
    unsigned delivered;
    const char* calls;
    bool unmasked[4];
  } const cases[] = {
      {"counts 0, 1, 2, 3", {0, 1, 2, 3}, 9, "d10;d11;", {false, false, true, true}},
      {"counts 2, 2, 0, 1", {2, 2, 0, 1}, 9, "d8;d9;", {true, true, false, false}},
      {"no group at 2", {1, 1, 1, 1}, 8, "", {false, false, false, false}},
  };
  Do([&] {
    // Registered once for the whole table: registrations add up on a line, so a second round would
    // make each handler run twice.
    for (int line = 8; line < 12; ++line) isr_->Register(line, AsHandler(RecordLine), const_cast<char*>("d"), true);
  });
  core_.RunFor(24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gCalls.clear();
    Do([&] {
      for (int g = 0; g < 4; ++g) {
        board_.ipi.Poke<uint32_t>(0x14 + 0x20 * g, c.counters[g]);
        isr_->Mask(8 + g);
      }
      isr_->Unmask(static_cast<int>(c.delivered));
      board_.irqc.SetExternal(c.delivered, true);
    });
    core_.RunFor(24);
    EXPECT_EQ(gCalls, c.calls);
    for (unsigned g = 0; g < 4; ++g) EXPECT_EQ(board_.irqc.ExternalMasked(8 + g), !c.unmasked[g]) << g;
    board_.irqc.SetExternal(c.delivered, false);
  }
}

TEST_F(YombleManagers, InterProcessorTokenInSharedRegisterZero) {
  board_.ipi.SetRegister(0, 0x01010040);  // what the start-up left there
  uint32_t given = 0, taken = 1;
  Do([&] {
    // Construction clears the start-up value, which could otherwise be taken for a token. The
    // register is copied between the calls because TokenGet sets it back to 0.
    auto* token = new CIPSynchroReal("IPSynchro", nullptr, true);
    EXPECT_EQ(CIPSynchro::instance, token);
    EXPECT_EQ(board_.ipi.Register(0), 0u);
    token->TokenGive();
    given = board_.ipi.Register(0);
    token->TokenGet();
    taken = board_.ipi.Register(0);
    token->Info(Collect);
    delete token;
    EXPECT_EQ(CIPSynchro::instance, nullptr);
  });
  EXPECT_EQ(given, CIPSynchroReal::kToken);
  EXPECT_EQ(taken, 0u);
  EXPECT_NE(Captured().find("OBJECT: IPSynchro\n"), std::string::npos) << Captured();
  EXPECT_NE(Captured().find("  semaphore = 0x"), std::string::npos) << Captured();
}

TEST_F(YombleManagers, MaskRegisters) {
  struct Case {
    int line;
    uint64_t offset;
    uint32_t value;
  } masks[] = {{0, 0xA00, 1}, {37, 0xA04, 1u << 5}, {103, 0xA0C, 1u << 7}};
  for (auto c : masks) {
    Do([&] { isr_->Unmask(c.line); });
    EXPECT_EQ(Irqc(c.offset) & c.value, 0u) << c.line;
    Do([&] { isr_->Mask(c.line); });
    EXPECT_EQ(Irqc(c.offset) & c.value, c.value) << c.line;
  }
  Do([&] { isr_->Unmask(105); });
  EXPECT_FALSE(board_.irqc.TimerMasked(0));
  Do([&] { isr_->Mask(105); });
  EXPECT_TRUE(board_.irqc.TimerMasked(0));
  Do([&] { isr_->Mask(108); });
  EXPECT_EQ(Irqc(0x4100), 0x1u);
  Do([&] { isr_->Unmask(110); });
  EXPECT_EQ(Irqc(0x4104), 0x100u);
  // Treated as ordinary lines, 104 and 111 would change bits 8 and 15 of 0xA0C, so this word must
  // stay as it was.
  uint32_t before = Irqc(0xA0C);
  Do([&] {
    isr_->Unmask(104);
    isr_->Unmask(111);
  });
  EXPECT_EQ(Irqc(0xA0C), before);
}

TEST_F(YombleManagers, InitAndRestoredMasks) {
  EXPECT_EQ(Irqc(0x4100), 0x55551111u);
  EXPECT_EQ(Irqc(0x80C) & 0x60000001u, 0x60000001u);
  EXPECT_EQ(Irqc(0x808) & 1u, 0u);
  bool maskedAfterInit = false;
  // These steps share one closure because Init(false) masks kWorkLine as well. Until Init(true)
  // brings the saved masks back, another Do could not wake the boot loop.
  Do([&] {
    isr_->Unmask(3);
    isr_->Unmask(70);
    isr_->SaveIntMask();
    isr_->Init(false);
    maskedAfterInit = board_.irqc.ExternalMasked(3) && board_.irqc.ExternalMasked(kWorkLine);
    isr_->Init(true);
  });
  EXPECT_TRUE(maskedAfterInit);
  for (unsigned line : {3u, 70u, kWorkLine}) EXPECT_FALSE(board_.irqc.ExternalMasked(line)) << line;
  for (unsigned line : {4u, 71u, 127u}) EXPECT_TRUE(board_.irqc.ExternalMasked(line)) << line;
}

TEST_F(YombleManagers, ExternalPinModes) {
  struct Case {
    int mode;
    uint32_t value;
  } cases[] = {{0, 0x300}, {1, 0x200}, {2, 0x380}, {3, 0x280}, {9, 0x200}};
  // Mode 9 stands for a value outside the four others and ends up with the same setting as mode 1.
  for (auto c : cases) {
    Do([&] { isr_->SetExtIntMode(12, static_cast<eExternalInterruptTriggerMode>(c.mode)); });
    EXPECT_EQ(board_.pins.Peek<uint32_t>(0x24), c.value) << c.mode;
  }
  Do([&] {
    isr_->SetExtIntMode(13, eExtIntLevelHigh);  // only line 12 has a pin
    isr_->ExtIntMask(12);
  });
  EXPECT_EQ(board_.pins.Peek<uint32_t>(0x24), 0u);
  Do([&] { isr_->ExtIntUnmask(12); });
  EXPECT_EQ(board_.pins.Peek<uint32_t>(0x24), 0x200u);
}

TEST_F(YombleManagers, IpiAndSharedRegisters) {
  Do([&] {
    // Set raises the bit on the host's side: it turns up in TakeHostBits, while Pending on this
    // side stays 0.
    CIPIManager::instance->Set(2);
    // The registers are 32 bits wide, so 0x1234567890 is stored and read back as 0x34567890.
    CGPIOManager::instance->Write(3, 0x1234567890ul);
    CGPIOManager::instance->Write(8, 7);    // no such register: ignored
    CGPIOManager::instance->Write(100, 7);  // nor this one
    EXPECT_EQ(CGPIOManager::instance->Read(3), 0x34567890ul);
    EXPECT_EQ(CGPIOManager::instance->Read(8), 0ul);
    EXPECT_EQ(CIPIManager::instance->Pending(2), 0u);
  });
  EXPECT_EQ(board_.ipi.TakeHostBits(), 1u << 2);
  EXPECT_EQ(board_.ipi.Register(3), 0x34567890u);
  EXPECT_EQ(board_.ipi.Peek<uint32_t>(0x120), 0u);  // the word after R7 is untouched
}

std::vector<unsigned long> gIterations;

TEST_F(YombleManagers, CountedTimerStopsItself) {
  CPlatformTimerManager* gp = nullptr;
  gIterations.clear();
  Do([&] {
    gp = new CPlatformTimerManager("GPTimer0", nullptr, 100, 1000000000, 106, false);
    // Periods are in nanoseconds: 1,000,000 is 1 ms, or 24,000 counts at 24 MHz. The run that
    // follows lasts ten periods, yet only three callbacks may arrive.
    EXPECT_EQ(gp->Start(1000000, 3, [](unsigned long n, void*) { gIterations.push_back(n); }, nullptr), 0);
    EXPECT_EQ(gp->Start(1000000, 3, nullptr, nullptr), -1);  // running
  });
  core_.RunFor(24000 * 10);
  EXPECT_EQ(gIterations, (std::vector<unsigned long>{1, 2, 3}));
  Do([&] {
    EXPECT_FALSE(gp->Running());
    EXPECT_TRUE(board_.irqc.TimerMasked(1));
    Clear();
    gp->Info(Collect);
    EXPECT_NE(Captured().find("  started = NO\n"), std::string::npos) << Captured();
    // A count of -1 keeps the timer going until Stop. The run after it lasts five periods, and the
    // bound of 7 asks for the earlier three callbacks and at least four new ones.
    EXPECT_EQ(gp->Start(1000000, -1, [](unsigned long n, void*) { gIterations.push_back(n); }, nullptr), 0);
    Clear();
    gp->Info(Collect);
    EXPECT_NE(Captured().find("  started = YES [indefinite]\n  call-back = 0x"), std::string::npos) << Captured();
  });
  core_.RunFor(24000 * 5);
  EXPECT_GE(gIterations.size(), 7u);  // runs until stopped
  Do([&] {
    gp->Stop();
    delete gp;
  });
}

TEST_F(YombleManagers, TimerRefusals) {
  Do([&] {
    CPlatformTimerManager tick("RTOSTimer", nullptr, 100, 1000000000, 105, true);
    CPlatformTimerManager gp("GPTimer0", nullptr, 100, 1000000000, 106, false);
    // The calls are made while the table is initialised, top to bottom, so their order is part of
    // the test. gp.Start() fails because the refused start before it left no period behind; tick
    // accepts a period while stopped, starts, and then refuses another.
    struct Case {
      char const* what;
      int result;
    } cases[] = {
        {"count 0", gp.Start(1000000, 0, nullptr, nullptr)},
        {"on the tick", tick.Start(1000000, 1, nullptr, nullptr)},
        {"no period", gp.Start()},
        {"below the minimum", gp.PeriodSet(50)},
        {"above the maximum", gp.Start(2000000000u, 1, nullptr, nullptr)},
        {"period", tick.PeriodSet(1000000)},
        {"start", tick.Start()},
        {"period while running", tick.PeriodSet(1000000)},
    };
    int expected[] = {-1, -1, -1, -1, -1, 0, 0, -1};
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
      EXPECT_EQ(cases[i].result, expected[i]) << cases[i].what;
    EXPECT_EQ(rtxc_timer_ticks_per_second(), 1000u);
    EXPECT_EQ(tick.Reload(), 24000u);
    // The count runs at 24,000,000 / 256 = 93,750 a second, which CountsToMs turns into 1000 ms. A
    // 1 ms tick is 93.75 of these, held as 94.
    EXPECT_EQ(tick.CountUnit(), 94u);
    EXPECT_EQ(tick.CountsToMs(93750), 1000u);
    tick.Stop();
  });
}

TEST_F(YombleManagers, TickDrivesTheKernel) {
  CPlatformTimerManager* tick = nullptr;
  uint64_t before = 0;
  Do([&] {
    tick = new CPlatformTimerManager("RTOSTimer", nullptr, 100, 1000000000, 105, true);
    tick->PeriodSet(1000000);
    tick->Start();
    before = KS_inqtime();
  });
  // The extra 100 counts carry the run just past the fifth tick. The bounds accept 5 or 6, since
  // the surrounding Do calls take time too.
  core_.RunFor(24000 * 5 + 100);
  Do([&] {
    EXPECT_GE(KS_inqtime() - before, 5u);
    EXPECT_LE(KS_inqtime() - before, 6u);
    // The count: 94 units a tick, and the current tick's share.
    const unsigned ticks = static_cast<unsigned>(KS_inqtime() - before);
    const unsigned count = tick->CountGet();
    EXPECT_GE(count, 94 * ticks);
    EXPECT_LT(count, 94 * (ticks + 1));
    EXPECT_EQ(tick->CountsToMs(count), ticks);
  });
  // Half a tick later: about 12,000 of the 24,000 timer ticks, 47 units.
  core_.RunFor(12000);
  Do([&] {
    const unsigned ticks = static_cast<unsigned>(KS_inqtime() - before);
    const unsigned count = tick->CountInISRGet();
    // Half a tick is 12,000 / 256 = 46.9 units; the range of 45 to 50 leaves room for the time the
    // earlier calls used.
    EXPECT_GE(count, 94 * ticks + 45);
    EXPECT_LE(count, 94 * ticks + 50);
    tick->Stop();
    delete tick;
  });
}

TEST(YombleTimerReload, IsClockTimesPeriodOverASecond) {
  struct Case {
    uint64_t clock;
    unsigned period;
    uint32_t reload;
  } cases[] = {
      {24000000, 1000000, 24000},        {24000000, 600000000, 14400000}, {24000000, 750000000, 18000000},
      {24000000, 100, 2},                {24000000, 10, 1},               {24000000, 0, 1},
      {24000000, 1000000000, 24000000},  {1000000000, 1000000000, 1000000000},
  };
  // For example 24,000,000 * 1,000,000 / 1,000,000,000 = 24,000. The product needs 64 bits, as the
  // third case already exceeds 32. Fractions are dropped, 2.4 becoming 2, and the result is held
  // at 1 or more, as periods 10 and 0 show.
  for (auto c : cases) EXPECT_EQ(CPlatformTimerManager::ReloadFor(c.clock, c.period), c.reload) << c.period;
}

}  // namespace

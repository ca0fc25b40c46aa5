// Lines routed as FIQ: their own mask, their own entry, taken before IRQ
// lines and even with IRQ masked.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core_harness.h"
#include "simcore/core.h"

namespace simcore {
namespace {

using testing::Harness;
using testing::Taken;

constexpr unsigned kFiqLine = 40;
constexpr unsigned kIrqLine = 3;

TEST(CoreFiq, BothMasksStartMaskedAndANewContextHasOnlyFiqMasked) {
  Harness h;
  struct Seen {
    bool boot_irq, boot_fiq, new_irq, new_fiq;
  } seen{};
  static Seen* s;
  s = &seen;
  h.Boot([&] {
    seen.boot_irq = h.core.irq_masked();
    seen.boot_fiq = h.core.fiq_masked();
    Context* c = h.core.CreateContext(
        [](void*) {
          Core& core = *Core::Current();
          s->new_irq = core.irq_masked();
          s->new_fiq = core.fiq_masked();
          core.SwitchTo(core.boot_context());
        },
        nullptr);
    h.core.SwitchTo(c);
  });
  ASSERT_EQ(h.core.Run(), RunResult::kIdle);
  EXPECT_TRUE(seen.boot_irq);
  EXPECT_TRUE(seen.boot_fiq);
  EXPECT_FALSE(seen.new_irq);
  EXPECT_TRUE(seen.new_fiq);
}

// An FIQ line is taken through the FIQ entry as soon as FIQ is unmasked,
// with IRQ still masked; the entry runs with both masked, in interrupt
// context, and sees its own line while an IRQ line of lower number waits.
TEST(CoreFiq, FiqIsTakenWithIrqMaskedAndTheEntrySeesItsOwnLine) {
  Harness h;
  h.Boot([&] {
    h.core.SetLineFiq(kFiqLine, true);
    h.core.RaiseLine(kIrqLine);
    h.core.RaiseLine(kFiqLine);
    h.core.DeliveryPoint();
    h.log.push_back(h.taken.empty() ? "held" : "taken while masked");
    h.core.UnmaskFiq();
    h.log.push_back(h.core.irq_masked() && !h.core.fiq_masked() && h.core.in_thread_context() ? "back, irq masked"
                                                                                              : "state lost");
    h.core.UnmaskIrq();
  });
  ASSERT_EQ(h.core.Run(), RunResult::kIdle);
  EXPECT_EQ(h.log, (std::vector<std::string>{"held", "back, irq masked"}));
  EXPECT_EQ(h.taken, (std::vector<Taken>{{static_cast<int>(kFiqLine), ContextKind::kInterrupt, true, 0, true},
                                         {static_cast<int>(kIrqLine), ContextKind::kInterrupt, true, 0, false}}));
}

// A pending FIQ comes first at every delivery point, whatever the line
// numbers. The lines are held back by their enables until the point under
// test; an unmask under test starts with its own mask closed.
TEST(CoreFiq, EveryDeliveryPointTakesTheFiqBeforeIrqLines) {
  struct Case {
    const char* name;
    void (*point)(Core&);
    bool (Core::*close)();
  };
  const Case cases[] = {
      {"DeliveryPoint", [](Core& c) { c.DeliveryPoint(); }, nullptr},
      {"UnmaskIrq", [](Core& c) { c.UnmaskIrq(); }, &Core::MaskIrq},
      {"UnmaskFiq", [](Core& c) { c.UnmaskFiq(); }, &Core::MaskFiq},
      {"WaitForInterrupt", [](Core& c) { c.WaitForInterrupt(); }, nullptr},
      {"SupervisorCall", [](Core& c) { c.SupervisorCall([](void*) {}, nullptr); }, nullptr},
  };
  for (const Case& point : cases) {
    SCOPED_TRACE(point.name);
    Harness h;
    h.Boot([&] {
      h.core.SetLineFiq(kFiqLine, true);
      h.core.UnmaskIrq();
      h.core.UnmaskFiq();
      if (point.close != nullptr) (h.core.*point.close)();
      for (unsigned line : {kIrqLine, kFiqLine}) {
        h.core.SetLineEnabled(line, false);
        h.core.RaiseLine(line);
        h.core.SetLineEnabled(line, true);  // not a delivery point
      }
      h.log.push_back(h.taken.empty() ? "pending" : "early");
      point.point(h.core);
    });
    ASSERT_EQ(h.core.Run(), RunResult::kIdle);
    EXPECT_EQ(h.log, std::vector<std::string>{"pending"});
    ASSERT_EQ(h.taken.size(), 2u);
    EXPECT_TRUE(h.taken[0].fiq);
    EXPECT_EQ(h.taken[0].line, static_cast<int>(kFiqLine));
    EXPECT_FALSE(h.taken[1].fiq);
    EXPECT_EQ(h.taken[1].line, static_cast<int>(kIrqLine));
  }
}

// An IRQ entry masks FIQ: an FIQ raised inside it is taken once the IRQ
// returns to a context that has FIQ open.
TEST(CoreFiq, IrqEntryHoldsFiqBackUntilItReturns) {
  Harness h;
  h.on_interrupt = [&](int line) {
    if (line == static_cast<int>(kIrqLine)) {
      h.core.RaiseLine(kFiqLine);
      h.core.DeliveryPoint();
      h.log.push_back(h.taken.size() == 1 ? "fiq held in irq" : "fiq nested");
    }
  };
  h.Boot([&] {
    h.core.SetLineFiq(kFiqLine, true);
    h.core.UnmaskFiq();
    h.core.RaiseLine(kIrqLine);
    h.core.UnmaskIrq();
  });
  ASSERT_EQ(h.core.Run(), RunResult::kIdle);
  EXPECT_EQ(h.log, std::vector<std::string>{"fiq held in irq"});
  ASSERT_EQ(h.taken.size(), 2u);
  EXPECT_FALSE(h.taken[0].fiq);
  EXPECT_TRUE(h.taken[1].fiq);
}

// Waiting for an interrupt wakes on an FIQ line with both masked, as WFI
// does; a disabled FIQ line does not wake it and is not taken.
TEST(CoreFiq, WaitWakesOnAMaskedFiqAndADisabledFiqLineWaits) {
  Harness h;
  h.Boot([&] {
    h.core.SetLineFiq(kFiqLine, true);
    h.core.SetLineFiq(kFiqLine + 1, true);
    h.core.SetLineEnabled(kFiqLine + 1, false);
    h.core.RaiseLine(kFiqLine + 1);
    h.core.WaitForInterrupt();
    h.log.push_back(h.core.line_pending(kFiqLine) ? "woke on the fiq" : "woke on nothing");
    h.core.UnmaskFiq();
  });
  ASSERT_EQ(h.core.Run(), RunResult::kIdle);
  EXPECT_TRUE(h.log.empty());  // still waiting: the disabled line is no wake-up
  h.core.RaiseLine(kFiqLine);
  ASSERT_EQ(h.core.Run(), RunResult::kIdle);
  EXPECT_EQ(h.log, std::vector<std::string>{"woke on the fiq"});
  ASSERT_EQ(h.taken.size(), 1u);
  EXPECT_EQ(h.taken[0].line, static_cast<int>(kFiqLine));
  EXPECT_TRUE(h.core.line_pending(kFiqLine + 1));
}

TEST(CoreFiq, RoutingBackToIrqAndOutOfRangeLines) {
  Core core;
  core.SetLineFiq(7, true);
  core.SetLineFiq(Core::kLineCount, true);
  EXPECT_TRUE(core.line_fiq(7));
  EXPECT_FALSE(core.line_fiq(Core::kLineCount));
  core.RaiseLine(7);
  EXPECT_EQ(core.NextPendingLine(), -1);  // host threads see IRQ lines only
  core.SetLineFiq(7, false);
  EXPECT_EQ(core.NextPendingLine(), 7);
}

TEST(CoreFiq, FiqWithoutEntryStopsTheCore) {
  Harness h;
  h.Boot([&] {
    h.core.SetFiqEntry(nullptr, nullptr);
    h.core.SetLineFiq(kFiqLine, true);
    h.core.RaiseLine(kFiqLine);
    h.core.UnmaskFiq();
    h.log.push_back("not reached");
  });
  EXPECT_EQ(h.core.Run(), RunResult::kStopped);
  EXPECT_TRUE(h.log.empty());
  EXPECT_EQ(h.core.stop_info().reason, StopReason::kUnhandledException);
  EXPECT_EQ(h.core.stop_info().text, "FIQ with no FIQ entry");
}

// FIQ lines raised by other host threads while the core, with IRQ masked,
// runs on its own thread.
TEST(CoreFiq, FiqLinesRaisedFromOtherThreadsWakeTheCore) {
  constexpr int kRaises = 500;
  Harness h;
  std::atomic<int> fiqs{0};
  std::atomic<int> irqs{0};
  h.on_interrupt = [&](int) {
    (h.core.in_fiq() ? fiqs : irqs).fetch_add(1);
    if (fiqs.load() == kRaises) h.core.Halt(StopReason::kHalted, "all taken");
  };
  h.Boot([&] {
    h.core.SetLineFiq(kFiqLine, true);
    h.core.UnmaskFiq();
  });
  h.core.StartThread();
  std::thread raiser([&] {
    for (int i = 0; i < kRaises; ++i) {
      while (h.core.line_pending(kFiqLine)) std::this_thread::yield();
      h.core.RaiseLine(kFiqLine);
    }
  });
  raiser.join();
  h.core.WaitUntilStopped();
  h.core.Shutdown();
  EXPECT_EQ(fiqs.load(), kRaises);
  EXPECT_EQ(irqs.load(), 0);
  EXPECT_EQ(h.core.stop_info().text, "all taken");
}

}  // namespace
}  // namespace simcore

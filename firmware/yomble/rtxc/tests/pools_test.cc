#include "yomble/rtxc/pools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "kernel_harness.h"
#include "yomble/containers.h"
#include "yomble/rtxc/task_pool.h"

namespace {

using yomble::testing::Captured;
using yomble::testing::Clear;
using yomble::testing::Collect;
using yomble::testing::KernelHarness;

TEST(YomblePools, SemaphorePoolHandsOutIdsOnceEach) {
  KernelHarness h(false);
  h.Run([] {
    auto* q = new CQueuePool("QueuePool", nullptr, 4);
    EXPECT_EQ(q->ObjectAcquire(), 2);
    EXPECT_EQ(q->ObjectAcquire(), 3);
    EXPECT_EQ(q->Return(3), 0u);
    auto* s = new CSemaphorePool("SemaphorePool", nullptr, 4);  // takes queue 4 for its ids
    std::vector<long> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(s->ObjectAcquire());
    EXPECT_EQ(ids, (std::vector<long>{1, 2, 3, 4, 0}));
    EXPECT_EQ(s->Return(2), 0u);
    EXPECT_EQ(s->ObjectAcquire(), 2);
    EXPECT_EQ(s->Available(), 0u);
    delete s;
    EXPECT_EQ(q->ObjectAcquire(), 3);
    EXPECT_EQ(q->ObjectAcquire(), 4);  // given back by the semaphore pool
    delete q;
  });
}

TEST(YomblePools, BadReturnsAreRefused) {
  KernelHarness h(false);
  h.Run([] {
    yomble::testing::CaptureLogger();
    auto* q = new CQueuePool("QueuePool", nullptr, 8);
    auto* m = new CMailboxPool("MailboxPool", nullptr, 3);
    long a = m->ObjectAcquire();
    struct Case {
      long id;
      unsigned result;
    } cases[] = {{0, kYombleFail}, {4, kYombleFail}, {-1, kYombleFail}, {2, kYombleFail},
                 {a, 0},           {a, kYombleFail}};
    for (auto c : cases) EXPECT_EQ(m->Return(c.id), c.result) << c.id;
    EXPECT_EQ(m->Available(), 3u);  // nothing was queued twice
    EXPECT_EQ(q->Return(1), kYombleFail);  // the queue pool's own queue is not an id
    delete m;
    delete q;
  });
}

TEST(YomblePools, SemaphoreStatusTexts) {
  KernelHarness h;
  h.Run([] {
    long state = -7;
    SEMA s = CSemaphorePool::instance->ObjectAcquire();
    EXPECT_STREQ(CSemaphorePool::SemaStatus(s, &state), "Not occurred, nobody waiting");
    KS_signal(s);
    EXPECT_STREQ(CSemaphorePool::SemaStatus(s, &state), "Occurred, no task waiting");
    EXPECT_EQ(state, 0);
    SEMA w = CSemaphorePool::instance->ObjectAcquire();
    static SEMA waitOn;
    waitOn = w;
    TASK t = CTaskPool::instance->Spawn("waiter", 10, 256, [] { KS_wait(waitOn); }, nullptr, false);
    EXPECT_STREQ(CSemaphorePool::SemaStatus(w, &state), "Not occurred, task waiting");
    EXPECT_EQ(state, t);
    Clear();
    CSemaphorePool::instance->Status(Collect, "Semaphores", true);
    EXPECT_NE(Captured().find("  Occurred semaphore list status:\n"), std::string::npos);
    char line[80];
    snprintf(line, sizeof(line), "    [%04u] no task waiting\n", static_cast<unsigned>(s));
    EXPECT_NE(Captured().find(line), std::string::npos) << Captured();
    snprintf(line, sizeof(line), "    [%04u] task waiting [%04u: waiter]\n", static_cast<unsigned>(w),
             static_cast<unsigned>(t));
    EXPECT_NE(Captured().find(line), std::string::npos) << Captured();
    EXPECT_NE(Captured().find("- Semaphores "), std::string::npos);
    CTaskPool::instance->Terminate(t);
    KS_pend(s);
    CSemaphorePool::instance->Return(s);
    CSemaphorePool::instance->Return(w);
  });
}

TEST(YomblePools, SignalBudget) {
  KernelHarness h(false);
  h.Run([] {
    CSignalPool p("SignalPool", nullptr, 2);
    EXPECT_TRUE(p.Acquire());
    EXPECT_TRUE(p.Acquire());
    EXPECT_FALSE(p.Acquire());
    p.Return();
    p.Return();
    p.Return();  // never above the total
    EXPECT_EQ(p.Free(), 2u);
    Clear();
    p.Info(Collect);
    EXPECT_NE(Captured().find("  in-use = 0, watermark = 2\n  free = 2\n  exchanged = 2\n"), std::string::npos)
        << Captured();
  });
}

TEST(YomblePools, TimerPool) {
  KernelHarness h(true, {16, 64, 8, 32, 32, 2});
  h.Run([] {
    CTimerPool* p = CTimerPool::instance;
    _clkblk* a = p->Acquire();
    _clkblk* b = p->Acquire();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(p->Acquire(), nullptr);
    int notATimer;
    p->Return(reinterpret_cast<_clkblk*>(&notATimer));  // ignored
    EXPECT_EQ(p->Acquire(), nullptr);
    p->Return(a);
    EXPECT_NE(p->Acquire(), nullptr);
    Clear();
    p->Info(Collect);
    EXPECT_NE(Captured().find("  in-use = 2, watermark = 2\n  free = 0\n  exchanged = 3\n"), std::string::npos)
        << Captured();
  });
}

TEST(YomblePools, PoolInfo) {
  KernelHarness h;
  h.Run([] {
    Clear();
    CMailboxPool::instance->Info(Collect);
    EXPECT_NE(Captured().find("OBJECT: MailboxPool\n"), std::string::npos);
    EXPECT_NE(Captured().find("  pool = 8\n  in-use = 0, watermark = 0\n  free = 8\n"), std::string::npos)
        << Captured();
  });
}

}  // namespace

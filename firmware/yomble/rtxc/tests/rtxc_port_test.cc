#include "yomble/rtxc/rtxc_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "kernel_harness.h"
#include "rtxc/port.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

TEST(YombleRtxcPort, MillisecondsToTicksSaturates) {
  rtxc_timer_ticks_per_second_set(1000);
  struct Case {
    uint32_t ms, ticks;
  } cases[] = {{0, 0}, {1, 1}, {999, 999}, {4294967, 4294967}, {4294968, 4294968}, {UINT32_MAX, UINT32_MAX}};
  for (auto c : cases) EXPECT_EQ(rtxc_timer_convert_ms_to_ticks(c.ms), c.ticks) << c.ms;
  rtxc_timer_ticks_per_second_set(100000);
  EXPECT_EQ(rtxc_timer_convert_ms_to_ticks(UINT32_MAX), UINT32_MAX);  // saturates, never wraps
  EXPECT_EQ(rtxc_timer_convert_ms_to_ticks(3), 300u);
  rtxc_timer_ticks_per_second_set(1000);
}

TEST(YombleRtxcPort, TablesHoldOneRecordMoreThanTheCount) {
  yomble::testing::KernelHarness h(false, {4, 5, 6, 7, 8, 9});
  h.Run([] {
    EXPECT_EQ(rtxc_table_records(RTXC_TASK), 5u);
    EXPECT_EQ(rtxc_table_records(RTXC_MBOX), 7u);
    EXPECT_EQ(rtxc_table_records(RTXC_QUEUE), 8u);
    EXPECT_EQ(rtxc_table_records(RTXC_RESOURCE), 9u);
    EXPECT_EQ(rtxc_table_records(RTXC_TIMER), 9u);  // timers: exactly n
    EXPECT_EQ(rtxc_count(RTXC_MBOX), 6u);
    EXPECT_EQ(KS_inqtask(), 0);
  });
}

TEST(YombleRtxcPort, StackWatermarkCountsTheUsedPart) {
  yomble::testing::KernelHarness h(false);
  h.Run([] {
    std::vector<uint64_t> stack(64);
    TASK t = KS_alloc_task();
    KS_deftask(t, 10, stack.data(), 512, [] { KS_wait(1); });
    EXPECT_EQ(rtxc_task_stack_watermark(t), 0u);
    stack[63] = 1;  // the top 16 bytes were used
    EXPECT_EQ(rtxc_task_stack_watermark(t), 16u);
    stack[10] = 0;
    EXPECT_EQ(rtxc_task_stack_watermark(t), 512u - 80u);
    EXPECT_EQ(rtxc_task_stack_watermark(0), 0u);  // the idle task has no stack record
    EXPECT_NE(rtxc_task_tcb(t), nullptr);
    EXPECT_EQ(rtxc_task_state(t), RTXC_STATE_INACTIVE);
    KS_terminate(t);
  });
}

// A pool stack is six times the request; one that would pass the address
// range is none.
TEST(YombleRtxcPort, PoolStacksAreSixTimesTheRequest) {
  EXPECT_EQ(rtxc_pool_stack_size(1024), 6144u);
  EXPECT_EQ(rtxc_pool_stack_size(1), 6u);
  EXPECT_EQ(rtxc_pool_stack_size(0), 0u);
  EXPECT_EQ(rtxc_pool_stack_size(SIZE_MAX / 6), SIZE_MAX / 6 * 6);
  EXPECT_EQ(rtxc_pool_stack_size(SIZE_MAX / 6 + 1), 0u);
}

// The task list marks ("!!") a task whose stack is used to half its size
// or more, as the port's watermark measures it.
TEST(YombleRtxcPort, TheTaskListMarksAStackUsedToHalfItsSize) {
  yomble::testing::KernelHarness h;
  h.Run([] {
    std::vector<uint64_t> stack(64);  // 512 bytes
    TASK t = CTaskPool::instance->SpawnPrivate("Deep", 110, stack.data(), 512, [] { KS_wait(1); }, nullptr, false);
    ASSERT_NE(t, 0);
    auto mark = [] {
      yomble::testing::Clear();
      CTaskPool::instance->List(yomble::testing::Collect, nullptr, false);
      std::string const& out = yomble::testing::Captured();
      size_t const end = out.find("| Deep\n");
      return end == std::string::npos ? std::string("no row") : out.substr(out.rfind('\n', end) + 1, 3);
    };
    stack[34] = 0;  // used from byte 272 up: 240 of 512 bytes
    EXPECT_EQ(mark(), "   ");
    stack[32] = 0;  // from byte 256 up: half
    EXPECT_EQ(mark(), " !!");
    EXPECT_EQ(CTaskPool::instance->Terminate(t), 0u);
  });
}

// A task pausing on a one-shot kernel timer; it records how the pause ended.
struct Pauser {
  TICKS ticks;
  SEMA wake;
  KSRC rc = -1;
  uint64_t endedAt = 0;
  static void Entry() {
    auto* p = static_cast<Pauser*>(KS_inqtask_arg(0));
    p->rc = YombleTimerPause(p->ticks, p->wake);
    p->endedAt = KS_inqtime();
    CTaskPool::instance->Terminate(0);
  }
};

TEST(YombleRtxcPort, PauseRunsOutOrEndsEarlyAndLeavesNoTimerRunning) {
  yomble::testing::KernelHarness h;
  SEMA wake = 0;
  Pauser full{3, 0}, early{5, 0};
  std::vector<SEMA> held;
  h.Run([&] {
    wake = CSemaphorePool::instance->ObjectAcquire();
    early.wake = wake;
    ASSERT_NE(CTaskPool::instance->Spawn("full", 20, 2048, Pauser::Entry, &full, false), 0);
    ASSERT_NE(CTaskPool::instance->Spawn("early", 20, 2048, Pauser::Entry, &early, false), 0);
  });
  h.Tick(2);
  EXPECT_EQ(full.rc, -1);
  h.Do([&] { KS_signal(wake); });
  EXPECT_EQ(early.rc, RC_GOOD);
  EXPECT_EQ(early.endedAt, 2u);
  h.Do([&] {
    // The early pause's timer would have 3 ticks left: every semaphore still
    // free is watched while they pass.
    while (SEMA s = CSemaphorePool::instance->ObjectAcquire()) held.push_back(s);
  });
  h.Tick(1);
  EXPECT_EQ(full.rc, RC_TIMEOUT);
  EXPECT_EQ(full.endedAt, 3u);
  h.Tick(4);
  h.Do([&] {
    for (SEMA s : held) {
      EXPECT_EQ(KS_inqsema(s), SEMA_PENDING) << s;
      CSemaphorePool::instance->Return(s);
    }
    // Both timers are back in the pool; with none free there is no pause.
    std::vector<_clkblk*> timers;
    while (_clkblk* t = CTimerPool::instance->Acquire()) timers.push_back(t);
    EXPECT_EQ(timers.size(), yomble::testing::KernelCounts{}.timers);
    EXPECT_EQ(YombleTimerPause(1, 0), RC_BAD_ID);
    for (_clkblk* t : timers) CTimerPool::instance->Return(t);
    CSemaphorePool::instance->Return(wake);
  });
}

}  // namespace

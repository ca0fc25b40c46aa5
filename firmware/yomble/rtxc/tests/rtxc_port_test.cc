#include "yomble/rtxc/rtxc_port.h"

#include <gtest/gtest.h>

#include <vector>

#include "kernel_harness.h"
#include "rtxc/port.h"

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

}  // namespace

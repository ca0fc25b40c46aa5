// The per-channel worker on the kernel: a wait with nothing submitted
// returns; each submitted job runs once with both arguments before the
// wait returns; a second job before the wait is refused, not overwritten.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "camera/parallel_task_proc.h"
#include "kernel_harness.h"

namespace {

using yomble::testing::KernelHarness;

std::vector<std::pair<uintptr_t, uintptr_t>> gRuns;

void Record(void* first, void* second) {
  gRuns.emplace_back(reinterpret_cast<uintptr_t>(first), reinterpret_cast<uintptr_t>(second));
}

TEST(CameraParallelTaskProc, RunsEachJobOnceAndRefusesASecondBeforeTheWait) {
  KernelHarness h;
  h.Run([] {
    gRuns.clear();
    auto* worker = new CParallelTaskProc("ISPParallelTask00", nullptr, 110);
    EXPECT_EQ(worker->Wait(), 0u);  // nothing submitted: returns
    EXPECT_TRUE(gRuns.empty());
    EXPECT_EQ(worker->Submit(Record, reinterpret_cast<void*>(uintptr_t{1}), reinterpret_cast<void*>(uintptr_t{2})), 0u);
    EXPECT_TRUE(worker->Busy());
    // A second job before the wait would overwrite the first: refused.
    EXPECT_EQ(worker->Submit(Record, reinterpret_cast<void*>(uintptr_t{3}), reinterpret_cast<void*>(uintptr_t{4})),
              0xFFFFFFFFu);
    EXPECT_EQ(worker->Wait(), 0u);
    EXPECT_FALSE(worker->Busy());
    ASSERT_EQ(gRuns.size(), 1u);
    EXPECT_EQ(gRuns[0], (std::pair<uintptr_t, uintptr_t>{1, 2}));
    // After the wait the worker takes the next job.
    EXPECT_EQ(worker->Submit(Record, reinterpret_cast<void*>(uintptr_t{5}), nullptr), 0u);
    EXPECT_EQ(worker->Wait(), 0u);
    ASSERT_EQ(gRuns.size(), 2u);
    EXPECT_EQ(gRuns[1], (std::pair<uintptr_t, uintptr_t>{5, 0}));
    delete worker;
  });
}

}  // namespace

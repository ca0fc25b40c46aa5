// The per-channel worker on the kernel: a wait with nothing submitted
// returns; each submitted job runs once with both arguments before the
// wait returns; a second job before the wait is refused, not overwritten.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "camera/fakes/recorder.h"
#include "camera/parallel_task_proc.h"
#include "camera/rpc_client.h"
#include "kernel_harness.h"

namespace {

using yomble::testing::KernelHarness;
using Recorder = camera::fakes::Recorder;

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

TEST(CameraParallelTaskProc, EachJobIsTracedStartedAndDoneFromTheWorkersTask) {
  KernelHarness h;
  h.Run([] {
    gRuns.clear();
    CRPCClient rpc;
    CRPCClient::instance = &rpc;
    auto* worker = new CParallelTaskProc("ISPParallelTask00", nullptr, 110);
    Recorder::Instance().Reset();
    uint32_t const owner = static_cast<uint32_t>(KS_inqtask());
    ASSERT_EQ(worker->Submit(Record, nullptr, nullptr), 0u);
    ASSERT_EQ(worker->Wait(), 0u);
    CRPCClient::instance = nullptr;
    std::vector<std::pair<uint32_t, uint32_t>> events;  // id, task
    for (std::string const& c : Recorder::Instance().Calls()) {
      if (c.rfind("TracePost2Host(8, 8, ", 0) != 0) continue;
      size_t const comma = c.find(", ", 21);
      events.emplace_back(std::stoul(c.substr(21)), std::stoul(c.substr(comma + 2), nullptr, 0));
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, 434u);
    EXPECT_EQ(events[1].first, 435u);
    EXPECT_EQ(events[0].second, events[1].second);
    EXPECT_NE(events[0].second, owner);  // the worker's task, not the submitter's
    EXPECT_NE(events[0].second, 0u);
    delete worker;
  });
}

}  // namespace

#include "yomble/rtxc/task_pool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "capture.h"
#include "kernel_harness.h"
#include "yomble/rtxc/pools.h"

namespace {

using yomble::testing::Captured;
using yomble::testing::Clear;
using yomble::testing::Collect;
using yomble::testing::KernelHarness;

std::string gLog;

TEST(YombleTaskPool, SpawnGivesThePoolStackAndListsIt) {
  KernelHarness h;
  h.Run([] {
    TASK t = CTaskPool::instance->Spawn("Worker", 110, 1024, [] { KS_wait(1); }, nullptr, true);
    ASSERT_NE(t, 0);
    EXPECT_TRUE(CTaskPool::instance->IsAlive(t));
    EXPECT_STREQ(CTaskPool::instance->LabelGet(t), "Worker");
    EXPECT_STREQ(CTaskPool::instance->AbsoluteLabelGet(0), "IDLETASK");
    EXPECT_EQ(CTaskPool::instance->LabelGet(0), nullptr);  // the idle task has no entry
    Clear();
    CTaskPool::instance->List(Collect, "Tasks", true);
    std::string const& out = Captured();
    EXPECT_NE(out.find("    Task  _ Ctrl Block _ Pri _ State  _ Stack Base Size   Max    _ Name\n"), std::string::npos)
        << out;
    char size[16];
    std::snprintf(size, sizeof size, " %#08lx ", KernelHarness::kPoolStackOf1024);
    EXPECT_NE(out.find(size), std::string::npos) << out;  // 0x001800 (6 x 1024) on RTXC
    EXPECT_NE(out.find("| Worker\n"), std::string::npos);
    // The terminator's row: its 512-byte stack.
    size_t const end = out.find("| TASKTERMINATOR\n");
    ASSERT_NE(end, std::string::npos) << out;
    std::string const row = out.substr(out.rfind('\n', end) + 1, end - out.rfind('\n', end));
    EXPECT_NE(row.find(" 0x000200 "), std::string::npos) << row;
    EXPECT_NE(out.find("|  34 |"), std::string::npos);
    EXPECT_EQ(CTaskPool::instance->Terminate(t), 0u);
    EXPECT_FALSE(CTaskPool::instance->IsAlive(t));
  });
}

TEST(YombleTaskPool, TerminateZeroEndsTheCallerThroughTheTerminator) {
  KernelHarness h;
  static TASK worker;
  h.Run([] {
    gLog.clear();
    worker = CTaskPool::instance->Spawn(
        "Short", 100, 256,
        [] {
          gLog += "ran;";
          CTaskPool::instance->Terminate(0);
          gLog += "never;";
        },
        nullptr, false);
    EXPECT_NE(worker, 0);
    EXPECT_FALSE(CTaskPool::instance->IsAlive(worker));
    EXPECT_EQ(gLog, "ran;");
    Clear();
    CTaskPool::instance->Info(Collect);
    EXPECT_NE(Captured().find("  exchanged = 1\n"), std::string::npos) << Captured();
  });
}

TEST(YombleTaskPool, RefusedSpawnsAndTerminations) {
  KernelHarness h(true, {4, 64, 8, 32, 32, 8});
  h.Run([] {
    auto park = [] { KS_wait(1); };
    EXPECT_EQ(CTaskPool::instance->Spawn("IDLETASK", 10, 256, park, nullptr, false), 0);
    TASK a = CTaskPool::instance->Spawn("a", 10, 256, park, nullptr, false);
    TASK b = CTaskPool::instance->Spawn("b", 10, 256, park, nullptr, false);
    TASK c = CTaskPool::instance->Spawn("c", 10, 256, park, nullptr, false);
    EXPECT_NE(a, 0);
    EXPECT_NE(b, 0);
    EXPECT_NE(c, 0);
    EXPECT_EQ(CTaskPool::instance->Spawn("d", 10, 256, park, nullptr, false), 0);  // table full
    EXPECT_EQ(CTaskPool::instance->Terminate(99), 0xFFFFFFFFu);
    EXPECT_EQ(CTaskPool::instance->Terminate(a), 0u);
    // Four entries (the terminator's among them), three in use of a peak of four.
    Clear();
    CTaskPool::instance->Info(Collect);
    EXPECT_NE(Captured().find("  pool = 4\n  in-use = 3, watermark = 4\n  free = 1\n  exchanged = 1\n"),
              std::string::npos)
        << Captured();
    EXPECT_EQ(CTaskPool::instance->Terminate(a), 0xFFFFFFFFu);
    TASK d = CTaskPool::instance->Spawn("a-long-name-of-more-than-thirty-one", 10, 256, park, nullptr, false);
    EXPECT_STREQ(CTaskPool::instance->LabelGet(d), "a-long-name-of-more-than-thirty");
    CTaskPool::instance->Terminate(b);
    CTaskPool::instance->Terminate(c);
    CTaskPool::instance->Terminate(d);
  });
}

}  // namespace

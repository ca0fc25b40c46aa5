// The model's host-time account: a scope's time counts once on its thread
// however deeply scopes nest, to the outermost scope's part, and only when
// the outermost one ends. On a core's own thread the scope is the core's
// work under way.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "isp/model_time.h"
#include "simcore/core.h"

namespace {

TEST(ModelTime, NestedScopesCountOnceWhenTheOutermostEnds) {
  using isp::ModelTime;
  uint64_t before = 0, jobsBefore = 0, pioBefore = 0;
  auto const begin = std::chrono::steady_clock::now();
  {
    ModelTime const outer(ModelTime::kJob);
    before = ModelTime::TotalNs();
    jobsBefore = ModelTime::PartNs(ModelTime::kJob);
    pioBefore = ModelTime::PartNs(ModelTime::kPioDma);
    {
      ModelTime const inner(ModelTime::kPioDma);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(ModelTime::TotalNs(), before) << "an inner scope counted on its own";
  }
  auto const spent = std::chrono::steady_clock::now() - begin;
  uint64_t const added = ModelTime::TotalNs() - before;
  EXPECT_GE(added, 2'000'000u);
  EXPECT_LE(added, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()));
  EXPECT_EQ(ModelTime::PartNs(ModelTime::kJob) - jobsBefore, added) << "the outermost scope's part";
  EXPECT_EQ(ModelTime::PartNs(ModelTime::kPioDma), pioBefore);
  EXPECT_EQ(ModelTime::PartNs(ModelTime::kParts), 0u);
  // A scope on another thread counts on its own.
  uint64_t const mid = isp::ModelTime::TotalNs();
  std::thread([] {
    isp::ModelTime const other(isp::ModelTime::kFrame);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }).join();
  EXPECT_GE(isp::ModelTime::TotalNs() - mid, 1'000'000u);
}

// A job the firmware's write runs (a scope on the core's own thread, nested
// scopes within it) is the core working: its progress moves on every look
// while the job lasts, so no patience takes the core for one standing
// still; once the job is done and the core idles, progress stands still.
struct Firmware {
  simcore::Core core{simcore::CoreConfig{}};
  std::atomic<int> phase{0};
  static void Boot(void* self) {
    auto* f = static_cast<Firmware*>(self);
    {
      isp::ModelTime const job(isp::ModelTime::kJob);
      isp::ModelTime const transfer(isp::ModelTime::kPioDma);
      f->phase = 1;
      while (f->phase.load() != 2) std::this_thread::yield();
    }
    for (;;) f->core.WaitForInterrupt();
  }
};

TEST(ModelTime, AScopeOnACoresThreadIsThatCoreWorking) {
  Firmware f;
  f.core.Boot(&Firmware::Boot, &f);
  uint64_t first = 0, second = 0;
  std::thread watcher([&] {
    while (f.phase.load() != 1) std::this_thread::yield();
    first = f.core.progress();
    second = f.core.progress();
    f.phase = 2;
  });
  EXPECT_EQ(f.core.Run(), simcore::RunResult::kIdle);
  watcher.join();
  EXPECT_NE(first, second) << "a look during the job saw the core standing still";
  uint64_t const idle = f.core.progress();
  EXPECT_EQ(f.core.progress(), idle) << "the job's scope left the core working";
}

}  // namespace

// The model's host-time account: a scope's time counts once on its thread
// however deeply scopes nest, to the outermost scope's part, and only when
// the outermost one ends.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "isp/model_time.h"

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

}  // namespace

/*
 * Checks that a group's completion runs exactly once, after it is sealed and every sub-completion
 * handed out has been called, whichever comes last.
 */
#include <gtest/gtest.h>

#include "kelvo/ui/GroupCompletion.h"

namespace kelvo::ui {
namespace {

TEST(GroupCompletionTest, RunsOnceAllSubCompletionsRanAndSealed) {
  // Across these rows the group finishes only if both parts finished, and counts as retargeted if
  // either part was.
  struct Case {
    bool aFinished, aRetargeted, bFinished, bRetargeted;
    bool finished, retargeted;
  } cases[] = {
      {true, false, true, false, true, false},
      {false, true, true, false, false, true},
      {true, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    int calls = 0;
    bool finished = false, retargeted = false;
    auto group = GroupCompletion::make([&](bool f, bool r) {
      ++calls;
      finished = f;
      retargeted = r;
    });
    auto a = group->subCompletion("a");
    auto b = group->subCompletion("b");
    group->seal();
    a(c.aFinished, c.aRetargeted);
    // In the second row, accepting this call would turn a's (false, true) into (true, false).
    a(true, false);  // a second call of one sub-completion is ignored
    EXPECT_EQ(group->pendingNames(), std::vector<std::string>{"b"});
    EXPECT_EQ(calls, 0);
    b(c.bFinished, c.bRetargeted);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(finished, c.finished);
    EXPECT_EQ(retargeted, c.retargeted);
  }
}

TEST(GroupCompletionTest, SealingWithNothingOutstandingCompletesAtOnce) {
  int calls = 0;
  auto group = GroupCompletion::make([&](bool f, bool r) {
    ++calls;
    EXPECT_TRUE(f);
    EXPECT_FALSE(r);
  });
  auto a = group->subCompletion("a");
  a(true, false);
  EXPECT_EQ(calls, 0);  // not sealed yet
  group->seal();
  EXPECT_EQ(calls, 1);
  // Sealing again must not run the completion a second time.
  group->seal();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kelvo::ui

/*
 * Checks the frame clock, which holds a current and a previous timestamp and gives their
 * difference as the frame interval, and the two free conversions beside it: a difference held in a
 * double to a tick count, and a tick count to milliseconds. Input that has no exact answer must
 * come out as 0 or as the largest 64-bit number.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "HIDTimeState.h"

namespace wencor {
namespace {

TEST(WencorTimeState, FirstIntervalIsTheFirstTimestamp) {
  HIDTimeState clock;
  EXPECT_EQ(clock.currentTimestamp(), 0);
  EXPECT_EQ(clock.previousTimestamp(), 0);
  clock.updateFrameTimestamp(500);
  EXPECT_EQ(clock.frameInterval(), 500);
  clock.updateFrameTimestamp(800);
  EXPECT_EQ(clock.previousTimestamp(), 500);
  EXPECT_EQ(clock.frameInterval(), 300);
}

TEST(WencorTimeState, SettersMoveOneTimestampEach) {
  HIDTimeState clock;
  clock.updateFrameTimestamp(500);
  // The interval follows either setter: 500 - 200 = 300 here, then 1200 - 200 = 1000 once the
  // current timestamp is set.
  clock.setPreviousTimestamp(200);
  EXPECT_EQ(clock.currentTimestamp(), 500);
  EXPECT_EQ(clock.frameInterval(), 300);
  clock.setCurrentTimestamp(1200);
  EXPECT_EQ(clock.previousTimestamp(), 200);
  EXPECT_EQ(clock.frameInterval(), 1000);
  // The next frame moves the set current timestamp into the previous one.
  clock.updateFrameTimestamp(1250);
  EXPECT_EQ(clock.previousTimestamp(), 1200);
  EXPECT_EQ(clock.frameInterval(), 50);
}

TEST(WencorTimeState, TicksToMilliseconds) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // The ratio gives nanoseconds per tick. 24000 ticks at 125/3 are 1000000 ns, so 1 ms, while
  // 23999 ticks are 999958 ns and are cut to 0, not rounded up.
  struct Case {
    uint64_t ticks;
    TimebaseRatio ratio;
    uint64_t ms;
  } cases[] = {
      {0, {125, 3}, 0},
      {24000000, {125, 3}, 1000},
      {23999, {1, 1}, 0},
      {24000, {125, 3}, 1},
      {23999, {125, 3}, 0},
      {1000, {0, 0}, 0},          // unreadable timebase
      {1000, {125, 0}, 0},        // zero divisor
      {kMax, {125, 3}, kMax / 24000},  // the product needs more than 64 bits
      {kMax, {4000000000u, 1}, kMax},  // saturates
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ticksToMilliseconds(c.ticks, c.ratio), c.ms)
        << c.ticks << " ticks at " << c.ratio.numer << "/" << c.ratio.denom;
  }
}

TEST(WencorTimeState, TickCountOfOddDifferences) {
  // A plain cast of a NaN, a negative or a too large double to uint64_t is undefined, so each has
  // a fixed answer.
  EXPECT_EQ(tickCount(std::nan("")), 0u);
  EXPECT_EQ(tickCount(-5.0), 0u);
  EXPECT_EQ(tickCount(12.9), 12u);
  EXPECT_EQ(tickCount(1e30), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(tickCount(std::numeric_limits<double>::infinity()), std::numeric_limits<uint64_t>::max());
}

}  // namespace
}  // namespace wencor

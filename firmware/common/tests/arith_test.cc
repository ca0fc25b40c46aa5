/*
 * Pins down the cases of target::Div, Mod and SatCast that plain C++ leaves undefined (a zero
 * divisor, INT32_MIN with -1, NaN and floats outside the integer's range), beside ordinary
 * truncation.
 */
#include "target/arith.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(TargetArith, DivisionByZeroGivesZero) {
  EXPECT_EQ(target::Div<uint32_t>(7, 0), 0u);
  EXPECT_EQ(target::Div<int32_t>(-7, 0), 0);
  EXPECT_EQ(target::Div<int32_t>(-7, 2), -3);
  EXPECT_EQ(target::Div<int32_t>(std::numeric_limits<int32_t>::min(), -1), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(target::Mod<uint32_t>(7, 0), 7u);
  EXPECT_EQ(target::Mod<int32_t>(std::numeric_limits<int32_t>::min(), -1), 0);
}

TEST(TargetArith, FloatToIntegerSaturates) {
  // Each input is checked at both widths because their limits differ: -1.9 truncates to -1 as
  // int32_t, but is below uint16_t's lower limit and gives 0.
  struct Case { double in; int32_t s32; uint16_t u16; };
  const Case cases[] = {
      {0.0, 0, 0},
      {1.9, 1, 1},
      {-1.9, -1, 0},
      {1e12, std::numeric_limits<int32_t>::max(), 65535},
      {-1e12, std::numeric_limits<int32_t>::min(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max(), 65535},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(target::SatCast<int32_t>(c.in), c.s32) << "in=" << c.in;
    EXPECT_EQ(target::SatCast<uint16_t>(c.in), c.u16) << "in=" << c.in;
  }
}

}  // namespace

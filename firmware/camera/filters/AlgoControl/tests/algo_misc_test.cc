// The scaler coefficient selection: the step bounds of the fourteen sets,
// and every phase of every set summing to unity.
#include <gtest/gtest.h>

#include "camera/algo_misc.h"

namespace {

TEST(CameraAlgoMisc, StepsSelectTheirSetAndEveryPhaseSumsToUnity) {
  struct Case {
    uint32_t step;
    int8_t index;
  } const cases[] = {{0, 0},          {0xFFFF, 0},       {0x10000, 1},      {0x10001, 2},  {67536, 2},
                     {67537, 3},      {69502, 3},        {74745, 4},        {87197, 5},    {109479, 6},
                     {116557, 7},     {120161, 8},       {123504, 9},       {131106, 10},  {131107, 11},
                     {183534, 11},    {183535, 12},      {235962, 12},      {235963, 13},  {0xFFFFFFFF, 13}};
  AlgoMisc const* misc = AlgoMisc::Instance();
  ASSERT_EQ(AlgoMisc::mpInstance, misc);
  for (Case const& c : cases) {
    int8_t index = -1, index4 = -1;
    int16_t const* set = misc->GetBESCoeffs(c.step, index);
    int16_t const* set4 = misc->GetBESCoeffs4Taps(c.step, index4);
    EXPECT_EQ(index, c.index) << c.step;
    EXPECT_EQ(index4, c.index) << c.step;
    for (uint32_t p = 0; p < AlgoMisc::kPhases; ++p) {
      int sum = 0, sum4 = 0;
      for (uint32_t t = 0; t < AlgoMisc::kTaps; ++t) {
        sum += set[p * 8 + t];
        sum4 += set4[p * 8 + t];
        if (t < 2 || t > 5) {
          EXPECT_EQ(set4[p * 8 + t], 0);
        }
      }
      EXPECT_EQ(sum, 256);
      EXPECT_EQ(sum4, 256);
    }
  }
  // Unity step, phase 0: all the weight on the centre tap.
  int8_t index = 0;
  EXPECT_EQ(misc->GetBESCoeffs(0x10000, index)[3], 256);
}

}  // namespace

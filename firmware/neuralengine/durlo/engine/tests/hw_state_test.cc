#include "durlo/hw_state.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "durlo_testing.h"

namespace {

std::string gOut;
int Capture(char const* format, ...) {
  char line[160];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  gOut += line;
  return n;
}

TEST(DurloHWState, TwoBanksOfOneSectionPrintTheirStates) {
  durlo::testing::World w;
  CNuvoHWState s("hwState", nullptr, 2, 1);
  ASSERT_EQ(s.sections(), 1u);
  ASSERT_EQ(s.banks(), 2u);
  EXPECT_EQ(s.sectionState()[0].tag, CNuvoHWState::kUnknownTag);
  EXPECT_EQ(s.bankState()[1].tag, CNuvoHWState::kUnknownTag);
  EXPECT_EQ(s.bankState()[1].state, 0u);
  gOut.clear();
  s.Info(&Capture);
  EXPECT_NE(gOut.find("sectionState[0] = 0\nbankState[0][0] = 0\nbankState[0][1] = 0\n"), std::string::npos) << gOut;
  EXPECT_EQ(gOut.find("sectionState[1]"), std::string::npos);
  EXPECT_EQ(w.mutexesOut, 1);
}

TEST(DurloHWState, NoBanksOrSectionsStop) {
  durlo::testing::World w;
  for (auto [banks, sections, text] : {std::tuple{0u, 1u, "nbrOfBanksIn"}, std::tuple{2u, 0u, "nbrOfSectionsIn"}}) {
    w.stops.clear();
    CNuvoHWState s("hwState", nullptr, banks, sections);
    ASSERT_FALSE(w.stops.empty());
    EXPECT_EQ(w.stops[0], text);
    EXPECT_EQ(s.sections(), 0u);
    gOut.clear();
    s.Info(&Capture);
    EXPECT_EQ(gOut.find("State["), std::string::npos);
  }
  EXPECT_EQ(w.mutexesOut, 0);
}

}  // namespace

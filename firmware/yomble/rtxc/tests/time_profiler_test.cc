#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "yomble/rtxc/shared_memory.h"
#include "yomble/rtxc/time_profiler.h"

namespace {

TEST(YombleSharedMemoryWords, RequestWordsOfBothForms) {
  struct Case {
    int (*encode)(uint32_t, uint32_t*, int);
    uint32_t tag;
    int mode;
    int result;
    uint32_t word;
  } cases[] = {
      {CSharedMemory::EncodeLegacy, 0x43434D44, 0, 0, 0x43434D44},     // 'CCMD'
      {CSharedMemory::EncodeLegacy, 0xC3434D44, 0, 0, 0x43434D44},     // bit 31 cleared
      {CSharedMemory::EncodeLegacy, 0x43434D44, 1, -1, 0x43434D44},    // not its mode
      {CSharedMemory::Encode5bPacking, 0x41424344, 1, 0, 0x80108864},  // 'ABCD'
      {CSharedMemory::Encode5bPacking, 0x43434D44, 1, 0, 0x80118DA4},  // 'CCMD'
      {CSharedMemory::Encode5bPacking, 0x004C4F47, 1, 0, 0x801031E7},  // "LOG"
      {CSharedMemory::Encode5bPacking, 0x61626364, 1, 0, 0x80108864},  // 'abcd': case is not kept
      {CSharedMemory::Encode5bPacking, 0, 1, 0, 0x80100000},
      {CSharedMemory::Encode5bPacking, 0x412D4344, 1, -1, 0x412D4344},  // '-' cannot be packed
      {CSharedMemory::Encode5bPacking, 0x41424344, 15, -1, 0x41424344},
      {CSharedMemory::Encode5bPacking, 0x41424344, 14, 0, 0x80E08864},  // the highest mode
      {CSharedMemory::Encode5bPacking, 0x30414243, 1, 0, 0x80100443},  // '0' packs as 0
  };
  for (auto c : cases) {
    uint32_t word = 0;
    EXPECT_EQ(c.encode(c.tag, &word, c.mode), c.result) << std::hex << c.tag;
    EXPECT_EQ(word, c.word) << std::hex << c.tag;
  }
  EXPECT_EQ(CSharedMemory::EncodeLegacy(1, nullptr, 0), -1);
}

unsigned long long gClock;
TEST(YombleTimeProfiler, TheRingKeepsTheLatestEventsOldestFirst) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  CTimeProfiler p("P", nullptr, 4, [] { return gClock; }, [] { return 1000u; }, [](unsigned t) { return t * 1000; });
  gClock = 100;
  p.Profiling("before");  // not active yet
  p.ProfilingBegin();
  char const* labels[] = {"e0", "e1", "e2", "e3", "e4", "e5"};
  for (int i = 0; i < 6; ++i) {
    gClock = 200 + 10 * i;
    p.Profiling(labels[i]);
  }
  p.ProfilingEnd();
  EXPECT_EQ(p.Oldest(), 3u);
  EXPECT_EQ(p.WriteIndex(), 2u);
  EXPECT_EQ(p.StartTime(), 230u);  // the oldest kept event's time
  p.Show();
  const std::string out = yomble::testing::Captured();
  EXPECT_NE(out.find("  Profiling: start #3 (0xe6) end #2 (0xfa)\n"), std::string::npos) << out;
  const size_t e3 = out.find("EVT#3: e3 @ 0xe6"), e4 = out.find("EVT#0: e4 @ 0xf0"), e5 = out.find("EVT#1: e5 @ 0xfa");
  ASSERT_NE(e3, std::string::npos) << out;
  EXPECT_LT(e3, e4);
  EXPECT_LT(e4, e5);
  EXPECT_NE(out.find("EVT#1: e5 @ 0xfa, (0.250000), diff: 20000 us, delta: 10000 us\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("before"), std::string::npos);
  EXPECT_EQ(CTimeProfiler::Elapsed(0xFFFFFFF0u, 0x10u), 0x20u);  // across the wrap
}

// A label is kept to 63 characters and its NUL; a begin while recording
// restarts nothing, an end while not recording keeps the end time, and
// nothing is recorded after the end.
TEST(YombleTimeProfiler, LabelsAreCutTo63CharactersAndBeginAndEndAreOnlyTakenOnce) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  CTimeProfiler p("P", nullptr, 4, [] { return gClock; }, [] { return 1000u; }, [](unsigned t) { return t; });
  gClock = 10;
  p.ProfilingBegin();
  gClock = 20;
  p.Profiling(std::string(70, 'a').c_str());
  ASSERT_NE(p.Label(0), nullptr);
  EXPECT_EQ(std::string(p.Label(0)), std::string(63, 'a'));
  gClock = 30;
  p.ProfilingBegin();
  EXPECT_EQ(p.WriteIndex(), 1u);
  EXPECT_EQ(p.StartTime(), 10u);
  p.ProfilingEnd();
  EXPECT_FALSE(p.Active());
  gClock = 50;
  p.ProfilingEnd();
  p.Profiling("after");
  EXPECT_EQ(p.WriteIndex(), 1u);
  p.Show();
  EXPECT_NE(yomble::testing::Captured().find("  Profiling: start #0 (0xa) end #1 (0x1e)\n"), std::string::npos)
      << yomble::testing::Captured();
}

// The seconds beside each event are the timestamp over the frequency as a
// float: 2^24 + 1 ticks at 1 kHz show the float's 16777.216797, not
// 16777.217000.
TEST(YombleTimeProfiler, TheSecondsAreAFloatQuotient) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  CTimeProfiler p("P", nullptr, 3, [] { return gClock; }, [] { return 1000u; }, [](unsigned t) { return t; });
  gClock = 16777200;
  p.ProfilingBegin();
  p.Profiling("big", 16777217u);
  p.ProfilingEnd();
  p.Show();
  const std::string out = yomble::testing::Captured();
  EXPECT_NE(out.find("EVT#0: big @ 0x1000001, (16777.216797), diff: 17 us"), std::string::npos) << out;
}

}  // namespace

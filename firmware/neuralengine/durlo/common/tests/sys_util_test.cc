/*
 * Tests the small hardware helpers against simulated registers: chip identification, the time
 * base, the two profilers and the light checksum. Tests of the hardware values set a register or
 * the counter through World, call the helper and compare its result. A failed check inside a
 * helper does not end the test, because World's stop records the text and returns. Stops and
 * captured lines pile up until they are cleared.
 */
#include "durlo/sys_util.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "durlo/crc16_light.h"
#include "durlo_testing.h"
#include "capture.h"

namespace {

using durlo::testing::World;

// The three getters stop independently: 0x000B0000 has a known id and revision but no known
// version, so it gives one stop, while family 10 gives three.
TEST(DurloChip, IdRevisionAndVersionByRegisterValue) {
  World w;
  struct Case {
    uint32_t reg;
    uint32_t id, rev, version;  // 0xFFFFFFFF: stops
  } cases[] = {
      {0x00111001, 10, 0, 0},           // family 17, lower half cleared equals 0x00110000
      {0x000B12EB, 10, 1, 1},           // family 11: revision 1 whatever the lower half
      {0x000B0000, 10, 1, 0xFFFFFFFF},  // family 11, not a known version
      {0x000B2007, 10, 1, 2},
      {0x00094007, 11, 0, 3},
      {0x00094209, 11, 0, 4},
      {0x000C103D, 12, 0, 5},
      {0x00080001, 9, 0, 0xFFFFFFFF},
      {0x000A0000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},  // family 10
      {0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    w.chip.Set(c.reg);
    // Cleared for each row, since the count below is compared with this row's stops alone.
    w.stops.clear();
    yomble::testing::Clear();
    EXPECT_EQ(uint32_t{ChipIDGet()}, c.id) << std::hex << c.reg;
    EXPECT_EQ(uint32_t{ChipRevGet()}, c.rev) << std::hex << c.reg;
    EXPECT_EQ(uint32_t{NuvoVersionGet()}, c.version) << std::hex << c.reg;
    const size_t expectedStops = (c.id == 0xFFFFFFFF) + (c.rev == 0xFFFFFFFF) + (c.version == 0xFFFFFFFF);
    EXPECT_EQ(w.stops.size(), expectedStops) << std::hex << c.reg;
    if (c.version == 0xFFFFFFFF) {
      EXPECT_NE(yomble::testing::Captured().find("Pre-Treslo is not supported !!!"), std::string::npos);
    }
    if (c.id == 0xFFFFFFFF) {
      EXPECT_NE(yomble::testing::Captured().find("Pre-Oxwen is not supported !!!"), std::string::npos);
    }
  }
}

TEST(DurloTimeBase, FrequencyTimeCodeAndConversion) {
  World w;
  EXPECT_EQ(IspTimestampFrequency(), 24u);
  EXPECT_EQ(ClockToMicroSecondConvert(2400), 100u);
  // Wider than 32 bits, so a time code cut to its low word would fail.
  w.timebase.SetCounter(0x5FFFFFFF0ull);
  EXPECT_EQ(IspTimeCodeGet(), 0x5FFFFFFF0ull);
  // At 24 ticks per microsecond 2,400 ticks are 100; with a frequency of 0 the conversion must
  // return 0 instead of dividing by it.
  w.timebase.Poke<uint32_t>(soc::neural::TimeBase::kFrequency, 0);
  EXPECT_EQ(ClockToMicroSecondConvert(2400), 0u);
  EXPECT_EQ(IspTimestampFrequency(), 0u);
}

std::string gShown;
// The callback has no context argument, so the text is gathered in gShown, which has to be cleared
// before Show is called. Lines over 255 characters are cut.
int Collect(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  gShown += line;
  return n;
}

TEST(DurloTimeProfiler, RingKeepsTheNewestAndShowsThem) {
  World w;
  CTimeProfiler::Entry entries[4] = {};
  CTimeProfiler p(entries, 4);
  p.Profiling("before", 1);  // inactive: nothing
  EXPECT_EQ(p.WriteIndex(), 0u);
  w.timebase.SetCounter(100);
  p.ProfilingBegin();
  for (uint32_t i = 0; i < 6; ++i) {
    // The name's storage ends with each pass, so the profiler has to copy the text for p3, p4 and
    // p5 to be shown later.
    char name[8];
    snprintf(name, sizeof(name), "p%u", i);
    p.Profiling(name, 124 + 24 * i);
  }
  // Capacity 4 keeps the last three: the ring drops the oldest at each wrap.
  EXPECT_EQ(p.WriteIndex(), 2u);
  // Six writes leave the index at 6 mod 4 = 2. The start moves to the slot after it, so p3, p4 and
  // p5 are read from slots 3, 0 and 1.
  EXPECT_EQ(p.StartIndex(), 3u);
  w.timebase.SetCounter(400);
  p.ProfilingEnd();
  gShown.clear();
  p.Show(&Collect);
  // The start time shown is p3's stamp, 124 + 72 = 196 = 0xc4, as the earlier points are gone. p4
  // and p5 lie 24 and 48 ticks after it, 1 and 2 microseconds.
  EXPECT_EQ(gShown,
            "  Profiling: start #3 (0xc4) end #2 (0x190)\n"
            "  p3 @ 0xc4, diff: 0xffffffff, microsecond: 178956970, delta: 1\n"
            "  p4 @ 0xdc, diff: 0x18, microsecond: 1, delta: 1\n"
            "  p5 @ 0xf4, diff: 0x30, microsecond: 2, delta: 1\n");
}

TEST(DurloProfileUtility, NodesAccumulateAndOutOfRangeIsRefused) {
  World w;
  static char const* names[] = {"a", "b", "c"};
  {
    CProfileUtility u(names, 3);
    EXPECT_EQ(u.current(), -1);
    EXPECT_EQ(u.names(), names);
    EXPECT_EQ(u.nodeCount(), 3u);
    w.timebase.SetCounter(1000);
    EXPECT_EQ(u.stopNode(1), 0);  // without a start: now - 0
    EXPECT_EQ(u.node(1).ticks, 1000u);
    EXPECT_EQ(u.startNode(0), 0);
    w.timebase.SetCounter(1500);
    EXPECT_EQ(u.stopNode(0), 0);
    EXPECT_EQ(u.node(0).ticks, 500u);
    EXPECT_EQ(u.node(0).count, 1u);
    EXPECT_EQ(u.node(0).flags, 2u);  // used, no longer running
    EXPECT_EQ(u.current(), 0);
    EXPECT_EQ(u.startNode(20), -1);
    EXPECT_EQ(u.stopNode(0xFFFFFFFF), -1);
    EXPECT_TRUE(w.stops.empty());
  }
  // The inner scope has ended, so u has given its mutex back before this count.
  EXPECT_EQ(w.mutexesOut, 1);  // only the configuration driver's is still out
  CProfileUtility tooMany(names, 20);
  ASSERT_EQ(w.stops.size(), 1u);
  EXPECT_EQ(w.stops[0], "numNodes < kMaxNodeNum");
}

TEST(DurloCrc16Light, StepsLoweredToTheBuffer) {
  uint32_t words[16] = {};
  for (uint32_t i = 0; i < 16; ++i) words[i] = 0x11110000u * (i + 1) + i;
  // The stride counts words: 64 bytes are 16 words, so a stride of 8 allows 2 steps, words 0 and
  // 8. Their xor 0x88880008 folds its halves to 0x8880.
  struct Case {
    uint64_t bytes, steps;
    uint32_t stride;
    uint64_t stepsAfter;
    uint32_t crc;
  } cases[] = {
      {8, 512, 8, 0, 0},
      {64, 512, 8, 2, ((words[0] ^ words[8]) ^ ((words[0] ^ words[8]) >> 16)) & 0xFFFF},
      {64, 1, 1, 1, (words[0] ^ (words[0] >> 16)) & 0xFFFF},
      {64, 3, 0, 0, 0},                  // a stride of 0 samples nothing
      {64, ~uint64_t{0}, 4, 4, 0xFFFF & ((words[0] ^ words[4] ^ words[8] ^ words[12]) ^
                                         ((words[0] ^ words[4] ^ words[8] ^ words[12]) >> 16))},
      {3, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    // The call lowers steps in place to what fits the buffer, so each row passes a copy.
    uint64_t steps = c.steps;
    EXPECT_EQ(CRC16Light(words, c.bytes, steps, c.stride), c.crc) << c.bytes << " " << c.stride;
    EXPECT_EQ(steps, c.stepsAfter) << c.bytes << " " << c.stride;
  }
}

}  // namespace

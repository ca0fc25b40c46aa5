#include "durlo/debug_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "durlo_testing.h"

namespace {

_sEventInfo Ev(uint32_t tid, uint32_t nid, uint32_t kind, uint64_t ts, uint32_t prevQueue = 0) {
  return {tid | nid << 16 | kind << 24 | prevQueue << 28, ts};
}

struct Area {
  _sCNuvoStatsDataDbgEvent head{};
  uint8_t entries[20 * 8] = {};
  uint32_t Entry(uint32_t i, uint32_t word) const {
    uint32_t v;
    memcpy(&v, entries + 20 * i + 4 * word, 4);
    return v;
  }
};

class DebugEventsTest : public ::testing::Test {
 protected:
  durlo::testing::World world;
};

TEST_F(DebugEventsTest, StatisticsAreaKeepsItsOwnCapacity) {
  Area area;
  area.head.capacity = 3;
  NuvoDebugEvents log(6, 2, 0, &area.head, 3);
  area.head.capacity = 0xFFFFFFFF;  // the host rewrites it during the run
  area.head.written = 0x7FFFFFFF;
  const _sEventInfo events[] = {Ev(0, 6, 3, 10), Ev(0, 6, 10, 11), Ev(0, 6, 5, 20), Ev(1, 6, 3, 20), Ev(1, 6, 5, 30)};
  for (auto const& e : events) EXPECT_EQ(log.AddEntry(&e), 0u);
  EXPECT_EQ(area.head.written, 3u);
  EXPECT_EQ(area.head.seen, 5u);
  EXPECT_EQ(area.Entry(1, 2), 10u);  // kind of the second event
  EXPECT_EQ(area.Entry(2, 0), 0u);
  EXPECT_EQ(area.Entry(3, 0), 0u);  // nothing past the capacity
  EXPECT_EQ(log.eventCount(), 4u);
  EXPECT_EQ(log.kindCount(10), 1u);
  EXPECT_EQ(log.firstTd(5), 0u);
  EXPECT_EQ(log.firstTd(6), 0xFFFFFFFFu);
}

// Print types run up to 5 (network performance profiling); a higher one
// is a fault of the caller.
TEST_F(DebugEventsTest, PrintTypesRunUpToFive) {
  {
    NuvoDebugEvents log(6, 1, 5, nullptr, 0);
    EXPECT_TRUE(world.stops.empty());
  }
  NuvoDebugEvents log(6, 1, 6, nullptr, 0);
  ASSERT_EQ(world.stops.size(), 1u);
  EXPECT_EQ(world.stops[0], "printType <= NETWORK_PERF_PROFILING");
  world.stops.clear();
}

TEST_F(DebugEventsTest, EventsOutsideTheLogAreDroppedNotFatal) {
  NuvoDebugEvents log(6, 2, 0, nullptr, 0);
  struct Case {
    char const* name;
    _sEventInfo e;
    bool stored;
  } const cases[] = {
      {"start", Ev(0, 6, 3, 100), true},
      {"end at its start time", Ev(0, 6, 5, 100), true},
      {"task id past the TDs", Ev(2, 6, 3, 110), false},
      {"kind 14", Ev(0, 6, 14, 110), false},
      {"kind 15", Ev(1, 6, 15, 110), false},
      {"a late start", Ev(1, 6, 3, 200), true},
      {"an end before that start", Ev(1, 6, 5, 150), false},
  };
  for (auto const& c : cases) {
    const uint32_t before = log.eventCount();
    EXPECT_EQ(log.AddEntry(&c.e), 0u) << c.name;
    EXPECT_EQ(log.eventCount(), before + (c.stored ? 1 : 0)) << c.name;
  }
  EXPECT_EQ(log.dropped(), 4u);
  EXPECT_TRUE(world.stops.empty());
  EXPECT_NE(yomble::testing::Captured().find(
                "pEntry->timestamp >= pTasks[tdIndex].tsStart: end of task 1 before its start, dropped"),
            std::string::npos);
  // 8 x 2 start, end and switch events at most.
  for (int i = 0; i < 20; ++i) {
    const _sEventInfo e = Ev(1, 6, 6, 300 + i, 5);
    log.AddEntry(&e);
  }
  EXPECT_EQ(log.eventCount(), 16u);
}

TEST_F(DebugEventsTest, OtherNetworksWaitInTheStash) {
  const uint32_t stashed = NuvoDebugEvents::Stashed();
  NuvoDebugEvents six(6, 1, 0, nullptr, 0);
  const _sEventInfo seven[] = {Ev(0, 7, 3, 5), Ev(0, 7, 5, 9), Ev(0, 8, 3, 1)};
  for (auto const& e : seven) EXPECT_EQ(six.AddEntry(&e), 0u);
  EXPECT_EQ(six.eventCount(), 0u);
  EXPECT_EQ(NuvoDebugEvents::Stashed(), stashed + 3);
  NuvoDebugEvents log7(7, 1, 0, nullptr, 0);
  log7.Done(0);
  EXPECT_EQ(log7.eventCount(), 2u);
  EXPECT_EQ(NuvoDebugEvents::Stashed(), stashed + 1);  // network 8's stays
  NuvoDebugEvents log8(8, 1, 0, nullptr, 0);
  log8.CheckStash();
  EXPECT_EQ(NuvoDebugEvents::Stashed(), stashed);
  // A full stash drops.
  for (uint32_t i = 0; i < 1024; ++i) {
    const _sEventInfo e = Ev(0, 9, 3, i);
    ASSERT_EQ(six.AddEntry(&e), 0u);
  }
  const _sEventInfo more = Ev(0, 9, 3, 2000);
  EXPECT_EQ(six.AddEntry(&more), 0xFFFFFFFFu);
  NuvoDebugEvents log9(9, 1, 0, nullptr, 0);
  log9.CheckStash();  // 8 of 1,024 fit the log, the rest are dropped and their nodes given back
  EXPECT_EQ(log9.eventCount(), 8u);
  EXPECT_EQ(NuvoDebugEvents::Stashed(), stashed);
}

TEST_F(DebugEventsTest, ReportsAtTheEnd) {
  NuvoDebugEvents log(3, 3, 3, nullptr, 0);
  const _sEventInfo events[] = {Ev(0, 3, 3, 24), Ev(0, 3, 5, 48), Ev(1, 3, 3, 48), Ev(2, 3, 6, 60, 2),
                                Ev(2, 3, 3, 60), Ev(2, 3, 5, 96)};
  for (auto const& e : events) log.AddEntry(&e);
  yomble::testing::Clear();
  log.Print(3);
  std::string const out = yomble::testing::Captured();
  EXPECT_NE(out.find("Net performance stats for 3 TDs\n    TDs,      End,  Time(in us)\n"), std::string::npos);
  const size_t incomplete = out.find("Profilng incomplete for task 1");
  ASSERT_NE(incomplete, std::string::npos);
  EXPECT_LT(incomplete, out.find("TD[    1]"));
  EXPECT_NE(out.find("TD[    0],         48,    1\n"), std::string::npos);
  EXPECT_NE(out.find("Total time: 72 ticks, 3 us \n"), std::string::npos);
  yomble::testing::Clear();
  log.Print(4);
  EXPECT_NE(yomble::testing::Captured().find("TaskSwitchEvent to TD[    2] (nTd 3),         60\n"), std::string::npos);
  EXPECT_NE(yomble::testing::Captured().find("TaskSwitchStat: 1 times for Net 3\n"), std::string::npos);
  yomble::testing::Clear();
  log.Print(5);
  EXPECT_EQ(yomble::testing::Captured(),
            "Net ID : 3\n"
            "Net performance stats for 3 TDs\n"
            " TID         Event       Ticks\n--------------------------------------------\n"
            "     0         Start              24\n"
            "     2           End              96\n"
            "******** Total time: 72 ticks, 3 us ********\n");
  yomble::testing::Clear();
  log.Print(2);
  EXPECT_NE(yomble::testing::Captured().find("\n******** Total time: 72 ticks, 3 us ********\n\n"), std::string::npos);
  NuvoDebugEvents empty(4, 1, 1, nullptr, 0);
  yomble::testing::Clear();
  empty.Done(1);
  EXPECT_NE(yomble::testing::Captured().find("No Event Received yet!"), std::string::npos);
}

// The event list sorts by the whole event word and the whole time: a
// switch from queue 9 (bit 31 of its word) comes after a start and an
// end, and times more than 2^31 ticks apart keep their order.
TEST_F(DebugEventsTest, SortsWholeWordsAndTimes) {
  NuvoDebugEvents log(3, 2, 1, nullptr, 0);
  const _sEventInfo events[] = {Ev(1, 3, 6, 0x90000010, 9), Ev(0, 3, 5, 20), Ev(0, 3, 3, 10)};
  for (auto const& e : events) log.AddEntry(&e);
  yomble::testing::Clear();
  log.Print(1);
  EXPECT_EQ(yomble::testing::Captured(),
            "Net ID : 3\n"
            " TID         Event           Tick\n---------------------------------------\n"
            "     0       Start            10\n"
            "     0         End            20\n"
            "     1      Switch     2415919120\n");
  yomble::testing::Clear();
  log.Print(2);
  std::string const out = yomble::testing::Captured();
  const size_t end = out.find("     0           End              20\n");
  ASSERT_NE(end, std::string::npos) << out;
  EXPECT_LT(out.find("     0         Start              10\n"), end) << out;
  const size_t sw = out.find("     1        Switch       2415919120\n");
  ASSERT_NE(sw, std::string::npos) << out;
  EXPECT_LT(end, sw) << out;
}

// A task switch to a TD does not make it ended, and an end does not make
// it switched to.
TEST_F(DebugEventsTest, SwitchedAndEndedAreTwoMarks) {
  NuvoDebugEvents log(3, 3, 3, nullptr, 0);
  const _sEventInfo events[] = {Ev(0, 3, 3, 10), Ev(0, 3, 5, 20), Ev(1, 3, 6, 30, 1), Ev(1, 3, 3, 30),
                                Ev(2, 3, 3, 40), Ev(2, 3, 5, 50)};
  for (auto const& e : events) log.AddEntry(&e);
  yomble::testing::Clear();
  log.Print(3);
  EXPECT_NE(yomble::testing::Captured().find("Profilng incomplete for task 1"), std::string::npos);
  EXPECT_EQ(yomble::testing::Captured().find("Profilng incomplete for task 0"), std::string::npos);
  EXPECT_EQ(yomble::testing::Captured().find("Profilng incomplete for task 2"), std::string::npos);
  yomble::testing::Clear();
  log.Print(4);
  EXPECT_EQ(yomble::testing::Captured(),
            "TaskSwitchEvent to TD[    1] (nTd 3),         30\n"
            "TaskSwitchStat: 1 times for Net 3\n");
}

// Print type 0 prints nothing, not even the line of an empty log.
TEST_F(DebugEventsTest, PrintTypeZeroPrintsNothing) {
  NuvoDebugEvents log(4, 1, 0, nullptr, 0);
  yomble::testing::Clear();
  log.Print(0);
  log.Help();
  EXPECT_EQ(yomble::testing::Captured(), "");
  log.Print(3);
  EXPECT_NE(yomble::testing::Captured().find("No Event Received yet!"), std::string::npos);
}

}  // namespace

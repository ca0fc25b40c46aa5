// The log, trace, event and statistics rings.
#include <algorithm>
#include <functional>

#include "fixture.h"

namespace gfx::test {
namespace {

using W = host::gfx::World;

TEST_F(Gfx, LogRingHolds255LinesThenCountsDrops) {
  ASSERT_TRUE(Boot());
  Lines();
  port->doorbells = 0;
  port->context = 3;
  for (int i = 0; i < 256; ++i) fw->Log("line %d", i);
  EXPECT_EQ(port->doorbells, 255u);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 255u);
  EXPECT_EQ(lines.front(), "log 3 #0: line 0");
  EXPECT_EQ(lines.back(), "log 3 #254: line 254");
  fw->Log("after");
  EXPECT_EQ(Lines().back(), "log 3 #256: after");  // #255 was dropped
  // Lines longer than a record are cut at 199 characters.
  fw->Log("%s", std::string(300, 'x').c_str());
  EXPECT_EQ(Lines().back(), "log 3 #257: " + std::string(199, 'x'));
}

TEST_F(Gfx, TraceRingWaitsThenDropsAndReports) {
  ASSERT_TRUE(Boot());
  world->HoldTrace(true);
  // Arguments 0, 3 and 4 set, so the report written over record 0 shows its own zeros.
  for (int i = 0; i < 255; ++i) fw->PostTrace(0x400, 7, i, 0, 8, 9);
  EXPECT_EQ(world->WriteIndex(0x60), 255u);
  const uint64_t before = port->now;
  port->doorbells = 0;
  fw->PostTrace(0x400, 0, 255, 0, 0, 0);  // waits 264000 ticks, then drops
  EXPECT_GE(port->now - before, 264000u);
  EXPECT_EQ(port->doorbells, 1u);
  EXPECT_EQ(fw->dropped_traces(), 1u);
  const uint64_t t = port->now;
  fw->PostTrace(0x400, 0, 256, 0, 0, 0);  // counted at once
  EXPECT_EQ(port->now, t);
  EXPECT_EQ(fw->dropped_traces(), 2u);
  // One free entry holds the record but not the report that must follow it.
  uint8_t* control = world->At(W::Get<uint64_t>(world->root(), 0x60));
  W::Set<uint32_t>(control, 0, 1);
  fw->PostTrace(0x400, 0, 257, 0, 0, 0);
  EXPECT_EQ(fw->dropped_traces(), 3u);
  EXPECT_EQ(world->WriteIndex(0x60), 255u);
  // The host frees two entries: the next record and the report go in.
  W::Set<uint32_t>(control, 0, 2);
  port->now += 500;
  fw->PostTrace(0x400, 0, 258, 0, 0, 0);
  EXPECT_EQ(fw->dropped_traces(), 0u);
  EXPECT_EQ(world->WriteIndex(0x60), 1u);
  const uint8_t* records = world->At(W::Get<uint64_t>(world->root(), 0x68));
  EXPECT_EQ(W::Get<uint32_t>(records + 255 * 56, 0), 5u);  // the kind of a trace record
  EXPECT_EQ(W::Get<uint64_t>(records + 255 * 56, 0xc), 258u);
  const uint8_t* report = records;
  EXPECT_EQ(W::Get<uint32_t>(report, 0), 5u);
  EXPECT_EQ(W::Get<uint32_t>(report, 0x2c) & 0xffffff, 0x11Cu);
  EXPECT_EQ(W::Get<uint64_t>(report, 0xc), 3u);
  EXPECT_EQ(W::Get<uint64_t>(report, 0x14), port->now - t);
  EXPECT_EQ(W::Get<uint64_t>(report, 0x1c), 0u);
  EXPECT_EQ(W::Get<uint64_t>(report, 0x24), 0u);
  EXPECT_EQ(W::Get<uint32_t>(report, 0x30), 0u);
}

// Each field of a trace record at its offset: the firmware time (timebase
// plus the configured offset), arguments 1 to 4, the 24-bit code with the
// caller's context above it, argument 0; one record per context.
TEST_F(Gfx, ATraceRecordHoldsItsFieldsAndContext) {
  W::Set<uint64_t>(world->config(), 0x5d0, 0x123400000000ull);
  ASSERT_TRUE(Boot());
  world->HoldTrace(true);
  for (uint32_t ctx = 0; ctx < 6; ++ctx) {
    port->context = ctx;
    port->now += 10;
    fw->PostTrace(0xff120405, 0xabcd0000 + ctx, 0x1111, 0x2222, 0x3333, 0x4444);  // high code bits are not kept
  }
  ASSERT_EQ(world->WriteIndex(0x60), 6u);
  const uint8_t* records = world->At(W::Get<uint64_t>(world->root(), 0x68));
  for (uint32_t ctx = 0; ctx < 6; ++ctx) {
    SCOPED_TRACE(ctx);
    const uint8_t* rec = records + ctx * 56;
    EXPECT_EQ(W::Get<uint32_t>(rec, 0), 5u);
    EXPECT_EQ(W::Get<uint64_t>(rec, 4), 0x123400000000ull + port->now - 10 * (5 - ctx));
    EXPECT_EQ(W::Get<uint64_t>(rec, 0xc), 0x1111u);
    EXPECT_EQ(W::Get<uint64_t>(rec, 0x14), 0x2222u);
    EXPECT_EQ(W::Get<uint64_t>(rec, 0x1c), 0x3333u);
    EXPECT_EQ(W::Get<uint64_t>(rec, 0x24), 0x4444u);
    EXPECT_EQ(W::Get<uint32_t>(rec, 0x2c), ctx << 24 | 0x120405);
    EXPECT_EQ(W::Get<uint32_t>(rec, 0x30), 0xabcd0000 + ctx);
  }
}

TEST_F(Gfx, TraceInInterruptContextNeverWaitsOrCounts) {
  ASSERT_TRUE(Boot());
  world->HoldTrace(true);
  port->masked = true;
  port->context = 5;
  port->lock_status = 1;  // a thread holds the ring's lock
  fw->PostTrace(0x400, 0, 1, 0, 0, 0);
  EXPECT_EQ(world->WriteIndex(0x60), 0u);
  port->lock_status = 0;
  for (int i = 0; i < 300; ++i) fw->PostTrace(0x400, 0, i, 0, 0, 0);
  EXPECT_EQ(world->WriteIndex(0x60), 255u);
  EXPECT_EQ(fw->dropped_traces(), 0u);
  EXPECT_EQ(port->now, 1000u);
}

TEST_F(Gfx, TraceDoorbellRules) {
  ASSERT_TRUE(Boot());
  world->HoldTrace(true);
  port->doorbells = 0;
  for (int i = 0; i < 190; ++i) fw->PostTrace(0x400, 0, i, 0, 0, 0);
  EXPECT_EQ(port->doorbells, 0u);  // 64 or more entries still free
  fw->PostTrace(0x201, 0, 0, 0, 0, 0);  // forced
  EXPECT_EQ(port->doorbells, 1u);
  fw->PostTrace(0x201, 0, 0, 0, 0, 0);  // once per host read index
  EXPECT_EQ(port->doorbells, 1u);
  fw->PostTrace(0x201, 0, 1, 0, 0, 0);  // argument 1 not 0: not forced, ring has room
  EXPECT_EQ(port->doorbells, 1u);
  for (int i = 0; i < 2; ++i) fw->PostTrace(0x400, 0, i, 0, 0, 0);  // 194 written: fewer than 64 free
  EXPECT_EQ(port->doorbells, 1u);  // the host has not read since the last
  uint8_t* control = world->At(W::Get<uint64_t>(world->root(), 0x60));
  W::Set<uint32_t>(control, 0, 1);
  fw->PostTrace(0x400, 0, 0, 0, 0, 0);
  EXPECT_EQ(port->doorbells, 2u);
  // The host reads up to 100, so 64 or more entries are free again: code
  // 0x200 with argument 1 = 0 is forced too.
  W::Set<uint32_t>(control, 0, 100);
  fw->PostTrace(0x200, 0, 0, 0, 0, 0);
  EXPECT_EQ(port->doorbells, 3u);
  // A record that rings nothing forgets the read index of the last
  // doorbell, so a forced one at the same read index rings again.
  fw->PostTrace(0x400, 0, 0, 0, 0, 0);
  EXPECT_EQ(port->doorbells, 3u);
  fw->PostTrace(0x200, 0, 0, 0, 0, 0);
  EXPECT_EQ(port->doorbells, 4u);
}

TEST_F(Gfx, StatisticsRecordsDoorbellsAndFullRing) {
  ASSERT_TRUE(Boot());
  Lines();
  world->HoldStats(true);
  uint8_t* control = world->At(W::Get<uint64_t>(world->root(), 0x70));
  const uint8_t* records = world->At(W::Get<uint64_t>(world->root(), 0x78));
  const uint64_t args[6] = {1, 2, 3, 4, 5, 6};
  // Field layouts by type.
  struct Case {
    uint32_t type;
    std::vector<std::pair<uint64_t, uint64_t>> fields;  // offset, u32 value (u64 where marked by offset 4/0x1c)
  };
  const Case cases[] = {{0, {{0x1c, 1}, {0x4, 0}}},
                        {1, {{0xc, 1}, {0x10, 2}, {0x14, 3}, {0x18, 4}, {0x4, 5}}},
                        {2, {{0x4, 1}, {0xc, 0}}},
                        {6, {{0x14, 1}, {0x18, 2}}},
                        {10, {{0xc, 1}, {0x10, 2}, {0x14, 3}, {0x18, 4}, {0x4, 0}}},
                        {5, {{0x18, 1}}},
                        {7, {{0x14, 1}, {0x18, 2}}},
                        {9, {{0x4, 1}, {0x8, 2}, {0xc, 3}, {0x10, 4}, {0x14, 5}, {0x18, 6}}},
                        {12, {{0xc, 1}, {0x4, 2}}},
                        {20, {{0x4, 0}, {0xc, 0}}}};
  for (const Case& c : cases) {
    const uint32_t w = world->WriteIndex(0x70);
    fw->StatisticsWrite(c.type, 6, args);
    const uint8_t* r = records + w * 40;
    EXPECT_EQ(W::Get<uint32_t>(r, 0), c.type);
    for (auto [o, v] : c.fields) EXPECT_EQ(W::Get<uint32_t>(r, o), v) << c.type << " +" << o;
  }
  // Doorbells: none with 64 or more free, then once until the host reads.
  W::Set<uint32_t>(control, 0, 10);
  W::Set<uint32_t>(control, 0x10, 199);
  port->doorbells = 0;
  fw->StatisticsWrite(2, 1, args);  // write index 200
  EXPECT_EQ(port->doorbells, 0u);
  W::Set<uint32_t>(control, 0x10, 249);
  fw->StatisticsWrite(2, 1, args);  // 250
  fw->StatisticsWrite(2, 1, args);
  EXPECT_EQ(port->doorbells, 1u);
  // A type-1 record with +0x18 = 0 rings even with room.
  W::Set<uint32_t>(control, 0, 0);
  W::Set<uint32_t>(control, 0x10, 0);
  const uint64_t zero[5] = {1, 2, 3, 0, 0};
  fw->StatisticsWrite(1, 5, zero);
  EXPECT_EQ(port->doorbells, 2u);
  // A full ring: one doorbell, one warning per boot, the record dropped.
  W::Set<uint32_t>(control, 0, 5);
  W::Set<uint32_t>(control, 0x10, 4);
  for (int i = 0; i < 3; ++i) fw->StatisticsWrite(2, 1, args);
  EXPECT_EQ(W::Get<uint32_t>(control, 0x10), 4u);
  EXPECT_EQ(port->doorbells, 2u + 3u + 1u);  // each try's doorbell, the warning line's
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARNING: Waiting for space to add statistics!"), std::string::npos);
}

TEST_F(Gfx, UtilisationPercentages) {
  ASSERT_TRUE(Boot());
  Lines();
  // All idle since boot: 0 % busy. Then a window of 0 gives 100 %.
  port->now += 120;
  fw->UtilisationSample();
  fw->UtilisationSample();
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "statistics 4: 0% 0% 0% 0%");
  EXPECT_EQ(lines[1], "statistics 4: 100% 100% 100% 100%");
}

// Closing idle periods: a data master with jobs in flight ends its idle
// period (and the all-idle one) and wakes the interrupt thread (event 8);
// without jobs in flight nothing changes. 30 idle ticks of a 120-tick
// window are 75 % busy.
TEST_F(Gfx, IdlePeriodsCloseForDataMastersWithJobsInFlight) {
  ASSERT_TRUE(Boot());
  Lines();
  static constexpr uint64_t kTable[3] = {0xfbc, 0xea4, 0xde8};
  auto in_flight = [&](uint32_t dm, uint32_t jobs) { W::Set<uint32_t>(world->dm_record(dm) + kTable[dm] + 0x1c4, 0, jobs); };
  port->now += 30;
  port->posts[static_cast<int>(Thread::kInterrupt)] = 0;
  fw->EndIdlePeriods();  // no jobs anywhere
  EXPECT_EQ(port->posts[static_cast<int>(Thread::kInterrupt)], 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fw->idle_record(i).idle, 1u) << i;
  in_flight(1, 2);
  fw->EndIdlePeriods();
  EXPECT_EQ(port->posts[static_cast<int>(Thread::kInterrupt)], 0x8u);
  EXPECT_EQ(fw->idle_record(0).idle, 1u);
  EXPECT_EQ(fw->idle_record(1).idle, 0u);
  EXPECT_EQ(fw->idle_record(1).total, 30u);
  EXPECT_EQ(fw->idle_record(2).idle, 1u);
  EXPECT_EQ(fw->idle_record(3).idle, 0u);
  EXPECT_EQ(fw->idle_record(3).total, 30u);
  in_flight(1, 0);
  port->now += 90;
  fw->UtilisationSample();
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "statistics 4: 0% 75% 0% 75%");
}

// A writer with interrupts masked that finds the ring's lock owned drops
// its statistics record: nothing written, the owner's lock left held.
TEST_F(Gfx, StatisticsFromMaskedCodeAreDroppedWhileTheLockIsOwned) {
  ASSERT_TRUE(Boot());
  Lines();
  const uint64_t args[1] = {7};
  const uint32_t w = world->WriteIndex(0x70);
  port->masked = true;
  port->lock_status = 1;
  const uint32_t gives = port->gives;
  fw->StatisticsWrite(2, 1, args);
  EXPECT_EQ(world->WriteIndex(0x70), w);
  EXPECT_EQ(port->gives, gives);
  port->masked = false;
  port->lock_status = 0;
  fw->StatisticsWrite(2, 1, args);
  EXPECT_EQ(world->WriteIndex(0x70), (w + 1) & 0xff);
}

TEST_F(Gfx, EventFromMaskedCodeWaitsForTheLockOwnersNextPost) {
  ASSERT_TRUE(Boot());
  Lines();
  port->masked = true;
  port->lock_status = 1;  // a thread holds the ring's lock
  uint8_t first[56] = {8}, second[56] = {1};
  EXPECT_TRUE(fw->PostMessage(first));
  EXPECT_EQ(EventWrite(), 0u);  // not written without the lock
  port->masked = false;
  port->lock_status = 0;
  EXPECT_TRUE(fw->PostMessage(second));
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "event 8 host action: 0 0 value 0x0");  // in order
  EXPECT_EQ(lines[1], "event 1 stamps: mask 0x0:0x0");
}

// Any thread's release of the ring's lock posts what masked code left
// behind: a trace or a statistics record, not only the next event.
TEST_F(Gfx, EventFromMaskedCodeIsPostedWhenAThreadReleasesTheLock) {
  const uint64_t args[1] = {7};
  struct Case {
    const char* name;
    std::function<void(Firmware*)> release;
  } cases[] = {
      {"trace", [](Firmware* f) { f->PostTrace(0x400, 0, 0, 0, 0, 0); }},
      {"statistics", [&](Firmware* f) { f->StatisticsWrite(2, 1, args); }},
  };
  ASSERT_TRUE(Boot());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines();
    const uint32_t w = EventWrite();
    port->masked = true;
    port->lock_status = 1;  // a thread holds the ring's lock
    uint8_t record[56] = {8};
    EXPECT_TRUE(fw->PostMessage(record));
    EXPECT_EQ(EventWrite(), w);
    port->masked = false;
    port->lock_status = 0;
    c.release(fw.get());
    EXPECT_EQ(EventWrite(), (w + 1) & 0xff);
    const auto lines = Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "event 8 host action: 0 0 value 0x0"), lines.end());
  }
}

TEST_F(Gfx, EventRingFullGivesUpOnlyForARecovery) {
  ASSERT_TRUE(Boot());
  world->HoldEvents(true);
  uint8_t record[56] = {1};
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(fw->PostMessage(record));
  int waits = 0;
  port->on_wait = [&] {
    if (++waits == 50) W::Set<uint32_t>(world->fault_block(), 4, 1);
  };
  EXPECT_FALSE(fw->PostMessage(record));
  EXPECT_EQ(waits, 50);
  EXPECT_EQ(EventWrite(), 255u);
}

}  // namespace
}  // namespace gfx::test

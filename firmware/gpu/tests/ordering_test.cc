// Ordering tables: channels linked and unlinked with their jobs, service
// charged, preemption for a strictly better priority only, time slicing
// by service, the compute self-check, and the usage counters.
#include <vector>

#include "fixture.h"

namespace gfx::test {
namespace {

using W = host::gfx::World;

class Ordering : public Gfx {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Boot());
    Lines();
  }
  // A job of `type` on a new channel of `priority`, started (not ended);
  // with `running` its stream runs on a lane and waits for the GPU, which
  // does not finish it.
  W::Channel Start(uint32_t type, uint32_t priority, uint32_t row, uint32_t mask = 0, uint64_t cost = 240,
                   bool running = false) {
    W::Channel ch = world->NewChannel(priority, 0x100 + row);
    W::Set<uint32_t>(world->At(ch.va), 0x30, mask);
    const uint64_t word = world->NewWord();
    const uint64_t item = world->NewWork(type, row, 0, 0, word);
    if (running) {
      const W::StreamJob job = world->JobStream(type, word, 9, 0xabc);
      world->UseStream(type, item, job.stream, job.bytes);
      port->gpu_runs = false;
    }
    static constexpr uint32_t kCost[4] = {0x588, 0x884, 0x608, 0x298};
    W::Set<uint64_t>(world->At(item), kCost[type], cost);
    world->Append(ch, item);
    const uint32_t dm = type == 0 ? 0 : type == 3 ? 2 : 1;
    world->PutWork(dm, ch.va, ch.write, row, dm);
    world->Publish(dm);
    Run(dm);
    if (running) fw->RunCommandStreams();
    return ch;
  }
  uint8_t* Table(uint32_t dm) {
    static constexpr uint64_t kAt[3] = {0xfbc, 0xea4, 0xde8};
    return world->dm_record(dm) + kAt[dm];
  }
};

TEST_F(Ordering, ChannelLeavesTheTableWithItsLastJobAndKeepsItsService) {
  W::Channel ch = Start(3, 2, 4);
  uint8_t* c = world->At(ch.va);
  EXPECT_EQ(W::Get<uint32_t>(c, 0x54), 1u);
  EXPECT_EQ(W::Get<uint32_t>(c, 0x98), 1u);
  EXPECT_EQ(W::Get<uint32_t>(Table(2), 0x1c4), 1u);
  EXPECT_EQ(W::Get<uint8_t>(Table(2), 0x1c8 + 2), 1u);
  EXPECT_EQ(W::Get<uint32_t>(Table(2), 0x1ac) & 1, 0u);  // slot 0 taken
  EXPECT_EQ(W::Get<uint32_t>(Table(2), 0x1b4), 0xfffffffeu);  // key 0 in use
  EndWork();
  EXPECT_EQ(W::Get<uint32_t>(Table(2), 0x1b4), 0xffffffffu);  // every key empty again
  EXPECT_EQ(W::Get<uint32_t>(c, 0x54), 0u);
  EXPECT_EQ(W::Get<uint32_t>(c, 0x8c), 33u);
  EXPECT_EQ(W::Get<uint32_t>(c, 0x98), 0u);
  EXPECT_EQ(W::Get<uint32_t>(c, 0x90), 1u);  // (240 + 12) / 24 = 10 ticks: one unit of service
  EXPECT_EQ(W::Get<uint32_t>(Table(2), 0x1c4), 0u);
  EXPECT_EQ(W::Get<uint32_t>(Table(2), 0x1ac) & 1, 1u);  // slot 0 free again
  EXPECT_EQ(W::Get<uint32_t>(Table(2), 0x100), 0x4003FFu);
  // Service saturates at 0x3FF.
  W::Channel big = Start(3, 2, 5, 0, 1ull << 30);
  EndWork();
  EXPECT_EQ(W::Get<uint32_t>(world->At(big.va), 0x90), 0x3FFu);
}

// The charge of a finished job is traced 0x502 with the channel, its
// priority in bits 24-25 and the data master in bits 16-23, the rate and
// the key's jobs in flight before the job is taken off.
TEST_F(Ordering, TheChargeIsTracedWithPriorityAndDataMaster) {
  W::Set<uint32_t>(world->host_control(), 0, 0xffffffff);
  struct Case {
    uint32_t type, priority, dm;
  };
  for (const Case& c : {Case{3, 2, 2}, Case{1, 1, 1}}) {
    SCOPED_TRACE(c.type);
    W::Channel ch = Start(c.type, c.priority, 6 + c.type);
    Lines();
    EndWork();
    char want[96];
    std::snprintf(want, sizeof want, "trace 0x502 ctx 1 (0x0, 0x%llx, 0x%x, 0xa, 0x1)",
                  static_cast<unsigned long long>(ch.va), c.priority << 24 | c.dm << 16);
    EXPECT_TRUE(Has(Lines(), want)) << want;
  }
}

// A table whose positions 0 to 30 are taken: the channel gets the last
// one, 31, and is linked and unlinked there like at any other.
TEST_F(Ordering, TheLastPositionHoldsAChannelLikeAnyOther) {
  W::Set<uint32_t>(Table(2), 0x1b0, 1u << 31);
  W::Channel ch = Start(3, 2, 4);
  uint8_t* c = world->At(ch.va);
  EXPECT_EQ(W::Get<uint32_t>(c, 0x8c), 31u);
  EXPECT_EQ(W::Get<uint32_t>(Table(2), 0x100) >> 12 & 0x3ff, 31u << 5 | 1);  // position 31, one job
  EndWork();
  EXPECT_EQ(W::Get<uint32_t>(c, 0x54), 0u);
  EXPECT_EQ(W::Get<uint32_t>(c, 0x8c), 33u);
  EXPECT_EQ(W::Get<uint32_t>(Table(2), 0x1b0), 1u << 31);
  EXPECT_EQ(W::Get<uint32_t>(Table(2), 0x100), 0x4003FFu);
}

// A full table links no more channels; the jobs of one it could not link
// still run, and their slots stay free in the table, which could not give
// them back when they end.
TEST_F(Ordering, AChannelAFullTableCannotLinkKeepsItsSlotsFree) {
  W::Set<uint32_t>(Table(2), 0x1b0, 0);
  for (uint32_t row : {4u, 5u}) {
    SCOPED_TRACE(row);
    W::Channel ch = Start(3, 2, row);
    EXPECT_TRUE(Has(Lines(), "Ordering table full: channel")) << row;
    EXPECT_EQ(W::Get<uint32_t>(world->At(ch.va), 0x54), 0u);
    EXPECT_EQ(W::Get<uint32_t>(Table(2), 0x1ac), 0xffffffffu);
    EXPECT_EQ(EndWork(), 1u);
    EXPECT_EQ(W::Get<uint32_t>(Table(2), 0x1ac), 0xffffffffu);
  }
}

TEST_F(Ordering, PreemptionOnlyForAStrictlyBetterPriority) {
  Start(1, 1, 4, 0, 240, true);
  EXPECT_EQ(fw->preemptions(), 0u);
  Start(1, 1, 5, 0xff00, 240, true);  // the same priority: no stop
  EXPECT_EQ(fw->preemptions(), 0u);
  Start(1, 0, 6, 0xff00, 240, true);  // better: the running job is stopped
  EXPECT_EQ(fw->preemptions(), 1u);
  EXPECT_EQ(fw->queue(0).hold, 0u);
  const auto lines = Lines();
  EXPECT_TRUE(Has(lines, "trace 0x407 ctx 1 (0x0, 0x0, 0x1, 0x0, 0x0)"));
  EXPECT_TRUE(Has(lines, "trace 0x407 ctx 1 (0x0, 0x0, 0x0, 0x0, 0x0)"));
}

// Two pixel channels of priority 1 with a job each; the first one's item
// costs `gap` units of service more than the other channel has had.
class TimeSlicing : public Ordering, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(TimeSlicing, MovesTheChannelBehindOnlyForAGapAbove21) {
  const uint64_t gap = GetParam();
  Start(1, 1, 4, 0, gap * 16, true);
  Start(1, 1, 5, 0, 0, true);
  W::Set<uint32_t>(Table(1), 0x1b8, 24);  // a multiple of 3 and 8, not of 64
  fw->OrderingRefresh(1);
  EXPECT_EQ(fw->preemptions(), gap > 21 ? 1u : 0u);
  if (gap > 21) {
    // The other channel's slot first, then the first channel's.
    EXPECT_EQ(fw->queue(0).slot_priority[1], 1u << 30 | 0);
    EXPECT_EQ(fw->queue(0).slot_priority[0], 1u << 30 | 1);
  }
  EXPECT_EQ(W::Get<uint32_t>(Table(1), 0x1b8), 25u);
}

INSTANTIATE_TEST_SUITE_P(Gaps, TimeSlicing, ::testing::Values(21u, 22u));

// The slot sequence runs up to 0x3FFFFFFE; the start that takes it past
// renumbers the slots in flight from 0, in table order, and stops the data
// master's lanes so the new numbers apply.
TEST_F(Ordering, ASlotSequencePast0x3FFFFFFERenumbersTheSlotsInFlight) {
  Start(1, 1, 4);
  W::Set<uint32_t>(Table(1), 0x1a8, 0x3FFFFFFD);
  Start(1, 1, 5);
  EXPECT_EQ(W::Get<uint32_t>(Table(1), 0x1a8), 0x3FFFFFFEu);
  EXPECT_EQ(fw->preemptions(), 0u);
  EXPECT_EQ(fw->queue(0).slot_priority[1], 1u << 30 | 0x3FFFFFFD);
  Start(1, 1, 6);
  EXPECT_EQ(fw->preemptions(), 1u);
  EXPECT_EQ(fw->queue(0).hold, 0u);
  EXPECT_EQ(fw->queue(0).slot_priority[0], 1u << 30 | 0);
  EXPECT_EQ(fw->queue(0).slot_priority[1], 1u << 30 | 1);
  EXPECT_EQ(fw->queue(0).slot_priority[2], 1u << 30 | 0x3FFFFFFE);  // numbered before the wrap
  EXPECT_EQ(W::Get<uint32_t>(Table(1), 0x1a8), 2u);
}

// A compute start checks for preemption only when the channel's priority
// mask covers every priority in flight, as a pixel start does.
TEST_F(Ordering, AComputeStartChecksPreemptionOnlyWithinItsMask) {
  Start(3, 2, 4);
  Start(3, 0, 5, 0);  // a better priority, but its mask names nothing in flight
  EXPECT_EQ(fw->preemptions(), 0u);
  Start(3, 0, 6, 0xff00ff);  // the mask covers what is in flight
  EXPECT_GE(fw->preemptions(), 1u);
}

TEST_F(Ordering, ComputeOfAWorsePriorityMakesRoomOnce) {
  Start(0, 0, 4);  // a vertex job of priority 0 in flight
  Start(3, 2, 5);
  EXPECT_EQ(fw->preemptions(), 1u);
  EXPECT_EQ(W::Get<uint32_t>(Table(2), 0x1dc), 1u);
  EXPECT_EQ(fw->queue(2).hold, 1u);
  Start(3, 2, 6);
  EXPECT_EQ(fw->preemptions(), 1u);
}

// The table's own steps on a channel of the pixel table: its key, its
// slot list and the position it holds.
class OrderingTable : public Ordering {
 protected:
  uint8_t* t = nullptr;
  void SetUp() override {
    Ordering::SetUp();
    t = FirmwareTest::Table(*fw, 1);
    ASSERT_EQ(t, Table(1));
  }
  uint8_t* Linked(uint32_t row, uint32_t saved = 0, uint32_t generation = 0, uint32_t priority = 1) {
    W::Channel ch = world->NewChannel(priority, 0x100 + row);
    uint8_t* c = world->At(ch.va);
    W::Set<uint32_t>(c, 0x90, saved);
    W::Set<uint32_t>(c, 0x94, generation);
    FirmwareTest::Insert(*fw, t, c);
    return c;
  }
  uint32_t Key(uint8_t* c) {
    const uint32_t pos = W::Get<uint32_t>(c, 0x8c);
    return pos < 32 ? W::Get<uint32_t>(t, 0x100 + 4 * W::Get<uint8_t>(t, 0x180 + pos)) : 0x4003FF;
  }
  uint32_t Link(uint32_t slot) { return W::Get<uint32_t>(t, 0x1a0 + 4 * (slot / 8)) >> 4 * (slot % 8) & 0xf; }
};

TEST_F(OrderingTable, AChannelWithJobsInFlightOrAlreadyLinkedIsNotLinkedAgain) {
  const uint32_t empty = W::Get<uint32_t>(t, 0x1b4), positions = W::Get<uint32_t>(t, 0x1b0);
  W::Channel busy = world->NewChannel(1, 0x104);
  uint8_t* b = world->At(busy.va);
  W::Set<uint32_t>(b, 0x98, 1);
  W::Set<uint32_t>(b, 0x8c, 33);
  FirmwareTest::Insert(*fw, t, b);
  EXPECT_EQ(W::Get<uint32_t>(b, 0x54), 0u);
  EXPECT_EQ(W::Get<uint32_t>(b, 0x8c), 33u);
  EXPECT_EQ(W::Get<uint32_t>(t, 0x1b4), empty);
  uint8_t* c = Linked(5);
  ASSERT_EQ(W::Get<uint32_t>(c, 0x54), 1u);
  const uint32_t once = W::Get<uint32_t>(t, 0x1b4);
  EXPECT_EQ(__builtin_popcount(empty & ~once), 1);
  FirmwareTest::Insert(*fw, t, c);
  EXPECT_EQ(W::Get<uint32_t>(t, 0x1b4), once);
  EXPECT_EQ(__builtin_popcount(positions & ~W::Get<uint32_t>(t, 0x1b0)), 1);
}

// Three jobs hold slots 5, 12 and 3: the list is taken off from its first
// slot, slot 12 being a slot like any other; after the last job the key's
// first slot is the list's end (12) and the queued channel stays linked
// until it is no longer queued.
TEST_F(OrderingTable, TheSlotListIsTakenOffFromItsFirstSlot) {
  uint8_t* c = Linked(4);
  const uint32_t free = W::Get<uint32_t>(t, 0x1ac);
  for (uint32_t slot : {5u, 12u, 3u}) FirmwareTest::SlotUsed(*fw, t, c, 1, slot);
  W::Set<uint32_t>(c, 0x98, 3);
  W::Set<uint32_t>(c, 0x78, 1);
  EXPECT_EQ(Key(c) >> 24, 3u << 4 | 5u);  // last 3, first 5
  EXPECT_EQ(Key(c) >> 12 & 0x1f, 3u);
  EXPECT_EQ(Link(5), 12u);
  EXPECT_EQ(Link(12), 3u);
  EXPECT_EQ(Link(3), 12u);
  EXPECT_EQ(W::Get<uint32_t>(t, 0x1ac), free & ~(1u << 5 | 1u << 12 | 1u << 3));
  struct Step {
    uint32_t freed, first, jobs;
  };
  for (const Step& s : {Step{5, 12, 2}, Step{12, 3, 1}, Step{3, 12, 0}}) {
    SCOPED_TRACE(s.freed);
    FirmwareTest::JobsDone(*fw, t, c, 1);
    EXPECT_EQ(W::Get<uint32_t>(t, 0x1ac) >> s.freed & 1, 1u);
    EXPECT_EQ(Key(c) >> 24 & 0xf, s.first);
    EXPECT_EQ(Key(c) >> 12 & 0x1f, s.jobs);
  }
  EXPECT_EQ(Link(3), 12u);
  EXPECT_EQ(W::Get<uint32_t>(t, 0x1ac), free);
  EXPECT_EQ(W::Get<uint32_t>(c, 0x54), 1u);  // still queued
  W::Set<uint32_t>(c, 0x78, 0);
  FirmwareTest::JobsDone(*fw, t, c, 0);
  EXPECT_EQ(W::Get<uint32_t>(c, 0x54), 0u);
  EXPECT_EQ(W::Get<uint32_t>(c, 0x8c), 33u);
}

// Every 64 ticks each linked channel's service goes into its total and
// restarts from 0, and the generation moves on: a channel whose saved
// service is of another generation is linked with none.
TEST_F(OrderingTable, EverySixtyFourTicksTheServiceIsFoldedIntoTheChannelsTotal) {
  const uint32_t generation = W::Get<uint32_t>(t, 0x1bc);
  uint8_t* a = Linked(4, 40, generation);
  EXPECT_EQ(Key(a) & 0x3ff, 40u);
  W::Set<uint32_t>(a, 0xa0, 7);
  W::Set<uint32_t>(t, 0x1b8, 32);  // not a multiple of 64: nothing folded
  fw->OrderingRefresh(1);
  EXPECT_EQ(Key(a) & 0x3ff, 40u);
  EXPECT_EQ(W::Get<uint32_t>(t, 0x1bc), generation);
  W::Set<uint32_t>(t, 0x1b8, 64);
  fw->OrderingRefresh(1);
  EXPECT_EQ(Key(a) & 0x3ff, 0u);
  EXPECT_EQ(W::Get<uint32_t>(a, 0xa0), 47u);
  EXPECT_EQ(W::Get<uint32_t>(a, 0x90), 0u);
  EXPECT_EQ(W::Get<uint32_t>(t, 0x1bc), 64u);
  EXPECT_EQ(W::Get<uint32_t>(t, 0x1c0), 0u);
  EXPECT_EQ(W::Get<uint32_t>(t, 0x1b8), 65u);
  uint8_t* b = Linked(5, 30, generation);
  EXPECT_EQ(W::Get<uint32_t>(b, 0x90), 0u);
  EXPECT_EQ(W::Get<uint32_t>(b, 0x94), 64u);
  EXPECT_EQ(Key(b) & 0x3ff, 0u);
  uint8_t* same = Linked(6, 30, 64);
  EXPECT_EQ(Key(same) & 0x3ff, 30u);
}

// The slot sequence runs out while the table waits to be sorted (the
// better channel linked after the worse): the slots are numbered in the
// sorted order, the better channel's first.
TEST_F(OrderingTable, SlotsAreRenumberedInTheSortedOrder) {
  uint8_t* worse = Linked(4, 0, 0, 2);
  uint8_t* better = Linked(5, 0, 0, 1);
  ASSERT_EQ(W::Get<uint32_t>(t, 0x1c0), 1u);  // sort pending
  FirmwareTest::SlotUsed(*fw, t, worse, 1, 0);
  FirmwareTest::SlotUsed(*fw, t, better, 1, 1);
  W::Set<uint32_t>(t, 0x1a8, 0x3FFFFFFE);
  FirmwareTest::SlotUsed(*fw, t, better, 1, 2);
  EXPECT_EQ(fw->preemptions(), 1u);
  EXPECT_EQ(W::Get<uint32_t>(t, 0x1c0), 0u);
  EXPECT_EQ(fw->queue(0).slot_priority[1], 1u << 30 | 0);
  EXPECT_EQ(fw->queue(0).slot_priority[0], 2u << 30 | 1);
  EXPECT_EQ(W::Get<uint32_t>(t, 0x1a8), 2u);
  EXPECT_EQ(Key(better) >> 12 & 0x1f, 2u);  // the new slot joins its list after
  EXPECT_EQ(Link(1), 2u);
}

// A table that carries its marker survives a power-up as it is; without
// the marker every field starts afresh.
TEST_F(OrderingTable, AResetLeavesAnInitialisedTableAsItIs) {
  uint8_t* c = Linked(4, 9);
  FirmwareTest::SlotUsed(*fw, t, c, 1, 6);
  W::Set<uint32_t>(t, 0x1b8, 17);
  const std::vector<uint8_t> before(t, t + 0x1e4);
  FirmwareTest::Reset(*fw, t);
  EXPECT_EQ(std::vector<uint8_t>(t, t + 0x1e4), before);
  W::Set<uint32_t>(t, 0x1e0, 0);
  FirmwareTest::Reset(*fw, t);
  EXPECT_EQ(W::Get<uint32_t>(t, 0x1e0), 0xABCDABCDu);
  for (uint64_t at : {0x1acu, 0x1b0u, 0x1b4u}) EXPECT_EQ(W::Get<uint32_t>(t, at), 0xffffffffu) << at;
  for (uint64_t at : {0x1a0u, 0x1a4u, 0x1a8u, 0x1b8u, 0x1bcu, 0x1c0u, 0x1c4u, 0x1c8u, 0x1d4u, 0x1d8u})
    EXPECT_EQ(W::Get<uint32_t>(t, at), 0u) << at;
  for (uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(W::Get<uint64_t>(t, 8 * i), 0u) << i;
    EXPECT_EQ(W::Get<uint32_t>(t, 0x100 + 4 * i), 0x4003FFu) << i;
    EXPECT_EQ(W::Get<uint8_t>(t, 0x180 + i), 32u) << i;
  }
}

TEST_F(Ordering, UsageCountersChargeTheLevel) {
  port->regs[0x10928] = 500;
  Start(3, 0, 4);
  EndWork();
  EXPECT_EQ(fw->usage(2, 0), 500u);
  port->regs[0x1ec08] = 100;
  Start(0, 0, 5);
  EndWork();
  EXPECT_EQ(fw->usage(0, 0), 200u);  // two vertex units
  EXPECT_EQ(port->regs[0x1ec00], 0x10938u | 1ull << 48);
}

}  // namespace
}  // namespace gfx::test

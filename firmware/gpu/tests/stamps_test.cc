// The stamp graph and the start of work: entries, barriers, parking, the
// slot publish, and completion through the published jobs' command streams.
#include <algorithm>
#include <sstream>

#include "fixture.h"

namespace gfx::test {
namespace {

using W = host::gfx::World;

class Work : public Gfx {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Boot());
    Lines();
  }
  // One work command of `type` on `ch`, announced on its data master's
  // queue, and a kick.
  uint64_t Submit(W::Channel& ch, uint32_t type, uint32_t row, uint32_t value, uint64_t group, uint64_t word,
                  bool kick = true) {
    const uint64_t w = world->NewWork(type, row, value, group, word);
    world->Append(ch, w);
    const uint32_t dm = type == 0 ? 0 : type == 3 ? 2 : 1;
    world->PutWork(dm, ch.va, ch.write, row, dm);
    world->Publish(dm);
    if (kick) Run(dm);
    return w;
  }
};

TEST_F(Work, ComputeJobPublishesRetiresAndReportsItsStamp) {
  W::Channel ch = world->NewChannel(1, 7);
  const uint64_t group = world->NewGroup(1, 1);
  const uint64_t word = world->NewWord();
  Submit(ch, 3, 70, 0x40, group, word);
  const HardwareQueue& q = fw->queue(2);
  EXPECT_EQ(q.active_slots, 1u);
  EXPECT_EQ(q.slot_priority[0] >> 30, 1u);
  EXPECT_EQ(port->Take(2) & 0x8, 0x8u);
  auto lines = Lines();
  EXPECT_TRUE(Has(lines, "trace 0x403 ctx 1 (0x0, 0x2, 0x0, 0xfffe, 0x0)"));
  EXPECT_EQ(fw->row(70).start, 65u);  // value 0x40: entry 64
  EXPECT_EQ(EndWork(), 1u);
  EXPECT_EQ(q.active_slots, 0u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(word), 0), 0x40u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(ch.info), 0), 1u);  // consumed index
  lines = Lines();
  EXPECT_TRUE(Has(lines, "event 1 stamps: mask 0x40:0x0"));  // index 70: bit 6 of the second u64
  EXPECT_EQ(fw->row(70).channel, nullptr);                    // fully retired: unbound
  EXPECT_EQ(W::Get<uint32_t>(world->At(group), 0x90), 0u);   // complete: unlinked
}

TEST_F(Work, HardBarrierParksUntilTheProducerIsBoundThenWaitsForItsEnd) {
  W::Channel consumer = world->NewChannel(0, 1);
  W::Channel producer = world->NewChannel(0, 2);
  const uint64_t pword = world->NewWord();
  // The consumer (row 2, entry 0) waits for entry 0 of row 1 (target 1).
  world->Append(consumer, world->NewBarrier(pword, 1, 1, 0, false));
  Submit(consumer, 1, 2, 0, 0, world->NewWord());
  EXPECT_TRUE(fw->parked_rows().Has(2));
  EXPECT_EQ(W::Get<uint32_t>(world->At(consumer.va), 0x20), 0u);  // read index left at the barrier
  EXPECT_EQ(fw->queue(0).active_slots, 0u);
  // The producer's channel arrives: the parked row is parsed again and
  // gets its edge; the producer starts, the consumer waits.
  Submit(producer, 3, 1, 1, 0, pword);
  EXPECT_FALSE(fw->parked_rows().Has(2));
  EXPECT_EQ(fw->queue(2).active_slots, 1u);
  EXPECT_EQ(fw->queue(0).active_slots, 0u);
  EXPECT_EQ(fw->free_dependency_words(), Firmware::kDependencyWords - 1);
  // The producer ends: the consumer is released and published.
  EndWork();
  EXPECT_EQ(fw->queue(0).active_slots, 1u);
  EXPECT_EQ(fw->free_dependency_words(), Firmware::kDependencyWords);  // freed at the producer's retire
  EndWork();
  EXPECT_EQ(fw->queue(0).active_slots, 0u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(consumer.info), 0), 2u);
}

TEST_F(Work, BarrierAlreadyReachedOnlyCounts) {
  W::Channel a = world->NewChannel(0, 1);
  world->Append(a, world->NewBarrier(world->NewWord(5), 5, 9, 0, false));
  Submit(a, 3, 4, 0, 0, world->NewWord());
  EXPECT_EQ(fw->queue(2).active_slots, 1u);
  EXPECT_EQ(fw->free_dependency_words(), Firmware::kDependencyWords);
  const uint8_t* e = world->At(a.entries);
  EXPECT_EQ((W::Get<uint32_t>(e, 8) >> 22) & 7, 1u);
}

TEST_F(Work, SoftBarrierRetriesUntilSatisfied) {
  W::Channel a = world->NewChannel(0, 1);
  const uint64_t word = world->NewWord(0);
  world->Append(a, world->NewBarrier(word, 1, 9, 0, true));
  Submit(a, 3, 4, 0, 0, world->NewWord(), false);
  fw->RunQueueGroup(2);
  EXPECT_EQ(fw->queue(2).active_slots, 0u);
  EXPECT_EQ(port->Take(0), 0x7u);  // the runner asked for another pass
  W::Set<uint32_t>(world->At(word), 0, 1);
  fw->RunQueueGroup(0);
  EXPECT_EQ(fw->queue(2).active_slots, 1u);
}

// The soft check walks back over attachments by their type alone: a 24-byte
// attachment that ends where the host's mapping ends is passed over, not
// taken for an unreadable command (which would stop the firmware).
TEST_F(Work, SoftBarrierCheckPassesOverAnAttachmentAtTheMappingsEnd) {
  W::Channel a = world->NewChannel(0, 1);
  const uint64_t word = world->NewWord(0);
  world->Append(a, world->NewBarrier(word, 1, 9, 0, true));
  // The world's span starts two 16 KB pages before the root block.
  const uint64_t attachment = world->root_va() - 2 * 0x4000 + W::kSize - 24;
  W::Set<uint32_t>(world->At(attachment), 0, 5);
  world->Append(a, attachment);
  Submit(a, 3, 4, 0, 0, world->NewWord(), false);
  fw->RunQueueGroup(2);
  EXPECT_TRUE(port->stops.empty());
  EXPECT_EQ(fw->queue(2).active_slots, 0u);
  EXPECT_EQ(port->Take(0), 0x7u);  // not yet satisfied: another pass asked for
  W::Set<uint32_t>(world->At(word), 0, 1);
  fw->RunQueueGroup(0);
  EXPECT_TRUE(port->stops.empty());
  EXPECT_EQ(fw->queue(2).active_slots, 1u);
  EXPECT_EQ(W::Get<uint64_t>(world->At(a.entries), 0x18), attachment);
}

TEST_F(Work, DependantsReleasedInListOrderOnce) {
  W::Channel producer = world->NewChannel(0, 1);
  const uint64_t pword = world->NewWord();
  Submit(producer, 3, 1, 1, 0, pword);
  std::vector<W::Channel> consumers;
  for (uint32_t i = 0; i < 3; ++i) {
    consumers.push_back(world->NewChannel(0, 10 + i));
    world->Append(consumers.back(), world->NewBarrier(pword, 1, 1, 0, false));
    Submit(consumers.back(), 0, 10 + i, 0, 0, world->NewWord());
  }
  EXPECT_EQ(fw->queue(1).active_slots, 0u);
  EndWork();
  // All three vertex entries published, each once.
  EXPECT_EQ(fw->queue(1).active_slots, 0x7u);
  EndWork();
  EXPECT_EQ(fw->queue(1).active_slots, 0u);
  for (const W::Channel& c : consumers) EXPECT_EQ(W::Get<uint32_t>(world->At(c.info), 0), 2u);
}

TEST_F(Work, HaltedPixelChannelAsksTheHostFirst) {
  W::Channel ch = world->NewChannel(0, 3);
  const uint64_t group = world->NewGroup(1, 1);
  const uint64_t word = world->NewWord();
  const uint64_t w = world->NewWork(1, 6, 5, group, word);
  uint8_t* item = world->At(w);
  W::Set<uint32_t>(item, 0x80c, 3);
  W::Set<uint32_t>(item, 0x818, 1);
  world->Append(ch, w);
  world->PutWork(1, ch.va, ch.write, 6, 1);
  world->Publish(1);
  Run(1);
  EndWork();
  auto lines = Lines();
  EXPECT_TRUE(Has(lines, "event 8 host action: 0 1 value 0x500000006"));
  EXPECT_EQ(W::Get<uint32_t>(world->At(ch.va), 0x80), 1u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(word), 0), 0u);
  // Still halted: nothing more.
  Run(0);
  EXPECT_FALSE(Has(Lines(), "event"));
  // The host clears the flag and kicks: the item completes.
  W::Set<uint32_t>(world->At(ch.va), 0x80, 0);
  Run(0);
  lines = Lines();
  EXPECT_TRUE(Has(lines, "event 1 stamps: mask 0x0:0x40"));
  EXPECT_TRUE(Has(lines, "statistics 5: pixels 3"));
}

// A row whose third pixel item halts its channel: the two before it
// complete and the consumed index moves past them only; the halted item
// keeps its ring slot until the host clears the flag and it completes.
TEST_F(Work, AHaltingItemKeepsItsRingSlotUntilItCompletes) {
  W::Channel ch = world->NewChannel(0, 3);
  const uint64_t a = world->NewWord(), b = world->NewWord(), c = world->NewWord();
  world->Append(ch, world->NewWork(1, 6, 1, world->NewGroup(1, 1), a, 0));
  world->Append(ch, world->NewWork(1, 6, 2, world->NewGroup(2, 1), b, 1));
  const uint64_t w = world->NewWork(1, 6, 3, world->NewGroup(3, 1), c, 2);
  W::Set<uint32_t>(world->At(w), 0x80c, 3);
  W::Set<uint32_t>(world->At(w), 0x818, 1);
  world->Append(ch, w);
  world->PutWork(1, ch.va, ch.write, 6, 1);
  world->Publish(1);
  Run(1);
  EndWork();
  EXPECT_EQ(W::Get<uint32_t>(world->At(ch.va), 0x80), 1u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(b), 0), 2u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(ch.info), 0), 2u);
  auto lines = Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "event 1 stamps: mask 0x0:0x40"), lines.end());
  W::Set<uint32_t>(world->At(ch.va), 0x80, 0);
  Run(0);
  EXPECT_EQ(W::Get<uint32_t>(world->At(c), 0), 3u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(ch.info), 0), 3u);
}

TEST_F(Work, NonSequentialStampStops) {
  W::Channel ch = world->NewChannel(0, 3);
  Submit(ch, 3, 8, 0, 0, world->NewWord());
  Submit(ch, 3, 8, 2, 0, world->NewWord());
  ASSERT_EQ(port->stops.size(), 1u);
  EXPECT_NE(port->stops[0].find("DAG: Non Sequential Stamp Updates seen entryIdx 0x2 roots.dag 0x1 stampIdx 0x8 stampValue 0x2"),
            std::string::npos);
}

// The highest stamp row, 127, is written and reported in the mask's last bit.
TEST_F(Work, TheLastStampRowIsWrittenAndReported) {
  W::Channel ch = world->NewChannel(1, 7);
  const uint64_t word = world->NewWord();
  Submit(ch, 3, 127, 0x40, world->NewGroup(1, 1), word);
  EXPECT_EQ(EndWork(), 1u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(word), 0), 0x40u);
  EXPECT_TRUE(Has(Lines(), "event 1 stamps: mask 0x8000000000000000:0x0"));
}

TEST_F(Work, GroupsOrderedBySequenceAcrossTheWrap) {
  W::Channel ch = world->NewChannel(0, 3);
  const uint64_t late = world->NewGroup(1, 1);
  const uint64_t early = world->NewGroup(0xfffffffe, 1);
  Submit(ch, 3, 8, 0, early, world->NewWord(), false);
  Submit(ch, 3, 8, 1, late, world->NewWord());
  EXPECT_EQ(W::Get<uint64_t>(world->At(ch.list), 0), early);
  EXPECT_EQ(W::Get<uint64_t>(world->At(early), 0x94), late);
  EXPECT_EQ(W::Get<uint64_t>(world->At(ch.list), 8), late + 0x94);
}

// A group goes behind the last one of a smaller sequence only: one of an
// equal sequence goes ahead of it.
TEST_F(Work, AGroupOfAnEqualSequenceGoesAheadOfIt) {
  W::Channel ch = world->NewChannel(0, 3);
  const uint64_t first = world->NewGroup(5, 1);
  const uint64_t second = world->NewGroup(5, 1);
  Submit(ch, 3, 8, 0, first, world->NewWord(), false);
  Submit(ch, 3, 8, 1, second, world->NewWord());
  EXPECT_EQ(W::Get<uint64_t>(world->At(ch.list), 0), second);
  EXPECT_EQ(W::Get<uint64_t>(world->At(second), 0x94), first);
  EXPECT_EQ(W::Get<uint64_t>(world->At(ch.list), 8), first + 0x94);
}

// A start synchronises its item's VM context first: the highest field of
// the generation word that changed picks the invalidation (bits 22-31 ->
// 4, bits 12-21 -> 2, bits 0-11 -> 1, with the context in bits 3 and up),
// written once and then the firmware's copy follows the host's; an
// unchanged word writes nothing.
TEST_F(Work, AStartInvalidatesItsContextByTheChangedGenerationField) {
  struct Case {
    const char* name;
    uint32_t context, generation, code;
  };
  const Case cases[] = {
      {"bits 22-31", 7, 0x00400000u, 4},
      {"bits 12-21", 8, 0x00001000u, 2},
      {"bits 0-11", 9, 0x00000001u, 1},
      {"all three: the highest wins", 10, 0x00401001u, 4},
      {"unchanged", 11, 0, 0},
  };
  uint8_t* generations = world->At(W::Get<uint64_t>(world->host_control(), 0x59e0));
  uint32_t row = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(fw->context_generation(c.context), 0u);
    W::Set<uint32_t>(generations, 4 * c.context, c.generation);
    W::Channel ch = world->NewChannel(0, row);
    const uint64_t item = world->NewWork(3, row, 0, 0, world->NewWord());
    W::Set<uint32_t>(world->At(item), 8, c.context);
    world->Append(ch, item);
    port->writes.clear();
    world->PutWork(2, ch.va, ch.write, row, 2);
    world->Publish(2);
    Run(2);
    std::vector<uint32_t> invalidations;
    for (const auto& [at, v] : port->writes)
      if (at == 0x17020u) invalidations.push_back(static_cast<uint32_t>(v));
    if (c.code == 0) {
      EXPECT_TRUE(invalidations.empty());
    } else {
      EXPECT_EQ(invalidations, std::vector<uint32_t>{c.code | c.context << 3});
    }
    EXPECT_EQ(fw->context_generation(c.context), c.generation);
    EXPECT_EQ(fw->queue(2).active_slots & 1u << (row - 30), 1u << (row - 30));
    ++row;
  }
}

TEST_F(Work, NoFreeSlotWaits) {
  W::Channel ch = world->NewChannel(0, 3);
  uint8_t* table = fw->root() != nullptr ? world->dm_record(2) + 0xde8 : nullptr;
  W::Set<uint32_t>(table, 0x1ac, 0);  // no slot allowed
  Submit(ch, 3, 8, 0, 0, world->NewWord());
  EXPECT_EQ(fw->queue(2).active_slots, 0u);
  EXPECT_TRUE(Has(Lines(), "trace 0x406"));
  W::Set<uint32_t>(table, 0x1ac, 0x4);
  Run(0);
  EXPECT_EQ(fw->queue(2).active_slots, 0x4u);
}

}  // namespace
}  // namespace gfx::test

namespace gfx::test {
namespace {

using W = host::gfx::World;

class Completion : public Gfx {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Boot());
    Lines();
  }
  uint64_t Job(uint32_t type, uint32_t row, uint32_t value, uint64_t group, uint64_t word) {
    W::Channel ch = world->NewChannel(0, row);
    const uint64_t item = world->NewWork(type, row, value, group, word);
    world->Append(ch, item);
    const uint32_t dm = type == 0 ? 0 : type == 3 ? 2 : 1;
    world->PutWork(dm, ch.va, ch.write, row, dm);
    world->Publish(dm);
    Run(dm);
    return item;
  }
};

TEST_F(Completion, SecondPixelFormTakesItsOwnFields) {
  const uint64_t group = world->NewGroup(1, 1);
  const uint64_t word = world->NewWord();
  const uint64_t item = Job(2, 9, 3, group, word);
  // The job block's command pointer is the item's +0x490.
  const uint8_t* slot = world->dm_record(1) + 0x28 + 0x50;
  EXPECT_EQ(W::Get<uint64_t>(slot, 8), W::Get<uint64_t>(world->At(item), 0x490));
  EndWork();
  EXPECT_EQ(W::Get<uint32_t>(world->At(word), 0), 3u);
  EXPECT_TRUE(Has(Lines(), "event 1 stamps: mask 0x0:0x200"));
}

// Each data master's retirement: the GPU cache flush names the group's
// sequence (its low six bits) and the last item's VM context, the stamp's
// trace is 10, 12 or 14, and the channel's time per item is the items'
// cost in units of 24, rounded to the nearest.
TEST_F(Completion, EachDataMasterFlushesTracesAndChargesItsStamps) {
  struct Case {
    uint32_t type, dm, context_at, cost_at;
    uint64_t cost;
    uint32_t per_item;
    const char* trace;
  };
  for (const Case& c : {Case{0, 0, 4, 0x588, 251, 10, "trace 0xa ctx"}, Case{1, 1, 4, 0x884, 252, 11, "trace 0xc ctx"},
                        Case{3, 2, 8, 0x298, 251, 10, "trace 0xe ctx"}}) {
    SCOPED_TRACE(c.type);
    W::Channel ch = world->NewChannel(0, 5);
    const uint64_t item = world->NewWork(c.type, 5, 9, world->NewGroup(0x45, 1), world->NewWord());
    world->Append(ch, item);
    world->PutWork(c.dm, ch.va, ch.write, 5, c.dm);
    world->Publish(c.dm);
    Run(c.dm);
    W::Set<uint32_t>(world->At(item), c.context_at, 0x123);
    W::Set<uint64_t>(world->At(item), c.cost_at, c.cost);
    Lines();
    port->writes.clear();
    EndWork();
    bool flushed = false;
    for (const auto& [r, v] : port->writes) flushed |= r == 0x18030 && v == 0x230a7000;
    EXPECT_TRUE(flushed);
    EXPECT_EQ(W::Get<uint32_t>(world->At(ch.va), 0x88), c.per_item);
    const auto lines = Lines();
    bool traced = false;
    for (const std::string& l : lines)
      traced |= l.rfind(c.trace, 0) == 0 && l.find("(0x0, 0x9, 0x5, 0x9, ") != std::string::npos;
    EXPECT_TRUE(traced);
  }
}

// Each work-item form links its own stamp bit, record and trace value into
// its data master's part of the group; the item's flags, its data master's
// count reaching the group's threshold, or the list's retire-all flag make
// the group due before it is complete, and the stamp's trace carries the
// item's trace argument (none in the second pixel form). Each item but one
// of the second pixel form counts in its data master's completed items.
TEST_F(Completion, EachItemFormLinksItsOwnFieldsIntoTheGroup) {
  struct Case {
    uint32_t type, dm, bit_at, flags_at, trace_at, record_at, pending_at, cost_at, counted;
  };
  for (const Case& c : {Case{0, 0, 0x574, 0x578, 0x57c, 0x55c, 0x24, 0x588, 0x20},
                        Case{1, 1, 0x858, 0x85c, 0x860, 0x840, 0x48, 0x884, 0x20},
                        Case{2, 1, 0x5cc, 0x5d0, 0, 0x5b4, 0x48, 0x608, 0},
                        Case{3, 2, 0x288, 0x28c, 0x290, 0x270, 0x6c, 0x298, 0xd50}}) {
    struct Due {
      uint32_t flags, threshold, all;
    };
    for (const Due& m : {Due{0, 0xffffffff, 0}, Due{4, 0xffffffff, 0}, Due{0, 1, 0}, Due{0, 0xffffffff, 1}}) {
      const bool due = m.flags != 0 || m.threshold == 1 || m.all != 0;
      SCOPED_TRACE(testing::Message() << c.type << " flags " << m.flags << " threshold " << m.threshold
                                      << " all " << m.all);
      W::Channel ch = world->NewChannel(0, 5);
      W::Set<uint32_t>(world->At(ch.list), 0x10, m.all);
      const uint64_t group = world->NewGroup(1, 2), word = world->NewWord();
      W::Set<uint32_t>(world->At(group), 0x10, m.threshold);
      const uint64_t item = world->NewWork(c.type, 5, 9, group, word, 2);
      W::Set<uint32_t>(world->At(item), c.flags_at, m.flags);
      if (c.trace_at != 0) W::Set<uint32_t>(world->At(item), c.trace_at, 0x77);
      W::Set<uint64_t>(world->At(item), c.cost_at, 251);
      world->Append(ch, item);
      world->PutWork(c.dm, ch.va, ch.write, 5, c.dm);
      world->Publish(c.dm);
      Run(c.dm);
      Lines();
      const uint32_t counter_at = c.counted != 0 ? c.counted : 0x20;  // the pixel counter, unchanged
      const uint32_t completed = W::Get<uint32_t>(world->dm_record(c.dm), counter_at);
      EndWork();
      EXPECT_EQ(W::Get<uint32_t>(world->dm_record(c.dm), counter_at), completed + (c.counted != 0));
      const auto lines = Lines();
      std::ostringstream linked;
      linked << "(0x0, 0x" << c.dm << ", 0x" << std::hex << group << ", 0x0, 0x9)";
      EXPECT_TRUE(Has(lines, linked.str()));
      EXPECT_EQ(W::Get<uint32_t>(world->At(ch.va), 0x88), 10u);
      const uint8_t* g = world->At(group);
      if (!due) {
        EXPECT_EQ(W::Get<uint32_t>(world->At(word), 0), 0u);
        EXPECT_EQ(W::Get<uint32_t>(g, c.pending_at), 4u);
        EXPECT_EQ(W::Get<uint64_t>(g, c.pending_at + 4 + 16), item + c.record_at);
      } else {
        EXPECT_EQ(W::Get<uint32_t>(world->At(word), 0), 9u);
        EXPECT_EQ(W::Get<uint32_t>(g, c.pending_at), 0u);
        EXPECT_TRUE(Has(lines, c.trace_at != 0 ? "(0x0, 0x9, 0x5, 0x9, 0x77)" : "(0x0, 0x9, 0x5, 0x9, 0x0)"));
        bool masked = false;  // trace 40: the mask's four words, stamp index 5 in the first
        for (const std::string& l : lines)
          masked |= l.rfind("trace 0x28 ctx", 0) == 0 && l.find("(0x0, 0x20, 0x0, 0x0, 0x0)") != std::string::npos;
        EXPECT_TRUE(masked);
      }
    }
  }
}

TEST_F(Completion, SkippedVertexItemTouchesNoGroup) {
  W::Channel ch = world->NewChannel(0, 1);
  const uint64_t group = world->NewGroup(1, 1);
  const uint64_t item = world->NewWork(0, 4, 0, group, world->NewWord());
  world->Append(ch, item);
  // The skip word (the vertex item's +0): nothing to run.
  W::Set<uint32_t>(world->At(item), 0, 0);
  world->PutWork(0, ch.va, ch.write, 4, 0);
  world->Publish(0);
  W::Set<uint32_t>(world->At(item), 0, 1);
  Run(0);
  EXPECT_EQ(fw->queue(1).active_slots, 0u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(group), 0x90), 0u);  // never linked
  EXPECT_EQ(W::Get<uint32_t>(world->At(ch.info), 0), 0u);
}

TEST_F(Completion, ThresholdRetiresStampsButKeepsTheGroupLinkedUntilComplete) {
  const uint64_t group = world->NewGroup(1, 3);
  W::Set<uint32_t>(world->At(group), 0x10, 2);  // retire after two pixel items
  const uint64_t a = world->NewWord(), b = world->NewWord();
  W::Channel ch = world->NewChannel(0, 1);
  world->Append(ch, world->NewWork(1, 6, 1, group, a, 0));
  world->Append(ch, world->NewWork(1, 6, 2, group, b, 1));
  world->PutWork(1, ch.va, ch.write, 6, 1);
  world->Publish(1);
  Run(1);
  EndWork();
  EXPECT_EQ(W::Get<uint32_t>(world->At(a), 0), 1u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(b), 0), 2u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(group), 0x90), 1u);     // still linked: 2 of 3 done
  EXPECT_EQ(W::Get<uint32_t>(world->At(group), 0x14 + 4), 0u);  // the PDM count cleared
}

TEST_F(Completion, FaultedGpuWritesNoStampsButReportsThem) {
  const uint64_t word = world->NewWord(7);
  Job(3, 70, 5, world->NewGroup(1, 1), word);
  W::Set<uint32_t>(world->fault_block(), 0, 2);
  // The runner does not dispatch on a faulted GPU; the retire pass runs as
  // the recovery's sweep runs it.
  fw->RunCommandStreams();
  FirmwareTest::Retire(*fw, 0, 2);
  EXPECT_EQ(W::Get<uint32_t>(world->At(word), 0), 7u);
  EXPECT_TRUE(Has(Lines(), "event 1 stamps: mask 0x40:0x0"));
}

TEST_F(Completion, TracesOffStillWriteStampsAndReport) {
  W::Set<uint32_t>(world->host_control(), 0, 0);
  fw->Reset();
  ASSERT_TRUE(Boot());
  Lines();
  const uint64_t word = world->NewWord();
  Job(3, 1, 9, world->NewGroup(1, 1), word);
  EndWork();
  EXPECT_EQ(W::Get<uint32_t>(world->At(word), 0), 9u);
  const auto lines = Lines();
  EXPECT_FALSE(Has(lines, "trace"));
  EXPECT_TRUE(Has(lines, "event 1 stamps: mask 0x0:0x2"));
}

// Trace bit 1 gates the group traces (linking, stamp linked, unlinking),
// trace bit 0 the stamp and mask traces.
TEST_F(Completion, GroupTracesFollowBitOneAndStampTracesBitZero) {
  for (const uint32_t mask : {1u, 2u}) {
    SCOPED_TRACE(mask);
    W::Set<uint32_t>(world->host_control(), 0, mask);
    fw->Reset();
    ASSERT_TRUE(Boot());
    Lines();
    Job(3, 1, 9, world->NewGroup(1, 1), world->NewWord());
    EndWork();
    const auto lines = Lines();
    auto traced = [&](const char* code) {
      for (const std::string& l : lines)
        if (l.rfind(code, 0) == 0) return true;
      return false;
    };
    for (const char* code : {"trace 0x109 ", "trace 0x10c ", "trace 0x10a ", "trace 0x10b ", "trace 0x10d "})
      EXPECT_EQ(traced(code), mask == 2) << code;
    for (const char* code : {"trace 0xe ", "trace 0x28 "}) EXPECT_EQ(traced(code), mask == 1) << code;
  }
}

TEST_F(Completion, OnlyPriorityThreeWorkIsBackgroundOnly) {
  uint8_t* power = world->At(W::Get<uint64_t>(world->root(), 0xe8));
  W::Channel low = world->NewChannel(3, 1);
  world->Append(low, world->NewWork(3, 1, 0, 0, world->NewWord()));
  world->PutWork(2, low.va, low.write, 1, 2);
  world->Publish(2);
  Run(2);
  EXPECT_EQ(W::Get<uint32_t>(power, 0x1088), 1u);
  port->now += 500;
  W::Channel high = world->NewChannel(0, 2);
  world->Append(high, world->NewWork(3, 2, 0, 0, world->NewWord()));
  world->PutWork(2, high.va, high.write, 2, 2);
  world->Publish(2);
  // The start ends the period (the preemption of the low job after it
  // waits for the firmware queue).
  const uint64_t started = port->now;
  Run(2);
  EXPECT_EQ(W::Get<uint32_t>(power, 0x1088), 0u);
  EXPECT_EQ(W::Get<uint64_t>(power, 0x10a4), started);
}

TEST_F(Completion, RestoredUtilisationIsClampedToAPercent) {
  uint8_t* util = world->At(W::Get<uint64_t>(world->root(), 0x7a8));
  W::Set<uint32_t>(util, 0, 1);
  for (uint32_t i = 0; i < 4; ++i) {
    uint8_t* r = util + (i < 3 ? 4 + 32 * i : 0x64);
    W::Set<uint64_t>(r, 0, 5000);   // more idle time than the window
    W::Set<uint64_t>(r, 8, 1000);   // idle since
    W::Set<uint64_t>(r, 16, 1000);  // window start
    W::Set<uint32_t>(r, 24, 1);
  }
  fw->Reset();
  ASSERT_TRUE(Boot());
  Lines();
  port->now = 1100;
  fw->UtilisationSample();
  EXPECT_TRUE(Has(Lines(), "statistics 4: 0% 0% 0% 0%"));
}

}  // namespace
}  // namespace gfx::test

namespace gfx::test {
namespace {

using W = host::gfx::World;

// A fragment entry waiting for its vertex entry gets a partial render
// launched ahead of it, once, and stays at the head of its row.
TEST_F(Completion, RestartLaunchPublishesAPartialRenderOnce) {
  W::Channel vertex = world->NewChannel(0, 1);
  W::Channel pixel = world->NewChannel(0, 2);
  const uint64_t vword = world->NewWord();
  world->Append(vertex, world->NewWork(0, 20, 1, 0, vword));
  world->PutWork(0, vertex.va, vertex.write, 20, 0);
  world->Publish(0);
  Run(0);
  world->Append(pixel, world->NewBarrier(vword, 1, 20, 0, false));
  const uint64_t item = world->NewWork(1, 21, 0, 0, world->NewWord());
  world->Append(pixel, item);
  world->PutWork(1, pixel.va, pixel.write, 21, 1);
  world->Publish(1);
  Run(1);
  EXPECT_EQ(fw->queue(1).active_slots, 1u);
  EXPECT_EQ(fw->queue(0).active_slots, 0u);
  uint8_t* entry = world->At(pixel.entries);
  EXPECT_EQ(W::Get<uint32_t>(entry, 0), 1u);
  uint16_t* restart = FirmwareTest::Restart(*fw);
  restart[2] = 21 << 7 | 0 | 0x4000;
  restart[10] = 20 << 7 | 1 | 0x4000;
  restart[5] = 99 << 7 | 0x4000;  // a row not bound: waits
  W::Set<uint32_t>(entry, 0xc, 0x80000000u);  // bit 31 is no part of the restart word and stays
  port->writes.clear();
  Run(0);
  EXPECT_EQ(fw->queue(0).active_slots, 1u);  // the partial render
  // The launch ends like any pixel start: with no pixel job in flight
  // before it, the data masters' arbitration weights are written again.
  bool weighed = false;
  for (const auto& [r, v] : port->writes) weighed |= r == 0x10918u;
  EXPECT_TRUE(weighed);
  EXPECT_EQ(W::Get<uint32_t>(entry, 0), 1u);  // its count given back
  EXPECT_EQ(W::Get<uint32_t>(entry, 0xc), 0x80000000u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(item), 0x808), 1u);
  EXPECT_EQ(W::Get<uint32_t>(world->dm_record(1), 0xd84 + 24 * 2), 1u);
  EXPECT_EQ(restart[2] & 0xC000, 0);
  EXPECT_EQ(restart[18], 20 << 7 | 1);
  EXPECT_FALSE(fw->ready_rows().Has(21));
  EXPECT_EQ(restart[5] & 0xC000, 0xC000);
  // Nothing more until the vertex entry ends.
  Run(0);
  EXPECT_EQ(fw->queue(0).active_slots, 1u);
  EXPECT_EQ(fw->row(21).start, 0u);
}

}  // namespace
}  // namespace gfx::test

namespace gfx::test {
namespace {

using W = host::gfx::World;

TEST_F(Completion, OccupiedSlotsArePublishedAgainAfterAReset) {
  const uint64_t item = Job(3, 4, 0, 0, world->NewWord());
  ASSERT_EQ(fw->queue(2).active_slots, 1u);
  // A fresh firmware (the job blocks are in host memory, initialised).
  fw->Reset();
  ASSERT_TRUE(Boot());
  const HardwareQueue& q = fw->queue(2);
  EXPECT_EQ(q.active_slots, 1u);
  const uint64_t command = W::Get<uint64_t>(world->At(item), 0x1e8);
  EXPECT_EQ(q.slots[0].start, command);
  EXPECT_EQ(q.slots[0].current, command);
  // Its slot is still taken: the next job gets slot 1.
  Job(3, 5, 0, 0, world->NewWord());
  EXPECT_EQ(fw->queue(2).active_slots, 3u);
}

// A slot published again takes the lane-mask word its channel's mask
// index selects, as its kick did, and narrows the channel's shared mask.
TEST_F(Completion, APublishedAgainSlotKeepsItsChannelsLaneMask) {
  W::Channel ch = world->NewChannel(0, 6);
  W::Set<uint32_t>(world->At(ch.va), 0x38, 1);  // the preferred lanes
  W::Set<uint32_t>(world->At(ch.va), 0x48, 7);
  const uint64_t item = world->NewWork(1, 6, 0, 0, world->NewWord());
  world->Append(ch, item);
  world->PutWork(1, ch.va, ch.write, 6, 1);
  world->Publish(1);
  Run(1);
  ASSERT_EQ(fw->queue(0).active_slots, 1u);
  EXPECT_EQ(fw->queue(0).slots[0].lane_mask, 4u);
  W::Set<uint32_t>(world->At(ch.va), 0x48, 7);
  fw->Reset();
  ASSERT_TRUE(Boot());
  const HardwareQueue& q = fw->queue(0);
  ASSERT_EQ(q.active_slots, 1u);
  EXPECT_EQ(q.slots[0].lane_mask, 4u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(ch.va), 0x48), 4u);
}

}  // namespace
}  // namespace gfx::test

// The progress check and recovery: the hang check's states by progress
// signature and time, the stall decision, the recovery with its report,
// handshake and held-back host messages, and the attribution of page
// faults by requestor; fault blocks the host got wrong.
#include "fixture.h"

namespace gfx::test {
namespace {

using W = host::gfx::World;

class Recovery : public Gfx {
 protected:
  void SetUp() override {
    W::Set<uint32_t>(world->config(), 0x328, 24000);  // progress timer 1 ms
    W::Set<uint32_t>(world->config(), 0x324, 1);      // main check every tick
    W::Set<uint32_t>(world->config(), 0x2fc, 1);      // hang detection
    ASSERT_TRUE(Boot());
    port->gpu_runs = false;
    port->regs[0x1EC08] = 5;  // the first reading differs from none
    const W::StreamJob job = world->JobStream(0, world->NewWord(), 0x77, 0xabc);
    W::Channel ch = world->NewChannel(1, 0x66);
    const uint64_t item = world->NewWork(0, 70, 1, world->NewGroup(1, 1), world->NewWord());
    world->UseStream(0, item, job.stream, job.bytes);
    world->Append(ch, item);
    world->PutWork(0, ch.va, ch.write, 70, 0);
    world->Publish(0);
    Run(0);
    fw->RunCommandStreams();
    ASSERT_EQ(fw->queue(1).waiting_lanes, 1u);
    ASSERT_TRUE(fw->LaneActive(0, 0));
    // The host acknowledges the recovery report as soon as it is asked.
    port->on_wait = [this] {
      if (W::Get<uint32_t>(world->map_queue(), 0x20) == 1) W::Set<uint32_t>(world->map_queue(), 0x30, 1);
    };
    Lines();
  }
  // Ten main checks: the vertex unit is judged once.
  void Checks(uint32_t n = 10) {
    for (uint32_t i = 0; i < n; ++i) fw->ProgressCheck();
  }
  uint32_t Mark() { return W::Get<uint32_t>(world->dm_record(0), 0xefc); }
  uint32_t Fault(uint64_t at) { return W::Get<uint32_t>(world->fault_block(), at); }
};

TEST_F(Recovery, TheHangCheckMarksAStalledUnitAndReportsEveryChange) {
  Checks(1);  // first readings: progressing
  EXPECT_EQ(Mark(), 0u);
  EXPECT_EQ(port->Take(1), 0u);
  Checks();  // frozen, a start 1000 ticks ago at most: no progress yet
  EXPECT_EQ(Mark(), 1u);
  EXPECT_EQ(port->Take(1), 0x2u);
  port->now += 24000;
  Checks();  // frozen for 1 ms with no start: stalled, and again while it stays
  EXPECT_EQ(Mark(), 2u);
  EXPECT_EQ(port->Take(1), 0x2u);
  Checks();
  EXPECT_EQ(port->Take(1), 0x2u);
  // Its completion bits pending: not judged.
  port->regs[0x10a08] = 1u << 12;
  Checks();
  EXPECT_EQ(port->Take(1), 0u);
  port->regs[0x10a08] = 0;
  port->regs[0x1EC08] = 6;  // moving again
  Checks();
  EXPECT_EQ(Mark(), 0u);
  EXPECT_EQ(port->Take(1), 0x2u);
  EXPECT_EQ(fw->progress_ticks(), 51u);
}

TEST_F(Recovery, WithHangDetectionOffNothingIsReported) {
  W::Set<uint32_t>(world->config(), 0x2fc, 0);
  port->now += 48000;
  Checks(30);
  EXPECT_EQ(Mark(), 0u);
  EXPECT_EQ(port->Take(1), 0u);
}

TEST_F(Recovery, AStalledUnitIsRecoveredReportedAndTheHostsMessagesFollow) {
  Checks(1);
  port->now += 24000;
  Checks();
  ASSERT_EQ(Mark(), 2u);
  const uint64_t stamp = W::Get<uint64_t>(world->map_queue(), 0x10);
  // A kick that arrives while endpoint 7 is held back is served after.
  port->held_ints.push_back(3ull << 48 | 1);
  fw->RequestedRecovery();
  EXPECT_EQ(Fault(0x00), 2u);
  EXPECT_EQ(Fault(0x14), 1u);   // recoveries
  EXPECT_EQ(Fault(0x08), 1u);   // with a vertex stall mark
  EXPECT_EQ(Fault(0x2c), 0u);   // the vertex data master
  EXPECT_EQ(Fault(0x28), 1u);
  EXPECT_EQ(W::Get<uint64_t>(world->map_queue(), 0x10), stamp + 1);
  EXPECT_EQ(W::Get<uint32_t>(world->map_queue(), 0x30), 0u);
  const auto lines = Lines();
  EXPECT_TRUE(Has(lines, "event 4 recovery: stamp " + host::gfx::Hex(stamp) + " row word 0x46 channel 0x66"));
  EXPECT_TRUE(Has(lines, "statistics 7"));
  EXPECT_FALSE(fw->recovery());
  EXPECT_TRUE(port->lines[0x10000]);
  EXPECT_FALSE(port->ints_held);
  EXPECT_TRUE(port->held_ints.empty());
  EXPECT_EQ(port->Take(0), 0x3u);  // the held kick (group 1) and the background's run
  EXPECT_FALSE(fw->LaneActive(0, 0));
  EXPECT_EQ(Mark(), 0u);
}

TEST_F(Recovery, AFullResetPostsThePowerRows) {
  for (uint8_t full : {0, 1}) {
    SCOPED_TRACE(full);
    W::Set<uint8_t>(world->host_control(), 0x5e, full);
    W::Set<uint32_t>(world->fault_block(), 4, 1);  // the host asks for it
    port->Take(0);
    port->Take(2);
    port->Take(3);
    port->Post(Thread::kRecovery, 0x1);
    fw->RequestedRecovery();
    EXPECT_EQ(port->Take(2) & 0x10, full ? 0x10u : 0u);
    EXPECT_EQ(port->Take(3) & 0x400, full ? 0x400u : 0u);
    EXPECT_EQ(port->Take(0) & 0x10, full ? 0x10u : 0u);
    EXPECT_EQ(port->Take(1), full ? 0u : 0x1u);
  }
}

TEST_F(Recovery, TheStallDecision) {
  struct Case {
    const char* name;
    uint32_t mark;
    uint32_t host_request;
    uint32_t state;  // the fault block's afterwards
    bool report;
  };
  const Case cases[] = {
      {"every active group marked 1: stalled only", 1, 0, 1, false},
      {"no marks: nothing", 0, 0, 0, false},
      {"marked 2: recovered and reported", 2, 0, 2, true},
      {"marked 2 on the host's request: recovered, no report", 2, 1, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    W::Set<uint32_t>(world->dm_record(0), 0xcc0, 1);
    W::Set<uint32_t>(world->dm_record(0), 0xefc, c.mark);
    W::Set<uint32_t>(world->fault_block(), 0, 0);
    W::Set<uint32_t>(world->fault_block(), 4, c.host_request);
    const uint32_t recoveries = Fault(0x14);
    const uint32_t events = EventWrite();
    fw->RequestedRecovery();
    EXPECT_EQ(Fault(0x00), c.state);
    EXPECT_EQ(Fault(0x14), recoveries + (c.state == 2 ? 1 : 0));
    EXPECT_EQ(EventWrite() != events, c.report);
    EXPECT_FALSE(fw->recovery());
  }
}

// Page faults by requestor and VM context (the running vertex job's
// context is 1); and fault blocks whose data master or lane is out of
// range name no job.
TEST_F(Recovery, PageFaultsAreAttributedByRequestor) {
  struct Case {
    uint32_t requestor, context;
    bool named;
    const char* log;
  };
  const Case cases[] = {
      {2, 1, true, nullptr},      {0xff, 1, true, nullptr},  {2, 5, false, nullptr},
      {3, 1, false, nullptr},     {4, 1, false, nullptr},    {0x8f, 1, false, nullptr},
      {0, 1, false, "Unexpected page fault requestor (0)"},  {0x90, 1, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requestor);
    W::Set<uint32_t>(world->dm_record(0), 0xcc0, 1);
    port->regs[0x10a08] = 1u << 30;
    port->regs[0x17040] = 1 | c.requestor << 8 | c.context << 16;
    fw->FaultRecovery();
    EXPECT_EQ(Fault(0x28), c.named ? 1u : 0u);
    EXPECT_EQ(Fault(0x2c), 0u);
    EXPECT_EQ(Fault(0x20), c.named ? 1u : 0u);
    const auto lines = Lines();
    EXPECT_EQ(Has(lines, "Unexpected page fault"), c.log != nullptr);
    EXPECT_TRUE(Has(lines, "event 4 recovery"));  // a fault always recovers
    EXPECT_EQ(port->regs[0x10a08] & (1u << 30), 0u);  // acknowledged
    EXPECT_TRUE(port->lines[0x10000]);
    EXPECT_FALSE(fw->recovery());
  }
  // A fault block naming data master 7, lane 9: the report names no job.
  W::Set<uint32_t>(world->fault_block(), 0x28, 1);
  W::Set<uint32_t>(world->fault_block(), 0x2c, 7);
  W::Set<uint32_t>(world->fault_block(), 0x20, 1);
  W::Set<uint32_t>(world->fault_block(), 0x24, 9);
  W::Set<uint32_t>(world->fault_block(), 0, 2);
  fw->RequestedRecovery();
  EXPECT_TRUE(Has(Lines(), "row word 0xffffffff channel 0x0"));
  EXPECT_TRUE(port->stops.empty());
}

}  // namespace
}  // namespace gfx::test

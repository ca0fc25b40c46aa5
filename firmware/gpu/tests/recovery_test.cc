// The progress check and recovery: the hang check's states by progress
// signature and time, the stall decision, the recovery with its report,
// handshake and held-back host messages, and the attribution of page
// faults by requestor; the compute watchdog and the periodic duties;
// fault blocks the host got wrong.
#include <tuple>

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
    item = world->NewWork(0, 70, 1, world->NewGroup(1, 1), world->NewWord());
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
  uint64_t item = 0;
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

// Only the vertex master's own completion bits put off its judgement; its
// counter register moving alone is progress.
TEST_F(Recovery, OnlyItsCompletionBitsPutOffTheVertexJudgement) {
  Checks(1);  // first readings
  port->now += 48000;
  Checks();  // stalled, reported at every judgement
  ASSERT_EQ(Mark(), 2u);
  port->Take(1);
  for (uint32_t bit = 0; bit < 32; ++bit) {
    SCOPED_TRACE(bit);
    port->regs[0x10a08] = 1u << bit;
    Checks();
    EXPECT_EQ(port->Take(1), (0x333000u >> bit & 1) != 0 ? 0u : 0x2u);
  }
  port->regs[0x10a08] = 0;
  port->regs[0x10b38] = 9;
  Checks();
  EXPECT_EQ(Mark(), 0u);
  EXPECT_EQ(port->Take(1), 0x2u);
}

// A frozen unit is stalled (2) once 24,000 ticks (1 ms) or more passed
// since the latest start of any data-master queue, else only marked (1).
TEST_F(Recovery, AFrozenUnitStallsOneMillisecondAfterTheLatestStart) {
  Checks(1);  // first readings
  const uint64_t now = W::Get<uint64_t>(world->dm_record(0), 0xefc + 12);  // the check's time
  struct Case {
    uint64_t since;
    uint32_t mark;
  };
  for (const Case& c : {Case{23999, 1}, Case{24000, 2}, Case{24063, 2}, Case{100, 1}, Case{48000, 2}}) {
    SCOPED_TRACE(c.since);
    for (uint32_t q = 0; q < 3; ++q) fw->queue(q).last_start_time = now - c.since - 1000 * q;
    Checks();  // one judgement, the signature frozen
    EXPECT_EQ(Mark(), c.mark);
    EXPECT_EQ(port->Take(1), 0x2u);
  }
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

// The recovery thread's rows in their order; a fault recovery empties the
// pass, so a request taken with it does not run a second recovery.
TEST_F(Recovery, AFaultRecoveryEndsTheRecoveryPass) {
  W::Set<uint32_t>(world->host_control(), 0, 0xffffffff);  // every trace class
  auto rows = [&] {
    std::string out;
    for (const std::string& l : Lines())
      if (l.rfind("trace 0x113 ", 0) == 0) out += l.substr(l.find('(') + 6, 3);
    return out;
  };
  struct Case {
    uint32_t bits;
    const char* rows;
  };
  for (const Case& c : {Case{0x3, "0x1"}, Case{0x2, "0x2"}, Case{0x1, "0x1"}, Case{0x4, ""}}) {
    fw->RecoveryPass(c.bits);
    EXPECT_EQ(rows(), c.rows) << c.bits;
  }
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
    port->Post(Thread::kInterrupt, 0x80000008u);  // events the full reset's pass must not run
    port->Post(Thread::kPower, 0x40);
    port->raised = 0;
    const uint32_t signals = port->signals[0];
    fw->RequestedRecovery();
    // Raised to priority 62: the interrupt, power and background threads.
    EXPECT_EQ(port->raised, full ? (1u << 2 | 1u << 3 | 1u << 0) : 0u);
    EXPECT_EQ(port->signals[0], signals + 1);  // the power-off an OS deep sleep may await
    EXPECT_EQ(port->Take(2), full ? 0x10u : 0x80000008u);
    EXPECT_EQ(port->Take(3), full ? 0x400u : 0x40u);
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

// Whether the GPU still holds work: a host queue's entry, a channel in an
// ordering table, jobs in flight, or a job slot still running; a slot
// whose job the GPU has dropped is reclaimed and counts for nothing.
TEST_F(Gfx, WhetherTheGpuHasWork) {
  ASSERT_TRUE(Boot());
  uint8_t* table = world->dm_record(2) + 0xde8;
  uint8_t* job = world->dm_record(2) + 0x20;
  struct Case {
    const char* name;
    uint64_t at;  // in the compute table (or job block with in_job)
    uint32_t value;
    bool in_job, running, work;
  };
  const Case cases[] = {
      {"nothing", 0x1b0, 0xffffffffu, false, false, false},
      {"a channel holds a position", 0x1b0, 0xfffffffeu, false, false, true},
      {"jobs in flight", 0x1c4, 1, false, false, true},
      {"in flight at priority 1", 0x1c8, 0x100, false, false, true},
      {"a slot still running", 0x5e0, 1, true, true, true},
      {"a slot the GPU dropped", 0x5e0, 1, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    W::Set<uint32_t>(table, 0x1b0, 0xffffffffu);
    W::Set<uint32_t>(table, 0x1c4, 0);
    W::Set<uint32_t>(table, 0x1c8, 0);
    W::Set<uint32_t>(c.in_job ? job : table, c.at, c.value);
    fw->queue(2).active_slots = c.running ? 1 : 0;
    EXPECT_EQ(fw->GpuHasWork(), c.work);
  }
  fw->queue(2).active_slots = 0;
  EXPECT_EQ(W::Get<uint32_t>(job, 0x5e0), 0u);  // reclaimed
  world->PutWork(2, 0x40, 0, 1, 2);
  world->Publish(2);
  EXPECT_TRUE(fw->GpuHasWork());  // a host queue entry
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

// Recovery clears the running vertex job's output buffer through the
// recovery thread's GPU window, a window-sized span at a time, and names
// the job in its report; a buffer the GPU's page tables do not map is
// logged and left.
TEST_F(Recovery, TheRunningVertexJobsOutputBufferIsClearedAndNamed) {
  constexpr uint64_t kWindow = Firmware::kGpuWindowSize, kPage = 0x4000, kGpu = 0x7'0000'0000;
  uint8_t* windows = static_cast<uint8_t*>(std::aligned_alloc(kPage, 4 * kWindow));
  port->gpu_window_base = reinterpret_cast<uint64_t>(windows);
  uint8_t* mine = windows + 2 * port->context * kWindow;  // the recovery context's first window
  const uint32_t context = W::Get<uint32_t>(world->At(item), 4);
  const uint64_t page = world->Alloc(kPage, kPage);
  for (uint64_t p = 0; p < 520; ++p) world->MapGpu(context, kGpu + p * kPage, world->PaOf(page));
  // The last page of a 2 MB range whose next range the page tables leave out.
  constexpr uint64_t kLast = 0x8'001f'c000;
  world->MapGpu(context, kLast, world->PaOf(page));
  struct Case {
    const char* name;
    uint64_t va;
    uint32_t size;
    uint32_t unmaps;  // spans mapped and given back
    bool named;
  };
  const Case cases[] = {
      {"two pages from inside the first", kGpu + 0x2000, 0x6000, 1, true},
      {"more than a window: two spans", kGpu + 0x1000, kWindow + 0x4000, 2, true},
      {"pages the GPU does not map", 0x9'0000'0000, 0x100, 0, false},
      {"a page past the mapped pages", kLast, 2 * kPage, 1, false},
      {"no buffer", kGpu, 0, 0, false},
  };
  // Each recovery starts the scheduling over: every case runs on the job
  // bound to vertex lane 0 as the set-up left it.
  const HardwareQueue bound = fw->queue(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fw->queue(1) = bound;
    std::memset(mine, 0xab, kWindow + 0x8000);
    W::Set<uint64_t>(world->At(item), 0x454, c.va);
    W::Set<uint32_t>(world->At(item), 0x45c, c.size);
    W::Set<uint32_t>(world->dm_record(0), 0xcc0, 1);
    W::Set<uint32_t>(world->dm_record(0), 0xefc, 2);
    W::Set<uint32_t>(world->fault_block(), 0, 0);
    port->maps.clear();
    fw->RequestedRecovery();
    uint32_t unmaps = 0;
    for (const auto& m : port->maps) unmaps += m.pa == 0 && m.attributes == 0 ? 1 : 0;
    EXPECT_EQ(unmaps, c.unmaps);
    const auto lines = Lines();
    const std::string named = c.named ? host::gfx::Hex(item) : "0x0";
    EXPECT_TRUE(Has(lines, "outputs cleared " + named + " 0x0")) << named;
    EXPECT_EQ(Has(lines, "not mapped: not cleared"), c.size != 0 && !c.named);
    if (c.named && c.unmaps == 1) {
      // The buffer's bytes in the window zeroed, none around them.
      EXPECT_EQ(mine[0x1fff], 0xab);
      for (uint64_t at = 0x2000; at < 0x8000; at += 0x7ff) EXPECT_EQ(mine[at], 0) << at;
      EXPECT_EQ(mine[0x7fff], 0);
      EXPECT_EQ(mine[0x8000], 0xab);
    }
    if (c.named && c.unmaps == 2) {
      // The second span starts on a page of its own at the window's start.
      EXPECT_EQ(mine[kWindow - 1], 0);
      EXPECT_EQ(mine[0x4fff], 0);
      EXPECT_EQ(mine[kWindow], 0xab);
    }
  }
  EXPECT_TRUE(port->stops.empty());
  std::free(windows);
  port->gpu_window_base = 0x1200'0000;
}

// The running vertex jobs are those bound to the vertex lanes: the bound
// lanes the queue prefers first, then the others, each longest-bound
// first. A job published while both lanes were bound is not running: its
// buffer is left, and the report names the two running jobs in that order.
TEST_F(Recovery, TheRunningVertexJobsAreThoseOfItsBoundLanesPreferredFirst) {
  constexpr uint64_t kWindow = Firmware::kGpuWindowSize, kPage = 0x4000;
  uint8_t* windows = static_cast<uint8_t*>(std::aligned_alloc(kPage, 12 * kWindow));
  port->gpu_window_base = reinterpret_cast<uint64_t>(windows);
  uint64_t items[3] = {item, 0, 0};
  for (uint32_t j = 1; j < 3; ++j) {
    const W::StreamJob job = world->JobStream(0, world->NewWord(), 0x77, 0xabc);
    W::Channel ch = world->NewChannel(1, 0x66 + j);
    items[j] = world->NewWork(0, 70 + j, 1, world->NewGroup(1, 1), world->NewWord());
    world->UseStream(0, items[j], job.stream, job.bytes);
    world->Append(ch, items[j]);
    world->PutWork(0, ch.va, ch.write, 70 + j, 0);
    world->Publish(0);
    Run(0);
    fw->RunCommandStreams();
  }
  ASSERT_EQ(fw->queue(1).bound_lanes, 3u);  // the third job waits for a lane
  const uint64_t page = world->Alloc(kPage, kPage);
  for (uint32_t j = 0; j < 3; ++j) {
    const uint64_t gpu = 0x7'0000'0000 + j * 0x1'0000'0000;
    world->MapGpu(W::Get<uint32_t>(world->At(items[j]), 4), gpu, world->PaOf(page));
    W::Set<uint64_t>(world->At(items[j]), 0x454, gpu);
    W::Set<uint32_t>(world->At(items[j]), 0x45c, 0x100);
  }
  struct Case {
    uint32_t preferred;
    uint64_t first, second;
  };
  const HardwareQueue bound = fw->queue(1);
  for (Case c : {Case{0, items[0], items[1]}, Case{2, items[1], items[0]}, Case{1, items[0], items[1]}}) {
    SCOPED_TRACE(c.preferred);
    fw->queue(1) = bound;
    fw->queue(1).preferred_lanes() = c.preferred;
    W::Set<uint32_t>(world->dm_record(0), 0xcc0, 1);
    W::Set<uint32_t>(world->dm_record(0), 0xefc, 2);
    W::Set<uint32_t>(world->fault_block(), 0, 0);
    port->maps.clear();
    fw->RequestedRecovery();
    uint32_t unmaps = 0;
    for (const auto& m : port->maps) unmaps += m.pa == 0 && m.attributes == 0 ? 1 : 0;
    EXPECT_EQ(unmaps, 2u);
    EXPECT_TRUE(Has(Lines(), "outputs cleared " + host::gfx::Hex(c.first) + " " + host::gfx::Hex(c.second)));
  }
  // Lanes bound in the other order: the longest-bound lane's job first.
  fw->queue(1) = bound;
  std::swap(fw->queue(1).lane_age[0], fw->queue(1).lane_age[1]);
  W::Set<uint32_t>(world->dm_record(0), 0xcc0, 1);
  W::Set<uint32_t>(world->dm_record(0), 0xefc, 2);
  W::Set<uint32_t>(world->fault_block(), 0, 0);
  fw->RequestedRecovery();
  EXPECT_TRUE(Has(Lines(), "outputs cleared " + host::gfx::Hex(items[1]) + " " + host::gfx::Hex(items[0])));
  EXPECT_TRUE(port->stops.empty());
  std::free(windows);
  port->gpu_window_base = 0x1200'0000;
}

}  // namespace
// The compute watchdog: a running compute channel whose head item stays
// the same for ten checks is stopped once and reported; a channel that is
// not running, a check with the data master out of its running state or a
// periodic preemption mask never stops it.
class Watchdog : public Gfx {
 protected:
  void SetUp() override {
    W::Set<uint32_t>(world->config(), 0x328, 24000);
    W::Set<uint32_t>(world->config(), 0x324, 1);
    W::Set<uint32_t>(world->host_control(), 0, 1);  // trace bit 0
    ASSERT_TRUE(Boot());
    port->gpu_runs = false;
    ch = world->NewChannel(1, 0x10);
    const W::StreamJob job = world->JobStream(3, world->NewWord(), 9, 0xabc);
    item = world->NewWork(3, 5, 1, world->NewGroup(1, 1), world->NewWord());
    world->UseStream(3, item, job.stream, job.bytes);
    world->Append(ch, item);
    world->PutWork(2, ch.va, ch.write, 5, 2);
    world->Publish(2);
    Run(2);
    fw->RunCommandStreams();
    W::Set<uint32_t>(world->At(ch.va), 0x28, 3);  // running
    Lines();
  }
  void Checks(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) fw->ProgressCheck();
  }
  W::Channel ch;
  uint64_t item = 0;
};

TEST_F(Watchdog, TheSameHeadItemForTenChecksIsStoppedOnce) {
  ASSERT_EQ(W::Get<uint32_t>(world->dm_record(2), 0xcc0), 1u);
  W::Set<uint32_t>(world->dm_record(2), 0xcb8, 1);
  W::Set<uint32_t>(world->dm_record(2), 0xcbc, 0);
  Checks(9);
  EXPECT_EQ(fw->compute_stops(), 0u);
  Checks(1);
  EXPECT_EQ(fw->compute_stops(), 1u);
  const auto lines = Lines();
  EXPECT_TRUE(Has(lines, "event 8 host action: 1 2 value " + host::gfx::Hex(item >> 32 | item << 32)));
  EXPECT_TRUE(Has(lines, "trace 0x19"));
  // The count starts again: no second stop before ten more checks.
  Checks(9);
  EXPECT_EQ(fw->compute_stops(), 1u);
}

TEST_F(Watchdog, NoStopWhenTheComputeMasterIsNotStuck) {
  struct Case {
    const char* what;
    uint64_t at;         // a word of the compute record or channel changed
    uint32_t value;
    bool channel;
  };
  const Case cases[] = {
      {"channel not running", 0x28, 2, true},
      {"lane record not running", 0xcb8, 0, false},
      {"another lane record busy", 0xcbc, 1, false},
      {"periodic preemption", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    W::Set<uint32_t>(world->dm_record(2), 0xcb8, 1);
    W::Set<uint32_t>(world->dm_record(2), 0xcbc, 0);
    W::Set<uint32_t>(world->At(ch.va), 0x28, 3);
    W::Set<uint32_t>(world->host_control(), 0x04, 0);
    if (c.at == 0) W::Set<uint32_t>(world->host_control(), 0x04, 4);
    else if (c.channel) W::Set<uint32_t>(world->At(ch.va), c.at, c.value);
    else W::Set<uint32_t>(world->dm_record(2), c.at, c.value);
    const uint32_t before = fw->compute_stops();
    Checks(30);
    EXPECT_EQ(fw->compute_stops(), before);
  }
}

// A compute preemption asked for after a compute start: released once
// the compute data master's own work or a running vertex channel shows the
// room was used, or nothing else waits; kept while work of the other data
// masters still waits for it.
TEST_F(Watchdog, DeferredComputePreemption) {
  constexpr uint64_t kRequest = 0xfc4, kCompute = 0xfb0, kVertex = 0x1184;
  struct Case {
    const char* what;
    uint32_t compute, vertex;
    bool vertex_lane, draining;
    bool cleared, released;
    uint64_t vertex_channel = 0;  // 0: the running vertex channel
  };
  const Case cases[] = {
      {"no compute in flight", 0, 1, false, false, true, true},
      {"compute of a low priority in flight", 1, 1, false, false, true, true},
      {"only the top priority, others wait", 0x1000000, 1, false, false, false, false},
      {"only the top priority, nothing else", 0x1000000, 0, false, false, true, true},
      {"a vertex channel runs", 0x1000000, 1, true, false, true, true},
      {"a power-down under way", 0, 0, false, true, true, false},
      {"a vertex lane naming an unmapped channel", 0x1000000, 1, true, false, false, false, 0x40},
  };
  const W::Channel vch = world->NewChannel(1, 0x20);
  W::Set<uint32_t>(world->At(vch.va), 0x28, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* v = world->dm_record(0);
    W::Set<uint32_t>(world->dm_record(2), kRequest, 1);
    W::Set<uint32_t>(world->dm_record(2), kCompute, c.compute);
    W::Set<uint32_t>(v, kVertex, c.vertex);
    W::Set<uint32_t>(v, 0xcc4, c.vertex_lane ? 1 : 0);
    W::Set<uint64_t>(v, 0xcc8, !c.vertex_lane ? 0 : c.vertex_channel != 0 ? c.vertex_channel : vch.va);
    fw->queue(2).hold = 1;
    if (c.draining) fw->PowerTransition(0x10000000u);
    port->Take(2);
    fw->DeferredComputePreemption();
    EXPECT_EQ(W::Get<uint32_t>(world->dm_record(2), kRequest), c.cleared ? 0u : 1u);
    EXPECT_EQ(fw->queue(2).hold, c.released ? 0u : 1u);
    EXPECT_EQ(port->Take(2) & 0x8, c.released ? 0x8u : 0u);
  }
  // The request word cleared: nothing more to do.
  fw->queue(2).hold = 1;
  fw->DeferredComputePreemption();
  EXPECT_EQ(fw->queue(2).hold, 1u);
}

// The host's periodic duties: the preemption of the data masters its mask
// names every preemption period (and no watchdog stop meanwhile), and the
// compute toggle.
TEST_F(Watchdog, PeriodicPreemptionAndTheComputeToggle) {
  struct Case {
    uint32_t mask;
    uint16_t period;
    uint32_t checks, requests;
  };
  for (const Case& c : {Case{0, 1, 4, 0}, Case{5, 2, 4, 4}, Case{2, 1, 3, 3}, Case{7, 0, 4, 0}, Case{8, 1, 4, 0}}) {
    SCOPED_TRACE(c.mask);
    W::Set<uint32_t>(world->host_control(), 0x04, c.mask);
    W::Set<uint16_t>(world->host_control(), 0x66, c.period);
    const uint32_t before = fw->preemptions();
    Checks(c.checks);
    EXPECT_EQ(fw->preemptions() - before, c.requests);
  }
  W::Set<uint32_t>(world->host_control(), 0x04, 0);
  W::Set<uint32_t>(world->host_control(), 0x08, 1);
  port->regs[0x10910] = 0x10;
  for (uint32_t bit : {1u, 0u, 1u}) {
    Checks(1);
    EXPECT_EQ(port->regs[0x10910], 0x10u | bit);
    EXPECT_EQ(W::Get<uint32_t>(world->dm_record(2), 0xde4), bit);
  }
}

// The arbitration by mode (0: the usage sampled and the weights written
// at every main check with work in flight; 1: pseudo-random weights every
// +0x44 checks) and the performance-state stress every +0x330 checks.
TEST_F(Watchdog, ArbitrationModesAndTheStress) {
  auto writes = [&] {
    uint32_t n = 0;
    for (const auto& [r, v] : port->writes) n += r == 0x10918 ? 1 : 0;
    return n;
  };
  struct Case {
    uint32_t mode, period, checks, writes;
  };
  for (const Case& c : {Case{0, 0, 3, 3}, Case{1, 2, 4, 2}, Case{1, 0, 4, 0}}) {
    SCOPED_TRACE(c.mode);
    W::Set<uint32_t>(world->host_control(), 0x40, c.mode);
    W::Set<uint32_t>(world->host_control(), 0x44, c.period);
    port->writes.clear();
    Checks(c.checks);
    EXPECT_EQ(writes(), c.writes);
  }
  W::Set<uint32_t>(world->config(), 0x330, 2);
  port->Take(3);
  Checks(1);
  const uint32_t first = port->Take(3) & 0x4000;
  Checks(1);
  EXPECT_EQ(first | (port->Take(3) & 0x4000), 0x4000u);  // once in two checks
}

// The context sync: caches flushed, the generations of the contexts the
// host marks active copied (and only those), translations invalidated.
TEST_F(Watchdog, TheContextSyncCopiesTheActiveContextsGenerations) {
  uint8_t* generations = world->At(W::Get<uint64_t>(world->host_control(), 0x59e0));
  for (uint32_t c : {0u, 5u, 37u, 255u}) W::Set<uint32_t>(generations, 4 * c, 100 + c);
  W::Set<uint32_t>(world->host_control(), 0x59f0, 1u << 5);
  W::Set<uint32_t>(world->host_control(), 0x59f0 + 4, 1u << 5);    // context 37
  W::Set<uint32_t>(world->host_control(), 0x59f0 + 28, 1u << 31);  // context 255
  W::Set<uint32_t>(world->config(), 0x30c, 1);
  port->writes.clear();
  Checks(1);
  EXPECT_EQ(fw->context_generation(5), 105u);
  EXPECT_EQ(fw->context_generation(37), 137u);
  EXPECT_EQ(fw->context_generation(255), 355u);
  EXPECT_NE(fw->context_generation(0), 100u);  // not marked active
  EXPECT_EQ(fw->context_generation(256), 0u);
  bool flush = false, invalidate = false;
  for (const auto& [at, v] : port->writes) {
    flush = flush || (at == 0x18030 && v == 0x1f73f);
    invalidate = invalidate || (at == 0x17020 && v == 0x804);
  }
  EXPECT_TRUE(flush);
  EXPECT_TRUE(invalidate);
  EXPECT_TRUE(Has(Lines(), "trace 0x1d"));
}

// The host's shader-unit dump: per pipe its banner and six registers, the
// request cleared; a pipe count past 64 reads 64 pipes.
TEST_F(Watchdog, TheUscDumpLogsEachPipeOnce) {
  for (const auto& [configured, pipes] : {std::pair{2u, 2u}, std::pair{0u, 0u}, std::pair{1000000u, 64u}}) {
    SCOPED_TRACE(configured);
    W::Set<uint32_t>(world->config(), 0x3dc, configured);
    W::Set<uint32_t>(world->host_control(), 0x24, 1);
    port->regs[0x11228] = 0xabc;
    Lines();
    port->writes.clear();
    Checks(1);
    uint32_t selects = 0, debug_selects = 0;
    for (const auto& w : port->writes) {
      selects += w.first == 0x112d8;
      debug_selects += w.first == 0x11000;
    }
    EXPECT_EQ(selects, pipes);
    EXPECT_EQ(debug_selects, pipes);
    EXPECT_EQ(W::Get<uint32_t>(world->host_control(), 0x24), 0u);
    const auto lines = Lines();
    if (pipes == 2) {
      EXPECT_TRUE(Has(lines, "   USC Pipe 1 State Overview"));
      EXPECT_TRUE(Has(lines, "NEBRIK_CR_USC_PDM_SERV: 0xabc"));
    }
    Checks(1);
    for (const auto& l : Lines()) EXPECT_EQ(l.find("State Overview"), std::string::npos);
  }
}

// The compute unit is judged at every 250th check, by its record at
// +0xd54; only its completion bit 0 puts the judgement off.
TEST_F(Watchdog, TheComputeUnitsHangCheck) {
  W::Set<uint32_t>(world->config(), 0x2fc, 1);
  port->regs[0x1EC08] = 5;
  Checks(1);  // first readings
  port->now += 48000;
  port->Take(1);
  port->regs[0x10a08] = 1;
  Checks(250);
  EXPECT_EQ(W::Get<uint32_t>(world->dm_record(2), 0xd54), 0u);
  EXPECT_EQ(port->Take(1), 0u);
  port->regs[0x10a08] = 2;  // no completion bit of any data master
  Checks(250);
  EXPECT_EQ(W::Get<uint32_t>(world->dm_record(2), 0xd54), 2u);
  EXPECT_EQ(port->Take(1), 0x2u);
  port->regs[0x10b60] = 3;  // its counter register moving alone
  Checks(250);
  EXPECT_EQ(W::Get<uint32_t>(world->dm_record(2), 0xd54), 0u);
}

// The host's compute-stop period: a compute preemption queued every
// period checks while the compute lane is active, none with a period of 0.
TEST_F(Watchdog, TheComputeStopPeriod) {
  for (const auto& [period, stops] : {std::pair{0u, 0u}, std::pair{1u, 4u}, std::pair{2u, 2u}}) {
    SCOPED_TRACE(period);
    W::Set<uint32_t>(world->host_control(), 0x1c, period);
    const uint32_t before = fw->preemptions();
    Checks(4);
    EXPECT_EQ(fw->preemptions() - before, stops);
  }
}

// The pixel unit is judged by its record at +0xe40; only its completion
// bits put the judgement off, and its record word +0x24 moving alone is
// progress.
TEST_F(Watchdog, ThePixelUnitsHangCheck) {
  W::Set<uint32_t>(world->config(), 0x2fc, 1);
  W::Set<uint32_t>(world->dm_record(2), 0xcc0, 0);  // the compute unit idle
  fw->queue(0).groups[0][0] = 1;
  W::Set<uint32_t>(world->dm_record(1), 0xcd4, 1);  // pixel lane 0 running
  port->regs[0x1EC08] = 5;
  Checks(1);  // first readings
  port->now += 48000;
  Checks(10);
  ASSERT_EQ(W::Get<uint32_t>(world->dm_record(1), 0xe40), 2u);
  port->Take(1);
  for (uint32_t bit = 0; bit < 32; ++bit) {
    SCOPED_TRACE(bit);
    port->regs[0x10a08] = 1u << bit;
    Checks(10);
    EXPECT_EQ(port->Take(1), (0x7000070u >> bit & 1) != 0 ? 0u : 0x2u);
  }
  port->regs[0x10a08] = 0;
  W::Set<uint32_t>(world->dm_record(1), 0x24, 7);
  Checks(10);
  EXPECT_EQ(W::Get<uint32_t>(world->dm_record(1), 0xe40), 0u);
  EXPECT_EQ(port->Take(1), 0x2u);
  Checks(10);  // frozen again
  ASSERT_EQ(W::Get<uint32_t>(world->dm_record(1), 0xe40), 2u);
  port->regs[0x10b10] = 3;  // its counter register moving alone
  Checks(10);
  EXPECT_EQ(W::Get<uint32_t>(world->dm_record(1), 0xe40), 0u);
}

// The host's handshake word: 1 becomes 2 at the next check, any other
// value stays.
TEST_F(Watchdog, TheHandshakeWordAnswersOne) {
  for (const auto& [before, after] : {std::pair{0u, 0u}, std::pair{1u, 2u}, std::pair{2u, 2u}, std::pair{3u, 3u}}) {
    SCOPED_TRACE(before);
    W::Set<uint32_t>(world->host_control(), 0x48, before);
    Checks(1);
    EXPECT_EQ(W::Get<uint32_t>(world->host_control(), 0x48), after);
  }
}

// Arbitration modes: 2 writes the host's value once and becomes 3; the
// other modes leave the register alone here.
TEST_F(Watchdog, ArbitrationModeTwoWritesTheValueOnce) {
  for (const auto& [mode, after, written] : {std::tuple{2u, 3u, true}, std::tuple{3u, 3u, false},
                                             std::tuple{7u, 7u, false}}) {
    SCOPED_TRACE(mode);
    W::Set<uint32_t>(world->host_control(), 0x40, mode);
    W::Set<uint32_t>(world->host_control(), 0x44, 0x1234);
    port->writes.clear();
    Checks(2);
    uint32_t writes = 0;
    for (const auto& w : port->writes) writes += w.first == 0x10918 && w.second == 0x1234;
    EXPECT_EQ(writes, written ? 1u : 0u);
    EXPECT_EQ(W::Get<uint32_t>(world->host_control(), 0x40), after);
  }
}

}  // namespace gfx::test

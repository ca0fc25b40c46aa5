// The trace records a host reads from the trace ring, by the code the host
// sees in each: the runner pass's frame, the GPU interrupt service's
// stages, a compute start that resumes a stored job, and the counter
// sets of sampling command 9.
#include "fixture.h"

namespace gfx::test {
namespace {

using W = host::gfx::World;

class TraceIds : public Gfx {
 protected:
  void SetUp() override {
    W::Set<uint32_t>(world->host_control(), 0, 0xffffffff);  // every trace class
    ASSERT_TRUE(Boot());
    Lines();
  }
  // The trace lines of the ring, in order.
  std::vector<std::string> Traces() {
    std::vector<std::string> out;
    for (const std::string& l : Lines())
      if (l.rfind("trace ", 0) == 0) out.push_back(l);
    return out;
  }
  static bool Starts(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }
};

// A pass of queue group 1 opens with trace 0x100 and closes with 0x101,
// both naming the group; the queues' index pairs are 0x112 between them.
TEST_F(TraceIds, TheRunnerFramesItsPass) {
  fw->RunQueueGroup(1);
  const auto t = Traces();
  ASSERT_GE(t.size(), 3u);
  EXPECT_TRUE(Starts(t.front(), "trace 0x100 ctx 1 (0x0, 0x1, 0x0, 0x0, 0x0)")) << t.front();
  EXPECT_TRUE(Starts(t.back(), "trace 0x101 ctx 1 (0x0, 0x1, 0x0, 0x0, 0x0)")) << t.back();
  EXPECT_TRUE(Has(t, "trace 0x112 ctx 1 "));
}

// The service's stages: 0 the vertex events, 2 the power-down event,
// 3 the work events, each traced 0x102 with the pending events before and
// 0x103 with them after.
TEST_F(TraceIds, TheInterruptServiceTracesEachStage) {
  struct Case {
    uint32_t events, stage;
  };
  for (const Case& c : {Case{0x10000u, 0}, Case{0x20000000u, 2}, Case{0x10u, 3}}) {
    SCOPED_TRACE(c.stage);
    port->regs[0x10a08] = c.events;
    fw->GpuInterrupt();
    fw->GpuInterruptService();
    char before[80], after[80];
    std::snprintf(before, sizeof before, "trace 0x102 ctx 1 (0x0, 0x%x, 0x%x, 0x0, 0x0)", c.stage, c.events);
    std::snprintf(after, sizeof after, "trace 0x103 ctx 1 (0x0, 0x%x, 0x0, ", c.stage);
    const auto t = Traces();
    EXPECT_TRUE(Has(t, before));
    EXPECT_TRUE(Has(t, after));
    port->regs[0x10a08] = 0;
  }
}

// The stages route on the pending word as the ones before left it and
// trace it before and after their work: the vertex stage takes its events
// out, the power-down stage its bit 29, so the stages after see the rest.
TEST_F(TraceIds, EachStageTracesThePendingWordAsItFindsAndLeavesIt) {
  port->regs[0x10a08] = 0x20010010u;
  fw->GpuInterrupt();
  fw->GpuInterruptService();
  port->regs[0x10a08] = 0;
  std::vector<std::string> stages;
  for (const auto& l : Traces())
    if (Starts(l, "trace 0x102") || Starts(l, "trace 0x103")) stages.push_back(l.substr(0, l.find(')') + 1));
  const std::vector<std::string> want = {
      "trace 0x102 ctx 1 (0x0, 0x0, 0x20010010, 0x0, 0x0)", "trace 0x103 ctx 1 (0x0, 0x0, 0x0, 0x20000010, 0x0)",
      "trace 0x102 ctx 1 (0x0, 0x2, 0x20000010, 0x0, 0x0)", "trace 0x103 ctx 1 (0x0, 0x2, 0x0, 0x10, 0x0)",
      "trace 0x102 ctx 1 (0x0, 0x3, 0x10, 0x0, 0x0)",       "trace 0x103 ctx 1 (0x0, 0x3, 0x0, 0x10, 0x0)"};
  EXPECT_EQ(stages, want);
}

// A compute start whose resume flag is set traces 0x16 (event, 1, 0,
// work) before the start's own trace 7.
TEST_F(TraceIds, AComputeResumeIsTracedBeforeItsStart) {
  const uint64_t values = world->Alloc(24, 8), resume = world->NewWord();
  W::Set<uint32_t>(world->At(resume), 0, 1);
  const uint64_t lanes = world->VaOf(world->dm_record(2)) + 0xcb8;
  std::vector<uint32_t> s(17, 0);
  s[0] = 50;
  s[3] = static_cast<uint32_t>(values), s[4] = static_cast<uint32_t>(values >> 32);
  s[5] = static_cast<uint32_t>(lanes), s[6] = static_cast<uint32_t>(lanes >> 32);
  s[7] = 0xabc;
  s[9] = 1;
  s[13] = static_cast<uint32_t>(resume), s[14] = static_cast<uint32_t>(resume >> 32);
  s[16] = 0x30;
  s.push_back(0x40000017);
  PublishWords(s);
  Lines();
  fw->RunCommandStreams();
  const auto t = Traces();
  uint32_t resumed = 0, started = 0;
  for (uint32_t i = 0; i < t.size(); ++i) {
    if (Starts(t[i], "trace 0x16 ctx 1 (0x0, 0x30, 0x1, 0x0, 0xabc)")) resumed = i + 1;
    if (Starts(t[i], "trace 0x7 ctx 1 (0x0, 0x30, 0x0, ")) started = i + 1;
  }
  EXPECT_NE(resumed, 0u);
  EXPECT_GT(started, resumed);
}

// Command 9 traces each counter set: 0x609 (set, start, size, stream |
// context << 16) and 0x60a (the report addresses and positions).
TEST_F(TraceIds, CounterSetsAreTracedPerSet) {
  const uint64_t sets = world->Alloc(64, 8);
  W::Set<uint64_t>(world->At(sets), 8, 0x1'2345'6780);
  W::Set<uint32_t>(world->At(sets), 0x14, 0x10000);
  W::Set<uint64_t>(world->At(sets), 0x20, 0x1'2345'6800);
  W::Set<uint64_t>(world->At(sets), 0x30, 0x1'2345'6900);
  uint8_t e[40] = {9};
  W::Set<uint64_t>(e, 4, 0xd000'0000);
  W::Set<uint64_t>(e, 12, sets);
  e[20] = 1;
  e[21] = 5;
  W::Set<uint16_t>(e, 22, 3);
  fw->SamplingCommand(e);
  const auto t = Traces();
  EXPECT_TRUE(Has(t, "trace 0x609 ctx 1 (0x0, 0x0, 0x123456780, 0x10000, 0x30005)"));
  EXPECT_TRUE(Has(t, "trace 0x60a ctx 1 (0x0, 0xd0000020, 0x123456800, 0xd0000030, 0x123456900)"));
  EXPECT_TRUE(Has(t, "trace 0x609 ctx 1 (0x0, 0x11, 0x0, 0x0, 0x0)"));  // the last of the 18, empty
}

// A power event is framed by 0x20b and 0x20c (bit, mode, step, +0x50).
TEST_F(TraceIds, APowerEventIsFramed) {
  fw->PowerEvent(11);
  const auto t = Traces();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_TRUE(Starts(t[0], "trace 0x20b ctx 1 (0x0, 0xb, ")) << t[0];
  EXPECT_TRUE(Starts(t[1], "trace 0x20c ctx 1 (0x0, 0xb, ")) << t[1];
}

// Control command 12 traces 26 (0, the object, its count, the +20 word).
TEST_F(TraceIds, ACountedObjectIsTraced) {
  const uint64_t object = world->Alloc(132, 8);
  W::Set<uint32_t>(world->At(object), 128, 2);
  world->PutControl(12, 1, object, 5);
  world->Publish(3);
  fw->RunQueueGroup(0);
  char want[96];
  std::snprintf(want, sizeof want, "trace 0x1a ctx 1 (0x0, 0x0, 0x%llx, 0x1, 0x5)", static_cast<unsigned long long>(object));
  EXPECT_TRUE(Has(Traces(), want)) << want;
}

// A compute preemption of a busy lane traces 0x15 (lane) when it asks the
// lane to stop and 0x18 (lane, 0, 0, the record's work) after.
TEST_F(TraceIds, AComputePreemptionIsTraced) {
  const uint64_t rec = world->VaOf(world->dm_record(2)) + 0xcb8;
  W::Set<uint32_t>(world->dm_record(2), 0xcc0, 1);  // lane 0 busy
  W::Set<uint64_t>(world->dm_record(2), 0xcb8 + 0xc, 0x77);
  PublishWords({49u | 2u << 24, static_cast<uint32_t>(rec), static_cast<uint32_t>(rec >> 32), 0, 0, 0x40000017});
  Lines();
  fw->RunCommandStreams();
  const auto t = Traces();
  EXPECT_TRUE(Has(t, "trace 0x15 ctx 1 (0x0, 0x0, 0x0, 0x0, 0x0)"));
  EXPECT_TRUE(Has(t, "trace 0x18 ctx 1 (0x0, 0x0, 0x0, 0x0, 0x77)"));
}

// A fragment finish traces 5 (event, lane) on its first execution.
TEST_F(TraceIds, AFragmentFinishIsTraced) {
  const uint64_t stamp = world->NewWord(), completion = world->NewWord();
  const W::StreamJob job = world->JobStream(1, stamp, 0x77, 0xabc);
  Publish(1, job.stream, job.bytes, 51, completion);
  Lines();
  fw->RunCommandStreams();
  port->regs[0x10a08] |= 0x10;  // lane 0 done
  fw->GpuInterrupt();
  fw->GpuInterruptService();
  EXPECT_TRUE(Has(Traces(), "trace 0x5 ctx 1 ("));
}

// A quick fragment finish that finds its job stopped stores the context
// as the other finish does, traced 0x17 and 0x14 (event argument, work)
// after its own 5 and 0x17, and only then synchronises the VM context
// (0x1D); the slot skips ahead with no stamp.
class TraceIdsVmSync : public TraceIds {
 protected:
  void SetUp() override {
    W::Set<uint32_t>(world->config(), 0x388, 1);  // the VM-sync option
    TraceIds::SetUp();
  }
};

TEST_F(TraceIdsVmSync, AStoppedQuickFragmentFinishTracesTheStoredContextBeforeTheSync) {
  const uint64_t lanes = world->Alloc(96, 8), ctx = world->Alloc(0x118, 16), stamp = world->NewWord();
  auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  std::vector<uint32_t> words(17, 0);
  words[0] = 40;
  words[1] = lo(lanes), words[2] = hi(lanes);
  words[3] = 0x5a, words[4] = 0;            // work
  words[7] = lo(ctx), words[8] = hi(ctx);   // +0x1C
  words[9] = 0x21;                          // +0x24 event argument
  words[11] = lo(stamp), words[12] = hi(stamp);
  words[13] = 9;                            // +0x34 stamp value
  words[15] = 68;                           // +0x3C skip to the end
  words.push_back(0x40000017);
  PublishWords(words);
  Lines();
  port->regs[0x16058] = 0;  // not finished: stopped
  fw->RunCommandStreams();
  std::vector<std::string> t;
  for (const std::string& l : Traces())
    if (!Starts(l, "trace 0x102") && !Starts(l, "trace 0x103")) t.push_back(l);
  const std::vector<std::string> want = {
      "trace 0x5 ctx 1 (0x0, 0x21, 0x0, 0x0, 0x0)",  "trace 0x17 ctx 1 (0x0, 0x21, 0x0, 0x0, 0x5a)",
      "trace 0x17 ctx 1 (0x0, 0x21, 0x0, 0x0, 0x5a)", "trace 0x14 ctx 1 (0x0, 0x21, 0x0, 0x0, 0x5a)",
      "trace 0x1d ctx 1 (0x0, 0x0, 0x0, 0x1, 0x0)"};
  ASSERT_GE(t.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + want.size()), want);
  EXPECT_EQ(W::Get<uint32_t>(world->At(ctx), 0), 1u);  // stored
  EXPECT_EQ(W::Get<uint32_t>(world->At(stamp), 0), 0u);
}

}  // namespace
}  // namespace gfx::test

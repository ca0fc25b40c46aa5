// The command-stream interpreter and the GPU's interrupts: jobs of the
// three data masters run through their streams (start, wait for the GPU's
// event, resumed by the interrupt service, finish, end with the stream's
// stamp), lane binding and admission, and streams the host got wrong.
#include "fixture.h"

namespace gfx::test {
namespace {

using W = host::gfx::World;

class Streams : public Gfx {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Boot());
    Lines();
  }
  uint32_t Word(uint64_t va) { return W::Get<uint32_t>(world->At(va), 0); }
  // The GPU's interrupt: the top half, then the service on the interrupt
  // thread.
  void Interrupt() {
    fw->GpuInterrupt();
    EXPECT_EQ(port->Take(2) & 0x80000000u, 0x80000000u);
    fw->GpuInterruptService();
  }
};

// Compute, vertex and fragment jobs: each waits at its event, the
// interrupt resumes it, the finish names the stamp that the end writes,
// and the completion retires the entry (type 1, consumed index).
TEST_F(Streams, JobsOfEachDataMasterRunToTheirStampsThroughTheInterrupt) {
  struct Case {
    uint32_t type, queue, lane_event;
    uint64_t start_register;
  };
  for (const Case& c : {Case{3, 2, 0x1, 0x10180}, Case{0, 1, 0x1000, 0x10100}, Case{1, 0, 0x10, 0x10040}}) {
    SCOPED_TRACE(c.type);
    const uint64_t stamp = world->NewWord(), completion = world->NewWord();
    const W::StreamJob job = world->JobStream(c.type, stamp, 0x77, 0xabc);
    Publish(c.type, job.stream, job.bytes, 50 + c.type, completion);
    port->writes.clear();
    fw->RunCommandStreams();
    const HardwareQueue& q = fw->queue(c.queue);
    EXPECT_EQ(q.waiting_lanes, 1u);  // parked at its wait, lane 0
    EXPECT_EQ(q.bound_lanes, 1u);
    EXPECT_EQ(Word(stamp), 0u);
    bool started = false;
    for (const auto& [reg, value] : port->writes) started |= reg == c.start_register && value == 1;
    EXPECT_TRUE(started);
    EXPECT_EQ(W::Get<uint64_t>(world->At(job.lanes), c.type == 1 ? 0x18 : 0xc), 0xabcu);
    Interrupt();
    EXPECT_EQ(fw->pending_events() & c.lane_event, 0u);  // consumed by the wait
    EXPECT_TRUE(port->lines[0x10000]);                   // acknowledged and unmasked
    EXPECT_EQ(Word(stamp), 0x77u);
    EXPECT_EQ(q.active_slots, 0u);
    EXPECT_EQ(q.bound_lanes, 0u);
    EXPECT_EQ(q.waiting_lanes, 0u);
    Run(0);
    EXPECT_EQ(Word(completion), 1u);
    EXPECT_EQ(Word(channel.info), 1u);
    EXPECT_TRUE(Has(Lines(), "event 1 stamps"));
  }
}

TEST_F(Streams, AWaitWhoseEventIsPendingConsumesExactlyThoseBits) {
  const uint64_t stamp = world->NewWord();
  // Wait for bit 0, store 5 at the stamp, end.
  PublishWords({1 | 1u << 6, 13 | 2u << 28, static_cast<uint32_t>(stamp), static_cast<uint32_t>(stamp >> 32), 5,
                0x40000017});
  fw->RaisePendingEvents(0x3);
  fw->RunCommandStreams();
  EXPECT_EQ(Word(stamp), 5u);
  EXPECT_EQ(fw->pending_events(), 0x2u);
  EXPECT_EQ(fw->queue(2).waiting_lanes, 0u);
}

// Waiting lanes resume oldest first (ages compared by their signed
// distance from the age counter). While the oldest waiting lane of a group
// has no event, the group's younger lanes are passed over in that pass,
// even with their events pending; a lane of the other group still resumes.
TEST_F(Streams, AYoungerWaitingLaneNeverOvertakesTheOldestOfItsGroup) {
  HardwareQueue& h = fw->queue(0);  // the pixel queue: lanes 0 and 1 in group 0, lane 2 in group 1
  ASSERT_EQ(h.groups[0][0], 3u);
  ASSERT_EQ(h.groups[1][0], 4u);
  ASSERT_EQ(h.lane_group[2], 1u);
  struct Case {
    const char* name;
    uint32_t pending;  // lanes whose event is pending
    uint32_t age[3];
    uint32_t resumed;
  };
  const Case cases[] = {
      {"the oldest lane's event", 0b001, {1, 2, 3}, 0b001},
      {"only the younger lane's event: neither of the group", 0b010, {1, 2, 3}, 0b000},
      {"the younger lane's and the other group's", 0b110, {1, 2, 3}, 0b100},
      {"the other group alone", 0b100, {1, 2, 3}, 0b100},
      {"lane 1 bound earlier, across the counter's wrap", 0b001, {5, 0xFFFFFFF0u, 3}, 0b000},
      {"lane 1 bound earlier, its event", 0b010, {5, 0xFFFFFFF0u, 3}, 0b010},
  };
  auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  uint32_t bit = 0;  // each case waits on events of its own
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t marks[3];
    for (uint32_t l = 0; l < 3; ++l) {
      marks[l] = world->NewWord();
      // Wait for this case's event, mark, then wait for one that never comes.
      const uint64_t stream = world->NewStream({1 | (1u << bit) << 6, 13 | 2u << 28, lo(marks[l]), hi(marks[l]), 1,
                                                1 | (1u << 24) << 6});
      h.slots[l].start = h.slots[l].current = stream;
      h.lane_slot[l] = l;
      h.wait_events[l] = 1u << bit;
      h.lane_age[l] = c.age[l];
    }
    h.age_counter = 10;
    h.active_slots = h.busy_slots = h.bound_lanes = h.waiting_lanes = 7;
    h.available_lanes() = 7;
    h.preferred_lanes() = 0;
    for (uint32_t l = 0; l < 3; ++l)
      if ((c.pending >> l) & 1) fw->RaisePendingEvents((1u << bit) << l);
    fw->RunCommandStreams();
    uint32_t resumed = 0;
    for (uint32_t l = 0; l < 3; ++l) resumed |= Word(marks[l]) << l;
    EXPECT_EQ(resumed, c.resumed);
    EXPECT_EQ(h.waiting_lanes, 7u);  // the resumed ones wait again
    bit += 3;
  }
}

TEST_F(Streams, RegistersLoadsAluCallsAndBranches) {
  const uint64_t data = world->NewWord(0x1234), out = world->NewWord(), sub = world->Alloc(16, 8);
  auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  // The subroutine: R0 += 0x10, return.
  W::Set<uint32_t>(world->At(sub), 0, 22 | 0x10u << 11);
  W::Set<uint32_t>(world->At(sub), 4, 30);
  const std::vector<uint32_t> words = {
      15, lo(data), hi(data),          // R0 = [data]
      29, lo(sub), hi(sub),            // call: R0 += 0x10
      21 | 1u << 19 | 2u << 27, 0xf0000, 0,  // R0 |= 0xf0000
      4 | 0u << 8 | 0x12000u << 12,    // register 0x12000 = R0
      8 | 0x12000u << 12 | 1u << 11,   // R1 = register 0x12000
      20 | 1u << 27 | 1u << 31,        // condition = R1 != 0
      31 | 1u << 7 | 20u << 8,         // branch over the next store when set
      13 | 2u << 28, lo(out), hi(out), 0xdead,  // not executed
      13 | 1u << 28, lo(out), hi(out),  // [out] = R1
      0x40000017,
  };
  PublishWords(words);
  fw->RunCommandStreams();
  EXPECT_EQ(port->regs[0x12000], 0xf1244u);
  EXPECT_EQ(Word(out), 0xf1244u);
  EXPECT_EQ(fw->refused_streams(), 0u);
}

TEST_F(Streams, AnEndThatKeepsTheSlotActiveGoesOnFromTheNextCommand) {
  const uint64_t a = world->NewWord(), b = world->NewWord();
  auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  PublishWords({13 | 2u << 28, lo(a), hi(a), 1, 0x00000017, 13 | 2u << 28, lo(b), hi(b), 2, 0x40000017});
  fw->RunCommandStreams();
  // The first end leaves the slot active; it is bound again at once.
  EXPECT_EQ(Word(a), 1u);
  EXPECT_EQ(Word(b), 2u);
  EXPECT_EQ(fw->queue(2).active_slots, 0u);
}

TEST_F(Streams, WithHoldSetANewLaneIsReleasedAndItsSlotStaysActive) {
  PublishWords({0x40000017});
  fw->queue(2).hold = 1;
  fw->RunCommandStreams();
  EXPECT_EQ(fw->queue(2).active_slots, 1u);
  EXPECT_EQ(fw->queue(2).bound_lanes, 0u);
  fw->queue(2).hold = 0;
  fw->RunCommandStreams();
  EXPECT_EQ(fw->queue(2).active_slots, 0u);
}

TEST_F(Streams, AStoppedComputeJobIsAbandonedWithNoStampAndSkipsAhead) {
  const uint64_t stamp = world->NewWord();
  const W::StreamJob job = world->JobStream(3, stamp, 9, 1);
  port->regs[0x14040] = 2;  // the job was stopped
  port->gpu_runs = true;
  Publish(3, job.stream, job.bytes, 41, world->NewWord());
  fw->RunCommandStreams();
  port->regs[0x14040] = 2;
  Interrupt();
  EXPECT_EQ(Word(stamp), 0u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(job.lanes), 8), 0u);  // the lane record cleared
  // The skip lands on the end, which the slot reaches when it is bound
  // again: the job ends with no stamp of its own.
  EXPECT_EQ(fw->queue(2).active_slots, 0u);
  EXPECT_EQ(fw->refused_streams(), 0u);
}

// After a render the fragment finish looks for a vertex lane sharing its
// parameter buffer: vertex lane 0 selected (0x100E8 = 0), then lane 1 when
// the rows of 0x14438 and 0x14440 differ; with the rows equal and a
// vertex lane in a memory state (VDM record +0xCC4 + 24 lane) the
// interrupt thread is posted bit 0 to look at the vertex lanes again.
TEST_F(Streams, AFragmentFinishWakesAVertexLaneSharingItsBuffer) {
  struct Case {
    const char* name;
    uint32_t vertex_row;  // the fragment start binds row 127 (no buffer); the row is the low 8 bits
    uint32_t state0, state1;
    bool lane1_selected, woken;
  };
  const Case cases[] = {
      {"rows equal, lane 0 released its partial render", 127, 4, 0, false, true},
      {"rows equal, lane 1 out of memory", 127, 0, 1, false, true},
      {"rows equal, no vertex lane in a memory state", 127, 0, 0, false, false},
      {"rows differ on both lanes", 5, 4, 4, true, false},
      {"rows equal in their low 8 bits", 0x17F, 4, 0, false, true},
      {"rows differ in bit 7", 0xFF, 4, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t stamp = world->NewWord();
    const W::StreamJob job = world->JobStream(1, stamp, 0x78, 0xabd);
    Publish(1, job.stream, job.bytes, 52, world->NewWord());
    fw->RunCommandStreams();
    ASSERT_EQ(fw->queue(0).waiting_lanes, 1u);
    port->regs[0x14438] = c.vertex_row;
    W::Set<uint32_t>(world->dm_record(0), 0xcc4, c.state0);
    W::Set<uint32_t>(world->dm_record(0), 0xcc4 + 24, c.state1);
    port->regs[0x10a08] |= 0x10;  // lane 0 done
    fw->GpuInterrupt();
    port->Take(2);
    port->writes.clear();
    fw->GpuInterruptService();
    EXPECT_EQ(Word(stamp), 0x78u);
    std::vector<uint64_t> selects;
    for (const auto& [reg, value] : port->writes)
      if (reg == 0x100E8) selects.push_back(value);
    const std::vector<uint64_t> want = c.lane1_selected ? std::vector<uint64_t>{0, 1} : std::vector<uint64_t>{0};
    EXPECT_EQ(selects, want);
    EXPECT_EQ(port->Take(2) & 1, c.woken ? 1u : 0u);
  }
}

// A vertex start whose context record holds a stored context resumes it:
// the parameter buffer's registers in the resume's order (the two low
// addresses with their low 4 bits cleared), 0x14550 and 0x14510, then
// 0x145F8 and the handshake on 0x145E8.
TEST_F(Streams, AVertexResumeProgramsItsBufferInTheResumesOrder) {
  const W::StreamJob job = world->JobStream(0, world->NewWord(), 1, 0);
  const uint64_t pb = W::Get<uint64_t>(world->At(job.stream), 0x14);
  const uint64_t ctx = W::Get<uint64_t>(world->At(job.stream), 0x44);
  for (uint32_t at = 0; at <= 0xB0; at += 8) W::Set<uint64_t>(world->At(pb), at, 0x1000 + at);
  W::Set<uint64_t>(world->At(pb), 0xA0, 0x10A7);
  W::Set<uint64_t>(world->At(pb), 0xB0, 0x10B5);
  W::Set<uint32_t>(world->At(ctx), 0, 1);  // a stored context
  port->gpu_runs = false;
  Publish(0, job.stream, job.bytes, 47, world->NewWord());
  port->writes.clear();
  fw->RunCommandStreams();
  const std::vector<std::pair<uint64_t, uint64_t>> want = {
      {0x14560, 0x10A0}, {0x172D0, 0x1060}, {0x172A0, 0x1068}, {0x14570, 0x1008}, {0x14520, 0x1000},
      {0x172C0, 0x1058}, {0x17260, 0x1030}, {0x17268, 0x1038}, {0x17270, 0x1040}, {0x17278, 0x1048},
      {0x172B0, 0x1050}, {0x17200, 0x1010}, {0x17208, 0x1018}, {0x17210, 0x1020}, {0x17218, 0x1028},
      {0x14550, 1},      {0x14510, 1},      {0x145F8, 0x10B0}, {0x145E8, 1}};
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  for (const auto& w : port->writes)
    for (const auto& x : want)
      if (w.first == x.first) seen.push_back(w);
  EXPECT_EQ(seen, want);
}

// The start commands program their registers from the host's value
// lists in the order the lists give (vertex 11 u32 and 13 u64, fragment
// 17 and 33, continued fragment 15 and 31, compute 3 u64), write the job
// word ((low & 0x3F) | high << 8) to their data master's job register and
// mark the lane record; a vertex start with its empty flag and a fragment
// start with its done flag raise their lane's event instead of starting.
TEST_F(Streams, StartCommandsProgramTheirRegisterLists) {
  static const std::vector<uint64_t> kVertex32 = {0x14C88, 0x10130, 0x10120, 0x10128, 0x14C78, 0x14C68,
                                                  0x14C70, 0x14C80, 0x14CA8, 0x10170, 0x10168};
  static const std::vector<uint64_t> kVertex64 = {0x10140, 0x14820, 0x14C98, 0x14CA0, 0x10148, 0x10138, 0x10108,
                                                  0x10110, 0x10118, 0x14C38, 0x14C30, 0x14C20, 0x11850};
  static const std::vector<uint64_t> kFragment32 = {0x15378, 0x15380, 0x15120, 0x15128, 0x15130, 0x15138,
                                                    0x15140, 0x15148, 0x16038, 0x10050, 0x15300, 0x15308,
                                                    0x15358, 0x14658, 0x14610, 0x14648, 0x16030};
  static const std::vector<uint64_t> kFragment64 = {
      0x10008, 0x15368, 0x15370, 0x10018, 0x15108, 0x15100, 0x15110, 0x15020, 0x15210, 0x15320, 0x15310,
      0x15318, 0x15328, 0x15330, 0x15338, 0x15340, 0x15400, 0x15420, 0x15408, 0x15428, 0x153C0, 0x15410,
      0x153C8, 0x15430, 0x153D0, 0x15418, 0x153D8, 0x15438, 0x16040, 0x16090, 0x16048, 0x10038, 0x11890};
  static const std::vector<uint64_t> kContinued32 = {0x15378, 0x15380, 0x15120, 0x15128, 0x15130,
                                                     0x15138, 0x15140, 0x15148, 0x16038, 0x16030,
                                                     0x10050, 0x15300, 0x15308, 0x15358, 0x14648};
  std::vector<uint64_t> continued64(kFragment64.begin(), kFragment64.begin() + 28);
  for (uint64_t r : {0x16040, 0x10038, 0x11890}) continued64.push_back(r);
  static const std::vector<uint64_t> kCompute64 = {0x14020, 0x14000, 0x118D0};
  struct Case {
    const char* name;
    uint32_t type, length, list32_at, list64_at, lanes_at, lane_size, high_at, job_register, flag_at;
    const std::vector<uint64_t>* regs32;
    const std::vector<uint64_t>* regs64;
    uint32_t mark_at, mark, raised_event;  // the lane record's mark; the event a raised start sets
    uint64_t start_register;
  };
  const Case cases[] = {
      {"vertex", 35, 88, 4, 0xc, 0x1c, 24, 0x2c, 0x10208, 0x38, &kVertex32, &kVertex64, 4, 1, 1u << 12, 0x10100},
      {"fragment", 37, 132, 4, 0xc, 0x1c, 32, 0x4c, 0x10210, 0x34, &kFragment32, &kFragment64, 0x14, 1, 1u << 4,
       0x10040},
      {"continued fragment", 39, 92, 4, 0xc, 0x1c, 32, 0x2c, 0x10210, 0x34, &kContinued32, &continued64, 0x14, 2,
       1u << 4, 0x10040},
      {"compute", 50, 68, 0, 0xc, 0x14, 24, 0x24, 0x10200, 0, nullptr, &kCompute64, 8, 1, 0, 0x10180},
  };
  auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  // Every start first, then every raised one (a raised event stays pending).
  for (bool raise : {false, true}) {
    for (const Case& c : cases) {
      if (raise && c.flag_at == 0) continue;
      SCOPED_TRACE(std::string(c.name) + (raise ? ", raised" : ""));
      std::vector<uint32_t> words(c.length / 4, 0);
      auto put64 = [&](uint32_t at, uint64_t v) { words[at / 4] = lo(v), words[at / 4 + 1] = hi(v); };
      words[0] = c.type;
      const uint64_t lanes = world->Alloc(3 * c.lane_size, 8);
      put64(c.lanes_at, lanes);
      const uint32_t n32 = c.regs32 != nullptr ? static_cast<uint32_t>(c.regs32->size()) : 0;
      const uint32_t n64 = static_cast<uint32_t>(c.regs64->size());
      const uint64_t v32 = world->Alloc(4 * n32 + 4, 8), v64 = world->Alloc(8 * n64, 8);
      for (uint32_t i = 0; i < n32; ++i) W::Set<uint32_t>(world->At(v32), 4 * i, 0x3200 + i);
      for (uint32_t i = 0; i < n64; ++i) W::Set<uint64_t>(world->At(v64), 8 * i, 0x640000000ull + i);
      if (c.list32_at != 0) put64(c.list32_at, v32);
      put64(c.list64_at, v64);
      words[c.high_at / 4] = 0x12;
      words[c.high_at / 4 + 1] = 0x7F;
      const uint64_t pb = world->Alloc(0xb8, 16), ctx = world->Alloc(0x118, 16), flags = world->Alloc(16, 8);
      if (c.type == 35) {
        put64(0x14, pb);
        words[0x34 / 4] = 127;
        put64(0x44, ctx);
        words[c.flag_at / 4] = raise ? 1 : 0;
      } else if (c.type == 37) {
        put64(0x14, pb);
        put64(0x24, flags), put64(0x2c, flags + 4), put64(0x34, flags + 8);
        W::Set<uint32_t>(world->At(flags), 8, raise ? 1 : 0);  // the done flag
        words[0x54 / 4] = 127;
        put64(0x64, ctx);
      } else if (c.type == 39) {
        put64(0x44, ctx);
        words[c.flag_at / 4] = raise ? 1 : 0;  // the raise flag
      }
      words.push_back(0x40000017);
      port->gpu_runs = false;
      PublishWords(words);
      port->writes.clear();
      fw->RunCommandStreams();
      std::map<uint64_t, std::vector<uint64_t>> written;
      std::vector<uint64_t> order;
      for (const auto& [reg, value] : port->writes) {
        written[reg].push_back(value);
        order.push_back(reg);
      }
      auto first = [&](uint64_t reg) { return written[reg].empty() ? ~uint64_t{0} : written[reg].front(); };
      EXPECT_EQ(first(c.job_register), 0x123Fu);
      // Each list's registers, in the list's order, with their values.
      std::vector<uint64_t> seen32, seen64;
      for (uint64_t reg : order) {
        for (uint32_t i = 0; i < n32; ++i)
          if (reg == (*c.regs32)[i] && seen32.size() == i) seen32.push_back(reg);
        for (uint32_t i = 0; i < n64; ++i)
          if (reg == (*c.regs64)[i] && seen64.size() == i) seen64.push_back(reg);
      }
      if (c.regs32 != nullptr) {
        EXPECT_EQ(seen32, *c.regs32);
      }
      EXPECT_EQ(seen64, *c.regs64);
      for (uint32_t i = 0; i < n32; ++i) EXPECT_EQ(first((*c.regs32)[i]), 0x3200u + i) << i;
      for (uint32_t i = 0; i < n64; ++i) EXPECT_EQ(first((*c.regs64)[i]), 0x640000000ull + i) << i;
      EXPECT_EQ(W::Get<uint32_t>(world->At(lanes), c.mark_at), c.mark);
      const bool started = !written[c.start_register].empty() && written[c.start_register].back() == 1;
      EXPECT_EQ(started, !raise);
      EXPECT_EQ(fw->pending_events() & c.raised_event, raise ? c.raised_event : 0u);
    }
  }
}

// A closing timestamp reads its data master's start and end times (pixel
// queue 0x10850 and 0x10858, trace 0x2B; vertex queue 0x10860 and 0x10868,
// 0x2A; compute queue 0x10870 and 0x10878, 0x2C), each masked to 54 bits
// and moved by the host's time offset, traces them with the event argument
// and the lane, and keeps the earliest start and the latest end.
TEST_F(Streams, AClosingTimestampReportsItsDataMastersTimes) {
  struct Case {
    uint32_t type;
    uint64_t start_register;
    const char* code;
  };
  auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  const uint64_t offset = W::Get<uint64_t>(world->config(), 0x5d0);
  uint32_t row = 60;
  for (const Case& c : {Case{1, 0x10850, "0x2b"}, Case{0, 0x10860, "0x2a"}, Case{3, 0x10870, "0x2c"}}) {
    SCOPED_TRACE(c.code);
    port->regs[c.start_register] = uint64_t{1} << 54 | 0x1000;      // bit 54 is not a time bit
    port->regs[c.start_register + 8] = uint64_t{1} << 53 | 0x2000;  // bit 53 is
    const uint64_t pair = world->Alloc(16, 8), earliest = world->Alloc(8, 8), latest = world->Alloc(8, 8);
    W::Set<uint64_t>(world->At(pair), 0, earliest);
    W::Set<uint64_t>(world->At(pair), 8, latest);
    const std::vector<uint32_t> words = {24, 0, 0, lo(pair), hi(pair), 0, 0, 0x44, 0, 0x40000017};
    Publish(c.type, world->NewStream(words), static_cast<uint32_t>(4 * words.size()), row++, world->NewWord());
    Lines();
    fw->RunCommandStreams();
    const uint64_t start = 0x1000 + offset, end = (uint64_t{1} << 53 | 0x2000) + offset;
    EXPECT_EQ(W::Get<uint64_t>(world->At(earliest), 0), start);
    EXPECT_EQ(W::Get<uint64_t>(world->At(latest), 0), end);
    char line[128];
    std::snprintf(line, sizeof line, "trace %s ctx 1 (0x0, 0x44, 0x0, 0x%llx, 0x%llx)", c.code,
                  static_cast<unsigned long long>(start), static_cast<unsigned long long>(end));
    EXPECT_TRUE(Has(Lines(), line)) << line;
  }
}

// A vertex finish whose first lane record holds status 5 (abandoned)
// skips ahead with no stamp and no count; otherwise the finished-jobs
// count (+0x10 of the counter block) goes up by one.
TEST_F(Streams, AnAbandonedVertexJobIsNotCounted) {
  for (bool abandoned : {false, true}) {
    SCOPED_TRACE(abandoned);
    const uint64_t stamp = world->NewWord();
    const W::StreamJob job = world->JobStream(0, stamp, 0x55, 0);
    const uint64_t counters = W::Get<uint64_t>(world->At(job.stream), 92 + 0xc);
    port->gpu_runs = false;
    Publish(0, job.stream, job.bytes, abandoned ? 71 : 70, world->NewWord());
    fw->RunCommandStreams();
    ASSERT_EQ(fw->queue(1).waiting_lanes, 1u);
    W::Set<uint32_t>(world->At(job.lanes), 8, abandoned ? 5 : 0);
    fw->RaisePendingEvents(1u << 12);
    fw->RunCommandStreams();
    EXPECT_EQ(Word(stamp), abandoned ? 0u : 0x55u);
    EXPECT_EQ(W::Get<uint32_t>(world->At(counters), 0x10), abandoned ? 0u : 1u);
    EXPECT_EQ(fw->queue(1).active_slots, 0u);
  }
}

// A compute start with its resume flag set starts through 0x10188 (with
// its handshake), not 0x10180.
TEST_F(Streams, AComputeResumeStartsThroughItsOwnRegister) {
  auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  const uint64_t lanes = world->Alloc(72, 8), values = world->Alloc(24, 8), resume = world->NewWord(1);
  std::vector<uint32_t> words(17, 0);
  words[0] = 50;
  words[3] = lo(values), words[4] = hi(values);
  words[5] = lo(lanes), words[6] = hi(lanes);
  words[13] = lo(resume), words[14] = hi(resume);
  words.push_back(0x40000017);
  port->gpu_runs = false;
  PublishWords(words);
  port->writes.clear();
  fw->RunCommandStreams();
  bool resumed = false, started = false;
  for (const auto& [reg, value] : port->writes) {
    resumed |= reg == 0x10188 && value == 1;
    started |= reg == 0x10180;
  }
  EXPECT_TRUE(resumed);
  EXPECT_FALSE(started);
}

// Context records: a vertex store (after the 0x145F0 handshake) and a
// fragment store keep their registers at their offsets and mark the
// record valid; a vertex restore writes them back, 0x14C20 from +0x24
// with its low two bits cleared, and clears bits 12-13 of 0x10168; a
// fragment restore writes 0x16100, 0x16108, 0x14658 and 0x14610 and sets
// bit 4 of 0x10038.
TEST_F(Streams, ContextRecordsKeepAndRestoreTheirRegisters) {
  static const uint32_t kVertex[11][2] = {{0x173E0, 0x84}, {0x17360, 0x64}, {0x17368, 0x6C}, {0x17370, 0x74},
                                          {0x17378, 0x7C}, {0x172E0, 0x44}, {0x172E8, 0x4C}, {0x172F0, 0x54},
                                          {0x172F8, 0x5C}, {0x14C38, 0x2C}, {0x14C30, 0x34}};
  static const uint32_t kFragmentStore[4][2] = {{0x16300, 0x04}, {0x16308, 0x0C}, {0x14660, 0x108}, {0x14618, 0x110}};
  static const uint32_t kFragmentRestore[4][2] = {
      {0x16100, 0x04}, {0x16108, 0x0C}, {0x14658, 0x108}, {0x14610, 0x110}};
  auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  const uint64_t vs = world->Alloc(0x118, 16), fs = world->Alloc(0x118, 16);
  const uint64_t vr = world->Alloc(0x118, 16), fr = world->Alloc(0x118, 16);
  for (uint32_t i = 0; i < 11; ++i) port->regs[kVertex[i][0]] = 0xA000 + i;
  for (uint32_t i = 0; i < 4; ++i) port->regs[kFragmentStore[i][0]] = 0xB000 + i;
  for (uint32_t at = 0; at < 0x118; at += 4) {
    W::Set<uint32_t>(world->At(vr), at, 0xC000 + at);
    W::Set<uint32_t>(world->At(fr), at, 0xD000 + at);
  }
  W::Set<uint64_t>(world->At(vr), 0x24, 0x1237);
  port->regs[0x10168] = 0xFFFF;
  port->regs[0x10038] = 0x1;
  PublishWords({27, lo(vs), hi(vs), 27 | 1u << 28, lo(fs), hi(fs), 28, lo(vr), hi(vr), 28 | 1u << 28, lo(fr), hi(fr),
                27 | 2u << 28, lo(vs), hi(vs), 0x40000017});
  port->writes.clear();
  fw->RunCommandStreams();
  std::map<uint64_t, uint64_t> last;
  bool handshake = false;
  for (const auto& [reg, value] : port->writes) {
    last[reg] = value;
    handshake |= reg == 0x145F0 && value == 1;
  }
  EXPECT_TRUE(handshake);
  for (const auto& r : kVertex) {
    EXPECT_EQ(W::Get<uint64_t>(world->At(vs), r[1]), 0xA000u + (&r - kVertex)) << std::hex << r[0];
    EXPECT_EQ(last[r[0]], W::Get<uint64_t>(world->At(vr), r[1])) << std::hex << r[0];
  }
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(W::Get<uint64_t>(world->At(fs), kFragmentStore[i][1]), 0xB000u + i) << i;
    EXPECT_EQ(last[kFragmentRestore[i][0]], W::Get<uint64_t>(world->At(fr), kFragmentRestore[i][1])) << i;
  }
  EXPECT_EQ(W::Get<uint32_t>(world->At(vs), 0), 1u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(fs), 0), 1u);
  EXPECT_EQ(last[0x14C20], 0x1234u);
  EXPECT_EQ(last[0x10168], 0xCFFFu);
  EXPECT_EQ(last[0x10038], 0x11u);
}

// A render counter with its apply bit sets the render up by its load (A,
// +0x808) and store (B, +0x80C) words; without it, it counts the render
// (+0x6C of the record at +0x20) and clears the load word.
TEST_F(Streams, ARenderCounterSetsTheRenderUpOrCountsIt) {
  auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  struct Case {
    const char* name;
    uint32_t a, b;
  };
  for (const Case& c : {Case{"load only", 1, 0}, Case{"store only", 0, 2}, Case{"load and store", 1, 2}}) {
    SCOPED_TRACE(c.name);
    const uint64_t render = world->Alloc(0x838, 16);
    uint8_t* r = world->At(render);
    W::Set<uint32_t>(r, 0x808, c.a);
    W::Set<uint32_t>(r, 0x80c, c.b);
    W::Set<uint32_t>(r, 0x6b4, 0x61);
    W::Set<uint32_t>(r, 0x6b8, 0x62);
    W::Set<uint64_t>(r, 0x620, 0x63);
    W::Set<uint64_t>(r, 0x628, 0x64);
    W::Set<uint32_t>(r, 0x834, 1);
    W::Set<uint32_t>(r, 0x830, c.a != 0 ? 0 : 5);  // the store-only bit: from +0x830 with no +0x648, +0x660
    W::Set<uint64_t>(r, 0x648, c.a != 0 ? 0x65 : 0);
    W::Set<uint64_t>(r, 0x650, 0x66);
    W::Set<uint64_t>(r, 0x668, 0x67);
    W::Set<uint64_t>(r, 0x670, 0x68);
    W::Set<uint32_t>(r, 0x6c4, 0x1);
    W::Set<uint64_t>(r, 0x630, 0x0F00000000001000ull);
    W::Set<uint64_t>(r, 0x638, 1);
    W::Set<uint64_t>(r, 0x658, 0);
    port->regs[0x10038] = 0;
    port->regs[0x15358] = 1;
    PublishWords({33u | 1u << 31, lo(render), hi(render), 0x40000017});
    port->writes.clear();
    fw->RunCommandStreams();
    std::map<uint64_t, uint64_t> last;
    for (const auto& [reg, value] : port->writes) last[reg] = value;
    auto written = [&](uint64_t reg) { return last.count(reg) != 0; };
    EXPECT_EQ(written(0x15378), c.a != 0);
    if (c.a != 0) {
      EXPECT_EQ(last[0x15378], 0x61u);
      EXPECT_EQ(last[0x15380], 0x62u);
      EXPECT_EQ(W::Get<uint32_t>(r, 0x80c), c.b + 1);
      EXPECT_EQ(last[0x15358], 0x21u);
      EXPECT_EQ(last[0x15330], 0x65u);
      EXPECT_EQ(last[0x153C8], 0x66u);
      EXPECT_EQ(last[0x15340], 0x67u);
      EXPECT_EQ(last[0x153D8], 0x68u);
    }
    EXPECT_EQ(written(0x15368), c.b != 0);
    if (c.b != 0) {
      EXPECT_EQ(last[0x15368], 0x63u);
      EXPECT_EQ(last[0x15370], 0x64u);
      EXPECT_EQ(last[0x15308], 0x201u);
    }
    EXPECT_EQ(written(0x15308), c.b != 0);
    EXPECT_EQ(last[0x10038] >> 16 & 1, c.a != 0 && c.b != 0 ? 0u : 1u);
    EXPECT_EQ(last[0x15058], 0u);
    uint64_t want = 0x1000;
    if (c.a != 0) want |= uint64_t{1} << 19 | uint64_t{1} << 18;
    else want |= 0x0F00000000000000ull;
    if (c.b != 0) want |= uint64_t{1} << 15;
    EXPECT_EQ(last[0x15318], want);
  }
  // Not applied: counted.
  const uint64_t render = world->Alloc(0x838, 16), counted = world->Alloc(0x70, 8);
  W::Set<uint64_t>(world->At(render), 0x20, counted);
  W::Set<uint32_t>(world->At(render), 0x808, 1);
  W::Set<uint32_t>(world->At(counted), 0x6c, 4);
  PublishWords({33u, lo(render), hi(render), 0x40000017});
  fw->RunCommandStreams();
  EXPECT_EQ(W::Get<uint32_t>(world->At(counted), 0x6c), 5u);
  EXPECT_EQ(W::Get<uint32_t>(world->At(render), 0x808), 0u);
}

// A signal posts to the interrupt thread bits 0 and 3 of its mask (target
// 1), or to the background thread bits 0-2 and to the sampler for bit 5
// (target 0); other bits go nowhere.
TEST_F(Streams, ASignalPostsOnlyTheBitsItsTargetTakes) {
  struct Case {
    uint32_t mask, target, interrupt, background, sampler;
  };
  // The end wakes the background thread with bit 0 too.
  for (const Case& c : {Case{0x3F, 1, 0x9, 0x1, 0}, Case{0x3F, 0, 0, 0x7, 1}, Case{0x16, 1, 0, 0x1, 0},
                        Case{0x16, 0, 0, 0x7, 0}}) {
    SCOPED_TRACE(c.mask << 1 | c.target);
    for (int t = 0; t < 5; ++t) port->Take(t);
    PublishWords({2u | c.mask << 26 | c.target << 25, 0x40000017});
    for (int t = 0; t < 5; ++t) port->Take(t);  // the publish's own posts
    fw->RunCommandStreams();
    EXPECT_EQ(port->Take(2) & 0xF, c.interrupt);
    EXPECT_EQ(port->Take(0) & 0xF, c.background);
    EXPECT_EQ(port->Take(4), c.sampler);
  }
}

// A binding names its data master's register: vertex 0x14438, fragment
// 0x14440, each given the buffer's bound row (127 for none).
TEST_F(Streams, ABindingWritesItsDataMastersRegister) {
  for (uint32_t vertex : {1u, 0u}) {
    SCOPED_TRACE(vertex);
    PublishWords({26u | 1u << 30 | vertex << 25 | 5u << 17, 0x40000017});
    port->writes.clear();
    fw->RunCommandStreams();
    std::vector<uint64_t> regs;
    for (const auto& [reg, value] : port->writes)
      if (reg == 0x14438 || reg == 0x14440) regs.push_back(reg);
    EXPECT_EQ(regs, std::vector<uint64_t>{vertex != 0 ? 0x14438u : 0x14440u});
  }
}

// A compute finish clears bit 5 of 0x11F00; the job counts as stopped only
// when bit 1 of 0x14040 is set.
TEST_F(Streams, AComputeFinishJudgesTheStopByBitOneOf0x14040) {
  for (uint32_t status : {1u, 2u}) {
    SCOPED_TRACE(status);
    const uint64_t stamp = world->NewWord();
    const W::StreamJob job = world->JobStream(3, stamp, 9, 1);
    Publish(3, job.stream, job.bytes, 72 + status, world->NewWord());
    fw->RunCommandStreams();
    port->regs[0x14040] = status;
    port->regs[0x11F00] = 0x3F;
    fw->RaisePendingEvents(1);
    fw->RunCommandStreams();
    EXPECT_EQ(port->regs[0x11F00], 0x1Fu);
    EXPECT_EQ(Word(stamp), status == 2 ? 0u : 9u);
  }
}

// A fragment start's limit record {count address, limit at +8, value at
// +0x10} gives 0x15058 its value while the limit is ahead of the count;
// a raised start writes 1 to 0x14688 only when bit 0 of 0x14648 is set.
TEST_F(Streams, AFragmentStartTakesItsLimitAndItsRaise) {
  auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  struct Case {
    uint32_t limit, count, word14648;
    uint64_t expected;
    bool raised;
  };
  for (const Case& c : {Case{5, 4, 1, 0x99, true}, Case{4, 4, 2, 0, false}}) {
    SCOPED_TRACE(c.limit);
    const uint64_t lanes = world->Alloc(96, 8), ctx = world->Alloc(0x118, 16), v32 = world->Alloc(60, 8),
                   v64 = world->Alloc(248, 8), limit = world->Alloc(0x14, 8), count = world->NewWord(c.count);
    W::Set<uint64_t>(world->At(limit), 0, count);
    W::Set<uint32_t>(world->At(limit), 8, c.limit);
    W::Set<uint32_t>(world->At(limit), 0xc, 0);  // not the limit
    W::Set<uint32_t>(world->At(limit), 0x10, 0x99);
    W::Set<uint32_t>(world->At(v32), 14 * 4, c.word14648);  // the continued list's last u32 is 0x14648
    std::vector<uint32_t> words(23, 0);
    words[0] = 39;
    words[1] = lo(v32), words[2] = hi(v32);
    words[3] = lo(v64), words[4] = hi(v64);
    words[7] = lo(lanes), words[8] = hi(lanes);
    words[0x34 / 4] = 1;  // raise
    words[0x44 / 4] = lo(ctx), words[0x48 / 4] = hi(ctx);
    words[0x4c / 4] = lo(limit), words[0x50 / 4] = hi(limit);
    words.push_back(0x40000017);
    PublishWords(words);
    port->writes.clear();
    fw->RunCommandStreams();
    std::map<uint64_t, uint64_t> last;
    for (const auto& [reg, value] : port->writes) last[reg] = value;
    EXPECT_EQ(last[0x15058], c.expected);
    EXPECT_EQ(last.count(0x14688) != 0, c.raised);
  }
}

// A register list of form 2 writes 64-bit values from 12-byte entries,
// any other form 32-bit values from 8-byte entries; a register-to-memory
// list (direction 1) stores each register at its address, direction 0
// loads each register from its address.
TEST_F(Streams, RegisterListsByFormAndDirection) {
  auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  const uint64_t wide = world->Alloc(24, 8), narrow = world->Alloc(16, 8);
  W::Set<uint32_t>(world->At(wide), 0, 0x10400);
  W::Set<uint64_t>(world->At(wide), 4, 0x1111222233334444ull);
  W::Set<uint32_t>(world->At(wide), 12, 0x10408);
  W::Set<uint64_t>(world->At(wide), 16, 0x5555666677778888ull);
  W::Set<uint32_t>(world->At(narrow), 0, 0x10410);
  W::Set<uint32_t>(world->At(narrow), 4, 0x99);
  W::Set<uint32_t>(world->At(narrow), 8, 0x10414);
  W::Set<uint32_t>(world->At(narrow), 12, 0xAA);
  const uint64_t out = world->Alloc(8, 8), in = world->Alloc(8, 8);
  W::Set<uint64_t>(world->At(in), 0, 0xBBBB0000CCCCull);
  port->regs[0x10420] = 0xDDDD0000EEEEull;
  PublishWords({6u | 2u << 24 | 2u << 22, lo(wide), hi(wide), 6u | 2u << 24 | 1u << 22, lo(narrow), hi(narrow),
                34u | 1u << 7 | 1u << 6, lo(out), hi(out), 0x10420, 0,
                34u | 1u << 7, lo(in), hi(in), 0x10428, 0, 0x40000017});
  port->writes.clear();
  fw->RunCommandStreams();
  std::map<uint64_t, uint64_t> last;
  for (const auto& [reg, value] : port->writes) last[reg] = value;
  EXPECT_EQ(last[0x10400], 0x1111222233334444ull);
  EXPECT_EQ(last[0x10408], 0x5555666677778888ull);
  EXPECT_EQ(last[0x10410], 0x99u);
  EXPECT_EQ(last[0x10414], 0xAAu);
  EXPECT_EQ(W::Get<uint64_t>(world->At(out), 0), 0xDDDD0000EEEEull);
  EXPECT_EQ(last[0x10428], 0xBBBB0000CCCCull);
  EXPECT_EQ(fw->refused_streams(), 0u);
}

// A fragment finish of a store render (store kind 1) counts the render
// (+0x6C of the record at render +0x20), clears its load word and leaves
// the end with no stamp and its entry open; any other kind counts a
// finished job and names the stamp (+0x0C address, +0x14 value). With its
// done flag set (a start that raised its event) the finish waits for its
// lane's fragment-finished event (bit 24 + lane) before it goes on.
TEST_F(Streams, AFragmentFinishByStoreKindAndDoneFlag) {
  for (uint32_t kind : {0u, 1u}) {
    SCOPED_TRACE(kind);
    const uint64_t stamp = world->NewWord();
    const W::StreamJob job = world->JobStream(1, stamp, 0x66, 0x12);
    const uint8_t* s = world->At(job.stream);
    const uint64_t flags = W::Get<uint64_t>(s, 0x34);                 // the start's done flag
    const uint64_t finished = W::Get<uint64_t>(s, 136 + 0x24);
    const uint64_t store_kind = W::Get<uint64_t>(s, 136 + 0x44);
    const uint64_t render = world->Alloc(0x838, 16), counted = world->Alloc(0x70, 8);
    W::Set<uint64_t>(world->At(render), 0x20, counted);
    W::Set<uint32_t>(world->At(render), 0x808, 1);
    W::Set<uint64_t>(world->At(job.stream), 136 + 0x54, render);
    W::Set<uint32_t>(world->At(store_kind), 0, kind);
    W::Set<uint32_t>(world->At(flags), 0, 1);  // done: the start raises its event
    port->gpu_runs = false;
    Publish(1, job.stream, job.bytes, 74 + kind, world->NewWord());
    fw->RunCommandStreams();
    // Raised and consumed by the wait; the finish now waits for bit 24.
    const HardwareQueue& q = fw->queue(0);
    EXPECT_EQ(q.waiting_lanes, 1u);
    EXPECT_EQ(W::Get<uint32_t>(world->At(job.lanes), 4), 1u);
    EXPECT_EQ(Word(stamp), 0u);
    const uint32_t ended = fw->streams_ended();
    fw->RaisePendingEvents(1u << 24);
    fw->RunCommandStreams();
    // A store render's end completes no stamp entry.
    EXPECT_EQ(fw->streams_ended(), ended + (kind == 1 ? 0u : 1u));
    EXPECT_EQ(q.waiting_lanes, 0u);
    EXPECT_EQ(W::Get<uint32_t>(world->At(job.lanes), 4), 0u);
    EXPECT_EQ(Word(stamp), kind == 1 ? 0u : 0x66u);
    EXPECT_EQ(W::Get<uint32_t>(world->At(finished), 0), kind == 1 ? 0u : 1u);
    EXPECT_EQ(W::Get<uint32_t>(world->At(counted), 0x6c), kind == 1 ? 1u : 0u);
    EXPECT_EQ(W::Get<uint32_t>(world->At(render), 0x808), kind == 1 ? 0u : 1u);
  }
}

// A quick fragment finish of a job that finished names the stamp (+0x2C
// address, +0x34 value) that the end writes.
TEST_F(Streams, AFinishedQuickFragmentFinishNamesItsStamp) {
  auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  const uint64_t lanes = world->Alloc(96, 8), ctx = world->Alloc(0x118, 16), stamp = world->NewWord();
  std::vector<uint32_t> words(17, 0);
  words[0] = 40;
  words[1] = lo(lanes), words[2] = hi(lanes);
  words[7] = lo(ctx), words[8] = hi(ctx);
  words[11] = lo(stamp), words[12] = hi(stamp);
  words[13] = 0x4d;
  words[15] = 68;
  words.push_back(0x40000017);
  port->regs[0x16058] = 1;  // finished
  PublishWords(words);
  fw->RunCommandStreams();
  EXPECT_EQ(Word(stamp), 0x4du);
  EXPECT_EQ(W::Get<uint32_t>(world->At(ctx), 0), 0u);  // nothing stored
}

// Streams the host got wrong: each is refused with a log line and a
// recovery request, its slot given up with no stamp; nothing else moves.
TEST_F(Streams, MalformedStreamsAreRefusedWithNoStamp) {
  const uint64_t unmapped = 0x40;
  auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"register past the window", {4 | 0x30000u << 12, 0x40000017}, "register outside the window"},
      {"unaligned register", {4 | 0x12002u << 12, 0x40000017}, "register outside the window"},
      {"register field 5", {4 | 5u << 8 | 0x12000u << 12, 0x40000017}, "register field out of range"},
      {"map into register 6", {17 | 6u << 29 | 1u << 28, 0, 0, 0x40000017}, "register field out of range"},
      {"relative base 5", {18 | 5u << 28, 0, 0x40000017}, "register field out of range"},
      {"store to unmapped memory", {13 | 2u << 28, lo(unmapped), hi(unmapped), 1, 0x40000017},
       "address not in mapped memory"},
      {"load from unmapped memory", {16, lo(unmapped), hi(unmapped), 0x40000017}, "address not in mapped memory"},
      {"call into unmapped memory", {29, lo(unmapped), hi(unmapped), 0x40000017}, "command not in mapped memory"},
      {"register list too long", {34 | 1000u << 7, 0x40000017}, "register list too long"},
      {"register list past the window", {34 | 1u << 7, 0, 0, 0x30000, 0, 0x40000017}, "register outside the window"},
      {"write list of unmapped memory", {6 | 2u << 24, lo(unmapped), hi(unmapped), 0x40000017},
       "address not in mapped memory"},
      {"start with no lane records", std::vector<uint32_t>(17, 0), "lane records not in mapped memory"},
      {"stream running off its memory", {}, "command not in mapped memory"},
  };
  uint32_t refused = fw->refused_streams();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> words = c.words;
    if (std::string(c.name) == "start with no lane records") words[0] = 50;
    const uint64_t stamp = world->NewWord();
    uint64_t stream = world->NewStream(words);
    if (words.empty()) stream = unmapped;
    Publish(3, stream, 4, 42, stamp);
    port->Take(1);
    fw->RunCommandStreams();
    EXPECT_EQ(fw->refused_streams(), ++refused);
    EXPECT_EQ(port->Take(1) & 0x2, 0x2u);  // recovery asked for
    EXPECT_TRUE(Has(Lines(), c.why));
    EXPECT_EQ(Word(stamp), 0u);
    EXPECT_EQ(fw->queue(2).active_slots, 0u);
    EXPECT_EQ(fw->queue(2).bound_lanes, 0u);
    EXPECT_TRUE(port->stops.empty());
  }
}

TEST_F(Streams, UnknownCommandTypesAreSkippedAsFourByteNoOps) {
  const uint64_t stamp = world->NewWord();
  auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  PublishWords({0, 41, 47, 52, 63, 0xffffffc0u | 45, 13 | 2u << 28, lo(stamp), hi(stamp), 3, 0x40000017});
  fw->RunCommandStreams();
  EXPECT_EQ(Word(stamp), 3u);
  EXPECT_EQ(fw->refused_streams(), 0u);
}

// Busy time: an opening timestamp charges the lane's time so far and
// attaches the host's accumulator (its work identifier), the closing one
// charges the time since to it and detaches it; an accumulator that is
// not mapped is detached with a log line and the job still ends.
TEST_F(Streams, TimestampsChargeTheLanesBusyTimeToTheHostsAccumulator) {
  auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
  auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
  struct Case {
    const char* name;
    bool mapped, attach;
    uint64_t reading, expected;
  };
  for (const Case& c : {Case{"attached", true, true, 100, 100}, Case{"unmapped accumulator", false, true, 100, 0},
                        Case{"no accumulator", true, false, 100, 0}, Case{"counter reads 0", true, true, 0, 0}}) {
    SCOPED_TRACE(c.name);
    const uint64_t acc = world->Alloc(8, 8), stamp = world->NewWord();
    const uint64_t named = !c.attach ? 0 : c.mapped ? acc : 0x40;
    port->regs[0x10928] = c.reading;  // the compute unit's busy counter
    const uint32_t ended = fw->streams_ended();
    PublishWords({24u | 1u << 31, lo(named), hi(named), 0, 0, 0, 0, 0, 0,  // open
                  24u, 0, 0, 0, 0, 0, 0, 0, 0,                          // close
                  13 | 2u << 28, lo(stamp), hi(stamp), 5, 0x40000017});
    fw->RunCommandStreams();
    EXPECT_EQ(W::Get<uint64_t>(world->At(acc), 0), c.expected);
    EXPECT_EQ(Has(Lines(), "Busy-time accumulator VA_40 not mapped"), !c.mapped && c.reading != 0);
    EXPECT_EQ(Word(stamp), 5u);
    EXPECT_EQ(fw->streams_ended(), ended + 1);
    EXPECT_EQ(fw->refused_streams(), 0u);
  }
  // Detached: a later closing timestamp charges nothing to it.
  const uint64_t acc = world->Alloc(8, 8);
  port->regs[0x10928] = 100;
  PublishWords({24u | 1u << 31, lo(acc), hi(acc), 0, 0, 0, 0, 0, 0, 24u, 0, 0, 0, 0, 0, 0, 0, 0, 0x40000017});
  fw->RunCommandStreams();
  PublishWords({24u, 0, 0, 0, 0, 0, 0, 0, 0, 0x40000017});
  fw->RunCommandStreams();
  EXPECT_EQ(W::Get<uint64_t>(world->At(acc), 0), 100u);
}

// A branch to itself never ends: the run stops after its budget with the
// place kept, posts itself again, and the next run goes on from there.
TEST_F(Streams, ALoopingStreamYieldsAfterTheRunBudget) {
  PublishWords({31 | 0u << 8, 0x40000017});
  port->Take(2);
  fw->RunCommandStreams();
  EXPECT_EQ(port->Take(2) & 0x8, 0x8u);
  const HardwareQueue& q = fw->queue(2);
  EXPECT_EQ(q.active_slots, 1u);
  EXPECT_EQ(q.bound_lanes, 1u);
  // The host mends its stream; the next run resumes the lane.
  W::Set<uint32_t>(world->At(q.slots[0].current), 0, 0x40000017);
  fw->RunCommandStreams();
  EXPECT_EQ(q.active_slots, 0u);
}

// The interrupt thread's pass: bit 4 sets the interrupt-side state to off
// before bit 30 adds its power-down mark; bits 0 and 3 run command
// processing framed by traces 0x102 and 0x103 with their kind as stage.
TEST_F(Streams, TheInterruptPassRunsItsRowsInOrder) {
  W::Set<uint32_t>(world->host_control(), 0, 0xffffffff);
  fw->InterruptPass(0x10000000u);
  EXPECT_EQ(fw->interrupt_power_state(), 2u);
  fw->InterruptPass(0x40000010u);
  EXPECT_EQ(fw->interrupt_power_state(), 12u);
  fw->InterruptPass(0x20000000u);
  EXPECT_EQ(fw->interrupt_power_state(), 4u);
  Lines();
  fw->InterruptPass(0x9);
  const auto lines = Lines();
  std::vector<std::string> traces;
  for (const std::string& l : lines)
    if (l.rfind("trace 0x10", 0) == 0) traces.push_back(l);
  const std::vector<std::string> expected = {
      "trace 0x102 ctx 1 (0x0, 0x0, 0x0, 0x0, 0x0)", "trace 0x103 ctx 1 (0x0, 0x0, 0x0, 0x0, 0x0)",
      "trace 0x102 ctx 1 (0x0, 0x3, 0x0, 0x0, 0x0)", "trace 0x103 ctx 1 (0x0, 0x3, 0x0, 0x0, 0x0)"};
  EXPECT_EQ(traces, expected);
}

TEST_F(Streams, AFaultBitLeavesTheLineMaskedAndUnacknowledgedAndWakesRecovery) {
  port->regs[0x10a08] = 0x40000001u;
  fw->GpuInterrupt();
  EXPECT_FALSE(port->lines[0x10000]);
  EXPECT_EQ(port->Take(1) & 0x1, 0x1u);
  port->writes.clear();
  fw->GpuInterruptService();
  for (const auto& [reg, value] : port->writes) EXPECT_NE(reg, 0x10a10u);
  EXPECT_FALSE(port->lines[0x10000]);
  EXPECT_EQ(fw->pending_events(), 0x40000001u);
  // Events outside the served mask are never taken.
  port->regs[0x10a08] = 0x08000000u;
  fw->GpuInterruptService();
  EXPECT_EQ(fw->pending_events() & 0x08000000u, 0u);
}

// The GPU's power-down event (bit 29) is consumed by the service itself.
TEST_F(Streams, TheServiceConsumesThePowerDownEvent) {
  port->regs[0x10a08] = 0x20000000u;
  fw->GpuInterrupt();
  fw->GpuInterruptService();
  EXPECT_EQ(fw->pending_events(), 0u);
}

TEST_F(Streams, TheAlarmLineIsFatalWithItsText) {
  struct Case {
    uint32_t word;
    const char* text;
  };
  for (const Case& c : {Case{0x362, "Received MTR Alarm interrupt from Korvel but no match found in MTR hardware!"},
                        Case{0x1, "Korvel unexpected interupt received!"}}) {
    port->device[fw->region(12).va + 4] = c.word;
    port->stops.clear();
    port->lines[0x10004] = true;
    fw->KorvelInterrupt();
    ASSERT_EQ(port->stops.size(), 1u);
    EXPECT_EQ(port->stops[0], std::string("zunfelKorvelInterruptHandler: !!! Fatal Error: ") + c.text);
    EXPECT_FALSE(port->lines[0x10004]);
  }
}

// The top half masks the event line; only the interrupt thread's bit 31
// serves the events, acknowledges them and unmasks the line again.
TEST_F(Streams, TheEventLineStaysMaskedUntilTheServiceBitRuns) {
  port->lines[0x10000] = true;
  port->regs[0x10a08] = 0x1;
  fw->GpuInterrupt();
  EXPECT_FALSE(port->lines[0x10000]);
  EXPECT_EQ(port->Take(2), 0x80000000u);
  for (uint32_t bits : {0x0u, 0x40000000u, 0x8u}) {
    SCOPED_TRACE(bits);
    fw->InterruptPass(bits);
    EXPECT_FALSE(port->lines[0x10000]);
    EXPECT_EQ(port->regs[0x10a08], 0x1u);
  }
  fw->InterruptPass(0x80000000u);
  EXPECT_TRUE(port->lines[0x10000]);
  EXPECT_EQ(port->regs[0x10a08], 0u);
}

// Work events run the command streams under the sampling lock while
// counter sampling is on; during a recovery they wait in the pending word
// and the stream parked at its event stays parked.
TEST_F(Streams, WorkEventsRunUnderTheSamplingLockAndWaitDuringARecovery) {
  // Locks released by one service pass of a work event, by the sampling
  // byte.
  auto released = [&](uint8_t sampling) {
    W::Set<uint8_t>(world->root(), 0x84c, sampling);
    port->regs[0x10a08] = 0x1;
    const uint32_t gives = port->gives;
    fw->GpuInterruptService();
    return port->gives - gives;
  };
  const uint32_t plain = released(0);
  EXPECT_EQ(released(1), plain + 1);
  // A GPU left faulted: the power-up finds a recovery in progress, and
  // the work event runs no stream, so the sampling lock is not taken.
  W::Set<uint32_t>(world->fault_block(), 0, 2);
  fw->Reset();
  ASSERT_TRUE(Boot());
  fw->GpuPowerUp();
  ASSERT_TRUE(fw->recovery());
  const uint32_t recovering = released(0);
  EXPECT_EQ(released(1), recovering);
  EXPECT_EQ(fw->pending_events() & 0x1, 0x1u);  // kept for the recovery
}

// Command processing of the interrupt thread's bit 0 looks at the vertex
// lanes without consuming their events, which only the GPU's service
// takes.
TEST_F(Streams, TheHostQueuesBitLeavesTheVertexEventsToTheService) {
  fw->RaisePendingEvents(1u << 20);
  fw->InterruptPass(0x1);
  EXPECT_EQ(fw->pending_events() & (1u << 20), 1u << 20);
  port->regs[0x10a08] = 0;
  fw->GpuInterruptService();
  EXPECT_EQ(fw->pending_events() & (1u << 20), 0u);
}

// With the variant option both bits 30 and 31 are fault bits: either
// leaves the line masked and the events unacknowledged.
TEST_F(Streams, TheVariantsFaultBitsAreBitsThirtyAndThirtyOne) {
  W::Set<uint32_t>(world->config(), 0x360, 1);
  fw->Reset();
  ASSERT_TRUE(Boot());
  for (uint32_t fault : {0x40000000u, 0x80000000u}) {
    SCOPED_TRACE(fault);
    fw->Reset();
    ASSERT_TRUE(Boot());
    port->Take(1);
    port->regs[0x10a08] = fault | 0x1;
    fw->GpuInterrupt();
    EXPECT_EQ(port->Take(1) & 0x1, 0x1u);
    fw->GpuInterruptService();
    EXPECT_FALSE(port->lines[0x10000]);
    EXPECT_EQ(port->regs[0x10a08], fault | 0x1);
  }
}

}  // namespace
}  // namespace gfx::test

namespace gfx::test {
namespace {

// The firmware's own queue: a lane stop written into a block of its
// command buffer, kicked into queue 3, run by the interpreter while the
// requester waits, and the block retired.
class FirmwareQueue : public Streams {
 protected:
  uint8_t* header() { return world->root() + 0xf8; }
};

TEST_F(FirmwareQueue, ARequestStopsTheRunningComputeLaneAndItsJobEndsWithNoStamp) {
  const uint64_t stamp = world->NewWord();
  const W::StreamJob job = world->JobStream(3, stamp, 4, 0);
  port->gpu_runs = false;  // the job runs until it is stopped
  Publish(3, job.stream, job.bytes, 43, world->NewWord());
  fw->RunCommandStreams();
  ASSERT_EQ(fw->queue(2).waiting_lanes, 1u);
  port->writes.clear();
  const uint32_t before = fw->preemptions();
  fw->RequestPreemption(2, nullptr, 1);
  EXPECT_EQ(fw->preemptions(), before + 1);
  bool stopped = false;
  for (const auto& [reg, value] : port->writes) stopped |= reg == 0x14038 && value == 1;
  EXPECT_TRUE(stopped);
  EXPECT_EQ(W::Get<uint32_t>(world->At(job.lanes), 0), 1u);  // stop requested
  EXPECT_EQ(fw->queue(2).lane_mask_words[3], 1u);             // stopping
  EXPECT_EQ(fw->queue(3).active_slots, 0u);
  EXPECT_EQ(W::Get<uint32_t>(header(), 0x64 + 0x4c) & 0xffff, 0xffffu);  // the slot free again
  EXPECT_EQ(W::Get<uint32_t>(header(), 0x660), 0xffff0000u);            // and its block
  EXPECT_TRUE(Has(Lines(), "trace 0x401 ctx 1 (0x0, 0x3"));
  // The GPU reports the job stopped: the finish stores no stamp.
  port->regs[0x14040] = 2;
  fw->RaisePendingEvents(1);
  fw->RunCommandStreams();
  EXPECT_EQ(Word(stamp), 0u);
  EXPECT_EQ(fw->queue(2).active_slots, 0u);
  EXPECT_EQ(fw->queue(2).lane_mask_words[3], 0u);
}

TEST_F(FirmwareQueue, NoRequestWhenDisabledOrWithNoBlockFree) {
  const uint32_t before = fw->preemptions();
  W::Set<uint32_t>(world->host_control(), 0x18, 1u << 2);  // compute preemption off
  fw->RequestPreemption(2, nullptr, 1);
  EXPECT_EQ(fw->preemptions(), before);
  W::Set<uint32_t>(world->host_control(), 0x18, 0);
  W::Set<uint32_t>(header(), 0x660, 0xffffffffu);  // all sixteen blocks in use
  fw->RequestPreemption(1, nullptr, 7);
  EXPECT_EQ(fw->preemptions(), before);
  EXPECT_EQ(fw->queue(3).active_slots, 0u);
  const auto lines = Lines();
  EXPECT_TRUE(Has(lines, "trace 0x402 ctx 1 (0x0, 0x3, 0x1"));
  EXPECT_TRUE(Has(lines, "trace 0x401 ctx 1 (0x0, 0x3, 0xffffffff"));
}

// A lane stop is written into a block of the firmware's own buffer: the
// header's command pointer (+0x28) names it, the first word is 0x30 with
// the data master in bits 24-27 and the lane mask in bits 28-31, then the
// data master's lane records, the channel (0 for any work), the slot
// exclusion mask 0xFFFF and an end that retires the slot. The slot copies
// the header's job fields (+0x44 cleared, +0x4c = 0x1000000) and carries
// no work entry.
TEST_F(FirmwareQueue, ARequestWritesItsStopAndEndIntoItsOwnBlock) {
  struct Case {
    uint32_t dm, lanes, first_word, records;
    bool with_channel;
  };
  for (const Case& c : {Case{1, 7, 0x71000030, 0xcc0, false}, Case{0, 3, 0x30000030, 0xcbc, true},
                        Case{2, 1, 0x12000030, 0xcb8, false}, Case{1, 0xf, 0xf1000030, 0xcc0, false}}) {
    SCOPED_TRACE(c.dm);
    const W::Channel ch = world->NewChannel(0, 90 + c.dm);
    W::Set<uint64_t>(header(), 0x54, 0x1234);  // a stale job field in the host's header
    W::Set<uint64_t>(header(), 0x44, 0x5678);
    Lines();
    fw->RequestPreemption(c.dm, c.with_channel ? world->At(ch.va) : nullptr, c.lanes);
    const uint8_t* block = reinterpret_cast<const uint8_t*>(W::Get<uint64_t>(header(), 0x28));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(W::Get<uint32_t>(block, 0), c.first_word);
    EXPECT_EQ(W::Get<uint64_t>(block, 4), world->VaOf(world->dm_record(c.dm)) + c.records);
    EXPECT_EQ(W::Get<uint64_t>(block, 0xc), c.with_channel ? ch.va : 0u);
    EXPECT_EQ(W::Get<uint32_t>(block, 0x14), 0xffffu);
    EXPECT_EQ(W::Get<uint32_t>(block, 0x1c), 0x40000017u);
    EXPECT_EQ(W::Get<uint64_t>(header(), 0x44), 0u);
    EXPECT_EQ(W::Get<uint32_t>(header(), 0x4c), 0x1000000u);
    EXPECT_EQ(W::Get<uint32_t>(header(), 0x0c), 0u);  // nothing left to kick
    const uint8_t* slot = header() + 0x64 + 0x50;     // slot 0, free again
    EXPECT_EQ(W::Get<uint64_t>(slot, 8), world->VaOf(block));
    EXPECT_EQ(W::Get<uint32_t>(slot, 0x2c), 0x1000000u);
    EXPECT_EQ(fw->queue(3).slots[0].entry, 0u);
    EXPECT_EQ(fw->queue(3).slot_priority[0], 0u);
    EXPECT_TRUE(Has(Lines(), "trace 0x403 ctx 1 (0x0, 0x3, 0x0, 0x0, 0x0)"));
  }
}

// The compute preemption is queued only while the compute lane is active
// (CDM record +0xcc0 = 1): selection 2, lane 0, the compute lane record,
// any work, then the end.
TEST_F(FirmwareQueue, AComputePreemptionIsQueuedOnlyForAnActiveLane) {
  const uint32_t before = fw->preemptions();
  EXPECT_EQ(fw->QueueComputePreempt(), 0u);
  EXPECT_EQ(fw->preemptions(), before);
  W::Set<uint32_t>(world->dm_record(2), 0xcc0, 1);
  W::Set<uint32_t>(world->host_control(), 0x18, 7);  // the disabled mask does not apply
  EXPECT_EQ(fw->QueueComputePreempt(), 1u);
  EXPECT_EQ(fw->preemptions(), before + 1);
  const uint8_t* block = reinterpret_cast<const uint8_t*>(W::Get<uint64_t>(header(), 0x28));
  EXPECT_EQ(W::Get<uint32_t>(block, 0), 0x02000031u);
  EXPECT_EQ(W::Get<uint64_t>(block, 4), world->VaOf(world->dm_record(2)) + 0xcb8);
  EXPECT_EQ(W::Get<uint64_t>(block, 0xc), 0u);
  EXPECT_EQ(W::Get<uint32_t>(block, 0x14), 0x40000017u);
  EXPECT_EQ(fw->queue(3).active_slots, 0u);
}

// Retiring a dropped slot that names a channel moves the channel's
// consumed index (+0x10 of its ring information) to the slot's ring index
// + 1, modulo the ring size, only when the slot's +0x30 word is not 0.
TEST_F(FirmwareQueue, ARetiredSlotMovesItsChannelsRingIndexOnlyWhenAsked) {
  for (uint32_t ask : {1u, 0u}) {
    SCOPED_TRACE(ask);
    const W::Channel ch = world->NewChannel(0, 95 + ask);
    W::Set<uint32_t>(world->At(ch.info), 0x10, 0x33);
    W::Set<uint32_t>(world->fault_block(), 0, 2);  // left kicked
    fw->RequestPreemption(2, nullptr, 1);
    ASSERT_EQ(fw->queue(3).active_slots, 1u);
    uint8_t* slot = header() + 0x64 + 0x50;
    W::Set<uint64_t>(slot, 0x24, ch.va);
    W::Set<uint32_t>(slot, 0x2c, ch.slots - 1);
    W::Set<uint32_t>(slot, 0x30, ask);
    W::Set<uint32_t>(world->fault_block(), 0, 0);
    fw->RunCommandStreams();
    fw->RequestPreemption(2, nullptr, 1);  // retires after its own wait
    EXPECT_EQ(fw->queue(3).active_slots, 0u);
    EXPECT_EQ(W::Get<uint32_t>(world->At(ch.info), 0x10), ask != 0 ? 0u : 0x33u);
  }
}

// Kicked slots stay linked (head +0x634, links at slot +0x44 and +0x4c)
// until the queue drops them; a list the host overwrote is built again
// from the slots still kicked.
TEST_F(FirmwareQueue, KickedSlotsAreListedUntilRetired) {
  uint8_t* h = header();
  const uint64_t first = world->VaOf(h + 0x634);
  auto slot = [&](uint32_t s) { return world->VaOf(h + 0x64 + 0x50 + 88 * s); };
  auto at = [&](uint64_t va, uint64_t off) { return W::Get<uint64_t>(world->At(va), off); };
  EXPECT_EQ(at(first, 0), 0u);
  EXPECT_EQ(at(first, 8), first);
  // The GPU marked faulted: the requests are left unfinished, kicked.
  W::Set<uint32_t>(world->fault_block(), 0, 2);
  fw->RequestPreemption(2, nullptr, 1);
  fw->RequestPreemption(1, nullptr, 7);
  EXPECT_EQ(fw->queue(3).active_slots, 0x3u);
  EXPECT_EQ(at(first, 0), slot(0));
  EXPECT_EQ(at(slot(0), 0x44), slot(1));
  EXPECT_EQ(at(slot(0), 0x4c), first);
  EXPECT_EQ(at(slot(1), 0x44), 0u);
  EXPECT_EQ(at(slot(1), 0x4c), slot(0) + 0x44);
  EXPECT_EQ(at(first, 8), slot(1) + 0x44);
  EXPECT_TRUE(Has(Lines(), "Firmware queue request left unfinished: slot 1"));
  // The host overwrites the head: the list is built again, both slots kept.
  W::Set<uint64_t>(h, 0x634, 0x1234);
  W::Set<uint32_t>(h, 0x64 + 0x4c, 0);  // no slot free: the next request retires first
  fw->RequestPreemption(0, nullptr, 3);
  EXPECT_TRUE(Has(Lines(), "kicked list broken, built again"));
  EXPECT_EQ(at(first, 0), slot(0));
  EXPECT_EQ(at(first, 8), slot(1) + 0x44);
  W::Set<uint32_t>(h, 0x64 + 0x4c, 0xfffc);
  // Running again: the slots drop, the next request retires them all.
  W::Set<uint32_t>(world->fault_block(), 0, 0);
  fw->RunCommandStreams();
  fw->RequestPreemption(2, nullptr, 1);
  EXPECT_EQ(fw->queue(3).active_slots, 0u);
  EXPECT_EQ(at(first, 0), 0u);
  EXPECT_EQ(at(first, 8), first);
  EXPECT_EQ(W::Get<uint32_t>(h, 0x64 + 0x4c) & 0xffff, 0xffffu);
  EXPECT_EQ(W::Get<uint32_t>(h, 0x660), 0xffff0000u);
}

// All sixteen slots kicked and left unfinished: the list runs to the last
// slot record, and once the queue drops them every one is retired.
TEST_F(FirmwareQueue, SixteenKickedSlotsAreAllRetired) {
  uint8_t* h = header();
  auto slot = [&](uint32_t s) { return world->VaOf(h + 0x64 + 0x50 + 88 * s); };
  W::Set<uint32_t>(world->fault_block(), 0, 2);
  for (uint32_t i = 0; i < 16; ++i) fw->RequestPreemption(2, nullptr, 1);
  EXPECT_EQ(fw->queue(3).active_slots, 0xffffu);
  EXPECT_EQ(W::Get<uint64_t>(world->At(slot(14)), 0x44), slot(15));
  EXPECT_EQ(W::Get<uint64_t>(h, 0x63c), slot(15) + 0x44);
  W::Set<uint32_t>(world->fault_block(), 0, 0);
  fw->RunCommandStreams();
  fw->RequestPreemption(2, nullptr, 1);
  EXPECT_FALSE(Has(Lines(), "kicked list broken"));
  EXPECT_EQ(fw->queue(3).active_slots, 0u);
  EXPECT_EQ(W::Get<uint64_t>(h, 0x634), 0u);
  EXPECT_EQ(W::Get<uint32_t>(h, 0x64 + 0x4c) & 0xffff, 0xffffu);
  EXPECT_EQ(W::Get<uint32_t>(h, 0x660), 0xffff0000u);
}

// All sixteen slots kicked and none finished: the next request finds no
// slot even after retiring, gives up before writing and kicks nothing.
TEST_F(FirmwareQueue, ARequestWithNoSlotFreeGivesUpInPreparation) {
  uint8_t* h = header();
  W::Set<uint32_t>(world->fault_block(), 0, 2);
  for (uint32_t i = 0; i < 16; ++i) fw->RequestPreemption(2, nullptr, 1);
  ASSERT_EQ(fw->queue(3).active_slots, 0xffffu);
  const uint32_t before = fw->preemptions();
  const uint32_t write = W::Get<uint32_t>(h, 0x08);
  Lines();
  fw->RequestPreemption(1, nullptr, 7);
  EXPECT_EQ(fw->preemptions(), before);
  EXPECT_EQ(W::Get<uint32_t>(h, 0x08), write);
  EXPECT_EQ(W::Get<uint32_t>(h, 0x660), 0xffffffffu);
  const auto lines = Lines();
  EXPECT_TRUE(Has(lines, "trace 0x400 ctx 1 (0x0, 0x3, 0x0, 0xffffffff, 0x0)"));
  EXPECT_TRUE(Has(lines, "trace 0x402 ctx 1 (0x0, 0x3, 0x0, 0x0, 0x0)"));
  EXPECT_FALSE(Has(lines, "trace 0x403"));
}

}  // namespace
}  // namespace gfx::test

namespace gfx::test {
namespace {

class Stops : public Streams {};

// A stop of a vertex lane whose job had not begun rewinds the slot to its
// start: the job runs again from the beginning when the lane is bound.
TEST_F(Stops, AVertexJobNotBegunIsRewoundAndRunsAgain) {
  const uint64_t stamp = world->NewWord();
  const W::StreamJob job = world->JobStream(0, stamp, 6, 0);
  port->gpu_runs = false;
  Publish(0, job.stream, job.bytes, 44, world->NewWord());
  fw->RunCommandStreams();
  ASSERT_EQ(fw->queue(1).waiting_lanes, 1u);
  fw->RequestPreemption(0, nullptr, 3);
  const HardwareQueue& q = fw->queue(1);
  EXPECT_EQ(q.bound_lanes, 0u);
  EXPECT_EQ(q.waiting_lanes, 0u);
  EXPECT_EQ(q.active_slots, 1u);
  EXPECT_EQ(q.slots[0].current, job.stream);
  EXPECT_EQ(W::Get<uint32_t>(world->At(job.lanes), 4), 0u);
  EXPECT_TRUE(Has(Lines(), "trace 0x25 ctx"));
  port->gpu_runs = true;
  fw->RunCommandStreams();
  fw->GpuInterruptService();
  EXPECT_EQ(Word(stamp), 6u);
}

// A stop of two running pixel lanes handles the younger lane first (the
// lanes are taken oldest first and handled from the last taken), and its
// stop request (0x100E0 = lane, 0x16020 = 1) comes first too.
TEST_F(Stops, StopRequestsFollowTheOrderTheLanesAreHandledIn) {
  port->gpu_runs = false;
  for (uint32_t row : {45u, 46u}) {
    const W::StreamJob job = world->JobStream(1, world->NewWord(), 1, 0);
    Publish(1, job.stream, job.bytes, row, world->NewWord());
  }
  fw->RunCommandStreams();
  ASSERT_EQ(fw->queue(0).bound_lanes, 3u);
  ASSERT_EQ(fw->queue(0).preferred_lanes() & 3, 0u);
  // Both loading: no stop command is tried, each lane gets a stop request.
  for (uint32_t l = 0; l < 2; ++l) W::Set<uint32_t>(world->dm_record(1), 0xcc0 + 32 * l + 0x14, 3);
  port->writes.clear();
  fw->RequestPreemption(1, nullptr, 3);
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  for (const auto& [reg, value] : port->writes)
    if (reg == 0x100E0 || reg == 0x16020) seen.push_back({reg, value});
  const std::vector<std::pair<uint64_t, uint64_t>> want = {
      {0x100E0, 1}, {0x100E0, 0}, {0x100E0, 1}, {0x16020, 1}, {0x100E0, 0}, {0x16020, 1}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(fw->queue(0).lane_mask_words[3], 3u);
}

// A stop of a lane whose job has begun (vertex: 0x10100 reads a bit of
// 0x70000 after the stop command 2; pixel: 0x10040 a bit of 0x60000) is a
// stop request: the lane selected, 0x14C50 or 0x16020 written 1, the
// record's stop-requested word set, trace 0x11 or 0x13.
TEST_F(Stops, ALaneWhoseJobHasBegunGetsAStopRequest) {
  struct Case {
    uint32_t type, dm, queue, lanes;
    uint64_t status, select, stop;
    const char* code;
  };
  for (const Case& c : {Case{0, 0, 1, 3, 0x10100, 0x100E8, 0x14C50, "0x11"},
                        Case{1, 1, 0, 7, 0x10040, 0x100E0, 0x16020, "0x13"}}) {
    SCOPED_TRACE(c.code);
    const W::StreamJob job = world->JobStream(c.type, world->NewWord(), 1, 0);
    port->gpu_runs = false;
    Publish(c.type, job.stream, job.bytes, 80 + c.dm, world->NewWord());
    fw->RunCommandStreams();
    ASSERT_EQ(fw->queue(c.queue).bound_lanes, 1u);
    port->read_or[c.status] = 0x40000;  // begun: a status bit the narrower masks miss
    port->writes.clear();
    Lines();
    fw->RequestPreemption(c.dm, nullptr, c.lanes);
    port->read_or.erase(c.status);
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    for (const auto& w : port->writes)
      if (w.first == c.select || w.first == c.stop) seen.push_back(w);
    ASSERT_GE(seen.size(), 2u);
    const std::vector<std::pair<uint64_t, uint64_t>> tail = {{c.select, 0}, {c.stop, 1}};
    const std::vector<std::pair<uint64_t, uint64_t>> last(seen.end() - 2, seen.end());
    EXPECT_EQ(last, tail);
    EXPECT_EQ(W::Get<uint32_t>(world->At(job.lanes), 0), 1u);
    EXPECT_EQ(fw->queue(c.queue).lane_mask_words[3], 1u);
    EXPECT_EQ(fw->queue(c.queue).stop_exclude[0], 0xffffu);  // the request's slot exclusion
    EXPECT_TRUE(Has(Lines(), std::string("trace ") + c.code + " ctx"));
  }
}

// Two events before the interrupt thread runs: the line is masked after
// the first, one service pass takes both. With the variant option, bit 31
// is served and is a fault bit.
TEST_F(Stops, InterruptsCoalesceAndTheVariantServesBit31AsAFault) {
  port->regs[0x10a08] = 0x1;
  fw->GpuInterrupt();
  port->regs[0x10a08] |= 0x10;
  EXPECT_FALSE(port->lines[0x10000]);
  fw->GpuInterruptService();
  EXPECT_EQ(port->regs[0x10a08], 0u);  // both acknowledged in one pass
  EXPECT_TRUE(port->lines[0x10000]);
  W::Set<uint32_t>(world->config(), 0x360, 1);
  fw->Reset();
  ASSERT_TRUE(Boot());
  port->Take(1);
  port->regs[0x10a08] = 0x80000000u;
  fw->GpuInterrupt();
  EXPECT_EQ(port->Take(1) & 0x1, 0x1u);
  fw->GpuInterruptService();
  EXPECT_EQ(fw->pending_events(), 0x80000000u);
  EXPECT_EQ(port->regs[0x10a08], 0x80000000u);  // not acknowledged
}

}  // namespace
}  // namespace gfx::test

// Counter sampling in software: the ring policies of modes 2, 3 and 4,
// the record's header and counter words, and sampling commands and
// descriptors the host got wrong.
#include "fixture.h"

namespace gfx::test {
namespace {

using W = host::gfx::World;

class Sampling : public Gfx {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Boot());
    ring = world->Alloc(64, 8);
    previous = world->Alloc(16, 8);
    uint8_t* hc = world->host_control();
    W::Set<uint32_t>(hc, 0x1052, 2);
    W::Set<uint32_t>(hc, 0x72 + 16, 4);  // compute usage into slot 0
    W::Set<uint32_t>(hc, 0x92 + 16, 5);  // a forced value into slot 1
    W::Set<uint8_t>(hc, 0x92 + 26, 1);
    Lines();
  }
  void Command(uint32_t type, uint64_t a4 = 0, uint32_t a12 = 0, uint64_t a20 = 0, uint32_t a28 = 0) {
    uint8_t e[40] = {};
    W::Set<uint32_t>(e, 0, type);
    W::Set<uint64_t>(e, 4, a4);
    W::Set<uint32_t>(e, 12, a12);
    W::Set<uint64_t>(e, 20, a20);
    W::Set<uint32_t>(e, 28, a28);
    fw->SamplingCommand(e);
  }
  void Start(uint8_t mode, uint32_t interval_us = 0) {
    Command(4, ring, 64, previous, 16);
    uint8_t e[40] = {};
    W::Set<uint32_t>(e, 0, 5);
    W::Set<uint32_t>(e, 4, interval_us);
    e[8] = mode;
    e[9] = 2;
    e[10] = 4;
    fw->SamplingCommand(e);
    Command(8);
    Command(6);
  }
  void Mode(uint8_t mode, uint8_t flags, uint8_t options, uint32_t interval_us = 0) {
    uint8_t e[40] = {};
    W::Set<uint32_t>(e, 0, 5);
    W::Set<uint32_t>(e, 4, interval_us);
    e[8] = mode;
    e[9] = flags;
    e[10] = options;
    fw->SamplingCommand(e);
  }
  // A descriptor of the host's list (HostControl +0x72, 32 bytes each).
  void Descriptor(uint32_t i, uint64_t control, uint64_t at8, uint32_t at16, uint32_t at20, uint8_t width,
                  uint8_t slot, uint32_t at12 = 0) {
    uint8_t* d = world->host_control() + 0x72 + 32 * i;
    std::memset(d, 0, 32);
    W::Set<uint64_t>(d, 0, control);
    W::Set<uint64_t>(d, 8, at8);
    if (at12 != 0) W::Set<uint32_t>(d, 12, at12);
    W::Set<uint32_t>(d, 16, at16);
    W::Set<uint32_t>(d, 20, at20);
    d[25] = width;
    d[26] = slot;
  }
  uint64_t Reg(uint64_t r) { return port->regs[r]; }
  bool Wrote(uint64_t r, uint64_t v) {
    for (const auto& [o, x] : port->writes)
      if (o == r && x == v) return true;
    return false;
  }
  uint32_t Written() { return W::Get<uint32_t>(world->host_control(), 0x6e); }
  uint64_t Word(uint32_t i) { return W::Get<uint64_t>(world->At(ring), 8 * i); }
  uint64_t ring = 0, previous = 0;
};

TEST_F(Sampling, RingPolicies) {
  struct Case {
    uint8_t mode;
    uint32_t after_first, after_second;
  };
  for (const Case& c : {Case{2, 48, 32}, Case{3, 48, 48}, Case{4, 48, 48}, Case{1, 0, 0}, Case{9, 0, 0}}) {
    SCOPED_TRACE(c.mode);
    Start(c.mode);
    fw->SampleEvent(2, 1, 1, 7, 0x55);
    EXPECT_EQ(Written(), c.after_first);
    if (c.after_first != 0) {
      EXPECT_EQ(Word(0), 0xFEEDull << 48 | 0x55ull << 16 | 1ull << 14 | 2ull << 7 | 0x40 | 2);
      EXPECT_EQ(Word(2) >> 32, 7u);
      EXPECT_EQ(Word(3), 1u);
    }
    fw->SampleEvent(2, 1, 2, 7, 0x55);
    EXPECT_EQ(Written(), c.after_second);
  }
  // Mode 4 goes on once the host has read.
  Start(4);
  fw->SampleEvent(2, 1, 1, 7, 0x55);
  W::Set<uint32_t>(world->host_control(), 0x6a, 48);
  fw->SampleEvent(2, 1, 2, 7, 0x56);
  EXPECT_EQ(Written(), 32u);
  EXPECT_EQ(Word(6) >> 48, 0xFEEDu);
}

TEST_F(Sampling, WhatTheHostGotWrong) {
  // Rings that are too small, unaligned or unmapped are refused.
  struct Case {
    uint64_t va;
    uint32_t size;
  };
  for (const Case& c : {Case{ring, 16}, Case{ring, 60}, Case{ring + 4, 64}, Case{0x40, 64}}) {
    SCOPED_TRACE(c.size);
    Command(4, c.va, c.size, 0, 0);
    EXPECT_TRUE(Has(Lines(), "Sampling ring VA_"));
  }
  // The hardware sampler with no buffer for counter set 0: not started.
  Command(4, ring, 64, previous, 16);
  Command(6);
  EXPECT_TRUE(Has(Lines(), "counter set 0 has no buffer"));
  EXPECT_EQ(W::Get<uint8_t>(world->root(), 0x84c), 0u);
  // A write offset outside the ring, an output slot past the counters and a
  // register outside the window.
  Start(2);
  W::Set<uint32_t>(world->host_control(), 0x6e, 64);
  fw->SampleEvent(2, 1, 1, 0, 0);
  EXPECT_TRUE(Has(Lines(), "Sample dropped"));
  W::Set<uint32_t>(world->host_control(), 0x1052, 200);  // more than 127 descriptors
  Command(8);
  EXPECT_EQ(W::Get<uint32_t>(world->root(), 0x1838), 127u);
  W::Set<uint32_t>(world->host_control(), 0x1052, 2);
  W::Set<uint8_t>(world->host_control(), 0x92 + 26, 9);
  W::Set<uint64_t>(world->host_control(), 0x72, 2 | uint64_t{0x40000} << 44);
  Start(2);
  fw->SampleEvent(2, 1, 1, 0, 0);
  const auto lines = Lines();
  EXPECT_TRUE(Has(lines, "output slot 9"));
  EXPECT_TRUE(Has(lines, "register 0x40000"));
  EXPECT_TRUE(port->stops.empty());
  // An interval of 100 µs is stored in ticks.
  Start(2, 100);
  EXPECT_EQ(W::Get<uint32_t>(world->root(), 0x850), 2400u);
}

// The hardware sampler runs from counter set 0 (command 9 names its
// buffer, command 10 its selections): command 6 programs and starts it,
// a sampled region configures the counter blocks once, arms the sampler's
// period and marks the region; command 7 stops it and keeps its positions.
TEST_F(Sampling, TheHardwareSamplerRunsFromCounterSetZero) {
  Command(4, ring, 64, previous, 16);
  Mode(2, 7, 0, 100);  // flags: boost, the counter blocks, the sampler's period
  const uint64_t sets = world->Alloc(128, 8);
  W::Set<uint64_t>(world->At(sets), 8, 0x1'2345'6788);
  W::Set<uint32_t>(world->At(sets), 0x14, 0x10000);
  W::Set<uint64_t>(world->At(sets), 0x20, 0x1'2345'6800);
  W::Set<uint64_t>(world->At(sets), 0x30, 0x1'2345'6900);
  uint8_t e[40] = {9};
  W::Set<uint64_t>(e, 4, 0xd000'0000);
  W::Set<uint64_t>(e, 12, sets);
  e[20] = 2;  // the second descriptor has no buffer
  e[21] = 5;
  W::Set<uint16_t>(e, 22, 3);
  fw->SamplingCommand(e);
  EXPECT_EQ(fw->counter_set(0).report[1], 0xd000'0030u);
  EXPECT_EQ(fw->counter_set(1).start, 0u);
  for (uint32_t i = 0; i < 3; ++i) W::Set<uint32_t>(world->host_control(), 0x105a + 4 * i, 0x11 * (i + 1));
  W::Set<uint32_t>(world->host_control(), 0x105a + 1024, 3);
  Command(10);
  Command(8);
  port->writes.clear();
  Command(6);
  EXPECT_EQ(Reg(0x1fa20), 3u << 8 | 5);
  EXPECT_EQ(Reg(0x1fa40), 0x1'2345'6780u);
  EXPECT_EQ(Reg(0x1fa48), 0x1'2346'6770u);
  EXPECT_EQ(Reg(0x1fa28), 0xd000'0020u | 1ull << 63);
  EXPECT_EQ(Reg(0x108a8), 0xFEEDull << 48);
  EXPECT_EQ(Reg(0x1f008), 0x33u);
  EXPECT_EQ(Reg(0x10ad8), 100000u | 1ull << 32);  // flags bit 1: the period bits 33-44 clear
  EXPECT_TRUE(fw->counter_set(0).running);
  // A sampled region of a pixel job's kind (1): its size register, the
  // counter blocks, the sampler armed, the class marker and a record, the
  // region's marker.
  const uint64_t kind = world->Alloc(0x900, 8);
  W::Set<uint32_t>(world->At(kind), 0, 1);
  W::Set<uint32_t>(world->At(kind), 0x824, 0x5000);
  W::Set<uint32_t>(world->At(kind), 0x828, 9);
  port->writes.clear();
  PublishWords({32u | 1u << 31 | 1u << 27, 7, 0x5a, static_cast<uint32_t>(kind), static_cast<uint32_t>(kind >> 32),
                32u | 1u << 27, 7, 0x5a, 0, 0, 0x40000017});
  fw->RunCommandStreams();
  EXPECT_EQ(Reg(0x15600), 0x3fffu | 9u << 16);
  EXPECT_TRUE(Wrote(0x10a88, 0x28));
  EXPECT_TRUE(Wrote(0x10ab8, 2));
  EXPECT_EQ(Reg(0x10a80), 0x8000u);
  EXPECT_EQ(Reg(0x1fa10), 0x0100010001000100u);  // two descriptors: 1 in bytes 1, 3, 5, 7
  EXPECT_EQ(Reg(0x1fa00), 1u);
  EXPECT_TRUE(fw->sampler_running());
  EXPECT_EQ(Reg(0x108b0), 7ull << 32 | 0x5a);
  EXPECT_EQ(Reg(0x108a8), 0xFEEDull << 48 | 7);
  EXPECT_EQ(Written(), 32u);  // the begin's record at 0, the end's from word 6, wrapping
  EXPECT_EQ(fw->refused_streams(), 0u);
  // Stopped: the drain, the counter blocks cleared, the positions kept.
  port->regs[0x1fa38] = 0x1'2345'6810;
  port->regs[0x1fa58] = 0x1'2345'6910;
  Command(7);
  EXPECT_EQ(Reg(0x1fa00), 0u);
  EXPECT_TRUE(Wrote(0x10d00, 1));
  EXPECT_FALSE(fw->counter_set(0).running);
  EXPECT_EQ(fw->counter_set(0).position[0], 0x1'2345'6810u);
  EXPECT_EQ(fw->counter_set(0).position[1], 0x1'2345'6910u);
  EXPECT_FALSE(Has(Lines(), "CPMS poll timeout"));
  // A drain that never ends: logged after its time limit, the stop goes on.
  for (uint32_t factor : {0u, 10u}) {
    SCOPED_TRACE(factor);
    W::Set<uint32_t>(world->host_control(), 0x38, factor);
    Command(6);
    port->regs[0x1fa00] = 1;
    port->sampler_drain_stuck = true;
    const uint64_t before = port->now;
    Command(7);
    EXPECT_EQ(port->now - before, 24u * (factor == 0 ? 8125 : 1000));
    EXPECT_TRUE(Has(Lines(), "ERROR: CPMS poll timeout."));
    EXPECT_EQ(Reg(0x1fa00), 0u);
    port->sampler_drain_stuck = false;
  }
}

// The sampler's period register at a start: the period (µs × 1000) and
// bit 32 only with flags bit 0; bits 33-44 set, or with flags bit 1 the
// register's bits 45-63 kept and bits 33-44 clear.
TEST_F(Sampling, TheSamplersPeriodWordFollowsTheFlags) {
  const uint64_t sets = world->Alloc(64, 8);
  W::Set<uint64_t>(world->At(sets), 8, 0x1'2345'6780);
  W::Set<uint32_t>(world->At(sets), 0x14, 0x1000);
  uint8_t e[40] = {9};
  W::Set<uint64_t>(e, 4, 0xd000'0000);
  W::Set<uint64_t>(e, 12, sets);
  e[20] = 1;
  W::Set<uint32_t>(world->host_control(), 0x105a, 0x11);
  W::Set<uint32_t>(world->host_control(), 0x105a + 1024, 1);
  constexpr uint64_t kBits33To44 = 0xFFFull << 33;
  struct Case {
    uint8_t flags;
    uint64_t word;
  };
  // The counter selection clears the register first, so no older bits
  // stay.
  for (const Case& c : {Case{0, kBits33To44}, Case{1, kBits33To44 | 1ull << 32 | 100000}, Case{2, 0},
                        Case{3, 1ull << 32 | 100000}}) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    Command(4, ring, 64, previous, 16);
    Mode(2, c.flags, 0, 100);
    fw->SamplingCommand(e);
    Command(10);
    port->regs[0x10ad8] = 0xA5A5'A5A5'A5A5'A5A5ull;
    Command(6);
    EXPECT_EQ(Reg(0x10ad8), c.word);
  }
}

// Counter sets taken away (device-side address 0) from a started sampler
// in mode 1 stop it as the host's stop does: the USC sampling ends too.
TEST_F(Sampling, CounterSetsWithoutAnAddressStopTheSamplerAsTheStopCommandDoes) {
  const uint64_t sets = world->Alloc(64, 8);
  W::Set<uint64_t>(world->At(sets), 8, 0x1'2345'6780);
  W::Set<uint32_t>(world->At(sets), 0x14, 0x1000);
  uint8_t e[40] = {9};
  W::Set<uint64_t>(e, 12, sets);
  e[20] = 1;
  for (const uint64_t device : {0xd000'0000ull, 0ull}) {
    SCOPED_TRACE(device);
    W::Set<uint64_t>(e, 4, 0xd000'0000);
    Command(4, ring, 64, previous, 16);
    Mode(1, 0, 0, 100);
    fw->SamplingCommand(e);
    Command(6);
    ASSERT_TRUE(fw->counter_set(0).running);
    ASSERT_EQ(Reg(0x11300) & 5, 1u);
    port->regs[0x1fa00] = 1;
    port->regs[0x10ad8] = 0x1234;
    W::Set<uint64_t>(e, 4, device);
    fw->SamplingCommand(e);
    EXPECT_FALSE(fw->counter_set(0).running);
    EXPECT_EQ(Reg(0x1fa00), 0u);
    EXPECT_EQ(Reg(0x11300) & 1, device == 0 ? 0u : 1u);
    EXPECT_EQ(Reg(0x10ad8), device == 0 ? 0u : 0x1234u);
  }
}

// Program steps (opcodes 0 to 4) and register counters (selector, width)
// into a record's counter words; the counter selection programmed from
// the descriptors; the producing count for software and hardware
// sampling; a counter snapshot that never moves gives the sample up.
TEST_F(Sampling, ProgramStepsAndRegisterCounters) {
  const uint64_t big = world->Alloc(128, 8), values = world->Alloc(64, 8);
  W::Set<uint32_t>(world->host_control(), 0x1052, 8);
  Descriptor(0, 0, 0, 4, 0, 0, 0);                                         // compute usage
  Descriptor(1, 1, 0x10b00, 1, 0, 0, 0);                                   // opcode 0: difference
  Descriptor(2, 1, 1ull << 60 | 0x10c00ull << 24 | 0x10b08, 2, 0, 0, 0);   // opcode 1: raw
  Descriptor(3, 1, 2ull << 60 | 2ull << 32 | 3ull << 24 | 0x10b10, 3, 0, 0, 0);  // opcode 2: a run of 3
  Descriptor(4, 1, 3ull << 60 | 5ull << 44 | 0x10c08ull << 24 | 0x10b28, 4, 0, 0, 0);  // opcode 3
  Descriptor(5, 1, 4ull << 60 | 0x10b00, 5, 0, 0, 0);                      // opcode 4: nothing
  Descriptor(6, 2 | (0x10e00 / 4) << 6 | 0x10d10ull << 24 | 0x10b30ull << 44, 0x30, 0x77, 0x10c10, 1, 6, 0xf0);
  Descriptor(7, 3 | 0x10d20ull << 24 | 0x10b38ull << 44, 0, 0x99, 0, 2, 7);
  port->regs[0x10b00] = 100;
  port->regs[0x10b08] = 0x123;
  port->regs[0x10b10] = 1;
  port->regs[0x10b18] = 2;
  port->regs[0x10b20] = 3;
  port->regs[0x10c08] = 0xaa;
  port->regs[0x10b28] = 50;
  port->regs[0x10b30] = 0x12345;
  port->regs[0x10b38] = 0x1'2345'6789;
  port->regs[0x10e00] = 0xff;
  Command(4, big, 128, values, 64);
  Mode(2, 2, 4);
  Command(8);
  port->writes.clear();
  Command(6);
  // The selection: selector 256, the selection value, the configuration
  // register's masked bits; width 2 programs one companion register.
  EXPECT_TRUE(Wrote(0x10c10, 256));
  EXPECT_EQ(Reg(0x10d10), 0x77u);
  EXPECT_EQ(Reg(0x10e00), 0x3fu);
  EXPECT_EQ(Reg(0x10d28), 4u);
  EXPECT_EQ(Reg(0x10d20), 0x99u);
  EXPECT_EQ(W::Get<uint32_t>(world->root(), 0x183c), 8u);  // software sampling: every descriptor
  fw->SampleEvent(2, 1, 1, 0, 0);
  auto word = [&](uint32_t i) { return W::Get<uint64_t>(world->At(big), 8 * i); };
  EXPECT_EQ(Written(), 96u);
  EXPECT_EQ(word(5), 100u);
  EXPECT_EQ(word(6), 0x123u);
  EXPECT_TRUE(Wrote(0x10c00, 257));
  EXPECT_EQ(word(7), 6u);
  EXPECT_EQ(word(8), 50u);
  EXPECT_TRUE(Wrote(0x10c08, 5));
  EXPECT_EQ(Reg(0x10c08), 0xaau);  // restored
  EXPECT_EQ(word(9), 0u);
  EXPECT_EQ(word(10), 0x2345u);  // 16 bits
  EXPECT_EQ(word(11), 0x2345'6789u);  // 32 bits
  // Differences at the next record.
  port->regs[0x10b00] = 130;
  port->regs[0x10b20] = 10;
  fw->SampleEvent(2, 1, 1, 0, 0);
  EXPECT_EQ(word((12 + 5) % 16), 30u);
  EXPECT_EQ(word((12 + 7) % 16), 7u);
  // The hardware sampler collects the others: one producing descriptor.
  const uint64_t sets = world->Alloc(64, 8);
  W::Set<uint64_t>(world->At(sets), 8, 0x1'0000'0000);
  uint8_t e[40] = {9};
  W::Set<uint64_t>(e, 12, sets);
  e[20] = 1;
  fw->SamplingCommand(e);
  Mode(2, 2, 0);
  Command(6);
  EXPECT_EQ(W::Get<uint32_t>(world->root(), 0x183c), 1u);
  // Under the hardware sampler a list that starts with a register
  // counter produces records with no counter words.
  W::Set<uint32_t>(world->host_control(), 0x1052, 1);
  Descriptor(0, 3 | 0x10d20ull << 24 | 0x10b38ull << 44, 0, 0x99, 0, 2, 0);
  Command(8);
  Mode(2, 2, 0);
  Command(6);
  EXPECT_EQ(W::Get<uint32_t>(world->root(), 0x183c), 0u);
  fw->SampleEvent(2, 1, 1, 0, 0);
  EXPECT_EQ(Written(), 32u);  // the four header words only
  EXPECT_EQ((word(0) >> 7) & 0x7f, 0u);
  W::Set<uint32_t>(world->host_control(), 0x1052, 8);
  Descriptor(0, 0, 0, 4, 0, 0, 0);
  Command(8);
  // Software sampling whose counter snapshot never moves: no record.
  Mode(2, 2, 4);
  Command(6);
  port->counters_move = false;
  const uint32_t at = Written();
  fw->SampleEvent(2, 1, 1, 0, 0);
  EXPECT_EQ(Written(), at);
  EXPECT_TRUE(port->stops.empty());
}

// The sampler thread: a sampled region under software sampling wakes it;
// it writes periodic records (forced by a value descriptor) one
// interval apart and stops with the configuration; in mode 1 it writes
// the USC slots' record.
TEST_F(Sampling, TheSamplerThreadsPeriodicAndUscRecords) {
  Command(4, ring, 64, previous, 16);
  Mode(3, 4 | 1, 4, 100);  // the period, the boost; software sampling
  Command(8);
  Command(6);
  PublishWords({32u | 1u << 31, 7, 0x5a, 0, 0, 0x40000017});
  fw->RunCommandStreams();
  EXPECT_EQ(fw->refused_streams(), 1u);  // the kind's record is not mapped
  EXPECT_TRUE(Has(Lines(), "address not in mapped memory"));
  const uint64_t kind = world->Alloc(0x600, 8);
  W::Set<uint32_t>(world->At(kind), 0, 4);
  port->Take(4);
  PublishWords({32u | 1u << 31, 7, 0x5a, static_cast<uint32_t>(kind), static_cast<uint32_t>(kind >> 32),
                0x40000017});
  fw->RunCommandStreams();
  EXPECT_TRUE(Has(Lines(), "Invalid command type (4)"));
  EXPECT_EQ(fw->refused_streams(), 1u);
  EXPECT_EQ(port->Take(4), 1u);  // the sampler woken for the region
  EXPECT_EQ(fw->SamplerStep(), 2400u);
  EXPECT_EQ(Written(), 48u);
  EXPECT_EQ(W::Get<uint64_t>(world->At(ring), 0) >> 14 & 3, 3u);  // class 3
  EXPECT_EQ(fw->SamplerStep(), 2400u);  // within the interval: nothing
  EXPECT_EQ(Written(), 48u);
  port->now += 2400;
  fw->SamplerStep();
  EXPECT_EQ(Written(), 48u);  // mode 3: the record would cross the ring's end
  Mode(2, 4 | 1, 4, 100);  // reconfigured: the sampler stops and is raised
  EXPECT_EQ(fw->SamplerStep(), 0u);
  EXPECT_EQ(port->raised, 1u << 4);
  // Mode 1: the active USC slots' values (both slots read the same here).
  const uint64_t big = world->Alloc(128, 8);
  W::Set<uint32_t>(world->config(), 0x3dc, 2);
  port->regs[0x11308] = 5;
  for (uint32_t k = 0; k < 7; ++k) port->regs[0x11310 + 8 * k] = 10 + k;
  Command(4, big, 128, 0, 0);
  Mode(1, 4, 4);
  Command(6);
  PublishWords({32u | 1u << 31, 7, 0x5a, static_cast<uint32_t>(kind), static_cast<uint32_t>(kind >> 32),
                0x40000017});
  fw->RunCommandStreams();
  fw->SamplerStep();
  EXPECT_EQ(Written(), 96u);
  EXPECT_EQ(W::Get<uint64_t>(world->At(big), 0), 0xFEEDFFFFFFFFC043ull | 8ull << 7);
  EXPECT_EQ(W::Get<uint64_t>(world->At(big), 32), 5ull | 10ull << 32);
  EXPECT_EQ(W::Get<uint64_t>(world->At(big), 56), 15ull | 16ull << 32);
  // Each USC slot is selected in 0x112f8 before its values are read.
  EXPECT_TRUE(Wrote(0x112f8, 0));
  EXPECT_TRUE(Wrote(0x112f8, 1));
  EXPECT_TRUE(port->stops.empty());
}

// With the sampler boosted (flags 1 or 8), each runner pass raises the
// sampler thread while it is not running.
TEST_F(Sampling, ARunnerPassRaisesTheBoostedSamplerWhileItIsStopped) {
  Command(4, ring, 64, previous, 16);
  Mode(2, 2, 4, 100);
  Command(8);
  Command(6);
  port->raised = 0;
  Run(0);
  EXPECT_EQ(port->raised, 0u);  // not boosted
  Mode(2, 9, 4, 100);
  Command(6);
  ASSERT_FALSE(fw->sampler_running());
  port->raised = 0;
  Run(0);
  EXPECT_EQ(port->raised, 1u << 4);
}

}  // namespace
}  // namespace gfx::test

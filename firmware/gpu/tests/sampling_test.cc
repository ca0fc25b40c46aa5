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
  // The hardware sampler is not there: software sampling only.
  Command(4, ring, 64, previous, 16);
  Command(6);
  EXPECT_TRUE(Has(Lines(), "hardware sampler is not available"));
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

}  // namespace
}  // namespace gfx::test

// The queue-group runner: power-up at the first kick, control commands,
// work items and the channels they name.
#include "fixture.h"

namespace gfx::test {
namespace {

using W = host::gfx::World;

TEST_F(Gfx, FirstKickPowersTheGpuUpAndBringsItsRegistersUp) {
  ASSERT_TRUE(Boot());
  EXPECT_EQ(fw->power_state(), 4u);
  world->PutControl(20);
  world->Publish(3);
  fw->RunQueueGroup(0);
  EXPECT_EQ(fw->power_state(), 2u);
  EXPECT_EQ(port->Take(3), 0x20u | 0x2u);  // keep-awake cancel, power-up handler
  EXPECT_EQ(port->whole_cleans, 1u);
  EXPECT_EQ(port->regs[0x10a00], 0x67333071u);
  EXPECT_TRUE(port->lines[0x10000]);
  EXPECT_TRUE(port->lines[0x10004]);
  EXPECT_EQ(port->regs[0x10220], uint64_t{15} << 40 | uint64_t{14} << 24 | 13 << 8);
  EXPECT_EQ(port->regs[0x19000], 14u);
  EXPECT_EQ(W::Get<uint32_t>(world->host_control(), 0x7a20), 0u);  // busy word back to 0
  fw->PowerEvent(1);
  EXPECT_EQ(fw->generation(), 1u);
  EXPECT_EQ(port->Take(2), 0x10000000u);
  EXPECT_EQ(fw->interrupt_power_state(), 4u);
  fw->IntPowerState(0x10000000u);
  EXPECT_EQ(fw->interrupt_power_state(), 2u);
  fw->IntPowerState(0x40000000u);
  EXPECT_EQ(fw->interrupt_power_state(), 10u);
  fw->IntPowerState(0x20000000u);
  EXPECT_EQ(fw->interrupt_power_state(), 4u);
  fw->PowerEvent(1);  // already running: only the interrupt side is told
  EXPECT_EQ(fw->generation(), 1u);
  EXPECT_EQ(port->Take(2), 0x10000000u);
  // A second kick finds the GPU on.
  port->writes.clear();
  fw->RunQueueGroup(0);
  EXPECT_TRUE(port->writes.empty());
}

TEST_F(Gfx, PowerInitialisationWritesTheRegionZeroByte) {
  W::Set<uint64_t>(world->config(), 0x5ac, 0x1234);
  ASSERT_TRUE(Boot());
  fw->PowerEvent(0);
  EXPECT_EQ(port->device[fw->region(0).va + 0x4500], 0x34u);
  port->device.clear();
  W::Set<uint64_t>(world->config(), 0x5ac, 0);
  fw->PowerEvent(0);
  EXPECT_TRUE(port->device.empty());
}

TEST_F(Gfx, CountedObjectKicksItsGroupOnce) {
  ASSERT_TRUE(Boot());
  struct Case {
    uint32_t group;
    uint32_t count;
    uint32_t bits;
  };
  for (Case c : {Case{1, 1, 0x2}, Case{2, 1, 0x4}, Case{7, 1, 0x1}, Case{1, 2, 0}}) {
    const uint64_t object = world->Alloc(132, 8);
    W::Set<uint32_t>(world->At(object), 128, c.count);
    world->PutControl(12, c.group, object, 5);
    world->Publish(3);
    fw->RunQueueGroup(0);
    EXPECT_EQ(port->Take(0), c.bits) << c.group;
    EXPECT_EQ(W::Get<uint32_t>(world->At(object), 128), c.count - 1);
  }
  Lines();
}

// Control commands the host got wrong: consumed with a log line, nothing
// written out of range, the queue moves on.
TEST_F(Gfx, MalformedControlCommands) {
  ASSERT_TRUE(Boot());
  const uint64_t zero_object = world->Alloc(132, 8);
  struct Case {
    uint32_t type, a4;
    uint64_t a12;
    uint32_t a20;
    const char* log;
  };
  const Case cases[] = {
      {12, 1, zero_object, 0, "Control command 12 refused"},  // the count is already 0
      {12, 1, 0x1234, 0, "Control command 12 refused"},       // not mapped
      {3, 256, 0, 0, "Control command 3 refused: context 256"},
      {11, 1, 300, 0, "Control command 11 refused: context 300 slot 0"},
      {11, 1, 3, 8, "Control command 11 refused: context 3 slot 8"},
      {99, 0, 0, 0, nullptr},
      {0, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    world->PutControl(c.type, c.a4, c.a12, c.a20);
    world->Publish(3);
    fw->RunQueueGroup(0);
    const auto lines = Lines();
    if (c.log != nullptr) {
      EXPECT_TRUE(Has(lines, c.log)) << c.log;
    } else {
      EXPECT_FALSE(Has(lines, "refused"));
    }
    EXPECT_EQ(world->ReadIndex(0x30), world->WriteIndex(0x30));
  }
  EXPECT_TRUE(port->stops.empty());
  EXPECT_EQ(fw->outstanding(), 0u);
}

TEST_F(Gfx, ContextLoadAndParameterBufferStatus) {
  ASSERT_TRUE(Boot());
  uint8_t* l1 = world->At(W::Get<uint64_t>(world->host_control(), 0x59e8));
  W::Set<uint64_t>(l1, 8 * 5, 0x8765'4000);
  world->PutControl(3, 5);
  // Command 11 with request 0 stores 3 and wakes command processing.
  uint8_t e[40] = {};
  W::Set<uint32_t>(e, 0, 11);
  W::Set<uint32_t>(e, 12, 5);
  W::Set<uint32_t>(e, 20, 4);
  world->PutEntry(3, e);
  world->Publish(3);
  fw->RunQueueGroup(0);
  EXPECT_EQ(port->regs[0x17030], 5u);
  EXPECT_EQ(port->regs[0x17038], 0x87654u);
  EXPECT_EQ(W::Get<uint32_t>(world->dm_record(0), 0xe3c + 24 * 4), 3u);
  EXPECT_EQ(port->Take(2) & 0x1, 0x1u);
}

// Each pass takes at most 10 vertex, 10 pixel and 2 compute entries; a
// queue left with entries re-posts the runner until all are taken.
TEST_F(Gfx, WorkEntriesAreTakenUpToTheirQueuesLimitPerPass) {
  ASSERT_TRUE(Boot());
  struct Case {
    uint32_t dm, entries, per_pass;
  };
  for (const Case& c : {Case{0, 25, 10}, Case{1, 25, 10}, Case{2, 5, 2}}) {
    SCOPED_TRACE(c.dm);
    const uint64_t read = 0x10 * c.dm;
    const uint32_t first = world->ReadIndex(read);
    W::Channel ch = world->NewChannel(0, 1 + c.dm, 64);
    // Entries naming the same channel with no new command: each is taken
    // and parsed.
    for (uint32_t i = 0; i < c.entries; ++i) world->PutWork(c.dm, ch.va, 0, 3 + c.dm, c.dm);
    world->Publish(c.dm);
    fw->RunQueueGroup(c.dm);
    EXPECT_EQ(world->ReadIndex(read), first + c.per_pass);
    EXPECT_EQ(port->Take(0), 0x7u);
    Run(c.dm);
    EXPECT_EQ(world->ReadIndex(read), first + c.entries);
  }
}

// Channels the host got wrong are refused with a reason; entries of the
// wrong kind are skipped.
TEST_F(Gfx, MalformedWorkItems) {
  ASSERT_TRUE(Boot());
  struct Case {
    const char* name;
    std::function<uint64_t(W::Channel&)> make;  // returns the VA the entry names
    uint32_t write, row;
    const char* log;
  };
  const Case cases[] = {
      {"not mapped", [](W::Channel&) { return uint64_t{0x10}; }, 0, 0, "channel not mapped"},
      {"ring size 0", [&](W::Channel& c) { W::Set<uint32_t>(world->At(c.info), 0x50, 0); return c.va; }, 0, 0,
       "ring size"},
      {"ring size too big", [&](W::Channel& c) { W::Set<uint32_t>(world->At(c.info), 0x50, 1u << 20); return c.va; },
       0, 0, "ring size"},
      {"ring not mapped", [&](W::Channel& c) { W::Set<uint64_t>(world->At(c.va), 8, 0x40); return c.va; }, 0, 0,
       "ring not mapped"},
      {"entries not mapped", [&](W::Channel& c) { W::Set<uint64_t>(world->At(c.va), 0x18, 0); return c.va; }, 0, 0,
       "stamp entries not mapped"},
      {"read index", [&](W::Channel& c) { W::Set<uint32_t>(world->At(c.va), 0x20, 64); return c.va; }, 0, 0,
       "ring index"},
      {"priority", [&](W::Channel& c) { W::Set<uint32_t>(world->At(c.va), 0x28, 4); return c.va; }, 0, 0,
       "priority"},
      {"write index past the ring", [](W::Channel& c) { return c.va; }, 64, 0, "write index 64"},
      {"stamp row", [](W::Channel& c) { return c.va; }, 0, 128, "row 128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    W::Channel ch = world->NewChannel(0, 9, 64);
    world->PutWork(2, c.make(ch), c.write, c.row, 2);
    world->Publish(2);
    fw->RunQueueGroup(2);
    EXPECT_TRUE(Has(Lines(), c.log));
    EXPECT_EQ(world->ReadIndex(0x20), world->WriteIndex(0x20));
  }
  // A bad command in a good channel is refused; the ones after it parse.
  W::Channel ch = world->NewChannel(0, 9, 64);
  world->Append(ch, 0x40);                       // not mapped
  world->Append(ch, world->NewWork(3, 7, 0, 0, 0) + 8);  // unaligned work item
  const uint64_t good = world->NewWork(3, 7, 0, 0, world->NewWord());
  W::Set<uint8_t>(world->At(good), 0x284, 200);  // stamp row past 127
  world->Append(ch, good);
  world->Append(ch, world->NewBarrier(0x10, 1, 3, 0, false));             // its stamp word not mapped
  world->Append(ch, world->NewBarrier(world->NewWord(), 1, 130, 0, false));  // producer row past 127
  world->Append(ch, world->NewWork(3, 7, 0, 0, world->NewWord()));
  world->PutWork(2, ch.va, ch.write, 7, 2);
  // An entry of the wrong kind in the compute queue is skipped.
  world->PutWork(2, ch.va, ch.write, 7, 0);
  world->Publish(2);
  fw->RunQueueGroup(2);
  const auto lines = Lines();
  EXPECT_TRUE(Has(lines, "Channel command VA_40 at slot 0 refused"));
  EXPECT_TRUE(Has(lines, "at slot 1 refused"));
  EXPECT_TRUE(Has(lines, "at slot 2 refused: stamp row 200"));
  EXPECT_TRUE(Has(lines, "at slot 3 refused"));
  EXPECT_TRUE(Has(lines, "at slot 4 refused"));
  EXPECT_EQ(fw->row(7).fill, 1u);
  EXPECT_TRUE(port->stops.empty());
}

}  // namespace
}  // namespace gfx::test

// The sensor core's diagnostic program on a scripted bus: the result
// registers (filled, then the seven measurements in the counters' unit),
// the published addresses, each mode's timer or peripheral set-up, and the
// three interrupt handlers' counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "camera/bes_sensor_program.h"

namespace {

using Sensor = CBesSensorProgram;

// Registers as written; the two counters advance by 3 and 7 per read.
// Reads and writes counted by address, the writes' values in order.
struct Bus {
  std::map<uint32_t, uint32_t> regs;
  uint32_t a = 1000, b = 0xFFFFFF00;
  uint32_t reads = 0;
  std::map<uint32_t, uint32_t> readsAt;
  std::map<uint32_t, std::vector<uint32_t>> writesAt;
  static uint32_t Read(void* self, uint32_t address) {
    Bus* bus = static_cast<Bus*>(self);
    ++bus->readsAt[address];
    if (address == 0x40000078u) return bus->a += 3;
    if (address == 0x40000074u) return bus->b += 7;
    ++bus->reads;
    return bus->regs[address];
  }
  static void Write(void* self, uint32_t address, uint32_t value) {
    Bus* bus = static_cast<Bus*>(self);
    bus->regs[address] = value;
    bus->writesAt[address].push_back(value);
  }
};

TEST(CameraSensorProgram, MeasurementsResultsAndModes) {
  EXPECT_EQ(Sensor::Convert(0), 0u);
  EXPECT_EQ(Sensor::Convert(1000000), static_cast<uint32_t>((uint64_t{1000000u * 2132u} * 0x45E7B273u) >> 48));
  struct Case {
    uint32_t mode;
    std::map<uint32_t, uint32_t> expect;
  } const modes[] = {
      {1, {{0xE000E100u, 1u << 8}, {0x50010010u, 1u << 8}, {0x50010064u, 0xFFFF},
           {0x50010060u, 0x81}}},
      {2, {{0xE000E100u, 3u << 8}, {0x50010064u, 0x2FFFFF}, {0x50010060u, 1},
           {0x5001006Cu, 500}, {0x50010068u, 0x81}}},
      {4, {{0x50010010u, 3u << 8}, {0x50010068u, 0x81}}},
      {3, {{0xE000E100u + 4, 1u << 14}, {0x50010014u, 1u << 13}, {0x50010060u, 0}}},
      {7, {{0x50010060u, 0}, {0x50010068u, 0}}},
  };
  for (Case const& c : modes) {
    Bus bus;
    bus.regs[0x40268040u] = c.mode;
    Sensor program(&Bus::Read, &Bus::Write, &bus, 0x10000E80);
    program.Main();
    EXPECT_EQ(program.Data(0x10000024u), c.mode);
    // Each measurement reads both counters once before and once after its
    // loop (the counter-read loop reads counter A 10001 times between).
    EXPECT_EQ(bus.regs[0x40268048], Sensor::Convert(3));
    EXPECT_EQ(bus.regs[0x4026804C], Sensor::Convert(7));
    EXPECT_EQ(bus.regs[0x40268068], Sensor::Convert(3 * 10002));
    EXPECT_EQ(bus.regs[0x4026806C], Sensor::Convert(7));
    EXPECT_EQ(bus.regs[0x4026807C], Sensor::Convert(7));
    // The two register-write loops' results, each in its own pair.
    EXPECT_EQ(bus.regs[0x40268060], Sensor::Convert(3));
    EXPECT_EQ(bus.regs[0x40268070], Sensor::Convert(3));
    EXPECT_EQ(bus.regs[0x402680C8], 10000u);
    EXPECT_EQ(bus.regs[0x402680CC], 0x10000E80u);
    EXPECT_EQ(bus.regs[0x40284038], 0x3C3C3C3Cu);
    EXPECT_EQ(bus.regs[0x402680E0], 0x10000000u);
    EXPECT_EQ(bus.regs[0x402680EC], 0x10000028u);
    EXPECT_EQ(bus.regs[0x40268080], 0xA5A5A5A5u);  // untouched by the measurements
    EXPECT_EQ(bus.regs[0x402680D0], 0xA5A5A5A5u);
    EXPECT_EQ(bus.regs.count(0x402680F0), 0u);    // 42 registers, no more
    for (auto const& [address, value] : c.expect) EXPECT_EQ(bus.regs[address], value) << c.mode << " " << address;
  }
}

// Each loop's accesses as the measured registers see them: 10000 reads of
// the measured register, 10000 writes of one value and 10000 of a reloaded
// one, 10000 reads and writes of 0x4000030C; the last of the 25 stack words
// read (24 here) and then the memory count go to 0x402680C8 after its fill;
// the register loops' results in their pairs; the counters' addresses at
// 0x402680E0 to 0x402680E8.
TEST(CameraSensorProgram, EachLoopMakesItsAccesses) {
  Bus bus;
  Sensor program(&Bus::Read, &Bus::Write, &bus);
  program.Main();
  EXPECT_EQ(bus.readsAt[0x40284038u], 10000u);
  std::vector<uint32_t> const& measured = bus.writesAt[0x40284038u];
  ASSERT_EQ(measured.size(), 20000u);
  EXPECT_EQ(std::count(measured.begin(), measured.begin() + 10000, 0x5A5A5A5Au), 10000);
  EXPECT_EQ(std::count(measured.begin() + 10000, measured.end(), 0x3C3C3C3Cu), 10000);
  EXPECT_EQ(bus.readsAt[0x4000030Cu], 10000u);
  EXPECT_EQ(bus.writesAt[0x4000030Cu].size(), 10000u);
  EXPECT_EQ(bus.writesAt[0x402680C8u], (std::vector<uint32_t>{0xA5A5A5A5u, 24, 10000}));
  EXPECT_EQ(bus.regs[0x40268050u], Sensor::Convert(3));
  EXPECT_EQ(bus.regs[0x40268054u], Sensor::Convert(7));
  EXPECT_EQ(bus.regs[0x40268058u], Sensor::Convert(3));
  EXPECT_EQ(bus.regs[0x4026805Cu], Sensor::Convert(7));
  for (uint32_t at : {0x402680E0u, 0x402680E4u, 0x402680E8u}) EXPECT_EQ(bus.regs[at], 0x10000000u) << at;
}

// Each timer handler alone on a timer block of all bits: interrupt 9 sets
// bit 9 of 0x5001001C; interrupt 8 clears bits 9 and 8 of 0x50010010 and
// sets both in 0x5001001C.
TEST(CameraSensorProgram, TheTimerHandlersAcknowledgeTheirBits) {
  for (unsigned n : {9u, 8u}) {
    Bus bus;
    bus.regs[0x50010010u] = 0xFFFF;
    Sensor program(&Bus::Read, &Bus::Write, &bus);
    program.Interrupt(n);
    EXPECT_EQ(bus.regs[0x5001001Cu], n == 9 ? 1u << 9 : 3u << 8) << n;
    EXPECT_EQ(bus.regs[0x50010010u], n == 9 ? 0xFFFFu : 0xFCFFu) << n;
  }
}

TEST(CameraSensorProgram, InterruptHandlersCountAndReport) {
  Bus bus;
  bus.regs[0x40268040u] = 2;
  Sensor program(&Bus::Read, &Bus::Write, &bus);
  program.Main();
  // Interrupt 8 before any 9: no division by zero.
  program.Interrupt(8);
  EXPECT_EQ(bus.regs[0x40268084], 0u);
  EXPECT_EQ(program.Data(0x10000008u), 1u);
  for (int i = 0; i < 4; ++i) program.Interrupt(9);
  EXPECT_EQ(program.Data(0x10000004u), 4u);
  EXPECT_EQ(bus.regs[0x5001001Cu] & 1u << 9, 1u << 9);
  bus.regs[0x50010010u] = 3u << 8;
  program.Interrupt(8);
  EXPECT_EQ(bus.regs[0x40268084], 0x2FFFFFu / 4);
  EXPECT_EQ(bus.regs[0x402680C4], 4u);
  EXPECT_EQ(bus.regs[0x402680C0], 2u);
  EXPECT_EQ(bus.regs[0x402680BC], 0xF3F3F3F3u);
  EXPECT_EQ(bus.regs[0x50010010u], 0u);
  EXPECT_EQ(bus.regs[0x50010060u], 0u);
  EXPECT_EQ(bus.regs[0x50010068u], 0u);
  program.Interrupt(46);
  program.Interrupt(46);
  EXPECT_EQ(bus.regs[0x402680A0], 2u);
  EXPECT_EQ(bus.regs[0x402680A4], 0x10000000u);
  EXPECT_EQ(bus.regs[0x40268090], 0xF1F1F1F1u);
  EXPECT_EQ(bus.regs[0x4026809C], 0xF1F1F1F1u);
  EXPECT_EQ(bus.regs[0x40000054u], 1u << 13);
  // Another interrupt does nothing.
  auto const before = bus.regs;
  program.Interrupt(12);
  EXPECT_EQ(bus.regs, before);
  EXPECT_EQ(program.Data(0x20000000), 0u);
}

}  // namespace

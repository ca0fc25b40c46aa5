/*
 * Drives an I2C master through its bus registers and an SPMI bus through direct calls, each with a
 * register slave behind it that shows what arrived. In the I2C tests, command entries go into a
 * FIFO, the wire model carries them to the slave, and status bits follow as the core's clock is
 * advanced. Tests therefore queue a whole transfer, step the clock, then read the status and write
 * it back to clear it. The SPMI calls return their status at once and need no clock.
 */
#include <gtest/gtest.h>

#include <vector>

#include "isp/i2c.h"
#include "isp/spmi.h"
#include "simcore/core.h"
#include "soc/bus.h"

namespace {

constexpr uint64_t kBase = 0x22BAB1000ull;
constexpr uint64_t kCmd = 0, kRx = 4, kLevels = 8, kStatus = 0x14, kEnable = 0x18, kControl = 0x1C;
using M = isp::I2cMaster;

class I2cTest : public ::testing::Test {
 protected:
  // The master takes the wire by reference and its callback fills the line log, so both are
  // declared before it and outlive it.
  I2cTest() : wire(1), master(1, kBase, wire, [this](unsigned line, bool level) { lines.emplace_back(line, level); }) {
    bus.Attach(kBase, master);
    master.Connect(&core);
    wire.Attach(0x10, &sensor);
    Write(kControl, 0x800 | 4);  // 375 kHz
    Write(kEnable, M::kDone);
  }
  uint32_t Read(uint64_t r) {
    uint32_t v = 0;
    bus.Read(kBase + r, 4, &v);
    return v;
  }
  void Write(uint64_t r, uint32_t v) { bus.Write(kBase + r, 4, &v); }

  std::vector<std::pair<unsigned, bool>> lines;
  simcore::Core core;
  soc::Bus bus;
  isp::I2cBus wire;
  isp::I2cRegisterSlave sensor{2};
  M master;
};

TEST_F(I2cTest, WriteThenReadThroughTheFifos) {
  // Register 0x0102 <- AA BB CC.
  for (uint32_t e : {M::kStart | 0x20, 0x01u, 0x02u, 0xAAu, 0xBBu, 0xCCu | M::kStop}) Write(kCmd, e);
  // The bytes are in the slave before the clock moves; only the done bit waits for the bit times.
  EXPECT_EQ(sensor.Get(0x0102), 0xAA);
  EXPECT_EQ(sensor.Get(0x0104), 0xCC);
  // Done only after 6 entries x 8 bit times at 375 kHz (128 us).
  EXPECT_EQ(Read(kStatus) & M::kDone, 0u);
  // One bit lasts 64 ticks, so 6 x 8 x 64 = 3072 ticks are the 128 us.
  core.AdvanceClock(6 * 8 * 64);
  EXPECT_EQ(Read(kStatus) & (M::kDone | M::kFailed | M::kNack), M::kDone);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::make_pair(1u, true));
  Write(kStatus, M::kDone);
  EXPECT_FALSE(master.LineAsserted());

  // A write of just the two address bytes sets the slave's register pointer to 0x0103, where the
  // read then starts.
  for (uint32_t e : {M::kStart | 0x20, 0x01u, 0x03u | M::kStop}) Write(kCmd, e);
  // 0x21 is address 0x10 shifted left with the read bit set; the second entry carries the number
  // of bytes to fetch, here 2.
  for (uint32_t e : {M::kStart | 0x21, M::kReadCount | 2 | M::kStop}) Write(kCmd, e);
  core.AdvanceClock(10000);
  EXPECT_EQ(Read(kLevels) & 0xFF, 2u);
  EXPECT_NE(Read(kStatus) & M::kReceiveNotEmpty, 0u);
  EXPECT_EQ(Read(kRx), 0xBBu);
  EXPECT_EQ(Read(kRx), 0xCCu);
  EXPECT_EQ(Read(kRx), 0x100u);  // empty
  std::vector<isp::I2cTransfer> const t = wire.Transfers();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[2].address, 0x10);
  EXPECT_TRUE(t[2].read);
  EXPECT_EQ(t[2].bytes, (std::vector<uint8_t>{0xBB, 0xCC}));
}

TEST_F(I2cTest, FaultsEndTheTransferWithTheirStatus) {
  struct Case {
    char const* what;
    std::function<void()> inject;
    uint8_t address;
    uint32_t bit;
  } const cases[] = {
      {"no slave at the address", [] {}, 0x33, M::kNack},
      {"the slave refuses its address", [this] { sensor.NackAddress(1); }, 0x10, M::kNack},
      {"the slave refuses a byte", [this] { sensor.NackByte(1); }, 0x10, M::kNack},
      {"a time-out", [this] { master.InjectTimeout(); }, 0x10, M::kTimeout},
      {"a jammed bus", [this] { master.InjectJam(); }, 0x10, M::kJam},
  };
  for (Case const& c : cases) {
    c.inject();
    for (uint32_t e : {M::kStart | (uint32_t{c.address} << 1), 0x00u, 0x05u, 0x77u | M::kStop}) Write(kCmd, e);
    core.AdvanceClock(10000);
    uint32_t const s = Read(kStatus);
    EXPECT_EQ(s & (c.bit | M::kDone), c.bit | M::kDone) << c.what;
    EXPECT_EQ(s & M::kFailed, 0u) << c.what;
    // Writing back the bits just read clears them, so the next case does not see this one's fault.
    Write(kStatus, s);
  }
  EXPECT_EQ(sensor.Get(0x0005), 0);  // nothing reached the register
}

TEST_F(I2cTest, HeldSclStallsUntilReleasedAndFlushEmptiesTheFifos) {
  master.HoldScl(true);
  EXPECT_EQ(Read(kStatus) & M::kScl, 0u);
  for (uint32_t e : {M::kStart | 0x20, 0x00u, 0x07u, 0x42u | M::kStop}) Write(kCmd, e);
  core.AdvanceClock(10000);
  // 10000 ticks would cover the 4 x 8 x 64 = 2048 this transfer needs, yet its four entries are
  // still queued.
  EXPECT_EQ(Read(kLevels) >> 8 & 0xFF, 4u);
  EXPECT_EQ(sensor.Get(7), 0);
  // Releasing the clock line runs the queued transfer at once, with no further ticks.
  master.HoldScl(false);
  EXPECT_EQ(sensor.Get(7), 0x42);
  Write(kCmd, M::kStart | 0x20);
  // A start without a stop stays queued until this write, which adds 0x700 to the fixture's
  // control value and keeps the divider of 4.
  Write(kControl, 0xF00 | 4);
  EXPECT_EQ(Read(kLevels), 0u);
}

TEST_F(I2cTest, AnOverfullFifoLosesItsTransferButDrains) {
  Write(kCmd, M::kStart | 0x20);
  // With the start and stop entries this makes 202, more than the FIFO takes.
  for (uint32_t k = 0; k < 200; ++k) Write(kCmd, k & 0xFF);
  Write(kCmd, 0x55 | M::kStop);
  core.AdvanceClock(1000000);
  EXPECT_EQ(Read(kStatus) & (M::kTimeout | M::kDone), M::kTimeout | M::kDone);
  EXPECT_EQ(Read(kLevels) >> 8 & 0xFF, 0u);
  EXPECT_TRUE(wire.Transfers().empty());  // nothing of it reached the bus
  // The next transfer goes through.
  Write(kStatus, Read(kStatus));
  for (uint32_t e : {M::kStart | 0x20, 0x00u, 0x09u, 0x99u | M::kStop}) Write(kCmd, e);
  core.AdvanceClock(10000);
  EXPECT_EQ(sensor.Get(9), 0x99);
}

TEST(Spmi, CommandsReachTheirSlaveWithinWhatTheyCarry) {
  isp::SpmiBus spmi(0);
  isp::SpmiRegisterSlave bridge;
  ASSERT_TRUE(spmi.Attach(9, &bridge));
  EXPECT_FALSE(spmi.Attach(16, &bridge));
  uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(spmi.ExtLongWrite(9, 0x1234, bytes, 8), isp::SpmiStatus::kOk);
  EXPECT_EQ(bridge.Get(0x1234), 1);
  EXPECT_EQ(bridge.Get(0x123B), 8);
  uint8_t out[16] = {};
  EXPECT_EQ(spmi.ExtRead(9, 0x34, out, 4), isp::SpmiStatus::kOk);
  EXPECT_EQ(spmi.ExtLongRead(9, 0x1235, out, 2), isp::SpmiStatus::kOk);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  // The calls run in listed order while the array is built, before the loop checks a result. The
  // refused ones sit just past a limit: 8 and 16 data bytes, register 0x1F, value 0x7F and slave
  // 15.
  struct {
    char const* what;
    isp::SpmiStatus got, want;
  } const cases[] = {
      {"extended-long write of 9 bytes", spmi.ExtLongWrite(9, 0, bytes, 9), isp::SpmiStatus::kBadRequest},
      {"extended read of 17 bytes", spmi.ExtRead(9, 0, out, 17), isp::SpmiStatus::kBadRequest},
      {"register read at 0x20", spmi.RegRead(9, 0x20, out), isp::SpmiStatus::kBadRequest},
      {"register 0 write of 0x80", spmi.Reg0Write(9, 0x80), isp::SpmiStatus::kBadRequest},
      {"slave 16", spmi.RegWrite(16, 1, 1), isp::SpmiStatus::kBadRequest},
      {"an empty slave id", spmi.RegWrite(3, 1, 1), isp::SpmiStatus::kNoSlave},
      {"register 0 write of 0x7f", spmi.Reg0Write(9, 0x7F), isp::SpmiStatus::kOk},
  };
  for (auto const& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(bridge.Get(0), 0x7F);
  bridge.Nack(1);
  EXPECT_EQ(spmi.RegRead(9, 5, out), isp::SpmiStatus::kNack);
  EXPECT_EQ(spmi.RegRead(9, 5, out), isp::SpmiStatus::kOk);
  // Refused and unanswered commands are logged too: 3 calls before the table, 7 in it and 2 reads
  // after it.
  EXPECT_EQ(spmi.Transfers().size(), 12u);
  EXPECT_EQ(spmi.Transfers()[0].bytes.size(), 8u);
}

}  // namespace

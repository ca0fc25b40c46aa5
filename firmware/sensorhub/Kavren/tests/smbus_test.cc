// The SMBus master on a booted kernel against the hub's I2C block model
// and an SMBus slave: every protocol's words, the packet error check both
// ways, block reads larger than the buffer, the argument limits, a slave
// that does not answer, a stalled bus with and without a time-out.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/nimbra/diagnostics.h"
#include "kernel_case.h"
#include "Kavren/power_manager.h"
#include "Kavren/smbus.h"
#include "sensorhub/power_manager.h"
#include "nimbra/crashlog.h"
#include "nimbra/device.h"
#include "nimbra/interrupt.h"
#include "sensorhub/i2c.h"
#include "soc/bus.h"

namespace {

constexpr uint64_t kBlockBase = 0x2'4A93'0000;
constexpr unsigned kLine = 62;
constexpr uint8_t kSlave = 0x0B;

class SmbusTest : public kavren_test::KernelCaseTest, public soc::InterruptSink {
 public:
  SmbusTest() {
    soc::Bus::Current()->Attach(kBlockBase, block_);
    block_.irq().Connect(this, kLine);
    block_.AddSlave(kSlave, &slave_);
  }
  ~SmbusTest() override { soc::Bus::Current()->Detach(block_); }
  void SetInterruptLevel(unsigned line, bool asserted) override { core().SetLineLevel(line, asserted); }

  void Start(bool pec, std::function<void(SMBusMaster&)> body, uint64_t timeout_us = 0, uint32_t max = 0) {
    slave_.pec = pec;
    auto main = [=, this] {
      BecomeMainThread(15);
      static SMBusMaster m;
      m = SMBusMaster{};
      kavren_smbus_config c{"smbus0", 0, NBRK_INTERRUPT(1, kLine), 0x10, {1, 2, 3, 4, 5}, max, max, false, pec,
                            false, timeout_us};
      NBRK_vm_map_device(kBlockBase, sensorhub::I2cBlock::kSize, &c.base);
      m.configure(c);
      init_ = m.control(1, 0);
      body(m);
    };
    if (BootCase(main)) soc::Bus::Current()->Attach(kBlockBase, block_);
    Run();
  }

  sensorhub::I2cBlock block_;
  sensorhub::SmbusSlave slave_{kSlave};
  uint32_t init_ = 1;
};

TEST(SmbusPec, KnownAnswer) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(KAVREN_smbus_pec(0, check, 9), 0xF4);
  EXPECT_EQ(sensorhub::SmbusPec(0, check, 9), 0xF4);
}

TEST_F(SmbusTest, EveryProtocolWithAndWithoutPec) {
  for (bool pec : {false, true}) {
    SCOPED_TRACE(pec ? "with PEC" : "without PEC");
    slave_ = sensorhub::SmbusSlave(kSlave);
    for (int i = 0; i < 8; ++i) slave_.registers()[0x10 + i] = uint8_t(0x60 + i);
    slave_.blocks[0x30] = {9, 8, 7};
    std::vector<uint32_t> st;
    uint8_t two[2] = {}, block[8] = {};
    uint32_t block_length = sizeof block;
    uint16_t reply = 0;
    std::vector<uint8_t> block_written;
    bool block_pec_ok = false;
    Start(pec, [&](SMBusMaster& m) {
      const uint8_t data[2] = {0xAA, 0xBB};
      st.push_back(m.writeCommand(kSlave, 0x40, data, 2));
      st.push_back(m.readCommand(kSlave, 0x10, two, 2));
      st.push_back(m.blockRead(kSlave, 0x30, block, &block_length));
      st.push_back(m.processCall(kSlave, 0x12, 0x1234, &reply));
      st.push_back(m.blockWrite(kSlave, 0x50, data, 2));
      block_written = slave_.last_write;
      block_pec_ok = slave_.last_write_pec_ok;
      const uint8_t with_command[3] = {0x48, 0xCC, 0xDD};
      st.push_back(m.write(kSlave, with_command, 3));
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(init_, 0u);
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0}));
    // The write whose first byte is the command.
    EXPECT_EQ(slave_.registers()[0x48], 0xCC);
    EXPECT_EQ(slave_.registers()[0x49], 0xDD);
    EXPECT_EQ(slave_.registers()[0x4A], 0);
    EXPECT_EQ(slave_.registers()[0x40], 0xAA);
    EXPECT_EQ(slave_.registers()[0x41], 0xBB);
    EXPECT_EQ(slave_.registers()[0x42], 0);  // a PEC byte is no data
    EXPECT_EQ(two[0], 0x60);
    EXPECT_EQ(two[1], 0x61);
    EXPECT_EQ(block_length, 3u);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 3), (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(block_written, (std::vector<uint8_t>{0x50, 2, 0xAA, 0xBB}));
    EXPECT_EQ(slave_.last_write, (std::vector<uint8_t>{0x48, 0xCC, 0xDD}));
    if (pec) {
      EXPECT_TRUE(block_pec_ok);
      EXPECT_TRUE(slave_.last_write_pec_ok);
    }
    // Process call: command, value low/high; two bytes back from 0x14 on
    // (the pointer past the value bytes written at 0x12 and 0x13).
    EXPECT_EQ(reply, 0x6564);
  }
}

TEST_F(SmbusTest, ABadPecIsReported) {
  slave_.corrupt_pec = true;
  slave_.blocks[0x30] = {1, 2};
  std::vector<uint32_t> st;
  Start(true, [&](SMBusMaster& m) {
    uint8_t buf[4];
    uint32_t n = 4;
    st.push_back(m.readCommand(kSlave, 0, buf, 2));
    st.push_back(m.receive(kSlave, buf, 1));
    st.push_back(m.blockRead(kSlave, 0x30, buf, &n));
  });
  ASSERT_FALSE(stopped()) << StopText();
  // The device code a caller sees for a wrong PEC byte.
  EXPECT_EQ(st, (std::vector<uint32_t>{0x80000014, 0x80000014, 0x80000014}));
}

TEST_F(SmbusTest, ABlockLargerThanTheBufferIsRefused) {
  slave_.blocks[0x30] = std::vector<uint8_t>(20, 0x5A);
  uint32_t st = 0, n = 8, after = 1;
  uint8_t buf[8] = {};
  Start(false, [&](SMBusMaster& m) {
    st = m.blockRead(kSlave, 0x30, buf, &n);
    uint8_t v;
    after = m.readCommand(kSlave, 0, &v, 1);  // the bus is usable again
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, KAVREN_SMB_TOO_SMALL);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(buf[0], 0);  // nothing copied
  EXPECT_EQ(after, 0u);
}

TEST_F(SmbusTest, LimitsAndFaults) {
  std::vector<std::pair<const char*, uint32_t>> got;
  Start(false, [&](SMBusMaster& m) {
    uint8_t buf[200] = {};
    got.push_back({"write 127 (129 with address and command)", m.writeCommand(kSlave, 0, buf, 127)});
    got.push_back({"write 126", m.writeCommand(kSlave, 0, buf, 126)});
    got.push_back({"command write of nothing", m.write(kSlave, buf, 0)});
    got.push_back({"command write without data", m.write(kSlave, nullptr, 2)});
    got.push_back({"command write 128 (129 with the address)", m.write(kSlave, buf, 128)});
    got.push_back({"command write 127", m.write(kSlave, buf, 127)});
    got.push_back({"receive 0", m.receive(kSlave, buf, 0)});
    got.push_back({"receive 129", m.receive(kSlave, buf, 129)});
    got.push_back({"receive 128 (the default limit)", m.receive(kSlave, buf, 128)});
    got.push_back({"write-read with 128 to send", m.writeRead(kSlave, buf, 128, buf, 1)});
    got.push_back({"block write 0", m.blockWrite(kSlave, 0, buf, 0)});
    got.push_back({"block write 128", m.blockWrite(kSlave, 0, buf, 128)});
    uint32_t zero = 0;
    got.push_back({"block read into 0", m.blockRead(kSlave, 0, buf, &zero)});
    got.push_back({"divider 0", m.control(20, 0)});
    got.push_back({"unknown operation", m.control(9, 0)});
    got.push_back({"nobody at the address", m.readCommand(0x70, 0, buf, 1)});
    got.push_back({"after the fault", m.readCommand(kSlave, 0, buf, 1)});
    m.control(4, 0);
    got.push_back({"unpowered", m.readCommand(kSlave, 0, buf, 1)});
  });
  ASSERT_FALSE(stopped()) << StopText();
  const std::vector<uint32_t> want = {KAVREN_SMB_BAD_ARGUMENT, 0, KAVREN_SMB_BAD_ARGUMENT, KAVREN_SMB_BAD_ARGUMENT,
                                      KAVREN_SMB_BAD_ARGUMENT, 0, KAVREN_SMB_BAD_ARGUMENT, KAVREN_SMB_BAD_ARGUMENT, 0,
                                      KAVREN_SMB_BAD_ARGUMENT, KAVREN_SMB_BAD_ARGUMENT, KAVREN_SMB_BAD_ARGUMENT,
                                      KAVREN_SMB_BAD_ARGUMENT, KAVREN_SMB_BAD_ARGUMENT, KAVREN_SMB_UNKNOWN_OPERATION,
                                      KAVREN_SMB_NO_ACK, 0, KAVREN_SMB_NOT_POWERED};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].second, want[i]) << got[i].first;
}

// An error bit of the check raised by the block during a transaction that
// still ends (each of 0x10800040's and one of 0x7000000's): the transaction
// fails with 0x8000000A, nothing is copied out, the FIFOs are reset, and
// the next transaction runs as usual.
TEST_F(SmbusTest, AnErrorBitRaisedDuringATransactionFailsIt) {
  slave_.registers()[0x21] = 0x5C;
  struct Case {
    uint32_t bits;
    bool write;
  } const cases[] = {{0x40, false}, {0x800000, false}, {0x10000000, false}, {0x1000000, false},
                     {0x40, true},  {0x800000, true},  {0x10000000, true}};
  struct Got {
    uint32_t failed, after, resets;
    uint8_t value, value_after;
  };
  std::vector<Got> got;
  Start(false, [&](SMBusMaster& m) {
    for (const Case& c : cases) {
      Got g{};
      const uint32_t resets = block_.fifo_resets();
      uint8_t v = 0xEE;
      const uint8_t data = 0x77;
      block_.FailNextMessage(c.bits);
      g.failed = c.write ? m.writeCommand(kSlave, 0x22, &data, 1) : m.readCommand(kSlave, 0x21, &v, 1);
      g.resets = block_.fifo_resets() - resets;
      g.value = v;
      v = 0xEE;
      g.after = m.readCommand(kSlave, 0x21, &v, 1);
      g.value_after = v;
      got.push_back(g);
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(testing::Message() << std::hex << cases[i].bits << (cases[i].write ? " write" : " read"));
    EXPECT_EQ(got[i].failed, KAVREN_SMB_ERROR);
    EXPECT_EQ(got[i].resets, 1u);
    EXPECT_EQ(got[i].value, 0xEE);  // nothing copied out
    EXPECT_EQ(got[i].after, 0u);
    EXPECT_EQ(got[i].value_after, 0x5C);
  }
}

TEST_F(SmbusTest, AStalledBusTimesOutWhenTheMasterHasATimeout) {
  block_.SetStalledAddress(kSlave);
  uint32_t st = 0;
  uint64_t took = 0;
  Start(false, [&](SMBusMaster& m) {
    uint8_t v;
    const uint64_t t0 = NBRK_timebase_get_time();
    st = m.readCommand(kSlave, 0, &v, 1);
    took = NBRK_timebase_get_time() - t0;
  }, 5000);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, KAVREN_SMB_TIMEOUT);
  EXPECT_GE(took, 5000u);
}

TEST_F(SmbusTest, ATimingWordOfZeroIsRefusedAtInitialisation) {
  uint32_t st = 0;
  Boot([&] {
    BecomeMainThread(15);
    static SMBusMaster m;
    kavren_smbus_config c{"smbus0", 0, NBRK_INTERRUPT(1, kLine), 0x10, {1, 2, 0, 4, 5}, 0, 0, false, false, false, 0};
    m.configure(c);
    st = m.control(1, 0);
  });
  Run();
  EXPECT_EQ(st, KAVREN_SMB_BAD_ARGUMENT);
}


// The block write - block read process call: the reply block read back in
// the same message, with and without PEC; its limits refused (one byte at
// least each way, 32 together) and a reply larger than the buffer.
TEST_F(SmbusTest, TheBlockProcessCallWritesAndReadsBackInOneMessage) {
  for (bool pec : {false, true}) {
    SCOPED_TRACE(pec ? "with PEC" : "without PEC");
    slave_ = sensorhub::SmbusSlave(kSlave);
    slave_.blocks[0x60] = {4, 5, 6};
    std::vector<uint32_t> st;
    uint8_t reply[8] = {};
    uint32_t length = sizeof reply, small_length = 2;
    std::vector<uint32_t> refused;
    Start(pec, [&](SMBusMaster& m) {
      const uint8_t data[2] = {1, 2};
      st.push_back(m.blockProcessCall(kSlave, 0x60, data, 2, reply, &length));
      uint8_t small[2];
      st.push_back(m.blockProcessCall(kSlave, 0x60, data, 2, small, &small_length));
      uint8_t big[40];
      uint32_t n = 31;
      refused.push_back(m.blockProcessCall(kSlave, 0x60, data, 2, big, &n));  // 33 together
      n = 8;
      refused.push_back(m.blockProcessCall(kSlave, 0x60, data, 0, big, &n));  // nothing written
      refused.push_back(m.blockProcessCall(kSlave, 0x60, nullptr, 2, big, &n));
      refused.push_back(m.blockProcessCall(kSlave, 0x60, data, 2, nullptr, &n));
      refused.push_back(m.blockProcessCall(kSlave, 0x60, data, 2, big, nullptr));
      n = 0;
      refused.push_back(m.blockProcessCall(kSlave, 0x60, data, 2, big, &n));  // no room for a reply
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(st, (std::vector<uint32_t>{0, KAVREN_SMB_TOO_SMALL}));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 3), (std::vector<uint8_t>{4, 5, 6}));
    EXPECT_EQ(small_length, 2u);
    EXPECT_EQ(refused, std::vector<uint32_t>(6, KAVREN_SMB_BAD_ARGUMENT));
  }
}

// Interrupt mode: the block's events outside transactions reach the
// client with their status mapped; a transaction meanwhile runs as ever
// and its completion is not the client's; off, nothing reaches it. The
// status flags read bits 3 and 4.
TEST_F(SmbusTest, InterruptModeHandsTheBlocksEventsToTheClient) {
  static std::vector<uint32_t> events;
  events.clear();
  std::vector<uint32_t> st;
  bool b3 = false, b4 = false;
  uint8_t two[2] = {};
  for (int i = 0; i < 2; ++i) slave_.registers()[0x10 + i] = uint8_t(0x70 + i);
  Start(false, [&](SMBusMaster& m) {
    auto client = [](void*, uint32_t status) { events.push_back(status); };
    st.push_back(m.setInterruptMode(true, nullptr, nullptr));  // no client
    st.push_back(m.control(21, 1));                            // on wants a client
    st.push_back(m.setInterruptMode(true, client, nullptr));
    for (uint32_t bits : {sensorhub::I2cBlock::kNoAck, 1u << 25, 0x40u}) {
      block_.RaiseStatus(bits);
      kavren_test::PassUs(100);
    }
    st.push_back(m.readCommand(kSlave, 0x10, two, 2));
    kavren_test::PassUs(100);
    st.push_back(m.control(21, 0));
    block_.RaiseStatus(sensorhub::I2cBlock::kNoAck);
    kavren_test::PassUs(100);
    block_.RaiseStatus((1u << 3) | (1u << 4));
    st.push_back(m.statusFlags(&b3, &b4));
    st.push_back(m.statusFlags(nullptr, &b4));
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{KAVREN_SMB_BAD_ARGUMENT, KAVREN_SMB_BAD_ARGUMENT, 0, 0, 0, 0,
                                       KAVREN_SMB_BAD_ARGUMENT}));
  EXPECT_EQ(events, (std::vector<uint32_t>{KAVREN_SMB_NO_ACK, KAVREN_SMB_ERROR, KAVREN_SMB_TIMEOUT}));
  EXPECT_EQ(two[0], 0x70);
  EXPECT_EQ(two[1], 0x71);
  EXPECT_TRUE(b3);
  EXPECT_TRUE(b4);
}


// With a power domain: off at initialisation, the block is not powered
// (a transaction refused); a reference turns the domain on and programs
// the block, the last one turns it off; a reset pulses the domain's
// override and programs the block again; with auto_power a transaction
// holds the domain on only while it runs; a failed transaction resets the
// block with reset_on_error.
TEST_F(SmbusTest, APowerDomainFollowsTheReferencesAndAResetReprogramsTheBlock) {
  static sensorhub::PowerManagerBlock pmgr;
  constexpr uint64_t kPmgrBase = 0x2'4A9C'0000;
  constexpr uint32_t kDomain = 9;
  static const kavren_power_domain kDomains[] = {{kDomain, 0x10, 0x14, KAVREN_PMGR_NONE}, {0, 0, 0, 0}};
  pmgr.AddStateRegister(0x14);
  soc::Bus::Current()->Attach(kPmgrBase, pmgr);
  std::vector<uint32_t> st, states, refs, timing;
  Boot([&] {
    BecomeMainThread(15);
    static KavrenPowerManager manager;
    uint64_t base = 0;
    NBRK_vm_map_device(kPmgrBase, sensorhub::PowerManagerBlock::kSize, &base);
    manager.init(base, kDomains);
    auto state = [&] {
      uint32_t v = 9;
      manager.getState(kDomain, &v);
      states.push_back(v);
      return v;
    };
    static SMBusMaster m;
    m = SMBusMaster{};
    kavren_smbus_config c{"smbus0", 0, NBRK_INTERRUPT(1, kLine), 0x10, {1, 2, 3, 4, 5}, 0, 0, false, false, true, 0};
    c.pmgr = &manager;
    c.domain = kDomain;
    NBRK_vm_map_device(kBlockBase, sensorhub::I2cBlock::kSize, &c.base);
    m.configure(c);
    st.push_back(m.control(1, 0));
    refs.push_back(m.powerReferences());
    uint8_t two[2];
    st.push_back(m.readCommand(kSlave, 0x10, two, 2));  // not powered
    st.push_back(m.control(5, 0));
    state();
    refs.push_back(m.powerReferences());
    st.push_back(m.readCommand(kSlave, 0x10, two, 2));
    block_.Poke<uint32_t>(0x2C, 0);
    st.push_back(m.control(3, 0));  // reset
    timing.push_back(block_.Peek<uint32_t>(0x2C));
    block_.Poke<uint32_t>(0x2C, 0);
    st.push_back(m.readCommand(0x33, 0x10, two, 2));  // nobody there: reset on error
    timing.push_back(block_.Peek<uint32_t>(0x2C));
    st.push_back(m.control(4, 0));
    state();
    refs.push_back(m.powerReferences());
    // Powered around each transaction.
    static SMBusMaster a;
    a = SMBusMaster{};
    c.auto_power = true;
    c.reset_on_error = false;
    a.configure(c);
    st.push_back(a.control(1, 0));
    st.push_back(a.readCommand(kSlave, 0x10, two, 2));
    state();
    refs.push_back(a.powerReferences());
  });
  Run();
  soc::Bus::Current()->Detach(pmgr);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, KAVREN_SMB_NOT_POWERED, 0, 0, 0, KAVREN_SMB_NO_ACK, 0, 0, 0}));
  EXPECT_EQ(states, (std::vector<uint32_t>{2, 0, 0}));
  EXPECT_EQ(refs, (std::vector<uint32_t>{0, 1, 0, 0}));
  EXPECT_EQ(timing, (std::vector<uint32_t>{1, 1}));  // programmed again each time
}

// The clock word at 0x1C is 0xF00 plus the divider's low byte, at set-up
// and after each new divider (operation 20) while powered. Its bits 9-10
// reset the block's FIFOs and do not stay set, so it reads back 0x900 plus
// the divider and each write counts one FIFO reset.
TEST_F(SmbusTest, TheClockWordCarriesTheDividersLowByte) {
  std::vector<uint32_t> words, resets;
  Start(false, [&](SMBusMaster& m) {
    uint64_t base = 0;
    NBRK_vm_map_device(kBlockBase, sensorhub::I2cBlock::kSize, &base);
    words.push_back(soc::Read32(base + 0x1C));
    resets.push_back(block_.fifo_resets());
    EXPECT_EQ(m.control(20, 0x123), 0u);
    words.push_back(soc::Read32(base + 0x1C));
    resets.push_back(block_.fifo_resets());
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(init_, 0u);
  EXPECT_EQ(words, (std::vector<uint32_t>{0x910, 0x923}));
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_GE(resets[0], 1u);
  EXPECT_EQ(resets[1], resets[0] + 1);
}

// A domain that does not come on: the reference is refused with the
// power manager's time-out and not counted, and a transaction, with or
// without auto_power, finds the block unpowered instead of waiting for a
// block that cannot answer; once the domain follows again, both work.
TEST_F(SmbusTest, ADomainThatDoesNotComeOnLeavesTheBlockUnpowered) {
  sensorhub::PowerManagerBlock pmgr;
  constexpr uint64_t kPmgrBase = 0x2'4A9C'0000;
  constexpr uint32_t kDomain = 9;
  static const kavren_power_domain kDomains[] = {{kDomain, 0x10, 0x14, KAVREN_PMGR_NONE}, {0, 0, 0, 0}};
  pmgr.AddStateRegister(0x14);
  pmgr.Hold(0x14, true);
  soc::Bus::Current()->Attach(kPmgrBase, pmgr);
  for (int i = 0; i < 2; ++i) slave_.registers()[0x10 + i] = uint8_t(0x70 + i);
  std::vector<uint32_t> st, refs;
  Boot([&] {
    BecomeMainThread(15);
    static KavrenPowerManager manager;
    uint64_t base = 0;
    NBRK_vm_map_device(kPmgrBase, sensorhub::PowerManagerBlock::kSize, &base);
    manager.init(base, kDomains);
    kavren_smbus_config c{"smbus0", 0, NBRK_INTERRUPT(1, kLine), 0x10, {1, 2, 3, 4, 5}, 0, 0, false, false, false, 0};
    c.pmgr = &manager;
    c.domain = kDomain;
    NBRK_vm_map_device(kBlockBase, sensorhub::I2cBlock::kSize, &c.base);
    // One master after the other: both take the block's interrupt line.
    static SMBusMaster m, a;
    m = SMBusMaster{};
    a = SMBusMaster{};
    uint8_t two[2];
    m.configure(c);
    st.push_back(m.control(1, 0));
    st.push_back(m.control(5, 0));
    refs.push_back(m.powerReferences());
    st.push_back(m.readCommand(kSlave, 0x10, two, 2));
    pmgr.Hold(0x14, false);
    st.push_back(m.control(5, 0));
    refs.push_back(m.powerReferences());
    st.push_back(m.readCommand(kSlave, 0x10, two, 2));
    st.push_back(m.control(4, 0));
    pmgr.Hold(0x14, true);
    c.auto_power = true;
    a.configure(c);
    st.push_back(a.control(1, 0));
    st.push_back(a.readCommand(kSlave, 0x10, two, 2));
    refs.push_back(a.powerReferences());
    pmgr.Hold(0x14, false);
    st.push_back(a.readCommand(kSlave, 0x10, two, 2));
    refs.push_back(a.powerReferences());
  });
  Run();
  soc::Bus::Current()->Detach(pmgr);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, KAVREN_SMB_TIMEOUT, KAVREN_SMB_NOT_POWERED, 0, 0, 0, 0,
                                       KAVREN_SMB_NOT_POWERED, 0}));
  EXPECT_EQ(refs, (std::vector<uint32_t>{0, 1, 0, 0}));
}

// A new clock divider resets the block: the domain's override pulsed
// once, then the block programmed again with the divider while powered;
// unpowered, the pulse alone.
TEST_F(SmbusTest, ANewDividerResetsTheBlock) {
  sensorhub::PowerManagerBlock pmgr;
  constexpr uint64_t kPmgrBase = 0x2'4A9C'0000;
  constexpr uint32_t kDomain = 9;
  static const kavren_power_domain kDomains[] = {{kDomain, 0x10, 0x14, KAVREN_PMGR_NONE}, {0, 0, 0, 0}};
  pmgr.AddStateRegister(0x14);
  soc::Bus::Current()->Attach(kPmgrBase, pmgr);
  std::vector<uint32_t> st, raises, clock, timing;
  Boot([&] {
    BecomeMainThread(15);
    static KavrenPowerManager manager;
    uint64_t base = 0;
    NBRK_vm_map_device(kPmgrBase, sensorhub::PowerManagerBlock::kSize, &base);
    manager.init(base, kDomains);
    static SMBusMaster m;
    m = SMBusMaster{};
    kavren_smbus_config c{"smbus0", 0, NBRK_INTERRUPT(1, kLine), 0x10, {1, 2, 3, 4, 5}, 0, 0, false, false, false, 0};
    c.pmgr = &manager;
    c.domain = kDomain;
    NBRK_vm_map_device(kBlockBase, sensorhub::I2cBlock::kSize, &c.base);
    m.configure(c);
    auto look = [&] {
      raises.push_back(pmgr.OverrideRaises(0x14));
      clock.push_back(block_.Peek<uint32_t>(0x1C));
      timing.push_back(block_.Peek<uint32_t>(0x2C));
    };
    st.push_back(m.control(1, 0));
    st.push_back(m.control(5, 0));
    look();
    block_.Poke<uint32_t>(0x2C, 0);
    st.push_back(m.control(20, 0x47));
    look();
    st.push_back(m.control(4, 0));
    block_.Poke<uint32_t>(0x2C, 0);
    st.push_back(m.control(20, 0x48));
    look();
    st.push_back(m.control(20, 0));  // refused: no pulse
    look();
  });
  Run();
  soc::Bus::Current()->Detach(pmgr);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 0, KAVREN_SMB_BAD_ARGUMENT}));
  EXPECT_EQ(raises, (std::vector<uint32_t>{0, 1, 2, 2}));
  EXPECT_EQ(clock, (std::vector<uint32_t>{0x910, 0x947, 0x947, 0x947}));
  EXPECT_EQ(timing, (std::vector<uint32_t>{1, 1, 0, 0}));
}

// The crash-log section "Csmb" (version 257) that initialisation
// registers: the name, the last transaction's status and FIFO count, the
// references, and the live registers only while powered; a buffer too
// small for it gets nothing.
TEST_F(SmbusTest, TheCrashSectionDescribesTheLastTransaction) {
  static std::vector<uint8_t> log_buffer;
  log_buffer.assign(8192, 0);
  std::vector<uint64_t> sizes;
  uint8_t unpowered[48], small[35];
  std::memset(small, 0xAA, sizeof small);
  Boot([&] {
    BecomeMainThread(15);
    NBRK_crashlog_init();
    ASSERT_EQ(_nbrk_crashlog_set_buffer(log_buffer.data(), log_buffer.size()), NBRK_ST_OK);
    static SMBusMaster m;
    m = SMBusMaster{};
    kavren_smbus_config c{"smbus0", 0, NBRK_INTERRUPT(1, kLine), 0x10, {1, 2, 3, 4, 5}, 0, 0, false, false, false, 0};
    NBRK_vm_map_device(kBlockBase, sensorhub::I2cBlock::kSize, &c.base);
    m.configure(c);
    ASSERT_EQ(m.control(1, 0), 0u);
    ASSERT_EQ(m.control(1, 0), 0u);  // initialised again: still one section
    uint8_t v;
    m.readCommand(0x70, 0, &v, 1);  // nobody there
    _nbrk_crashlog_capture(NBRK_CRASH_HOST_LOG, nullptr, "smbus");
    sizes.push_back(m.crashSection(small, sizeof small));
    sizes.push_back(m.crashSection(nullptr, 64));
    m.control(4, 0);
    sizes.push_back(m.crashSection(unpowered, sizeof unpowered));
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(sizes, (std::vector<uint64_t>{0, 0, 36}));
  EXPECT_EQ(small[0], 0xAA);  // nothing written
  host::nimbra::CrashLog log;
  std::string error;
  ASSERT_TRUE(host::nimbra::DecodeCrashLog(log_buffer.data(), log_buffer.size(), &log, &error)) << error;
  const host::nimbra::CrashSection* section = nullptr;
  int sections = 0;
  for (const auto& s : log.sections) {
    if (host::nimbra::TagText(s.tag) != "Csmb") continue;
    section = &s;
    ++sections;
  }
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(sections, 1);
  EXPECT_EQ(section->value, 257u);
  ASSERT_GE(section->payload.size(), 36u);
  const uint8_t* powered = section->payload.data();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(powered)), "smbus0");
  uint32_t w[5], u[5];
  std::memcpy(w, powered + 16, sizeof w);
  std::memcpy(u, unpowered + 16, sizeof u);
  EXPECT_NE(w[0] & sensorhub::I2cBlock::kNoAck, 0u);
  EXPECT_EQ(w[2], 1u);
  EXPECT_EQ(w[3] & sensorhub::I2cBlock::kNoAck, 0u);  // cleared after the transaction
  EXPECT_NE(w[3], 0xFFFFFFFFu);
  EXPECT_EQ(u[0], w[0]);
  EXPECT_EQ(u[1], w[1]);
  EXPECT_EQ(u[2], 0u);
  EXPECT_EQ(u[3], 0xFFFFFFFFu);
  EXPECT_EQ(u[4], 0xFFFFFFFFu);
}

}  // namespace

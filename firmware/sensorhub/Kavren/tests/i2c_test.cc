// The I2C bus driver on a booted kernel against the hub's I2C block model:
// register reads and writes on a slave, the command words on the bus, a
// slave that does not acknowledge (with and without retry), a jammed bus, a
// stalled bus and a lost interrupt (time-outs), the argument checks, and
// the stops.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel_case.h"
#include "Kavren/i2c.h"
#include "Kavren/i2c_service.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/device.h"
#include "nimbra/interrupt.h"
#include "nimbra/mgmt.h"
#include "Kavren/sensorbus.h"
#include "sensorhub/i2c.h"
#include "soc/bus.h"

namespace {

// Checks the I2C driver from both ends: the status codes and counters it reports, and the words
// and register contents that the block and slave models saw. A case sets up its slaves and faults,
// then hands Start a body, which runs as the image's main with a controller and a bound handle.
// When the body returns, Start's main copies the statistics into the fixture, and the assertions
// read those copies after Run. The service, sensor bus and power log cases use the same bring-up
// and build their own objects inside the body. A body that stops the image skips the copying, so
// such cases look at the stop text alone.
constexpr uint64_t kBlockBase = 0x2'4A92'0000;
constexpr unsigned kLine = 61;
// Handles take the address shifted left by one, 0x3A, which leaves bit 0 for the direction: 0x3A
// starts a write and 0x3B a read.
constexpr uint8_t kSlave = 0x1D;  // 7-bit

// The fixture is itself the sink for the block's interrupt, so it connects the model to the
// emulated core. The bus holds the block by reference, hence the detach in the destructor, whose
// body runs before the member block_ is destroyed.
class I2cTest : public kavren_test::KernelCaseTest, public soc::InterruptSink {
 public:
  I2cTest() {
    soc::Bus::Current()->Attach(kBlockBase, block_);
    block_.irq().Connect(this, kLine);
    block_.AddSlave(kSlave, &slave_);
  }
  ~I2cTest() override { soc::Bus::Current()->Detach(block_); }
  // Carries the block's interrupt level to the core. The line connected in the constructor and the
  // one in the bus record are both kLine; if they differed, the driver would wait for an interrupt
  // that arrives elsewhere.
  void SetInterruptLevel(unsigned line, bool asserted) override { core().SetLineLevel(line, asserted); }

  // Main of each case: the controller up on the mapped block, a handle on
  // the slave, then the case's body on "main".
  void Start(uint32_t handle_flags, std::function<void(I2CController&, i2cdevice&)> body, uint32_t init_flags = 0) {
    body_ = std::move(body);
    handle_flags_ = handle_flags;
    init_flags_ = init_flags;
    auto main = [this] {
      BecomeMainThread(15);
      // The registry and the static objects below outlive a boot within the process, so the
      // earlier controller has to be forgotten before a new one is set up for the bus.
      I2CController::resetRegistry();
      static kavren_i2c_bus bus;
      // Assigned rather than initialised, because a static's initialiser would run for the first
      // case only. The base stays unset here and is filled in by the mapping call, which must come
      // before the controller's init.
      bus = kavren_i2c_bus{"i2c0", 0, NBRK_INTERRUPT(1, kLine), 0x12, {0x1100, 2, 3, 4, 5}};
      NBRK_vm_map_device(kBlockBase, I2cBlock::kSize, &bus.base);
      static I2CController controller;
      controller = I2CController{};
      controller.init(&bus, init_flags_);
      // Lets a body build a service or sensor bus on the same bus record. The record is static, so
      // the pointer outlives main's stack.
      bus_ = &bus;
      static i2cdevice device;
      device.init(&bus, uint8_t(kSlave << 1), handle_flags_);
      bind_ = device.bind();
      // Taken after the bring-up and the bind, so the comparison below shows only references that
      // the body's transfers took and failed to drop.
      const uint32_t awake = _nbrk_power.keep_awake;
      body_(controller, device);
      awake_balanced_ = _nbrk_power.keep_awake == awake;
      // The copies are made while the kernel still runs. They cover everything the body did on
      // this controller, including transfers from other handles, whereas the device counters
      // belong to the one handle.
      stats_ = controller.statistics();
      device.getStatistics(counters_);
      powered_ = controller.powered();
    };
    // A fresh machine per case, the block on its bus.
    if (BootCase(main)) soc::Bus::Current()->Attach(kBlockBase, block_);
    Run();
  }
  using I2cBlock = sensorhub::I2cBlock;

  I2cBlock block_;
  sensorhub::I2cRegisterSlave slave_;
  std::function<void(I2CController&, i2cdevice&)> body_;
  // Flags 0 give a plain handle and a controller that returns from a time-out; a case that wants
  // other behaviour passes its own to Start.
  uint32_t handle_flags_ = 0, init_flags_ = 0, bind_ = 1;
  kavren_i2c_statistics stats_{};
  // Reads, read errors, writes and write errors, in that order; the last two stay 0 in a case that
  // makes no plain transfers.
  uint32_t counters_[6] = {};
  // This and the next field start as the opposite of what the tests expect, so a main that never
  // reached the copying would fail them.
  bool powered_ = true;
  bool awake_balanced_ = false;
  static inline const kavren_i2c_bus* bus_ = nullptr;
};

TEST_F(I2cTest, RegisterReadAndWriteReachTheSlave) {
  for (int i = 0; i < 8; ++i) slave_.registers()[0x10 + i] = uint8_t(0xA0 + i);
  std::vector<uint8_t> got(4);
  uint32_t read_st = 1, write_st = 1;
  Start(0, [&](I2CController&, i2cdevice& d) {
    // This becomes four words: 0x13A (0x3A with START, 0x100), 0x10, then 0x13B to turn round for
    // reading, and 0x604, which is the count 4 with READ (0x400) and STOP (0x200).
    read_st = d.read(0x10, got.data(), 4);
    const uint8_t data[3] = {1, 2, 3};
    // The data follow the register in the same transfer with no second START; the last byte, 3,
    // carries STOP and so goes out as 0x203.
    write_st = d.write(0x40, data, 3);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(bind_, KAVREN_OK);
  EXPECT_EQ(read_st, KAVREN_OK);
  EXPECT_EQ(got, (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(write_st, KAVREN_OK);
  EXPECT_EQ(slave_.registers()[0x40], 1);
  EXPECT_EQ(slave_.registers()[0x42], 3);
  // The words on the bus: address|START, register; address|1|START, 4|READ|STOP;
  // then address|START, register, data with STOP on the last.
  EXPECT_EQ(block_.words(), (std::vector<uint32_t>{0x13A, 0x10, 0x13B, 0x604, 0x13A, 0x40, 1, 2, 0x203}));
  EXPECT_EQ(stats_.transCnt, 2u);
  EXPECT_EQ(stats_.success, 2u);
  // Address bytes and the register count too: the read is 2 addresses, 1 register and 4 data, the
  // write 1 address, 1 register and 3 data, 12 in total.
  EXPECT_EQ(stats_.bytesCnt, (2u + 1 + 4) + 5);
  EXPECT_EQ(stats_.errorCnt, 0u);
  EXPECT_EQ(counters_[0], 1u);
  EXPECT_EQ(counters_[2], 1u);
  EXPECT_FALSE(powered_);  // off again when idle
  EXPECT_TRUE(awake_balanced_);  // the keep-awake reference dropped with it
}

TEST_F(I2cTest, SixteenBitRegisterAddressesInBothByteOrders) {
  sensorhub::I2cRegisterSlave wide(true);
  // Takes the place of the fixture's slave at this address, since a slave with 8-bit registers
  // would take the second register byte for data.
  block_.AddSlave(kSlave, &wide);
  wide.registers()[0x1234] = 0x5A;
  uint8_t v = 0, low = 0;
  Start(KAVREN_I2C_WIDE_REGISTER, [&](I2CController& c, i2cdevice& d) {
    // High byte first by default: 0x12, then 0x34.
    d.read(0x1234, &v, 1);
    i2cdevice other;
    other.initOn(&c, uint8_t(kSlave << 1), KAVREN_I2C_WIDE_REGISTER | KAVREN_I2C_LOW_BYTE_FIRST);
    other.bind();
    // With the low byte first, 0x3412 goes out as 0x12, 0x34 as well. Both handles therefore reach
    // register 0x1234, and the same 0x5A shows that the order was swapped.
    other.read(0x3412, &low, 1);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(v, 0x5A);
  EXPECT_EQ(low, 0x5A);
  EXPECT_EQ(block_.words()[1], 0x12u);
  EXPECT_EQ(block_.words()[2], 0x34u);
}

// Runs the same one-byte read under each fault and compares the returned status with the
// controller's and the handle's counters. A retry shows the difference between the two: the
// controller counts 2 transfers and 2 errors, the handle a single read error.
TEST_F(I2cTest, BusFaultsGiveTheirStatusAndCounters) {
  struct Case {
    const char* what;
    uint32_t flags;
    std::function<void(I2cTest&)> arrange;
    uint32_t status;
    uint32_t attempts;  // transfers on the bus
    uint32_t eNoDev, eJammed, eTimeout;
  };
  // The two time-outs end differently. On a stalled bus the transfer is incomplete, so it is an
  // error, though none of the three specific counters moves. With the interrupt lost the transfer
  // did finish, so the read returns its data with KAVREN_OK and only eTimeout records the wait.
  const Case cases[] = {
      {"no acknowledge", 0, [](I2cTest& t) { t.slave_.nack = true; }, KAVREN_NO_DEVICE, 1, 1, 0, 0},
      {"no acknowledge, retried", KAVREN_I2C_RETRY, [](I2cTest& t) { t.slave_.nack = true; }, KAVREN_NO_DEVICE, 2, 2,
       0, 0},
      {"no slave at the address", 0, [](I2cTest& t) { t.block_.RemoveSlave(kSlave); }, KAVREN_NO_DEVICE, 1, 1, 0, 0},
      {"jammed bus", 0, [](I2cTest& t) { t.block_.SetJammed(true); }, KAVREN_I2C_JAMMED, 1, 0, 1, 0},
      {"stalled bus: timed out, incomplete", 0, [](I2cTest& t) { t.block_.SetStalledAddress(kSlave); },
       KAVREN_NOT_MAPPED, 1, 0, 0, 0},
      {"interrupt lost: timed out, clean", 0, [](I2cTest& t) { t.block_.SetMuted(true); }, KAVREN_OK, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the previous round: a new slave drops the nack flag, the calls below clear the
    // block's faults, and AddSlave restores the one that a round removed. The row's own fault has
    // to come after all of these or it would be wiped out.
    slave_ = sensorhub::I2cRegisterSlave();
    slave_.registers()[3] = 0x77;
    block_.SetJammed(false);
    block_.SetStalledAddress(-1);
    block_.SetMuted(false);
    block_.AddSlave(kSlave, &slave_);
    c.arrange(*this);
    // Taken before Start because the bring-up resets the FIFO once itself. The model counts across
    // rounds, so the check further down works on the difference.
    const uint32_t resets = block_.fifo_resets();
    uint32_t st = 1;
    uint8_t v = 0;
    uint64_t before = 0, after = 0;
    Start(c.flags, [&](I2CController&, i2cdevice& d) {
      before = NBRK_timebase_get_time();
      st = d.read(3, &v, 1);
      after = NBRK_timebase_get_time();
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(st, c.status);
    // The controller is rebuilt in Start, so this counts the current round alone.
    EXPECT_EQ(stats_.transCnt, c.attempts);
    EXPECT_EQ(stats_.eNoDev, c.eNoDev);
    EXPECT_EQ(stats_.eJammed, c.eJammed);
    EXPECT_EQ(stats_.eTimeout, c.eTimeout);
    EXPECT_EQ(stats_.errorCnt, c.status == KAVREN_OK ? 0u : c.attempts);
    EXPECT_EQ(counters_[1], c.status == KAVREN_OK ? 0u : 1u);  // one read error per call
    if (c.status == KAVREN_OK) {
      EXPECT_EQ(v, 0x77);
      // The data was ready early, but without the interrupt the driver notices only when its wait
      // runs out, so the call lasts at least the full time-out.
      EXPECT_GE(after - before, KAVREN_I2C_TIMEOUT_US);
    } else {
      // For the retried row this is 1 at set-up and 2 for the failed attempts, so 3 more than
      // before.
      EXPECT_EQ(block_.fifo_resets(), resets + 1 + c.attempts);  // at set-up, then after each error
    }
    block_.SetMuted(false);
  }
}

// Each refusal has to happen before anything is sent, which the word count at the end confirms: a
// refused call that still put a word on the bus would raise it.
TEST_F(I2cTest, ArgumentsOutOfRangeAreRefusedWithTheBusIdle) {
  std::vector<std::pair<const char*, uint32_t>> got;
  Start(0, [&](I2CController& c, i2cdevice& d) {
    uint8_t buf[80] = {};
    got.push_back({"read 65", d.read(0, buf, 65)});
    // The register byte shares the 64-byte limit with the data: 64 + 1 is refused, while 63 + 1 in
    // the next call just fits.
    got.push_back({"write 64 (65 with the register)", d.write(0, buf, 64)});
    got.push_back({"write 63", d.write(0, buf, 63)});
    i2cdevice wide;
    wide.initOn(&c, uint8_t(kSlave << 1), KAVREN_I2C_WIDE_REGISTER);
    wide.bind();
    // A wide register costs two bytes, so the limit drops by one: 63 + 2 = 65 is refused and 62 +
    // 2 = 64 passes.
    got.push_back({"wide write 63", wide.write(0, buf, 63)});
    got.push_back({"wide write 62", wide.write(0, buf, 62)});
    got.push_back({"send 65", d.transfer(buf, 65, nullptr, 0)});
    // 0x3A lacks the START bit 0x100, while the last word does carry STOP, so the missing START is
    // the one thing wrong with the list.
    const uint32_t no_start[] = {0x3A, 0x201};
    got.push_back({"list without START", d.run(no_start, 2, nullptr, 0)});
    const uint32_t no_stop[] = {0x13A, 0x01};
    got.push_back({"list without STOP", d.run(no_stop, 2, nullptr, 0)});
    // START and STOP are both in place here; bit 24 alone makes the list invalid.
    const uint32_t high_bits[] = {0x13A, 0x01000201};
    got.push_back({"word with bits 24-31", d.run(high_bits, 2, nullptr, 0)});
    // 0x201 ends the first transfer, so the next word, 0x05, would have to be an address with
    // START.
    const uint32_t no_restart[] = {0x13A, 0x201, 0x05, 0x201};
    got.push_back({"no START after STOP", d.run(no_restart, 4, nullptr, 0)});
    // 64 + 64 + 64 + 64 read bytes sum to 256, which is 0 modulo 256.
    const uint32_t reads[] = {0x13B, 0x440, 0x440, 0x440, 0x640};
    // The total has to be summed in more than 8 bits: wrapped to 0 it would seem to fit the
    // 64-byte buffer, and 256 bytes would be read into it.
    got.push_back({"reads above the buffer", d.run(reads, 5, buf, 64)});
    const uint32_t two[] = {0x13B, 0x402, 0x602};
    // The counts add up over the words, 2 + 2 = 4, although either read alone would fit in 3
    // bytes.
    got.push_back({"reads 4 into 3", d.run(two, 3, buf, 3)});
    // The buffer length is checked on its own; the list reads just 4 bytes, which would fit.
    got.push_back({"buffer 65", d.run(two, 3, buf, 65)});
    // Nothing to send is not an error, and it still counts as a transfer in the controller's
    // statistics although no word goes out.
    got.push_back({"empty", d.transfer(nullptr, 0, nullptr, 0)});
    uint32_t slot = 0;
    got.push_back({"slot 16", c.allocateSlot(16, &slot)});
    got.push_back({"slot 3", c.allocateSlot(3, &slot)});
    // A slot is handed out once; the second request gets a different status from the one for a
    // number out of range.
    got.push_back({"slot 3 again", c.allocateSlot(3, &slot)});
    i2cdevice unbound;
    // Without a bus the bind fails, and a later read on the unbound handle must return a status
    // rather than touch a controller.
    unbound.init(nullptr, 0x20, 0);
    got.push_back({"unbound bind", unbound.bind()});
    got.push_back({"unbound read", unbound.read(0, buf, 1)});
    // A valid bus record for which no controller has been brought up, so the bind finds nobody to
    // attach to.
    static kavren_i2c_bus other{"i2c9", 0, 0, 0, {}};
    i2cdevice elsewhere;
    elsewhere.init(&other, 0x20, 0);
    got.push_back({"bus with no controller", elsewhere.bind()});
  });
  ASSERT_FALSE(stopped()) << StopText();
  const std::vector<std::pair<const char*, uint32_t>> want = {
      {"read 65", KAVREN_BAD_ARGUMENT},
      {"write 64 (65 with the register)", KAVREN_BAD_ARGUMENT},
      {"write 63", KAVREN_OK},
      {"wide write 63", KAVREN_BAD_ARGUMENT},
      {"wide write 62", KAVREN_OK},
      {"send 65", KAVREN_BAD_ARGUMENT},
      {"list without START", KAVREN_BAD_ARGUMENT},
      {"list without STOP", KAVREN_BAD_ARGUMENT},
      {"word with bits 24-31", KAVREN_BAD_ARGUMENT},
      {"no START after STOP", KAVREN_BAD_ARGUMENT},
      {"reads above the buffer", KAVREN_BAD_ARGUMENT},
      {"reads 4 into 3", KAVREN_BAD_ARGUMENT},
      {"buffer 65", KAVREN_BAD_ARGUMENT},
      {"empty", KAVREN_OK},
      {"slot 16", KAVREN_I2C_NO_SLOT},
      {"slot 3", KAVREN_OK},
      {"slot 3 again", KAVREN_NOT_MAPPED},
      {"unbound bind", KAVREN_NO_DEVICE},
      {"unbound read", KAVREN_NO_DEVICE},
      {"bus with no controller", KAVREN_NO_DEVICE},
  };
  ASSERT_EQ(got.size(), want.size());
  // Results are matched to expectations by position; the names only label a failure. A new call in
  // the body therefore needs its row at the same place in `want`.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].second, want[i].second) << want[i].first;
  // Only the two good writes reached the bus.
  EXPECT_EQ(block_.words().size(), (1u + 1 + 63) + (1u + 2 + 62));
  EXPECT_EQ(stats_.transCnt, 3u);  // the two writes and the empty list
}

// The fatal flag belongs to the handle: the same missing acknowledge that elsewhere returns
// KAVREN_NO_DEVICE here stops the image. The text is searched rather than compared whole.
TEST_F(I2cTest, AFailureOnAFatalHandleStops) {
  slave_.nack = true;
  Start(KAVREN_I2C_FATAL, [](I2CController&, i2cdevice& d) {
    uint8_t v;
    d.read(0, &v, 1);
  });
  EXPECT_NE(StopText().find("I2C slave error"), std::string::npos) << StopText();
}

// The trailing 1 goes to the controller's init. With it, the lost interrupt that the fault cases
// see end in KAVREN_OK stops the image instead.
TEST_F(I2cTest, AnUnexpectedTimeoutStopsWhenAsked) {
  block_.SetMuted(true);
  Start(0, [](I2CController&, i2cdevice& d) {
    uint8_t v;
    d.read(0, &v, 1);
  }, 1);
  EXPECT_EQ(StopText(), "unexpected i2c timeout");
}

// The host's requests, well-formed and not, on an open bus 0 and a
// restricted bus 1 (the same block), before and after the presence test.
TEST_F(I2cTest, TheServiceAnswersEveryRequestWithAClearStatus) {
  // The id is stored low byte first: 0x0E in register 0 and 0x74 in register 1 make 0x740E.
  slave_.registers()[0] = 0x0E;  // the presence id, 0x740E
  slave_.registers()[1] = 0x74;
  for (int i = 0; i < 4; ++i) slave_.registers()[0x20 + i] = uint8_t(0xC0 + i);
  sensorhub::I2cRegisterSlave other;
  other.registers()[0x20] = 0x99;
  block_.AddSlave(0x30, &other);
  struct Case {
    const char* what;
    uint32_t command;
    std::vector<uint8_t> request;
    uint32_t status;
    uint64_t out_length;
    std::vector<uint8_t> out;
  };
  // Builds the request layout: four zero bytes, bus, address, register with its low byte first,
  // and length, nine bytes in all, then the data to write. The length is given apart from the data
  // so that a case can make the two disagree.
  auto req = [](uint8_t bus, uint8_t address, uint16_t reg, uint8_t length, std::vector<uint8_t> data = {}) {
    std::vector<uint8_t> r = {0, 0, 0, 0, bus, address, uint8_t(reg), uint8_t(reg >> 8), length};
    r.reserve(r.size() + data.size());
    r.insert(r.end(), data.begin(), data.end());
    return r;
  };
  // The output length tells where a read was refused. A count of 129 fails the service's own check
  // and gives length 0. A count of 65 passes it and fails on the bus, so the length stays 65 and
  // the bytes are zeros. The short request has 8 bytes, one less than the header.
  const std::vector<Case> cases = {
      {"nothing", 0, {}, KAVREN_OK, 0, {}},
      {"read", 0x20, req(0, kSlave, 0x20, 3), KAVREN_OK, 3, {0xC0, 0xC1, 0xC2}},
      {"short request", 0x20, {0, 0, 0, 0, 0, kSlave, 0x20, 0}, KAVREN_BAD_ARGUMENT, 0, {}},
      {"read 129", 0x20, req(0, kSlave, 0, 129), KAVREN_BAD_ARGUMENT, 0, {}},
      {"read 65: the bus's limit", 0x20, req(0, kSlave, 0, 65), KAVREN_BAD_ARGUMENT, 65, std::vector<uint8_t>(65, 0)},
      {"restricted bus, probed address", 0x20, req(1, kSlave, 0x21, 1), KAVREN_OK, 1, {0xC1}},
      {"restricted bus, other address", 0x20, req(1, 0x30, 0x20, 2), KAVREN_NO_DEVICE, 2, {0, 0}},
      {"open bus, other address", 0x20, req(0, 0x30, 0x20, 1), KAVREN_OK, 1, {0x99}},
      {"no such bus", 0x20, req(7, kSlave, 0, 1), KAVREN_NO_DEVICE, 1, {0}},
      {"nobody at the address", 0x20, req(0, 0x55, 0, 1), KAVREN_NO_DEVICE, 1, {0}},
      {"write", 0x21, req(0, kSlave, 0x50, 2, {7, 8}), KAVREN_OK, 0, {}},
      {"write longer than its data", 0x21, req(0, kSlave, 0x50, 3, {7, 8}), KAVREN_BAD_ARGUMENT, 0, {}},
      {"write 255 with 1 byte", 0x21, req(0, kSlave, 0x50, 255, {1}), KAVREN_BAD_ARGUMENT, 0, {}},
      {"write refused", 0x21, req(1, 0x30, 0x20, 1, {1}), KAVREN_NO_DEVICE, 0, {}},
      {"unknown command", 0x22, req(0, kSlave, 0, 1), KAVREN_UNSUPPORTED, 0, {}},
  };
  struct Got {
    uint32_t status;
    uint64_t length;
    std::vector<uint8_t> out;
  };
  std::vector<Got> got;
  bool probed = false;
  uint32_t short_read = 0;
  uint64_t short_length = 9;
  std::vector<uint8_t> short_out;
  Start(0, [&](I2CController&, i2cdevice&) {
    static kavren_i2c_bus_entry buses[2];
    buses[0] = {bus_, false};
    buses[1] = {bus_, true};
    static I2CService service(buses, 2, kSlave);
    // Runs the presence test, so the slave's id registers must already be set. The cases on the
    // restricted bus rely on its outcome.
    service.start(nullptr);
    probed = service.probed();
    for (const Case& c : cases) {
      uint8_t out[228];
      // A fill that no case expects: an output byte the service counted but did not write would
      // show up as 0xEE instead of the zeros wanted after a failed read.
      std::memset(out, 0xEE, sizeof out);
      // On entry this is the room offered and on return the length produced. 99 is enough for the
      // longest output expected here, 65 bytes.
      uint64_t n = 99;
      const uint32_t st = service.handleCommand(c.command, c.request.data(), c.request.size(), out, &n);
      // The copy is taken only if the returned length lies within the buffer, so a wrong length
      // fails the comparison instead of reading past `out`.
      got.push_back({st, n, std::vector<uint8_t>(out, out + (n <= sizeof out ? n : 0))});
    }
    // A read longer than the caller's output is refused, nothing written.
    {
      uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
      // Room for 2 bytes against a request for 3. The array has 4, so a write beyond the stated
      // room would show in the fill.
      uint64_t n = 2;
      const std::vector<uint8_t> r = req(0, kSlave, 0x20, 3);
      short_read = service.handleCommand(0x20, r.data(), r.size(), out, &n);
      short_length = n;
      short_out.assign(out, out + 4);
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_TRUE(probed);
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i].status, cases[i].status) << cases[i].what;
    EXPECT_EQ(got[i].length, cases[i].out_length) << cases[i].what;
    EXPECT_EQ(got[i].out, cases[i].out) << cases[i].what;
  }
  EXPECT_EQ(slave_.registers()[0x50], 7);
  EXPECT_EQ(slave_.registers()[0x51], 8);
  EXPECT_EQ(slave_.registers()[0x52], 0);  // the refused writes wrote nothing
  // The write refused on the restricted bus was aimed at this slave, and it must not have arrived
  // there.
  EXPECT_EQ(other.writes, 0u);
  EXPECT_EQ(short_read, KAVREN_BAD_ARGUMENT);
  EXPECT_EQ(short_length, 0u);
  EXPECT_EQ(short_out, (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE}));
}

// A service on an I2C handle: property 69 is the handle's six counters and
// the name cut to 7 characters; command 2 reads {register, -, count} and
// command 3 writes {register, -, count, data}; malformed requests get a
// clear status and touch nothing.
TEST_F(I2cTest, AServiceOnAHandleSharesItsRecordAndRegisterCommands) {
  for (int i = 0; i < 4; ++i) slave_.registers()[0x20 + i] = uint8_t(0xA0 + i);
  struct Case {
    const char* what;
    uint32_t command;
    std::vector<uint8_t> request;
    uint64_t room;
    uint32_t status;
    std::vector<uint8_t> out;
  };
  // A three-byte header that asks for 200 bytes, followed by 128 bytes of data. Since 200 is taken
  // as 128, the full request passes the handler and fails on the bus; with one data byte less it
  // is refused by the handler.
  const std::vector<uint8_t> long_write = [] {
    std::vector<uint8_t> r = {0x40, 0, 200};
    r.resize(3 + 128, 0x11);
    return r;
  }();
  const std::vector<Case> cases = {
      {"read 3", 2, {0x20, 0, 3}, 16, KAVREN_OK, {0xA0, 0xA1, 0xA2}},
      {"write 2", 3, {0x50, 0, 2, 7, 8}, 16, KAVREN_OK, {}},
      {"read back", 2, {0x50, 0, 2}, 16, KAVREN_OK, {7, 8}},
      {"read 129", 2, {0x20, 0, 129}, 228, KAVREN_BAD_ARGUMENT, {}},
      // 128 is the handlers' bound; the bus refuses it (a counted error).
      {"read 128", 2, {0x20, 0, 128}, 228, KAVREN_BAD_ARGUMENT, {}},
      {"write 128 with 127 bytes", 3, std::vector<uint8_t>(long_write.begin(), long_write.end() - 1), 16,
       KAVREN_BAD_ARGUMENT, {}},
      {"read into a short output", 2, {0x20, 0, 4}, 3, KAVREN_BAD_ARGUMENT, {}},
      {"short request", 2, {0x20, 0}, 16, KAVREN_BAD_ARGUMENT, {}},
      {"write without its data", 3, {0x50, 0, 3, 1, 2}, 16, KAVREN_BAD_ARGUMENT, {}},
      // 200 counts as 128, more than a bus transfer carries.
      {"write 200", 3, long_write, 16, KAVREN_BAD_ARGUMENT, {}},
      {"another command: the service's base", 4, {0, 0, 0}, 0, KAVREN_UNSUPPORTED, {}},
  };
  std::vector<uint32_t> st;
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> record;
  uint32_t short_record = 0, other_key = 0;
  Start(0, [&](I2CController&, i2cdevice& device) {
    static I2CDeviceService service(&device, "accelerometer");
    for (const Case& c : cases) {
      std::vector<uint8_t> o(c.room, 0xEE);
      uint64_t n = c.room;
      // The length goes in as the room and comes back as the bytes produced, so the resize below
      // keeps just the answer, or nothing if the length is beyond the room.
      st.push_back(service.handleCommand(c.command, c.request.data(), c.request.size(), o.data(), &n));
      o.resize(n <= c.room ? n : 0);
      out.push_back(o);
    }
    uint8_t r[40];
    uint64_t n = sizeof r;
    service.getProperty(69, r, &n, nullptr);
    record.assign(r, r + n);
    // One byte short of the record's 32, so the property must be refused rather than cut.
    n = 31;
    short_record = service.getProperty(69, r, &n, nullptr);
    n = sizeof r;
    other_key = service.getProperty(70, r, &n, nullptr);
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(st.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(st[i], cases[i].status) << cases[i].what;
    EXPECT_EQ(out[i], cases[i].out) << cases[i].what;
  }
  EXPECT_EQ(slave_.registers()[0x50], 7);
  EXPECT_EQ(slave_.registers()[0x40], 0);  // the refused writes wrote nothing
  // Three reads with one error (the 128 bytes the bus refused; the other
  // refused ones never reached the handle), two writes with one error
  // (likewise); no transfers.
  ASSERT_EQ(record.size(), 32u);
  uint32_t counters[6];
  // Copied out because a byte vector's data is not to be read through a uint32_t pointer.
  std::memcpy(counters, record.data(), 24);
  EXPECT_EQ(std::vector<uint32_t>(counters, counters + 6), (std::vector<uint32_t>{3, 1, 2, 1, 0, 0}));
  // The name takes the last 8 bytes, 7 characters and the terminator, which is what ends this
  // string inside the 32-byte record.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 24)), "acceler");
  EXPECT_EQ(short_record, KAVREN_BAD_ARGUMENT);
  EXPECT_EQ(other_key, KAVREN_UNSUPPORTED);
}

TEST_F(I2cTest, APresenceTestWithAnotherIdLeavesTheBusRestricted) {
  // The id becomes 0x740F, one off the expected 0x740E. The slave answers normally, so only the
  // comparison of the id can fail, and the restricted bus then refuses even the probed address.
  slave_.registers()[0] = 0x0F;
  slave_.registers()[1] = 0x74;
  uint32_t st = 0;
  bool probed = true;
  Start(0, [&](I2CController&, i2cdevice&) {
    static kavren_i2c_bus_entry buses[1];
    buses[0] = {bus_, true};
    static I2CService service(buses, 1, kSlave);
    service.start(nullptr);
    probed = service.probed();
    const uint8_t r[9] = {0, 0, 0, 0, 0, kSlave, 0, 0, 1};
    uint8_t out[4];
    uint64_t n = sizeof out;
    st = service.handleCommand(0x20, r, 9, out, &n);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_FALSE(probed);
  EXPECT_EQ(st, KAVREN_NO_DEVICE);
}

TEST_F(I2cTest, PowerLogCountsTimeAndEntriesPerState) {
  uint32_t off_time = 0, on_time = 0, off_entries = 0, on_entries = 0;
  Start(0, [&](I2CController&, i2cdevice&) {
    // Nobody signals this semaphore, so waiting on it with a time-out is a plain delay on the
    // kernel's clock.
    static nbrk_semaphore never;
    NBRK_semaphore_init(&never);
    auto wait = [](int64_t us) { NBRK_semaphore_wait_timeout(&never, us); };
    powerlog log;
    powerlog_init(&log, 2);
    powerlog_reset(&log);
    wait(300);
    powerlog_set_state(&log, 1);
    wait(200);
    powerlog_set_state(&log, 1);  // the same state: no new entry
    wait(100);
    powerlog_set_state(&log, 0);
    // State 0 must go on collecting time after this ignored call: the 50 us that follow belong to
    // it.
    powerlog_set_state(&log, 7);  // no such state: ignored
    wait(50);
    // The report includes the state still running: state 0 has 300 + 50 = 350 us, the last 50 not
    // yet closed by a change. Its entries are the reset and the return from state 1. State 1 has
    // 200 + 100 = 300 us in one entry.
    off_time = powerlog_report(&log, 0, &off_entries);
    on_time = powerlog_report(&log, 1, &on_entries);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(off_entries, 2u);
  EXPECT_EQ(on_entries, 1u);
  EXPECT_NEAR(off_time, 350u, 2);
  EXPECT_NEAR(on_time, 300u, 2);
}

// The sensor bus device's write program: the bytes (read at each run) go
// to their register every period, its client told after each; stopped, no
// more; malformed requests are refused.
TEST_F(I2cTest, TheSensorBusWriteProgramWritesEachPeriod) {
  static uint32_t written;
  written = 0;
  std::vector<uint8_t> seen;
  std::vector<uint32_t> st;
  bool has = false;
  Start(0, [&](I2CController&, i2cdevice&) {
    static RunLoop loop;
    RunLoop::init(&loop, "main", nullptr, 0, 15);
    static I2cSensorBus bus;
    bus = I2cSensorBus{};
    bus.init(bus_, kSlave, &loop);
    bus.bind();
    has = bus.hasWriteProgram();
    // The program keeps the pointer and not the value, so the byte must stay in place while the
    // program runs; that is also how the change to 0x42 below reaches the slave.
    static uint8_t byte = 0x41;
    st.push_back(bus.startWriteProgram(0x30, &byte, 1, 10000, [](void*) { ++written; }, nullptr));
    auto run = [&](uint64_t us) { kavren_test::RunLoopFor(&loop, us); };
    // At a period of 10000 us this passes the marks at 10 and 20 ms. The next 10000 us pass the
    // one at 30 ms, which carries the new value.
    run(25000);
    seen.push_back(slave_.registers()[0x30]);
    byte = 0x42;  // the next run writes the new value
    run(10000);
    seen.push_back(slave_.registers()[0x30]);
    bus.stopWriteProgram();
    const uint32_t before = written;
    run(30000);
    // Not a status but the number of runs after the stop, which has to be 0 although three more
    // periods have gone by.
    st.push_back(written - before);
    st.push_back(bus.startWriteProgram(0x30, nullptr, 1, 10000, nullptr, nullptr));
    st.push_back(bus.startWriteProgram(0x30, &byte, 0, 10000, nullptr, nullptr));
    st.push_back(bus.startWriteProgram(0x30, &byte, 1, 0, nullptr, nullptr));
    // 64 bytes and the register make 65, over the bus's limit; the three calls before it have no
    // data pointer, no length and no period.
    st.push_back(bus.startWriteProgram(0x30, &byte, 64, 10000, nullptr, nullptr));
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_TRUE(has);
  EXPECT_EQ(seen, (std::vector<uint8_t>{0x41, 0x42}));
  EXPECT_EQ(st, (std::vector<uint32_t>{KAVREN_OK, 0, KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT,
                                       KAVREN_BAD_ARGUMENT}));
  EXPECT_GE(written, 3u);
}

// A level tracker: descending thresholds, the idle state after them.
TEST_F(I2cTest, PowerLogLevelsChooseTheirState) {
  const uint32_t thresholds[] = {20000, 10000, 5000};
  struct Case {
    uint32_t value, state;
  };
  const Case cases[] = {{0, 3},    {30000, 0}, {20000, 0}, {19999, 1}, {10000, 1},
                        {6000, 2}, {5000, 2},  {4999, 2},  {1, 2}};
  std::vector<uint32_t> states;
  bool made = false, too_many_made = true, none_made = true;
  uint32_t count = 0, first = 0, count_after = 99;
  Start(0, [&](I2CController&, i2cdevice&) {
    powerlog log;
    made = powerlog_init_levels(&log, thresholds, 3);
    count = log.count;
    first = log.state;
    for (const Case& c : cases) {
      powerlog_set_level(&log, c.value);
      states.push_back(log.state);
    }
    // As many thresholds as there are states leaves no place for the extra idle state. The refusal
    // must also empty the log, hence the count of 0 afterwards.
    uint32_t too_many[powerlog::kMaxStates] = {};
    too_many_made = powerlog_init_levels(&log, too_many, powerlog::kMaxStates);  // no room for the idle state
    count_after = log.count;
    none_made = powerlog_init_levels(&log, nullptr, 3);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_TRUE(made);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(first, 3u);  // idle at first
  // `at` rather than an index: a list of states that came out too short throws here instead of
  // being read past its end.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(states.at(i), cases[i].state) << cases[i].value;
  EXPECT_FALSE(too_many_made);
  EXPECT_EQ(count_after, 0u);
  EXPECT_FALSE(none_made);
}

}  // namespace

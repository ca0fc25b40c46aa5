// The I2C master behind the bus bridge on the SPMI controller's register
// model with the bridge chip at slave 9 and a register sensor at 0x36 on
// port 0: set-up, the command framing of both revisions, completion by id,
// split reads, the FIFO admission test and the blanking margin, NACKs, FIFO
// errors, flushes that signal their waiters, and malformed calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "camera/board_tables.h"
#include "camera/smb_bridge.h"
#include "camera/spmi_controller.h"
#include "camera/system_configurator.h"
#include "camera_devices/bus_bridge.h"
#include "capture.h"
#include "isp/spmi_controller.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"

namespace {

using camera::testing::IspRig;
using camdev::BusBridge;

constexpr uint8_t kSensor = 0x36;

// Reaches the counters a test sets up by hand.
template <class Base>
class Probe : public Base {
 public:
  using Base::Base;
  void SetSpeed(uint32_t hz) { this->speed = hz; }
  void SetSubmitted(uint8_t v) { this->submitted[0] = v; }
};
using Bridge = Probe<CSMBusControllerParvelBridge>;
using BridgeB0 = Probe<CSMBusControllerParvelBridgeB0>;

size_t Count(std::string const& text, std::string const& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class CameraSmbBridge : public ::testing::Test {
 protected:
  CameraSmbBridge()
      : model(0, rig.hw.spmi[0], [this](bool level) { rig.h.core.SetLineLevel(isp::kSpmiLine, level); }),
        conf("spmi-conf", isp::kSpmiConfig, isp::kSpmiConfigSize),
        sensor(2) {
    rig.bus.Attach(model.base(), model);
    rig.bus.Attach(conf.base(), conf);
  }
  // Runs `body` with the SPMI controller and a port-0 controller of the
  // given revision, set up.
  template <class Controller>
  void With(uint8_t revision, std::function<void(Controller&)> body) {
    bridge = std::make_unique<BusBridge>(revision, [this](unsigned line) { model.RaiseExternal(line); });
    rig.hw.spmi[0].Attach(9, bridge.get());
    bridge->Port(0).Attach(kSensor, &sensor);
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      auto spmi =
          std::make_unique<CSpmiControllerWendo>("Spmi00", nullptr, isp::kSpmiConfig, isp::kSpmiControllerBase, 25, 20);
      KS_delay(0, 1);
      controller = spmi.get();
      auto smb = std::make_unique<Controller>("Smb04", nullptr, 0, 0, spmi.get(), 20);
      KS_delay(0, 2);
      smb->SetSMBRegisters(0, false);
      mark = yomble::testing::Captured().size();
      body(*smb);
      smb.reset();
      spmi.reset();
    });
  }
  std::string Log() const { return yomble::testing::Captured().substr(mark); }
  // The bytes written into a port's command FIFO register, one entry per
  // SPMI write.
  std::vector<std::vector<uint8_t>> FifoWrites(uint16_t reg) const {
    std::vector<std::vector<uint8_t>> out;
    for (auto const& t : rig.hw.spmi[0].Transfers())
      if (t.kind == isp::SpmiTransfer::Kind::kExtLongWrite && t.slave == 9 && t.address == reg) out.push_back(t.bytes);
    return out;
  }

  IspRig rig;
  isp::SpmiController model;
  isp::RegisterBlock conf;
  isp::I2cRegisterSlave sensor;
  std::unique_ptr<BusBridge> bridge;
  CSpmiControllerWendo* controller = nullptr;
  size_t mark = 0;
};

TEST_F(CameraSmbBridge, SetUpProgramsThePortAndRegistersItsLines) {
  With<Bridge>(0x81, [&](Bridge& smb) {
    EXPECT_TRUE(smb.Registered());
    std::vector<uint8_t> const control = bridge->FifoControlWrites(0);
    ASSERT_FALSE(control.empty());
    EXPECT_EQ(control.back(), 0xFD);
    EXPECT_EQ(bridge->Register(0, 0x05), 3);
    EXPECT_EQ(bridge->Register(0, 0x00), 1);
    uint8_t const watermarks[4] = {0xBD, 0x3D, 0x7D, 0x7D};
    for (uint8_t k = 0; k < 4; ++k) EXPECT_EQ(bridge->Register(0, static_cast<uint8_t>(0x01 + k)), watermarks[k]);
    EXPECT_EQ(smb.IdMask(), 0x0F);
    EXPECT_EQ(smb.DefaultPriority(), eParvelSibPriorityLP);
    // A reset takes the lines back and empties the counters; the next set-up
    // registers them again.
    EXPECT_EQ(smb.Reset(), 0);
    EXPECT_FALSE(smb.Registered());
    EXPECT_TRUE(smb.SmbHwOK());
    smb.SetSMBRegisters(0, false);
    EXPECT_TRUE(smb.Registered());
    smb.SetOutputClockFrequency(1000000);
    EXPECT_EQ(smb.Standby(true), 0);
    EXPECT_EQ(smb.DriverState(), 1u);
  });
}

TEST_F(CameraSmbBridge, WritesAreChunkedAndReadsComeBackThroughTheReadFifo) {
  With<Bridge>(0x81, [&](Bridge& smb) {
    rig.hw.spmi[0].ClearTransfers();
    uint8_t const sub[2] = {0x01, 0x00};
    uint8_t const data[10] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9};
    EXPECT_EQ(smb.Write(kSensor, sub, 2, data, 10, CIOController::kDefaultTimeout), 0);
    // 3 header bytes, 2 sub-address bytes, 3 data bytes; then the other 7.
    auto writes = FifoWrites(0x30E0);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (std::vector<uint8_t>{0x13, 12, kSensor << 1, 0x01, 0x00, 0xA0, 0xA1, 0xA2}));
    EXPECT_EQ(writes[1], (std::vector<uint8_t>{0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}));
    EXPECT_EQ(sensor.Get(0x0109), 0xA9);
    // A read with a 2-byte sub-address: a write operation without notify,
    // then the read with it (8 bytes in all).
    rig.hw.spmi[0].ClearTransfers();
    uint8_t back[10] = {};
    EXPECT_EQ(smb.Read(kSensor, sub, 2, back, 10, CIOController::kDefaultTimeout), 0);
    writes = FifoWrites(0x30E0);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], (std::vector<uint8_t>{0x22, 2, kSensor << 1, 0x01, 0x00, 0x23, 10, kSensor << 1 | 1}));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 10), std::vector<uint8_t>(data, data + 10));
    // Register writes with a 16-bit register on HP.
    EXPECT_EQ(smb.Write(kSensor, uint16_t{0x0200}, uint32_t{0x11223344}, 1), 0);
    EXPECT_EQ(sensor.Get(0x0203), 0x44);
    EXPECT_FALSE(FifoWrites(0x30E1).empty());
    // A write longer than 64 bytes is logged and still sent whole.
    uint8_t big[70] = {};
    for (unsigned k = 0; k < 70; ++k) big[k] = static_cast<uint8_t>(k + 1);
    uint8_t const subBig[2] = {0x02, 0x00};
    EXPECT_EQ(smb.Write(kSensor, subBig, 2, big, 70, CIOController::kDefaultTimeout), 0);
    EXPECT_NE(Log().find("Smb04: W Exceed 64 B! SIB hdr"), std::string::npos);
    EXPECT_NE(Log().find("len 72 addr 0x36 (0x200)"), std::string::npos);
    EXPECT_EQ(sensor.Get(0x0245), 70);
    EXPECT_EQ(smb.PendingCount(eParvelSibPriorityLP), 0u);
    EXPECT_EQ(smb.PendingCount(eParvelSibPriorityHP), 0u);
    EXPECT_EQ(smb.PoolFree(), CSMBusControllerParvelBridge::kPoolSize);
    EXPECT_EQ(smb.Occupancy(eParvelSibPriorityLP), 0u);
  });
}

TEST_F(CameraSmbBridge, LongReadsAreSplitAndOverlongOnesRefused) {
  With<Bridge>(0x81, [&](Bridge& smb) {
    for (unsigned k = 0; k < 128; ++k) sensor.Set(0x1000 + k, static_cast<uint8_t>(k * 3));
    uint8_t const sub[2] = {0x10, 0x00};
    uint8_t back[129] = {};
    rig.hw.spmi[0].ClearTransfers();
    EXPECT_EQ(smb.Read(kSensor, sub, 2, back, 129, 10), 1);
    EXPECT_TRUE(FifoWrites(0x30E0).empty());
    EXPECT_EQ(smb.Read(kSensor, sub, 2, back, 100, 10), 0);
    for (unsigned k = 0; k < 100; ++k) ASSERT_EQ(back[k], static_cast<uint8_t>(k * 3)) << k;
    EXPECT_EQ(Log().find("R Exceed 64 B!"), std::string::npos);
    // Two reads on the bridge: 64 bytes after the sub-address, then 36.
    std::vector<size_t> reads;
    for (auto const& op : bridge->Operations())
      if (op.read) reads.push_back(op.bytes.size());
    EXPECT_EQ(reads, (std::vector<size_t>{64, 36}));
    EXPECT_EQ(smb.Read(kSensor, sub, 2, back, 128, 10), 0);  // the longest read
    EXPECT_EQ(back[127], static_cast<uint8_t>(127 * 3));
    EXPECT_EQ(smb.PoolFree(), CSMBusControllerParvelBridge::kPoolSize);
    // A split read NACKed on its first part: 1 once, its other part never
    // signals later; the next reads are whole.
    sensor.NackAddress(1);
    uint8_t lost[100] = {};
    EXPECT_EQ(smb.Read(kSensor, sub, 2, lost, 100, 10), 1);
    for (int round = 0; round < 2; ++round) {
      uint8_t again[100] = {};
      EXPECT_EQ(smb.Read(kSensor, sub, 2, again, 100, 10), 0) << round;
      EXPECT_EQ(again[99], static_cast<uint8_t>(99 * 3)) << round;
      EXPECT_EQ(again[0], 0) << round;
    }
    EXPECT_EQ(smb.PendingCount(eParvelSibPriorityLP), 0u);
  });
}

TEST_F(CameraSmbBridge, TheSecondRevisionFramesWithSixBitIds) {
  With<BridgeB0>(0xC9, [&](BridgeB0& smb) {
    EXPECT_EQ(smb.IdMask(), 0x3F);
    // 32 queued quick writes (the last one waited for), then a queued
    // 10-byte write with command id 33.
    long const done = DriverSemaTake();
    for (int k = 0; k < 16; ++k) ASSERT_EQ(smb.EnqueueQuickWrite(kSensor, 0x0300, 2, 0x5A, 1, 0), 0);
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    for (int k = 0; k < 16; ++k) ASSERT_EQ(smb.EnqueueQuickWrite(kSensor, 0x0300, 2, 0x5A, 1, 0), 0);
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, done), 0);
    EXPECT_EQ(KS_waitt(done, 10), RC_GOOD);
    EXPECT_EQ(smb.Completed(eParvelSibPriorityLP), 32u);
    rig.hw.spmi[0].ClearTransfers();
    uint8_t const sub[2] = {0x04, 0x00};
    uint8_t const data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(smb.EnqueueWrite(kSensor, sub, 2, data, 8, 0), 0);
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    KS_delay(0, 2);
    auto const writes = FifoWrites(0x30E0);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0][0], 0x86);  // 33 << 2 | 2
    EXPECT_EQ(writes[0][1], 0x09);  // 10 bytes - 1
    EXPECT_EQ(writes[0][2], 0x6C);
    EXPECT_EQ(sensor.Get(0x0407), 8);
    EXPECT_EQ(sensor.Get(0x0300), 0x5A);
    DriverSemaReturn(done);
    // No notify on id 33: pending until a later id comes back.
    EXPECT_EQ(smb.PendingCount(eParvelSibPriorityLP), 1u);
    uint8_t b = 0;
    EXPECT_EQ(smb.Read(kSensor, sub, 2, &b, 1, 10), 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(smb.PendingCount(eParvelSibPriorityLP), 0u);
  });
}

TEST_F(CameraSmbBridge, ABatchIsAdmittedWholeOrRefused) {
  With<BridgeB0>(0xC9, [&](BridgeB0& smb) {
    uint8_t const sub[2] = {0x05, 0x00};
    uint8_t data[70] = {};
    // 150 bytes waiting in the LP FIFO of a held port.
    bridge->Hold(0, true);
    for (int k = 0; k < 10; ++k) ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, data, 10, 0), 0);
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    EXPECT_EQ(smb.Occupancy(eParvelSibPriorityLP), 150u);
    ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, data, 45, 0), 0);
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 3);
    EXPECT_EQ(Count(Log(), "FIFO full occu LP 150 HP 0, need LP 50 HP 0 try"), 5u);
    EXPECT_NE(Log().find("FIFO full fail need LP 50 HP 0, last req WRITE (0x36, 0x500)"), std::string::npos);
    EXPECT_EQ(smb.TriggerCount(), 0u);
    EXPECT_EQ(bridge->CommandBytes(0, false), 150u);
    // 70 HP bytes can never fit: 1 at once.
    ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, data, 65, 1), 0);
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 1);
    // An HP part that stays too big goes to LP when that has room.
    bridge->Hold(0, false);
    KS_delay(0, 2);
    bridge->Hold(0, true);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, data, 5, 1), 0);
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    EXPECT_EQ(bridge->CommandBytes(0, true), 50u);
    size_t const lp = bridge->CommandBytes(0, false);
    ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, data, 15, 1), 0);
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    EXPECT_NE(Log().find("HP FIFO will overflow, redirect 20 to LP"), std::string::npos);
    EXPECT_EQ(bridge->CommandBytes(0, false), lp + 20);
    EXPECT_EQ(bridge->CommandBytes(0, true), 50u);
    bridge->Hold(0, false);
    KS_delay(0, 2);
    // At the FIFOs' sizes: 64 HP bytes never fit the 64-byte FIFO but go to
    // LP; 192 LP bytes never fit the 192-byte FIFO and are refused after the
    // retries, not at once.
    ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, data, 59, 1), 0);
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    EXPECT_NE(Log().find("HP FIFO will overflow, redirect 64 to LP"), std::string::npos);
    KS_delay(0, 2);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, data, 59, 0), 0);
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 3);
    EXPECT_NE(Log().find("FIFO full fail need LP 192 HP 0"), std::string::npos);
  });
}

TEST_F(CameraSmbBridge, TheBlankingMarginRefusesABatchThatWouldNotFit) {
  With<Bridge>(0x81, [&](Bridge& smb) {
    smb.SetSpeed(1000000);
    static uint32_t limit = 100;
    smb.RegisterVBlankMargin([](void*, eDeviceI2CUpdateType) { return limit; }, nullptr);
    uint8_t const sub[2] = {0x06, 0x00};
    uint8_t const data[5] = {1, 2, 3, 4, 5};
    // 10 bytes at 1 MHz: 80 us, 120 us with the margin.
    ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, data, 5, 0), 0);
    EXPECT_EQ(smb.Trigger(true, eDeviceI2CUpdateExposure, 0), 4);
    EXPECT_NE(Log().find("timeLimit 100 < txTimeUs 120"), std::string::npos);
    EXPECT_EQ(smb.TriggerCount(), 0u);
    EXPECT_EQ(smb.PoolFree(), CSMBusControllerParvelBridge::kPoolSize);
    EXPECT_EQ(sensor.Get(0x0600), 0);
    EXPECT_NE(Log().find("Smb04: (Trigger) Not enough time:"), std::string::npos);
    // Just under the margin: refused too.
    limit = 119;
    ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, data, 5, 0), 0);
    EXPECT_EQ(smb.Trigger(true, eDeviceI2CUpdateExposure, 0), 4);
    EXPECT_EQ(sensor.Get(0x0600), 0);
    // Without the time check, or with time enough, it goes.
    limit = 120;
    ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, data, 5, 0), 0);
    EXPECT_EQ(smb.Trigger(true, eDeviceI2CUpdateExposure, 0), 0);
    KS_delay(0, 2);
    EXPECT_EQ(sensor.Get(0x0604), 5);
  });
}

TEST_F(CameraSmbBridge, ANackFailsTheTransferAndSkipsItsCommand) {
  With<Bridge>(0x81, [&](Bridge& smb) {
    uint8_t const sub[2] = {0x07, 0x00};
    uint8_t const one = 1;
    // Two HP writes, then the device refuses the third (HP id 3).
    EXPECT_EQ(smb.WriteWithPriority(kSensor, sub, 2, &one, 1, 1, 10), 0);
    EXPECT_EQ(smb.WriteWithPriority(kSensor, sub, 2, &one, 1, 1, 10), 0);
    sensor.NackAddress(1);
    EXPECT_EQ(smb.WriteWithPriority(kSensor, sub, 2, &one, 1, 1, 10), 1);
    KS_delay(0, 2);
    EXPECT_EQ(bridge->Register(0, 0x16), 0x83);
    EXPECT_EQ(bridge->FifoControlWrites(0).back(), 0x4D);
    EXPECT_EQ(bridge->Register(0, 0x15), 0x80);
    EXPECT_EQ(smb.ErrorCount(), 1u);
    // The event bit is cleared; the port serves again.
    uint8_t b = 0;
    EXPECT_EQ(smb.ReadWithPriority(kSensor, sub, 2, &b, 1, 1, 10), 0);
    EXPECT_EQ(b, 1);
    // A NACKed read clears its read FIFO.
    sensor.NackAddress(1);
    EXPECT_EQ(smb.Read(kSensor, sub, 2, &b, 1, 10), 1);
    std::vector<uint8_t> const control = bridge->FifoControlWrites(0);
    EXPECT_NE(std::find(control.begin(), control.end(), 0x2D), control.end());
    // On HP the HP read FIFO is cleared.
    sensor.NackAddress(1);
    EXPECT_EQ(smb.ReadWithPriority(kSensor, sub, 2, &b, 1, 1, 10), 1);
    std::vector<uint8_t> const hp = bridge->FifoControlWrites(0);
    EXPECT_NE(std::find(hp.begin(), hp.end(), 0x8D), hp.end());
  });
}

TEST_F(CameraSmbBridge, NackEventsOfOtherPortsAndUnknownIdsAreHandled) {
  With<Bridge>(0x81, [&](Bridge& smb) {
    // Another port's event: not ours, left alone.
    bridge->SetEvent(1u << 2);
    EXPECT_EQ(smb.NackProcess(), 1);
    EXPECT_EQ(smb.ErrorCount(), 0u);
    // Our event without a valid NACK: "Invalid NACK!", cleared.
    bridge->SetEvent(1u << 0);
    bridge->SetRegister(0, 0x15, 0x00);
    EXPECT_EQ(smb.NackProcess(), 1);
    EXPECT_NE(Log().find("Invalid NACK!"), std::string::npos);
    // A NACK whose id matches nothing pending.
    bridge->SetEvent(1u << 0);
    bridge->SetRegister(0, 0x15, 0x80);
    bridge->SetRegister(0, 0x16, 0x05);
    EXPECT_EQ(smb.NackProcess(), 0);
    EXPECT_NE(Log().find("no matching nack CMD_ID (5), possible flush?"), std::string::npos);
    // A bridge that stays busy: can't recover, the event stays.
    bridge->SetEvent(1u << 0);
    bridge->Busy(0, 100);
    EXPECT_EQ(smb.NackProcess(), 0);
    EXPECT_NE(Log().find("bridge busy 0x1 after 30 try, can't recover"), std::string::npos);
    bridge->Busy(0, 0);
  });
}

// A NACK event whose clear fails returns the SPMI error of that write, for
// a valid NACK and an invalid one alike (not 0, nor the 1 of another
// port's event).
TEST_F(CameraSmbBridge, ANackEventsFailedClearIsItsResult) {
  With<Bridge>(0x81, [&](Bridge& smb) {
    bridge->RefuseWrites(CSMBusControllerParvelBridge::kEventReg, true);
    uint8_t const a[2] = {0x34, 0x00}, v = 1;
    int const refused = controller->Write(9, a, 2, &v, 1, 10);
    ASSERT_NE(refused, 0);
    ASSERT_NE(refused, 1);
    for (uint8_t const info0 : {0x80, 0x00}) {
      bridge->SetEvent(1u << 0);
      bridge->SetRegister(0, 0x15, info0);
      bridge->SetRegister(0, 0x16, 0x05);
      size_t const at = Log().size();
      EXPECT_EQ(smb.NackProcess(), refused) << static_cast<int>(info0);
      EXPECT_NE(Log().substr(at).find("Smb04: NackProcess SIB_0 EVENT clear failed"), std::string::npos)
          << static_cast<int>(info0);
    }
    bridge->RefuseWrites(CSMBusControllerParvelBridge::kEventReg, false);
  });
}

TEST_F(CameraSmbBridge, FifoErrorsSkipOrFlushTheFailingFifos) {
  struct Case {
    uint8_t error1;
    bool heldBytes;
    std::vector<uint8_t> control;
  };
  Case const cases[] = {
      {0x0C, false, {0xAD}},        // both read FIFOs
      {0x04, false, {0x2D}},        // the LP read FIFO
      {0x01, false, {0x1D}},        // LP command FIFO, empty: flushed
      {0x01, true, {0x15}},         // LP command FIFO with bytes: the command skipped
      {0x03, false, {0x1D, 0x4D}},  // both command FIFOs
  };
  With<Bridge>(0x81, [&](Bridge& smb) {
    for (Case const& c : cases) {
      size_t const before = bridge->FifoControlWrites(0).size();
      if (c.heldBytes) {
        bridge->Hold(0, true);
        ASSERT_EQ(smb.EnqueueQuickWrite(kSensor, 0x0800, 2, 1, 1, 0), 0);
        ASSERT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
      }
      bridge->RaiseError(0, 0x40, c.error1);
      KS_delay(0, 3);
      auto const all = bridge->FifoControlWrites(0);
      EXPECT_EQ(std::vector<uint8_t>(all.begin() + static_cast<long>(before), all.end()), c.control)
          << static_cast<int>(c.error1);
      EXPECT_EQ(bridge->Register(0, 0x20), 0);
      EXPECT_EQ(bridge->Register(0, 0x1F), 0);
      if (c.heldBytes) {
        bridge->Hold(0, false);
        smb.QueueFlush(eParvelSibPriorityLP);
      }
    }
    EXPECT_NE(Log().find("Got an ERROR_0 event 0x40"), std::string::npos);
    EXPECT_NE(Log().find("Got an ERROR_1 event 0xc"), std::string::npos);
    EXPECT_NE(Log().find("Recieved error IRQ"), std::string::npos);
  });
}

TEST_F(CameraSmbBridge, AFlushSignalsEveryWaiterItDrops) {
  With<Bridge>(0x81, [&](Bridge& smb) {
    long const other = DriverSemaTake();
    uint8_t const sub[2] = {0x09, 0x00};
    uint8_t abandoned[4] = {};
    bridge->Hold(0, true);
    EXPECT_EQ(smb.ReadAsync(kSensor, sub, 2, abandoned, 4, other, 0), 0);
    EXPECT_EQ(smb.PendingCount(eParvelSibPriorityLP), 1u);
    // A read with a 2-byte sub-address holds 8 bytes of the command FIFO.
    EXPECT_EQ(smb.Occupancy(eParvelSibPriorityLP), 8u);
    // A caller's time-out flushes the queue: the other waiter is told now.
    uint8_t const one = 1;
    EXPECT_EQ(smb.Write(kSensor, sub, 2, &one, 1, 1), 2);
    EXPECT_EQ(KS_waitt(other, 0), RC_GOOD);
    EXPECT_EQ(smb.Status(), 2u);
    EXPECT_NE(Log().find("QueueFlush READ  LP ID  1 (0x36, 0x900,  4 B) SYNC"), std::string::npos);
    EXPECT_NE(Log().find("TO"), std::string::npos);
    EXPECT_EQ(smb.PendingCount(eParvelSibPriorityLP), 0u);
    // A read that never completes: five attempts, each timed out and
    // flushed, four retry lines, then "Over RETRYCOUNT" and the last result.
    size_t const before = Log().size();
    uint8_t never[2] = {};
    EXPECT_EQ(smb.Read(kSensor, sub, 2, never, 2, 1), 2);
    std::string const tries = Log().substr(before);
    EXPECT_EQ(Count(tries, "Smb04:ReadInternal TS: "), 5u);
    EXPECT_EQ(Count(tries, "(0x36, 0x900) 1ms TO\n"), 5u);
    EXPECT_EQ(Count(tries, "B) fail, retry "), 4u);
    EXPECT_NE(tries.find("wr (0x36, 0x900, 2 B) fail, retry 3\n"), std::string::npos);
    EXPECT_NE(tries.find("    Smb04:ReadInternal Over RETRYCOUNT\n"), std::string::npos);
    bridge->Hold(0, false);
    KS_delay(0, 2);
    EXPECT_EQ(smb.PoolFree(), CSMBusControllerParvelBridge::kPoolSize);
    DriverSemaReturn(other);
  });
}

TEST_F(CameraSmbBridge, AFullIdCycleIsRetiredAtOnce) {
  With<Bridge>(0x81, [&](Bridge& smb) {
    bridge->Hold(0, true);
    for (int k = 0; k < 16; ++k) ASSERT_EQ(smb.EnqueueQuickWrite(kSensor, 0x0A00, 2, 1, 1, 0), 0);
    ASSERT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    EXPECT_EQ(smb.PendingCount(eParvelSibPriorityLP), 16u);
    // The bridge could not take them (its id FIFO was behind): dropped, but
    // pending until their ids come round.
    EXPECT_NE(Log().find("Dropping WRITE to (0x36) Reg: 0xa00"), std::string::npos);
    bridge->SetRegister(0, 0x1A, 0);  // 16 & 0x0F
    smb.XenProcess(eParvelSibPriorityLP);
    EXPECT_EQ(smb.PendingCount(eParvelSibPriorityLP), 0u);
    EXPECT_EQ(smb.Completed(eParvelSibPriorityLP), 16u);
    EXPECT_EQ(smb.PoolFree(), CSMBusControllerParvelBridge::kPoolSize);
    EXPECT_EQ(smb.QueueFlush(eParvelSibPriorityLP), 0);
    bridge->Hold(0, false);
  });
}

TEST_F(CameraSmbBridge, TheLpFifoIsReadyWhenTheBridgeIsFarEnoughBehind) {
  With<Bridge>(0x81, [&](Bridge& smb) {
    bridge->Hold(0, true);  // nothing moves the last command
    bridge->SetRegister(0, 0x1C, 5);
    bridge->SetRegister(0, 0x11, 4);
    smb.SetSubmitted(7);  // sub 6: d = 0, the bridge is polled and stays busy
    EXPECT_FALSE(smb.LpCmdFifoReady());
    EXPECT_NE(Log().find("timeout ID FIFO top 6, bottom 6"), std::string::npos);
    smb.SetSubmitted(10);  // sub 9: d = 3
    EXPECT_TRUE(smb.LpCmdFifoReady());
    smb.SetSubmitted(6);  // sub = last: d wraps to 255
    EXPECT_TRUE(smb.LpCmdFifoReady());
    smb.SetSubmitted(0);
    bridge->Hold(0, false);
  });
}

TEST_F(CameraSmbBridge, MalformedCallsAreRefusedWithoutTouchingTheBus) {
  With<Bridge>(0x81, [&](Bridge& smb) {
    uint8_t const sub5[5] = {1, 2, 3, 4, 5};
    uint8_t buf[200] = {};
    rig.hw.spmi[0].ClearTransfers();
    struct Case {
      char const* what;
      int got, want;
    };
    Case const cases[] = {
        {"read of 129 bytes", smb.Read(kSensor, sub5, 2, buf, 129, 10), 1},
        {"async read of 200 bytes", smb.ReadAsync(kSensor, sub5, 2, buf, 200, 0, 0), 1},
        {"async read without a buffer", smb.ReadAsync(kSensor, sub5, 2, nullptr, 4, 0, 0), 1},
        {"five sub-address bytes", smb.Write(kSensor, sub5, 5, buf, 1, 10), 1},
        {"quick write of five bytes", smb.EnqueueQuickWrite(kSensor, 0, 2, 0, 5, 0), 1},
        {"queued five sub-address bytes", smb.EnqueueWrite(kSensor, sub5, 5, buf, 1, 0), 1},
    };
    for (Case const& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_TRUE(FifoWrites(0x30E0).empty());
    EXPECT_EQ(smb.PoolFree(), CSMBusControllerParvelBridge::kPoolSize);
    // A priority selector above 1 is the default priority.
    uint8_t const sub[2] = {0x0B, 0x00};
    uint8_t const one = 7;
    EXPECT_EQ(smb.WriteWithPriority(kSensor, sub, 2, &one, 1, 9, 10), 0);
    EXPECT_FALSE(FifoWrites(0x30E0).empty());
    EXPECT_EQ(sensor.Get(0x0B00), 7);
    // A device that is not there: NACK, 1, nothing left pending.
    EXPECT_EQ(smb.Write(0x50, sub, 2, &one, 1, 10), 1);
    KS_delay(0, 2);
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);  // nothing queued
  });
}

TEST_F(CameraSmbBridge, DebugCommandsSetTheDumpListAndHelp) {
  CObject::infoOutputterDefault = yomble::testing::Collect;
  With<Bridge>(0x81, [&](Bridge& smb) {
    EXPECT_EQ(smb.SpecialFn(0, 0, 0, 0), 0u);
    EXPECT_NE(Log().find("Help [param] [arg1] [arg2] [arg3]"), std::string::npos);
    EXPECT_EQ(smb.SpecialFn(0, 0x12, 0, 0), 0u);
    EXPECT_EQ(smb.DumpAddresses(), 0x1200000000000000ull);
    EXPECT_NE(Log().find("i2cDumpAddrs = 1200000000000000"), std::string::npos);
    EXPECT_EQ(smb.SpecialFn(0, 0x1234, 0, CSMBusControllerParvelBridge::kDebugKey), 0u);
    EXPECT_EQ(smb.DumpAddresses(), 0x1234000000000000ull);
    EXPECT_EQ(smb.DbgLevelGet(), 30);
    EXPECT_EQ(smb.SpecialFn(0, 0, 5, 0), 0u);
    EXPECT_EQ(smb.DumpAddresses(), 0u);
    size_t const before = Log().size();
    smb.Info();
    std::string const info = Log().substr(before);
    // The controller's base lines, the whole help, then the queues.
    EXPECT_NE(info.find("errDetected = 0"), std::string::npos);
    EXPECT_NE(info.find("Smb04: SpecialFn Help [param] [arg1] [arg2] [arg3]"), std::string::npos);
    EXPECT_NE(info.find("    [0] [0] [0] [0]: Print help\n"), std::string::npos);
    EXPECT_NE(info.find("    [1] [0xdeadbeef] [-] [-]: Dump I2C traffic\n"), std::string::npos);
    EXPECT_NE(info.find("  Default priority = LP\n"), std::string::npos);
    EXPECT_NE(info.find("  LP requeust queue size = 0\n"), std::string::npos);
    EXPECT_NE(info.find("  Trigger queue size = 0\n"), std::string::npos);
    EXPECT_NE(info.find("Request pool avalibility = 128"), std::string::npos);
  });
}

TEST_F(CameraSmbBridge, TheDoneLineIsAskedForEveryThirdLpAndFifthHpCommand) {
  With<Bridge>(0x81, [&](Bridge& smb) {
    rig.hw.spmi[0].ClearTransfers();
    for (int k = 0; k < 7; ++k) ASSERT_EQ(smb.EnqueueQuickWrite(kSensor, 0x1100, 2, 1, 1, 0), 0);
    ASSERT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    for (int k = 0; k < 6; ++k) ASSERT_EQ(smb.EnqueueQuickWrite(kSensor, 0x1100, 2, 1, 1, 1), 0);
    ASSERT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    auto notifyBits = [&](uint16_t reg) {
      std::vector<int> bits;
      for (auto const& w : FifoWrites(reg)) bits.push_back(w[0] & 1);
      return bits;
    };
    // Nothing waits: ids 3 and 6 on LP, 5 on HP ask for the done line.
    EXPECT_EQ(notifyBits(0x30E0), (std::vector<int>{0, 0, 1, 0, 0, 1, 0}));
    EXPECT_EQ(notifyBits(0x30E1), (std::vector<int>{0, 0, 0, 0, 1, 0}));
    KS_delay(0, 2);
    smb.QueueFlush(eParvelSibPriorityLP);
    smb.QueueFlush(eParvelSibPriorityHP);
  });
}

TEST(CameraSmbBridgeConstruction, APortNumberAboveThreeIsRefusedOnEveryController) {
  // The bridge has four ports whatever SPMI controller it hangs on: port 4
  // would address the global EVENT register (0x3400).
  struct Case {
    uint8_t sib, spmi;
    char const* refusal;
  };
  Case const cases[] = {
      {4, 0, "SMB 4 invalid for Parvel on SPMI controller 0"},
      {4, 1, "SMB 4 invalid for Parvel on SPMI controller 1"},
      {4, 2, "SMB 4 invalid for Parvel on SPMI controller 2"},
      {255, 2, "SMB 255 invalid for Parvel on SPMI controller 2"},
  };
  IspRig rig;
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    for (Case const& c : cases) {
      size_t const mark = yomble::testing::Captured().size();
      CSMBusControllerParvelBridge smb("Smb04", nullptr, c.sib, c.spmi, static_cast<CSpmiControllerWendo*>(nullptr),
                                       20);
      EXPECT_NE(yomble::testing::Captured().substr(mark).find(c.refusal), std::string::npos) << c.refusal;
      uint8_t b = 0;
      EXPECT_EQ(smb.Read(kSensor, nullptr, 0, &b, 1, 10), 1) << c.refusal;
      EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 1) << c.refusal;
      EXPECT_EQ(smb.EnqueueQuickWrite(kSensor, 0, 2, 0, 1, 0), 1) << c.refusal;
    }
    // Port 3 on the third controller is a port.
    size_t const mark = yomble::testing::Captured().size();
    {
      CSMBusControllerParvelBridge smb("Smb15", nullptr, 3, 2, static_cast<CSpmiControllerWendo*>(nullptr), 20);
      KS_delay(0, 1);
    }
    EXPECT_EQ(yomble::testing::Captured().substr(mark).find("invalid for Parvel"), std::string::npos);
  });
}

TEST_F(CameraSmbBridge, ASetUpStepThatFailsTakesTheLinesBackAndKeepsTheSpeed) {
  struct Case {
    char const* message;
    bool noChip;       // the bridge does not answer: the first write fails
    uint8_t fullLine;  // the line whose four semaphores are taken already
  };
  Case const cases[] = {
      {"Smb04: SetSMBRegisters: SIB fifo flush failed", true, 0},
      {"Smb04: SetSMBRegisters: Spmi IRQ_LP_CMD register failed", false, 30},
      {"Smb04: SetSMBRegisters: Spmi IRQ_HP_CMD register failed", false, 22},
      {"Smb04: SetSMBRegisters: Spmi IRQ_SIB_ERR register failed", false, 26},
      {"Smb04: SetSMBRegisters: Spmi IRQ_SIB_NACK register failed", false, 21},
  };
  auto semasOn = [&](uint8_t line) {
    long const* s = controller->LineSemas(line);
    return static_cast<int>(std::count_if(s, s + 4, [](long v) { return v != 0; }));
  };
  With<Bridge>(0x81, [&](Bridge& smb) {
    // The set-up took the board's record for the port.
    sSMBSetupRegs regs{};
    CSystemConfigurator::GetDeviceSMBRegisterMap(0, &regs);
    EXPECT_EQ(smb.BusSpeed(), regs.speedHz);
    for (uint8_t line : {21, 22, 26, 30}) EXPECT_EQ(semasOn(line), 1) << static_cast<int>(line);
    for (Case const& c : cases) {
      smb.Reset();
      smb.SetSpeed(123);
      long fillers[4] = {};
      if (c.fullLine)
        for (long& f : fillers) {
          f = DriverSemaTake();
          ASSERT_EQ(controller->ExternalInterruptSemaRegister(9, c.fullLine, f), 0);
        }
      if (c.noChip) rig.hw.spmi[0].Detach(9);
      size_t const at = yomble::testing::Captured().size();
      smb.SetSMBRegisters(0, false);
      if (c.noChip) rig.hw.spmi[0].Attach(9, bridge.get());
      EXPECT_NE(yomble::testing::Captured().substr(at).find(c.message), std::string::npos) << c.message;
      EXPECT_FALSE(smb.Registered()) << c.message;
      EXPECT_EQ(smb.BusSpeed(), 123u) << c.message;
      // None of the four lines keeps this port's semaphore.
      for (uint8_t line : {21, 22, 26, 30})
        EXPECT_EQ(semasOn(line), line == c.fullLine ? 4 : 0) << c.message << " line " << static_cast<int>(line);
      if (c.fullLine)
        for (long f : fillers) {
          controller->ExternalInterruptSemaUnregister(c.fullLine, f);
          DriverSemaReturn(f);
        }
    }
    // A whole set-up again: lines back, the board's speed.
    smb.SetSMBRegisters(0, false);
    EXPECT_TRUE(smb.Registered());
    EXPECT_EQ(smb.BusSpeed(), regs.speedHz);
    uint8_t const sub[2] = {0x0D, 0x00};
    uint8_t const one = 0x42;
    EXPECT_EQ(smb.Write(kSensor, sub, 2, &one, 1, 10), 0);
    EXPECT_EQ(sensor.Get(0x0D00), 0x42);
  });
}

TEST_F(CameraSmbBridge, AnHpPartGoesToLpOnlyWhenTheLpFifoHasRoomForIt) {
  With<BridgeB0>(0xC9, [&](BridgeB0& smb) {
    uint8_t const sub[2] = {0x0E, 0x00};
    uint8_t data[64] = {};
    bridge->Hold(0, true);
    // 150 LP bytes and 50 HP bytes in the held port's FIFOs.
    for (int k = 0; k < 10; ++k) ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, data, 10, 0), 0);
    ASSERT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, data, 5, 1), 0);
    ASSERT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    ASSERT_EQ(bridge->CommandBytes(0, false), 150u);
    ASSERT_EQ(bridge->CommandBytes(0, true), 50u);
    // An HP-only batch of 45 bytes: the HP FIFO overflows and the LP FIFO
    // has 42 bytes left, so it is refused (3), not written past the LP end.
    ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, data, 40, 1), 0);
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 3);
    EXPECT_NE(Log().find("HP FIFO will overflow, redirect 45 to LP"), std::string::npos);
    EXPECT_NE(Log().find("FIFO full fail need LP 0 HP 45"), std::string::npos);
    EXPECT_EQ(bridge->CommandBytes(0, false), 150u);
    EXPECT_EQ(bridge->CommandBytes(0, true), 50u);
    EXPECT_EQ(smb.PoolFree(), CSMBusControllerParvelBridge::kPoolSize - 15);
    // 20 HP bytes fit the LP FIFO's room: redirected and sent.
    ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, data, 15, 1), 0);
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    EXPECT_EQ(bridge->CommandBytes(0, false), 170u);
    EXPECT_EQ(bridge->CommandBytes(0, true), 50u);
    bridge->Hold(0, false);
    KS_delay(0, 2);
    smb.QueueFlush(eParvelSibPriorityLP);
    smb.QueueFlush(eParvelSibPriorityHP);
    EXPECT_EQ(smb.PoolFree(), CSMBusControllerParvelBridge::kPoolSize);
  });
}

TEST_F(CameraSmbBridge, AFullPendingQueueDropsTheRestOfTheBatchAndIsFlushedOnTheNextEnqueue) {
  With<BridgeB0>(0xC9, [&](BridgeB0& smb) {
    // The chip runs every command but raises no done line: nothing retires.
    bridge->SetRaise(nullptr);
    for (int batch = 0; batch < 2; ++batch) {
      for (int k = 0; k < 30; ++k) ASSERT_EQ(smb.EnqueueQuickWrite(kSensor, 0x0F00, 2, 1, 1, 0), 0);
      ASSERT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0) << batch;
    }
    ASSERT_EQ(smb.PendingCount(eParvelSibPriorityLP), 60u);
    // Ten more, the last one waited for: four find room, six do not, and
    // the waiter learns of its drop at once.
    long const done = DriverSemaTake();
    for (int k = 0; k < 10; ++k) ASSERT_EQ(smb.EnqueueQuickWrite(kSensor, 0x0F00, 2, 1, 1, 0), 0);
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, done), 0);
    EXPECT_EQ(smb.PendingCount(eParvelSibPriorityLP), 64u);
    EXPECT_EQ(Count(Log(), "failed, LP queue full"), 6u);
    // A dropped request takes no id: each would have been 65 (1 on the wire).
    EXPECT_EQ(Count(Log(), "Enqueue req cmdId 1 ASYNC failed, LP queue full"), 5u);
    EXPECT_EQ(Count(Log(), "Enqueue req cmdId 1 SYNC failed, LP queue full"), 1u);
    EXPECT_EQ(KS_waitt(done, 0), RC_GOOD);
    EXPECT_EQ(smb.Status(), 2u);
    EXPECT_EQ(smb.PoolFree(), CSMBusControllerParvelBridge::kPoolSize - 64);
    // The next enqueue finds the queue full: flushed, then queued.
    ASSERT_EQ(smb.EnqueueQuickWrite(kSensor, 0x0F00, 2, 2, 1, 0), 0);
    EXPECT_NE(Log().find("Smb04: EnqueueOps LP SW queue full, flush to recover 64"), std::string::npos);
    EXPECT_EQ(smb.PendingCount(eParvelSibPriorityLP), 0u);
    EXPECT_EQ(smb.PoolFree(), CSMBusControllerParvelBridge::kPoolSize - 1);
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    KS_delay(0, 2);
    EXPECT_EQ(sensor.Get(0x0F00), 2);
    DriverSemaReturn(done);
    smb.QueueFlush(eParvelSibPriorityLP);
  });
}

TEST_F(CameraSmbBridge, WaitingForTheDoneFlagAndTheWatermarkWarnings) {
  With<Bridge>(0x81, [&](Bridge& smb) {
    // A done flag seen: cleared, the completions retired, 0.
    bridge->Hold(0, true);
    ASSERT_EQ(smb.EnqueueQuickWrite(kSensor, 0x0C00, 2, 3, 1, 0), 0);
    ASSERT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    EXPECT_EQ(smb.PendingCount(eParvelSibPriorityLP), 1u);
    bridge->SetRegister(0, 0x1D, 1);
    bridge->SetRegister(0, 0x1A, 1);
    EXPECT_EQ(smb.Wait(3, 0), 0);
    EXPECT_EQ(bridge->Register(0, 0x1D), 0);
    EXPECT_EQ(smb.PendingCount(eParvelSibPriorityLP), 0u);
    // Never seen: 1 after the tries, a tick each.
    TICKS const began = KS_inqtime();
    EXPECT_EQ(smb.Wait(4, 1), 1);
    EXPECT_GE(KS_inqtime() - began, 4);
    // The watermark flags: each reached one logged and cleared.
    smb.DbgLevelSet(20);
    bridge->SetRegister(0, 0x21, 1);
    bridge->SetRegister(0, 0x24, 1);
    smb.WarnProcess();
    EXPECT_NE(Log().find("HPW overflow warning, watermark reached!"), std::string::npos);
    EXPECT_NE(Log().find("LPR overflow warning, watermark reached!"), std::string::npos);
    EXPECT_EQ(Log().find("LPW overflow warning"), std::string::npos);
    EXPECT_EQ(bridge->Register(0, 0x21), 0);
    EXPECT_EQ(bridge->Register(0, 0x24), 0);
    EXPECT_NE(Log().find("Occupancy: LPW 6 HPW 0 LPR 0 HPR 0"), std::string::npos);
    smb.QueueFlush(eParvelSibPriorityLP);
    bridge->Hold(0, false);
  });
}

}  // namespace

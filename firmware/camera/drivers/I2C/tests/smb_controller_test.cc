// The I2C master on the kernel against the ISP's I2C model: transfers on
// the bus, the FIFO and blanking checks of a batch, NACK and time-out
// recovery, a stuck clock line, the dividers, the request pool, the debug
// hook and the dummy of an unused bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/memory_dump.h"
#include "camera/shared_block.h"
#include "capture.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/platform_managers.h"

namespace {

using camera::testing::IspRig;
using M = isp::I2cMaster;

constexpr uint64_t kBus1 = CSMBusController::kBlock0 + CSMBusController::kBlockStride;
constexpr uint8_t kSensor = 0x10;

class CameraI2c : public ::testing::Test {
 protected:
  CameraI2c() { rig.hw.i2cBus[1].Attach(kSensor, &sensor); }
  // Runs body with a controller on bus 1 (line 1).
  void With(std::function<void(CSMBusController&)> body) {
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      auto* smb = new CSMBusController("Smb01", nullptr, kBus1, 1, 20);
      Settle(2);  // its task has reset the bus and taken its interrupt
      body(*smb);
      delete smb;
    });
  }
  // Lets queued transfers finish (kernel ticks of 1 ms).
  static void Settle(int ms = 10) { KS_delay(0, ms); }
  std::vector<isp::I2cTransfer> Transfers() const { return rig.hw.i2cBus[1].Transfers(); }
  // Control-register writes to bus 1 with the flush bits set.
  size_t Flushes() {
    size_t n = 0;
    for (auto const& w : rig.hw.log().Within(kBus1 + 0x1C, 4))
      if ((w.value & 0xF00) == 0xF00) ++n;
    return n;
  }

  IspRig rig;
  isp::I2cRegisterSlave sensor{2};
};

TEST_F(CameraI2c, WritesAndReadsReachTheSlaveMostSignificantByteFirst) {
  With([&](CSMBusController& smb) {
    uint8_t const sub[2] = {0x01, 0x02};
    uint8_t const data[3] = {0xAA, 0xBB, 0xCC};
    EXPECT_EQ(smb.Write(kSensor, sub, 2, data, 3, CIOController::kDefaultTimeout), 0);
    EXPECT_EQ(sensor.Get(0x0102), 0xAA);
    EXPECT_EQ(sensor.Get(0x0104), 0xCC);
    uint8_t back[3] = {};
    EXPECT_EQ(smb.Read(kSensor, sub, 2, back, 3, CIOController::kDefaultTimeout), 0);
    EXPECT_EQ(back[0], 0xAA);
    EXPECT_EQ(back[2], 0xCC);
    // The 16-bit register forms: one, two and four bytes.
    EXPECT_EQ(smb.Write(kSensor, uint16_t{0x0200}, uint16_t{0x1234}, 0), 0);
    EXPECT_EQ(sensor.Get(0x0200), 0x12);
    EXPECT_EQ(sensor.Get(0x0201), 0x34);
    EXPECT_EQ(smb.Write(kSensor, uint16_t{0x0300}, uint32_t{0xDEADBEEF}, 0), 0);
    EXPECT_EQ(sensor.Get(0x0303), 0xEF);
    // A quick write holds its register and value: 0x0102 <- AA BB CC.
    EXPECT_EQ(smb.EnqueueQuickWrite(kSensor, 0x0102, 2, 0xAABBCC, 3, 0), 0);
    rig.hw.i2cBus[1].ClearTransfers();
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    EXPECT_EQ(smb.Wait(10, 0), 0);
    Settle();
    auto const t = Transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].bytes, (std::vector<uint8_t>{0x01, 0x02, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(smb.ErrorCount(), 0u);
    // Each transfer's interrupts were counted; a resume's clear empties the
    // count.
    EXPECT_GT(smb.EventCount(), 0u);
    smb.EventCountClear();
    EXPECT_EQ(smb.EventCount(), 0u);
  });
}

TEST_F(CameraI2c, SubAddressesAssembleUpToFourBytesAndLongerOnesAreRefused) {
  With([&](CSMBusController& smb) {
    uint8_t const s[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    EXPECT_EQ(smb.SubAddrGet(s, 2), 0x1234u);
    EXPECT_EQ(smb.SubAddrGet(s, 0), 0u);
    EXPECT_EQ(smb.SubAddrGet(s, 5), 0xFFFFFFFFu);
    EXPECT_EQ(smb.SubAddrGet(nullptr, 1), 0xFFFFFFFFu);
    // Refused before anything is queued or sent.
    uint8_t d[1] = {1};
    rig.hw.i2cBus[1].ClearTransfers();
    EXPECT_EQ(smb.Write(kSensor, s, 5, d, 1, 0), 1);
    EXPECT_EQ(smb.Read(kSensor, s, 5, d, 1, 0), 1);
    EXPECT_EQ(smb.EnqueueWrite(kSensor, s, 5, d, 1, 0), 1);
    EXPECT_EQ(smb.Read(kSensor, s, 2, nullptr, 1, 0), 1);
    EXPECT_TRUE(Transfers().empty());
    EXPECT_EQ(smb.FreeRequests(), CSMBusController::kRequests);
  });
}

TEST_F(CameraI2c, ReadsAbove127BytesAreRefusedWithoutTraffic) {
  With([&](CSMBusController& smb) {
    uint8_t const sub[2] = {0, 0};
    uint8_t buf[128];
    rig.hw.i2cBus[1].ClearTransfers();
    EXPECT_EQ(smb.Read(kSensor, sub, 2, buf, 128, 0), 1);
    EXPECT_TRUE(Transfers().empty());
    EXPECT_EQ(smb.Read(kSensor, sub, 2, buf, 127, CIOController::kDefaultTimeout), 0);
    EXPECT_EQ(Transfers().size(), 2u);  // the sub-address, then the read after a repeated start
  });
}

TEST_F(CameraI2c, ABatchIsCheckedWholeAgainstTheFifo) {
  With([&](CSMBusController& smb) {
    static uint8_t bytes[128] = {};
    uint8_t const sub[2] = {0x10, 0x00};
    struct Case {
      char const* what;
      std::vector<size_t> writes;  // data bytes of each write (2-byte sub-address)
      int result;
      size_t sent;
    };
    // A write needs 2 + data + 1 entries and must leave one more free.
    Case const cases[] = {
        {"one write of 116 data bytes: 119 entries", {116}, 0, 1},
        {"one write of 117 data bytes: 120 entries do not fit", {117}, 3, 0},
        {"121 entries over three writes", {37, 37, 38}, 3, 0},
        {"118 entries over two writes", {56, 57}, 0, 2},
    };
    for (auto const& c : cases) {
      rig.hw.i2cBus[1].ClearTransfers();
      for (size_t n : c.writes) ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, bytes, n, 0), 0);
      EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), c.result) << c.what;
      if (c.result == 3) {
        EXPECT_NE(yomble::testing::Captured().find("Smb01: (Trigger) FIFO full.\n"), std::string::npos) << c.what;
        yomble::testing::Clear();
      }
      Settle();
      EXPECT_EQ(Transfers().size(), c.sent) << c.what;
      // Nothing is left queued: the next trigger sends nothing.
      EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0) << c.what;
      EXPECT_EQ(smb.FreeRequests(), CSMBusController::kRequests) << c.what;
    }
  });
}

TEST_F(CameraI2c, AReadBehindQueuedWritesNeedsItsSubAddressAndThreeEntries) {
  With([&](CSMBusController& smb) {
    static uint8_t bytes[128] = {};
    static uint8_t back[1];
    uint8_t const sub[2] = {0x10, 0x00};
    long const done = CSemaphorePool::instance->ObjectAcquire();
    // 115 entries of writes and a read of 2 + 3: exactly 120.
    ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, bytes, 112, 0), 0);
    EXPECT_EQ(smb.ReadAsync(kSensor, sub, 2, back, 1, done, 0), 0);
    Settle();
    EXPECT_EQ(KS_waitt(done, 1), RC_GOOD);
    // 116 and 5: one too many, refused whole.
    rig.hw.i2cBus[1].ClearTransfers();
    ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, bytes, 113, 0), 0);
    EXPECT_EQ(smb.ReadAsync(kSensor, sub, 2, back, 1, done, 0), 3);
    Settle();
    EXPECT_TRUE(Transfers().empty());
    EXPECT_EQ(smb.FreeRequests(), 32u);
    CSemaphorePool::instance->ObjectReturn(done);
  });
}

TEST_F(CameraI2c, TheBoardRecordAndTheSlowCoreClockSetTheTimingRegisters) {
  struct Env : CEnvironment {
    explicit Env(uint32_t id) : CEnvironment("Env", false, 1, 0, nullptr, false) { boardId = id; }
  };
  With([&](CSMBusController& smb) {
    auto reg = [&](uint64_t o) { return rig.hw.i2c[1]->Peek<uint32_t>(o); };
    // On a 205.2 MHz core the reset adjusts 0x34, 0x30 and 0x3C.
    for (uint64_t o : {0x30u, 0x34u, 0x3Cu}) soc::Write32(kBus1 + o, 0xFFFFFFFF);
    YombleSystemClockSet(205200000);
    {
      Env env(0);
      EXPECT_EQ(smb.Reset(), 0);
    }
    YombleSystemClockSet(24000000);
    EXPECT_EQ(reg(0x34), 0xD028E815u);
    EXPECT_EQ(reg(0x30), 0xFFFFFD0Cu);
    EXPECT_EQ(reg(0x3C), 0xFFCE4715u);
    // The reset leaves the controller at its divider with the normal bit.
    auto const control = rig.hw.log().Within(kBus1 + 0x1C, 4);
    ASSERT_FALSE(control.empty());
    EXPECT_EQ(control.back().value, 0x804u);
    // The board's record: speed and the words for 0x30 and 0x2C, 0x38 only
    // on board 174; the divider becomes 2.
    for (uint32_t board : {0u, 174u}) {
      Env env(board);
      soc::Write32(kBus1 + 0x38, 0);
      smb.SetSMBRegisters(1, false);
      // Bus 1 runs at 1 MHz on both boards.
      EXPECT_EQ(smb.SpeedHz(), 1000000u) << board;
      EXPECT_EQ(reg(0x30), 0x51040020u) << board;
      EXPECT_EQ(reg(0x2C), 0x51006020u) << board;
      EXPECT_EQ(reg(0x38), board == 174 ? 0x333323A9u : 0u) << board;
      EXPECT_EQ(smb.Divider(), 2u);
      EXPECT_EQ(reg(0x1C) & 0xFF, 2u);
    }
    EXPECT_EQ(yomble::testing::Captured().find("may not be supported"), std::string::npos);
  });
}

TEST_F(CameraI2c, TheHostsDefaultTimeOutIsAHundredTicks) {
  With([&](CSMBusController& smb) {
    uint8_t const sub[2] = {0x00, 0x40};
    uint8_t b[1] = {};
    // The slave holds the clock for 200 ms: 0x7FFFFFFF waits 100 ticks.
    rig.hw.i2c[1]->Stretch(200 * rig.TicksPerMs());
    uint64_t const from = rig.Ms();
    EXPECT_EQ(smb.Read(kSensor, sub, 2, b, 1, 0x7FFFFFFF), 1);
    EXPECT_LT(rig.Ms() - from, 150u);
    EXPECT_NE(yomble::testing::Captured().find("I2C read (0x10, 0040) timed out!"), std::string::npos)
        << yomble::testing::Captured();
  });
}

uint32_t Margin1000(void*, eDeviceI2CUpdateType) { return 1000; }

TEST_F(CameraI2c, ABatchThatWouldOverrunTheBlankingIsRefused) {
  With([&](CSMBusController& smb) {
    static uint8_t bytes[64] = {};
    uint8_t const sub[2] = {0x20, 0x00};
    // Without a margin callback the check never refuses.
    ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, bytes, 40, 0), 0);
    EXPECT_EQ(smb.Trigger(true, eDeviceI2CUpdateExposure, 0), 0);
    Settle();
    smb.RegisterVBlankMargin(&Margin1000, nullptr);
    // 400 kHz: 34 entries take 680 us, x 1.5 = 1,020 > 1,000; 33 pass (990).
    rig.hw.i2cBus[1].ClearTransfers();
    ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, bytes, 31, 0), 0);
    EXPECT_EQ(smb.Trigger(true, eDeviceI2CUpdateExposure, 0), 4);
    EXPECT_TRUE(Transfers().empty());
    EXPECT_EQ(smb.FreeRequests(), CSMBusController::kRequests);
    ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, bytes, 30, 0), 0);
    EXPECT_EQ(smb.Trigger(true, eDeviceI2CUpdateExposure, 0), 0);
    Settle();
    EXPECT_EQ(Transfers().size(), 1u);
    // Unchecked, the same 34 entries go.
    ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 2, bytes, 31, 0), 0);
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateExposure, 0), 0);
    Settle();
  });
}

TEST_F(CameraI2c, ANackFlushesTheControllerAndFailsTheTransfer) {
  With([&](CSMBusController& smb) {
    uint8_t const sub[2] = {0x00, 0x10};
    uint8_t d[2] = {1, 2};
    size_t const before = Flushes();
    sensor.NackAddress(5);
    EXPECT_EQ(smb.Write(kSensor, sub, 2, d, 2, CIOController::kDefaultTimeout), 1);  // five attempts
    EXPECT_EQ(Flushes() - before, 5u);
    EXPECT_EQ(smb.ErrorCount(), 5u) << yomble::testing::Captured();
    EXPECT_NE(yomble::testing::Captured().find("failed, retry 5."), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("Smb01: NACK   \n"), std::string::npos);
    // A NACK on a data byte: one attempt fails, the retry passes.
    sensor.NackByte(3);
    EXPECT_EQ(smb.Write(kSensor, sub, 2, d, 2, CIOController::kDefaultTimeout), 0);
    EXPECT_EQ(sensor.Get(0x0010), 1);
    // A read from nobody: 1, and the pool is whole again.
    EXPECT_EQ(smb.Read(0x55, sub, 2, d, 2, CIOController::kDefaultTimeout), 1);
    EXPECT_EQ(smb.FreeRequests(), CSMBusController::kRequests);
    EXPECT_EQ(smb.Read(kSensor, sub, 2, d, 1, CIOController::kDefaultTimeout), 0);
    EXPECT_EQ(d[0], 1);
  });
}

TEST_F(CameraI2c, AMasterTimeOutAndAJammedBusFailTheTransferAndAreCounted) {
  With([&](CSMBusController& smb) {
    uint8_t const sub[2] = {0x00, 0x20};
    uint8_t d[1] = {0x42};
    // The master's time-out (an error bit): flushed, the attempt fails, the
    // retry passes.
    size_t const before = Flushes();
    rig.hw.i2c[1]->InjectTimeout();
    EXPECT_EQ(smb.Write(kSensor, sub, 2, d, 1, CIOController::kDefaultTimeout), 0);
    EXPECT_EQ(Flushes() - before, 1u);
    EXPECT_EQ(smb.ErrorCount(), 1u);
    EXPECT_NE(yomble::testing::Captured().find("MTO"), std::string::npos);
    EXPECT_EQ(sensor.Get(0x0020), 0x42);
    // A jammed bus: the task says so and the error is counted; recovery is
    // a later Reset.
    rig.hw.i2c[1]->InjectJam();
    smb.Write(kSensor, sub, 2, d, 1, CIOController::kDefaultTimeout);
    EXPECT_NE(yomble::testing::Captured().find("I2C bus jammed!"), std::string::npos);
    EXPECT_GE(smb.ErrorCount(), 2u);
    EXPECT_EQ(smb.Reset(), 0);
    EXPECT_TRUE(smb.SmbHwOK());
    EXPECT_EQ(smb.FreeRequests(), CSMBusController::kRequests);
  });
}

TEST_F(CameraI2c, ATimedOutReadLeavesNothingForTheNextTransfer) {
  With([&](CSMBusController& smb) {
    sensor.Set(0x0040, 0x11);
    sensor.Set(0x0050, 0x22);
    uint8_t const first[2] = {0x00, 0x40}, second[2] = {0x00, 0x50};
    uint8_t abandoned[1] = {0};
    // The slave holds the clock for 200 ms: the 100-tick default passes.
    rig.hw.i2c[1]->Stretch(200 * rig.TicksPerMs());
    uint32_t const generation = smb.Generation();
    EXPECT_EQ(smb.Read(kSensor, first, 2, abandoned, 1, CIOController::kDefaultTimeout), 1);
    EXPECT_EQ(smb.Generation(), generation + 1);
    EXPECT_EQ(smb.FreeRequests(), CSMBusController::kRequests);
    // The next read gets its own byte, and the abandoned buffer is left.
    uint8_t mine[1] = {0};
    EXPECT_EQ(smb.Read(kSensor, second, 2, mine, 1, CIOController::kDefaultTimeout), 0);
    EXPECT_EQ(mine[0], 0x22);
    EXPECT_EQ(abandoned[0], 0);
    EXPECT_NE(yomble::testing::Captured().find("timed out!"), std::string::npos);
  });
}

TEST_F(CameraI2c, ReceiveDataNobodyAskedForIsDrainedAndReported) {
  With([&](CSMBusController& smb) {
    sensor.Set(0x0000, 0x5A);
    sensor.Set(0x0001, 0xA5);
    // A read put into the FIFO behind the controller's back: two bytes
    // arrive with no request in flight.
    soc::Write32(kBus1 + 0x00, 0x100 | (kSensor * 2 + 1));
    soc::Write32(kBus1 + 0x00, 0x600 | 2);
    KS_delay(0, 2);
    std::string const& log = yomble::testing::Captured();
    EXPECT_NE(log.find("drain read fifo, 0x5a"), std::string::npos) << log;
    EXPECT_NE(log.find("drain read fifo, 0xa5"), std::string::npos);
    EXPECT_NE(log.find("MRNE (2) w/o read request"), std::string::npos);
    // The next read gets its own bytes.
    uint8_t const sub[2] = {0x00, 0x01};
    uint8_t b = 0;
    EXPECT_EQ(smb.Read(kSensor, sub, 2, &b, 1, CIOController::kDefaultTimeout), 0);
    EXPECT_EQ(b, 0xA5);
  });
}

TEST_F(CameraI2c, AnEmptyPoolRefusesTheNewRequestAndKeepsTheQueued) {
  With([&](CSMBusController& smb) {
    static uint8_t bytes[1] = {7};
    uint8_t const sub[1] = {0x30};
    isp::I2cRegisterSlave one{1};
    rig.hw.i2cBus[1].Attach(0x11, &one);
    for (size_t k = 0; k < CSMBusController::kRequests; ++k)
      ASSERT_EQ(smb.EnqueueWrite(0x11, sub, 1, bytes, 1, 0), 0) << k;
    EXPECT_EQ(smb.EnqueueWrite(0x11, sub, 1, bytes, 1, 0), 3);
    EXPECT_EQ(smb.EnqueueQuickWrite(0x11, 0x30, 1, 7, 1, 0), 3);
    std::string const& log = yomble::testing::Captured();
    size_t lines = 0;
    for (size_t at = log.find("Smb01: FIFO almost full, flush the queue to recover\n"); at != std::string::npos;
         at = log.find("Smb01: FIFO almost full, flush the queue to recover\n", at + 1))
      ++lines;
    EXPECT_EQ(lines, 2u) << log;
    // The 32 queued ones still go (32 x 3 entries fit).
    rig.hw.i2cBus[1].ClearTransfers();
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    EXPECT_EQ(smb.Wait(100, 0), 1);  // exactly 100 delays report 1 even when idle
    EXPECT_EQ(smb.Wait(0, 0), 1);
    Settle();
    EXPECT_EQ(Transfers().size(), CSMBusController::kRequests);
    EXPECT_EQ(smb.FreeRequests(), CSMBusController::kRequests);
    rig.hw.i2cBus[1].Detach(0x11);
  });
}

TEST_F(CameraI2c, AStuckClockLineFailsTheResetAndTheBusReportsUnusable) {
  With([&](CSMBusController& smb) {
    EXPECT_TRUE(smb.SmbHwOK());
    rig.hw.i2c[1]->HoldScl(true);
    EXPECT_EQ(smb.Reset(), 1);
    EXPECT_FALSE(smb.SmbHwOK());
    EXPECT_NE(yomble::testing::Captured().find("SMB   SCL stuck Low\n"), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("\n   SCL stuck Low\n"), std::string::npos);
    rig.hw.i2c[1]->HoldScl(false);
    EXPECT_EQ(smb.Reset(), 0);
    EXPECT_TRUE(smb.SmbHwOK());
    // A quick write's sub-address: four bytes at most as well.
    EXPECT_EQ(smb.EnqueueQuickWrite(kSensor, 0x01020304, 5, 0xAA, 1, 0), 1);
    EXPECT_EQ(smb.EnqueueQuickWrite(kSensor, 0x01020304, 4, 0xAA, 1, 0), 0);
    rig.hw.i2cBus[1].ClearTransfers();
    EXPECT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    EXPECT_EQ(smb.Wait(10, 0), 0);
    Settle();
    auto const t = Transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].bytes, (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0xAA}));
  });
}

TEST_F(CameraI2c, AResetLatchesTheStatusAtItsOwnRegisterAndWritesTheTimingsBackInOrder) {
  With([&](CSMBusController& smb) {
    size_t const latches = rig.hw.log().Within(kBus1 + 0x10, 4).size();
    size_t const state = rig.hw.log().Within(kBus1 + 0x0C, 4).size();
    size_t const first = rig.hw.log().Entries().size();
    EXPECT_EQ(smb.Reset(), 0);
    // Three latches of 0x80000000 at 0x10; the transfer state at 0x0C is
    // only read.
    auto const at10 = rig.hw.log().Within(kBus1 + 0x10, 4);
    ASSERT_EQ(at10.size() - latches, 3u);
    for (size_t k = latches; k < at10.size(); ++k) EXPECT_EQ(at10[k].value, 0x80000000u);
    EXPECT_EQ(rig.hw.log().Within(kBus1 + 0x0C, 4).size(), state);
    // The timing registers go back as 0x30, 0x3C, 0x34.
    std::vector<uint64_t> order;
    auto const all = rig.hw.log().Entries();
    for (size_t k = first; k < all.size(); ++k)
      if (all[k].address == kBus1 + 0x30 || all[k].address == kBus1 + 0x3C || all[k].address == kBus1 + 0x34)
        order.push_back(all[k].address - kBus1);
    EXPECT_EQ(order, (std::vector<uint64_t>{0x30, 0x3C, 0x34}));
  });
}

TEST_F(CameraI2c, AResetWithAnErrorStillLatchedSendsTheGeneralCallReset) {
  With([&](CSMBusController& smb) {
    // The interrupt held off: the NACK of a queued write stays in SMSTA.
    soc::Write32(kBus1 + 0x18, 0);
    static uint8_t const sub[1] = {0x01}, data[1] = {0x02};
    ASSERT_EQ(smb.EnqueueWrite(0x55, sub, 1, data, 1, 0), 0);
    ASSERT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    Settle(2);
    ASSERT_NE(soc::Read32(kBus1 + 0x14) & (1u << 21), 0u);
    rig.hw.i2cBus[1].ClearTransfers();
    EXPECT_EQ(smb.Reset(), 0);
    EXPECT_NE(yomble::testing::Captured().find("Smb01: SMB Controller Error:  Jam Status: 0x"), std::string::npos)
        << yomble::testing::Captured();
    // Address 0 with START, then 0x06 with STOP (no chip of the model
    // answers the general call).
    auto const t = Transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].address, 0u);
    auto const commands = rig.hw.log().Within(kBus1, 4);
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2].value, 0x100u);
    EXPECT_EQ(commands.back().value, 0x206u);
    EXPECT_EQ(smb.FreeRequests(), CSMBusController::kRequests);
    // The reset enabled the interrupt again: the bus works.
    uint8_t d[1] = {3};
    EXPECT_EQ(smb.Write(kSensor, sub, 1, d, 1, CIOController::kDefaultTimeout), 0);
  });
}

TEST_F(CameraI2c, AJamStillLatchedAtResetIsAnError) {
  With([&](CSMBusController& smb) {
    soc::Write32(kBus1 + 0x18, 0);  // the interrupt held off
    rig.hw.i2c[1]->InjectJam();
    static uint8_t const sub[1] = {0x01}, data[1] = {0x02};
    ASSERT_EQ(smb.EnqueueWrite(kSensor, sub, 1, data, 1, 0), 0);
    ASSERT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
    Settle(2);
    ASSERT_NE(soc::Read32(kBus1 + 0x14) & (1u << 24), 0u);
    ASSERT_EQ(soc::Read32(kBus1 + 0x14) & CSMBusController::kErrorBits, 0u);
    rig.hw.i2cBus[1].ClearTransfers();
    size_t const commands = rig.hw.log().Within(kBus1, 4).size();
    EXPECT_EQ(smb.Reset(), 0);
    EXPECT_NE(yomble::testing::Captured().find("Smb01: SMB Controller Error:  Jam Status: 0x"), std::string::npos);
    // No error bit latched beside the jam: no general-call reset goes out.
    EXPECT_EQ(rig.hw.log().Within(kBus1, 4).size(), commands);
    EXPECT_TRUE(Transfers().empty());
  });
}

TEST_F(CameraI2c, EachCompletionCountReachesWordFiveOfTheMemoryDump) {
  static uint8_t area[256];
  CameraSetSharedMemory([](unsigned long, uint32_t, CObject*, char const*) -> void* { return area; },
                        [](void*, uint32_t) {});
  With([&](CSMBusController& smb) {
    CMemoryDump dump("MemDump", nullptr, sizeof area);
    ASSERT_EQ(CMemoryDump::instance, &dump);
    uint8_t const sub[2] = {0x00, 0x60};
    uint8_t d[1] = {9};
    EXPECT_EQ(smb.Write(kSensor, sub, 2, d, 1, CIOController::kDefaultTimeout), 0);
    EXPECT_EQ(smb.Write(kSensor, sub, 2, d, 1, CIOController::kDefaultTimeout), 0);
    EXPECT_EQ(dump.WordGet(5), 2u);
    EXPECT_EQ(dump.WordGet(4) | dump.WordGet(6), 0u);
  });
  CameraSetSharedMemory(nullptr, nullptr);
}

TEST_F(CameraI2c, DividersFollowTheSpeedAndTheBoardRecord) {
  With([&](CSMBusController& smb) {
    EXPECT_EQ(smb.Divider(), 4u);  // 24 MHz source: below 25.6 MHz
    struct Case {
      uint32_t hz, divider;
    } const cases[] = {{1000000, 2}, {500000, 2}, {100000, 15}, {400000, 4}, {375000, 4}, {50000, 30}};
    for (auto const& c : cases) {
      smb.SetOutputClockFrequency(c.hz);
      EXPECT_EQ(smb.Divider(), c.divider) << c.hz;
      EXPECT_EQ(rig.hw.i2c[1]->Peek<uint32_t>(0x1C) & 0xFFF, 0x800u | c.divider) << c.hz;
    }
    EXPECT_EQ(smb.SpeedHz(), CSMBusController::kDefaultSpeedHz);  // the trigger's speed is kept
    smb.SetOutputClockFrequency(0);                                  // nothing to divide by: ignored
    EXPECT_EQ(smb.Divider(), 30u);
  });
}

TEST_F(CameraI2c, TheDebugHookKeepsTheDumpListAndRaisesTheLevelOnlyWithTheKey) {
  With([&](CSMBusController& smb) {
    int const level = smb.DbgLevelGet();
    smb.SpecialFn(0, 0x36, 0, 1);
    EXPECT_EQ(smb.DumpAddrs(), 0x3600000000000000ull);
    EXPECT_EQ(smb.DbgLevelGet(), level);
    smb.SpecialFn(0, 0x3610, 0, CSMBusController::kDebugKey);
    EXPECT_EQ(smb.DumpAddrs(), 0x3610000000000000ull);
    EXPECT_EQ(smb.DbgLevelGet(), 30);
    smb.SpecialFn(0, 0, 0, 0);
    EXPECT_EQ(smb.DumpAddrs(), 0u);
  });
}

TEST_F(CameraI2c, FromLevelTwentyFiveWritesToTheDumpListAreTraced) {
  With([&](CSMBusController& smb) {
    isp::I2cRegisterSlave other{1};
    rig.hw.i2cBus[1].Attach(0x11, &other);
    uint8_t const sub[2] = {0x01, 0x02};
    uint8_t const data[1] = {0xAB};
    uint8_t const sub1[1] = {0x30};
    struct Case {
      int level;
      uint64_t list;  // as the debug hook's b
      bool sensor, otherChip;
    } const cases[] = {
        {24, 0, false, false},     // below the level: nothing
        {25, 0, true, true},       // an empty list: every address
        {25, 0x10, true, false},   // the listed address only
        {30, 0x3611, false, true}, // the second of two
    };
    for (Case const& c : cases) {
      smb.SpecialFn(0, 0, 0, 0);
      if (c.list) smb.SpecialFn(0, c.list, 0, 0);
      smb.DbgLevelSet(c.level);
      yomble::testing::Captured().clear();
      ASSERT_EQ(smb.Write(kSensor, sub, 2, data, 1, CIOController::kDefaultTimeout), 0);
      ASSERT_EQ(smb.Write(0x11, sub1, 1, data, 1, CIOController::kDefaultTimeout), 0);
      // A quick write is never traced.
      ASSERT_EQ(smb.EnqueueQuickWrite(kSensor, 0x0102, 2, 0xCD, 1, 0), 0);
      ASSERT_EQ(smb.Trigger(false, eDeviceI2CUpdateDefault, 0), 0);
      Settle();
      std::string const log = yomble::testing::Captured();
      EXPECT_EQ(log.find("Smb01: I2C W 0x10: 01 02 ab\n") != std::string::npos, c.sensor) << c.level << log;
      EXPECT_EQ(log.find("Smb01: I2C W 0x11: 30 ab\n") != std::string::npos, c.otherChip) << c.level << log;
      EXPECT_EQ(log.find(" cd"), std::string::npos) << log;
    }
    rig.hw.i2cBus[1].Detach(0x11);
  });
}

TEST_F(CameraI2c, TheDummyReadsZerosAndMovesNothing) {
  With([&](CSMBusController&) {
    CSMBusControllerDummy dummy("DummySmb100", nullptr);
    uint8_t const sub[2] = {0, 1};
    uint8_t buf[4] = {9, 9, 9, 9};
    rig.hw.i2cBus[1].ClearTransfers();
    EXPECT_EQ(dummy.Read(kSensor, sub, 2, buf, 4, 0), 0);
    EXPECT_EQ(buf[0] | buf[1] | buf[2] | buf[3], 0);
    EXPECT_EQ(dummy.Write(kSensor, sub, 2, buf, 4, 0), 0);
    EXPECT_EQ(dummy.EnqueueQuickWrite(kSensor, 1, 2, 3, 1, 0), 0);
    EXPECT_EQ(dummy.Trigger(true, eDeviceI2CUpdateDefault, 0), 0);
    EXPECT_TRUE(dummy.IsDummy());
    EXPECT_TRUE(dummy.SmbHwOK());
    EXPECT_EQ(dummy.Reset(), 0);
    EXPECT_TRUE(Transfers().empty());
  });
}

}  // namespace

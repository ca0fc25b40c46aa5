// The sensor base's shared routines against the I2C master on the ISP's
// I2C model: the probe's module filter and identification read (its error
// given back), burst and queued register writes, the flush refusals (3 for
// the FIFO, 4 for the blanking margin), the gain code remembered only
// after a good flush, calibration pages with a page that is not ready,
// the auxiliary channel's length checks and a failed link training.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/bus_controllers.h"
#include "capture.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"
#include "test_chip.h"

namespace {

using camera::testing::IspRig;
using camera::testing::TestChip;

uint32_t gMargin = 0xFFFFFFFF;
uint32_t Margin(void*, eDeviceI2CUpdateType) { return gMargin; }

class CameraSensorBus : public ::testing::Test {
 protected:
  CameraSensorBus() {
    sensor.Set(0x0000, TestChip::kChip >> 8);
    sensor.Set(0x0001, TestChip::kChip & 0xFF);
    rig.hw.i2cBus[0].Attach(TestChip::kAddress, &sensor);
  }

  // Runs body with the master of bus 0 and a chip found on it.
  void With(std::function<void(CSMBusController&, TestChip&)> body) {
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      CObject::infoOutputterDefault = yomble::testing::Collect;
      gMargin = 0xFFFFFFFF;
      auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
      Settle(2);
      smb->RegisterVBlankMargin(&Margin, nullptr);
      CImageSensor* found = TestChip::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
      ASSERT_NE(found, nullptr);
      rig.hw.i2cBus[0].ClearTransfers();
      body(*smb, *static_cast<TestChip*>(found));
      delete found;
      delete smb;
    });
  }
  static void Settle(int ms = 10) { KS_delay(0, ms); }
  // The writes the chip saw (reads' sub-address writes included), as bytes.
  std::vector<std::vector<uint8_t>> Writes() const {
    std::vector<std::vector<uint8_t>> out;
    for (isp::I2cTransfer const& t : rig.hw.i2cBus[0].Transfers())
      if (!t.read && t.bytes.size() > 2) out.push_back(t.bytes);
    return out;
  }
  size_t TransferCount() const { return rig.hw.i2cBus[0].Transfers().size(); }

  IspRig rig;
  // The chip's register interface (16-bit registers, id at 0x0000).
  isp::I2cRegisterSlave sensor{2};
};

TEST_F(CameraSensorBus, ProbeFiltersByModuleAndGivesAFailedReadsErrorBack) {
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
    Settle(2);
    rig.hw.i2cBus[0].ClearTransfers();
    // A module naming another chip: null, nothing on the bus.
    std::vector<uint8_t> raw(64);
    auto* module = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
    module->sensorId = 0x0343;
    EXPECT_EQ(TestChip::IsAttached(smb, "ICSensor", nullptr, module, 0, 0), nullptr);
    EXPECT_EQ(TransferCount(), 0u);
    // Id 0 (any) probes; the chip answers.
    module->sensorId = 0;
    CImageSensor* s = TestChip::IsAttached(smb, "ICSensor", nullptr, module, 0, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->SensorChannelGet(), 2u);
    EXPECT_GT(TransferCount(), 0u);
    delete s;

    // The chip does not answer: null, and the bus's error count is as it
    // was before the probe.
    uint32_t const before = smb->ErrorCount();
    sensor.NackAddress(20);
    EXPECT_EQ(TestChip::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(smb->ErrorCount(), before);
    sensor.NackAddress(0);
    // A time-out on the identification read: null, the count as it was,
    // and the bus serves the next probe.
    rig.hw.i2c[0]->InjectTimeout();
    EXPECT_EQ(TestChip::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(smb->ErrorCount(), before);
    CImageSensor* again = TestChip::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
    EXPECT_NE(again, nullptr);
    delete again;
    // Another chip's id: null.
    sensor.Set(0x0001, 0x35);
    EXPECT_EQ(TestChip::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0), nullptr);
    delete smb;
  });
}

TEST_F(CameraSensorBus, BurstsOfConsecutiveRegistersAtOnceAndQueued) {
  With([&](CSMBusController&, TestChip& chip) {
    // 0x0340, 0x0341, 0x0342 then 0x0202: 3 + 1.
    uint16_t list[] = {0x0340, 0x0C, 0x0341, 0x1D, 0x0342, 0x2E, 0x0202, 0x3F};
    chip.sendSensorConfig(4, list);
    std::vector<std::vector<uint8_t>> const want = {{0x03, 0x40, 0x0C, 0x1D, 0x2E}, {0x02, 0x02, 0x3F}};
    EXPECT_EQ(Writes(), want);
    EXPECT_EQ(sensor.Get(0x0342), 0x2E);
    EXPECT_EQ(chip.EventCountGet(), 2u);
    EXPECT_EQ(chip.EventAt(0).reg.reg, 0x0340u);
    EXPECT_EQ(chip.EventAt(0).reg.value, 0x0Cu);

    // 60 consecutive registers: 59 + 1.
    std::vector<uint16_t> run;
    for (uint16_t k = 0; k < 60; ++k) run.insert(run.end(), {static_cast<uint16_t>(0x4000 + k), k});
    rig.hw.i2cBus[0].ClearTransfers();
    chip.sendSensorConfig(60, run.data());
    auto w = Writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].size(), 2u + 59u);
    EXPECT_EQ(w[1], (std::vector<uint8_t>{0x40, 0x3B, 59}));

    // Queued: the same bursts after the flush; the caller's list is kept.
    rig.hw.i2cBus[0].ClearTransfers();
    uint16_t const copy[] = {0x0340, 0x0C, 0x0341, 0x1D, 0x0342, 0x2E, 0x0202, 0x3F};
    uint16_t queued[8];
    std::copy(copy, copy + 8, queued);
    EXPECT_EQ(chip.sendSensorConfigQueued(4, queued), 0u);
    Settle();
    EXPECT_EQ(Writes(), want);
    EXPECT_TRUE(std::equal(queued, queued + 8, copy));
    // Nothing queued: only the flush.
    rig.hw.i2cBus[0].ClearTransfers();
    EXPECT_EQ(chip.sendSensorConfigQueued(0, nullptr), 0u);
    Settle();
    EXPECT_EQ(TransferCount(), 0u);
  });
}

TEST_F(CameraSensorBus, FlushesRefusedForTheFifoAndForTheBlankingMargin) {
  With([&](CSMBusController&, TestChip& chip) {
    auto consecutive = [](uint16_t n) {
      std::vector<uint16_t> v;
      for (uint16_t k = 0; k < n; ++k) v.insert(v.end(), {static_cast<uint16_t>(0x5000 + k), 0xAA});
      return v;
    };
    // 113 registers: 59 + 54 bytes, 119 on the wire with addresses: sent.
    std::vector<uint16_t> fits = consecutive(113);
    EXPECT_EQ(chip.sendSensorConfigQueued(113, fits.data()), 0u);
    Settle();
    EXPECT_EQ(Writes().size(), 2u);
    // 115 registers: 62 + 59 = 121 bytes: refused with 3, nothing sent.
    rig.hw.i2cBus[0].ClearTransfers();
    std::vector<uint16_t> over = consecutive(115);
    EXPECT_EQ(chip.sendSensorConfigQueued(115, over.data()), 3u);
    Settle();
    EXPECT_EQ(TransferCount(), 0u);

    // One exposure word: 5 bytes, 100 us at 400 kHz, 150 us with the 1.5
    // rule: a margin of 149 refuses it with 4 and sends nothing; 150 passes.
    gMargin = 149;
    EXPECT_EQ(chip.ExposureUpdate(5000), 4u);
    Settle();
    EXPECT_EQ(TransferCount(), 0u);
    gMargin = 150;
    EXPECT_EQ(chip.ExposureUpdate(5000), 0u);
    Settle();
    EXPECT_EQ(Writes(), (std::vector<std::vector<uint8_t>>{{0x02, 0x02, 0x00, 0x05}}));

    // A refused frame length keeps mFrameLength.
    gMargin = 0;
    EXPECT_EQ(chip.TotalVSizeSet(4000), 4u);
    EXPECT_EQ(chip.FrameLengthGet(), 3000u);
    gMargin = 0xFFFFFFFF;
    EXPECT_EQ(chip.TotalVSizeSet(4000), 0u);
    EXPECT_EQ(chip.FrameLengthGet(), 4000u);
  });
}

TEST_F(CameraSensorBus, FrameRateIsClampedToTheConfigurationAndSyncModeByDebugLevel) {
  With([&](CSMBusController&, TestChip& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    // Below the minimum (1 fps): the minimum's frame length, 9,000,000 x
    // 256 / (1000 x 256) = 9000 lines, and the minimum returned.
    EXPECT_EQ(chip.FrameRateSet(100), 256u);
    EXPECT_EQ(chip.FrameLengthGet(), 9000u);
    Settle();
    EXPECT_EQ(Writes().back(), (std::vector<uint8_t>{0x03, 0x40, 0x23, 0x28}));
    // Above the maximum (30 fps): 300 lines.
    EXPECT_EQ(chip.FrameRateSet(0xFFFF), 7680u);
    EXPECT_EQ(chip.FrameLengthGet(), 300u);
    EXPECT_EQ(chip.FrameRateSet(512), 512u);
    EXPECT_EQ(chip.FrameLengthGet(), 4500u);

    // 190 and 191 are commands: the sync mode, a line, the level kept.
    chip.DbgLevelSet(5);
    yomble::testing::Clear();
    EXPECT_EQ(chip.DbgLevelSet(190), 5);
    EXPECT_EQ(chip.SyncModeGet(), 1u);
    EXPECT_NE(yomble::testing::Captured().find("ICSensor: SyncMode 1\n"), std::string::npos);
    EXPECT_EQ(chip.DbgLevelGet(), 5);
    EXPECT_EQ(chip.DbgLevelSet(191), 5);
    EXPECT_EQ(chip.SyncModeGet(), 0u);
    EXPECT_EQ(chip.DbgLevelSet(30), 5);
    EXPECT_EQ(chip.DbgLevelGet(), 30);
  });
}

TEST_F(CameraSensorBus, ExposureLinesAreClampedWithoutWrapping) {
  With([&](CSMBusController&, TestChip& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);  // 1000-clock lines, margin 4
    struct Case {
      uint32_t exposure, frameLength, step, fine, shortest, lines;
    } const cases[] = {
        {5000, 3000, 1, 0, 1, 5},          {500, 3000, 1, 0, 1, 1},        // whole lines; at least one
        {99999999, 3000, 1, 0, 1, 2996},   {99999999, 3000, 4, 0, 1, 2996},  // frame less the margin
        {7000, 3000, 4, 0, 1, 4},          {7000, 3000, 4, 0, 5, 8},       // steps of 4; the shortest rounded up
        {1200, 3000, 1, 1500, 2, 2},       {99999999, 3, 1, 0, 2, 2},      // below the fine part; a frame under the margin
        {99999999, 0, 4, 0, 1, 4},         {0xFFFFFFFF, 0xFFFFFFFF, 1, 0, 1, 4294967},
    };
    for (Case const& c : cases) {
      chip.step = c.step;
      chip.fine = c.fine;
      chip.shortest = c.shortest;
      EXPECT_EQ(chip.CoarseIntegrationLines(c.exposure, c.frameLength, c.step), c.lines)
          << c.exposure << " " << c.frameLength << " " << c.step;
    }
    chip.step = 1;
    chip.fine = 0;
    chip.shortest = 1;
    // Exposure with frame length: both in one flush, the frame length
    // first; the frame length kept when it is refused.
    gMargin = 0;
    EXPECT_EQ(chip.ExposureWithTotalVUpdate(3236, 5000000), 4u);
    EXPECT_EQ(chip.FrameLengthGet(), 3000u);
    gMargin = 0xFFFFFFFF;
    rig.hw.i2cBus[0].ClearTransfers();
    EXPECT_EQ(chip.ExposureWithTotalVUpdate(3236, 5000000), 0u);
    EXPECT_EQ(chip.FrameLengthGet(), 3236u);
    Settle();
    EXPECT_EQ(Writes(), (std::vector<std::vector<uint8_t>>{{0x03, 0x40, 0x0C, 0xA4}, {0x02, 0x02, 0x0C, 0xA0}}));
  });
}

TEST_F(CameraSensorBus, GainCodeIsRememberedOnlyAfterAGoodFlush) {
  With([&](CSMBusController&, TestChip& chip) {
    // A late flush: refused, the code not kept...
    gMargin = 0;
    EXPECT_EQ(chip.AnalogGainUpdate(512), 4u);
    EXPECT_EQ(chip.AnalogCode(), 0xFFFFFFFFu);
    // ...so the same gain is sent at the next frame.
    gMargin = 0xFFFFFFFF;
    EXPECT_EQ(chip.AnalogGainUpdate(512), 0u);
    Settle();
    EXPECT_EQ(Writes(), (std::vector<std::vector<uint8_t>>{{0x02, 0x04, 0x00, 32}}));
    // The same gain again: nothing on the bus.
    rig.hw.i2cBus[0].ClearTransfers();
    EXPECT_EQ(chip.AnalogGainUpdate(512), 0u);
    Settle();
    EXPECT_EQ(TransferCount(), 0u);
    // A gain below 1.0 is code 16 (1.0).
    EXPECT_EQ(chip.AnalogGainUpdate(0), 0u);
    EXPECT_EQ(chip.AnalogCode(), 16u);
    // After a start the code is written again.
    chip.StreamingStart();
    rig.hw.i2cBus[0].ClearTransfers();
    EXPECT_EQ(chip.AnalogGainUpdate(0), 0u);
    Settle();
    EXPECT_EQ(Writes().size(), 1u);
  });
}

// A chip without a start of its own with the first frame's values: the
// base programs the frame length and exposure, then the gain, then starts
// the chip, and answers the start's status (a start that never reached the
// chip is no success).
TEST_F(CameraSensorBus, AStartWithTheFirstFramesValuesProgramsThemThenStarts) {
  With([&](CSMBusController&, TestChip& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    CImageSensor& base = chip;
    EXPECT_EQ(base.StreamingStart(3236, 5000, 512), 0u);
    EXPECT_TRUE(chip.IsStreaming());
    EXPECT_EQ(chip.FrameLengthGet(), 3236u);
    Settle();
    EXPECT_EQ(Writes(), (std::vector<std::vector<uint8_t>>{
                            {0x03, 0x40, 0x0C, 0xA4}, {0x02, 0x02, 0x00, 0x05}, {0x02, 0x04, 0x00, 32}, {0x01, 0x00, 1}}));
    EXPECT_EQ(sensor.Get(0x0100), 1);
    chip.StreamingStop();
    // The chip does not answer: the start's failure is the answer, and the
    // chip does not count as streaming.
    sensor.NackAddress(20);
    EXPECT_NE(base.StreamingStart(3236, 5000, 512), 0u);
    EXPECT_FALSE(chip.IsStreaming());
    sensor.NackAddress(0);
  });
}

// The start with a fourth value is the start with three on a chip without
// a second sub-frame: the same writes, the chip streaming.
TEST_F(CameraSensorBus, AStartWithAFourthValueIsTheStartWithThree) {
  With([&](CSMBusController&, TestChip& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    CImageSensor& base = chip;
    EXPECT_EQ(base.StreamingStart(3236, 5000, 512, 1000), 0u);
    EXPECT_TRUE(chip.IsStreaming());
    EXPECT_EQ(chip.FrameLengthGet(), 3236u);
    Settle();
    EXPECT_EQ(Writes(), (std::vector<std::vector<uint8_t>>{
                            {0x03, 0x40, 0x0C, 0xA4}, {0x02, 0x02, 0x00, 0x05}, {0x02, 0x04, 0x00, 32}, {0x01, 0x00, 1}}));
  });
}

// The chip's page window: the page's bytes appear at 0x3204 when 0x3202
// is written.
// Each write of the chip's own functions, at once or queued, is an
// "I2C_Write" event with its register and value; a chip that keeps its
// writes out of the ring logs none of them.
TEST_F(CameraSensorBus, EachOwnWriteIsAnEventUnlessTheChipKeepsThemOut) {
  With([&](CSMBusController&, TestChip& chip) {
    struct {
      uint32_t reg, value;
    } const want[] = {{0x0101, 0x11}, {0x0102, 0x2233}, {0x0104, 0x44}, {0x0105, 0x5566}, {0x0107, 0x778899}};
    for (bool unlogged : {false, true}) {
      chip.mWritesUnlogged = unlogged;
      uint32_t const before = chip.EventCountGet();
      EXPECT_EQ(chip.RegOneByteUpdate(0x0101, 0x11), 0u);
      EXPECT_EQ(chip.RegOneWordUpdate(0x0102, 0x2233), 0u);
      EXPECT_EQ(chip.OneByteUpdateQueue(0x0104, 0x44, kSensorUpdateConfig), 0u);
      EXPECT_EQ(chip.OneWordUpdateQueue(0x0105, 0x5566, kSensorUpdateConfig), 0u);
      EXPECT_EQ(chip.TripleBytesUpdateQueue(0x0107, 0x778899, kSensorUpdateConfig), 0u);
      EXPECT_EQ(chip.Flush(false, kSensorUpdateConfig), 0u);
      if (unlogged) {
        EXPECT_EQ(chip.EventCountGet(), before);
        continue;
      }
      ASSERT_EQ(chip.EventCountGet(), before + 5);
      for (uint32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(chip.EventAt(before + k).type, static_cast<uint32_t>(kEvtI2CWrite)) << k;
        EXPECT_EQ(chip.EventAt(before + k).reg.reg, want[k].reg) << k;
        EXPECT_EQ(chip.EventAt(before + k).reg.value, want[k].value) << k;
      }
    }
  });
}

class CameraSensorBusPages : public CameraSensorBus {
 protected:
  CameraSensorBusPages() {
    sensor.OnRegisterWrite([this](uint32_t reg, uint8_t value) {
      if (reg == CImageSensor::kNvmPage)
        for (uint32_t k = 0; k < 64; ++k) sensor.Set(CImageSensor::kNvmData + k, static_cast<uint8_t>(value * 64 + k));
    });
  }
};

TEST_F(CameraSensorBusPages, WholePagesLoadTheImage) {
  With([&](CSMBusController&, TestChip& chip) {
    sensor.Set(CImageSensor::kNvmStatus, 1);
    uint8_t out[256] = {};
    EXPECT_EQ(chip.NVMDataGet(0, out, 256, true), 256u);
    EXPECT_TRUE(chip.NvmLoaded());
    EXPECT_EQ(out[65], 65);
    EXPECT_EQ(out[255], 255);
    // Loaded: a copy without bus traffic.
    rig.hw.i2cBus[0].ClearTransfers();
    EXPECT_EQ(chip.NVMDataGet(10, out, 4, false), 4u);
    EXPECT_EQ(TransferCount(), 0u);
  });
}

TEST_F(CameraSensorBusPages, APageThatIsNotReadyIsReadWithOneWarningAndTheImageIsNotLoaded) {
  With([&](CSMBusController&, TestChip& chip) {
    // The ready bit stays clear: read anyway, one "WRN:" line, not loaded.
    sensor.Set(CImageSensor::kNvmStatus, 0);
    yomble::testing::Clear();
    uint8_t out[256] = {};
    EXPECT_EQ(chip.NVMDataGet(0, out, 256, true), 256u);
    EXPECT_FALSE(chip.NvmLoaded());
    std::string const log = yomble::testing::Captured();
    EXPECT_NE(log.find("WRN: "), std::string::npos);
    EXPECT_NE(log.find("NVM page 0 not ready"), std::string::npos);
    EXPECT_EQ(log.find("WRN: "), log.rfind("WRN: "));
    // A part of a page: four bytes at a time from the page's offset.
    sensor.Set(CImageSensor::kNvmStatus, 1);
    EXPECT_EQ(chip.NVMDataGet(70, out, 6, true), 6u);
    EXPECT_EQ(out[0], 70);
    EXPECT_EQ(out[5], 75);
    EXPECT_FALSE(chip.NvmLoaded());
    // Across a page's end from an odd offset: the next page is selected
    // and no read leaves the window.
    EXPECT_EQ(chip.NVMDataGet(61, out, 9, true), 9u);
    for (uint8_t k = 0; k < 9; ++k) EXPECT_EQ(out[k], 61 + k) << int{k};
  });
}

TEST_F(CameraSensorBus, AuxChannelLengthsAndAFailedLinkTraining) {
  With([&](CSMBusController&, TestChip& chip) {
    chip.DbgLevelSet(10);
    uint8_t buffer[16] = {};
    // Lengths 0 and above 15: refused before any bus traffic.
    struct {
      uint32_t length;
      uint8_t* out;
    } const bad[] = {{0, buffer}, {16, buffer}, {255, buffer}, {0xFFFFFFFF, buffer}, {4, nullptr}};
    for (auto const& c : bad) {
      EXPECT_EQ(chip.LinkAuxRead(TestChip::kAux, 0x202, c.length, c.out), 0xFFFFFFFFu);
      EXPECT_EQ(chip.LinkAuxWrite(TestChip::kAux, 0x100, c.length, c.out), 0xFFFFFFFFu);
    }
    EXPECT_EQ(TransferCount(), 0u);

    // Not ready: refused with its line.
    yomble::testing::Clear();
    EXPECT_EQ(chip.LinkAuxRead(TestChip::kAux, 0x202, 6, buffer), 0xFFFFFFFFu);
    EXPECT_NE(yomble::testing::Captured().find("LPDP:AUX channel is not ready for aux read!"), std::string::npos);
    // Ready, status 1: the data window's bytes; the command word carries
    // the length.
    sensor.Set(TestChip::kAux + 8, 1);
    sensor.Set(TestChip::kAux + 4, 1);
    sensor.Set(TestChip::kAux + 0x10, 0x77);
    EXPECT_EQ(chip.LinkAuxRead(TestChip::kAux, 0x00202, 6, buffer), 0u);
    EXPECT_EQ(buffer[0], 0x77);
    EXPECT_EQ(sensor.Get(TestChip::kAux + 1), 0x02);
    EXPECT_EQ(sensor.Get(TestChip::kAux + 3), 0x85);
    uint8_t const data[2] = {0x06, 0x82};
    EXPECT_EQ(chip.LinkAuxWrite(TestChip::kAux, 0x00100, 2, data), 0u);
    EXPECT_EQ(sensor.Get(TestChip::kAux + 0x11), 0x82);
    EXPECT_EQ(sensor.Get(TestChip::kAux + 3), 0xC1);
    // A failed transfer status.
    sensor.Set(TestChip::kAux + 4, 2);
    yomble::testing::Clear();
    EXPECT_EQ(chip.LinkAuxRead(TestChip::kAux, 0x202, 1, buffer), 0xFFFFFFFFu);
    EXPECT_NE(yomble::testing::Captured().find(
                  "::LPDPAuxRead2: 0x00202 failed,  status (0x6184-0x6186) --- 0x02, 0x00, 0x00.\n"),
              std::string::npos);
    EXPECT_EQ(chip.LinkAuxWrite(TestChip::kAux, 0x00100, 2, data), 0xFFFFFFFFu);
    EXPECT_NE(yomble::testing::Captured().find("CImageSensorIMX303::LPDPAuxWrite: AUX read starting at dpcd address "
                                               "0x00100 failed,  status (0x6184-0x6186) --- 0x02, 0x00, 0x00.\n"),
              std::string::npos);

    // Link training whose lanes never report 7: 1 and an "ERR:" line;
    // streaming goes on.
    sensor.Set(TestChip::kAux + 4, 1);
    sensor.Set(TestChip::kAux + 0x10, 0x03);
    EXPECT_EQ(chip.StreamingStart(), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(chip.LpdpLinkTraining(), 1u);
    EXPECT_NE(yomble::testing::Captured().find("ERR: "), std::string::npos);
    EXPECT_TRUE(chip.IsStreaming());
    EXPECT_EQ(sensor.Get(TestChip::kModeSelect), 1);
    sensor.Set(TestChip::kAux + 0x10, 0x77);
    EXPECT_EQ(chip.LpdpLinkTraining(), 0u);
  });
}

}  // namespace

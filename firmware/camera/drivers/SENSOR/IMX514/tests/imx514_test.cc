// The IMX514 on the boot-state sensor model: its table computed from the
// mode lists, the built-in boot (or none on a provisioned sensor without
// the host's upload), the board's choice of fast training (none on this
// chip: 1), training on both lanes, the read-out window, link rates,
// charge pump, exposure and the black-level values dropped beyond +-64.
#include <gtest/gtest.h>

#include <vector>

#include "camera/imx514.h"
#include "camera/sensor_power.h"
#include "camera_devices/lpdp_boot_sensor.h"
#include "link_sensor_rig.h"
#include "test_environment.h"

namespace camera::testing {
namespace {

uint32_t gTrainingWord = 0;
bool Facts(unsigned long, sSensorBoardLink* out) {
  out->trainingWord = gTrainingWord;
  return true;
}

class Imx514 : public SensorRig<CImageSensorIMX514, camdev::LpdpBootSensor> {
 protected:
  explicit Imx514(camdev::LpdpBootSensor::Uid uid = {})
      : SensorRig(CImageSensorIMX414::kAddress, &CImageSensorIMX514::IsAttached, uint8_t{0x05}, uint8_t{0x14},
                  uint8_t{0}, uint8_t{8}, uid) {
    sensor.Set(0xFFC9, 0x09);
  }
  void SetUp() override {
    gTrainingWord = 0;
    CSensorPower::services.linkGet = &Facts;
  }
  void TearDown() override { CSensorPower::services.linkGet = nullptr; }
};
class Imx514Provisioned : public Imx514 {
 protected:
  Imx514Provisioned() : Imx514(camdev::LpdpBootSensor::Uid{9}) {}
};

TEST_F(Imx514, TheTableIsComputedFromTheModeLists) {
  struct Row {
    uint16_t width, height;
    uint8_t bin;
    uint32_t line, frame;
    uint16_t maxFps, minFps, x, y;
    bool sifr;
  };
  Row const rows[8] = {
      {4032, 3024, 0, 4712, 3608, 15359, 212, 0, 0, false},   {3136, 2352, 0, 4712, 3608, 15359, 212, 448, 336, false},
      {4032, 2272, 0, 4712, 3608, 15359, 212, 0, 376, false}, {2016, 1136, 1, 4944, 1720, 30706, 202, 0, 376, false},
      {4032, 6048, 0, 4712, 7216, 7679, 212, 0, 0, true},     {3136, 4704, 0, 4712, 7216, 7679, 212, 448, 336, true},
      {4032, 4544, 0, 4712, 7216, 7679, 212, 0, 376, true},   {2016, 1512, 1, 4944, 3440, 15353, 202, 0, 0, false},
  };
  With([&](CImageSensorIMX514& chip) {
    for (uint32_t k = 0; k < 8; ++k) {
      sCImageSensorConfig const& r = *chip.ConfigGet(k);
      Row const& w = rows[k];
      EXPECT_EQ(r.width, w.width) << k;
      EXPECT_EQ(r.height, w.height) << k;
      EXPECT_EQ(r.binH, w.bin) << k;
      EXPECT_EQ(r.binV, w.bin) << k;
      EXPECT_EQ(r.lineLength, w.line) << k;
      EXPECT_EQ(r.frameLength, w.frame) << k;
      EXPECT_EQ(r.maxFrameRate, w.maxFps) << k;
      EXPECT_EQ(r.minFrameRate, w.minFps) << k;
      EXPECT_EQ(r.readOutX, w.x) << k;
      EXPECT_EQ(r.readOutY, w.y) << k;
      EXPECT_EQ(chip.IsSifrOnGet(k) != 0, w.sifr) << k;
      EXPECT_EQ(r.sensorId, 1300u);
      EXPECT_EQ(r.pedestal, 16);
      EXPECT_EQ(r.registerRow, k);
    }
    EXPECT_EQ(chip.ConfigGet(8), nullptr);
    EXPECT_EQ(chip.FineIntegrationGet(3), 3176u);
    EXPECT_EQ(chip.FineIntegrationGet(4), 3052u);
    EXPECT_EQ(chip.FineIntegrationGet(8), 0u);
    // A list whose read-out byte is 4 doubles the height.
    uint16_t const list[] = {0x017A, 0x01, 0x017B, 0x00, 0x018A, 0x04};
    sIMX514ConfigSettingList one = {list, 6};
    chip.ParseSensorConfig(&one, 1);
    EXPECT_EQ(chip.ConfigGet(0)->height, 512);
    EXPECT_TRUE(chip.IsSifrOnGet(0));
  });
}

TEST_F(Imx514, ASensorNotProvisionedBootsFromTheBuiltInSlots) {
  With([&](CImageSensorIMX514& chip) {
    EXPECT_FALSE(chip.IsBootRequired());
    EXPECT_TRUE(sensor.Booted());
    EXPECT_TRUE(Logged("IMX514: fref 0900 QG fuse 08 non-Provisioned\n"));
    sensor.HardReset();
    yomble::testing::Clear();
    uint64_t const start = rig.Ms();
    EXPECT_EQ(chip.BootSequence(0), 1u);
    // The clock slot's 4 pairs (0.5 ms + 10 us each, whole ticks: 0), 2 ms
    // after it, and the 20 ms an open sensor is given, the bus's own time
    // on top.
    uint64_t const elapsed = rig.Ms() - start;
    EXPECT_GE(elapsed, 2u + 20);
    EXPECT_LT(elapsed, 2u + 20 + 1);
    EXPECT_TRUE(sensor.Booted());
    EXPECT_TRUE(Logged("IMX514 bootseq syscfg "));
    // Booted: the mode goes in, the charge pump and the ALPM default 1.
    ASSERT_EQ(chip.ConfigSet(1), 0u);
    EXPECT_TRUE(Logged("QZ ES1 Sensor C0000 Config FW Ver: 4.0.0, Cfg#: 1 - QG\n"));
    EXPECT_EQ(Word(0x0328), 8u);
    EXPECT_TRUE(Logged("CImageSensorIMX514::InitSettingsSet CP div set to 8, freq set to 31875000\n"));
    EXPECT_TRUE(Logged("HsOutputVoltage (indv) IMX514: "));
    EXPECT_EQ(Reg(0x0550), 1);
    EXPECT_EQ(Word(0x0528), 33000u);
    EXPECT_EQ(chip.InitSettingsSet(8), 1);
  });
}

TEST_F(Imx514Provisioned, AProvisionedSensorWithoutTheUploadTakesNoMode) {
  With([&](CImageSensorIMX514& chip) {
    EXPECT_TRUE(chip.IsBootRequired());
    yomble::testing::Clear();
    EXPECT_EQ(chip.ConfigSet(0), 1u);
    EXPECT_TRUE(Logged("IMX514: no boot sequence available! "));
  });
}

// The reset is a power cycle on the channel's rails: off (9, 8, 0, 2, 3),
// 8 ms, on (3, 2, 0, 9, 8), 60 ms; the probe left them on, and reading
// the calibration memory cycled them once.
std::vector<std::pair<int, bool>> gLines;
TEST_F(Imx514, TheResetCyclesTheChannelsRails) {
  gLines.clear();
  CSensorPower::services.railsGet = [](unsigned long, sPowerRailInfo* rails) {
    for (int k : {0, 2, 3, 8, 9}) rails->lines[k] = static_cast<uint16_t>(100 + k);
    return true;
  };
  CSensorPower::services.lineSet = [](uint16_t line, bool on) { gLines.emplace_back(line - 100, on); };
  With([&](CImageSensorIMX514& chip) {
    using L = std::vector<std::pair<int, bool>>;
    L const on = {{3, true}, {2, true}, {0, true}, {9, true}, {8, true}};
    L const cycle = {{9, false}, {8, false}, {0, false}, {2, false}, {3, false},
                     {3, true},  {2, true},  {0, true},  {9, true},  {8, true}};
    L probeAndRead = on;
    probeAndRead.insert(probeAndRead.end(), cycle.begin(), cycle.end());
    EXPECT_EQ(gLines, probeAndRead);
    gLines.clear();
    uint64_t const start = rig.Ms();
    EXPECT_EQ(chip.Reset(), 0);
    EXPECT_GE(rig.Ms() - start, 3u + 8 + 8 + 60);
    EXPECT_EQ(gLines, cycle);
    // The chip's own hardware reset is that power cycle too.
    gLines.clear();
    chip.HWReset();
    EXPECT_EQ(gLines, cycle);
  });
  CSensorPower::services.railsGet = nullptr;
  CSensorPower::services.lineSet = nullptr;
}

TEST_F(Imx514, TheBoardsTrainingWordChoosesFastTrainingWhichThisChipLacks) {
  gTrainingWord = CImageSensorIMX514::kFastTrainingWord;
  With([&](CImageSensorIMX514& chip) {
    EXPECT_TRUE(chip.FastTrainingSelected());
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    yomble::testing::Clear();
    uint32_t const reads = sensor.LaneStatusReads();
    EXPECT_EQ(chip.LpdpLinkTraining(), 1u);
    EXPECT_TRUE(Logged("Fast Link Training not supported.\n"));
    EXPECT_EQ(sensor.LaneStatusReads(), reads);
  });
}

TEST_F(Imx514, FullTrainingNeedsBothLanes) {
  With([&](CImageSensorIMX514& chip) {
    EXPECT_FALSE(chip.FastTrainingSelected());
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    sensor.TrainedStatus(0x17);
    sensor.TrainAfter(1);
    yomble::testing::Clear();
    EXPECT_EQ(chip.LpdpLinkTraining(), 1u);
    EXPECT_TRUE(Logged("LPDP full link training had failed: 0x17\n"));
    EXPECT_EQ(sensor.LaneStatusReads(), 1001u);
    sensor.TrainedStatus(0x77);
    ClearWrites();
    EXPECT_EQ(chip.FullLinkTraining(), 0u);
    EXPECT_EQ(Reg(0x0567), 0x02);
    EXPECT_EQ(Reg(0x0524), 0x01);
    EXPECT_EQ(Reg(0x0510), 0x01);
  });
}

TEST_F(Imx514, TheReadOutWindow) {
  With([&](CImageSensorIMX514& chip) {
    ASSERT_EQ(chip.ConfigSet(2), 0u);
    // The mode's own window: rows 376-2647.
    EXPECT_EQ(Word(0x0164), 376u);
    EXPECT_EQ(Word(0x0166), 2647u);
    EXPECT_EQ(Word(0x017A), 2272u);
    // The same window again queues only 0x0176, without a flush.
    ClearWrites();
    chip.ReadOutSizeSet(false, 0, 0, 0, 0, false);
    EXPECT_EQ(WriteOf(0x0164), 0u);
    EXPECT_EQ(WriteOf(0x017A), 0u);
    // A host window, and one upside down or past the array. The first
    // and last row go out in one write of four bytes.
    rig.hw.i2cBus[0].ClearTransfers();
    chip.ReadOutSizeSet(true, 0, 0, 1003, 1990, false);
    Settle();
    std::vector<std::vector<uint8_t>> windows;
    for (auto const& t : rig.hw.i2cBus[0].Transfers())
      if (!t.read && t.bytes.size() >= 2 && t.bytes[0] == 0x01 && t.bytes[1] == 0x64) windows.push_back(t.bytes);
    EXPECT_EQ(windows, (std::vector<std::vector<uint8_t>>{{0x01, 0x64, 0x03, 0xE8, 0x07, 0xC7}}));
    EXPECT_EQ(Word(0x0164), 1000u);
    EXPECT_EQ(Word(0x0166), 1991u);
    EXPECT_EQ(Word(0x017A), 992u);
    chip.ReadOutSizeSet(true, 0, 0, 1003, 1800, true);
    EXPECT_EQ(Word(0x0166), 1807u);
    EXPECT_EQ(Word(0x017A), 798u);
    ClearWrites();
    chip.ReadOutSizeSet(true, 0, 0, 2000, 1000, false);
    chip.ReadOutSizeSet(true, 0, 0, 0, 3024, false);
    EXPECT_TRUE(Written().empty());
    // The array's last row is still a window's end.
    chip.ReadOutSizeSet(true, 0, 0, 8, 3023, false);
    EXPECT_EQ(Word(0x0164), 8u);
    EXPECT_EQ(Word(0x0166), 3023u);
    // A binned mode takes no host window.
    ASSERT_EQ(chip.ConfigSet(3), 0u);
    ClearWrites();
    chip.ReadOutSizeSet(true, 0, 0, 100, 200, false);
    EXPECT_TRUE(Written().empty());
  });
}

TEST_F(Imx514, LinkRatesChargePumpAndExposure) {
  With([&](CImageSensorIMX514& chip) {
    // A two-exposure mode's output: the whole width, half its height.
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    EXPECT_EQ(Word(0x0178), 4032u);
    EXPECT_EQ(Word(0x017A), 3024u);
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    for (bool streaming : {false, true}) {
      if (streaming) chip.StreamingStart();
      EXPECT_EQ(chip.MipiFreqConfigSet(6), 1u) << streaming;
      EXPECT_EQ(chip.LinkFreqIndexGet(), 0) << streaming;
    }
    EXPECT_EQ(chip.MipiFreqConfigSet(5), 0u);
    EXPECT_EQ(chip.AlpmSettingGet(), 1u);
    EXPECT_EQ(Word(0x0528), 32800u);
    // The table's rates as the host reads them (half the bit rate).
    uint32_t const rates[6] = {33000, 32650, 32250, 31850, 31650, 32800};
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(chip.MipiFreqGet(k), rates[k] * 100000u) << k;
    EXPECT_EQ(chip.ChargePumpFreqConfigSet(1), 1u);
    EXPECT_EQ(chip.ChargePumpFreqConfigSet(0), 0u);
    EXPECT_EQ(chip.ChargePumpFreqGet(0), 31875000u);
    EXPECT_EQ(chip.ChargePumpFreqGet(1), 0u);
    // No second exposure without both a second frame length and exposure.
    for (uint32_t frame2 : {0u, 4000u}) {
      ClearWrites();
      EXPECT_EQ(chip.ExposureWithTotalVUpdate(3608, frame2, 100 * 4712, 0), 0u);
      EXPECT_EQ(WriteOf(0x0195), 0u) << frame2;
      EXPECT_EQ(WriteOf(0x018D), 0u) << frame2;
    }
    EXPECT_EQ(chip.MaxIntegrationTimeGet(0), static_cast<uint32_t>(4712ull * 262142000000ull / 1020000000ull));
    sCImageSensorInfo info{};
    chip.InfoGet(&info);
    EXPECT_EQ(info.interface, 2u);
  });
}

TEST_F(Imx514, BlackLevelsBeyond64AreDropped) {
  With([&](CImageSensorIMX514& chip) {
    auto put = [&](uint16_t reg, int16_t v) {
      sensor.Set(reg, static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
      sensor.Set(reg + 1, static_cast<uint8_t>(v));
    };
    put(0x0400, 64);
    put(0x0404, -65);
    put(0x0406, 10);
    put(0x0408, 65);
    put(0x040A, -64);
    int levels[5], offsets[5];
    // Below debug level 20 the values are dropped without a line.
    yomble::testing::Clear();
    chip.ReadBlackLevel(levels, offsets, true, true, false);
    EXPECT_EQ(levels[1], 0);
    EXPECT_FALSE(Logged("BlkAvg")) << yomble::testing::Captured();
    chip.DbgLevelSet(20);
    yomble::testing::Clear();
    chip.ReadBlackLevel(levels, offsets, true, true, false);
    EXPECT_EQ(levels[4], 64);
    EXPECT_EQ(levels[0], 10);
    EXPECT_EQ(levels[1], 0);
    EXPECT_EQ(levels[2], -64);
    EXPECT_EQ(levels[3], 0);
    EXPECT_TRUE(Logged("WRN: "));
    EXPECT_TRUE(Logged("BlkAvg EV0 data dropped (color=1 read=-65)\n"));
    put(0x0402, -100);
    int evm[5];
    chip.ReadEVMBlackLevel(evm, true, false);
    EXPECT_EQ(evm[4], 0);
    EXPECT_TRUE(Logged("BlkAvg EVM data dropped (color=4 read=-100)\n"));
  });
}

TEST_F(Imx514, TheMemoryMapComesFromItsHeader) {
  std::vector<uint8_t> image(5120);
  image[774] = 0x00, image[775] = 0x04;  // base B = 0x400
  image[0x400 + 4] = 1;                   // the master-synchronisation byte
  image[0x400 + 6] = 0x51, image[0x400 + 7] = 0x40;
  sensor.Image(image);
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX514& chip) {
      EXPECT_EQ(chip.MapEntry(4), 0x406);
      EXPECT_EQ(chip.MasterSyncByteGet(), 1);
      EXPECT_EQ(chip.PartNumberGet(), 0x5140);
    });
    image[770] = 1;
    sensor.Image(image);
    Found(smb, [&](CImageSensorIMX514& chip) {
      EXPECT_EQ(chip.MapEntry(4), 0);
      EXPECT_EQ(chip.MasterSyncByteGet(), 0);
      EXPECT_TRUE(Logged("IMX514 NVM0: ecc 0x00, type 0x00, rev 0x01, crc 0x00, global 0x00\n"));
    });
  });
}

// Boot argument 0 bit 2 is reported with the memory read (the chip's
// memory has no error-correction switch to turn).
TEST_F(Imx514, BootArgumentZeroBitTwoIsReportedWithTheMemoryRead) {
  Session([&](CSMBusController* smb) {
    for (uint32_t arg : {4u, 3u}) {
      SCOPED_TRACE(arg);
      yomble::testing::Clear();
      auto* env = new yomble::testing::TestEnvironment({{0, arg}}, 0, 18);
      Found(smb, [&](CImageSensorIMX514&) { EXPECT_EQ(Logged("ECC_OFF camFWArg2 (514): 0x4\n"), arg == 4); });
      delete env;
    }
  });
}

// The link patterns turn the agile link off; while streaming the link is
// restarted first (with its line), the pattern's registers follow.
TEST_F(Imx514, LinkPatternsRestartTheLinkWhileStreaming) {
  With([&](CImageSensorIMX514& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(chip.TestPatternSet(7, true), 0u);
    EXPECT_FALSE(Logged("PRBS7 selected."));
    EXPECT_EQ(chip.AlpmSettingGet(), 0u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    yomble::testing::Clear();
    ClearWrites();
    EXPECT_EQ(chip.TestPatternSet(7, true), 0u);
    EXPECT_TRUE(Logged("IMX514: TestPatternSet idx 7 - 1\n"));
    EXPECT_TRUE(Logged("PRBS7 selected. disable alpm, restart link training...\n"));
    EXPECT_EQ(Reg(0x0550), 0u);
    EXPECT_EQ(Reg(0x0600), 0x01u);
    EXPECT_EQ(Reg(0x05D2), 0x01u);
    EXPECT_EQ(Reg(0x05D3), 0x0Fu);
    EXPECT_EQ(Reg(0x05D8), 0x06u);
    EXPECT_EQ(Reg(0x05D9), 0x01u);
    yomble::testing::Clear();
    sensor.Set(0x05D2, 0), sensor.Set(0x05D3, 0);
    EXPECT_EQ(chip.TestPatternSet(8, true), 0u);
    EXPECT_TRUE(Logged("D102 selected. disable alpm, restart link training...\n"));
    EXPECT_EQ(Word(0x05D2), 1u);
    EXPECT_EQ(Word(0x05DA), 1u);
  });
}

TEST_F(Imx514, TheConfigTableDump) {
  With([&](CImageSensorIMX514& chip) {
    yomble::testing::Clear();
    chip.SpecialFn(0xBEEF, 0, 0, 0);
    EXPECT_TRUE(Logged("IMX514 Config Table: num 8\n\nindex: 0\n   ID: 514\nwidth: 4032\n"));
    EXPECT_TRUE(Logged("max fps: 59.996094\n"));
  });
}

}  // namespace
}  // namespace camera::testing

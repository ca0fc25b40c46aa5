// The IMX257 link source on the serial-link sensor model (aux window
// 0x6180): the model bytes it accepts, its single configuration, the
// auxiliary channel's command bytes, the link bring-up's rate, lanes and
// training patterns at the receiver, and a channel that never answers or
// fails one transfer (the bring-up then reports an untrained link).
#include "camera/imx257.h"

#include <vector>

#include "link_sensor_rig.h"

namespace {

class Imx257 : public camera::testing::LinkSensorRig<CImageSensorIMX257> {
 protected:
  Imx257()
      : LinkSensorRig(0x0257, 1, CImageSensorIMX257::kAddress, &CImageSensorIMX257::IsAttached,
                      CImageSensorIMX257::kAux) {
    sensor.Set(0x5A33, 1);  // firmware load ready
  }
  std::vector<uint8_t> CommandsWritten() const {
    std::vector<uint8_t> out;
    for (auto const& w : Written())
      if (w.first == CImageSensorIMX257::kAux + 3u) out.push_back(w.second);
    return out;
  }
};

TEST_F(Imx257, ModelBytesAccepted) {
  struct {
    uint8_t a, b;
    bool found;
  } const cases[] = {{0x02, 0x57, true}, {0x12, 0x57, true}, {0x02, 0x29, false}, {0x03, 0x57, false}};
  Session([&](CSMBusController* smb) {
    for (auto const& c : cases) {
      sensor.Set(0x0000, c.a);
      sensor.Set(0x0001, c.b);
      CImageSensor* s = CImageSensorIMX257::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
      EXPECT_EQ(s != nullptr, c.found) << int{c.a} << " " << int{c.b};
      delete s;
    }
    std::vector<uint8_t> raw(64);
    auto* module = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
    module->sensorId = 0x229;
    rig.hw.i2cBus[0].ClearTransfers();
    EXPECT_EQ(CImageSensorIMX257::IsAttached(smb, "ICSensor", nullptr, module, 0, 0), nullptr);
    EXPECT_EQ(TransferCount(), 0u);
  });
}

TEST_F(Imx257, OneConfigurationAndNoRateChange) {
  With([&](CImageSensorIMX257& chip) {
    ClearWrites();
    yomble::testing::Clear();
    sCImageSensorConfig const* c = chip.ConfigGet(7);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->width, 1920);
    EXPECT_EQ(c->height, 1080);
    EXPECT_EQ(c->maxFrameRate, 1536);
    EXPECT_EQ(c->minFrameRate, 256);
    EXPECT_EQ(c->lineLength, 840u);
    EXPECT_EQ(c->frameLength, 2800u);
    EXPECT_EQ(c->pixelClock, 14112000u);
    EXPECT_EQ(c->clockWord, 0x12u);
    EXPECT_TRUE(Logged("CImageSensorIMX257::config get 7"));
    EXPECT_EQ(chip.FrameRateSet(7680), 1u);
    EXPECT_EQ(chip.imx257v_setup_test_pattern(0x22), 0u);
    EXPECT_TRUE(Logged("imx257v: setup test pattern 0x22"));
    EXPECT_TRUE(Logged("<-imx257v_setup_test_pattern end"));
    EXPECT_EQ(Written().size(), 0u);
    sCImageSensorInfo info{};
    ASSERT_EQ(chip.InfoGet(&info), 0u);
    EXPECT_EQ(info.chipWord >> 16, 0x0180u);
    EXPECT_EQ(info.deviceAddress, 0x10u);
    EXPECT_EQ(info.i2cClock, 400000u);
    EXPECT_EQ(info.longestFrameUs, 1000000u);
    EXPECT_EQ(chip.IDGet(), 599u);
    EXPECT_EQ(chip.StreamingStart(), 0u);
    EXPECT_TRUE(chip.OwnStreaming());
    EXPECT_FALSE(chip.IsStreaming());
  });
}

// The operations a link source has no use for do nothing and answer 0:
// no register list, input clock, link-rate index, serial string or HDR
// white balance is taken, and nothing reaches the device.
TEST_F(Imx257, EmptyOperationsAnswerZeroAndKeepNothing) {
  With([&](CImageSensorIMX257& chip) {
    ClearWrites();
    EXPECT_EQ(chip.InitSettingsSet(0), 0);
    EXPECT_EQ(chip.InitSettingsSet(9), 0);
    chip.InputClockSet(24000000);
    EXPECT_EQ(chip.InputClockGet(), 0u);
    for (unsigned long index : {0ul, 1ul, 7ul, 0xFFFFul}) {
      EXPECT_EQ(chip.MipiFreqConfigSet(index), 0u) << index;
      EXPECT_EQ(chip.MipiFreqIndexGet(), 0u) << index;
    }
    EXPECT_EQ(chip.getSensorSerialNumString(), 0u);
    chip.UpdateHdrWB(0x1234, 0x5678);
    EXPECT_EQ(chip.ModuleInfoGet(), 0u);
    EXPECT_EQ(chip.ConfigSet(3), 0u);
    EXPECT_FALSE(chip.IsPhotoConfiguration(0));
    EXPECT_EQ(chip.GetEmbDataHdrSize(), 184u);
    EXPECT_EQ(Written().size(), 0u);
  });
}

TEST_F(Imx257, LinkBringUpReachesTheReceiver) {
  sensor.Link()[0x00000] = 0x12;  // the receiver's revision
  With([&](CImageSensorIMX257& chip) {
    // A two-byte write: 0x41, then 0xC1 once the data is in.
    ClearWrites();
    uint8_t const data[2] = {0x06, 0x82};
    EXPECT_EQ(chip.imx257v_aux_write(0x100, 2, data), 0u);
    std::vector<uint8_t> const commands = CommandsWritten();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], 0x41);
    EXPECT_EQ(commands[1], 0xC1);

    sensor.Link().clear();
    sensor.Link()[0x00000] = 0x12;
    yomble::testing::Clear();
    EXPECT_EQ(chip.FullLinkTraining(), 0u);
    EXPECT_EQ(sensor.Link()[0x100], 0x06);
    EXPECT_EQ(sensor.Link()[0x101], 0x82);
    // The patterns 0x21, 0x23 (lanes at level 1), then off.
    EXPECT_EQ(sensor.Link()[0x102], 0x00);
    EXPECT_EQ(sensor.Link()[0x103], 0x01);
    EXPECT_TRUE(Logged("*****imx257v: Succeeded in reading dpcd 12 bytes at addr 0x00000:\t0x12"));
    EXPECT_TRUE(Logged("imx257v: polling for fw update ready ... \n ready!"));
    EXPECT_EQ(Reg(0x5433), 1920 & 0xFF);
    EXPECT_EQ(Reg(0x0167), 1620 & 0xFF);
    EXPECT_EQ(Reg(0x856F), 0x1F);
    EXPECT_EQ(Reg(0x5A17), 0x80);
  });
}

TEST_F(Imx257, AChannelThatNeverAnswersIsBoundedAndTheBringUpGoesOn) {
  With([&](CImageSensorIMX257& chip) {
    // A read that goes through, with the device's trace lines.
    uint8_t buffer[12] = {};
    yomble::testing::Clear();
    EXPECT_EQ(chip.imx257v_aux_read(0x202, 6, buffer), 0u);
    EXPECT_TRUE(Logged("    ->imx257v_aux_read end\n    ->imx257v_is_aux_ready end\n"
                       "    <-imx257v_is_aux_ready end with 1\nimx257v: val1[0] = 0x01.\n    <-imx257v_aux_read end\n"));
    sensor.Link().clear();
    sensor.AuxStuck(true);
    yomble::testing::Clear();
    EXPECT_EQ(chip.imx257v_aux_read(0x202, 6, buffer), 0xFFFFFFFFu);
    EXPECT_TRUE(Logged("imx257v: aux is not ready!\n"));
    EXPECT_FALSE(Logged("LPDP:AUX"));
    uint8_t const one = 0;
    yomble::testing::Clear();
    EXPECT_EQ(chip.imx257v_aux_write(0x102, 1, &one), 0xFFFFFFFFu);
    EXPECT_TRUE(Logged("    ->imx257v_is_aux_ready end\n    <-imx257v_is_aux_ready end with 0\nimx257v: aux is not ready!\n"))
        << yomble::testing::Captured();
    // Lengths the channel cannot carry: refused before any traffic.
    for (uint8_t length : {0, 16, 255}) {
      EXPECT_EQ(chip.imx257v_aux_read(0x202, length, buffer), 0xFFFFFFFFu);
      EXPECT_EQ(chip.imx257v_aux_write(0x102, length, buffer), 0xFFFFFFFFu);
    }
    // The bring-up goes to its end but does not report a trained link.
    ClearWrites();
    EXPECT_EQ(chip.FullLinkTraining(), 1u);
    EXPECT_TRUE(Logged("*****imx257v: Failed in reading dpcd at addr: 0x00000"));
    EXPECT_TRUE(sensor.Link().empty());
    EXPECT_EQ(WriteOf(0x5A17), 1u);
  });
}

// One failed transfer of the bring-up (the capabilities' read, the rate's
// write, a training pattern's write, a lane-status read) is enough for the
// link not to be reported as trained; the bring-up still runs to its end,
// and the next one on a sound channel trains.
TEST_F(Imx257, AnyFailedTransferOfTheBringUpLeavesTheLinkUntrained) {
  struct {
    uint32_t address;
    uint8_t command;
    char const* line;
  } const cases[] = {
      {0x00000, 0x80, "AUX read starting at dpcd address 0x00000 failed"},
      {0x00100, 0xC0, "AUX write 2 bytes to dpcd address 0x00100 failed"},
      {0x00102, 0xC0, "AUX write 5 bytes to dpcd address 0x00102 failed"},
      {0x00202, 0x80, "Failed in reading rx dpcd at addr (0x00202)"},
  };
  With([&](CImageSensorIMX257& chip) {
    for (auto const& c : cases) {
      sensor.FailTransfers(c.address, c.command);
      yomble::testing::Clear();
      ClearWrites();
      EXPECT_EQ(chip.FullLinkTraining(), 1u) << c.line;
      EXPECT_TRUE(Logged(c.line)) << c.line;
      EXPECT_EQ(WriteOf(0x5A17), 1u) << c.line;
    }
    sensor.FailTransfers(0xFFFFFFFF, 0);
    EXPECT_EQ(chip.FullLinkTraining(), 0u);
  });
}

}  // namespace

// The module's colour calibration from its memory to the channel, through
// the camera host driver on the newest-generation channel controller: the
// main job's wide module (the IMX343 on camera bus 0) carries an absolute
// calibration in its memory; its sensor driver reads it, the capture's
// hardware information carries it, the channel controller answers the
// host's calibration reads with it and, at the channel's reset, turns it
// into the white balance's sensor biases against the host's ideal
// calibration.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::CommandReply;
using host::camera::Get;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;

class ColourCalibrationHost : public host::camera::testing::ImageTest {
 protected:
  void SetUp() override {
    host::camera::CameraOptions o = host::camera::testing::MainJobChips(ISPHOST_FIXTURES);
    o.hostClock = true;
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
  }
  void TearDown() override {
    EXPECT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
    EXPECT_EQ(host->Outstanding(), 0u);
    ImageTest::TearDown();
  }
  // Four u16 from +12 and a valid byte at +20 (the ideal and override
  // records).
  static std::vector<uint8_t> Quad(uint16_t id, uint16_t const v[4], uint8_t valid) {
    std::vector<uint8_t> r = Record(id, 21);
    for (int k = 0; k < 4; ++k) Put<uint16_t>(&r, 12 + 2 * k, v[k]);
    r[20] = valid;
    return r;
  }
  // The absolute calibration channel 0 reports: two words and its byte.
  struct Absolute {
    uint32_t low = 0, high = 0;
    uint8_t flag = 0;
  };
  Absolute AbsoluteGet() {
    CommandReply const r = Command(Record(CISP_CMD_CH_COLOR_CAL_ABS_GET, 21), 21);
    EXPECT_EQ(r.Status(), kCIspCmdStatusDone);
    Absolute a;
    if (r.record.size() < 21) return a;
    a.low = Get<uint32_t>(r.record, 12), a.high = Get<uint32_t>(r.record, 16), a.flag = r.record[20];
    return a;
  }
};

// The module's absolute calibration (light A R/G 0x3400, B/G 0x1800, D50
// R/G 0x2800, B/G 0x2400: its memory's ratios times 8) comes back on the
// host's read, with its absolute flag; the relative calibration read is
// empty. At the channel's reset the controller takes the module's values
// against the host's ideal (one ideal term 0: that bias alone defaults
// to 1.0) and, with the host's override, prints the module's values
// beside the override's and the biases it computed from them.
TEST_F(ColourCalibrationHost, TheModulesCalibrationReachesTheChannelsBiases) {
  Absolute const a = AbsoluteGet();
  EXPECT_EQ(a.low, 0x18003400u);
  EXPECT_EQ(a.high, 0x24002800u);
  EXPECT_EQ(a.flag, 1);
  CommandReply const relative = Command(Record(CISP_CMD_CH_COLOR_CAL_DATA_GET, 20), 20);
  EXPECT_EQ(relative.Status(), kCIspCmdStatusDone);
  ASSERT_GE(relative.record.size(), 20u);
  EXPECT_EQ(Get<uint32_t>(relative.record, 12), 0u);
  EXPECT_EQ(Get<uint32_t>(relative.record, 16), 0u);

  ASSERT_EQ(Status(Word(CISP_CMD_PRINT_ENABLE, 1)), kCIspCmdStatusDone);
  uint16_t const ideal[4] = {0x1A00, 0x0C00, 0x1400, 0};
  ASSERT_EQ(Status(Quad(CISP_CMD_CH_COLOR_CAL_IDEAL_SET, ideal, 1)), kCIspCmdStatusDone);
  ASSERT_EQ(Status(Record(CISP_CMD_CH_RESET)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("WARNING: hiCCTbgBias defaulted to 1.0\n"));
  EXPECT_EQ(At("WARNING: lowCCTrgBias defaulted to 1.0\n"), std::string::npos);
  EXPECT_EQ(At("Overriding absolute color cal from NVM"), std::string::npos);

  uint16_t const override[4] = {0x2000, 0x2000, 0x2000, 0x2000};
  uint16_t const ideal2[4] = {0x1000, 0x1000, 0x1000, 0x1000};
  ASSERT_EQ(Status(Quad(CISP_CMD_CH_COLOR_CAL_IDEAL_SET, ideal2, 1)), kCIspCmdStatusDone);
  ASSERT_EQ(Status(Quad(CISP_CMD_CH_COLOR_CAL_ABS_OVERRIDE, override, 1)), kCIspCmdStatusDone);
  ASSERT_EQ(Status(Record(CISP_CMD_CH_RESET)), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("WARNING: Overriding absolute color cal from NVM\n"));
  EXPECT_TRUE(Logged("abs nvm:   3400  1800  2800  2400  0001\n"));
  EXPECT_TRUE(Logged("abs over:  2000  2000  2000  2000  0001\n"));
  EXPECT_TRUE(Logged("biases:    8000  8000  8000  8000\n"));
  // The host's read now gives the override; cleared, the module's again.
  Absolute const over = AbsoluteGet();
  EXPECT_EQ(over.low, 0x20002000u);
  EXPECT_EQ(over.flag, 1);
  ASSERT_EQ(Status(Quad(CISP_CMD_CH_COLOR_CAL_ABS_OVERRIDE, override, 0)), kCIspCmdStatusDone);
  EXPECT_EQ(AbsoluteGet().low, 0x18003400u);

  // Short records are refused and change nothing.
  EXPECT_NE(Status(Record(CISP_CMD_CH_COLOR_CAL_ABS_GET, 20)), kCIspCmdStatusDone);
  EXPECT_NE(Status(Record(CISP_CMD_CH_COLOR_CAL_DATA_GET, 19)), kCIspCmdStatusDone);
  EXPECT_NE(Status(Record(CISP_CMD_CH_COLOR_CAL_ABS_OVERRIDE, 20)), kCIspCmdStatusDone);
  EXPECT_EQ(AbsoluteGet().high, 0x24002800u);
}

}  // namespace

// The phase-detection filter's properties (1920-1938) through the camera
// host driver, on the newest-generation controller: board 196's channel 0,
// where the image's discovery finds the IMX405, whose capture describes its
// phase-detect pixels when the channel's processing pipe is set up. Each
// accepted write logs its line and reads back; out-of-range values are
// ignored with their line; malformed records change nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::Put;
using host::camera::Record;
using host::camera::Word;
using host::camera::testing::Discovering;
using host::camera::testing::PropertyRecord;

class PdafFilterHost : public host::camera::testing::ImageTest {
 protected:
  void Start() {
    ASSERT_TRUE(Boot(Discovering(0xC4, 0, 0x0405))) << error;
    ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(Logged("IMX405:IsAttached ID: 0x0405 ch 0"));
    ASSERT_TRUE(Logged("[Flow] IMAGEFLOW_INITED"));
  }
};

TEST_F(PdafFilterHost, ThePropertiesReachTheFilterLogTheirLinesAndReadBack) {
  Start();
  struct Set {
    uint32_t property, value;
    char const* line;
    uint32_t stored;  // the value read back
  } const sets[] = {
      {1920, 0, "PDAF: protocol(LOCAL)\n", 0},
      {1920, 7, "PDAF: protocol(value=0x00000007) ignored\n", 0},
      {1922, 1, "PDAF: engineImpl(NEON64)\n", 1},
      {1922, 2, "PDAF: engineImpl(value=0x00000002) ignored\n", 1},
      {1923, 0x30, "PDAF: logging(0x00000030)\n", 0x30},
      {1926, 3, "PDAF: recordedROIs(0x00000003)\n", 3},
      {1928, 12, "PDAF: histoIIRoverride(12)\n", 12},
      {1935, 5, "PDAF: setTest(value=5)\n", 5},
      {1937, 1, "PDAF: setIntent(VIDEO)\n", 1},
  };
  for (Set const& s : sets) {
    SCOPED_TRACE(s.line);
    EXPECT_EQ(WriteProperty(s.property, s.value), kCIspCmdStatusDone);
    EXPECT_TRUE(Logged(s.line));
    uint16_t status = 0;
    EXPECT_EQ(ReadProperty(s.property, &status), s.stored);
    EXPECT_EQ(status, kCIspCmdStatusDone);
  }
  // The channel's own settings: taken with their lines, but the filter
  // makes its channel only when the channel's stream is set up (its
  // capture's sensor description), so before that a read has no stored
  // value to answer.
  struct ChannelSet {
    uint32_t property, value;
    char const* line;
  } const channelSets[] = {
      {1925, 4, "PDAF: setMaxWorkload(ch=0, workload=4)\n"},
      {1931, 1, "PDAF: setAFEVerticalMode(ch=0, verticalMode=1)\n"},
      {1931, 2, "PDAF: setAFEVerticalMode(ch=0, verticalMode=2) ignored\n"},
      {1933, 0, "PDAF: setFocusMapCorrEnable(ch=0, value=0)\n"},
  };
  for (ChannelSet const& s : channelSets) {
    SCOPED_TRACE(s.line);
    EXPECT_EQ(WriteProperty(s.property, s.value), kCIspCmdStatusDone);
    EXPECT_TRUE(Logged(s.line));
    uint16_t status = 0;
    ReadProperty(s.property, &status);
    EXPECT_EQ(status, kCIspCmdStatusFailed);
  }
  struct Bad {
    char const* what;
    std::vector<uint8_t> record;
  } const malformed[] = {
      {"a write without its value", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 0, 1920, 1, 16)},
      {"a write without its property", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 0, 1920, 1, 12)},
      {"a write on a channel past the last", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 7, 1920, 1)},
      {"a read without its value", PropertyRecord(CISP_CMD_CH_PROPERTY_READ, 0, 1920, 0, 16)},
      {"a read on a channel past the last", PropertyRecord(CISP_CMD_CH_PROPERTY_READ, 7, 1920, 0)},
      {"a read of the id the filter skips", PropertyRecord(CISP_CMD_CH_PROPERTY_READ, 0, 1921, 0)},
  };
  for (Bad const& b : malformed) EXPECT_EQ(Status(b.record), kCIspCmdStatusFailed) << b.what;
  uint16_t status = 0;
  EXPECT_EQ(ReadProperty(1920, &status), 0u) << "the malformed writes changed nothing";
  EXPECT_EQ(status, kCIspCmdStatusDone);
  EXPECT_EQ(At("PDAF: protocol(TWO_WAY"), std::string::npos);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// A stream start on the IMX405's channel: the controller's processing-pipe
// set-up configures the filter's channel 0 with the capture's description
// of the chip's configuration (descriptor 4 and the unit decoded from the
// module's memory), which posts the channel's NO_DATA output towards the
// contrast focus ("CAF" under logging bit 5); the channel's own settings
// are then stored and read back.
TEST_F(PdafFilterHost, AStreamStartConfiguresTheChannelWithTheChipsDescription) {
  Start();
  ASSERT_EQ(WriteProperty(1923, 0x22), kCIspCmdStatusDone);  // the channel's decisions, the CAF summary
  constexpr uint32_t kMetaSize = 0x5000;
  for (std::vector<uint8_t> const& sized : host::camera::testing::FramePools(kMetaSize))
    ASSERT_EQ(Command(sized, 156).Status(), kCIspCmdStatusDone);
  uint32_t meta = 0, preview = 0;
  ASSERT_TRUE(host->Lend(0, 0x400, kMetaSize, &meta, &error)) << error;
  ASSERT_TRUE(host->Lend(1, 0x410, 4096, &preview, &error)) << error;
  std::vector<uint8_t> select = Record(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0);
  Put<uint32_t>(&select, 12, 6);
  ASSERT_EQ(Command(select, 16).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("PDAF:CH0 CAF #0000000 NO_DATA "));
  EXPECT_EQ(At("PDAF:CH0 SENSOR     Not found!"), std::string::npos);
  EXPECT_EQ(WriteProperty(1925, 6), kCIspCmdStatusDone);
  uint16_t status = 0;
  EXPECT_EQ(ReadProperty(1925, &status), 6u);
  EXPECT_EQ(status, kCIspCmdStatusDone);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

}  // namespace

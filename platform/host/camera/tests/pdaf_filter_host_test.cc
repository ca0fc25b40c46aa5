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

}  // namespace

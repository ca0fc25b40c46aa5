// Channel properties through the camera host driver on the newest
// generation's controller, each reaching the part of channel 0 that keeps
// it: the tone curve's ratio search, the frame history, the video flow's
// VIO output and the capture's wait for its sensor, and the MMU logger's
// log printed by a read. A property is written and read back
// where the part keeps it; records cut short are refused and change
// nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::testing::PropertyRecord;

class ChannelPropertiesHost : public host::camera::testing::ImageTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartImage({})); }
  // The status of a read or write record of `length` bytes.
  uint16_t Cut(uint16_t id, uint32_t property, uint32_t length) {
    return Command(PropertyRecord(id, 0, property, 0, length), length).Status();
  }
};

TEST_F(ChannelPropertiesHost, PropertiesReachTheirPartAndAreReadBack) {
  struct Case {
    char const* what;
    bool write;
    uint32_t property, value;  // written, or read back
    char const* line;          // logged by the part, or null
  } const cases[] = {
      {"the ratio search's lowest ratio, 2.0", true, 0xA21, 512, "TC: PropertyWrite served by"},
      {"its mode, with the exposure's EV-minus limits", true, 0xA60, 1, "AE: EVMinusMinMaxSet served by"},
      {"the ratio before any frame, 1.0", false, 0xA52, 256, "TC: PropertyRead served by"},
      {"an id the curve does not keep: the value handed in", false, 0xA07, 0, nullptr},
      {"the frame history's delayed output", true, 0xD00, 1, nullptr},
      {"read back", false, 0xD00, 1, "TM: PropertyRead served by"},
      {"its multi-pass wait", true, 0xD02, 3, nullptr},
      {"read back", false, 0xD02, 3, nullptr},
      {"its word 0xD03", true, 0xD03, 1, nullptr},
      {"read back", false, 0xD03, 1, nullptr},
      {"the video flow's VIO output suspended", true, 0x6090, 1, "CH = 0x0 PropertyWrite VIO set suspend: 1"},
      {"and bound again", true, 0x6090, 0, "IMF: BindVFlowOutputVio served by"},
      {"the wait for the sensor, answered at once: it is not booting", true, 0x6080, 0,
       "CIC: WaitDeviceReady(0, 0) served by"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.write) {
      EXPECT_EQ(WriteProperty(c.property, c.value), kCIspCmdStatusDone);
    } else {
      uint16_t status = 0;
      EXPECT_EQ(ReadProperty(c.property, &status), c.value);
      EXPECT_EQ(status, kCIspCmdStatusDone);
    }
    if (c.line) {
      EXPECT_TRUE(Logged(c.line));
    }
  }
  EXPECT_EQ(At("nothing serves it"), std::string::npos);
}

// A still of the frame at hand (0x506) before any frame has come: its
// flag word (all ones) marks a bracket, so the frame history takes the
// frames as they come and answers done.
TEST_F(ChannelPropertiesHost, TheSnapshotIsTheFrameHistorysAnswer) {
  EXPECT_EQ(WriteProperty(0x506, 0), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("TM: SnapShot served by"));
  EXPECT_TRUE(Logged("TM: ch=0: no frame in the history yet, the bracket's frames are captured as they come"));
}

// The MMU logger's log, printed by a read of 0x6000 (0x6001 with its quiet
// entries too); the value comes back as it was sent.
TEST_F(ChannelPropertiesHost, TheMMULogIsPrintedByARead) {
  for (uint32_t property : {0x6000u, 0x6001u}) {
    SCOPED_TRACE(property);
    uint16_t status = 0;
    EXPECT_EQ(ReadProperty(property, &status), 0u);
    EXPECT_EQ(status, kCIspCmdStatusDone);
  }
  EXPECT_TRUE(Logged("Wired: successful = "));
  EXPECT_EQ(At("no MMU logger"), std::string::npos);
}

// The lens driver's own properties reach channel 0's lens driver: the
// focus test script reads as not running and, with no script loaded,
// refuses to start (saying so); the stabiliser's mode switch and settle
// are taken.
TEST_F(ChannelPropertiesHost, TheLensDriversPropertiesReachTheChannelsDriver) {
  uint16_t status = 0;
  EXPECT_EQ(ReadProperty(0x730, &status), 0u);
  EXPECT_EQ(status, kCIspCmdStatusDone);
  EXPECT_NE(WriteProperty(0x730, 1), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("ERROR: no script loaded, cannot start."));
  EXPECT_EQ(WriteProperty(0x522, 8), kCIspCmdStatusDone);
  EXPECT_EQ(WriteProperty(0x523, 1), kCIspCmdStatusDone);
  EXPECT_EQ(At("nothing serves it"), std::string::npos);
  EXPECT_EQ(At("no lens driver"), std::string::npos);
}

TEST_F(ChannelPropertiesHost, RecordsCutShortAreRefused) {
  for (uint32_t property : {0xA21u, 0xA52u, 0xD02u, 0x730u}) {
    SCOPED_TRACE(property);
    EXPECT_EQ(Cut(CISP_CMD_CH_PROPERTY_WRITE, property, 19), kCIspCmdStatusFailed);
    EXPECT_EQ(Cut(CISP_CMD_CH_PROPERTY_READ, property, 16), kCIspCmdStatusFailed);
  }
  // Nothing was written: the ratio is still the filter's first.
  uint16_t status = 0;
  EXPECT_EQ(ReadProperty(0xA52, &status), 256u);
  EXPECT_EQ(status, kCIspCmdStatusDone);
  EXPECT_EQ(ReadProperty(0xD02, &status), 0u);
  EXPECT_EQ(status, kCIspCmdStatusDone);
}

}  // namespace

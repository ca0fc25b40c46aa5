// The tunable manager's channel properties (0xF00-0xF02, 0xFFF) through the
// camera host driver on the newest-generation controller: each is taken
// by the manager the image's board configuration made for its chip (the
// monitor started and aborted, the DMA selection this generation does not
// have logged, both dumps of the pipes shown). Malformed records
// (cut short, an unknown id, a channel past the last, a monitor delay past
// 16 bits) are refused with their line and change nothing.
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

class TunablePropertiesHost : public host::camera::testing::ImageTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartImage({}));
  }
};

TEST_F(TunablePropertiesHost, ThePropertiesAreTakenAndMalformedRecordsRefused) {
  struct Case {
    char const* what;
    uint32_t property, value, length;
    uint16_t channel, status;
    char const* line;  // logged by the write, or null
  } const cases[] = {
      {"monitor, counter 0 every 3 ticks", 0xF00, 3, 20, 0, kCIspCmdStatusDone, nullptr},
      {"monitor abort", 0xF01, 0, 20, 0, kCIspCmdStatusDone, nullptr},
      {"DMA selection", 0xF02, 5, 20, 1, kCIspCmdStatusDone, nullptr},
      {"DMA channels dump", 0xFFF, 0, 20, 0, kCIspCmdStatusDone, nullptr},
      {"registers dump", 0xFFF, 1, 20, 1, kCIspCmdStatusDone, nullptr},
      {"monitor record of 19 bytes", 0xF00, 3, 19, 0, kCIspCmdStatusFailed, nullptr},
      {"dump record of 16 bytes", 0xFFF, 1, 16, 0, kCIspCmdStatusFailed, nullptr},
      {"monitor on channel 7", 0xF00, 3, 20, 7, kCIspCmdStatusFailed, nullptr},
      {"dump on channel 0xFFFF", 0xFFF, 1, 20, 0xFFFF, kCIspCmdStatusFailed, nullptr},
      {"monitor delay past 16 bits", 0xF00, 0x10003, 20, 0, kCIspCmdStatusFailed,
       "perf monitor delay 0x10003 past 16 bits refused"},
      {"an id next to them", 0xF03, 1, 20, 0, kCIspCmdStatusFailed, "Unsupported property [0xf03]"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WriteProperty(c.property, c.value, c.length, c.channel), c.status);
    if (c.line) {
      EXPECT_TRUE(Logged(c.line));
    }
  }
  // Both dumps walk the default mode's table (the registers dump from its
  // first DMA window on), each ending with its count.
  size_t const first = At("DMA Chanels Enabled");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(At("0x78000: ", first), std::string::npos);
  EXPECT_NE(At("DMA Chanels Enabled", At("0x78000: ", first)), std::string::npos);
  EXPECT_TRUE(Logged("This function should be override in child class"));
  // The monitor was started (not refused) and nothing else reached it.
  EXPECT_EQ(At("perf monitor task"), std::string::npos);
  // The channel still answers.
  uint16_t status = 0;
  EXPECT_EQ(WriteProperty(0x9, 1), kCIspCmdStatusDone);
  EXPECT_EQ(ReadProperty(0x9, &status), 1u);
  EXPECT_EQ(status, kCIspCmdStatusDone);
}

}  // namespace

// The blur-measure filter's properties (group 0x6700) through the camera
// host driver. The graph makes the filter only for a channel whose module
// has a focus actuator, and only with boot argument 16's bit 4: board 196's
// channel 0, where the image's discovery finds the IMX405 (a module with
// focus) and the focus actuator on its bus, gives one.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::CameraOptions;
using host::camera::Word;
using host::camera::testing::Discovering;
using host::camera::testing::PropertyRecord;

class BlurFilterHost : public host::camera::testing::ImageTest {
 protected:
  // Board 196 with the IMX405 found on channel 0 (bus 0, where the image's
  // focus actuator is); `blur` sets boot argument 16's bit 4. The first
  // start after boot finds the module and sets the channel up with it;
  // `restart` stops the channel and starts it again.
  void Start(bool blur, bool restart = false) {
    CameraOptions o = Discovering(0xC4, 0, 0x0405);
    if (blur) {
      o.bootArgs.resize(17, 0);
      o.bootArgs[16] = 0x10;
    }
    ASSERT_TRUE(Boot(o)) << error;
    ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(Logged("IMX405:IsAttached ID: 0x0405 ch 0"));
    ASSERT_TRUE(Logged("[Flow] IMAGEFLOW_INITED"));
    if (!restart) return;
    ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
    ASSERT_EQ(Command(Word(CISP_CMD_START, 0x31), 12).Status(), kCIspCmdStatusDone);
  }
};

// With the boot argument the focus channel gets its blur filter: the three
// properties are set through the host, in the filter's task, and read back;
// a refused mode, an unknown property of the group, records cut short and a
// channel past the last change nothing.
TEST_F(BlurFilterHost, TheFocusChannelsBlurFilterTakesAndAnswersItsProperties) {
  Start(true);
  ASSERT_TRUE(Logged("CH0: ENABLING BLURM FILTER!"));
  // Its context lies in memory the host granted, tagged 'BLUR': the host
  // reads and writes it for the remote computation.
  EXPECT_TRUE(Logged("word 0x424c5552 -> ")) << "no shared context";
  struct Set {
    uint32_t property, value;
    char const* line;
  } const sets[] = {
      {0x6701, 1, "BlurM: set ISP_PROPERTY_BLURM_WRITE = 1"},
      {0x6702, 0x30, "BlurM: set ISP_PROPERTY_BLURM_LOG = 0x00000030"},
      {0x6703, 2, "BlurM: set ISP_PROPERTY_BLURM_RPC_MODE = 2"},
  };
  for (Set const& s : sets) {
    EXPECT_EQ(WriteProperty(s.property, s.value), kCIspCmdStatusDone) << std::hex << s.property;
    EXPECT_TRUE(Logged(s.line)) << s.line;
    uint16_t status = 0;
    EXPECT_EQ(ReadProperty(s.property, &status), s.value) << std::hex << s.property;
    EXPECT_EQ(status, kCIspCmdStatusDone) << std::hex << s.property;
  }
  EXPECT_TRUE(Logged("BlurM: get ISP_PROPERTY_BLURM_RPC_MODE = 2"));

  struct Bad {
    char const* what;
    std::vector<uint8_t> record;
  } const malformed[] = {
      {"a write without its value", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 0, 0x6701, 9, 16)},
      {"a write without its property", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 0, 0x6701, 9, 12)},
      {"a write on a channel past the last", PropertyRecord(CISP_CMD_CH_PROPERTY_WRITE, 7, 0x6701, 9)},
      {"a read without its value", PropertyRecord(CISP_CMD_CH_PROPERTY_READ, 0, 0x6701, 0, 16)},
      {"a read on a channel past the last", PropertyRecord(CISP_CMD_CH_PROPERTY_READ, 7, 0x6701, 0)},
  };
  for (Bad const& b : malformed) EXPECT_EQ(Status(b.record), kCIspCmdStatusFailed) << b.what;
  // A mode past 2 is refused by the filter and not taken; an unknown
  // property of the group is not taken either.
  WriteProperty(0x6703, 3);
  EXPECT_TRUE(Logged("property ISP_PROPERTY_BLURM_RPC_MODE not set"));
  WriteProperty(0x67FF, 5);
  uint16_t status = 0;
  EXPECT_EQ(ReadProperty(0x6703, &status), 2u);
  EXPECT_EQ(ReadProperty(0x6701, &status), 1u) << "the malformed writes changed nothing";
  EXPECT_EQ(At("BlurM: set ISP_PROPERTY_BLURM_WRITE = 9"), std::string::npos);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// A stop and a second start keep the filter: one made on each start, and
// its properties still taken.
TEST_F(BlurFilterHost, AStopAndASecondStartMakeTheFilterAgain) {
  Start(true, true);
  ASSERT_TRUE(ChannelsSetUp(2));
  size_t made = 0;
  {
    std::lock_guard lock(mutex);
    for (size_t at = 0; (at = transcript.find("CH0: ENABLING BLURM FILTER!", at)) != std::string::npos; ++at) ++made;
  }
  EXPECT_EQ(made, 2u) << "one filter on each start";
  EXPECT_EQ(WriteProperty(0x6701, 1), kCIspCmdStatusDone);
  uint16_t status = 0;
  EXPECT_EQ(ReadProperty(0x6701, &status), 1u);
  EXPECT_EQ(status, kCIspCmdStatusDone);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

// Without the boot argument the same channel has no blur filter: its
// properties reach nothing.
TEST_F(BlurFilterHost, WithoutTheBootArgumentNoBlurFilterIsMade) {
  Start(false);
  EXPECT_EQ(At("ENABLING BLURM FILTER"), std::string::npos);
  EXPECT_EQ(At("word 0x424c5552"), std::string::npos);  // no context asked for
  WriteProperty(0x6701, 4);
  uint16_t status = 0;
  ReadProperty(0x6701, &status);
  EXPECT_EQ(At("BlurM: "), std::string::npos);
  ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
}

}  // namespace

// Board 196's channel 0 with the IMX343 its capture finds on camera bus 0:
// the focus actuator found at the channel's start takes the calibration
// the chip's driver read from the module's memory (its infinity and macro
// codes with it), not the board's record of the module, whatever the
// memory holds; lens control keeps the module's position sensing when the
// memory carried its focus block.
#include <string>
#include <vector>

#include "image_fixture.h"

namespace {

using host::camera::CameraOptions;
using host::camera::Record;
using host::camera::Word;

class ModuleFocusHost : public host::camera::testing::ImageTest {};

TEST_F(ModuleFocusHost, TheActuatorTakesTheCalibrationTheModulesMemoryGives) {
  using Patch = CameraOptions::DiscoverySensor::MemoryPatch;
  struct Case {
    char const* what;
    std::vector<Patch> memory;
    char const* line;  // the calibration the actuator was given
    // Whether lens control keeps the module's position sensing: a memory
    // whose focus block was read gives the record a calibration version
    // (without the block the actuator refuses the record and stays in
    // open loop whatever lens control does).
    bool positionSensing;
  };
  char const* const kAsBuilt =
      "BackWide: focus calibration of channel 0 from the module's memory: infinity 1120, macro 1632, 2.7293 um a mA";
  Case const cases[] = {
      {"the module as built", {}, kAsBuilt, true},
      // The peak codes stored without the focus range's 1,024.
      {"other peak codes",
       {{104, {0x10, 0x00, 0x20, 0x01}}},
       "BackWide: focus calibration of channel 0 from the module's memory: infinity 1040, macro 1312, 2.7293 um a mA",
       true},
      // The focus block's revision not the layout's: the parser finds no
      // focus block, and the module's record has no sensitivity.
      {"no focus block",
       {{0x400, {0x00}}},
       "BackWide: focus calibration of channel 0 from the module's memory: infinity 1120, macro 1632, 0.0000 um a mA",
       false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CameraOptions o = host::camera::testing::Discovering(0xC4, 0, 0x0343);
    o.discoverySensors[0].memory = c.memory;
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
    ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
    EXPECT_TRUE(Logged(c.line));
    // Lens control takes the record at the START (the graph's set-up), long
    // before the channel's start is answered.
    if (c.positionSensing) { EXPECT_EQ(At("Disabling APS"), std::string::npos); }
    ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
    ASSERT_TRUE(ChannelStopped(0));
    ASSERT_EQ(Command(Word(CISP_CMD_STOP, 0), 12).Status(), kCIspCmdStatusDone);
    host.reset();
    transcript.clear();
  }
}

}  // namespace

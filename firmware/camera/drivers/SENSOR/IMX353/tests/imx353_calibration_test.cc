// The IMX353 offers every memory to the sectioned parser: on a supported
// board its module record comes from the memory's sections, elsewhere the
// sixth fixed layout's parser reads an indexed memory.
#include <cstring>
#include <string>

#include "calibration_image.h"
#include "camera/imx353.h"
#include "camera/nvm_parser_base.h"
#include "camera/nvm_parser_dual.h"
#include "camera/nvm_parser_fixed.h"
#include "link_sensor_rig.h"

namespace {

using fixtures::CalibrationImage;

class Imx353Calibration : public camera::testing::LinkSensorRig<CImageSensorIMX353> {
 protected:
  Imx353Calibration()
      : LinkSensorRig(0x0353, 2, CImageSensorIMX353::kAddress353, &CImageSensorIMX353::IsAttached) {}
  ~Imx353Calibration() override { CNVMParserDualCamera::BoardIdSet(0); }
};

// A revision-2 sectioned memory: build information (plant 11, lens code
// 0xA) and a format-2 colour section.
CalibrationImage Sectioned() {
  CalibrationImage m;
  m.Sectioned(2);
  m.U16(6, 0x40);
  m.BuildInfoH2(0x40, 2, 44, 1, 11, 0x30, 1, 0xA123);
  m.U16(8, 0x100);
  m.U8(0x100, 1);
  m.U16(0x102, 0x0400);
  m.U16(0x10E, 0x0100);
  return m;
}

TEST_F(Imx353Calibration, ASupportedBoardReadsTheSectionsAndAnotherTheFixedLayout) {
  Session([&](CSMBusController* smb) {
    CNVMParserDualCamera::BoardIdSet(164);
    sensor.Image(Sectioned().bytes);
    Found(smb, [&](CImageSensorIMX353& chip) {
      ASSERT_NE(chip.NvmSectionedParserGet(), nullptr);
      EXPECT_STREQ(chip.NvmSectionedParserGet()->Name(), "ICNVM");  // "SensorNVM" becomes "NVM"
      ASSERT_NE(chip.NvmParserGet(), nullptr);  // the fixed layout's, made all the same
      sCImageSensorInfo info{};
      chip.InfoGet(&info);
      EXPECT_EQ(info.module.integrator, 11);
      EXPECT_EQ(info.module.lens, 0xA);
      EXPECT_EQ(info.module.colorCal[2], 0x0400 * 8);  // A R/G
      uint16_t limits[2];
      std::memcpy(limits, info.module.driverWords + CNVMParserBase::kModuleAFLimitWord, sizeof limits);
      EXPECT_EQ(limits[0], 0x0500);  // project 44: +1024
      EXPECT_EQ(limits[1], 1024);
      sDistortionCalData d{};
      EXPECT_EQ(chip.DistortionCalDataGet(&d), 1u);
    });
    // Board 165: not supported; the fixed layout reads the same memory's
    // header words as block offsets and finds no build information there.
    CNVMParserDualCamera::BoardIdSet(165);
    Found(smb, [&](CImageSensorIMX353& chip) {
      EXPECT_EQ(chip.NvmSectionedParserGet(), nullptr);
      ASSERT_NE(chip.NvmParserGet(), nullptr);
      sCImageSensorInfo info{};
      chip.InfoGet(&info);
      EXPECT_NE(info.module.integrator, 11);
    });
  });
}

}  // namespace

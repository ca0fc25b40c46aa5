// The distortion driver's calibration intake and the host's distortion
// queries, on records a sectioned calibration memory gives: versions
// taken and refused, the slot a lens reads, the centres in pixels, the
// output size, the information words of both layouts, the extrinsic sign
// changes by version, and malformed queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calibration_image.h"
#include "camera/dist_drv.h"
#include "camera/distortion_queries.h"
#include "camera/nvm_parser_dual.h"
#include "capture.h"

namespace {

using fixtures::CalibrationImage;

constexpr size_t kDist = 0x100, kExt = 0x300;

// A project-44 module with a format-2 distortion section and an extrinsic
// section of `extVersion` (model 3: the values stay as stored).
CalibrationImage Module(uint8_t extVersion) {
  CalibrationImage m;
  m.Sectioned(2);
  m.U16(6, 0x40);
  m.BuildInfoH2(0x40, 2, 44, 0x10, 1, 0x30, 1);
  m.U16(26, kDist);
  m.U8(kDist, 1);
  m.F32(kDist + 11, 4.25f);   // efl
  m.F24(kDist + 15, 2.5f);    // radius
  m.F24(kDist + 18, 0.125f);  // dis_oc_x
  m.F24(kDist + 21, -0.25f);  // dis_oc_y
  m.F24(kDist + 24, 0.5f);    // oc_x
  m.F24(kDist + 27, -0.75f);  // oc_y
  m.F32(kDist + 118, -2.0f);  // baseInverseCoef[0]
  m.F16(kDist + 222 + 12, 35.0f);  // chartFocus[6], the calibration temperature
  m.F16(kDist + 437, 1.25f);  // pixel size
  m.U16(22, kExt);
  m.U8(kExt, extVersion);
  m.U8(kExt + 11, 3);
  float const pose[6] = {1.0f, 2.0f, 3.0f, 0.5f, 0.25f, 10.0f};
  for (size_t g : {size_t{12}, size_t{30}})
    for (size_t k = 0; k < 6; ++k) m.F24(kExt + g + 3 * k, pose[k] * (g == 30 ? -1.0f : 1.0f));
  return m;
}

struct ParserSource : CDistortionRecordSource {
  CNVMParserBase* parser = nullptr;
  uint32_t DistCalDataGet(sDistortionCalData* out) override { return parser->GetDistortionCalData(out); }
  uint32_t ExtBaseCalDataGet(sExtBaseCalData* out) override { return parser->GetExtBaseCalData(out); }
};

// A sensor that hands over a record it was given.
struct FixedSource : CDistortionRecordSource {
  bool hasDist = true, hasExt = true;
  sDistortionCalData dist{};
  sExtBaseCalData ext{};
  uint32_t DistCalDataGet(sDistortionCalData* out) override {
    if (!hasDist) return 1;
    *out = dist;
    return 0;
  }
  uint32_t ExtBaseCalDataGet(sExtBaseCalData* out) override {
    if (!hasExt) return 1;
    *out = ext;
    return 0;
  }
};

class DistDrv : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    CNVMParserDualCamera::BoardIdSet(164);
  }
  void TearDown() override { CNVMParserDualCamera::BoardIdSet(0); }
  std::unique_ptr<CNVMParserDualCamera> Parse(CalibrationImage const& m) {
    return std::unique_ptr<CNVMParserDualCamera>(static_cast<CNVMParserDualCamera*>(
        CNVMParserDualCamera::IsSupported("RearSensorNVMV2", nullptr, m.bytes.data(), m.bytes.size(), 0x337)));
  }
  static std::string Printed() { return yomble::testing::Captured(); }
};

TEST_F(DistDrv, BothRecordsOfASectionedMemoryReachTheDriver) {
  CalibrationImage m = Module(2);  // one extrinsic, in slot 1
  auto p = Parse(m);
  sDistortionCalData d;
  sExtBaseCalData e;
  ASSERT_EQ(p->GetDistortionCalData(&d), 0u);
  ASSERT_EQ(p->GetExtBaseCalData(&e), 0u);
  ASSERT_EQ(e.version, 0x9030u);
  CDistDrv drv("DistDrv", nullptr);
  // Lens 2 reads slot 1; lens 0 with configuration 0 reads slot 0, absent.
  EXPECT_EQ(drv.SetCalibrationData(2, &d, &e), 0u);
  yomble::testing::Clear();
  EXPECT_EQ(drv.SetCalibrationData(0, &d, &e), 0u);
  EXPECT_NE(Printed().find("Extrinsic missing from lens 0 calibration"), std::string::npos) << Printed();
  CDistDrv::Lens const* wide = drv.LensGet(2);
  CDistDrv::Lens const* pair = drv.LensGet(0);
  EXPECT_TRUE(wide->extrinsicValid);
  EXPECT_FALSE(pair->extrinsicValid);
  EXPECT_TRUE(pair->calibrated);
  EXPECT_DOUBLE_EQ(wide->pose[0], -1.0);
  EXPECT_DOUBLE_EQ(wide->pose[5], -10.0);
  // Version 0xC306: focal length at 4, pixel size at 428; centres in pixels
  // (mm / pitch + half the image); output size for a 4:3 image.
  EXPECT_DOUBLE_EQ(pair->efl, 4.25);
  EXPECT_DOUBLE_EQ(pair->pixelSizeUm, 1.25);
  EXPECT_DOUBLE_EQ(pair->opticalCentre[0], 0.5 / 0.00125 + 2016.0);
  EXPECT_DOUBLE_EQ(pair->distortionCentre[1], -0.25 / 0.00125 + 1512.0);
  EXPECT_EQ(pair->outputWidth, 672);
  EXPECT_EQ(pair->outputHeight, 480);
  // Configuration 1 and a 16:9 image: the second element, the 16:9 height.
  drv.ConfigIndexSet(1);
  drv.ImageSizeSet(0, 4032, 2268);
  EXPECT_EQ(drv.SetCalibrationData(0, &d, &e), 0u);
  EXPECT_EQ(pair->outputWidth, 1152);
  EXPECT_EQ(pair->outputHeight, 648);
  EXPECT_TRUE(pair->extrinsicValid);  // configuration 1 reads slot 1
}

TEST_F(DistDrv, VersionsTheDriverRefusesOrReadsWithDefaults) {
  CDistDrv drv("DistDrv", nullptr);
  sDistortionCalData d{};
  struct Case {
    uint32_t lens, version;
    bool null;
    uint32_t status;
    char const* line;
  } const cases[] = {
      {0, 0xC306, false, 0, "BAD NVM data for pixSize_um field, USING DEFAULTS"},
      {1, 0xC305, false, 0, "BAD NVM data for pixSize_um field"},
      {0, 0xC307, false, 1, "NVM Distortion data version unsupported - c307 please fix it!!!"},
      {0, 0, false, 1, "NVM Distortion data version unsupported - 0"},
      {0, 0xC306, true, 1, "Invalid NULL distorition calibration param"},
      {3, 0xC306, false, 1, "ERROR - unsupported lens type!"},
  };
  for (Case const& c : cases) {
    d.version = c.version;
    yomble::testing::Clear();
    EXPECT_EQ(drv.SetCalibrationData(c.lens, c.null ? nullptr : &d, nullptr), c.status) << c.line;
    EXPECT_NE(Printed().find(c.line), std::string::npos) << Printed();
  }
  // A refused record leaves the lens as it was.
  EXPECT_EQ(drv.LensGet(0)->version, 0xC306u);
  EXPECT_TRUE(drv.LensGet(0)->usingDefaults);
  EXPECT_EQ(drv.LensGet(3), nullptr);
}

// The intake's two warnings (a lens the driver has no place for, a
// two-slot extrinsic record without the lens's slot) print from debug
// level 20, with the warning prefix.
TEST_F(DistDrv, TheIntakeWarningsPrintFromLevelTwenty) {
  CDistDrv drv("DistDrv", nullptr);
  sDistortionCalData d{};
  d.version = 0xC306;
  sExtBaseCalData const e{};  // a per-slot version, no slot present
  for (int level : {19, 20}) {
    drv.DbgLevelSet(level);
    yomble::testing::Clear();
    EXPECT_EQ(drv.SetCalibrationData(3, &d, &e), 1u);
    EXPECT_EQ(drv.SetCalibrationData(0, &d, &e), 0u);
    EXPECT_FALSE(drv.LensGet(0)->extrinsicValid);
    bool const shown = level >= 20;
    EXPECT_EQ(Printed().find("WRN: ") != std::string::npos, shown) << level << Printed();
    EXPECT_EQ(Printed().find("DistDrv: ERROR - unsupported lens type!") != std::string::npos, shown) << level;
    EXPECT_EQ(Printed().find("DistDrv: SetCalibrationData: Extrinsic missing from lens 0 calibration") !=
                  std::string::npos,
              shown)
        << level;
  }
}

// The static record of a lens is an answer only once that lens has its
// distortion calibration: before, 1 with the pair's or the lens's line;
// a null output or a lens above 2 is refused with its line.
TEST_F(DistDrv, TheStaticRecordOfALensWithoutCalibrationIsNoAnswer) {
  CDistDrv drv("DistDrv", nullptr);
  double out[CDistDrv::kStaticCount];
  struct Case {
    uint32_t lens;
    bool null;
    char const* line;
  } const before[] = {
      {0, false, "DistDrv: GetDistortionStatic: None of pair calibration data set 0!"},
      {0, true, "DistDrv: GetDistortionStatic: NULL input!"},
      {3, false, "DistDrv: GetDistortionStatic: Unsupported lens type!"},
  };
  for (Case const& c : before) {
    yomble::testing::Clear();
    EXPECT_EQ(drv.GetDistortionStatic(c.lens, c.null ? nullptr : out), 1u) << c.line;
    EXPECT_NE(Printed().find(c.line), std::string::npos) << Printed();
  }
  sDistortionCalData d{};
  d.version = 0xC306;
  sExtBaseCalData e{};
  e.version = 0x9020;
  double const x = 5.0;  // the pose's translation x
  std::memcpy(reinterpret_cast<uint8_t*>(&e) + 4, &x, sizeof x);
  ASSERT_EQ(drv.SetCalibrationData(0, &d, &e), 0u);
  yomble::testing::Clear();
  EXPECT_EQ(drv.GetDistortionStatic(1, out), 1u);
  EXPECT_NE(Printed().find("DistDrv: GetDistortionStatic: Lens 1 cal data not set 0x3!"), std::string::npos)
      << Printed();
  yomble::testing::Clear();
  EXPECT_EQ(drv.GetDistortionStatic(0, out), 0u);
  EXPECT_EQ(Printed().find("GetDistortionStatic"), std::string::npos) << Printed();
  EXPECT_DOUBLE_EQ(out[0], 0xC306);
  EXPECT_DOUBLE_EQ(out[10], 5.0);
  EXPECT_DOUBLE_EQ(out[16], 1.0);
}

// A record without a pixel size: each lens keeps its own default pitch
// (1.0 um for lens 0, 1.4 um for lens 1 and the third camera), which its
// static record, its centres in pixels and the pair's pitch all use.
TEST_F(DistDrv, TheStaticRecordOfALensWithoutAPitchKeepsItsDefault) {
  CDistDrv drv("DistDrv", nullptr);
  sDistortionCalData d{};
  d.version = 0xC305;
  double const centreX = 0.7;  // mm, the first centre pair's x at +0x24
  std::memcpy(reinterpret_cast<uint8_t*>(&d) + 0x24, &centreX, sizeof centreX);
  for (uint32_t lens : {0u, 1u, 2u}) {
    double const pitchUm = lens == 0 ? 1.0 : 1.4;
    ASSERT_EQ(drv.SetCalibrationData(lens, &d, nullptr), 0u) << lens;
    double out[CDistDrv::kStaticCount];
    ASSERT_EQ(drv.GetDistortionStatic(lens, out), 0u) << lens;
    EXPECT_DOUBLE_EQ(out[2], pitchUm) << lens;
    EXPECT_DOUBLE_EQ(out[4], centreX / (pitchUm / 1000.0) + 2016.0) << lens;
    EXPECT_DOUBLE_EQ(drv.PairLensGet(lens == 0 ? 0 : 1)->pixelSize, pitchUm / 1000.0) << lens;
  }
}

TEST_F(DistDrv, InformationWordsOfBothLayouts) {
  CalibrationImage m = Module(3);
  auto p = Parse(m);
  ParserSource wideSensor;
  wideSensor.parser = p.get();
  FixedSource lensBody;
  lensBody.dist.version = 0xC305;
  lensBody.dist.efl = 6.5;
  lensBody.dist.oc_x = -0.0000015;
  lensBody.dist.base_inverse_order[0] = 0.25;
  lensBody.dist.calib_sensor_temp = 41.9;
  lensBody.dist.dynamic_order[6] = -3.0;  // byte 284: word 38
  CDistortionRecordSource* sensors[2] = {&wideSensor, &lensBody};
  CDistDrv drv("DistDrv", nullptr);
  sDistortionCalData d;
  ASSERT_EQ(p->GetDistortionCalData(&d), 0u);
  drv.SetCalibrationData(1, &d, nullptr);  // camera 0 is lens 1
  sCICCmdDistortionInfo info;
  std::memset(&info, 0x11, sizeof info);
  ASSERT_EQ(DistortionInfoGet(0, sensors, &drv, &info), 0u);
  EXPECT_EQ(info.word[0], 4250000);    // efl
  EXPECT_EQ(info.word[1], 2500000);    // radius
  EXPECT_EQ(info.word[2], 500000);     // oc_x
  EXPECT_EQ(info.word[3], -750000);    // oc_y
  EXPECT_EQ(info.word[4], 125000);     // dis_oc_x
  EXPECT_EQ(info.word[5], -250000);    // dis_oc_y
  EXPECT_EQ(info.word[6], 35);         // unscaled
  EXPECT_EQ(info.word[7], -2000000);   // baseInverseCoef[0] at 52
  // Words 39-50: lens 1's static 3 x 4 matrix, as the data query hands it.
  for (int k = 0; k < 12; ++k) EXPECT_EQ(info.word[39 + k], static_cast<int32_t>(drv.StaticMatrix(1)[k] * 1e6)) << k;
  std::memset(&info, 0x11, sizeof info);
  ASSERT_EQ(DistortionInfoGet(1, sensors, &drv, &info), 0u);
  EXPECT_EQ(info.word[0], 6500000);
  EXPECT_EQ(info.word[2], -1);         // -1.5 millionths, toward zero
  EXPECT_EQ(info.word[6], 41);
  EXPECT_EQ(info.word[7], 0x11111111);  // not written in this layout
  EXPECT_EQ(info.word[8], 250000);
  EXPECT_EQ(info.word[38], -3000000);
  // Lens 0's static matrix is the identity.
  for (int k = 0; k < 12; ++k) EXPECT_EQ(info.word[39 + k], k % 5 == 0 && k < 11 ? 1000000 : 0) << k;
}

TEST_F(DistDrv, ExtrinsicSignsForTheHostByVersion) {
  struct Case {
    uint32_t version;
    bool twoSlots, singles;
  } const cases[] = {{0x9030, true, false}, {0x9020, false, false}, {0x6550, false, false},
                     {0xC300, false, false}, {0xC400, false, true}};
  for (Case const& c : cases) {
    sExtBaseCalData e{};
    e.version = c.version;
    auto* r = reinterpret_cast<uint8_t*>(&e);
    auto putD = [&](size_t at, double v) { std::memcpy(r + at, &v, 8); };
    auto putF = [&](size_t at, float v) { std::memcpy(r + at, &v, 4); };
    auto getD = [&](size_t at) { double v; std::memcpy(&v, r + at, 8); return v; };
    auto getF = [&](size_t at) { float v; std::memcpy(&v, r + at, 4); return v; };
    if (c.singles) {
      for (size_t k = 0; k < 6; ++k) putF(4 + 4 * k, static_cast<float>(k + 1));
    } else {
      for (size_t k = 0; k < 12; ++k) putD(4 + 8 * k, static_cast<double>(k + 1));
    }
    ExtrinsicForHost(e);
    SCOPED_TRACE(c.version);
    if (c.singles) {
      float const want[6] = {-1, -2, 3, -4, -5, 6};
      for (size_t k = 0; k < 6; ++k) EXPECT_EQ(getF(4 + 4 * k), want[k]);
    } else if (c.twoSlots) {
      // transX, transY, rotX, rotY of both slots; transZ and rotZ kept.
      double const want[12] = {-1, -2, -3, -4, 5, 6, -7, -8, -9, -10, 11, 12};
      for (size_t k = 0; k < 12; ++k) EXPECT_EQ(getD(4 + 8 * k), want[k]);
    } else {
      double const want[7] = {-1, -2, 3, -4, -5, 6, 7};
      for (size_t k = 0; k < 7; ++k) EXPECT_EQ(getD(4 + 8 * k), want[k]);
    }
  }
}

TEST_F(DistDrv, DataQueryThroughTheParserWithTheHostsSigns) {
  CalibrationImage m = Module(3);  // both slots
  auto p = Parse(m);
  ParserSource s;
  s.parser = p.get();
  CDistortionRecordSource* sensors[2] = {&s, nullptr};
  CDistDrv drv("DistDrv", nullptr);
  std::vector<uint8_t> cal(1764, 0xEE), ext(384, 0xEE), params(2204, 0xEE);
  sCICCmdDistortionData const out{cal.data(), cal.size(), ext.data(), ext.size(), params.data(), params.size()};
  ASSERT_EQ(DistortionDataGet(0, sensors, &drv, &out), 0u);
  sExtBaseCalData e;
  std::memcpy(&e, ext.data(), sizeof e);
  EXPECT_EQ(e.version, 0x9030u);
  EXPECT_DOUBLE_EQ(+e.slots.transX[0], -1.0);
  EXPECT_DOUBLE_EQ(+e.slots.transX[1], 1.0);  // stored -1, negated
  EXPECT_DOUBLE_EQ(+e.slots.transZ[0], 3.0);
  EXPECT_DOUBLE_EQ(+e.slots.rotY[0], -0.25);
  EXPECT_DOUBLE_EQ(+e.slots.rotZ[1], -10.0);
  uint32_t version;
  std::memcpy(&version, cal.data(), 4);
  EXPECT_EQ(version, 0xC306u);
  EXPECT_EQ(params[0], 0);
  EXPECT_EQ(params[2203], 0);
}

TEST_F(DistDrv, MalformedQueriesWriteNothing) {
  FixedSource sensor;
  sensor.dist.version = 0xC305;
  FixedSource noRecord;
  noRecord.hasDist = false;
  FixedSource noExtrinsic;
  noExtrinsic.dist.version = 0xC305;
  noExtrinsic.hasExt = false;
  CDistDrv drv("DistDrv", nullptr);
  std::vector<uint8_t> cal(1764, 0xEE), ext(384, 0xEE), params(2204, 0xEE);
  struct Case {
    char const* what;
    uint32_t camera;
    CDistortionRecordSource* sensor;
    bool driver;
    size_t calSize, extSize, paramsSize;
    bool nullArea;
    uint32_t status;
  } const cases[] = {
      {"camera 2", 2, &sensor, true, 1764, 384, 2204, false, 1},
      {"camera 0xFFFFFFFF", 0xFFFFFFFFu, &sensor, true, 1764, 384, 2204, false, 1},
      {"no sensor", 0, nullptr, true, 1764, 384, 2204, false, 1},
      {"no driver", 0, &sensor, false, 1764, 384, 2204, false, 1},
      {"calibration area short", 0, &sensor, true, 1763, 384, 2204, false, 1},
      {"extrinsic area short", 0, &sensor, true, 1764, 383, 2204, false, 1},
      {"parameter area short", 0, &sensor, true, 1764, 384, 100, false, 1},
      {"an area missing", 0, &sensor, true, 1764, 384, 2204, true, 1},
      {"no distortion record", 0, &noRecord, true, 1764, 384, 2204, false, 1},
  };
  for (Case const& c : cases) {
    std::fill(cal.begin(), cal.end(), 0xEE);
    std::fill(ext.begin(), ext.end(), 0xEE);
    CDistortionRecordSource* sensors[2] = {c.sensor, c.sensor};
    sCICCmdDistortionData const out{cal.data(),  c.calSize, c.nullArea ? nullptr : ext.data(), c.extSize,
                                    params.data(), c.paramsSize};
    EXPECT_EQ(DistortionDataGet(c.camera, sensors, c.driver ? &drv : nullptr, &out), c.status) << c.what;
    EXPECT_EQ(cal[0], 0xEE) << c.what;
    EXPECT_EQ(ext[0], 0xEE) << c.what;
    sCICCmdDistortionInfo info;
    std::memset(&info, 0x22, sizeof info);
    if (c.calSize == 1764 && !c.nullArea && c.paramsSize == 2204 && c.extSize == 384) {
      EXPECT_EQ(DistortionInfoGet(c.camera, sensors, c.driver ? &drv : nullptr, &info), 1u) << c.what;
    }
    EXPECT_EQ(info.word[0], 0x22222222) << c.what;
  }
  CDistortionRecordSource* sensors[2] = {&sensor, &sensor};
  EXPECT_EQ(DistortionDataGet(0, sensors, &drv, nullptr), 1u);
  EXPECT_EQ(DistortionInfoGet(0, sensors, &drv, nullptr), 1u);
  EXPECT_EQ(DistortionInfoGet(0, nullptr, &drv, nullptr), 1u);
  // A sensor without an extrinsic record: that area is cleared.
  CDistortionRecordSource* partial[2] = {&noExtrinsic, nullptr};
  sCICCmdDistortionData const out{cal.data(), 1764, ext.data(), 384, params.data(), 2204};
  EXPECT_EQ(DistortionDataGet(0, partial, &drv, &out), 0u);
  EXPECT_EQ(std::count(ext.begin(), ext.end(), 0), 384);
}

// The pair a distortion camera serves as lens 0 or lens 1 (pair 0: camera 1
// and camera 0; pair 1: camera 0 and camera 2), with and without a driver
// for that pair, and the channel map through the multi-driver.
TEST_F(DistDrv, TheMultiDriverFindsThePairOfACameraAndLens) {
  CDistMultiDrv multi("DistMultiDrv", nullptr);
  CDistDrv pair0("DistDrv", nullptr);
  multi.PairDriverSet(0, &pair0);
  multi.PairDriverSet(2, &pair0);  // no third pair: ignored
  EXPECT_EQ(multi.PairDriverGet(2), nullptr);
  struct Case {
    uint32_t camera, lens;
    bool calibrated;
    uint32_t want;
  } const cases[] = {
      {1, 0, false, 0},          {0, 1, false, 0},          {0, 0, false, 1},
      {2, 1, false, 1},          {1, 0, true, 0},           {0, 1, true, 0},
      {0, 0, true, 0x7FFFFFFF},  // pair 1 has no driver
      {2, 1, true, 0x7FFFFFFF},  {1, 1, false, 0x7FFFFFFF}, {2, 0, false, 0x7FFFFFFF},
      {3, 0, false, 0x7FFFFFFF}, {3, 1, false, 0x7FFFFFFF}, {0xFFFFFFFF, 0, false, 0x7FFFFFFF},
  };
  for (Case const& c : cases)
    EXPECT_EQ(multi.GetFirstPairByCamLensType(c.camera, c.lens, c.calibrated), c.want)
        << c.camera << " " << c.lens << " " << c.calibrated;
  EXPECT_EQ(Printed().find("Invalid distorition lens type"), std::string::npos);
  for (uint32_t lens : {2u, 0xFFFFFFFFu}) {
    yomble::testing::Clear();
    EXPECT_EQ(multi.GetFirstPairByCamLensType(1, lens, false), 0x7FFFFFFFu) << lens;
    EXPECT_NE(Printed().find("DistMultiDrv: Invalid distorition lens type " + std::to_string(lens) + "."),
              std::string::npos)
        << Printed();
  }
  uint32_t const channels[] = {0, 1, 2, 3, 4, 5, 6};
  uint32_t const cameras[] = {0, 1, 0x7FFFFFFF, 0x7FFFFFFF, 2, 3, 0x7FFFFFFF};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(CDistMultiDrv::ChannelToDistCamIdx(channels[k]), cameras[k]) << k;
}

}  // namespace

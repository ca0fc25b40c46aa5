// The distortion driver's pair computations on hand-made records: the
// correction tables against the polynomial worked by hand, the static
// tables' hand-over to algorithm control, the radius samples, the fixed
// windows by aspect, and the crop windows (not ready, debug, pair 0 with
// its de-noise, pair 1 through a zoom), with malformed requests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "camera/dist_drv.h"
#include "camera/motion_service.h"
#include "camera/distortion_queries.h"
#include "capture.h"

namespace {

// A record of version 0xC305: focal length `focalMm`, maximum radius
// `radiusMm`, pixel size `pixelUm`, centres 0 mm, coefficient 1 with
// offset `c1` and slope `s1`, coefficient 3 with offset `c3`.
sDistortionCalData Record(double focalMm, double radiusMm, double pixelUm, double c1, double s1, double c3 = 0) {
  sDistortionCalData d{};
  auto* r = reinterpret_cast<uint8_t*>(&d);
  uint32_t const version = 0xC305;
  std::memcpy(r, &version, 4);
  std::memcpy(r + 0x14, &focalMm, 8);
  std::memcpy(r + 0x1C, &radiusMm, 8);
  std::memcpy(r + 0x6B4, &pixelUm, 8);
  std::memcpy(r + 0x124, &c1, 8);
  std::memcpy(r + 0x164, &s1, 8);
  std::memcpy(r + 0x124 + 16, &c3, 8);
  return d;
}

void CropWindows(sDistortionCalData& d, uint32_t pair, uint16_t w, uint16_t h43, uint16_t hWide) {
  auto* r = reinterpret_cast<uint8_t*>(&d);
  uint16_t const v[3] = {w, h43, hWide};
  for (uint32_t k = 0; k < 3; ++k) std::memcpy(r + 0x6CE + 2 * pair + 4 * k, &v[k], 2);
}

// An extrinsic record of version 0x9020 with zero pose: identity rotation,
// no translation.
sExtBaseCalData Identity() {
  sExtBaseCalData e{};
  e.version = 0x9020;
  return e;
}

class DistPair : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  static std::string Printed() { return yomble::testing::Captured(); }

  // Both lenses calibrated alike, both sensors 4000 x 3000.
  static void Complete(CDistDrv& drv, sDistortionCalData const& d, bool image = true) {
    sExtBaseCalData const e = Identity();
    drv.SetCalibrationData(0, &d, &e);
    drv.SetCalibrationData(1, &d, &e);
    drv.SetSensorSize(0, 4000, 3000);
    drv.SetSensorSize(1, 4000, 3000);
    if (image) {
      drv.SetImageSize(0, 1440, 1080);
      drv.SetImageSize(1, 4000, 3000);
    }
  }
};

// The table worked from the coefficients: centre (2000, 1500), radius to
// the far corner 2500, samples 16 i pixels, calibrated radius 3000 pixels;
// entries saturate at the 16-bit limits.
TEST_F(DistPair, TablesFollowThePolynomialAtTheRequestedFocus) {
  struct Case {
    double c1, s1, c3;
    int32_t focus;
  } const cases[] = {
      {0, 0, 0, 0},           // no distortion: all zero
      {2.0, 0, 0, 0},         // 2 % at u = 1 mm^2
      {2.0, 1.0, 0, 128000},  // the focus adds half the slope: 2.5 %
      {-1.5, 0, 0.25, 0},     // a barrel term and a cubic one
  };
  for (Case const& c : cases) {
    CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
    Complete(drv, Record(4.0, 3.0, 1.0, c.c1, c.s1, c.c3));
    int16_t table[kDistTableEntries];
    uint32_t maxRadius = 0;
    ASSERT_EQ(drv.GetGDCMemTable(table, 0, c.focus, &maxRadius, false), 0);
    EXPECT_EQ(maxRadius, 2500u);
    double const c1 = c.c1 + c.s1 * c.focus / 256000.0;
    for (uint32_t i = 0; i < kDistTableEntries; ++i) {
      double const rho = std::fmin(2500.0, std::fmin(16.0 * i, 3000.0));
      double const u = (0.001 * rho) * (0.001 * rho);
      double const d = c1 * u + c.c3 * u * u * u;
      double const want = std::fmax(-32768, std::fmin(32767, std::round(rho * (1 / (d / 100 + 1) - 1) * 256)));
      ASSERT_EQ(table[i], int16_t(want)) << "entry " << i << " c1 " << c.c1;
      if (c.c1 == 0 && c.c3 == 0) {
        ASSERT_EQ(table[i], 0);
      }
    }
  }
}

TEST_F(DistPair, TableRequestsBeforeTheDataIsCompleteOrMalformedAreRefused) {
  CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
  int16_t table[kDistTableEntries] = {};
  uint32_t maxRadius = 7;
  EXPECT_EQ(drv.GetGDCMemTable(table, 0, 0, &maxRadius, false), -1);
  EXPECT_NE(Printed().find("ERROR - data not ready or null input."), std::string::npos);
  EXPECT_EQ(drv.GetStaticGDCMemTable(table, 0, &maxRadius), -1);
  EXPECT_EQ(maxRadius, 7u);
  Complete(drv, Record(4.0, 3.0, 1.0, 2.0, 0));
  yomble::testing::Clear();
  EXPECT_EQ(drv.GetGDCMemTable(table, 2, 0, &maxRadius, false), -2);
  EXPECT_NE(Printed().find("ERROR - invalid lens type 2."), std::string::npos);
  EXPECT_EQ(drv.GetGDCMemTable(nullptr, 0, 0, &maxRadius, false), -1);
  EXPECT_EQ(drv.GetGDCMemTable(table, 0x7FFFFFFF, 0, nullptr, true), -2);
  EXPECT_EQ(drv.GetStaticGDCMemTable(nullptr, 0, &maxRadius), -2);
  EXPECT_EQ(drv.GetStaticGDCMemTable(table, 2, &maxRadius), -2);
  EXPECT_EQ(drv.GetGDCMemTable(table, 1, 0, nullptr, true), 0);  // no radius wanted
}

TEST_F(DistPair, StaticTablesAreHandedOverOncePerNewImageSize) {
  CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
  sDistortionCalData const d = Record(4.0, 3.0, 1.0, 2.0, 0.5);
  Complete(drv, d, false);
  drv.SetImageSize(0, 1440, 1080);  // no image size yet: no tables
  EXPECT_FALSE(drv.NewStaticGDCTable(0));
  EXPECT_FALSE(drv.NewStaticGDCTable(1));
  // The image size completes the data: both tables at the calibrated focus.
  drv.SetImageSize(1, 4000, 3000);
  EXPECT_TRUE(drv.NewStaticGDCTable(0));
  EXPECT_TRUE(drv.NewStaticGDCTable(1));
  EXPECT_FALSE(drv.NewStaticGDCTable(2));
  EXPECT_EQ(drv.Flags() & CDistDrv::kImageSizeChanged, 0);
  // f = 4 mm: 4000 / 996 * 256000, truncated.
  EXPECT_EQ(drv.PairLensGet(0)->calibratedFocus, int32_t(4.0 * 1000 / 996.0 * 256000));
  for (uint32_t lens : {0u, 1u}) {
    int16_t got[kDistTableEntries], want[kDistTableEntries];
    uint32_t gotR = 0, wantR = 0;
    ASSERT_EQ(drv.GetStaticGDCMemTable(got, lens, &gotR), 0);
    ASSERT_EQ(drv.GetGDCMemTable(want, lens, drv.PairLensGet(lens)->calibratedFocus, &wantR, false), 0);
    EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << "lens " << lens;
    EXPECT_EQ(gotR, wantR);
  }
  drv.StaticGDCTableDone(0);
  EXPECT_FALSE(drv.NewStaticGDCTable(0));
  EXPECT_TRUE(drv.NewStaticGDCTable(1));
  drv.StaticGDCTableDone(1);
  drv.StaticGDCTableDone(9);  // no such lens: nothing changes
  EXPECT_FALSE(drv.NewStaticGDCTable(1));
  // The same output size again hands nothing over; a new one does.
  drv.SetImageSize(0, 1440, 1080);
  EXPECT_FALSE(drv.NewStaticGDCTable(0));
  drv.SetImageSize(0, 1920, 1080);
  EXPECT_TRUE(drv.NewStaticGDCTable(0));
  EXPECT_TRUE(drv.NewStaticGDCTable(1));
  // A new sensor size of lens 1: its table follows the new centre.
  drv.StaticGDCTableDone(0);
  drv.StaticGDCTableDone(1);
  drv.SetSensorSize(1, 2000, 1500);
  EXPECT_TRUE(drv.NewStaticGDCTable(1));
  uint32_t r = 0;
  int16_t table[kDistTableEntries];
  ASSERT_EQ(drv.GetStaticGDCMemTable(table, 1, &r), 0);
  EXPECT_EQ(r, 1250u);  // from (1000, 750) to (2000, 1500)
}

// The calibrated focus (image distance at 1 m) from focal lengths the
// module's memory may hold: one too close to 1 m for 32 bits is held at
// the top, one that is not a number (or makes none) gives 0, and the
// static tables are made from what was kept.
TEST_F(DistPair, TheCalibratedFocusIsHeldToItsRange) {
  double const inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double focalMm;
    int32_t want;
  } const cases[] = {
      {4.0, int32_t(4.0 * 1000 / 996.0 * 256000)},
      {-4.0, int32_t(-4.0 * 1000 / 1004.0 * 256000)},
      {999.9999, INT32_MAX},
      {1000.0, 0},
      {inf, 0},
      {-inf, 0},
      {nan, 0},
  };
  for (Case const& c : cases) {
    CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
    Complete(drv, Record(c.focalMm, 3.0, 1.0, 2.0, 0.5));
    EXPECT_EQ(drv.PairLensGet(0)->calibratedFocus, c.want) << c.focalMm;
    int16_t table[kDistTableEntries];
    uint32_t maxRadius = 0;
    EXPECT_EQ(drv.GetStaticGDCMemTable(table, 0, &maxRadius), 0) << c.focalMm;
    EXPECT_EQ(maxRadius, 2500u) << c.focalMm;
  }
}

TEST_F(DistPair, TheImageSizeSetsTheScaleAndTheRadiusSamples) {
  struct Case {
    uint16_t width, height;
    double limit;
    bool refused;
  } const cases[] = {
      {1600, 1200, 1020, false},  // half diagonal 1000
      {3000, 2000, 2040, false},  // 1802
      {4000, 3000, 4080, false},  // 2500
      {8000, 6000, 4080, true},   // 5000: not supported, R kept
  };
  for (Case const& c : cases) {
    yomble::testing::Clear();
    CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
    drv.DbgLevelSet(10);
    Complete(drv, Record(4.0, 3.0, 1.0, 0, 0), false);
    drv.SetImageSize(1, c.width, c.height);
    EXPECT_DOUBLE_EQ(drv.RadiusLimit(), c.limit) << c.width;
    EXPECT_DOUBLE_EQ(drv.PairLensGet(0)->scale, 4000.0 / c.width);
    EXPECT_DOUBLE_EQ(drv.PairLensGet(1)->scale, 4000.0 / c.width);
    EXPECT_EQ(Printed().find("Not supported size radius") != std::string::npos, c.refused) << Printed();
  }
}

TEST_F(DistPair, FixedWindowsFollowTheOutputAspectAndTheRecords) {
  CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
  drv.SetImageSize(0, 1400, 1000);  // aspect exactly 1.4: the 4:3 heights
  EXPECT_EQ(drv.Windows().height[0], 512u);
  EXPECT_EQ(drv.Windows().height[1], 480u);
  drv.UpdateOutputSize(1.41);
  EXPECT_EQ(drv.Windows().height[0], 400u);
  EXPECT_EQ(drv.Windows().height[1], 360u);
  // Both records with windows for the pair: window 0 from lens 1's record.
  sDistortionCalData src = Record(4.0, 3.0, 1.0, 0, 0), dst = src;
  CropWindows(src, 0, 600, 450, 338);
  CropWindows(dst, 0, 700, 525, 394);
  CropWindows(dst, 1, 1, 1, 1);  // the other pair's: not read
  drv.SetCalibrationData(0, &src, nullptr);
  drv.SetCalibrationData(1, &dst, nullptr);
  struct Case {
    double aspect;
    uint32_t w0, h0, w1, h1;
  } const cases[] = {{1.333, 700, 525, 600, 450}, {1.4, 700, 525, 600, 450}, {1.78, 700, 394, 600, 338}};
  for (Case const& c : cases) {
    drv.UpdateOutputSize(c.aspect);
    EXPECT_EQ(drv.Windows().width[0], c.w0);
    EXPECT_EQ(drv.Windows().height[0], c.h0) << c.aspect;
    EXPECT_EQ(drv.Windows().width[1], c.w1);
    EXPECT_EQ(drv.Windows().height[1], c.h1) << c.aspect;
  }
  // An unknown board keeps its windows and says so.
  yomble::testing::Clear();
  CDistDrv other("DistDrv", nullptr, 0, 0x01);
  EXPECT_NE(Printed().find("Unsurpported platform 1! Please update the OUTPUT WINDOW CONFIG."), std::string::npos);
}

// Records of the other layouts: 0xC306 (focal length at +4, radius at
// +0xC, pixel size at +0x1AC, coefficient offsets from +0x34, here
// coefficient 0 at 5 %) and 0xC401 (taken as a known version). The
// 0xC306 table is the coefficient 0's alone: -(1 - 1/1.05) of each radius.
TEST_F(DistPair, TheOtherRecordLayouts) {
  sDistortionCalData d{};
  auto* r = reinterpret_cast<uint8_t*>(&d);
  uint32_t const version = 0xC306;
  double const focal = 4.0, radius = 3.0, pixel = 1.0, c0 = 5.0;
  std::memcpy(r, &version, 4);
  std::memcpy(r + 4, &focal, 8);
  std::memcpy(r + 0xC, &radius, 8);
  std::memcpy(r + 0x1AC, &pixel, 8);
  std::memcpy(r + 0x34, &c0, 8);
  CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
  Complete(drv, d);
  int16_t table[256];
  uint32_t maxRadius = 0;
  ASSERT_EQ(drv.GetGDCMemTable(table, 0, 0, &maxRadius, false), 0);
  sDistLens lens{};
  lens.coefficients[0] = 5;
  lens.cx = drv.PairLensGet(0)->centre[0], lens.cy = drv.PairLensGet(0)->centre[1];
  lens.sensorWidth = 4000, lens.sensorHeight = 3000;
  lens.scale = 1, lens.pixelSize = 0.001, lens.maxCalRadius = 3.0, lens.radiusLimit = 4080;
  int16_t want[256];
  DistComputeGdcTable(lens, want, nullptr);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], want[i]) << i;
  EXPECT_LT(table[255], -30000);

  sDistortionCalData e{};
  uint32_t const v401 = 0xC401;
  std::memcpy(&e, &v401, 4);
  CDistDrv other("DistDrv", nullptr, 0, 0x2C);
  EXPECT_EQ(other.SetCalibrationData(0, &e, nullptr), 0u);
}

// Without an output size the records' windows are taken for 4:3 (an
// aspect of 1.333).
TEST_F(DistPair, WithoutAnOutputSizeTheRecordsWindowsAreFourByThree) {
  CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
  sDistortionCalData src = Record(4.0, 3.0, 1.0, 0, 0), dst = src;
  CropWindows(src, 0, 600, 450, 338);
  CropWindows(dst, 0, 700, 525, 394);
  drv.SetCalibrationData(0, &src, nullptr);
  drv.SetCalibrationData(1, &dst, nullptr);
  EXPECT_EQ(drv.Windows().height[0], 525u);
  EXPECT_EQ(drv.Windows().height[1], 450u);
}

// The debug commands: 0 turns the start row's de-noise off and on with
// its line; 1 prints the extrinsic matrix (identity here), the lenses'
// sizes and centres, and the extrinsic values with the coefficient blocks.
TEST_F(DistPair, TheDebugCommands) {
  CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
  Complete(drv, Record(4.0, 3.0, 1.0, 2.0, 0));
  yomble::testing::Clear();
  EXPECT_EQ(drv.SpecialFn(0, 0, 0, 0), 0u);
  EXPECT_NE(Printed().find("bCropWinDeNoise : 0\n"), std::string::npos);
  EXPECT_EQ(drv.SpecialFn(0, 1, 0, 0), 0u);
  EXPECT_NE(Printed().find("bCropWinDeNoise : 1\n"), std::string::npos);
  yomble::testing::Clear();
  drv.SpecialFn(1, 0, 0, 0);
  EXPECT_NE(Printed().find("rMat:    1.000000, 0.000000, 0.000000\n"), std::string::npos) << Printed();
  EXPECT_NE(Printed().find("tVec:    0.000000, 0.000000, 0.000000\n"), std::string::npos);
  yomble::testing::Clear();
  drv.SpecialFn(1, 1, 0, 0);
  EXPECT_NE(Printed().find("src:    4000, 3000, 0.001000\n"), std::string::npos) << Printed();
  EXPECT_NE(Printed().find("dst:    4000, 3000, 0.001000\n"), std::string::npos);
  EXPECT_NE(Printed().find("src:    2000.000000, 1500.000000, 4000.000000\n\n"), std::string::npos);
  yomble::testing::Clear();
  drv.SpecialFn(1, 2, 0, 0);
  EXPECT_NE(Printed().find("ext:    0.000000, 0.000000, 0.000000\n"), std::string::npos) << Printed();
  EXPECT_NE(Printed().find("src:    0.000000, 2.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000\n\n"),
            std::string::npos);
}

// The self-test (command 12) sets both sensors to 4032 x 3024. Zero
// coefficients give tables of zeros; the crop window of the identity pair
// of equal lenses is centred on (2016, 1512): 4031 wide and, with window 0
// (640 x 512) over window 1 (640 x 480), round(3023 * 511 / 479) = 3225
// high, so rows floor(1512 -+ 1612.5) = -101 to 3124 and columns 0 to 4031.
TEST_F(DistPair, TheSelfTestPrintsTablesAndCropWindows) {
  CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
  // Before any calibration: the headers, no table, status 1.
  yomble::testing::Clear();
  EXPECT_EQ(drv.SpecialFn(12, 10, 0, 0), 1u);
  EXPECT_NE(Printed().find("SRC GDM Mem Table:\n"), std::string::npos) << Printed();
  EXPECT_NE(Printed().find("DST GDM Mem Table:\n"), std::string::npos);
  EXPECT_NE(Printed().find("ERROR - data not ready or null input."), std::string::npos);
  EXPECT_EQ(Printed().find("#000:"), std::string::npos);

  Complete(drv, Record(4.0, 3.0, 1.0, 0, 0));
  yomble::testing::Clear();
  EXPECT_EQ(drv.SpecialFn(12, 10, 1000, 2000), 0u);
  std::string const zeros = "#000:    0000, 0000, 0000, 0000, 0000, 0000, 0000, 0000\n";
  std::string const printed = Printed();
  size_t const src = printed.find("SRC GDM Mem Table:\n"), dst = printed.find("DST GDM Mem Table:\n");
  ASSERT_NE(src, std::string::npos);
  ASSERT_NE(dst, std::string::npos);
  EXPECT_EQ(printed.compare(src + 19, zeros.size(), zeros), 0) << printed;
  EXPECT_NE(printed.find("#248:    0000, 0000, 0000, 0000, 0000, 0000, 0000, 0000\n"), std::string::npos);
  size_t lines = 0;
  for (size_t at = printed.find('#'); at != std::string::npos; at = printed.find('#', at + 1)) ++lines;
  EXPECT_EQ(lines, 64u);
  EXPECT_EQ(drv.PairLensGet(0)->sensorWidth, 4032u);
  EXPECT_EQ(drv.PairLensGet(1)->sensorHeight, 3024u);
  EXPECT_EQ(drv.OutputWidth(), 1440u);

  for (unsigned long long sub : {1ull, 0ull}) {
    yomble::testing::Clear();
    EXPECT_EQ(drv.SpecialFn(12, sub, 0, 0), 0u);
    EXPECT_NE(Printed().find("GetCropWindow: {0, -101, 4032, 3226}\n"), std::string::npos) << sub << Printed();
    EXPECT_EQ(drv.OutputWidth(), sub == 1 ? 1440u : 4032u);
    EXPECT_EQ(drv.OutputHeight(), sub == 1 ? 1080u : 3024u);
  }
  EXPECT_EQ(drv.SpecialFn(12, 3, 0, 0), 1u);
}

TEST_F(DistPair, AZeroPixelSizeKeepsEachLensDefault) {
  CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
  Complete(drv, Record(4.2, 3.0, 0.0, 0, 0));
  EXPECT_DOUBLE_EQ(drv.PairLensGet(0)->pixelSize, 0.001);
  EXPECT_DOUBLE_EQ(drv.PairLensGet(1)->pixelSize, 0.0014);
  EXPECT_DOUBLE_EQ(drv.PairLensGet(0)->focalPixels, 4200.0);
  EXPECT_DOUBLE_EQ(drv.PairLensGet(1)->focalPixels, 3000.0);
}

// The extrinsic record is taken before the distortion record is looked
// at: with no distortion record, or one of a version the driver does not
// read, the pair still has its pose (the first one given), while the lens
// stays without calibration.
TEST_F(DistPair, ThePoseIsTakenWithoutADistortionRecord) {
  CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
  sExtBaseCalData e = Identity();
  double x = 10.0;  // translation x: the inter-camera matrix's -10
  std::memcpy(reinterpret_cast<uint8_t*>(&e) + 4, &x, sizeof x);
  EXPECT_EQ(drv.SetCalibrationData(0, nullptr, &e), 1u);
  EXPECT_EQ(drv.Flags(), CDistDrv::kExtrinsicLoaded);
  EXPECT_DOUBLE_EQ(drv.StaticMatrix(1)[3], -10.0);
  EXPECT_FLOAT_EQ(drv.InterCamera()[3], -10.0f);
  sDistortionCalData unread{};
  unread.version = 0xC307;
  x = 20.0;
  std::memcpy(reinterpret_cast<uint8_t*>(&e) + 4, &x, sizeof x);
  EXPECT_EQ(drv.SetCalibrationData(1, &unread, &e), 1u);
  EXPECT_EQ(drv.Flags(), CDistDrv::kExtrinsicLoaded);
  EXPECT_DOUBLE_EQ(drv.StaticMatrix(1)[3], -10.0);  // the first pose stays
  EXPECT_FALSE(drv.LensGet(1)->calibrated);
  // The distortion records that follow complete the pair on that pose.
  Complete(drv, Record(4.0, 3.0, 1.0, 0, 0));
  EXPECT_EQ(drv.Flags() & 0xFF, 0x7F);
  EXPECT_DOUBLE_EQ(drv.StaticMatrix(1)[3], -10.0);
}

TEST_F(DistPair, RequestsBeforeTheCalibrationIsCompleteGetTheCentredWindow) {
  CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
  sDistRect out{9, 9, 9, 9}, src{5, 5, 5, 5};
  EXPECT_EQ(drv.GetCropWindow(nullptr, &src, 0, 0, nullptr, 0), -1);
  EXPECT_EQ(drv.GetCropWindow(&out, &src, 0, 0, nullptr, 0), 1);
  EXPECT_EQ(out.x, -320);  // no area yet: offsets truncated toward zero
  EXPECT_EQ(out.y, -256);
  sDistortionCalData const d = Record(4.0, 3.0, 1.0, 0, 0);
  sExtBaseCalData const e = Identity();
  drv.SetCalibrationData(0, &d, &e);
  drv.SetCalibrationData(1, &d, &e);
  drv.SetSensorSize(1, 4000, 3000);  // lens 0's size still missing
  EXPECT_EQ(drv.GetCropWindow(&out, &src, 0, 0, nullptr, 0), 1);
  EXPECT_EQ(out.x, 1680);
  EXPECT_EQ(out.y, 1244);
  EXPECT_EQ(out.width, 640);
  EXPECT_EQ(out.height, 512);
  EXPECT_EQ(src.x, 5);  // nothing else written or kept
  EXPECT_EQ(drv.PairLensGet(1)->crop.width, 0);
}

TEST_F(DistPair, ADebugWindowReplacesEveryComputedWindow) {
  CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
  Complete(drv, Record(4.0, 3.0, 1.0, 0, 0));
  sDistRect out{};
  drv.DbgFixedCropWindow(0x00100020, 0x01000080);
  EXPECT_EQ(drv.GetCropWindow(&out, nullptr, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(out.x, 16);
  EXPECT_EQ(out.y, 32);
  EXPECT_EQ(out.width, 256);
  EXPECT_EQ(out.height, 128);
  EXPECT_EQ(drv.PairLensGet(1)->crop.width, 0);  // not kept
  drv.DbgFixedCropWindow(0xFFFFFFFF, 0x01000000);  // origin kept, height 0: off
  EXPECT_EQ(drv.GetCropWindow(&out, nullptr, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(out.width, 4000);
}

// Identity rotation, no translation, equal lenses: the window is centred
// on lens 0's sensor centre ((W + 1) / 2, (H + 1) / 2) = (2000, 1500).
TEST_F(DistPair, PairZeroCentresTheWindowAndHoldsItsStartRow) {
  CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
  Complete(drv, Record(4.0, 3.0, 1.0, 0, 0));
  sDistRect out{}, src{};
  ASSERT_EQ(drv.GetCropWindow(&out, &src, 100, 200, nullptr, 0), 0);
  EXPECT_EQ(out.x + out.width / 2, 2000);
  EXPECT_EQ(out.y + out.height / 2, 1500);
  EXPECT_EQ(out.width, 4000);
  EXPECT_EQ(out.height, 3200);  // 2999 x 511 / 479, rounded, plus the end row
  EXPECT_EQ(src.x, 0);
  EXPECT_EQ(src.width, 4000);
  EXPECT_EQ(src.height, 3000);
  EXPECT_EQ(drv.PairLensGet(1)->crop.y, out.y);
  EXPECT_EQ(drv.PairLensGet(0)->crop.width, 4000);
  EXPECT_EQ(drv.PairLensGet(0)->focus, 200);
  EXPECT_EQ(drv.PairLensGet(1)->focus, 100);
  int32_t const start = out.y;
  // Lens 1's centre moved down by a correction (um; 1 um = 1 pixel here):
  // moves of up to 2 rows from the last start row keep it, larger ones
  // move it by 2 rows less (5 -> 3; back from +3 to -5: 8 -> 6).
  struct Case {
    double shiftUm;
    int32_t row;
  } const cases[] = {{2, start}, {-2, start}, {5, start + 3}, {5, start + 3}, {-5, start - 3}};
  for (Case const& c : cases) {
    double const corr[2] = {0, c.shiftUm};
    drv.CenterXYAdjust(nullptr, corr, nullptr);
    ASSERT_EQ(drv.GetCropWindow(&out, nullptr, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(out.y, c.row) << c.shiftUm;
    EXPECT_EQ(out.height, 3200);
  }
  drv.DeNoiseSet(false);
  double const corr[2] = {0, 1};
  drv.CenterXYAdjust(nullptr, corr, nullptr);
  ASSERT_EQ(drv.GetCropWindow(&out, nullptr, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(out.y, start + 1);
}

// Lens 0's area of 4034 x 3024 has the 640 x 480 reference's aspect in
// 1/256 units (341), so its height is fitted to 480 x 4034 / 640 = 3025,
// a row more than the area: the source window starts at row 0 and the
// fault is logged from debug level 10.
TEST_F(DistPair, AFittedSourceTallerThanItsAreaIsLogged) {
  for (int level : {9, 10}) {
    CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
    drv.DbgLevelSet(level);
    Complete(drv, Record(4.0, 3.0, 1.0, 0, 0));
    drv.SetSensorSize(0, 4034, 3024);
    yomble::testing::Clear();
    sDistRect out{}, src{};
    ASSERT_EQ(drv.GetCropWindow(&out, &src, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(src.x, 0);
    EXPECT_EQ(src.y, 0);
    EXPECT_EQ(src.width, 4034);
    EXPECT_EQ(src.height, 3025);
    EXPECT_EQ(Printed().find("img Height 3025 > adjustedHeight 3024") != std::string::npos, level >= 10)
        << level << Printed();
    EXPECT_EQ(Printed().find("img width"), std::string::npos);
  }
}

// Calibration that leaves no pair-0 window: a focal length of 0 (the
// homography divides by it), an empty lens-1 sensor (its fitted size less
// one would wrap), a lens 1 turned 90 degrees about x (lens 0's centre
// maps onto its horizon, at infinity). Each gets the centred window with
// status 1, and neither the kept crop rectangle nor the start row moves.
TEST_F(DistPair, PairZeroWithoutAWindowGetsTheCentredWindow) {
  struct Case {
    char const* what;
    double focalMm;
    uint16_t dstWidth, dstHeight;
    double angleX;
    sDistRect want;
  } const cases[] = {
      {"focal length 0", 0.0, 4000, 3000, 0, {1680, 1244, 640, 512}},
      {"empty lens-1 sensor", 4.0, 0, 0, 0, {-320, -256, 640, 512}},
      {"centre at infinity", 4.0, 4000, 3000, 90, {1680, 1244, 640, 512}},
  };
  for (Case const& c : cases) {
    CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
    sDistortionCalData const d = Record(c.focalMm, 3.0, 1.0, 0, 0);
    sExtBaseCalData e = Identity();
    std::memcpy(reinterpret_cast<uint8_t*>(&e) + 4 + 3 * 8, &c.angleX, 8);
    drv.SetCalibrationData(0, &d, &e);
    drv.SetCalibrationData(1, &d, &e);
    drv.SetSensorSize(0, 4000, 3000);
    drv.SetSensorSize(1, c.dstWidth, c.dstHeight);
    ASSERT_EQ(drv.Flags() & CDistDrv::kReady, CDistDrv::kReady) << c.what;
    sDistRect out{}, src{7, 7, 7, 7};
    EXPECT_EQ(drv.GetCropWindow(&out, &src, 0, 0, nullptr, 0), 1) << c.what;
    EXPECT_EQ(out.x, c.want.x) << c.what;
    EXPECT_EQ(out.y, c.want.y) << c.what;
    EXPECT_EQ(out.width, c.want.width) << c.what;
    EXPECT_EQ(out.height, c.want.height) << c.what;
    EXPECT_EQ(src.x, 7) << c.what;
    EXPECT_EQ(drv.PairLensGet(1)->crop.width, 0) << c.what;
    EXPECT_EQ(drv.PairLensGet(0)->crop.width, 4000) << c.what;  // the sensor's, as set
  }
  // A lens-1 sensor set again: the start row was never taken from a failed
  // request, so the first window is the plain centred one.
  CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
  sDistortionCalData const d = Record(4.0, 3.0, 1.0, 0, 0);
  sExtBaseCalData const e = Identity();
  drv.SetCalibrationData(0, &d, &e);
  drv.SetCalibrationData(1, &d, &e);
  drv.SetSensorSize(0, 4000, 3000);
  drv.SetSensorSize(1, 0, 0);
  sDistRect out{};
  EXPECT_EQ(drv.GetCropWindow(&out, nullptr, 0, 0, nullptr, 0), 1);
  drv.SetSensorSize(1, 4000, 3000);
  ASSERT_EQ(drv.GetCropWindow(&out, nullptr, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(out.y + out.height / 2, 1500);
  EXPECT_EQ(out.height, 3200);
}

TEST_F(DistPair, PairOneWindowsComeFromTheZoom) {
  CDistDrv drv("DistDrv", nullptr, 1, 0xAC);
  Complete(drv, Record(4.0, 3.0, 1.0, 0, 0));
  sDistRect out{}, src{};
  // Without a zoom (or with an empty one) there is nothing to size it from.
  sDistRect const empty{0, 0, 1152, 0};
  EXPECT_EQ(drv.GetCropWindow(&out, &src, 0, 0, nullptr, 0), 1);
  EXPECT_EQ(out.x, (4000 - 1224) / 2);
  EXPECT_EQ(out.width, 1224);
  EXPECT_EQ(drv.GetCropWindow(&out, &src, 0, 0, &empty, 0), 1);
  EXPECT_EQ(out.height, 936);
  // The centre maps to itself; the window 1 size over the zoom gives Z.
  struct Case {
    sDistRect zoom;
    float focal;
    sDistRect want;
  } const cases[] = {
      {{0, 0, 1152, 864}, 0, {1388, 1032, 1223, 935}},    // Z = 1
      {{0, 0, 1152, 864}, 4.0f, {1388, 1032, 1223, 935}},  // lens 0's own focal length
      {{8, 4, 1920, 1080}, 0, {980, 900, 2039, 1199}},     // wide: 1224 x 720, Z = 0.6
  };
  for (Case const& c : cases) {
    ASSERT_EQ(drv.GetCropWindow(&out, &src, 0, 0, &c.zoom, c.focal), 0);
    EXPECT_EQ(out.x, c.want.x);
    EXPECT_EQ(out.y, c.want.y);
    EXPECT_EQ(out.width, c.want.width);
    EXPECT_EQ(out.height, c.want.height) << c.zoom.width;
    EXPECT_EQ(src.x, c.zoom.x);
    EXPECT_EQ(src.width, c.zoom.width);
    EXPECT_EQ(drv.PairLensGet(0)->crop.width, c.zoom.width);
  }
}

TEST_F(DistPair, PrincipalOffsetsScaleTheFocalLengthAndResetRestoresIt) {
  CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
  Complete(drv, Record(4.0, 3.0, 1.0, 0, 0));
  drv.UpdatePrincipalOffsetAndPFLScale(1.5f, -2.0f, 1.25f, 77);
  EXPECT_DOUBLE_EQ(drv.PairLensGet(1)->effectiveFocal, 5000.0);
  EXPECT_DOUBLE_EQ(drv.PairLensGet(0)->effectiveFocal, 4000.0);
  EXPECT_EQ(drv.PairLensGet(0)->tag, 77);
  EXPECT_DOUBLE_EQ(drv.PairLensGet(1)->principalOffset[1], -2.0);
  // A longer lens 1 widens the pair-0 window by the focal-length ratio.
  sDistRect out{};
  ASSERT_EQ(drv.GetCropWindow(&out, nullptr, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(out.width, 4999);  // floor(1.25 x 3999), plus the end column
  drv.Reset();
  EXPECT_DOUBLE_EQ(drv.PairLensGet(1)->effectiveFocal, 4000.0);
  EXPECT_EQ(drv.PairLensGet(1)->tag, 0);
  EXPECT_DOUBLE_EQ(drv.PairLensGet(1)->principalOffset[1], 0.0);
  // A scale past any pixel count: the focus is held at the 32-bit top and
  // the window too wide to place gets the centred one.
  drv.UpdatePrincipalOffsetAndPFLScale(0, 0, 1e30f, 0);
  EXPECT_EQ(drv.GetCropWindow(&out, nullptr, 256000, 256000, nullptr, 0), 1);
  EXPECT_EQ(drv.PairLensGet(1)->focus, INT32_MAX);
  EXPECT_EQ(out.width, 640);
}

TEST_F(DistPair, PostureShiftsTheCentresFromTheCalibrationPosture) {
  CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
  Complete(drv, Record(4.0, 3.0, 1.0, 0, 0));
  double const upright[3] = {-1, 0, 0}, flat[3] = {0, 0, 1};
  drv.CenterXYAdjust(nullptr, nullptr, upright);  // the calibration posture: no shift
  EXPECT_NEAR(drv.PairLensGet(0)->postureShift[0], 0, 1e-12);
  EXPECT_DOUBLE_EQ(drv.PairLensGet(0)->postureAdjusted[0], 2000.0);
  drv.CenterXYAdjust(nullptr, nullptr, flat);
  double x = 0, y = 0;
  DistPostureCorrection(0, 0x9020, flat, 0.001, false, &x, &y);
  EXPECT_DOUBLE_EQ(drv.PairLensGet(0)->postureShift[0], x);
  EXPECT_DOUBLE_EQ(drv.PairLensGet(0)->postureAdjusted[1], 1500.0 - y);
  EXPECT_DOUBLE_EQ(drv.PairLensGet(0)->gravity[2], 1.0);
  drv.CenterXYAdjust(nullptr, nullptr, nullptr);  // no gravity: no shift
  EXPECT_DOUBLE_EQ(drv.PairLensGet(1)->postureAdjusted[0], 2000.0);
  EXPECT_DOUBLE_EQ(drv.PairLensGet(1)->gravity[2], 0.0);
  // Without a gravity given, the motion service's newest: lying flat.
  {
    CMotionService motion(16);
    sMotionDataMeta m{};
    m.kind = 2;
    m.timeStamp = 6;
    m.gravity = {0, 0, 1};
    motion.AddMotionData(&m);
    drv.CenterXYAdjust(nullptr, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(drv.PairLensGet(0)->postureShift[0], x);
    EXPECT_DOUBLE_EQ(drv.PairLensGet(0)->postureAdjusted[1], 1500.0 - y);
    EXPECT_DOUBLE_EQ(drv.PairLensGet(0)->gravity[2], 1.0);
  }
}

TEST_F(DistPair, SizesOfUnknownLensesOrAZeroImageWidthChangeNothing) {
  CDistDrv drv("DistDrv", nullptr, 0, 0x2C);
  Complete(drv, Record(4.0, 3.0, 1.0, 2.0, 0));
  uint16_t const flags = drv.Flags();
  int16_t before[kDistTableEntries], after[kDistTableEntries];
  ASSERT_EQ(drv.GetStaticGDCMemTable(before, 1, nullptr), 0);
  struct Case {
    uint32_t lens;
    uint16_t width, height;
    bool sensor;
  } const cases[] = {{2, 100, 100, true}, {0xFFFFFFFF, 1, 1, true}, {2, 100, 100, false}, {1, 0, 0, false}};
  for (Case const& c : cases) {
    yomble::testing::Clear();
    if (c.sensor)
      drv.SetSensorSize(c.lens, c.width, c.height);
    else
      drv.SetImageSize(c.lens, c.width, c.height);
    if (c.lens > 1) {
      EXPECT_NE(Printed().find("ERROR - unsupported lens type!"), std::string::npos);
    }
    EXPECT_EQ(drv.Flags(), flags) << c.lens;
    EXPECT_EQ(drv.PairLensGet(1)->sensorWidth, 4000u);
    EXPECT_DOUBLE_EQ(drv.PairLensGet(1)->scale, 1.0);
    ASSERT_EQ(drv.GetStaticGDCMemTable(after, 1, nullptr), 0);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
  }
  EXPECT_EQ(drv.PairLensGet(2), nullptr);
}

// The rear pair's calls in the dual capture's order, from a stand-in of it:
// the driver made with the board's id and lens pair 0; capture start (7)
// resets it; each camera's set configuration (4) gives its sensor size
// (camera 0 is lens 1, camera 1 lens 0); the calibrations once every
// channel is ready; the output and image sizes at the master's FVsync.
// Until the calibrations are in the crop window is the not-ready one;
// then it is computed.
TEST_F(DistPair, TheRearPairsCaptureGivesTheBoardPairAndSizesInItsOrder) {
  struct RearPairStandIn {
    CDistDrv drv{"DistDrv", nullptr, 0, 0x2C};
    static uint32_t Lens(unsigned camera) { return camera == 0 ? 1 : 0; }
    void CaptureStart() { drv.Reset(); }
    void SetConfiguration(unsigned camera, uint16_t w, uint16_t h) {
      if (camera <= 3) drv.SetSensorSize(camera == 0, w, h);
    }
    void AllChannelsReady(sDistortionCalData const& d, sExtBaseCalData const& e) {
      for (unsigned camera = 0; camera < 2; ++camera) drv.SetCalibrationData(Lens(camera), &d, &e);
    }
    void MasterFVsync(uint16_t outW, uint16_t outH, uint16_t imageW, uint16_t imageH) {
      drv.SetImageSize(0, outW, outH);
      drv.SetImageSize(1, imageW, imageH);
    }
  } pair;
  sDistRect out{};
  pair.CaptureStart();
  pair.SetConfiguration(0, 4000, 3000);
  pair.SetConfiguration(1, 4000, 3000);
  EXPECT_EQ(pair.drv.GetCropWindow(&out, nullptr, 0, 0, nullptr, 0), 1);
  pair.AllChannelsReady(Record(4.0, 3.0, 1.0, 0, 0), Identity());
  pair.MasterFVsync(1440, 1080, 4000, 3000);
  ASSERT_EQ(pair.drv.GetCropWindow(&out, nullptr, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(out.x + out.width / 2, 2000);
  EXPECT_EQ(out.y + out.height / 2, 1500);
  EXPECT_EQ(out.width, 4000);
  EXPECT_EQ(out.height, 3200);
  // The board's fixed windows (board 0x2C, 4:3 output).
  EXPECT_EQ(pair.drv.Windows().height[0], 512u);
}

// Record(4 mm, 3 mm, pixel 1 um) with centres (0.5, -0.25) and (0.1, 0.2)
// mm for lens 0; lens 1 the same with pixels of 2 um and radius 2.5 mm;
// an extrinsic translation of 10 mm along x. Sensors 4000 x 3000, image
// 2000 x 1500 (scale 2); lens 1's focal scale 1.25 and tag 77; lens 1's
// centre corrected by (2, -3) um; crop focus 256000 (lens 1) and 128000.
class DistParams : public DistPair {
 protected:
  static sDistortionCalData WithCentres(sDistortionCalData d) {
    auto* r = reinterpret_cast<uint8_t*>(&d);
    double const mm[4] = {0.5, -0.25, 0.1, 0.2};
    std::memcpy(r + 0x24, mm, sizeof mm);
    return d;
  }
  static sExtBaseCalData Shifted() {
    sExtBaseCalData e = Identity();
    double const tx = 10;
    std::memcpy(reinterpret_cast<uint8_t*>(&e) + 4, &tx, 8);
    return e;
  }
  void SetUp() override {
    DistPair::SetUp();
    sExtBaseCalData const e = Shifted();
    sDistortionCalData const src = WithCentres(Record(4.0, 3.0, 1.0, 0, 0));
    sDistortionCalData const dst = WithCentres(Record(4.0, 2.5, 2.0, 0, 0));
    drv.SetCalibrationData(0, &src, &e);
    drv.SetCalibrationData(1, &dst, &e);
    drv.SetSensorSize(0, 4000, 3000);
    drv.SetSensorSize(1, 4000, 3000);
    drv.SetImageSize(0, 1440, 1080);
    drv.SetImageSize(1, 2000, 1500);
    drv.UpdatePrincipalOffsetAndPFLScale(1.5f, -2.0f, 1.25f, 77);
    double const corr[2] = {2.0, -3.0};
    drv.CenterXYAdjust(nullptr, corr, nullptr);
    ASSERT_EQ(drv.GetCropWindow(&crop, &srcCrop, 256000, 128000, nullptr, 0), 0);
  }
  CDistDrv drv{"DistDrv", nullptr, 0, 0x2C};
  sDistRect crop{}, srcCrop{};
};

TEST_F(DistParams, EachLensRecordHoldsTheDriversStateInItsOrder) {
  struct Want {
    uint32_t lens;
    char const* name;
    float pixel, centre[2], second[2], adjusted[2], secondAdjusted[2], focus, offset[2], focalScale, radius;
    int32_t integerFocus;
    float focal;
  } const wants[] = {
      {0, "src", 0.001f, {2500, 1250}, {2100, 1700}, {2500, 1250}, {2100, 1700}, 500, {0, 0}, 1.0f, 3.0f, 128000,
       4000},
      {1, "dst", 0.002f, {2250, 1375}, {2050, 1600}, {2251, 1373.5f}, {2051, 1598.5f}, 625, {1.5f, -2.0f}, 1.25f, 2.5f,
       320000, 2500},
  };
  for (Want const& w : wants) {
    sDistortion p;
    std::memset(&p, 0xCC, sizeof p);
    ASSERT_FALSE(drv.GetDistortionParams(w.lens, &p)) << w.name;
    EXPECT_EQ(p.version, 0x105u);
    EXPECT_STREQ(p.name, w.name);
    EXPECT_EQ(p.sensorWidth, 4000u);
    EXPECT_EQ(p.sensorHeight, 3000u);
    EXPECT_FLOAT_EQ(p.scale, 2.0f);
    EXPECT_FLOAT_EQ(p.focus, w.focus) << w.name;
    EXPECT_FLOAT_EQ(p.pixelSize, w.pixel);
    for (int k = 0; k < 2; ++k) {
      EXPECT_FLOAT_EQ(p.centre[k], w.centre[k]) << w.name << k;
      EXPECT_FLOAT_EQ(p.secondCentre[k], w.second[k]) << w.name << k;
      EXPECT_FLOAT_EQ(p.adjusted[k], w.adjusted[k]) << w.name << k;
      EXPECT_FLOAT_EQ(p.postureAdjusted[k], w.centre[k]) << w.name << k;  // no gravity: no shift
      EXPECT_FLOAT_EQ(p.secondAdjusted[k], w.secondAdjusted[k]) << w.name << k;
      EXPECT_FLOAT_EQ(p.postureShift[k], 0);
      EXPECT_FLOAT_EQ(p.principalOffset[k], w.offset[k]) << w.name << k;
    }
    for (float g : p.gravity) EXPECT_FLOAT_EQ(g, 0);
    sDistRect const& c = w.lens == 0 ? srcCrop : crop;
    EXPECT_EQ(p.crop[0], uint32_t(c.x));
    EXPECT_EQ(p.crop[1], uint32_t(c.y));
    EXPECT_EQ(p.crop[2], uint32_t(c.width));
    EXPECT_EQ(p.crop[3], uint32_t(c.height));
    EXPECT_FLOAT_EQ(p.focalScale, w.focalScale);
    EXPECT_FLOAT_EQ(p.maxRadius, w.radius);
    EXPECT_EQ(p.integerFocus, w.integerFocus);
    EXPECT_EQ(p.tag, 77);
    EXPECT_FLOAT_EQ(p.effectiveFocal, w.focal);
  }
}

TEST_F(DistParams, AMissingCalibrationIsReportedAndBadRequestsWriteNothing) {
  CDistDrv fresh("DistDrv", nullptr, 0, 0x2C);
  sDistortion p;
  EXPECT_TRUE(fresh.GetDistortionParams(0, &p));
  EXPECT_EQ(p.version, 0x105u);
  EXPECT_FLOAT_EQ(p.pixelSize, 0.001f);  // the defaults
  EXPECT_TRUE(fresh.GetDistortionParams(1, &p));
  EXPECT_FLOAT_EQ(p.pixelSize, 0.0014f);
  sDistortionCalData const d = Record(4.0, 3.0, 1.0, 0, 0);
  fresh.SetCalibrationData(0, &d, nullptr);
  EXPECT_FALSE(fresh.GetDistortionParams(0, &p));
  EXPECT_TRUE(fresh.GetDistortionParams(1, &p));
  for (uint32_t lens : {2u, 3u, 0xFFFFFFFFu}) {
    std::memset(&p, 0xCC, sizeof p);
    EXPECT_TRUE(drv.GetDistortionParams(lens, &p)) << lens;
    EXPECT_EQ(p.version, 0xCCCCCCCCu) << lens;
  }
  EXPECT_TRUE(drv.GetDistortionParams(0, nullptr));
}

struct OneRecord : CDistortionRecordSource {
  sDistortionCalData dist{};
  uint32_t DistCalDataGet(sDistortionCalData* out) override {
    *out = dist;
    return 0;
  }
  uint32_t ExtBaseCalDataGet(sExtBaseCalData*) override { return 1; }
};

// The host's data query (command 183) lays the lens parameters out from
// the same record: camera 0 is lens 1, camera 1 lens 0; the matrix is
// lens 1's inter-camera one (translation -10 in the camera axes) and lens
// 0's identity. Without calibration the area says "no data".
TEST_F(DistParams, TheDataQueryLaysOutTheLensParameters) {
  OneRecord sensor;
  sensor.dist.version = 0xC305;
  CDistortionRecordSource* sensors[2] = {&sensor, &sensor};
  struct Case {
    uint32_t camera;
    float pixel, centre0, second1, adjusted0, secondAdjusted0, focus;
    double tx;
  } const cases[] = {
      {0, 0.002f, 2250, 1600, 2251, 2051, 625, -10},
      {1, 0.001f, 2500, 1700, 2500, 2100, 500, 0},
  };
  std::vector<uint8_t> cal(1764), ext(384), params(kDistortionParamsSize, 0xEE);
  sCICCmdDistortionData const out{cal.data(), cal.size(), ext.data(), ext.size(), params.data(), params.size()};
  auto word = [&](int k) {
    uint32_t v;
    std::memcpy(&v, params.data() + 4 * k, 4);
    return v;
  };
  auto single = [&](int k) {
    float v;
    std::memcpy(&v, params.data() + 4 * k, 4);
    return v;
  };
  auto matrix = [&](int k) {
    double v;
    std::memcpy(&v, params.data() + 60 + 8 * k, 8);
    return v;
  };
  for (Case const& c : cases) {
    std::fill(params.begin(), params.end(), 0xEE);
    ASSERT_EQ(DistortionDataGet(c.camera, sensors, &drv, &out), 0u);
    EXPECT_EQ(word(0), 0x105u);
    EXPECT_EQ(word(1), 4000u);
    EXPECT_EQ(word(2), 3000u);
    EXPECT_FLOAT_EQ(single(3), c.pixel) << c.camera;
    EXPECT_FLOAT_EQ(single(4), 2.0f);
    EXPECT_FLOAT_EQ(single(5), c.centre0) << c.camera;
    EXPECT_FLOAT_EQ(single(8), c.second1) << c.camera;
    EXPECT_FLOAT_EQ(single(9), c.adjusted0) << c.camera;
    EXPECT_FLOAT_EQ(single(11), c.secondAdjusted0) << c.camera;
    EXPECT_FLOAT_EQ(single(13), c.focus) << c.camera;
    EXPECT_EQ(word(14), 77u);  // the tag without padding
    double const want[12] = {1, 0, 0, c.tx, 0, 1, 0, 0, 0, 0, 1, 0};
    for (int k = 0; k < 12; ++k) EXPECT_DOUBLE_EQ(matrix(k), want[k]) << c.camera << " element " << k;
    EXPECT_EQ(params[156], 0);
    EXPECT_EQ(params[kDistortionParamsSize - 1], 0);
  }
  CDistDrv fresh("DistDrv", nullptr, 0, 0x2C);
  std::fill(params.begin(), params.end(), 0xEE);
  ASSERT_EQ(DistortionDataGet(0, sensors, &fresh, &out), 0u);
  EXPECT_EQ(word(0), 0u);
  EXPECT_EQ(params[kDistortionParamsSize - 1], 0);
}

}  // namespace

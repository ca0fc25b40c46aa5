// The working camera models of both synthetic calibrations, each field
// from the calibration record by the test's own arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "depth_fixture.h"
#include "pde/regs_update_impl.h"

namespace {

using pde::testing::CalibrationSetup;
namespace cfg = pde::cfg;

using pde::testing::ModelRig;
using pde::testing::kCalibrations;

double Ceil8(double x) { return std::ceil(x / 8) * 8; }

TEST(WorkingModels, ProjectorPresetAtScaleZeroEight) {
  for (auto const& c : kCalibrations) {
    SCOPED_TRACE(c.name);
    ModelRig rig(c.setup(), 2);
    ASSERT_EQ(rig.Models(), 0);
    RegsUpdateImpl const& m = *rig.impl;
    CalibrationSetup const& s = rig.setup;
    // Camera 0 from the third record at 0.8: 640 x 480 → 512 x 384.
    EXPECT_EQ(m.cam0.width, 512u);
    EXPECT_EQ(m.cam0.height, 384u);
    EXPECT_EQ(m.cam0.fullWidth, 640u);
    EXPECT_DOUBLE_EQ(m.cam0.pixelPitch, s.rec3.pitch / 0.8);
    EXPECT_DOUBLE_EQ(m.cam0.focalLength, s.rec3.focal);
    EXPECT_DOUBLE_EQ(m.cam0.principalX, s.rec3.cx);
    EXPECT_DOUBLE_EQ(m.cam0.maxRadius, pde::testing::Distort(s.rec3, s.rec3.rMax));
    EXPECT_EQ(m.cam0.rotation[0], 1.0);
    EXPECT_EQ(m.cam0.rotation[1], 0.0);
    // Camera 1 from the first record with its margins.
    uint32_t full = s.marginLeft + 640 + s.marginRight;
    EXPECT_EQ(m.cam1.fullWidth, full);
    EXPECT_EQ(m.cam1.width, uint32_t(Ceil8(0.8 * full)));
    EXPECT_DOUBLE_EQ(m.cam1.pixelPitch, s.rec1.pitch / 0.8);
    EXPECT_DOUBLE_EQ(m.cam1.principalX, s.rec1.cx + s.rec1.pitch * s.marginLeft);
    EXPECT_EQ(m.marginLeft, s.marginLeft);
    EXPECT_DOUBLE_EQ(m.shiftParams.resampleScale, 0.8);
    // The posed variants and the baseline.
    EXPECT_DOUBLE_EQ(m.cam1Posed.position[0], s.t3[0]);
    EXPECT_DOUBLE_EQ(m.cam1Posed.rotation[2], s.R3[2]);
    EXPECT_EQ(m.cam1Posed.lutSize, 2u);
    EXPECT_DOUBLE_EQ(m.cam1Reference.position[0], s.refPosition[0]);
    EXPECT_EQ(m.cam1Reference.idealRadii[1], 1.0);
    EXPECT_EQ(m.cam1Reference.idealRadii[2], 0.0);
    EXPECT_DOUBLE_EQ(m.baselineX, s.t3[0]);
    EXPECT_DOUBLE_EQ(m.referencePlaneDistance, s.refDistance);
    // Registration camera 552 x 656 in the third record's units.
    EXPECT_EQ(m.registrationCam.width, 552u);
    EXPECT_EQ(m.registrationCam.height, 656u);
    EXPECT_DOUBLE_EQ(m.registrationCam.pixelPitch, s.rec3.pitch * 640 / 552);
    // Camera 0 at half resolution with an 8-pixel margin.
    EXPECT_EQ(m.rgsCam1Source.width, 256u);
    EXPECT_EQ(m.rgsCam1Source.height, 192u);
    EXPECT_DOUBLE_EQ(m.rgsCam1Source.pixelPitch, 2 * m.cam0.pixelPitch);
    EXPECT_DOUBLE_EQ(m.rgsCam1Source.principalX, m.cam0.principalX - 8 * m.cam0.pixelPitch);
    EXPECT_DOUBLE_EQ(m.rgsCam1Source.principalY, m.cam0.principalY - 8 * m.cam0.pixelPitch);
    EXPECT_EQ(m.rgsCam1Source.idealRadii, m.cam0.idealRadii);  // shared tables
    // Camera-1 target resized to the registration camera.
    double pitch = m.rgsCam1Source.pixelPitch * 0.8 * 640 / 2 / 552;
    EXPECT_DOUBLE_EQ(m.rgsCam1Target.pixelPitch, pitch);
    uint32_t wide = uint32_t(std::ceil(0.8 * (s.marginLeft + s.marginRight) / 2 + 552));
    EXPECT_EQ(m.rgsCam1Target.width, (wide + 3) & ~3u);
    double cx = s.rec1.cx + s.rec1.pitch * s.marginLeft - m.cam1.pixelPitch * m.cam1.width / 2 + pitch * 552 / 2;
    cx += pitch * 0.8 * s.marginLeft / 2;
    cx += s.t3[0] * s.rec1.focal / s.refDistance;
    EXPECT_NEAR(m.rgsCam1Target.principalX, cx, 1e-12);
    double cy = s.rec1.cy - m.cam1.pixelPitch * m.cam1.height / 2 + pitch * 656 / 2;
    EXPECT_NEAR(m.rgsCam1Target.principalY, cy, 1e-12);
    EXPECT_DOUBLE_EQ(m.rgsCam0Source.principalX, m.rgsCam1Target.principalX);
    EXPECT_EQ(m.rgsCam0Target.width, 552u);
    // Disparity of the nearest distance (160) against the reference plane.
    double k = s.t3[0] * s.rec3.focal / (s.rec3.pitch / 0.8);
    double expect = s.t3[0] > 0 ? std::ceil(k * (1 / 160.0 - 1 / s.refDistance))
                                : std::ceil(k * (1e-05 - 1 / s.refDistance)) + 10;
    EXPECT_EQ(int16_t(m.disparityOffset), int16_t(expect));
    EXPECT_EQ(m.blockScoreA, uint8_t(std::ceil(16.0 * 111 * 16 / 256)));
    EXPECT_EQ(m.blockScoreB, uint8_t(std::floor(101.0 * 16 * 16 / 256)));
    double D = -m.cam0.pixelPitch / (m.cam0.focalLength * m.baselineX);
    EXPECT_DOUBLE_EQ(m.inverseDepthPerDisparity, D);
    EXPECT_DOUBLE_EQ(m.inverseDepthOffset, 1 / s.refDistance - D * int16_t(m.disparityOffset));
  }
}

TEST(WorkingModels, CameraPairPresetTurnsToPortrait) {
  for (auto const& c : kCalibrations) {
    SCOPED_TRACE(c.name);
    ModelRig rig(c.setup(), 12);
    ASSERT_EQ(rig.Models(), 0);
    RegsUpdateImpl const& m = *rig.impl;
    CalibrationSetup const& s = rig.setup;
    // 360 x 640 working size: pad 8, camera 0 368 x 640 at three times the
    // second record's pitch (1920 / 640).
    EXPECT_EQ(m.cam0.width, 368u);
    EXPECT_EQ(m.cam0.height, 640u);
    EXPECT_DOUBLE_EQ(m.cam0.pixelPitch, 3 * s.rec2.pitch);
    EXPECT_DOUBLE_EQ(m.cam0.principalX, 3 * s.rec2.pitch * 368 - s.rec2.cy - s.rec2.pitch * (1080 - 1080) / 2.0);
    EXPECT_DOUBLE_EQ(m.cam0.principalY, s.rec2.cx + s.rec2.pitch * (1920 - 1920) / 2.0);
    EXPECT_DOUBLE_EQ(m.cam0.position[0], s.t2[0]);
    // rotation = R2 · [[0, 1, 0], [−1, 0, 0], [0, 0, 1]]
    EXPECT_DOUBLE_EQ(m.cam0.rotation[0], -s.R2[1]);
    EXPECT_DOUBLE_EQ(m.cam0.rotation[1], s.R2[0]);
    EXPECT_DOUBLE_EQ(m.cam0.rotation[8], s.R2[8]);
    // Camera 1 from the third record at the resample scale.
    double rs = std::round(s.rec2.focal / m.cam0.pixelPitch * s.rec3.pitch / s.rec3.focal * 32) / 32;
    EXPECT_DOUBLE_EQ(m.shiftParams.resampleScale, rs);
    EXPECT_EQ(m.cam1.width, uint32_t(Ceil8(rs * 640)));
    EXPECT_DOUBLE_EQ(m.cam1.pixelPitch, s.rec3.pitch / rs);
    EXPECT_DOUBLE_EQ(m.cam1.maxRadius, s.rec3.rMax);
    EXPECT_EQ(m.marginLeft, 0);
    EXPECT_DOUBLE_EQ(m.baselineX, -s.t2[0]);
    EXPECT_EQ(m.registrationCam.width, 360u);
    EXPECT_DOUBLE_EQ(m.registrationCam.principalX, m.cam0.principalX - m.cam0.pixelPitch * 8);
    EXPECT_NE(m.registrationCam.idealRadii, m.cam0.idealRadii);  // its own copy
    EXPECT_DOUBLE_EQ(m.registrationCam.idealRadii[100], m.cam0.idealRadii[100]);
    double const* R = m.cam0.rotation;
    EXPECT_DOUBLE_EQ(m.registrationCam.eulerAngles[2], 1000 * std::atan2(R[3], R[0]));
    double k = m.baselineX * m.cam0.focalLength / m.cam0.pixelPitch;
    EXPECT_EQ(m.disparityOffset, uint16_t(std::ceil(k / 300.0)));
  }
}

TEST(WorkingModels, SwappedPresetsExchangeTheCameras) {
  ModelRig plain(pde::testing::CalibrationA(), 0);
  ASSERT_EQ(plain.Models(), 0);
  ModelRig swapped(pde::testing::CalibrationA(), 9);
  ASSERT_EQ(swapped.Models(), 0);
  EXPECT_EQ(swapped.impl->cam0.width, plain.impl->cam1.width);
  EXPECT_DOUBLE_EQ(swapped.impl->cam0.focalLength, plain.impl->cam1.focalLength);
  EXPECT_EQ(swapped.impl->cam1.width, plain.impl->cam0.width);
  EXPECT_EQ(swapped.impl->rgsCam1Target.width, 552u);
}

TEST(WorkingModels, ZeroBaselinePairAndOddBlockSize) {
  CalibrationSetup s = pde::testing::CalibrationA();
  s.t2[0] = 0;
  ModelRig rig(s, 12);
  ASSERT_EQ(rig.Models(), 0);
  EXPECT_EQ(rig.impl->disparityOffset, 4);
  EXPECT_FALSE(std::isfinite(rig.impl->inverseDepthPerDisparity));

  ModelRig odd(pde::testing::CalibrationA(), 2);
  ASSERT_EQ(odd.Models(), 0);
  uint8_t scoreA = odd.impl->blockScoreA;
  odd.config.bytes[cfg::kBlockSize] = 15;
  odd.config.bytes[cfg::kScoreA] = 50;
  EXPECT_EQ(odd.Models(), kRegsOddBlockSize);
  EXPECT_EQ(odd.impl->blockScoreA, scoreA);
}

// A calibration written at the record's own offsets, not through the
// names the code reads it by: each camera record k holds pitch k/1000,
// focal k + 0.5, principal point (k + 0.25, k + 0.75) and radii
// 100k + i (ideal) and 100k + i + 0.5 (distorted).
struct LiteralCalibration {
  sCIspCmdChGlimraCalibration c{};
  template <typename T>
  void Put(uint32_t at, T v) {
    pde::SetField<T>(c, at, v);
  }
  void Record(uint32_t at, int k) {
    Put<double>(at, k / 1000.0);
    Put<double>(at + 0x08, k + 0.5);
    Put<double>(at + 0x10, k + 0.25);
    Put<double>(at + 0x18, k + 0.75);
    for (uint32_t i = 0; i < 256; ++i) {
      Put<double>(at + 0x20 + 8 * i, 100.0 * k + i);
      Put<double>(at + 0x820 + 8 * i, 100.0 * k + i + 0.5);
    }
  }
  LiteralCalibration() {
    Record(0x0018, 1);
    Record(0x10C0, 2);
    Record(0x2228, 3);
    Put<uint16_t>(0x2160, 1920);
    Put<uint16_t>(0x2162, 1080);
    for (uint32_t i = 0; i < 9; ++i) Put<double>(0x2168 + 8 * i, 0.1 * (i + 1));
    for (uint32_t i = 0; i < 3; ++i) {
      Put<double>(0x21B0 + 8 * i, -5.0 - i);
      Put<double>(0x21C8 + 8 * i, 7.0 + i);
      Put<double>(0x21E8 + 8 * i, 0.01 * (i + 1));
      Put<double>(0x3318 + 8 * i, 30.0 + i);
    }
    Put<double>(0x21E0, 500.0);
    Put<uint16_t>(0x2200, 0x0106);  // only the low bytes count
    Put<uint16_t>(0x2202, 0x0209);
    Put<uint16_t>(0x32C8, 640);
    Put<uint16_t>(0x32CA, 480);
    for (uint32_t i = 0; i < 9; ++i) Put<double>(0x32D0 + 8 * i, 0.2 * (i + 1));
  }
};

void UseLiteralCalibration(ModelRig& rig) {
  LiteralCalibration literal;
  *rig.cal = literal.c;
  rig.impl->calibration = literal.c;
}

TEST(WorkingModels, TheCalibrationIsReadAtItsOffsets) {
  {
    SCOPED_TRACE("projector preset at 0.8");
    ModelRig rig(pde::testing::CalibrationA(), 2);
    UseLiteralCalibration(rig);
    ASSERT_EQ(rig.Models(), 0);
    RegsUpdateImpl const& m = *rig.impl;
    // Camera 0: the third record.
    EXPECT_DOUBLE_EQ(m.cam0.pixelPitch, 0.003 / 0.8);
    EXPECT_DOUBLE_EQ(m.cam0.focalLength, 3.5);
    EXPECT_DOUBLE_EQ(m.cam0.principalX, 3.25);
    EXPECT_DOUBLE_EQ(m.cam0.principalY, 3.75);
    EXPECT_DOUBLE_EQ(m.cam0.maxRadius, 555.5);
    EXPECT_DOUBLE_EQ(m.cam0.idealRadii[0], 300.0);
    EXPECT_DOUBLE_EQ(m.cam0.idealRadii[255], 555.0);
    EXPECT_DOUBLE_EQ(m.cam0.distortedRadii[7], 307.5);
    EXPECT_EQ(m.cam0.fullWidth, 640u);
    EXPECT_EQ(m.cam0.fullHeight, 480u);
    // Camera 1: the first record with the margins' low bytes.
    EXPECT_EQ(m.marginLeft, 6);
    EXPECT_EQ(m.marginRight, 9);
    EXPECT_EQ(m.cam1.fullWidth, 655u);
    EXPECT_EQ(m.cam1.width, 528u);  // 0.8 x 655 = 524 up to a multiple of 8
    EXPECT_EQ(m.cam1.height, 384u);
    EXPECT_EQ(m.cam1.fullHeight, 480u);
    EXPECT_DOUBLE_EQ(m.cam1.pixelPitch, 0.001 / 0.8);
    EXPECT_DOUBLE_EQ(m.cam1.focalLength, 1.5);
    EXPECT_DOUBLE_EQ(m.cam1.principalX, 1.25 + 0.001 * 6);
    EXPECT_DOUBLE_EQ(m.cam1.principalY, 1.75);
    EXPECT_DOUBLE_EQ(m.cam1.maxRadius, 355.5);
    EXPECT_DOUBLE_EQ(m.cam1.idealRadii[255], 355.0);
    EXPECT_DOUBLE_EQ(m.cam1.distortedRadii[0], 100.5);
    // The pose of the third record, the reference position and plane.
    for (int i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(m.cam1Posed.position[i], 30.0 + i);
      EXPECT_DOUBLE_EQ(m.cam1Reference.position[i], 7.0 + i);
      EXPECT_DOUBLE_EQ(m.referencePlaneNormal[i], 0.01 * (i + 1));
    }
    for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(m.cam1Posed.rotation[k], 0.2 * (k + 1));
    EXPECT_DOUBLE_EQ(m.referencePlaneDistance, 500.0);
    EXPECT_DOUBLE_EQ(m.baselineX, 30.0);
  }
  {
    SCOPED_TRACE("camera-pair preset");
    ModelRig rig(pde::testing::CalibrationA(), 12);
    UseLiteralCalibration(rig);
    ASSERT_EQ(rig.Models(), 0);
    RegsUpdateImpl const& m = *rig.impl;
    // Camera 0: the second record, 368 x 640 at 1920 / 640 times its pitch.
    double const pitch = 0.002 * 1920 / 640;
    EXPECT_DOUBLE_EQ(m.cam0.pixelPitch, pitch);
    EXPECT_DOUBLE_EQ(m.cam0.focalLength, 2.5);
    EXPECT_DOUBLE_EQ(m.cam0.principalX, pitch * 368 - 2.75 - 0.002 * (1080 - 1080) / 2);
    EXPECT_DOUBLE_EQ(m.cam0.principalY, 2.25 + 0.002 * (1920 - 1920) / 2);
    EXPECT_DOUBLE_EQ(m.cam0.maxRadius, std::hypot(0.002 * 1920 / 2, 0.002 * 1080 / 2));
    EXPECT_DOUBLE_EQ(m.cam0.idealRadii[3], 203.0);
    EXPECT_DOUBLE_EQ(m.cam0.distortedRadii[255], 455.5);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(m.cam0.position[i], -5.0 - i);
    // R2 · [[0, 1, 0], [-1, 0, 0], [0, 0, 1]]: columns (-c1, c0, c2).
    for (int r = 0; r < 3; ++r) {
      EXPECT_DOUBLE_EQ(m.cam0.rotation[3 * r], -0.1 * (3 * r + 2));
      EXPECT_DOUBLE_EQ(m.cam0.rotation[3 * r + 1], 0.1 * (3 * r + 1));
      EXPECT_DOUBLE_EQ(m.cam0.rotation[3 * r + 2], 0.1 * (3 * r + 3));
    }
    // Camera 1: the third record at the resample scale, its last ideal
    // radius as the largest.
    EXPECT_DOUBLE_EQ(m.shiftParams.resampleScale, std::round(2.5 / pitch * 0.003 / 3.5 * 32) / 32);
    EXPECT_DOUBLE_EQ(m.cam1.focalLength, 3.5);
    EXPECT_DOUBLE_EQ(m.cam1.principalX, 3.25);
    EXPECT_DOUBLE_EQ(m.cam1.maxRadius, 555.0);
    EXPECT_EQ(m.marginLeft, 0);
    EXPECT_EQ(m.marginRight, 0);
    // The registration camera's angles in milliradians, of rows (-0.2, 0.1,
    // 0.3), (-0.5, 0.4, 0.6), (-0.8, 0.7, 0.9).
    EXPECT_DOUBLE_EQ(m.registrationCam.eulerAngles[0], 1000 * std::atan2(0.7, 0.9));
    EXPECT_DOUBLE_EQ(m.registrationCam.eulerAngles[1], 1000 * std::atan2(0.8, std::sqrt(0.7 * 0.7 + 0.9 * 0.9)));
    EXPECT_DOUBLE_EQ(m.registrationCam.eulerAngles[2], 1000 * std::atan2(-0.5, -0.2));
  }
}

// The camera-1 target is as wide as the registration camera plus half the
// scaled margins, rounded up to a multiple of 4 columns.
TEST(WorkingModels, TheCameraOneTargetWidthTakesHalfTheMargins) {
  struct Case {
    uint16_t left, right;
    uint32_t width;
  };
  // At 0.8: ceil(0.4 (left + right) + 552) up to a multiple of 4.
  Case const cases[] = {{0, 0, 552}, {1, 1, 556}, {6, 9, 560}, {20, 20, 568}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << " + " << c.right);
    CalibrationSetup s = pde::testing::CalibrationA();
    s.marginLeft = c.left;
    s.marginRight = c.right;
    ModelRig rig(s, 2);
    ASSERT_EQ(rig.Models(), 0);
    EXPECT_EQ(rig.impl->rgsCam1Target.width, c.width);
    EXPECT_EQ(rig.impl->rgsCam0Source.width, c.width);
  }
}

// Score A rounds up, score B down, each scaled by the square of the block
// size over 256.
TEST(WorkingModels, BlockScoresScaleWithTheBlockSize) {
  struct Case {
    uint8_t block, a, b;
    uint8_t scoreA, scoreB;
  };
  Case const cases[] = {{16, 111, 101, 111, 101}, {14, 111, 255, 85, 195}, {8, 200, 200, 50, 50}, {2, 100, 100, 2, 1}};
  for (Case const& c : cases) {
    SCOPED_TRACE(int(c.block));
    ModelRig rig(pde::testing::CalibrationA(), 2);
    rig.config.bytes[cfg::kBlockSize] = c.block;
    rig.config.bytes[cfg::kScoreA] = c.a;
    rig.config.bytes[cfg::kScoreB] = c.b;
    ASSERT_EQ(rig.Models(), 0);
    EXPECT_EQ(rig.impl->blockScoreA, c.scoreA);
    EXPECT_EQ(rig.impl->blockScoreB, c.scoreB);
  }
}

// The registration camera of each kind of preset, and the fixed tables of
// the posed and reference variants of camera 1.
TEST(WorkingModels, RegistrationCamerasAndFixedTables) {
  for (auto const& c : kCalibrations) {
    SCOPED_TRACE(c.name);
    {
      ModelRig rig(c.setup(), 7);  // registered to the second camera
      ASSERT_EQ(rig.Models(), 0);
      RegsUpdateImpl const& m = *rig.impl;
      CalibrationSetup const& s = rig.setup;
      double const Ww = pde::Field<double>(rig.config, cfg::kWorkWidth);
      double const Hw = pde::Field<double>(rig.config, cfg::kWorkHeight);
      double const refW = pde::Field<uint16_t>(rig.config, cfg::kRefWidth);
      double const refH = pde::Field<uint16_t>(rig.config, cfg::kRefHeight);
      CamParams const& reg = m.registrationCam;
      EXPECT_EQ(reg.width, uint32_t(Ww));
      EXPECT_EQ(reg.height, uint32_t(Hw));
      double const pitch = s.rec2.pitch * refW / Hw;
      EXPECT_DOUBLE_EQ(reg.pixelPitch, pitch);
      EXPECT_DOUBLE_EQ(reg.principalX, pitch * Ww - s.rec2.cy - s.rec2.pitch * (refH - s.h2) / 2);
      EXPECT_DOUBLE_EQ(reg.principalY, s.rec2.cx + s.rec2.pitch * (refW - s.w2) / 2);
      EXPECT_DOUBLE_EQ(reg.focalLength, s.rec2.focal);
      EXPECT_DOUBLE_EQ(reg.position[0], s.t2[0]);
      EXPECT_DOUBLE_EQ(reg.rotation[0], -s.R2[1]);
      EXPECT_DOUBLE_EQ(reg.rotation[4], s.R2[3]);
      EXPECT_EQ(reg.lutSize, 256u);
      EXPECT_DOUBLE_EQ(reg.distortedRadii[255], pde::testing::Distort(s.rec2, s.rec2.rMax));
      EXPECT_EQ(m.rgsCam0Target.width, reg.width);
    }
    {
      ModelRig rig(c.setup(), 2);
      ASSERT_EQ(rig.Models(), 0);
      RegsUpdateImpl const& m = *rig.impl;
      CalibrationSetup const& s = rig.setup;
      CamParams const& reg = m.registrationCam;
      EXPECT_DOUBLE_EQ(reg.focalLength, s.rec3.focal);
      EXPECT_DOUBLE_EQ(reg.principalX, s.rec3.cx);
      EXPECT_DOUBLE_EQ(reg.principalY, s.rec3.cy);
      EXPECT_EQ(reg.rotation[0], 1.0);
      EXPECT_EQ(reg.rotation[1], 0.0);
      EXPECT_EQ(reg.position[0], 0.0);
      for (CamParams const* cam : {&reg, &m.cam1Posed}) {
        EXPECT_EQ(cam->lutSize, 2u);
        EXPECT_EQ(cam->idealRadii[0], 0.0);
        EXPECT_EQ(cam->distortedRadii[0], 0.0);
        EXPECT_EQ(cam->idealRadii[1], 1.0);
        EXPECT_EQ(cam->distortedRadii[1], 1.0);
      }
      EXPECT_EQ(m.cam1Reference.lutSize, 256u);
      for (uint32_t i : {0u, 2u, 254u}) {
        EXPECT_EQ(m.cam1Reference.idealRadii[i], 0.0) << i;
        EXPECT_EQ(m.cam1Reference.distortedRadii[i], 0.0) << i;
      }
      EXPECT_EQ(m.cam1Reference.idealRadii[255], 1.0);
      EXPECT_EQ(m.cam1Reference.distortedRadii[1], 1.0);
      EXPECT_EQ(m.cam1Reference.distortedRadii[255], 1.0);
      EXPECT_EQ(m.cam1Reference.width, m.cam1.width);
      EXPECT_DOUBLE_EQ(m.cam1Reference.pixelPitch, m.cam1.pixelPitch);
      EXPECT_DOUBLE_EQ(m.cam1Posed.maxRadius, m.cam1.maxRadius);
    }
    {
      ModelRig rig(c.setup(), 12);
      ASSERT_EQ(rig.Models(), 0);
      RegsUpdateImpl const& m = *rig.impl;
      CamParams const& reg = m.registrationCam;
      EXPECT_DOUBLE_EQ(reg.focalLength, m.cam0.focalLength);
      EXPECT_DOUBLE_EQ(reg.principalY, m.cam0.principalY);
      EXPECT_DOUBLE_EQ(reg.pixelPitch, m.cam0.pixelPitch);
      EXPECT_DOUBLE_EQ(reg.maxRadius, m.cam0.maxRadius);
      EXPECT_DOUBLE_EQ(reg.position[0], m.cam0.position[0]);
      EXPECT_DOUBLE_EQ(reg.rotation[5], m.cam0.rotation[5]);
      double const* R = m.cam0.rotation;
      EXPECT_DOUBLE_EQ(reg.eulerAngles[0], 1000 * std::atan2(R[7], R[8]));
      EXPECT_DOUBLE_EQ(reg.eulerAngles[1], 1000 * std::atan2(-R[6], std::sqrt(R[7] * R[7] + R[8] * R[8])));
      EXPECT_EQ(reg.height, 640u);
      // Camera 1 keeps its own axes; its target is its copy resized.
      EXPECT_EQ(m.cam1.rotation[0], 1.0);
      EXPECT_EQ(m.cam1.rotation[3], 0.0);
      EXPECT_EQ(m.rgsCam1Target.height, reg.height);
      EXPECT_DOUBLE_EQ(m.rgsCam1Target.focalLength, m.cam1.focalLength);
      EXPECT_DOUBLE_EQ(m.rgsCam1Target.pixelPitch, m.rgsCam1Source.pixelPitch * 1.0 * m.cam0.fullWidth / 2 / reg.width);
      EXPECT_EQ(m.rgsCam1Target.rotation[1], reg.rotation[1]);
    }
  }
}

// A second sensor smaller than the 1920 x 1080 reference sits centred on
// it: the principal point moves by half the missing rows and columns, in
// the second record's pitch, in camera 0 of camera-pair presets and in the
// registration camera of presets registered to the second camera.
TEST(WorkingModels, TheSecondSensorIsCentredOnTheReferenceSize) {
  struct Case {
    unsigned preset;
    double columns;  // pad + working width
  } const cases[] = {{12, 368}, {7, 360}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.preset);
    CalibrationSetup s = pde::testing::CalibrationA();
    s.w2 = 1600;
    s.h2 = 1000;
    ModelRig rig(s, c.preset);
    ASSERT_EQ(rig.Models(), 0);
    RegsUpdateImpl const& m = *rig.impl;
    CamParams const& cam = c.preset == 12 ? m.cam0 : m.registrationCam;
    // 80 rows and 320 columns short: 40 and 160 on each side.
    EXPECT_DOUBLE_EQ(cam.principalX, 3 * s.rec2.pitch * c.columns - s.rec2.cy - 40 * s.rec2.pitch);
    EXPECT_DOUBLE_EQ(cam.principalY, s.rec2.cx + 160 * s.rec2.pitch);
  }
}

// The camera-pair resample scale comes from the calibration copy the object
// took; the rest of camera 1 from the calibration it is given.
TEST(WorkingModels, TheResampleScaleReadsTheCalibrationCopy) {
  ModelRig rig(pde::testing::CalibrationA(), 12);
  CalibrationSetup const& s = rig.setup;
  sCIspCmdChGlimraCalibration& copy = rig.impl->calibration;
  pde::SetField<double>(copy, pde::cal::kRecord2 + pde::cal::kFocal, 2 * s.rec2.focal);
  pde::SetField<double>(copy, pde::cal::kRecord3 + pde::cal::kPitch, 1.5 * s.rec3.pitch);
  pde::SetField<double>(copy, pde::cal::kRecord3 + pde::cal::kFocal, 0.75 * s.rec3.focal);
  ASSERT_EQ(rig.Models(), 0);
  RegsUpdateImpl const& m = *rig.impl;
  double const pitch0 = 3 * s.rec2.pitch;  // camera 0, from the argument
  EXPECT_DOUBLE_EQ(m.cam0.pixelPitch, pitch0);
  double const rs = std::round(2 * s.rec2.focal / pitch0 * 1.5 * s.rec3.pitch / (0.75 * s.rec3.focal) * 32) / 32;
  EXPECT_DOUBLE_EQ(m.shiftParams.resampleScale, rs);
  EXPECT_DOUBLE_EQ(m.cam1.pixelPitch, s.rec3.pitch / rs);
  EXPECT_DOUBLE_EQ(m.cam1.focalLength, s.rec3.focal);
}

// A resample scale in the configuration is taken as it stands.
TEST(WorkingModels, AConfiguredResampleScaleWins) {
  ModelRig rig(pde::testing::CalibrationA(), 12);
  pde::SetField<double>(rig.config, cfg::kResampleOverride, 1.5);
  ASSERT_EQ(rig.Models(), 0);
  RegsUpdateImpl const& m = *rig.impl;
  EXPECT_DOUBLE_EQ(m.shiftParams.resampleScale, 1.5);
  EXPECT_EQ(m.cam1.width, 960u);
  EXPECT_EQ(m.cam1.height, 720u);
  EXPECT_DOUBLE_EQ(m.cam1.pixelPitch, rig.setup.rec3.pitch / 1.5);
}

// A run with a new configuration keeps what the stage does not write: the
// reference camera's rotation in camera-pair presets and the camera-0
// target in swapped presets. Swapping exchanges the tables as well.
TEST(WorkingModels, ALaterRunKeepsWhatItDoesNotWrite) {
  ModelRig rig(pde::testing::CalibrationA(), 12);
  ASSERT_EQ(rig.Models(), 0);
  for (double v : rig.impl->cam1Reference.rotation) EXPECT_EQ(v, 0.0);  // the zeroed construction

  rig.config = pde::testing::RunConfig(0);
  ASSERT_EQ(rig.Models(), 0);
  rig.config = pde::testing::RunConfig(12);
  ASSERT_EQ(rig.Models(), 0);
  EXPECT_EQ(rig.impl->cam1Reference.rotation[0], 1.0);  // left from the projector run
  EXPECT_EQ(rig.impl->cam1Reference.rotation[1], 0.0);

  rig.config = pde::testing::RunConfig(0);
  ASSERT_EQ(rig.Models(), 0);
  rig.impl->rgsCam0Target.width = 77;
  double const* ideal0 = rig.impl->cam0.idealRadii;
  double const* ideal1 = rig.impl->cam1.idealRadii;
  rig.config = pde::testing::RunConfig(9);
  ASSERT_EQ(rig.Models(), 0);
  EXPECT_EQ(rig.impl->rgsCam0Target.width, 77u);
  EXPECT_EQ(rig.impl->cam0.idealRadii, ideal1);
  EXPECT_EQ(rig.impl->cam1.idealRadii, ideal0);
  EXPECT_DOUBLE_EQ(rig.impl->cam0.idealRadii[255], rig.setup.rec1.rMax);  // the first record's table
  EXPECT_EQ(rig.impl->rgsCam0Source.width, rig.impl->rgsCam1Source.width);
  EXPECT_EQ(rig.impl->rgsCam1Source.width, rig.impl->cam0.width / 2);
}

TEST(WorkingModels, CopiesShareTablesAndOnlyOwnersFree) {
  CamParams owner{};
  AllocCamParams(owner);
  ASSERT_NE(owner.idealRadii, nullptr);
  EXPECT_EQ(owner.lutSize, 256u);
  CamParams copy{};
  EXPECT_EQ(CopyCamParams(copy, owner), 0);
  EXPECT_EQ(copy.idealRadii, owner.idealRadii);
  FreeCamParams(owner);
  EXPECT_EQ(owner.idealRadii, nullptr);
  EXPECT_EQ(owner.distortedRadii, nullptr);
  FreeCamParams(owner);  // twice is harmless
}

}  // namespace

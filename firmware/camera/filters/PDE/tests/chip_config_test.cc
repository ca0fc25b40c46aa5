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

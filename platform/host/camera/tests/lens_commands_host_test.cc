// The lens commands through the camera host driver on the newest-generation
// controller: board 196's channel 0 (the AD5844 focus actuator with lens
// height sensing) answers the position system's commands from the graph's
// lens controller (clamping, offset scheme, search limits, focal length,
// PWM and bias, the offset estimation's record round trip, the start-up
// statistics); every command cut short, out of range or on a channel past
// the last is refused and changes nothing. The same actuator's stabiliser
// (the image's two-axis stage) is calibrated through the host and follows
// the sensor hub's turns in run modes 1, 5 and 9.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "host/camera/camera_host.h"
#include "host/camera/motion_hub_block.h"
#include "host/camera/records.h"
#include "image_fixture.h"

namespace {

using host::camera::CommandReply;
using host::camera::Get;
using host::camera::Put;
using host::camera::Record;
using host::camera::Word;

class LensCommandsHost : public host::camera::testing::OnStandInSensor<host::camera::testing::ImageTest> {
 protected:
  // The image runs on the host's clock: how long a command holds the
  // image is its own time, the same in every run.
  void SetUp() override {
    host::camera::CameraOptions o = host::camera::testing::MainJobBoard(ISPHOST_FIXTURES);
    o.hostClock = true;
    ASSERT_NO_FATAL_FAILURE(StartImage(o));
  }
  // A record of `length` bytes with u32 words from +12.
  static std::vector<uint8_t> Words(uint16_t id, uint32_t length, std::vector<uint32_t> const& words,
                                    uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(id, length, channel);
    for (size_t k = 0; k < words.size() && 16 + 4 * k <= length; ++k)
      Put<uint32_t>(&r, 12 + 4 * k, words[k]);
    return r;
  }
  // A command that channel 0 (its module's actuator) answers and channel 1
  // (no actuator) refuses.
  struct OnZeroNotOne {
    char const* what;
    uint16_t id;
    uint32_t length;
    std::vector<uint32_t> words;
  };
  void ExpectDoneOnZeroRefusedOnOne(std::vector<OnZeroNotOne> const& cases) {
    for (OnZeroNotOne const& c : cases) {
      EXPECT_EQ(Command(Words(c.id, c.length, c.words), c.length).Status(), kCIspCmdStatusDone) << c.what;
      EXPECT_NE(Command(Words(c.id, c.length, c.words, 1), c.length).Status(), kCIspCmdStatusDone) << c.what;
    }
  }
};

TEST_F(LensCommandsHost, ThePositionSystemsCommandsReachTheGraphsLensController) {
  struct Case {
    char const* what;
    uint16_t id;
    uint32_t length;
    std::vector<uint32_t> words;
    std::vector<std::pair<uint32_t, uint32_t>> replies;  // (offset, u32) read back
  } const cases[] = {
      {"clamping 2", CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_SET, 16, {2}, {}},
      {"clamping back", CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_GET, 16, {}, {{12, 2}}},
      {"clamping 1", CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_SET, 16, {1}, {}},
      {"clamping back again", CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_GET, 16, {}, {{12, 1}}},
      {"offset scheme", CISP_CMD_CH_APS_OFFSET_CORRECTION_SCHEME_SET, 16, {2}, {}},
      {"search limits", CISP_CMD_CH_APS_AF_SEARCH_LIMITS_SET, 20, {51200, 5120}, {}},
      {"object distance", CISP_CMD_CH_APS_DISTANCE_GET, 20, {}, {}},
      {"PWM modes", CISP_CMD_CH_PWM_MODE_SET, 14, {0x0101}, {}},
      {"position-system bias", CISP_CMD_CH_APS_AFE_ON, 13, {}, {}},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> r = Words(c.id, c.length, c.words);
    CommandReply const reply = Command(r, c.length);
    EXPECT_EQ(reply.Status(), kCIspCmdStatusDone) << c.what;
    for (auto const& [at, value] : c.replies) {
      ASSERT_GE(reply.record.size(), at + 4) << c.what;
      EXPECT_EQ(Get<uint32_t>(reply.record, at), value) << c.what << " at " << at;
    }
  }
  // The module's focal length (4 mm as 16.16 millimetres).
  CommandReply const efl = Command(Record(CISP_CMD_CH_APS_GET_EFL, 16), 16);
  EXPECT_EQ(efl.Status(), kCIspCmdStatusDone);

  // The offset estimation's record: taken whole and read back (the limit
  // word in 1/256 um comes back whole micrometres).
  std::vector<uint8_t> est = Record(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_SET, 56);
  uint32_t const words[] = {4, 0, 4000, 10240, 600, 600, 150, 12, 30, 5, 1024};
  Put<uint32_t>(&est, 12, words[0]);
  for (size_t k = 2; k < sizeof words / sizeof words[0]; ++k) Put<uint32_t>(&est, 12 + 4 * k, words[k]);
  EXPECT_EQ(Status(est), kCIspCmdStatusDone);
  CommandReply const back = Command(Record(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_GET, 56), 56);
  EXPECT_EQ(back.Status(), kCIspCmdStatusDone);
  ASSERT_GE(back.record.size(), 28u);
  EXPECT_EQ(Get<int32_t>(back.record, 24), 40);
  CommandReply const stats = Command(Record(CISP_CMD_CH_APS_STARTUP_CAL_STATS_GET, 72), 72);
  EXPECT_EQ(stats.Status(), kCIspCmdStatusDone);

  // Malformed: commands one byte short, a mode out of range, channels past
  // the last.
  struct Bad {
    char const* what;
    std::vector<uint8_t> record;
  } const bads[] = {
      {"clamping of 15 bytes", Words(CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_SET, 15, {0})},
      {"clamping on channel 7", Words(CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_SET, 16, {0}, 7)},
      {"search limits of 19 bytes", Words(CISP_CMD_CH_APS_AF_SEARCH_LIMITS_SET, 19, {1})},
      {"offset estimation of 55 bytes", Words(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_SET, 55, {0})},
      {"offset estimation on channel 7", Words(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_SET, 56, {0}, 7)},
      {"start-up statistics of 71 bytes", Words(CISP_CMD_CH_APS_STARTUP_CAL_STATS_GET, 71, {})},
      {"focal length on channel 0xFFFF", Words(CISP_CMD_CH_APS_GET_EFL, 16, {}, 0xFFFF)},
      {"raw offsets of 31 bytes", Words(CISP_CMD_CH_APS_RAW_OFFSET, 31, {})},
      {"stabiliser target of 19 bytes", Words(CISP_CMD_CH_OIS_POSITION_SET, 19, {256, 256})},
      {"stabiliser mode 10", Words(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {10})},
      {"stabiliser stops on channel 7", Words(CISP_CMD_CH_OIS_ENDSTOP_GET, 28, {}, 7)},
  };
  for (Bad const& b : bads) EXPECT_NE(Status(b.record), kCIspCmdStatusDone) << b.what;
  // Nothing refused changed the record the host set.
  CommandReply const after = Command(Record(CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_GET, 16), 16);
  ASSERT_GE(after.record.size(), 16u);
  EXPECT_EQ(Get<uint32_t>(after.record, 12), 1u);
  CommandReply const estAfter = Command(Record(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_GET, 56), 56);
  ASSERT_GE(estAfter.record.size(), 28u);
  EXPECT_EQ(Get<int32_t>(estAfter.record, 24), 40);
}

// The offset estimation's record and scheme need the channel's focus
// servo: channel 1 (no actuator) refuses them, the record read back
// included, and channel 0's record stays as the host set it.
TEST_F(LensCommandsHost, AChannelWithoutAFocusServoRefusesTheOffsetEstimation) {
  std::vector<uint8_t> est = Words(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_SET, 56, {4, 0, 4000, 10240});
  ASSERT_EQ(Status(est), kCIspCmdStatusDone);
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
  } const cases[] = {
      {"scheme", Words(CISP_CMD_CH_APS_OFFSET_CORRECTION_SCHEME_SET, 16, {2}, 1)},
      {"record", Words(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_SET, 56, {4, 0, 4000, 2560}, 1)},
      {"record read", Words(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_GET, 56, {}, 1)},
      {"record of 55 bytes", Words(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_SET, 55, {0}, 1)},
  };
  for (Case const& c : cases) EXPECT_NE(Status(c.record), kCIspCmdStatusDone) << c.what;
  CommandReply const back = Command(Record(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_GET, 56), 56);
  ASSERT_EQ(back.Status(), kCIspCmdStatusDone);
  ASSERT_GE(back.record.size(), 28u);
  EXPECT_EQ(Get<int32_t>(back.record, 24), 40);
}

// The focus servo's commands answer on channel 0 (its servo) and are
// refused on channel 1 (no actuator, so no servo).
TEST_F(LensCommandsHost, TheFocusServosCommandsAreRefusedOnAChannelWithoutIt) {
  ExpectDoneOnZeroRefusedOnOne({
      {"focus servo mode", CISP_CMD_CH_APS_RUN_MODE_SET, 16, {2}},
      {"focus servo requested mode read", CISP_CMD_CH_APS_RUN_MODE_GET, 16, {}},
      {"focus servo mode read", CISP_CMD_CH_APS_RUN_MODE_INUSE_GET, 16, {}},
      {"focus servo position", CISP_CMD_CH_APS_POSITION_SET, 16, {100}},
      {"focus servo position read", CISP_CMD_CH_APS_POSITION_GET, 48, {}},
      {"focus servo drive", CISP_CMD_CH_APS_ACTUATOR_SET, 14, {100}},
      {"focus servo distance", CISP_CMD_CH_APS_DISTANCE_SET, 16, {25600}},
      {"focus servo distance read", CISP_CMD_CH_APS_DISTANCE_GET, 20, {}},
      {"focal length read", CISP_CMD_CH_APS_GET_EFL, 16, {}},
      {"focus offset", CISP_CMD_CH_APS_FOCUS_OFFSET_OVERWRITE, 17, {0}},
      {"focus servo raw offset", CISP_CMD_CH_APS_RAW_OFFSET, 32, {}},
      {"focus search limits", CISP_CMD_CH_APS_AF_SEARCH_LIMITS_SET, 20, {51200, 5120}},
      {"start-up statistics read", CISP_CMD_CH_APS_STARTUP_CAL_STATS_GET, 72, {}},
  });
}

// The focus commands that the lens driver answers (the gravity override,
// the ringing control, the PFL-to-DAC fit, the lens temperature) answer on
// channel 0 and are refused on channel 1 (no actuator, so no lens driver), where nothing
// takes them. (The AD5844 answers no ringing read: 1 on either channel.)
TEST_F(LensCommandsHost, TheLensDriversFocusCommandsAreRefusedOnAChannelWithoutIt) {
  ExpectDoneOnZeroRefusedOnOne({
      {"gravity override on, 1 g", CISP_CMD_CH_FOCUS_GRAVITY_Z_OVERRIDE, 16, {1u | 256u << 16}},
      {"gravity override off", CISP_CMD_CH_FOCUS_GRAVITY_Z_OVERRIDE, 16, {0}},
      {"ringing control", CISP_CMD_CH_FOCUS_RINGING_CONTROL_SET, 13, {1}},
      {"focus fit read", CISP_CMD_CH_PFL_DAC_FIT_GET, 24, {}},
      {"lens temperature read", CISP_CMD_CH_LENS_TEMPERATURE_GET, 16, {}},
  });
}

// Channel 0's AD5844 is the stabiliser too (the stabilisation list found
// it): its raw drive set through the host comes back from the servo and
// the run mode the host sets is the servo's; channel 1 (no actuator)
// answers none of it.
TEST_F(LensCommandsHost, ChannelZerosActuatorIsItsStabiliserToo) {
  std::vector<uint8_t> raw = Record(CISP_CMD_CH_OIS_ACTUATOR_SET, 16);
  Put<int16_t>(&raw, 12, 120);
  Put<int16_t>(&raw, 14, -80);
  ASSERT_EQ(Status(raw), kCIspCmdStatusDone);
  CommandReply const drive = Command(Record(CISP_CMD_CH_OIS_ACTUATOR_GET, 16), 16);
  ASSERT_EQ(drive.Status(), kCIspCmdStatusDone);
  ASSERT_GE(drive.record.size(), 16u);
  EXPECT_EQ(Get<int16_t>(drive.record, 12), 120);
  EXPECT_EQ(Get<int16_t>(drive.record, 14), -80);
  // The raw drive is mode 0; the host's mode is the servo's.
  CommandReply const raw0 = Command(Record(CISP_CMD_CH_OIS_RUN_MODE_GET, 16), 16);
  ASSERT_GE(raw0.record.size(), 16u);
  EXPECT_EQ(Get<uint32_t>(raw0.record, 12), 0u);
  ASSERT_EQ(Status(Words(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {6})), kCIspCmdStatusDone);
  CommandReply const six = Command(Record(CISP_CMD_CH_OIS_RUN_MODE_GET, 16), 16);
  ASSERT_GE(six.record.size(), 16u);
  EXPECT_EQ(Get<uint32_t>(six.record, 12), 6u);
  EXPECT_NE(Status(Words(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {1}, 1)), kCIspCmdStatusDone);
  EXPECT_NE(Status(Words(CISP_CMD_CH_OIS_ACTUATOR_GET, 16, {}, 1)), kCIspCmdStatusDone);
}

// Channel 0's stabiliser takes the module's calibration (nothing refused),
// and the stage calibrations through the host find the image's stage
// model's own values: the identification each axis's resonance (X 75 Hz,
// Q 6; Y 95 Hz, Q 9; within 2 Hz and 20 %) and its gain on a 10 Hz circle
// as the resonator's response gives it, the module's factory values the
// same (no flag); the end-stop search the hard stops at +-94 um (X) and
// +-97 um (Y) within a micrometre, the module's own (no difference flag;
// the board's sensor reads -1 C: flag 0x10). Each record goes back through
// its set command. The focus coupling needs two reference heights, which
// this module does not give (both are its neutral height): no fit, failed,
// and the next identification answers as before. Short records and a
// channel without a stabiliser are refused.
TEST_F(LensCommandsHost, TheStageCalibrationsFindTheStageModelsOwnValues) {
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(transcript.find("calibration refused, the stabilisation stays undriven"), std::string::npos);
  }
  auto f32 = [](std::vector<uint8_t> const& r, size_t at) { return Get<float>(r, 12 + at); };
  auto i32 = [](std::vector<uint8_t> const& r, size_t at) { return Get<int32_t>(r, 12 + at); };
  auto identified = [&](std::vector<uint8_t> const& r) {
    double const fs[2] = {75, 95}, qs[2] = {6, 9};
    for (int axis = 0; axis < 2; ++axis) {
      EXPECT_NEAR(f32(r, 4 + 12 * axis) / 256, fs[axis], 2.0) << axis;
      EXPECT_NEAR(f32(r, 8 + 12 * axis) / 256, qs[axis], 0.2 * qs[axis]) << axis;
      double const u = 10.0 / fs[axis];
      double const gain = 1.0 / std::sqrt((1 - u * u) * (1 - u * u) + u * u / (qs[axis] * qs[axis]));
      EXPECT_NEAR(f32(r, 12 + 12 * axis) / 256, gain, 0.03) << axis;
      EXPECT_NEAR(f32(r, 28 + 8 * axis) / 256, fs[axis] - f32(r, 4 + 12 * axis) / 256, 1e-3) << axis;
    }
    EXPECT_EQ(Get<uint32_t>(r, 12 + 64), 0u);
  };
  CommandReply const ident = Command(Record(CISP_CMD_CH_CAMERA_VUSK_IDENT_CALIBRATION, 80), 80);
  ASSERT_EQ(ident.Status(), kCIspCmdStatusDone);
  ASSERT_GE(ident.record.size(), 80u);
  identified(ident.record);
  std::vector<uint8_t> identBack = ident.record;
  Put<uint16_t>(&identBack, 4, CISP_CMD_CH_CAMERA_VUSK_IDENT_CALIBRATION_SET);
  Put<uint16_t>(&identBack, 6, host::camera::kStaleStatus);
  identBack.resize(80);
  EXPECT_EQ(Status(identBack), kCIspCmdStatusDone);

  CommandReply const ends = Command(Record(CISP_CMD_CH_CAMERA_VUSK_ENDSTOP_CALIBRATION, 72), 72);
  ASSERT_EQ(ends.Status(), kCIspCmdStatusDone);
  ASSERT_GE(ends.record.size(), 72u);
  int32_t const stops[4] = {94 * 256, -94 * 256, 97 * 256, -97 * 256};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(i32(ends.record, 4 + 4 * k), stops[k], 256) << k;
    EXPECT_NEAR(i32(ends.record, 20 + 4 * k), 0, 256) << k;  // the factory's less the found
  }
  EXPECT_EQ(Get<uint32_t>(ends.record, 12 + 56), 0x10u);
  std::vector<uint8_t> endsBack = ends.record;
  Put<uint16_t>(&endsBack, 4, CISP_CMD_CH_CAMERA_VUSK_ENDSTOP_CALIBRATION_SET);
  Put<uint16_t>(&endsBack, 6, host::camera::kStaleStatus);
  endsBack.resize(72);
  EXPECT_EQ(Status(endsBack), kCIspCmdStatusDone);

  CommandReply const coupling = Command(Record(CISP_CMD_CH_CAMERA_APS_VUSK_INTR_CALIBRATION, 96), 96);
  EXPECT_NE(coupling.Status(), kCIspCmdStatusDone);

  struct Bad {
    char const* what;
    std::vector<uint8_t> record;
  } const bads[] = {
      {"identification on channel 1", Record(CISP_CMD_CH_CAMERA_VUSK_IDENT_CALIBRATION, 80, 1)},
      {"end stops on channel 1", Record(CISP_CMD_CH_CAMERA_VUSK_ENDSTOP_CALIBRATION, 72, 1)},
      {"identification record of 79 bytes", Record(CISP_CMD_CH_CAMERA_VUSK_IDENT_CALIBRATION_SET, 79)},
      {"end-stop record of 71 bytes", Record(CISP_CMD_CH_CAMERA_VUSK_ENDSTOP_CALIBRATION_SET, 71)},
      {"identification on channel 0xFFFF", Record(CISP_CMD_CH_CAMERA_VUSK_IDENT_CALIBRATION, 80, 0xFFFF)},
  };
  for (Bad const& b : bads) EXPECT_NE(Status(b.record), kCIspCmdStatusDone) << b.what;
  CommandReply const again = Command(Record(CISP_CMD_CH_CAMERA_VUSK_IDENT_CALIBRATION, 80), 80);
  ASSERT_EQ(again.Status(), kCIspCmdStatusDone);
  ASSERT_GE(again.record.size(), 80u);
  identified(again.record);
}

// The stabiliser in run mode 1 follows the hub's rotation: with the motion
// rings announced and channel 0 started, the hub's samples (every 5 ms of
// the image's time) reach the lens controller; the hub turns about its X
// axis at 10 mrad/s for a while and then holds. The stage (through the
// module's calibration) settles where the rotation's image shift puts it:
// -f m5 / m8 on X and -f m2 / m8 on Y of the rotation matrix worked here
// from the hub's angle, f the module's 4 mm focal length (1024000 units of
// 1/256 um), within half a micrometre; the position read back is the
// stage's Hall reading through the module's calibration.
TEST_F(LensCommandsHost, TheStabiliserFollowsTheHubsRotationInModeOne) {
  using host::camera::MotionHubBlock;
  ASSERT_TRUE(host->MotionHubRings(&error)) << error;
  for (uint32_t e = 0; e < 3; ++e) ASSERT_EQ(Status(host->MotionEndpointRecord(e)), kCIspCmdStatusDone) << e;
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Status(Words(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {1})), kCIspCmdStatusDone);
  ASSERT_TRUE(host->MotionHubSet(MotionHubBlock::kSamples, 0xFFFFFFFFu));
  auto samplesPass = [&](uint32_t n) {
    uint32_t const from = host->MotionHub(MotionHubBlock::kSent);
    return host->WaitFor([&] { return host->MotionHub(MotionHubBlock::kSent) >= from + n; });
  };
  ASSERT_TRUE(samplesPass(40));
  ASSERT_TRUE(host->MotionHubSet(MotionHubBlock::kRotation, 10000));
  ASSERT_TRUE(samplesPass(100));
  ASSERT_TRUE(host->MotionHubSet(MotionHubBlock::kRotation, 0));
  ASSERT_TRUE(samplesPass(200));
  double const angle = static_cast<int32_t>(host->MotionHub(MotionHubBlock::kAngle)) * 1e-6;
  EXPECT_GT(angle, 0.004);
  // The rotation about X as the matrix (row major) that takes world
  // vectors into the turned frame (the active rotation's transpose), from
  // its quaternion.
  double const x = std::sin(angle / 2), w = std::cos(angle / 2);
  double const m2 = 0.0, m5 = 2 * w * x, m8 = 1 - 2 * x * x;
  double const f = 1024000.0;
  CommandReply const p = Command(Record(CISP_CMD_CH_OIS_POSITION_GET, 24), 24);
  ASSERT_EQ(p.Status(), kCIspCmdStatusDone);
  ASSERT_GE(p.record.size(), 24u);
  EXPECT_NEAR(Get<int32_t>(p.record, 12), -f * m5 / m8, 128);
  EXPECT_NEAR(Get<int32_t>(p.record, 16), -f * m2 / m8, 128);
  // The position is the stage's Hall reading through the calibration: 32
  // units a count (8 counts a micrometre).
  EXPECT_EQ(Get<int32_t>(p.record, 12), 32 * Get<int16_t>(p.record, 20));
  EXPECT_EQ(Get<int32_t>(p.record, 16), 32 * Get<int16_t>(p.record, 22));
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
}

// Run modes 5 and 9 (the adaptive-bandwidth law) follow the same turn's
// quick part only: while the hub turns at 10 mrad/s for half a second the
// stage moves against it from where it stood (X down, by less than mode 1's
// full shift f tan(angle); Y stays), and once the hub holds it comes back
// (within half a second, to under half of the way the turn took it). Mode 5
// stands off the centre by its video gravity offset, mode 9 at the centre.
class LensModesHost : public LensCommandsHost, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LensModesHost, TheAdaptiveModesFollowTheTurnAndRecentreOnAHold) {
  using host::camera::MotionHubBlock;
  uint32_t const mode = GetParam();
  ASSERT_TRUE(host->MotionHubRings(&error)) << error;
  for (uint32_t e = 0; e < 3; ++e) ASSERT_EQ(Status(host->MotionEndpointRecord(e)), kCIspCmdStatusDone) << e;
  ASSERT_EQ(Command(Record(CISP_CMD_CH_START), 12).Status(), kCIspCmdStatusDone);
  ASSERT_EQ(Status(Words(CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {mode})), kCIspCmdStatusDone);
  ASSERT_TRUE(host->MotionHubSet(MotionHubBlock::kSamples, 0xFFFFFFFFu));
  auto samplesPass = [&](uint32_t n) {
    uint32_t const from = host->MotionHub(MotionHubBlock::kSent);
    return host->WaitFor([&] { return host->MotionHub(MotionHubBlock::kSent) >= from + n; });
  };
  auto position = [&](int32_t* x, int32_t* y) {
    CommandReply const p = Command(Record(CISP_CMD_CH_OIS_POSITION_GET, 24), 24);
    ASSERT_EQ(p.Status(), kCIspCmdStatusDone);
    ASSERT_GE(p.record.size(), 24u);
    *x = Get<int32_t>(p.record, 12), *y = Get<int32_t>(p.record, 16);
  };
  ASSERT_TRUE(samplesPass(40));
  int32_t restX = 0, restY = 0;
  position(&restX, &restY);
  if (mode == 9) {
    EXPECT_NEAR(restX, 0, 64);
    EXPECT_NEAR(restY, 0, 64);
  }
  ASSERT_TRUE(host->MotionHubSet(MotionHubBlock::kRotation, 10000));
  ASSERT_TRUE(samplesPass(100));
  ASSERT_TRUE(host->MotionHubSet(MotionHubBlock::kRotation, 0));
  int32_t turnedX = 0, turnedY = 0;
  position(&turnedX, &turnedY);
  double const angle = static_cast<int32_t>(host->MotionHub(MotionHubBlock::kAngle)) * 1e-6;
  double const full = 1024000.0 * std::tan(angle);
  EXPECT_LT(turnedX - restX, -0.2 * full);
  EXPECT_GT(turnedX - restX, -full);
  EXPECT_NEAR(turnedY, restY, 64);
  ASSERT_TRUE(samplesPass(100));
  int32_t heldX = 0, heldY = 0;
  position(&heldX, &heldY);
  EXPECT_LT(std::abs(heldX - restX), std::abs(turnedX - restX) / 2);
  EXPECT_NEAR(heldY, restY, 64);
  ASSERT_EQ(Command(Record(CISP_CMD_CH_STOP), 12).Status(), kCIspCmdStatusDone);
}

INSTANTIATE_TEST_SUITE_P(Modes, LensModesHost, ::testing::Values(5u, 9u));

// The focus plant's identification and the field calibration on channel 0:
// the resonance the host reads back is the image's focus plant's own
// (70 Hz, Q 15), read from fresh sensor frames; the field calibration's
// record comes back with its version and observation count, and the host's
// copy is taken back.
// Malformed calibration commands are refused and the next run still
// answers as before.
TEST_F(LensCommandsHost, TheCalibrationsAnswerWithTheFocusPlantsOwnValues) {
  auto f32 = [](std::vector<uint8_t> const& r, size_t at) { return Get<float>(r, at); };
  uint64_t const started = host->NowUs();
  CommandReply const ident = Command(Record(CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION, 76), 76);
  ASSERT_EQ(ident.Status(), kCIspCmdStatusDone);
  ASSERT_GE(ident.record.size(), 76u);
  // The flags: nothing but the sensor's temperature (board 196's sensor
  // model reads -1 C, outside 0..65).
  EXPECT_EQ(Get<uint32_t>(ident.record, 12 + 60), 0x10u);
  EXPECT_NEAR(f32(ident.record, 12 + 4) / 256, 70.0, 1.0);
  EXPECT_NEAR(f32(ident.record, 12 + 8) / 256, 15.0, 0.15 * 15.0);
  EXPECT_NEAR(f32(ident.record, 12 + 16) / 256, 70.0 - f32(ident.record, 12 + 4) / 256, 1e-3);  // factory 70 Hz
  for (size_t at = 24; at < 40; at += 4) EXPECT_EQ(f32(ident.record, 12 + at), 0.0f) << at;  // gel estimates
  std::vector<uint8_t> identBack = ident.record;
  Put<uint16_t>(&identBack, 4, CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION_SET);
  Put<uint16_t>(&identBack, 6, host::camera::kStaleStatus);
  identBack.resize(76);
  EXPECT_EQ(Status(identBack), kCIspCmdStatusDone);

  CommandReply const field = Command(Record(CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION, 132), 132);
  ASSERT_EQ(field.Status(), kCIspCmdStatusDone);
  ASSERT_GE(field.record.size(), 132u);
  EXPECT_EQ(Get<int16_t>(field.record, 12), 2);  // the record's version
  EXPECT_GE(Get<int32_t>(field.record, 12 + 92), 1);  // observations
  std::vector<uint8_t> fieldBack = field.record;
  Put<uint16_t>(&fieldBack, 4, CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION_SET);
  Put<uint16_t>(&fieldBack, 6, host::camera::kStaleStatus);
  fieldBack.resize(132);
  EXPECT_EQ(Status(fieldBack), kCIspCmdStatusDone);
  // Each run holds the lens for about a second of the image's time (the
  // two under 3 s), well inside the host's patience.
  EXPECT_LT(host->NowUs() - started, 3'000'000u);

  std::vector<uint8_t> otherVersion = fieldBack;
  Put<int16_t>(&otherVersion, 12, 3);
  std::vector<uint8_t> otherModule = fieldBack;
  otherModule[12 + 40 + 17] ^= 1;
  struct Bad {
    char const* what;
    std::vector<uint8_t> record;
  } const bads[] = {
      {"identification of 75 bytes", Record(CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION, 75)},
      {"identification on channel 7", Record(CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION, 76, 7)},
      {"identification on channel 0xFFFF", Record(CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION, 76, 0xFFFF)},
      {"identification record of 75 bytes", Record(CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION_SET, 75)},
      {"field calibration of 131 bytes", Record(CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION, 131)},
      {"field calibration on channel 7", Record(CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION, 132, 7)},
      {"field record of 131 bytes", Record(CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION_SET, 131)},
      {"field record of version 3", otherVersion},
      {"field record of another module", otherModule},
      {"stage identification of 79 bytes", Record(CISP_CMD_CH_CAMERA_VUSK_IDENT_CALIBRATION, 79)},
      {"stage coupling of 95 bytes", Record(CISP_CMD_CH_CAMERA_APS_VUSK_INTR_CALIBRATION, 95)},
      {"stage stops of 71 bytes", Record(CISP_CMD_CH_CAMERA_VUSK_ENDSTOP_CALIBRATION, 71)},
      {"stage stops record on channel 7", Record(CISP_CMD_CH_CAMERA_VUSK_ENDSTOP_CALIBRATION_SET, 72, 7)},
  };
  for (Bad const& b : bads) EXPECT_NE(Status(b.record), kCIspCmdStatusDone) << b.what;
  // Nothing refused was applied: the next run counts one more observation
  // than the record the host gave back.
  CommandReply const again = Command(Record(CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION, 132), 132);
  ASSERT_EQ(again.Status(), kCIspCmdStatusDone);
  ASSERT_GE(again.record.size(), 132u);
  EXPECT_EQ(Get<int32_t>(again.record, 12 + 92), Get<int32_t>(field.record, 12 + 92) + 1);
  CommandReply const identAgain = Command(Record(CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION, 76), 76);
  ASSERT_EQ(identAgain.Status(), kCIspCmdStatusDone);
  EXPECT_NEAR(f32(identAgain.record, 12 + 4) / 256, 70.0, 1.0);
}

}  // namespace

namespace {

// A test script through the host: a data file of kind 16 in memory the host
// lends loads it into channel 0's lens control driver, kinds 512 to 544
// append to it, and a second load over a loaded script says so. Refused
// with a failed status: a text longer than a script may be, one outside the
// shared window or of no size, a kind past 544, a channel past the last; a
// channel without a lens control driver (3) takes nothing and answers done.
TEST_F(LensCommandsHost, ADataFileLoadsTheChannelsTestScript) {
  uint32_t address = 0;
  ASSERT_TRUE(host->Lend(0, 0x78, 80 * 1024, &address, &error)) << error;
  char const text[] = "1 0 0 12.5\n# the raw drive only\n2 0 0 0 -9999 -9999 300";
  uint8_t* shared = host->Memory(address, sizeof text);
  ASSERT_NE(shared, nullptr);
  std::memcpy(shared, text, sizeof text - 1);
  auto load = [&](uint32_t kind, uint32_t at, uint32_t size, uint16_t channel = 0) {
    std::vector<uint8_t> r = Record(CISP_CMD_CH_DATA_FILE_LOAD, 24, channel);
    Put<uint32_t>(&r, 12, kind);
    Put<uint32_t>(&r, 16, at);
    Put<uint32_t>(&r, 20, size);
    return Command(r, 24).Status();
  };
  uint32_t const size = sizeof text - 1;
  // The loader's first line names the host's text by its address and size.
  char first[64];
  std::snprintf(first, sizeof first, "LensDrv0 ch 0, script %x %u 0x%x\n", address, size, address);
  EXPECT_EQ(load(16, address, size), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged(first));
  size_t const loaded = At(first);
  EXPECT_EQ(load(512, address, size), kCIspCmdStatusDone);
  EXPECT_TRUE(host->WaitFor([&] { return At(first, loaded + 1) != std::string::npos; })) << "the append's own line";
  EXPECT_EQ(load(16, address, size), kCIspCmdStatusDone);
  EXPECT_TRUE(Logged("ERROR: Script of ch 0 not cleared yet, will dump anyway."));
  struct Bad {
    char const* what;
    uint32_t kind, at, size;
    uint16_t channel;
  } const bads[] = {
      {"longer than a script", 16, address, 64 * 1024 + 1, 0},
      {"outside the shared window", 16, 0x10, size, 0},
      {"no size", 16, address, 0, 0},
      {"no address", 544, 0, size, 0},
      {"kind 545", 545, address, size, 0},
      {"channel 7", 16, address, size, 7},
  };
  for (Bad const& b : bads) EXPECT_EQ(load(b.kind, b.at, b.size, b.channel), kCIspCmdStatusFailed) << b.what;
  EXPECT_TRUE(Logged("script of 65537 bytes"));
  // Channel 3 has no lens control driver (the graph makes them for 0-2).
  EXPECT_EQ(load(16, address, size, 3), kCIspCmdStatusDone);
  EXPECT_FALSE(Logged("ch 3, script"));
}

}  // namespace

// Secondary cameras on the primary engine: the matched gains against a
// reference worked by hand from the model's integer steps, the model's
// entry by set-file version, the paired camera's calibration gains, and a
// whole match (matched, final gains, temperature and matrix) in a paired
// configuration equal to the engine's own.
#include <gtest/gtest.h>

#include <cstring>

#include "awb_fixture.h"
#include "camera/awb_engine.h"

namespace {

class CameraAWBSecondary : public ::testing::Test {
 protected:
  CAWBAFEWendo e{"AWB00Dev", nullptr};
  void SetUp() override {
    e.InitialReset(false);
    awbtest::Configure(e);
  }
  // The engine's own colour configuration as a paired camera's.
  sAWBSensorConfig Own() const {
    sAWBSensorConfig c{};
    std::memcpy(c.cscMatrix[0], e.mCSCConfig.first, sizeof c.cscMatrix[0]);
    std::memcpy(c.cscMatrix[1], e.mCSCConfig.second, sizeof c.cscMatrix[1]);
    std::memcpy(c.cscPair, e.mCSCConfig.pair, sizeof c.cscPair);
    c.xToCCTCount = e.mNumXToCCT;
    std::memcpy(c.xToCCT, e.mXToCCTLut, sizeof c.xToCCT);
    std::memcpy(c.ccm2d, e.mCCM2DCoeff, sizeof c.ccm2d);
    return c;
  }
};

// u = offset0 + ((2048 + R m00) >> 12) + ((2048 + B m01) >> 12), R out =
// ((gainA / 65536 u) + 8) >> 4 within 2048..65535; w and B likewise; G
// only limited. Worked by hand for the default model.
TEST_F(CameraAWBSecondary, MatchedGainsFollowTheModelsIntegerSteps) {
  struct Case {
    char const* what;
    sAWBMatchingModel model;
    uint32_t gains[3], key;
    float want[3];
  } const cases[] = {
      {"unit gains, the default model", CAWBAFEWendo::kDefaultMatchingModel, {4096, 4096, 4096}, 74049, {3991, 4096, 4532}},
      {"a new engine's gains", CAWBAFEWendo::kDefaultMatchingModel, {7611, 4096, 9183}, 0, {6993, 4096, 8581}},
      {"the key's entry scales R by 0.5 and B by 1.5",
       {7761, 56417, -317, 21081, -2348, 53785, 2, {{1, 65536, 65536}, {0x100005, 32768, 98304}}},
       {8000, 4096, 6000},
       5,
       {3671, 4096, 8933}},
      {"negative rows give the lower limit",
       {-100000, 65536, 0, -100000, 0, 65536, 0, {}},
       {100, 4096, 100},
       0,
       {2048, 4096, 2048}},
      {"large rows give the upper limit",
       {0, 65536 * 8, 0, 0, 0, 65536 * 8, 1, {{0, 65536, 65536}}},
       {65535, 4096, 65535},
       0,
       {65535, 4096, 65535}},
  };
  for (Case const& c : cases) {
    ASSERT_EQ(e.SetSlaveCameraColorMatchingModel(&c.model), 0u) << c.what;
    float out[3] = {};
    e.calculateSlaveCameraWBGain(c.gains, out, c.key);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], c.want[i]) << c.what << " " << i;
  }
}

// The last entry of a key is used, entry 0 without a match or entries; a
// model of five entries is refused and the one in use kept.
TEST_F(CameraAWBSecondary, TheModelsEntryComesFromTheSetFileVersion) {
  sAWBMatchingModel m = CAWBAFEWendo::kDefaultMatchingModel;
  m.count = 3;
  m.entries[0] = {7, 65536, 65536};
  m.entries[1] = {0x100007, 49152, 49152};  // the low 20 bits are 7 as well
  m.entries[2] = {9, 131072, 131072};
  ASSERT_EQ(e.SetSlaveCameraColorMatchingModel(&m), 0u);
  uint32_t const g[3] = {4096, 4096, 4096};
  float out[3];
  e.calculateSlaveCameraWBGain(g, out, 7);
  EXPECT_EQ(out[0], 2993);  // (63861 x 0.75 + 8) >> 4
  e.calculateSlaveCameraWBGain(g, out, 9);
  EXPECT_EQ(out[0], 7983);
  e.calculateSlaveCameraWBGain(g, out, 8);
  EXPECT_EQ(out[0], 3991);  // entry 0
  sAWBMatchingModel five = m;
  five.count = 5;
  EXPECT_EQ(e.SetSlaveCameraColorMatchingModel(&five), kAWBFail);
  EXPECT_EQ(e.SetSlaveCameraColorMatchingModel(nullptr), kAWBFail);
  EXPECT_EQ(e.SlaveCameraColorMatchingModel().count, 3u);
  EXPECT_EQ(e.SlaveCameraColorMatchingModel().entries[2].key, 9u);
}

// The reciprocal of each bias pair within 0.8..1.2 (else unity); with this
// camera's ideal values and the paired camera's absolute values, each
// ideal point matched and the absolute one measured against it.
TEST_F(CameraAWBSecondary, ThePairedCamerasCalibrationGains) {
  sAWBSensorConfig c{};
  uint16_t const bias[4] = {14000, 18000, 19661, 16384};
  std::memcpy(c.calBias, bias, sizeof bias);
  e.setSlaveCameraCSensorCalGain(&c);
  EXPECT_EQ(c.calGain[0], 19173);  // 0x10000000 / 14000
  EXPECT_EQ(c.calGain[1], 14913);
  EXPECT_EQ(c.calGain[2], 16384);  // 19661 is past 1.2
  EXPECT_EQ(c.calGain[3], 16384);
  // This camera's ideal values (channel 2) and the paired camera's
  // absolute ones, all unity: (0x4000000 / 16384) x 16384 / the matched
  // gains 3991 and 4532.
  uint16_t const unity[4] = {16384, 16384, 16384, 16384};
  ASSERT_EQ(e.SensorCalIdealChannelSet(2, unity), 0u);
  e.SetCameraIndex(2);
  std::memcpy(c.calAbs, unity, sizeof unity);
  e.setSlaveCameraCSensorCalGain(&c);
  EXPECT_EQ(c.calGain[0], 16815);
  EXPECT_EQ(c.calGain[1], 14807);
  EXPECT_EQ(c.calGain[2], 16815);
  EXPECT_EQ(c.calGain[3], 14807);
  // Without an absolute value the reciprocals stay.
  c.calAbs[3] = 0;
  e.setSlaveCameraCSensorCalGain(&c);
  EXPECT_EQ(c.calGain[0], 19173);
}

// A whole match in a paired configuration equal to the engine's own: the
// new engine's gains matched, the final gains through the calibration
// gains for the matched temperature, the temperature from the paired
// table at the matched grey's bin, the matrix's rows summing to 4096.
TEST_F(CameraAWBSecondary, AWholeMatchInThePairedCamerasConfiguration) {
  sAWBSensorConfig c = Own();
  uint16_t const bias[4] = {14000, 18000, 14000, 18000};
  std::memcpy(c.calBias, bias, sizeof bias);
  sAWBSecondaryParam out{};
  e.ProcessMatchSlaveAWB(3, &c, &out);
  EXPECT_EQ(out.valid, 1);
  EXPECT_EQ(out.channel, 3u);
  EXPECT_EQ(out.matched[0], 6993u);
  EXPECT_EQ(out.matched[1], 4096u);
  EXPECT_EQ(out.matched[2], 8581u);
  // The grey the matched gains balance, binned as the engine bins it.
  float x = 0, y = 0;
  double const qR = 6993.0 / 4096, qB = 8581.0 / 4096, k = 1.0;
  e.ColorToBin(static_cast<float>(200 * k / qR), 200, static_cast<float>(200 * k / qB), &x, &y);
  EXPECT_FLOAT_EQ(out.x, x);
  EXPECT_FLOAT_EQ(out.y, y);
  EXPECT_EQ(out.cct, e.GetCCTFromColorRatio(x));
  EXPECT_EQ(out.calGainR, 19173);  // both points' reciprocal
  EXPECT_EQ(out.calGainB, 14913);
  EXPECT_EQ(out.final[0], (6993u * 19173) >> 14);
  EXPECT_EQ(out.final[1], 4096u);
  EXPECT_EQ(out.final[2], (8581u * 14913) >> 14);
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(out.ccm[3 * r] + out.ccm[3 * r + 1] + out.ccm[3 * r + 2], 4096, 2) << r;
  // Null arguments change nothing.
  sAWBSecondaryParam untouched{};
  e.ProcessMatchSlaveAWB(1, nullptr, &untouched);
  EXPECT_EQ(untouched.valid, 0);
  e.ProcessMatchSlaveAWB(1, &c, nullptr);
}

}  // namespace

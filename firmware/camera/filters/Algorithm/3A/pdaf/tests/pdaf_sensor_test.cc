// Sensor descriptors and calibration units: the look-up, the print-outs,
// and every decoder variant on calibration blocks scripted on the module's
// EEPROM model and read back over the I2C bus model, against maps worked
// out by hand; blocks too short for their layout are refused.
#include "camera/pdaf_sensor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/nv_storage.h"
#include "camera_devices/serial_eeprom.h"
#include "capture.h"
#include "isp_rig.h"
#include "pdaf_calibration.h"
#include "rtxc/rtxc.h"

namespace {

using camera::testing::IspRig;
using PDAF::SensorDescr;
using PDAF::SensorUnit;
using pdaf_testing::Blocks;

TEST(PdafDescriptors, IdsZeroToSevenAreFoundAndEightIsNot) {
  for (int32_t id = 0; id < 8; ++id) {
    SensorDescr const* d = SensorDescr::Get(id);
    ASSERT_NE(d, nullptr) << id;
    EXPECT_EQ(d->id, id);
    EXPECT_EQ(d->focusTuning.tileSize.x, 160);
  }
  EXPECT_EQ(SensorDescr::Get(8), nullptr);
  EXPECT_EQ(SensorDescr::Get(-1), nullptr);
  // Values other parts read, by id.
  SensorDescr const& d3 = *SensorDescr::Get(3);
  EXPECT_EQ(d3.patternKind, 3);
  EXPECT_EQ(d3.sizeY, 3176);
  EXPECT_FLOAT_EQ(d3.defocusConversion[2], 4.9f);
  EXPECT_EQ(d3.focusTuning.combination[0].maxWidth, 2560);
  EXPECT_EQ(d3.focusTuning.focusMap.width, 4032);
  EXPECT_EQ(d3.focusModel[2].distRef, 435);
  EXPECT_EQ(d3.focusDistance[0].PositionToDistance(0, 81), 32767);
  EXPECT_EQ(SensorDescr::Get(2)->focusDistance[0].count, 0u);
  EXPECT_EQ(SensorDescr::Get(2)->focusTuning.power[0].enabled, 0);
  EXPECT_EQ(SensorDescr::Get(4)->focusDistance[1].count, 0u);
  EXPECT_EQ(SensorDescr::Get(1)->focusDistance[0].nodes[2].scale, 570);
  EXPECT_EQ(SensorDescr::Get(7)->focusLayout.patterns[3].grid.x, 21);
  EXPECT_EQ(SensorDescr::Get(0)->focusTuning.innerHeight, 800);
}

TEST(PdafDescriptors, PrintOutNamesTheSensorAndItsLayout) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  SensorDescr::Get(4)->log(2);
  std::string const& out = yomble::testing::Captured();
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "CH2 SENSORDESCR id: QK_IMX405_2x1HHC\n");
  EXPECT_NE(out.find("CH2 SENSORDESCR sizeY:  3176\n"), std::string::npos);
  EXPECT_NE(out.find("CH2 SENSORDESCR 01: [H1] @ (  19,   15),  524 x  394, [ 8,  8]\n"), std::string::npos);
  EXPECT_NE(out.find("CH2 SENSORDESCR focusGrid: (  18,   14),  524 x  394, [ 8,  8]\n"), std::string::npos);
  EXPECT_NE(out.find("CH2 SENSORDESCR focusModel.oisY[V1]:\n"), std::string::npos);
  EXPECT_NE(out.find("CH2 SENSORDESCR --:      +0     +0     +0     +0     +0\n"), std::string::npos);
  SensorDescr other = *SensorDescr::Get(4);
  other.id = 12;
  yomble::testing::Clear();
  other.log(0);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "CH0 SENSORDESCR id: UNKNOWN\n");
}

// The two blocks as a module stores them: scripted on the EEPROM model at
// the module's offsets and read back over the bus as a driver reads them.
class PdafCalibration : public ::testing::Test {
 protected:
  static constexpr int kGainAt = 0x7C0, kXtalkAt = 0x1000;

  PdafCalibration() { rig.hw.i2cBus[0].Attach(camdev::SerialEeprom::kAddress, &eeprom); }

  std::unique_ptr<SensorUnit> DecodeOverTheBus(SensorDescr const& d, Blocks const& b) {
    std::vector<uint8_t> image(16384, 0xFF);
    image[4] = 0x40;  // 16 KiB part
    std::memcpy(image.data() + kGainAt, b.nvm1.data(), b.nvm1.size());
    std::memcpy(image.data() + kXtalkAt, b.nvm2.data(), b.nvm2.size());
    eeprom.Load(image);
    std::vector<uint8_t> nvm1(b.nvm1.size()), nvm2(b.nvm2.size());
    rig.Run([&] {
      auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
      KS_delay(0, 2);
      auto* e = CNVStorageON24LS128_256::IsAttached(smb, "Eeprom", nullptr);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->Read(kGainAt, nvm1.data(), static_cast<unsigned>(nvm1.size())), 1u);
      EXPECT_EQ(e->Read(kXtalkAt, nvm2.data(), static_cast<unsigned>(nvm2.size())), 1u);
      delete e;
      delete smb;
    });
    auto unit = std::make_unique<SensorUnit>();
    std::memset(unit.get(), 0xAB, sizeof *unit);
    EXPECT_TRUE(SensorUnit::Decode(&d, nvm1.data(), nvm1.size(), nvm2.data(), nvm2.size(), unit.get()));
    return unit;
  }

  IspRig rig;
  camdev::SerialEeprom eeprom;
};
void ExpectConstant(int16_t const* map, int count, int16_t value, char const* what) {
  for (int k = 0; k < count; ++k) ASSERT_EQ(map[k], value) << what << " node " << k;
}
void ExpectGain(SensorUnit const& u, int type, int16_t value) {
  ExpectConstant(u.gain[type], PDAF::kGainNodes, value, "gain");
}
void ExpectXtalk(SensorUnit const& u, int type, int dir, int16_t value) {
  ExpectConstant(u.xtalk[type][dir], PDAF::kXtalkNodes, value, "xtalk");
}
void ExpectScratchClear(SensorUnit const& u) {
  uint8_t const* s = reinterpret_cast<uint8_t const*>(&u) + SensorUnit::kScratchOffset;
  for (size_t k = 0; k < SensorUnit::kScratchBytes; ++k) ASSERT_EQ(s[k], 0) << k;
}

TEST_F(PdafCalibration, TwoByOneHHCTakesTheEvenSamplesForH1AndBlocksByIndex) {
  SensorDescr const& d = *SensorDescr::Get(PDAF::QK_IMX405_2x1HHC);
  Blocks b(d);
  ASSERT_EQ(b.nvm1.size(), 312u);
  ASSERT_EQ(b.nvm2.size(), 8u * 48u);
  b.GainSample(0, 13, 0, 0x1FFF);  // the first sample: H1's first
  b.XtalkBlock(0, -5);             // H0 ABOVE
  b.nvm2[48 * 7] = 100;            // H1 BELOW, its first sample
  auto u = DecodeOverTheBus(d, b);
  EXPECT_EQ(u->gain[PDAF::H1][0], 8191);
  // Node (1, 0) at x 264 lies halfway between the raw nodes at 132 and 396.
  EXPECT_EQ(u->gain[PDAF::H1][1], 8191 * 132 / 264);
  // Node (0, 1) at y 199 lies above the first raw row (264); node (0, 2) at
  // y 398 is 134 of the 530 rows from it to the next.
  EXPECT_EQ(u->gain[PDAF::H1][17], 8191);
  EXPECT_EQ(u->gain[PDAF::H1][34], 8191 * (530 - 134) / 530);
  ExpectGain(*u, PDAF::H0, 0);
  ExpectGain(*u, PDAF::V0, 0);
  ExpectGain(*u, PDAF::V1, 0);
  ExpectXtalk(*u, PDAF::H0, PDAF::ABOVE, -5);
  EXPECT_EQ(u->xtalk[PDAF::H1][PDAF::BELOW][0], 100);
  // Destination (1, 0) at x 528: halfway between source nodes 264 and 792.
  EXPECT_EQ(u->xtalk[PDAF::H1][PDAF::BELOW][1], 50);
  ExpectXtalk(*u, PDAF::H0, PDAF::LEFT, 0);
  ExpectXtalk(*u, PDAF::V0, PDAF::ABOVE, 0);
  ExpectScratchClear(*u);
}

TEST_F(PdafCalibration, TwoByOneHVCStoresEachMapLastSampleFirst) {
  SensorDescr const& d = *SensorDescr::Get(PDAF::QM_IMX714_2x1HVC);
  Blocks b(d);
  ASSERT_EQ(b.nvm1.size(), 624u);
  ASSERT_EQ(b.nvm2.size(), 16u * 48u);
  b.GainSample(0, 13, 0, 0x1FFF);  // H0's last raw sample
  b.GainMap(312, 13, 1, 96, 700);  // V1
  b.nvm2[48 * 15] = 77;            // V1 BELOW, stored first: its last position
  b.XtalkBlock(4, 9);              // H1 ABOVE
  auto u = DecodeOverTheBus(d, b);
  EXPECT_EQ(u->gain[PDAF::H0][16 * 17 + 16], 8191);
  EXPECT_EQ(u->gain[PDAF::H0][0], 0);
  ExpectGain(*u, PDAF::H1, 0);
  ExpectGain(*u, PDAF::V0, 0);
  ExpectGain(*u, PDAF::V1, 700);
  EXPECT_EQ(u->xtalk[PDAF::V1][PDAF::BELOW][80], 77);
  EXPECT_EQ(u->xtalk[PDAF::V1][PDAF::BELOW][0], 0);
  ExpectXtalk(*u, PDAF::H1, PDAF::ABOVE, 9);
  ExpectXtalk(*u, PDAF::H0, PDAF::ABOVE, 0);
}

TEST_F(PdafCalibration, OneByOneHVDSplitsTheGroupsAndReadsFiveBitStreams) {
  SensorDescr const& d = *SensorDescr::Get(PDAF::QJ_IMX403_1x1HVD);
  Blocks b(d);
  ASSERT_EQ(b.nvm1.size(), 576u);
  ASSERT_EQ(b.nvm2.size(), 120u);
  b.GainMap(0, 12, 0, 96, 1000);    // H0: first sample of each group
  b.GainMap(288, 12, 1, 96, 2000);  // V1: second sample of each V group
  auto const& g = d.calib.hvd;
  ASSERT_EQ(g.xtalkOffset[5], 37);
  ASSERT_EQ(g.xtalkPhase[5], 4);
  b.XtalkStream(g.xtalkOffset[0], g.xtalkPhase[0], 12, 15);    // H0 ABOVE
  b.XtalkStream(g.xtalkOffset[5], g.xtalkPhase[5], 12, -16);   // H1 LEFT
  b.XtalkStream(g.xtalkOffset[15], g.xtalkPhase[15], 12, -1);  // V1 BELOW
  auto u = DecodeOverTheBus(d, b);
  ExpectGain(*u, PDAF::H0, 1000);
  ExpectGain(*u, PDAF::H1, 0);
  ExpectGain(*u, PDAF::V0, 0);
  ExpectGain(*u, PDAF::V1, 2000);
  ExpectXtalk(*u, PDAF::H0, PDAF::ABOVE, 15);
  ExpectXtalk(*u, PDAF::H0, PDAF::LEFT, 0);
  ExpectXtalk(*u, PDAF::H1, PDAF::LEFT, -16);
  ExpectXtalk(*u, PDAF::H1, PDAF::RIGHT, 0);
  ExpectXtalk(*u, PDAF::V1, PDAF::BELOW, -1);
  ExpectXtalk(*u, PDAF::V1, PDAF::RIGHT, 0);
}

TEST_F(PdafCalibration, OneByOneHVCOfTheFirstSensorPlacesItsVMaps) {
  SensorDescr const& d = *SensorDescr::Get(PDAF::QW_IMX343_1x1HVC);
  Blocks b(d);
  b.GainSample(288, 12, 0, 4095);  // V0's first raw sample
  auto u = DecodeOverTheBus(d, b);
  EXPECT_EQ(u->gain[PDAF::V0][0], 4095);
  // Node (1, 0) at x 264: raw V columns at 352 and 1056, so still the first.
  EXPECT_EQ(u->gain[PDAF::V0][1], 4095);
  // Node (2, 0) at x 528: a quarter of the way from 352 to 1056.
  EXPECT_EQ(u->gain[PDAF::V0][2], 4095 * (1056 - 528) / 704);
  ExpectGain(*u, PDAF::H0, 0);
}

TEST_F(PdafCalibration, VD56G0AddsTheIntegerPartsAndBaseNibbles) {
  SensorDescr const& d = *SensorDescr::Get(PDAF::QN_VD56G0_1x1HV);
  Blocks b(d);
  ASSERT_EQ(b.nvm1.size(), 384u);
  ASSERT_EQ(b.nvm2.size(), 72u);
  for (uint32_t k = 0; k < 64; ++k) b.GainSample(0, 12, k, 0xFFF);  // map 0: -1 hundredths
  b.nvm2[64] = 1;                                                   // map 0's integer part
  b.nvm2[67] = 2;                                                   // map 3's
  pdaf_testing::Bits bits(b.nvm2);
  for (uint32_t k = 0; k < 16; ++k) {
    bits.Put(8 * 32 + 4 * k, 4, 0x8);  // block 32 (H0 ABOVE): -8
    bits.Put(8 * 24 + 4 * k, 4, 0x7);  // block 24 (H0 BELOW): 7
  }
  b.nvm2[70] = 0x30;  // block 32's base 3 (high nibble)
  b.nvm2[69] = 0x01;  // block 24's base 1 (low nibble)
  auto u = DecodeOverTheBus(d, b);
  ExpectGain(*u, 0, ((-1 + 100) * 8192 + 3200) / 6400);  // 127
  EXPECT_EQ(u->gain[0][0], 127);
  ExpectGain(*u, 1, (3200 / 6400));
  ExpectGain(*u, 3, ((200 * 8192) + 3200) / 6400);                        // 256
  ExpectXtalk(*u, PDAF::H0, PDAF::ABOVE, ((-8 + 6) * 8192 + 200) / 400);  // -40
  int16_t const below = ((7 + 2) * 8192 + 200) / 400;                     // 184
  ExpectXtalk(*u, PDAF::H0, PDAF::BELOW, below);
  ExpectXtalk(*u, PDAF::H1, PDAF::ABOVE, below);
  ExpectXtalk(*u, PDAF::V0, PDAF::BELOW, below);
  ExpectXtalk(*u, PDAF::V1, PDAF::ABOVE, below);
  for (auto [t, dir] :
       {std::pair{PDAF::H0, PDAF::LEFT}, {PDAF::H1, PDAF::RIGHT}, {PDAF::V0, PDAF::LEFT}, {PDAF::V1, PDAF::RIGHT}})
    ExpectXtalk(*u, t, dir, 0);
  ExpectXtalk(*u, PDAF::V1, PDAF::LEFT, ((0 + 0) * 8192 + 200) / 400);
}

TEST(PdafUnit, AllZeroCalibrationGivesZeroMapsForEveryDecoder) {
  static uint8_t const zeros[1024] = {};
  auto u = std::make_unique<SensorUnit>();
  for (int32_t id = 0; id < 8; ++id) {
    SensorDescr const& d = *SensorDescr::Get(id);
    std::memset(u.get(), 0x5C, sizeof *u);
    ASSERT_TRUE(SensorUnit::Decode(&d, zeros, sizeof zeros, zeros, sizeof zeros, u.get())) << id;
    uint8_t const* bytes = reinterpret_cast<uint8_t const*>(u.get());
    for (size_t k = 0; k < sizeof *u; ++k) ASSERT_EQ(bytes[k], 0) << "id " << id << " byte " << k;
  }
}

TEST(PdafUnit, BlocksShorterThanTheirLayoutLeaveNoUnit) {
  static uint8_t const ones[1024] = {1};
  auto u = std::make_unique<SensorUnit>();
  struct Case {
    int32_t id;
    size_t nvm1, nvm2;
  } const sizes[] = {{0, 576, 120}, {1, 312, 384}, {2, 384, 72},  {3, 576, 120},
                     {4, 312, 384}, {5, 312, 384}, {6, 576, 120}, {7, 624, 768}};
  for (auto const& c : sizes) {
    SensorDescr const& d = *SensorDescr::Get(c.id);
    EXPECT_EQ(SensorUnit::GainBlockSize(d), c.nvm1) << c.id;
    EXPECT_EQ(SensorUnit::XtalkBlockSize(d), c.nvm2) << c.id;
    struct Bad {
      uint8_t const *nvm1, *nvm2;
      size_t n1, n2;
      char const* what;
    } const bad[] = {{ones, ones, c.nvm1 - 1, c.nvm2, "gain block one byte short"},
                     {ones, ones, c.nvm1, c.nvm2 - 1, "crosstalk block one byte short"},
                     {ones, ones, 0, 0, "sizes 0"},
                     {nullptr, ones, c.nvm1, c.nvm2, "no gain block"},
                     {ones, nullptr, c.nvm1, c.nvm2, "no crosstalk block"}};
    for (auto const& x : bad) {
      std::memset(u.get(), 0x5C, sizeof *u);
      EXPECT_FALSE(SensorUnit::Decode(&d, x.nvm1, x.n1, x.nvm2, x.n2, u.get())) << c.id << ": " << x.what;
      EXPECT_EQ(u->gain[1][0], 0) << c.id << ": " << x.what;
    }
    EXPECT_TRUE(SensorUnit::Decode(&d, ones, c.nvm1, ones, c.nvm2, u.get())) << c.id;
  }
  // No descriptor, an unknown id, no unit.
  SensorDescr other = *SensorDescr::Get(3);
  other.id = 8;
  EXPECT_FALSE(SensorUnit::Decode(nullptr, ones, 1024, ones, 1024, u.get()));
  EXPECT_FALSE(SensorUnit::Decode(&other, ones, 1024, ones, 1024, u.get()));
  EXPECT_FALSE(SensorUnit::Decode(SensorDescr::Get(3), ones, 1024, ones, 1024, nullptr));
  // A crosstalk stream placed past a block's end by a descriptor is
  // counted in the size it needs; a negative offset can never fit.
  other = *SensorDescr::Get(3);
  other.calib.hvd.xtalkOffset[9] = 500;
  other.calib.hvd.xtalkPhase[9] = 7;
  EXPECT_EQ(SensorUnit::XtalkBlockSize(other), 500u + (35 % 8 + 60 + 7) / 8);
  other.calib.hvd.xtalkOffset[9] = -1;
  EXPECT_FALSE(SensorUnit::Decode(&other, ones, 1024, ones, 1024, u.get()));
}

TEST(PdafUnit, FiveBitStreamsStartAtTheirPhase) {
  PDAF::Grid const g{0, 0, 4, 3, 10, 10};
  for (int32_t phase = 0; phase <= 8; ++phase) {
    std::vector<uint8_t> stream(16, 0);
    pdaf_testing::Bits bits(stream);
    // Values 1 to 12 (and -3 for the twelfth) from value `phase` of the group.
    for (int32_t k = 0; k < 12; ++k)
      bits.Put(static_cast<uint32_t>(5 * (phase % 8) % 8 + 5 * k), 5, k == 11 ? 0x1D : static_cast<uint32_t>(k + 1));
    int16_t scratch[12], out[12];
    SensorUnit::DecodeXtalk1(g, g, phase, stream.data(), scratch, out);
    for (int32_t k = 0; k < 12; ++k)
      EXPECT_EQ(out[k], phase > 7 ? 0 : (k == 11 ? -3 : k + 1)) << "phase " << phase << " value " << k;
  }
  // Bytes in order, or from the last position back.
  uint8_t const bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xF6};
  int16_t scratch[12], out[12];
  SensorUnit::DecodeXtalk0(g, g, bytes, scratch, out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[11], -10);
  SensorUnit::DecodeXtalk3(g, g, bytes, scratch, out);
  EXPECT_EQ(out[0], -10);
  EXPECT_EQ(out[11], 1);
}

// Calibration values a module could not hold: a VD56G0 integer part of 255
// under the largest sample gives the largest gain rather than a wrapped
// negative one (the most negative sample stays negative), and a 5-bit
// stream's phase outside its group, however far, gives zeros.
TEST(PdafUnit, OutOfRangeSamplesAndPhases) {
  SensorDescr const& d = *SensorDescr::Get(PDAF::QN_VD56G0_1x1HV);
  Blocks b(d);
  for (uint32_t k = 0; k < 64; ++k) {
    b.GainSample(96, 12, k, 0x7FF);   // map 1: +2047 hundredths
    b.GainSample(192, 12, k, 0x800);  // map 2: -2048
  }
  b.nvm2[65] = 255;  // map 1's integer part
  auto u = std::make_unique<SensorUnit>();
  ASSERT_TRUE(SensorUnit::Decode(&d, b.nvm1.data(), b.nvm1.size(), b.nvm2.data(), b.nvm2.size(), u.get()));
  ExpectGain(*u, 1, INT16_MAX);
  ExpectGain(*u, 2, (-2048 * 8192 + 3200) / 6400);  // -2620
  PDAF::Grid const g{0, 0, 4, 3, 10, 10};
  std::vector<uint8_t> const ones(16, 0xFF);
  for (int32_t phase : {-1, 8, INT32_MIN, INT32_MAX}) {
    int16_t scratch[12], out[12];
    SensorUnit::DecodeXtalk1(g, g, phase, ones.data(), scratch, out);
    for (int32_t k = 0; k < 12; ++k) EXPECT_EQ(out[k], 0) << "phase " << phase << " value " << k;
  }
}

TEST(PdafUnit, PrintOutShowsEveryMap) {
  auto u = std::make_unique<SensorUnit>();
  std::memset(u.get(), 0, sizeof *u);
  u->gain[1][17] = 513;
  u->xtalk[3][2][80] = -7;
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  u->log(1);
  std::string const& out = yomble::testing::Captured();
  EXPECT_NE(
      out.find(
          "CH1 SENSORUNIT  nvm.gain[H1]:\n"
          "CH1 SENSORUNIT  00:    0    0    0    0    0    0    0    0    0    0    0    0    0    0    0    0    0\n"
          "CH1 SENSORUNIT  01:  513    0"),
      std::string::npos);
  EXPECT_NE(out.find("CH1 SENSORUNIT  nvm.xtalk[V1][RIGHT]:\n"), std::string::npos);
  EXPECT_NE(out.find("CH1 SENSORUNIT  08:   +0   +0   +0   +0   +0   +0   +0   +0   -7\n"), std::string::npos);
}

}  // namespace

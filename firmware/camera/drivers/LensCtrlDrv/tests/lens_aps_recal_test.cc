// The host's recalibration record: the layout by project, the size each
// layout needs, the big-endian fields, and what each type does to the
// focus actuator.
#include "camera/lens_aps_recal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actuator_devices/focus_plant.h"
#include "camera/lens_ctrl_drv.h"
#include "plant_actuator.h"

namespace {

// Logs the calibration setters as text instead of applying them, so a test can compare which calls
// came, with what arguments and in what order. Flags print as 1 or 0 and floats with six decimals.
class RecalActuator : public lenstest::PlantActuator {
 public:
  RecalActuator(actdev::FocusPlant* p, uint64_t* clock, bool aps) : PlantActuator(p, clock, aps, true) {}
  void SetRecalibratedOffsetValue(int v, bool f) override {
    log.push_back("offset " + std::to_string(v) + " " + std::to_string(f));
  }
  // The coefficient is cut to a whole number, so "coe 0" stands for anything strictly between -1
  // and 1.
  void SetEFLTemperatureCoe(float c) override { log.push_back("coe " + std::to_string(int(c))); }
  void UseNominalEFL() override { log.push_back("nominal"); }
  void SetRecalibratedApsRawOffsetValue(short w, short e, float t, short dac, int x, int y, bool f) override {
    log.push_back("raw " + std::to_string(w) + " " + std::to_string(e) + " " + std::to_string(t) + " " +
                  std::to_string(dac) + " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(f));
  }
  std::vector<std::string> log;
};

// A record with the fields at `o` (0 layout A, 25 layout B).
std::vector<uint8_t> Record(size_t size, size_t o, uint8_t type) {
  // The 0xEE fill makes a field read from the wrong place differ from zero and from the expected
  // values. The writes below are unchecked and reach byte 24 + o, so size must be at least o + 25.
  std::vector<uint8_t> r(size, 0xEE);
  auto be = [&](size_t at, uint16_t v) { r[at + o] = uint8_t(v >> 8), r[at + o + 1] = uint8_t(v); };
  r[4 + o] = type;
  // 258 is 0x0102, stored as 01 02; reading it in the wrong byte order would give 513.
  be(7, 258);            // E
  be(9, 0xFFFE);         // W -2
  be(11, 300);           // DAC
  // Temperature and spare are in 1/256 units: 6400 / 256 = 25.0 and 128 / 256 = 0.5.
  be(13, 6400);          // 25.0 degrees
  be(15, 128);           // spare 0.5
  r[17 + o] = 0x44, r[18 + o] = 0x33, r[19 + o] = 0x22, r[20 + o] = 0x01;  // least significant first
  // The OIS positions are in 1/16 units: -160 / 16 = -10.0 and 32 / 16 = 2.0.
  be(21, uint16_t(-160));  // OIS X -10.0
  be(23, 32);              // OIS Y 2.0
  return r;
}

TEST(CameraLensApsRecal, LayoutsBySizeAndProject) {
  struct {
    uint32_t project, version;
    CApsRecalibration::eLayout layout;
  } const layouts[] = {{13, 22, CApsRecalibration::kB}, {13, 1, CApsRecalibration::kA}, {88, 0, CApsRecalibration::kA},
                       {63, 0, CApsRecalibration::kB},  {14, 22, CApsRecalibration::kB}, {99, 0, CApsRecalibration::kNone}};
  for (auto const& k : layouts) EXPECT_EQ(CApsRecalibration::Layout(k.project, k.version), k.layout) << k.project;
  struct {
    char const* what;
    uint32_t project;
    size_t size, at;
    bool nullRecord;
    int status;
    bool parsed;
  } const cases[] = {
      {"A in 25 bytes", 13, 25, 0, false, 0, true},
      {"A in 24 bytes", 13, 24, 0, false, 1, false},
      {"B in 50 bytes", 63, 50, 25, false, 0, true},
      {"B in 49 bytes", 63, 49, 25, false, 1, false},
      {"B in an A-sized record", 63, 25, 25, false, 1, false},
      {"no record", 13, 25, 0, true, 1, false},
      {"a project of neither layout", 99, 50, 0, false, 0, false},
  };
  for (auto const& k : cases) {
    CApsRecalibration c;
    // The buffer holds at least 50 bytes even when the case claims fewer, because fields at offset
    // 25 run to byte 49. Parse is told only k.size, so a short case is refused for its stated
    // length while its fields are all present.
    std::vector<uint8_t> const r = Record(k.size < 50 ? 50 : k.size, k.at, 7);
    EXPECT_EQ(c.Parse(k.nullRecord ? nullptr : r.data(), k.size, k.project, 0), k.status) << k.what;
    CApsRecalibration::sValues const& v = c.Values();
    if (k.parsed) {
      EXPECT_EQ(v.type, 7u) << k.what;
      EXPECT_EQ(v.rawE, 258) << k.what;
      EXPECT_EQ(v.rawW, -2) << k.what;
      EXPECT_EQ(v.dac, 300) << k.what;
      EXPECT_EQ(v.temperature, 25.0f) << k.what;
      EXPECT_EQ(v.spare, 0.5f) << k.what;
      EXPECT_EQ(v.focusOffset, 0x01223344u) << k.what;
      EXPECT_EQ(v.oisX, -10.0f) << k.what;
      EXPECT_EQ(v.oisY, 2.0f) << k.what;
    } else {
      // The record carries type 7, so a 0 here shows that the values were left at their defaults,
      // also for the unknown project, whose status is 0.
      EXPECT_EQ(v.type, 0u) << k.what;  // nothing kept
      EXPECT_EQ(v.rawE, 0) << k.what;
    }
  }
}

TEST(CameraLensApsRecal, EachTypeReachesTheActuator) {
  std::string const raw = "raw -2 258 25.000000 ";
  std::string const offset = std::to_string(0x01223344);
  // The log is compared in order, so type 5 must make its four calls in exactly this sequence. The
  // last number of an offset call is 1 when it comes alone (type 1) and 0 when other setters are
  // called too.
  struct {
    uint8_t type;
    std::vector<std::string> calls;
  } const cases[] = {
      {0, {}},
      {1, {"offset " + offset + " 1"}},
      {2, {}},
      {3, {raw + "0 0 0 1"}},
      {4, {raw + "0 0 0 1", "offset " + offset + " 0"}},
      {5, {"nominal", "offset " + offset + " 0", raw + "0 0 0 1", "coe 0"}},
      {6, {}},
      {7, {raw + "300 -2560 512 1"}},  // no stabiliser: the OIS position x 256
      {8, {raw + "300 0 0 1", "offset " + offset + " 0"}},
      {9, {}},
  };
  actdev::FocusPlant plant{actdev::FocusPlant::Config{}};
  uint64_t now = 0;
  for (auto const& k : cases) {
    // A new actuator for each row starts with an empty log.
    RecalActuator af(&plant, &now, true);
    CApsRecalibration c;
    std::vector<uint8_t> const r = Record(25, 0, k.type);
    ASSERT_EQ(c.Parse(r.data(), r.size(), 13, 0), 0);
    c.Apply(&af, nullptr, 13, 0);
    EXPECT_EQ(af.log, k.calls) << int(k.type);
  }
  // Without a position system nothing is applied.
  RecalActuator open(&plant, &now, false);
  CApsRecalibration c;
  std::vector<uint8_t> const r = Record(25, 0, 1);
  // With a position system this type 1 record logs an offset call, so the empty log below comes
  // from the flag alone.
  ASSERT_EQ(c.Parse(r.data(), r.size(), 13, 0), 0);
  c.Apply(&open, nullptr, 13, 0);
  EXPECT_TRUE(open.log.empty());
}

// The driver needs the image sensor (for the layout) and a focus actuator.
TEST(CameraLensApsRecal, TheDriverRefusesWithoutASensor) {
  actdev::FocusPlant plant{actdev::FocusPlant::Config{}};
  uint64_t now = 0;
  RecalActuator af(&plant, &now, true);
  CLensCtrlDrv d("LensDrv0", nullptr, &af, nullptr, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  // 50 bytes are enough for either layout, so the refusal isn't due to the length.
  std::vector<uint8_t> const r = Record(50, 0, 1);
  EXPECT_EQ(d.ApsRecalibrationDataSet(r.data(), r.size()), 1);
  EXPECT_TRUE(af.log.empty());
  CLensCtrlDrv bare("LensDrv1", nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0}, 1, 1000, nullptr);
  EXPECT_EQ(bare.ApsRecalibrationDataSet(r.data(), r.size()), 1);
}

}  // namespace

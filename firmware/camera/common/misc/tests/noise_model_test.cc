// The noise model: the five gain tables of a stored model, the
// precomputed and direct paths, the digital and output gains, the cache
// and the level interpolation, and the refusals.
#include "camera/noise_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "capture.h"

namespace {

using Request = CNoiseModel::sRequest;

// a = 2, r1 = r8 = 3: no post-gain read noise, so table g holds
// 2 x 2^22 x sqrt(9 g^2 + g L / 2) (worked out here in double).
constexpr sSensorNoiseModel kFlat = {0, 2 * 65536, 3 * 65536, 3 * 65536};
double Expected(double g, double level) { return 2.0 * 4194304.0 * std::sqrt(9.0 * g * g + g * level / 2.0); }

Request Precomputed(uint16_t analog, uint16_t digital = 256) {
  return Request{false, false, false, true, false, 0, analog, digital, 0, 256};
}

class CameraNoiseModel : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  std::vector<uint32_t> Table(CNoiseModel& m, uint8_t slot, Request const& r) {
    std::vector<uint32_t> out(33, 0xDEADBEEF);
    EXPECT_EQ(m.GetStdTable(slot, r, CNoiseModel::kStdLevels, 33, out.data(), false), 0);
    return out;
  }
};

TEST_F(CameraNoiseModel, StoredModelsGiveTheFiveGainTables) {
  CNoiseModel m("NoiseModel", nullptr, 4);
  EXPECT_EQ(CNoiseModel::instance, &m);
  ASSERT_EQ(m.SensorNoiseModelSet(1, 0x258, &kFlat, 0, false), 0);
  CNoiseModel::sSlot const* s = m.SensorNoiseModelGet(1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sensorId, 0x258u);
  for (unsigned k = 0; k < 5; ++k)
    for (unsigned i = 0; i < 33; ++i) {
      double const want = Expected(1u << k, CNoiseModel::kStdLevels[i]);
      EXPECT_NEAR(double(s->tablesA[k][i]), want, want * 2e-6) << k << " " << i;
      EXPECT_EQ(s->active[k][i], s->tablesA[k][i]);  // mode 0 makes them active
    }
  EXPECT_EQ(m.SensorNoiseModelGet(0)->sensorId, 0xFFFFFFFFu);  // untouched slots hold no sensor
  EXPECT_EQ(m.SensorNoiseModelGet(4), nullptr);

  // Model B, or another mode, leaves the active tables.
  sSensorNoiseModel const other = {0, 65536, 65536, 2 * 65536};
  ASSERT_EQ(m.SensorNoiseModelSet(1, 0x258, &other, 0, true), 0);
  ASSERT_EQ(m.SensorNoiseModelSet(1, 0x258, &other, 1, false), 0);
  EXPECT_NEAR(double(s->active[2][7]), Expected(4, 112), Expected(4, 112) * 2e-6);  // still the first model
  EXPECT_NE(s->tablesA[2][7], s->active[2][7]);
  EXPECT_EQ(s->tablesA[0][0], s->tablesB[0][0]);
}

TEST_F(CameraNoiseModel, PrecomputedGainsPickOrInterpolateTheTables) {
  CNoiseModel m("NoiseModel", nullptr, 4);
  ASSERT_EQ(m.SensorNoiseModelSet(0, 7, &kFlat, 0, false), 0);
  CNoiseModel::sSlot const* s = m.SensorNoiseModelGet(0);
  struct Case {
    uint16_t analog;
    unsigned table;
  } const exact[] = {{256, 0}, {512, 1}, {4096, 4}, {100, 0}};
  for (Case const& c : exact) {
    std::vector<uint32_t> const t = Table(m, 0, Precomputed(c.analog));
    for (unsigned i = 0; i < 33; ++i) EXPECT_EQ(t[i], s->active[c.table][i]) << c.analog << " " << i;
  }
  std::vector<uint32_t> const mid = Table(m, 0, Precomputed(768));
  for (unsigned i = 0; i < 33; ++i) EXPECT_EQ(mid[i], (s->active[1][i] + s->active[2][i]) / 2) << i;
}

TEST_F(CameraNoiseModel, DigitalGainRaisesTheFloorMoreThanTheSignalNoise) {
  CNoiseModel m("NoiseModel", nullptr, 4);
  ASSERT_EQ(m.SensorNoiseModelSet(0, 7, &kFlat, 0, false), 0);
  std::vector<uint32_t> const base = Table(m, 0, Precomputed(512));
  EXPECT_EQ(Table(m, 0, Precomputed(512, 256)), base);  // 256 leaves the table
  std::vector<uint32_t> const twice = Table(m, 0, Precomputed(512, 512));
  EXPECT_NEAR(double(twice[0]), 2.0 * base[0], 2);  // the floor doubles
  double const b0 = std::pow(base[0] / 65536.0, 2), bi = std::pow(base[32] / 65536.0, 2);
  EXPECT_NEAR(double(twice[32]), 512.0 * 256.0 * std::sqrt(b0 + 0.5 * (bi - b0)), 2);
  EXPECT_LT(double(twice[32]) / base[32], 2.0);
  // The direct path gives the same tables as the model at that gain.
  Request direct{false, false, false, false, false, 0, 512, 256, 0, 256};
  std::vector<uint32_t> const d = Table(m, 0, direct);
  for (unsigned i = 0; i < 33; ++i) EXPECT_NEAR(double(d[i]), double(base[i]), base[i] * 2e-6 + 1) << i;
  // A digital gain that comes to 0 (a quarter of 3) skips the step.
  Request quarter = direct;
  quarter.quarterDigitalGain = true;
  quarter.digitalGain = 3;
  EXPECT_EQ(Table(m, 0, quarter), d);
}

// The gain of a precomputed request: with the combined gain the digital
// gain is part of the table's gain and is not applied again, and above
// 16x each variance is scaled up with the floor lifted by the same share;
// without it a gain above 16x goes into the digital gain. The quarter
// digital gain of the direct path, and model B's own tables.
TEST_F(CameraNoiseModel, CombinedAndHighGainsAndModelB) {
  CNoiseModel m("NoiseModel", nullptr, 4);
  ASSERT_EQ(m.SensorNoiseModelSet(0, 7, &kFlat, 0, false), 0);
  CNoiseModel::sSlot const* s = m.SensorNoiseModelGet(0);
  Request combined = Precomputed(512, 512);  // 2x by 2x: table 2, nothing applied after
  combined.combinedGain = true;
  std::vector<uint32_t> const four = Table(m, 0, combined);
  for (unsigned i = 0; i < 33; ++i) EXPECT_NEAR(double(four[i]), double(s->active[2][i]), 1.0) << i;

  combined.analogGain = 4096;  // 16x by 2x: table 4, variances doubled, the floor added once more
  std::vector<uint32_t> const high = Table(m, 0, combined);
  uint64_t const scale = 8192 * 16;
  auto variance = [&](unsigned i) {
    uint64_t const t = s->active[4][i];
    return (((t * t) >> 16) * scale + 32768) >> 16;
  };
  uint64_t const lift = (variance(0) * (scale - 65536)) >> 16;
  for (unsigned i = 0; i < 33; ++i)
    EXPECT_EQ(high[i], uint32_t(std::sqrt(double(variance(i) + lift) / 65536.0) * 65536.0)) << i;

  // Without the combined gain, 32x of analog gain is table 4 with twice the
  // digital gain.
  EXPECT_EQ(Table(m, 0, Precomputed(8192, 256)), Table(m, 0, Precomputed(4096, 512)));
  EXPECT_NE(Table(m, 0, Precomputed(8192, 256)), Table(m, 0, Precomputed(4096, 256)));

  // A quarter of 2048 is the digital gain 512.
  Request direct{false, false, false, false, false, 0, 512, 512, 0, 256};
  Request quarter = direct;
  quarter.quarterDigitalGain = true;
  quarter.digitalGain = 2048;
  EXPECT_EQ(Table(m, 0, quarter), Table(m, 0, direct));

  // Model B: its own tables on the precomputed path, its own terms on the
  // direct one; the active tables stay model A's.
  sSensorNoiseModel const other = {0, 65536, 2 * 65536, 2 * 65536};
  ASSERT_EQ(m.SensorNoiseModelSet(0, 7, &other, 0, true), 0);
  Request b = Precomputed(1024);
  b.useModelB = true;
  std::vector<uint32_t> const tb = Table(m, 0, b);
  for (unsigned i = 0; i < 33; ++i) EXPECT_EQ(tb[i], s->tablesB[2][i]) << i;
  b.usePrecomputed = false;
  std::vector<uint32_t> const db = Table(m, 0, b);
  for (unsigned i = 0; i < 33; ++i) EXPECT_NEAR(double(db[i]), double(s->tablesB[2][i]), 1.0) << i;
  EXPECT_NE(Table(m, 0, Precomputed(1024))[32], tb[32]);
}

TEST_F(CameraNoiseModel, TheLastRequestIsCachedUntilTheModelChanges) {
  CNoiseModel m("NoiseModel", nullptr, 4);
  ASSERT_EQ(m.SensorNoiseModelSet(0, 7, &kFlat, 0, false), 0);
  std::vector<uint32_t> const first = Table(m, 0, Precomputed(1024));
  EXPECT_TRUE(m.SensorNoiseModelGet(0)->cache.valid);
  // Scribble over the tables: a repeated request is served from the cache.
  auto* slot = const_cast<CNoiseModel::sSlot*>(m.SensorNoiseModelGet(0));
  slot->active[2][5] = 1;
  EXPECT_EQ(Table(m, 0, Precomputed(1024)), first);
  Request other = Precomputed(1024);
  other.flag5 = true;  // part of the key only
  EXPECT_EQ(Table(m, 0, other)[5], 1u);
  // A new model drops the cache: the next request uses the new tables.
  sSensorNoiseModel const doubled = {0, 4 * 65536, 3 * 65536, 3 * 65536};
  ASSERT_EQ(m.SensorNoiseModelSet(0, 7, &doubled, 0, false), 0);
  EXPECT_FALSE(m.SensorNoiseModelGet(0)->cache.valid);
  EXPECT_NE(Table(m, 0, Precomputed(1024)), first);
}

TEST_F(CameraNoiseModel, RequestedLevelsAreInterpolatedBetweenTheStandardOnes) {
  CNoiseModel m("NoiseModel", nullptr, 4);
  ASSERT_EQ(m.SensorNoiseModelSet(0, 7, &kFlat, 0, false), 0);
  std::vector<uint32_t> const t = Table(m, 0, Precomputed(256));
  uint16_t const levels[] = {0, 8, 2000, 16, 300, 1024};
  uint32_t out[6] = {};
  ASSERT_EQ(m.GetStdTable(0, Precomputed(256), levels, 6, out, false), 0);
  EXPECT_EQ(out[0], t[0]);
  EXPECT_EQ(out[1], (uint64_t{t[0]} + t[1]) / 2);
  EXPECT_EQ(out[2], t[32]);
  EXPECT_EQ(out[3], t[1]);
  EXPECT_EQ(out[4], (uint64_t{t[17]} * 20 + uint64_t{t[18]} * 12) / 32);  // between 288 and 320
  EXPECT_EQ(out[5], t[32]);
  uint32_t untouched = 5;
  EXPECT_EQ(m.GetStdTable(0, Precomputed(256), levels, 0, &untouched, false), 0);
  EXPECT_EQ(untouched, 5u);
}

TEST_F(CameraNoiseModel, AnOutputGainCarriesTheTableToTheOutputScale) {
  CNoiseModel m("NoiseModel", nullptr, 4);
  ASSERT_EQ(m.SensorNoiseModelSet(0, 7, &kFlat, 0, false), 0);
  Request r{false, false, false, false, false, 0, 256, 256, 0, 512};  // output twice the input
  std::vector<uint32_t> const t = Table(m, 0, r);
  // Level 2L of the input lands on L with half the noise; one point dropped.
  Request plain = r;
  plain.outputGain = 256;
  std::vector<uint32_t> const in = Table(m, 0, plain);
  EXPECT_NEAR(double(t[2]), in[4] / 2.0, 2);     // 32 <- 64
  EXPECT_NEAR(double(t[16]), in[24] / 2.0, 2);   // 256 <- 512
  EXPECT_GT(t[32], t[16]);                       // extrapolated above the last point
  // A gain that leaves fewer than two points gives no table.
  std::vector<uint32_t> out(33, 9);
  r.outputGain = 32256;
  EXPECT_EQ(m.GetStdTable(0, r, CNoiseModel::kStdLevels, 33, out.data(), false), -1);
  EXPECT_EQ(out, std::vector<uint32_t>(33, 9));
  r.outputGain = 31000;  // two points are left
  EXPECT_EQ(m.GetStdTable(0, r, CNoiseModel::kStdLevels, 33, out.data(), false), 0);
}

struct NonMonotonic : CSensorTuningParam {
  bool NoiseModelNonMonotonicGet() const override { return true; }
};

TEST_F(CameraNoiseModel, ANonMonotonicSensorRebuildsTheTopOfTheTable) {
  CTuningParamService tuning;
  NonMonotonic sensor;
  tuning.TuningParamRegister(2, &sensor);
  CNoiseModel m("NoiseModel", nullptr, 4);
  ASSERT_EQ(m.SensorNoiseModelSet(2, 7, &kFlat, 0, false), 0);
  ASSERT_EQ(m.SensorNoiseModelSet(1, 8, &kFlat, 0, false), 0);
  EXPECT_EQ(m.SensorNoiseModelGet(2)->nonMonotonic, 1);
  EXPECT_EQ(m.SensorNoiseModelGet(1)->nonMonotonic, 0);
  Request r{false, false, false, false, false, 0, 256, 256, 0, 1024};
  std::vector<uint32_t> const rebuilt = Table(m, 2, r), plain = Table(m, 1, r);
  EXPECT_EQ(rebuilt[0], plain[0]);   // the bottom is the scaled table
  EXPECT_NE(rebuilt[32], plain[32]);  // the top comes from the companion table
  // At 4x one point is dropped and the 32 left sit at L / 4: the scaled
  // points below point 27's x (192) are kept, and above point 30's x (240)
  // the companion table stands at the standard levels, each
  // 131072 x sqrt(s0 + (T_i^2 - s0) / 2) of the table T before the scaling.
  uint64_t const* T = m.SensorNoiseModelGet(2)->tablesA[0];
  double const s0 = std::pow(T[0] / 65536.0, 2);
  auto companion = [&](unsigned i) {
    return int64_t(131072.0 * std::sqrt(s0 + (std::pow(T[i] / 65536.0, 2) - s0) * 0.5));
  };
  for (unsigned i = 16; i < 33; ++i) EXPECT_EQ(rebuilt[i], uint32_t(companion(i))) << i;
  // Level 240 lies between the last scaled point kept (176, from level 704)
  // and the companion's first (256).
  int64_t const last = int64_t(T[27] * 256 / 1024);
  EXPECT_EQ(rebuilt[15], uint32_t((last * 16 + companion(16) * 64) / 80));
  tuning.TuningParamUnregister(2);
}

TEST_F(CameraNoiseModel, BadSlotsModelsAndUnknownSensorsGiveAClearStatus) {
  CNoiseModel m("NoiseModel", nullptr, 6);
  m.DbgLevelSet(10);
  ASSERT_EQ(m.SensorNoiseModelSet(0, 0x111, &kFlat, 0, false), 0);
  ASSERT_EQ(m.SensorNoiseModelSet(3, 0x333, &kFlat, 0, false), 0);
  struct Case {
    uint8_t slot;
    sSensorNoiseModel const* model;
  } const refused[] = {{4, &kFlat}, {6, &kFlat}, {255, &kFlat}, {1, nullptr}};
  for (Case const& c : refused) EXPECT_EQ(m.SensorNoiseModelSet(c.slot, 1, c.model, 0, false), -1) << int(c.slot);
  EXPECT_EQ(m.SensorNoiseModelGet(4)->sensorId, 0xFFFFFFFFu);

  uint32_t out[33];
  EXPECT_EQ(m.GetStdTable(6, Precomputed(256), CNoiseModel::kStdLevels, 33, out, false), -1);
  EXPECT_EQ(m.GetStdTable(0, Precomputed(256), nullptr, 33, out, false), -1);
  EXPECT_EQ(m.GetStdTable(0, Precomputed(256), CNoiseModel::kStdLevels, 33, nullptr, false), -1);

  // A slot without a model (a = 0) yields zeros.
  std::vector<uint32_t> const empty = Table(m, 5, Precomputed(256));
  EXPECT_EQ(empty, std::vector<uint32_t>(33, 0));

  // Models whose terms give a negative variance, or extreme values, give
  // numbers (0 or the limit), never garbage.
  sSensorNoiseModel const wild[] = {{0, 65536, 0, 0xFFFFFFFF}, {0, 0xFFFFFFFF, 0xFFFFFFFF, 0}, {0, 0, 5, 5}};
  for (auto const& w : wild) {
    ASSERT_EQ(m.SensorNoiseModelSet(1, 9, &w, 0, false), 0);
    for (uint16_t g : {256, 768, 4096, 65535}) Table(m, 1, Precomputed(g));
    Request combined = Precomputed(65535, 65535);
    combined.combinedGain = true;
    Table(m, 1, combined);
  }
  EXPECT_EQ(m.SensorNoiseModelGet(1)->tablesA[4][32], 0u);  // k = 0: no noise

  yomble::testing::Clear();
  std::vector<uint32_t> byId(33), slot3(33);
  EXPECT_EQ(m.GetStdTableByID(0x333, Precomputed(512), CNoiseModel::kStdLevels, 33, byId.data(), false), 0);
  EXPECT_EQ(yomble::testing::Captured(), "");
  EXPECT_EQ(m.GetStdTableByID(0x999, Precomputed(512), CNoiseModel::kStdLevels, 33, byId.data(), false), 0);
  EXPECT_NE(yomble::testing::Captured().find("No matched sensor found for ID=0x999! Choose the default sensorID=0x111"),
            std::string::npos);
  EXPECT_EQ(byId, Table(m, 0, Precomputed(512)));
  // Asked again for a missing sensor (every frame does): slot 0 again, the
  // line not repeated; each other missing sensor is reported once; a model
  // stored makes every missing sensor reported again.
  struct Ask {
    uint32_t id;
    bool reported;
    bool storeFirst = false;
  } const asks[] = {{0x999, false}, {0x998, true}, {0x999, false},      {0x998, false}, {0x333, false},
                    {0x997, true},  {0x996, true}, {0x995, true},       {0x999, true},  {0x995, false},
                    {0x998, true, true}};
  for (Ask const& a : asks) {
    if (a.storeFirst) {
      ASSERT_EQ(m.SensorNoiseModelSet(1, 9, &wild[0], 0, false), 0);
    }
    yomble::testing::Clear();
    EXPECT_EQ(m.GetStdTableByID(a.id, Precomputed(512), CNoiseModel::kStdLevels, 33, byId.data(), false), 0);
    EXPECT_EQ(yomble::testing::Captured().find("No matched sensor found") != std::string::npos, a.reported)
        << std::hex << a.id << ": " << yomble::testing::Captured();
  }
}

}  // namespace

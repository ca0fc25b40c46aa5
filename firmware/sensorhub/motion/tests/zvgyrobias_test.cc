// The gyroscope-bias estimator: its zero-velocity updates and their gates,
// convergence on a resting device, resets, the two temperature models and
// the commands it takes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "motion/zvgyrobias.h"
#include "motion/zvlog.h"

namespace {

// How many records of n arguments with this format the log ring holds.
int LoggedCount(ZvlFormat format, uint32_t n) {
  const uint32_t header = (n << 24) | (zvl_format_offset(format) & 0xFFFFFF);
  const ZVLogRing& ring = zvl_log_ring();
  int count = 0;
  for (uint32_t i = 0; i < ZVL_RING_WORDS; ++i) count += ring.ring[i] == header;
  return count;
}

// The argument words of the newest record of n arguments with this
// format written since the ring last wrapped (a record's words come before
// its header); null when there is none.
const uint32_t* NewestRecord(ZvlFormat format, uint32_t n) {
  const uint32_t header = (n << 24) | (zvl_format_offset(format) & 0xFFFFFF);
  const ZVLogRing& ring = zvl_log_ring();
  const uint32_t* found = nullptr;
  for (uint32_t i = n; i < ring.writeIndex && i < ZVL_RING_WORDS; ++i)
    if (ring.ring[i] == header) found = &ring.ring[i - n];
  return found;
}

class ZvGyroBias : public nimbra::testing::KernelTest {
 protected:
  void Exec(std::function<void()> body) {
    Restart([&] {
      zvl_log_reset();
      zvl_log_set_level(1);  // level-2 records stay out of the ring
      BecomeMainThread();
      body();
    });
    Run();
  }
};

void Fill(ZVWindow<ZVGyroBiasEstimator::kWindow>* w, uint32_t n, float mean, float spread) {
  for (uint32_t i = 0; i < n; ++i) zv_window_add_sample(w, mean + ((i & 1) ? spread : -spread));
}

void PutF32(uint8_t* p, float v) { std::memcpy(p, &v, 4); }

struct Sink {
  int calls = 0;
  float bias[3] = {};
  static void Take(const float b[3], const float*, const ZVGyroBiasFlags*, void* user) {
    Sink* s = static_cast<Sink*>(user);
    ++s->calls;
    for (int i = 0; i < 3; ++i) s->bias[i] = b[i];
  }
};

TEST_F(ZvGyroBias, ZeroVelocityGates) {
  struct Case {
    const char* name;
    uint32_t samples;
    float mean, spread;  // alternate samples mean +- spread
    bool relaxed, allStill;
    int updated;
  };
  const Case cases[] = {
      {"29 samples", 29, 0.0f, 0.0f, false, true, 0},
      {"still", 30, 0.05f, 0.0005f, false, false, 1},
      {"mean 0.3 off", 30, 0.3f, 0.0f, false, false, 0},
      {"mean 0.3 off, relaxed", 30, 0.3f, 0.0f, true, false, 1},
      {"mean 0.5 off, relaxed", 30, 0.5f, 0.0f, true, false, 0},
      {"mean 0.055 off", 30, 0.055f, 0.0f, false, false, 1},
      {"mean 0.065 off", 30, 0.065f, 0.0f, false, false, 0},
      {"mean 0.485 off, relaxed", 30, 0.485f, 0.0f, true, false, 1},
      {"mean 0.495 off, relaxed", 30, 0.495f, 0.0f, true, false, 0},
      {"variance 1.21e-6", 30, 0.0f, 0.0011f, false, false, 1},
      {"variance 1.3e-6", 30, 0.0f, 0.00114f, false, false, 0},
      {"moving but all still", 30, 0.5f, 0.1f, false, true, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Exec([&] {
      ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
      e.allowRelaxedMean = k.relaxed;
      Fill(&e.windows[1], k.samples, k.mean, k.spread);
      EXPECT_EQ(e.zupt(&e.windows[1], 1, k.allStill), k.updated);
      if (!k.updated) {
        EXPECT_EQ(e.P[1], 0.004f);
        EXPECT_EQ(e.dbias[1], 0.0f);
        return;
      }
      const float r = k.allStill ? 3.3333334e-5f : 1e-4f;
      EXPECT_NEAR(e.P[1], 0.004 * r / (r + 0.004), 1e-10);  // P (1 - K) = P R / (R + P)
      EXPECT_NEAR(e.dbias[1], k.mean * 0.004f / (r + 0.004f), 1e-6);
      EXPECT_EQ(e.P[0], 0.004f);  // the other axes untouched
    });
  }
}

// Bias (0.01, -0.02, 0.005) rad/s, noise 0.001 at 50 Hz, at rest.
TEST_F(ZvGyroBias, ConvergesOnARestingDevice) {
  Exec([&] {
    Sink sink;
    ZVLinearBiasEstimator e(nullptr, &Sink::Take, &sink);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    const float truth[3] = {0.01f, -0.02f, 0.005f};
    uint64_t convergedAt = 0;
    for (int n = 1; n <= 100; ++n) {
      const float rate[3] = {truth[0] + noise(random), truth[1] + noise(random), truth[2] + noise(random)};
      e.addSample(rate, 20000ull * n);
      if (e.flags.converged && convergedAt == 0) convergedAt = 20000ull * n;
    }
    std::printf("bias converged at %.2f s; error %.2e %.2e %.2e rad/s\n", convergedAt * 1e-6, sink.bias[0] - truth[0],
                sink.bias[1] - truth[1], sink.bias[2] - truth[2]);
    EXPECT_EQ(sink.calls, 100);
    EXPECT_NE(convergedAt, 0u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(sink.bias[i], truth[i], 5e-4) << i;
    EXPECT_EQ(LoggedCount(ZvlFormat::BiasConverged, 0), 1);
    EXPECT_LT(e.biasQuality(), 0.1f);
  });
}

TEST_F(ZvGyroBias, ResetsColdFromHalfAnHour) {
  Exec([&] {
    ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
    e.dbias[0] = 0.01f;
    e.P[0] = 1e-6f;
    e.flags.converged = 1;
    Fill(&e.windows[0], 30, 0, 0);
    e.reset(1799999999ull);
    EXPECT_EQ(e.dbias[0], 0.01f);
    EXPECT_EQ(e.P[0], 1e-6f);
    EXPECT_EQ(e.flags.converged, 0);
    EXPECT_EQ(e.windows[0].ring.header.count, 0);
    EXPECT_EQ(LoggedCount(ZvlFormat::BiasResetWarm, 2), 1);
    e.hasTemperatureBias = 1;
    e.reset(1800000000ull);
    EXPECT_EQ(e.dbias[0], 0.0f);
    EXPECT_EQ(e.P[0], 0.004f);
    EXPECT_EQ(e.hasTemperatureBias, 0);
    EXPECT_EQ(LoggedCount(ZvlFormat::BiasResetCold, 0), 1);
  });
}

uint8_t* LinearFit(uint8_t slot[248], float slope, float intercept, uint8_t hours) {
  std::memset(slot, 0, 248);
  slot[0] = 10;
  slot[1] = hours;
  for (int i = 0; i < 3; ++i) {
    PutF32(slot + 4 + 4 * i, slope * (i + 1));
    PutF32(slot + 16 + 4 * i, intercept);
  }
  return slot;
}

TEST_F(ZvGyroBias, LinearFitKeepsTheTotalBiasContinuous) {
  Exec([&] {
    Sink sink;
    ZVLinearBiasEstimator e(nullptr, &Sink::Take, &sink);
    uint8_t slot[248];
    EXPECT_TRUE(e.command(LinearFit(slot, 0.01f, 0.2f, 10)));
    EXPECT_EQ(sink.calls, 0);  // no temperature yet
    e.setTemperature(30.0f);
    ASSERT_EQ(sink.calls, 1);
    EXPECT_FLOAT_EQ(e.tbias[1], (0.02f * 30 + 0.2f) * 0.017453292f);
    EXPECT_EQ(e.temperatureUncertain, 0);
    e.dbias[1] = 0.001f;
    const float total = e.tbias[1] + e.dbias[1];
    EXPECT_TRUE(e.command(LinearFit(slot, -0.02f, 0.5f, 100)));
    EXPECT_NEAR(e.tbias[1] + e.dbias[1], total, 1e-7);
    EXPECT_EQ(e.temperatureUncertain, 1);  // older than 96 hours
    e.setTemperature(15.0f);
    EXPECT_EQ(e.temperatureUncertain, 1);
  });
}

uint8_t* BinnedFit(uint8_t slot[248], float offset) {
  std::memset(slot, 0, 248);
  slot[0] = 22;
  for (int bin = 0; bin < 8; ++bin)
    for (int i = 0; i < 3; ++i) {
      PutF32(slot + 4 + 24 * bin + 4 * i, 0.001f * bin);
      PutF32(slot + 16 + 24 * bin + 4 * i, 0.1f * bin + offset);
    }
  for (int k = 0; k < 7; ++k) PutF32(slot + 196 + 4 * k, 5.0f + 10.0f * k);
  PutF32(slot + 224, 2.0f);
  for (int k = 0; k < 18; ++k) slot[228 + k] = static_cast<uint8_t>(10 + 2 * k);
  return slot;
}

TEST_F(ZvGyroBias, BinnedFit) {
  uint8_t slot[248];
  BinnedFit(slot, 0.0f);
  // Inside a bin, at a boundary's edges and in its band.
  struct Case {
    float t;
    float expectDeg;  // axis 0
  };
  const Case cases[] = {
      {-10.0f, 0.0f},                    // below the first boundary: bin 0
      {3.0f, 0.0f},                      // b = 0 at 5 - 2
      {7.0f, 0.001f * 7 + 0.1f},         // b = 1: bin 1 alone
      {5.0f, 0.5f * (0.001f * 5 + 0.1f)},  // the middle: half of each
      {100.0f, 0.007f * 100 + 0.7f},     // past the last boundary: bin 7
  };
  for (const Case& k : cases) {
    float out[3];
    ZVBinnedBiasEstimator::biasAt(slot, k.t, out);
    EXPECT_NEAR(out[0], k.expectDeg * 0.017453292f, 1e-7) << k.t;
  }
  // Error bytes: first below 2 degC, interpolated, the last beyond.
  EXPECT_NEAR(ZVBinnedBiasEstimator::errorAt(slot, 0.0f), 10 * 0.00017453292f, 1e-9);
  EXPECT_NEAR(ZVBinnedBiasEstimator::errorAt(slot, 4.0f), 11 * 0.00017453292f, 1e-9);
  EXPECT_NEAR(ZVBinnedBiasEstimator::errorAt(slot, 200.0f), 44 * 0.00017453292f, 1e-9);
  // A zero half-width (no blending band) still gives a number.
  uint8_t flat[248];
  BinnedFit(flat, 0.0f);
  PutF32(flat + 224, 0.0f);
  float out[3];
  ZVBinnedBiasEstimator::biasAt(flat, 5.0f, out);
  EXPECT_TRUE(std::isfinite(out[0]));

  Exec([&] {
    ZVBinnedBiasEstimator e(nullptr, nullptr, nullptr);
    e.dbias[0] = 0.003f;
    EXPECT_TRUE(e.command(slot));  // the first fit resets the dynamic part
    EXPECT_EQ(e.dbias[0], 0.0f);
    e.setTemperature(25.0f);
    e.dbias[0] = 0.002f;
    const float total = e.tbias[0] + e.dbias[0];
    EXPECT_TRUE(e.command(slot));  // the same fit: nothing corrected
    EXPECT_EQ(e.dbias[0], 0.002f);
    uint8_t other[248];
    EXPECT_TRUE(e.command(BinnedFit(other, 0.3f)));
    EXPECT_NE(e.dbias[0], 0.002f);
    EXPECT_NEAR(e.tbias[0] + e.dbias[0], total, 1e-7);
  });
}

// Every id the estimator is shown: only its fit, Configure and battery
// change anything; the other variant's fit is ignored.
TEST_F(ZvGyroBias, CommandsByIdAndTheirFields) {
  Exec([&] {
    ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
    uint8_t slot[248] = {};
    for (int id : {0, 1, 5, 7, 21, 22, 64, 255}) {
      slot[0] = static_cast<uint8_t>(id);
      EXPECT_FALSE(e.command(slot)) << id;
    }
    EXPECT_EQ(e.modelFlags, 0);
    EXPECT_EQ(e.rerunInterval, 900000000ull);

    std::memset(slot, 0, sizeof slot);
    slot[0] = 6;
    slot[11] = 0xFF;
    slot[12] = 0xFF;
    EXPECT_TRUE(e.command(slot));
    EXPECT_EQ(e.rerunInterval, UINT64_MAX);
    slot[11] = 0x84;  // 900 s
    slot[12] = 0x03;
    slot[8] = 1;
    slot[25] = 1;
    e.dbias[2] = 0.01f;
    e.P[2] = 1e-6f;
    EXPECT_TRUE(e.command(slot));
    EXPECT_EQ(e.rerunInterval, 900000000ull);
    EXPECT_EQ(e.stickyBias, 1);
    EXPECT_EQ(e.flags.dynamicDisabled, 1);
    EXPECT_EQ(e.dbias[2], 0.0f);
    EXPECT_EQ(e.P[2], 0.004f);
    // With the dynamic part off, still samples change nothing.
    for (int n = 0; n < 40; ++n) {
      const float r[3] = {0.01f, 0.01f, 0.01f};
      e.addSample(r, 1000 + n);
    }
    EXPECT_EQ(e.dbias[0], 0.0f);

    // Battery: coexistence possible while charging on no second source;
    // when it ends, a cold reset.
    std::memset(slot, 0, sizeof slot);
    slot[0] = 4;
    slot[3] = 1;
    EXPECT_TRUE(e.command(slot));
    EXPECT_EQ(e.coexPossible, 1);
    EXPECT_EQ(e.chargerConnected, 1);
    e.dbias[0] = 0.02f;
    slot[2] = 1;
    EXPECT_TRUE(e.command(slot));
    EXPECT_EQ(e.coexPossible, 0);
    EXPECT_EQ(e.dbias[0], 0.0f);
    EXPECT_EQ(LoggedCount(ZvlFormat::CoexPossible, 1), 2);
  });
}

// The proactive switching -----------------------------------------------------------------

TEST_F(ZvGyroBias, ProactiveEstimationOnARestingDevice) {
  Exec([&] {
    ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
    ZVProactiveBias p(&e);
    // 40 ms between two samples: P grows by 1e-8 on each axis.
    const float none[3] = {0, 0, 0};
    p.onGyroSample(none, 25, 1000000);
    const float before = e.P[0];
    p.onGyroSample(none, 25, 1040000);
    EXPECT_NEAR(e.P[0] - before, 1e-8f, 1e-9);  // within a float step of 0.004

    std::mt19937 random(8);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    const float truth[3] = {0.01f, -0.02f, 0.005f};
    p.onMotionState(1, 1100000);  // stationary: estimation starts
    EXPECT_EQ(p.proactive, 1);
    for (int n = 1; n <= 100; ++n) {
      float dps[3];
      for (int i = 0; i < 3; ++i) dps[i] = (truth[i] + noise(random)) * 57.29578f;
      p.onGyroSample(dps, 25, 1100000 + 20000ull * n);
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(e.dbias[i], truth[i], 5e-4) << i;
    EXPECT_EQ(e.flags.converged, 1);
    EXPECT_EQ(LoggedCount(ZvlFormat::BiasConverged, 0), 1);
    // Converged: stopped with reason 3 at the next state.
    p.onMotionState(1, 3200000);
    EXPECT_EQ(p.proactive, 0);
    EXPECT_EQ(p.stopReason, 3);
    // Not again before the re-run interval.
    p.onMotionState(1, 3300000);
    EXPECT_EQ(p.proactive, 0);
    p.onMotionState(1, 3200000 + 900000001ull);
    EXPECT_EQ(p.proactive, 1);
    // Motion stops it (reason 4); 10 s at rest would too (reason 5).
    p.onMotionState(2, 3200000 + 900000002ull);
    EXPECT_EQ(p.stopReason, 4);

    uint8_t record[52], report[24], detail[36], bias29[32];
    ASSERT_TRUE(p.biasRecord(record));
    float b0;
    std::memcpy(&b0, record, 4);
    EXPECT_NEAR(b0, truth[0], 5e-4);
    EXPECT_EQ(record[32], 1);
    p.biasReport(report, detail);
    EXPECT_EQ(report[0], 18);
    EXPECT_EQ(report[1], 4);
    EXPECT_EQ(detail[0], 17);
    EXPECT_EQ(detail[2], 1);
    EXPECT_EQ(detail[3], 4);
    p.biasReport(report, nullptr);
    EXPECT_EQ(report[1], 1);  // cleared: converged, so a stored bias
    ZVProactiveBias::gyroBiasReport(record, bias29);
    EXPECT_EQ(bias29[0], 29);
    EXPECT_EQ(bias29[1], 1);
    EXPECT_EQ(std::memcmp(bias29 + 4, record, 24), 0);
    EXPECT_EQ(std::memcmp(bias29 + 28, record + 28, 4), 0);
  });
}

TEST_F(ZvGyroBias, TimeLimitRelaxedMeanAndGaps) {
  Exec([&] {
    ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
    ZVProactiveBias p(&e);
    p.onMotionState(1, 1000);
    ASSERT_EQ(p.proactive, 1);
    p.onMotionState(1, 1000 + 10000000);
    EXPECT_EQ(p.proactive, 1);
    p.onMotionState(1, 1000 + 10000001);
    EXPECT_EQ(p.proactive, 0);
    EXPECT_EQ(p.stopReason, 5);
    // 15 minutes and 1 us at rest: the relaxed mean, until motion.
    p.onMotionState(1, 1000 + 899999999);
    EXPECT_EQ(e.allowRelaxedMean, 0);
    p.onMotionState(1, 1000 + 900000000);
    EXPECT_EQ(e.allowRelaxedMean, 1);
    p.onMotionState(3, 1000 + 900000001);
    EXPECT_EQ(e.allowRelaxedMean, 0);
    // A gap above a second resets the estimator (a warm start here).
    const float rate[3] = {0.1f, 0, 0};
    e.dbias[0] = 0.003f;
    p.onGyroSample(rate, 25, 5000000);
    p.onGyroSample(rate, 25, 6000001);
    EXPECT_EQ(e.windows[0].ring.header.count, 1);
    EXPECT_EQ(e.dbias[0], 0.003f);
    EXPECT_EQ(p.reportedBias[0], 0.003f);  // the bias the reports go from
    EXPECT_EQ(LoggedCount(ZvlFormat::BiasResetWarm, 2), 1);
    // A sample at the same time as the last grows the variance by one step.
    const float before = e.P[0];
    p.onGyroSample(rate, 25, 6000001);
    EXPECT_NEAR(e.P[0] - before, 5e-9f, 2e-9f);  // within the float spacing of P
    // Estimation that never runs reports once that it was not ready.
    for (uint64_t t = 6020001; t < 10000000; t += 20000) p.onGyroSample(rate, 25, t);
    EXPECT_EQ(LoggedCount(ZvlFormat::BiasNotReady, 2), 1);
  });
}

// The type-18 report and its type-17 detail as the host reads them.
TEST_F(ZvGyroBias, BiasReportAndItsDetailFieldByField) {
  Exec([&] {
    ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
    ZVProactiveBias p(&e);
    const float none[3] = {0, 0, 0};
    p.onGyroSample(none, 25, 1000000);
    p.onGyroSample(none, 25, 1500000);
    e.updateTime = 0x0102030405060708ull;
    e.dbias[0] = 0.25f;
    e.dbias[1] = -0.5f;
    e.dbias[2] = 0.125f;
    p.reportedBias[1] = 0.25f;  // the largest change: 0.75 on y
    e.temperature = 31.5f;
    p.gyroInterval = 20000;
    uint8_t report[24], detail[36];
    p.biasReport(report, detail);
    EXPECT_EQ(report[0], 18);
    EXPECT_EQ(report[1], 2);  // no stored bias, not converged
    EXPECT_EQ(report[2], 0);
    uint64_t running, updated;
    float largest;
    std::memcpy(&running, report + 4, 8);
    std::memcpy(&updated, report + 12, 8);
    std::memcpy(&largest, report + 20, 4);
    EXPECT_EQ(running, 500000u);
    EXPECT_EQ(updated, 0x0102030405060708ull);
    EXPECT_EQ(largest, 0.75f);
    EXPECT_EQ(detail[0], 17);
    EXPECT_EQ(detail[1], 1);
    EXPECT_EQ(detail[2], 0);
    EXPECT_EQ(detail[3], 2);
    uint16_t interval;
    float dbias[3], temperature;
    std::memcpy(&interval, detail + 4, 2);
    std::memcpy(dbias, detail + 8, 12);
    std::memcpy(&temperature, detail + 32, 4);
    EXPECT_EQ(interval, 20000);
    EXPECT_EQ(dbias[1], -0.5f);
    EXPECT_EQ(temperature, 31.5f);
    EXPECT_EQ(std::memcmp(detail + 20, e.P, 12), 0);
    // The type-29 report's byte 1 is the record's converged byte (32), not
    // its bias-changed byte (36).
    uint8_t record[52] = {};
    record[32] = 1;
    uint8_t bias29[32];
    ZVProactiveBias::gyroBiasReport(record, bias29);
    EXPECT_EQ(bias29[1], 1);
    record[32] = 0;
    record[36] = 1;
    ZVProactiveBias::gyroBiasReport(record, bias29);
    EXPECT_EQ(bias29[1], 0);
    // A stop's reason is the state for one report; 3 to 5 mark it.
    for (uint8_t reason : {3, 4, 5}) {
      p.reportState = reason;
      p.biasReport(report, detail);
      EXPECT_EQ(report[1], reason);
      EXPECT_EQ(detail[2], 1) << int(reason);
      EXPECT_EQ(detail[3], reason);
    }
  });
}

// Still on all axes only while every window mean moved by less than 0.03
// rad/s since the previous sample: then an axis updates even though its
// mean is 0.06 or more from the temperature bias.
TEST_F(ZvGyroBias, StillOnAllNeedsTheMeansToMoveLessThanThreeHundredths) {
  for (float rate : {0.025f, 0.035f}) {
    SCOPED_TRACE(rate);
    Exec([&] {
      ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
      ZVProactiveBias p(&e);
      for (float& t : e.tbias) t = -0.05f;  // every mean 0.075 or more away
      const float dps[3] = {rate * 57.29578f, rate * 57.29578f, rate * 57.29578f};
      uint64_t t = 1000000;
      for (int n = 0; n < 30; ++n) p.onGyroSample(dps, 25, t += 20000);
      p.onMotionState(1, t);
      ASSERT_EQ(p.proactive, 1);
      p.onGyroSample(dps, 25, t += 20000);  // the means moved by `rate` from 0
      EXPECT_EQ(p.updateCount, rate < 0.03f ? 1u : 0u);
    });
  }
}

// The readiness wait: logged once it has lasted more than 3 s.
TEST_F(ZvGyroBias, NotReadyIsLoggedAfterMoreThanThreeSeconds) {
  Exec([&] {
    ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
    ZVProactiveBias p(&e);
    const float none[3] = {0, 0, 0};
    const uint64_t t0 = 1000000;
    for (uint64_t t = t0; t <= t0 + 3000000; t += 20000) p.onGyroSample(none, 25, t);
    EXPECT_EQ(LoggedCount(ZvlFormat::BiasNotReady, 2), 0);
    p.onGyroSample(none, 25, t0 + 3000001);
    EXPECT_EQ(LoggedCount(ZvlFormat::BiasNotReady, 2), 1);
  });
}

// Converged once the largest P is below 7e-6.
TEST_F(ZvGyroBias, ConvergedBelowSevenMillionths) {
  for (float p : {7.5e-6f, 6.9e-6f}) {
    SCOPED_TRACE(p);
    Exec([&] {
      ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
      e.P[0] = e.P[2] = 1e-7f;
      e.P[1] = p;
      e.feedGyro(1000);
      EXPECT_EQ(e.flags.converged, p < 7e-6f ? 1 : 0);
    });
  }
}

// The linear fit's bias is uncertain below 20 C or when the fit is more
// than 96 hours old (command 10, byte 1).
TEST_F(ZvGyroBias, LinearFitUncertainWhenColdOrOld) {
  struct Case {
    uint8_t hours;
    float celsius;
    uint8_t uncertain;
  };
  for (const Case& k : {Case{96, 25.0f, 0}, Case{97, 25.0f, 1}, Case{0, 19.5f, 1}, Case{0, 20.0f, 0}}) {
    SCOPED_TRACE(::testing::Message() << int(k.hours) << " " << k.celsius);
    Exec([&] {
      ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
      uint8_t slot[248] = {10, k.hours};
      e.command(slot);
      e.setTemperature(k.celsius);
      EXPECT_EQ(e.temperatureUncertain, k.uncertain);
    });
  }
}

// Each axis takes its own slope (bytes 4-15) and intercept (bytes 16-27).
TEST_F(ZvGyroBias, LinearFitReadsEachAxisSlopeAndIntercept) {
  Exec([&] {
    ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
    uint8_t slot[248] = {10};
    const float slope[3] = {0.01f, 0.02f, 0.03f};
    const float intercept[3] = {0.1f, 0.2f, 0.4f};
    for (int i = 0; i < 3; ++i) {
      PutF32(slot + 4 + 4 * i, slope[i]);
      PutF32(slot + 16 + 4 * i, intercept[i]);
    }
    e.command(slot);
    e.setTemperature(30.0f);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(e.tbias[i], (slope[i] * 30.0f + intercept[i]) * 0.017453292f) << i;
  });
}

// The bias record's quality: 0.0997 deg/s while the largest P is below
// 0.00174 squared, the temperature error in deg/s from 0.00174 + 0.01566
// squared, and in between a blend.
TEST_F(ZvGyroBias, BiasQualityBlendsTowardsTheTemperatureError) {
  struct Case {
    float p;
    float expect;
  };
  const float error = 0.01f;
  const float x = (0.01f - 0.00174f) / 0.015660001f;  // P = 1e-4
  const Case cases[] = {
      {1e-6f, 0.099694654f},
      {1e-4f, (x * (error - 0.00174f) + 0.00174f) * 57.29578f},
      {0.004f, error * 57.29578f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.p);
    Exec([&] {
      ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
      e.temperatureError = error;
      e.P[0] = e.P[1] = 1e-7f;
      e.P[2] = k.p;
      EXPECT_NEAR(e.biasQuality(), k.expect, 1e-5);
    });
  }
}

// The update's log says whether the window's variance reached 2.5e-6.
TEST_F(ZvGyroBias, TheUpdateLogsTheVarianceCheckAtTwoAndAHalfMillionths) {
  struct Case {
    float spread;  // variance about its square
    uint32_t varcheck;
  };
  for (const Case& k : {Case{0.00148f, 0}, Case{0.00166f, 1}}) {
    SCOPED_TRACE(k.spread);
    Exec([&] {
      zvl_log_set_level(2);
      ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
      Fill(&e.windows[0], 30, 0.0f, k.spread);
      e.zupt(&e.windows[0], 0, false);
      const uint32_t* words = NewestRecord(ZvlFormat::ZuptCheck, 8);
      ASSERT_NE(words, nullptr);
      EXPECT_EQ(words[0], 0u);  // the axis
      EXPECT_EQ(words[6], k.varcheck);
    });
  }
}

// Without motion states the time limit still holds: the first sample 10 s
// and 1 us after the start ends the estimation (reason 5, logged as a
// motion state's stop is) and is not fed; samples older than the start,
// and those up to the limit, leave it running.
TEST_F(ZvGyroBias, TheTimeLimitHoldsWithoutMotionStates) {
  Exec([&] {
    ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
    ZVProactiveBias p(&e);
    const uint64_t start = 1000000;
    p.onMotionState(1, start);
    ASSERT_EQ(p.proactive, 1);
    const float still[3] = {0, 0, 0};
    p.onGyroSample(still, 25, start - 20000);  // from the ring, before the start
    EXPECT_EQ(p.proactive, 1);
    // A gyroscope too noisy to converge: +-5 deg/s, 40 ms each way.
    uint64_t t = start;
    for (int n = 0; t + 20000 < start + ZVProactiveBias::kRunLimitUs; ++n) {
      t += 20000;
      const float x[3] = {(n / 2) % 2 == 0 ? 5.0f : -5.0f, 0, 0};
      p.onGyroSample(x, 25, t);
    }
    p.onGyroSample(still, 25, start + ZVProactiveBias::kRunLimitUs - 1);
    EXPECT_EQ(p.proactive, 1) << "at the limit less 1 us";
    EXPECT_EQ(LoggedCount(ZvlFormat::ProactiveOff, 4), 0);
    const uint32_t updates = p.updateCount;
    p.onGyroSample(still, 25, start + ZVProactiveBias::kRunLimitUs);
    EXPECT_EQ(p.proactive, 0);
    EXPECT_EQ(p.stopReason, 5);
    EXPECT_EQ(p.updateCount, updates) << "the sample past the limit is not fed";
    EXPECT_EQ(LoggedCount(ZvlFormat::ProactiveOff, 4), 1);
    uint8_t report[ZVProactiveBias::kBiasReportBytes];
    p.biasReport(report, nullptr);
    EXPECT_EQ(report[1], 5) << "the host is told the reason";
    // The re-run interval counts from that start: a still state now does
    // not start it again.
    p.onMotionState(1, start + ZVProactiveBias::kRunLimitUs + 1);
    EXPECT_EQ(p.proactive, 0);
  });
}

// Each sample's temperature gives tbias before that sample's updates: a
// window at the fit's bias for the new temperature learns no dbias.
TEST_F(ZvGyroBias, EachSamplesTemperatureSetsTbiasBeforeItsUpdates) {
  Exec([&] {
    ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
    ZVProactiveBias p(&e);
    uint8_t slot[248];
    e.command(LinearFit(slot, 0.2f, 0.0f, 0));
    p.onMotionState(1, 1000);
    ASSERT_EQ(p.proactive, 1);
    const float dps[3] = {0.2f * 30, 0.4f * 30, 0.6f * 30};
    for (int n = 1; n < 30; ++n) p.onGyroSample(dps, 25.0f, 1000 + 20000ull * n);
    EXPECT_GT(e.P[0], 0.004f);  // no update yet: the window is short
    p.onGyroSample(dps, 30.0f, 1000 + 20000ull * 30);
    EXPECT_EQ(e.temperature, 30.0f);
    EXPECT_LT(e.P[0], 1e-4f);  // updated
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(e.tbias[i], dps[i] * 0.017453292f) << i;
      EXPECT_NEAR(e.dbias[i], 0.0f, 1e-6) << i;
    }
  });
}

// When the radio's coexistence ends the estimator restarts cold and runs
// again only after the cold-start gap of 1800 s rather than 900 s.
TEST_F(ZvGyroBias, AfterCoexistenceEndsTheNextRunWaitsHalfAnHour) {
  Exec([&] {
    ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
    ZVProactiveBias p(&e);
    uint8_t slot[248] = {4, 0, 0, 1};
    e.command(slot);
    slot[2] = 1;
    e.command(slot);
    ASSERT_EQ(e.coexPossible, 0);
    p.onMotionState(1, 1000);
    ASSERT_EQ(p.proactive, 1);
    p.onMotionState(2, 2000);  // motion stops it
    ASSERT_EQ(p.proactive, 0);
    struct Case {
      uint64_t elapsed;
      uint8_t runs;
    };
    for (const Case& k : {Case{900000001ull, 0}, Case{1800000000ull, 0}, Case{1800000001ull, 1}}) {
      p.onMotionState(1, 1000 + k.elapsed);
      EXPECT_EQ(p.proactive, k.runs) << k.elapsed;
    }
  });
}

// Still on all axes needs every window's variance below 2.5e-6: the update
// then runs although the window fails its own variance gate.
TEST_F(ZvGyroBias, StillOnAllNeedsTheVariancesBelowTwoAndAHalfMillionths) {
  struct Case {
    float spread;  // rad/s; the variance about its square
    bool updated;
  };
  for (const Case& k : {Case{0.00148f, true}, Case{0.00166f, false}}) {
    SCOPED_TRACE(k.spread);
    Exec([&] {
      ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
      ZVProactiveBias p(&e);
      p.onMotionState(1, 1000);
      for (int n = 1; n <= 30; ++n) {
        const float r = ((n & 1) ? k.spread : -k.spread) * 57.29578f;
        const float dps[3] = {r, r, r};
        p.onGyroSample(dps, 25.0f, 1000 + 20000ull * n);
      }
      EXPECT_EQ(p.biasChanged, k.updated ? 1 : 0);
      EXPECT_EQ(e.P[0] < 1e-4f, k.updated);
    });
  }
}

// The 52-byte bias record and the type-18 report's status byte, field by
// field as the listeners and the host read them.
TEST_F(ZvGyroBias, BiasRecordFieldByField) {
  Exec([&] {
    ZVLinearBiasEstimator e(nullptr, nullptr, nullptr);
    ZVProactiveBias p(&e);
    const float none[3] = {0, 0, 0};
    p.onGyroSample(none, 25, 1000000);
    e.tbias[0] = 0.5f;
    e.dbias[0] = 0.25f;
    e.updateTime = 0x0102030405060708ull;
    p.updateCount = 0x11223344u;
    e.P[0] = e.P[1] = e.P[2] = 1e-4f;
    e.temperatureError = 0.01f;
    p.gyroInterval = 0x5566u;
    p.biasChanged = 1;
    e.flags.converged = 1;
    uint8_t record[52];
    ASSERT_TRUE(p.biasRecord(record));
    float bias0, quality;
    uint64_t time;
    uint32_t count, interval;
    std::memcpy(&bias0, record, 4);
    std::memcpy(&time, record + 12, 8);
    std::memcpy(&count, record + 20, 4);
    std::memcpy(&quality, record + 24, 4);
    std::memcpy(&interval, record + 28, 4);
    EXPECT_EQ(bias0, 0.75f);
    EXPECT_EQ(time, 0x0102030405060708ull);
    EXPECT_EQ(count, 0x11223344u);
    EXPECT_EQ(quality, e.biasQuality());
    EXPECT_EQ(interval, 0x5566u);
    EXPECT_EQ(record[32], 1);
    EXPECT_EQ(record[33], 0);
    EXPECT_EQ(record[36], 1);
    EXPECT_EQ(record[37], 0);
    uint8_t report[24];
    p.biasReport(report, nullptr);
    EXPECT_EQ(report[2], 1);  // converged
    EXPECT_EQ(report[3], 0);
  });
}

}  // namespace

// On-body detection: the parameters' layout, the band energies and the
// tilt variation of a 100-Hz group, the probability (the limits, the
// second band's modes, E1 at the upper limit scored by the model), the vote
// (undecided until the ring filled, then on and off with the hysteresis),
// the vote window lengths kept, a zero mode stopping it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "kernel_test.h"
#include "motion/zvonbody.h"

namespace {

class ZvOnBody : public zvtest::MotionKernelTest {};

std::vector<uint8_t> Datum(uint8_t mode, uint32_t window, float lower, float upper) {
  std::vector<uint8_t> d(ZV_ON_BODY_PARAMETER_BYTES, 0);
  const float b[6] = {-2.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
  std::memcpy(&d[0], b, sizeof b);
  std::memcpy(&d[24], &lower, 4);
  std::memcpy(&d[28], &upper, 4);
  const float band2 = 0.5f, vote = 0.45f, tilt = 10.0f, hysteresis = 0.4f;
  std::memcpy(&d[32], &band2, 4);
  std::memcpy(&d[36], &vote, 4);
  std::memcpy(&d[40], &tilt, 4);
  std::memcpy(&d[44], &window, 4);
  std::memcpy(&d[48], &hysteresis, 4);
  d[54] = mode;
  const uint32_t bins[4] = {2, 21, 22, 200};  // the last beyond the spectrum: cut to 127
  std::memcpy(&d[56], bins, sizeof bins);
  return d;
}

TEST_F(ZvOnBody, ParametersAndEnergies) {
  Exec([] {
    const ZVOnBodyParameters p = zv_on_body_parameters(Datum(3, 5, 0.01f, 0.2f).data());
    EXPECT_EQ(p.mode, 3);
    EXPECT_EQ(p.voteWindow, 5u);
    EXPECT_FLOAT_EQ(p.upper, 0.2f);
    EXPECT_EQ(p.band2[1], 127u);
    // Every field at the offset the host writes it.
    EXPECT_FLOAT_EQ(p.b[0], -2.0f);
    EXPECT_FLOAT_EQ(p.b[1], 0.5f);
    EXPECT_FLOAT_EQ(p.lower, 0.01f);
    EXPECT_FLOAT_EQ(p.band2Limit, 0.5f);
    EXPECT_FLOAT_EQ(p.voteThreshold, 0.45f);
    EXPECT_FLOAT_EQ(p.tiltLimit, 10.0f);
    EXPECT_FLOAT_EQ(p.hysteresis, 0.4f);
    EXPECT_EQ(p.band1[0], 2u);
    EXPECT_EQ(p.band1[1], 21u);
    EXPECT_EQ(p.band2[0], 22u);
    static ZVOnBodyDetection d;
    d.apply(p);
    ZVWindowGroup g;
    for (int i = 0; i < 256; ++i) zv_group_push(&g, {0.5f, 0.0f, 0.866f}, i);
    std::vector<float> x(128, 0.0f), zero(128, 0.0f);
    x[5] = 2.0f;
    x[30] = 1.0f;
    d.consume(g, x.data(), zero.data(), zero.data(), zero.data());
    EXPECT_FLOAT_EQ(d.energy1, 0.125f * 4.0f);
    EXPECT_FLOAT_EQ(d.energy2, 0.125f * 1.0f);
    EXPECT_NEAR(d.tiltVariation, 0.0f, 1e-4f);  // a still tilt
  });
}

TEST_F(ZvOnBody, VoteAndHysteresis) {
  Exec([] {
    // Built afresh on every run of the test in one process (too large for
    // the thread's stack).
    alignas(ZVOnBodyDetection) static uint8_t storage[sizeof(ZVOnBodyDetection)];
    ZVOnBodyDetection& d = *new (storage) ZVOnBodyDetection();
    EXPECT_EQ(d.evaluate(), 3u);  // no parameters: undecided, output 0
    d.apply(zv_on_body_parameters(Datum(3, 3, 0.01f, 0.2f).data()));
    EXPECT_EQ(d.voteLength, 3u);
    // Strong energy: p = 1; undecided until three evaluations.
    d.energy1 = 0.5f;
    EXPECT_EQ(d.evaluate(), 3u);
    EXPECT_EQ(d.evaluate(), 3u);
    EXPECT_EQ(d.evaluate(), 1u);
    EXPECT_EQ(d.output, 1);
    // Below the lower limit: p = 0; with the output on, one positive vote
    // left keeps it on; none turns it off.
    d.energy1 = 0.0f;
    EXPECT_EQ(d.evaluate(), 1u);
    EXPECT_EQ(d.evaluate(), 1u);
    EXPECT_EQ(d.evaluate(), 0u);
    EXPECT_EQ(d.output, 0);
    // At the upper limit exactly the model scores it: s = exp(-2 + 0.5 x
    // 20) = e^8, p close to 1.
    d.energy1 = 0.2f;
    d.evaluate();
    EXPECT_NEAR(d.probability, std::exp(8.0f) / (std::exp(8.0f) + 1.0f), 1e-6f);
    EXPECT_LT(d.probability, 1.0f);
    // A vote window of 30 or 0 keeps the length; a zero mode stops.
    d.apply(zv_on_body_parameters(Datum(3, 30, 0.01f, 0.2f).data()));
    EXPECT_EQ(d.voteLength, 3u);
    d.apply(zv_on_body_parameters(Datum(3, 0, 0.01f, 0.2f).data()));
    EXPECT_EQ(d.voteLength, 3u);
    d.apply(zv_on_body_parameters(Datum(0, 5, 0.01f, 0.2f).data()));
    EXPECT_EQ(d.evaluate(), 3u);
    EXPECT_EQ(d.output, 0);
    // Mode 8: a second band above its limit counts as on body.
    d.apply(zv_on_body_parameters(Datum(8, 1, 0.01f, 0.2f).data()));
    d.energy1 = 0.05f;
    d.energy2 = 0.6f;
    d.evaluate();
    EXPECT_EQ(d.probability, 1.0f);
    EXPECT_EQ(d.voteLength, 1u);  // the shortest window is taken
  });
}

// A second band above its limit counts as on body in these modes only;
// elsewhere the model scores it (s = exp(-2 + 0.5 x 5), p = e^0.5 / (e^0.5 + 1)).
TEST_F(ZvOnBody, TheSecondBandDecidesInItsModesOnly) {
  std::vector<int> deciding;
  uint32_t start_length = 0;
  Exec([&] {
    alignas(ZVOnBodyDetection) static uint8_t storage[sizeof(ZVOnBodyDetection)];
    ZVOnBodyDetection& d = *new (storage) ZVOnBodyDetection();
    start_length = d.voteLength;
    for (int mode = 1; mode <= 40; ++mode) {
      d.apply(zv_on_body_parameters(Datum(static_cast<uint8_t>(mode), 1, 0.01f, 0.2f).data()));
      d.energy1 = 0.05f;
      d.energy2 = 0.6f;
      d.evaluate();
      if (d.probability == 1.0f) deciding.push_back(mode);
    }
  });
  EXPECT_EQ(start_length, 30u);
  EXPECT_EQ(deciding, (std::vector<int>{8, 9, 10, 11, 12, 13, 14, 16, 17, 21, 22, 23, 24, 25, 29, 31}));
}

// The result on event 13 is {state, output}: undecided with the initial
// output kept, then decided. With the tilt check on, a tilt window whose
// mean passes the limit forces the output on with the state off; with it
// off the tilt has no say. The tilt variation is the standard deviation of
// the angles over the magnitude of their mean.
TEST_F(ZvOnBody, TheTiltCheckAndThePublishedResult) {
  std::vector<std::vector<uint32_t>> published;
  float variation = 0.0f;
  Exec([&] {
    zv_events_reset();
    static ZVRecordSubscriber<8> result;
    zv_subscriber_setup(&result, zv_event(ZV_EVENT_ON_BODY));
    zv_event_add_subscriber(&result, [](void*) -> uint32_t { return 0; }, nullptr);
    alignas(ZVOnBodyDetection) static uint8_t storage[sizeof(ZVOnBodyDetection)];
    ZVOnBodyDetection& d = *new (storage) ZVOnBodyDetection();
    auto take = [&] {
      uint32_t r[2];
      result.snapshot(r);
      published.push_back({r[0], r[1]});
    };
    // The initial output (byte 52, 0 then 1) stays while the ring of two
    // fills.
    std::vector<uint8_t> datum = Datum(3, 2, 0.01f, 0.2f);
    d.apply(zv_on_body_parameters(datum.data()));
    d.energy1 = 0.5f;  // p = 1
    d.evaluate();
    take();
    datum[52] = 1;
    d.apply(zv_on_body_parameters(datum.data()));
    d.evaluate();
    take();
    // Tilt check on (byte 53), limit 10: a mean of 5 leaves it on body, a
    // mean of (5 + 40) / 2 passes the limit.
    datum = Datum(3, 1, 0.01f, 0.2f);
    datum[53] = 1;
    d.apply(zv_on_body_parameters(datum.data()));
    d.tiltVariation = 5.0f;
    d.evaluate();
    take();
    d.tiltVariation = 40.0f;
    d.evaluate();
    take();
    // Tilt check off: the same tilt has no say.
    static ZVOnBodyDetection fresh;
    fresh.apply(zv_on_body_parameters(Datum(3, 1, 0.01f, 0.2f).data()));
    fresh.energy1 = 0.5f;
    fresh.tiltVariation = 40.0f;
    fresh.evaluate();
    take();
    // Angles 0.2 and 0.4 rad in turn: deviation 0.1 over the mean 0.3.
    ZVWindowGroup g;
    for (int i = 0; i < 256; ++i) {
      const float a = i % 2 == 0 ? 0.2f : 0.4f;
      zv_group_push(&g, {std::sin(a), 0.0f, std::cos(a)}, i);
    }
    std::vector<float> zero(128, 0.0f);
    fresh.consume(g, zero.data(), zero.data(), zero.data(), zero.data());
    variation = fresh.tiltVariation;
  });
  const std::vector<std::vector<uint32_t>> want = {{3, 0}, {3, 1}, {1, 1}, {0, 1}, {1, 1}};
  EXPECT_EQ(published, want);
  EXPECT_NEAR(variation, 1.0f / 3.0f, 2e-3f);
}

}  // namespace

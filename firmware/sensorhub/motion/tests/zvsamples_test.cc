// The rate tracker's snapping and its 50-Hz outputs, and the sample
// buffers' delta-coded blocks read back by the host's decoder (command 18,
// widths, clamping, time steps, chunks).
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "host/zvl_samples.h"
#include "kernel_test.h"
#include "motion/zvsamples.h"

namespace {

class ZvSamples : public zvtest::MotionKernelTest {};

// The pressure feed's rate: fast from its start, slow after more than 5 s
// of still records, fast again after more than 2 s of others; a "Bosch-K"
// sensor keeps its rate; off, records change nothing.
TEST_F(ZvSamples, PressureFeedSwitchesItsRateOnStillness) {
  Exec([] {
    auto r = std::make_unique<ZVPressureRing>();
    r->activity(1, 1000000);  // off: nothing
    EXPECT_EQ(r->rateState, ZVPressureRing::kOff);
    r->rateState = ZVPressureRing::kFast;
    struct Step {
      uint32_t code;
      uint64_t t;
      uint32_t state;
    };
    const Step steps[] = {
        {2, 10000000, ZVPressureRing::kFast},        // the timer starts
        {2, 15000000, ZVPressureRing::kFast},        // 5 s still: not more than 5 s
        {0x20, 15500000, ZVPressureRing::kFast},     // moving restarts it
        {0x100, 20500001, ZVPressureRing::kSlow},    // 5 s + 1 us still
        {0x20, 21000000, ZVPressureRing::kSlow},     // the timer runs from the switch
        {0x20, 22500001, ZVPressureRing::kSlow},
        {0x20, 22500002, ZVPressureRing::kFast},     // more than 2 s moving
    };
    for (const Step& k : steps) {
      r->activity(k.code, k.t);
      EXPECT_EQ(r->rateState, k.state) << k.t;
    }
    r->rateSwitching = 0;
    r->activity(2, 40000000);
    r->activity(2, 50000000);
    EXPECT_EQ(r->rateState, ZVPressureRing::kFast);
  });
}

// Command 14's compensation, and its malformed values refused with
// nothing changed.
TEST_F(ZvSamples, PressureFeedCompensatesTemperature) {
  Exec([] {
    auto r = std::make_unique<ZVPressureRing>();
    EXPECT_FLOAT_EQ(r->compensate(100000.0f, 25.0f), 100000.0f);
    auto command = [](float k, float offset, float limit) {
      std::vector<uint8_t> c(16, 0);
      c[0] = 14;
      std::memcpy(c.data() + 4, &k, 4);
      std::memcpy(c.data() + 8, &offset, 4);
      std::memcpy(c.data() + 12, &limit, 4);
      return c;
    };
    r->bias(command(2.0f, 50.0f, 30.0f).data());
    EXPECT_FLOAT_EQ(r->compensate(100000.0f, 25.0f), 100000.0f + 50.0f - 50.0f);
    EXPECT_FLOAT_EQ(r->compensate(100000.0f, 40.0f), 100000.0f + 50.0f - 60.0f);  // the limit
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<uint8_t> bad[] = {command(nan, 0, 0), command(1, inf, 0), command(1, 0, nan),
                                        command(-inf, 0, 0)};
    for (const auto& c : bad) {
      r->bias(c.data());
      EXPECT_FLOAT_EQ(r->tempCoefficient, 2.0f);
      EXPECT_FLOAT_EQ(r->pressureOffset, 50.0f);
      EXPECT_FLOAT_EQ(r->tempLimit, 30.0f);
    }
    EXPECT_EQ(zvtest::Logged(ZvlFormat::PressureBiasRefused, 0), 4);
    // No limit: +infinity is taken.
    r->bias(command(1.0f, 0.0f, inf).data());
    EXPECT_FLOAT_EQ(r->compensate(100000.0f, 40.0f), 100000.0f - 40.0f);
  });
}

TEST_F(ZvSamples, RateTrackerSnapsToItsTable) {
  struct Case {
    uint32_t measured, rate, lower, upper;
  };
  const Case cases[] = {
      {1250, 1250, 1125, 1875},  {1125, 1250, 1125, 1875},  // a tie goes to the larger entry
      {900, 1000, 0, 1125},      {3750, 5000, 3750, 7500},  {20000, 20000, 15000, 65535},
      {27000, 20000, 15000, 65535},
      // From 28,572 us the interval is the rate, and the first sample's
      // 40,000 us (the rate itself) covers every interval from 28,571 on.
      {28572, 40000, 28571, 65535}, {60000, 40000, 28571, 65535},
  };
  for (const Case& k : cases) {
    Exec([&] {
      ZVRateTracker t;
      uint64_t time = 1000000;
      for (int i = 0; i < 3; ++i, time += k.measured) t.onSample({0, 0, 10.0f, 25.0f, time});
      EXPECT_EQ(t.interval(), k.rate) << k.measured;
      EXPECT_EQ(t.lower(), k.lower) << k.measured;
      EXPECT_EQ(t.upper(), k.upper) << k.measured;
    });
  }
}

TEST_F(ZvSamples, RateTrackerOutputsAt50Hz) {
  Exec([&] {
    ZVRateTracker t;
    uint64_t time = 1000000;
    for (int i = 0; i < 800; ++i, time += 1250) t.onSample({3.0f, -4.0f, 0.0f, 25.0f, time});
    EXPECT_EQ(t.interval(), 1250u);
    EXPECT_EQ(t.ring().total, 51u);  // the first sample (taken as 40 ms), then one a 20 ms
    EXPECT_FLOAT_EQ(t.largestMagnitude(), 5.0f);
    EXPECT_EQ(t.total(), 799u * 1250u);
    const ZVDecimatedGyroRecord& last = *zv_ring_at(&t.ring().ring, t.ring().ring.header.count - 1);
    EXPECT_NEAR(last.x, 3.0f, 1e-4f);
    EXPECT_EQ(last.samples, 16.0f);
    const uint8_t clear[248] = {24};
    t.command(clear);
    EXPECT_EQ(t.total(), 0u);
    EXPECT_EQ(t.largestMagnitude(), 0.0f);
  });
}

struct Chunks {
  host_sensorhub::ZvlChunkCollector collector;
  int bad = 0;
  std::vector<uint16_t> lengths;
  static void Take(void* self, const uint8_t* c, uint32_t n) {
    auto* k = static_cast<Chunks*>(self);
    uint16_t length;
    std::memcpy(&length, c + 6, 2);
    k->lengths.push_back(length);
    if (!k->collector.Add(c, n)) ++k->bad;
  }
};

std::vector<uint8_t> Command18(int32_t a, int32_t g, int32_t p) {
  std::vector<uint8_t> c(248, 0);
  c[0] = 18;
  std::memcpy(&c[1], &a, 4);
  std::memcpy(&c[5], &g, 4);
  std::memcpy(&c[9], &p, 4);
  return c;
}

TEST_F(ZvSamples, Command18SetsTheDivisors) {
  Exec([&] {
    ZVSampleBuffers b;
    struct Case {
      int32_t a, g, p;
      uint32_t da, dg, dp;
    };
    const Case cases[] = {
        {10, 20, 2, 10, 10, 1}, {1, 1, 1, 10, 10, 1},  // 1: unchanged
        {150, 250, 5, 1, 1, 1}, {100, 200, 0, 1, 1, 0}, {0, 0, 0, 0, 0, 0}, {-3, 1, 1, 0, 0, 0},
    };
    for (const Case& k : cases) {
      b.command(Command18(k.a, k.g, k.p).data());
      EXPECT_EQ(b.accel.divisor, k.da) << k.a;
      EXPECT_EQ(b.gyro.divisor, k.dg) << k.g;
      EXPECT_EQ(b.pressure.divisor, k.dp) << k.p;
    }
  });
}

// Gyroscope samples through a block and back: every divisor-th sample,
// its time (4-bit steps and the escapes of jittered ones) and its values,
// a jump beyond the delta's bound clamped and caught up by the next
// sample, chunks of at most 200 bytes with the last one flagged.
TEST_F(ZvSamples, BlocksReadBackByTheHost) {
  Exec([&] {
    ZVSampleBuffers b;
    Chunks chunks;
    b.chunkSink = &Chunks::Take;
    b.chunkSinkContext = &chunks;
    b.command(Command18(0, 100, 0).data());  // every second 5-ms sample
    ASSERT_EQ(b.gyro.divisor, 2u);
    std::vector<host_sensorhub::ZvlSample> sent;
    uint64_t t = 5000000;
    for (int i = 0; i < 2000; ++i) {
      t += 5000 + (i % 37 == 0 ? 11 : 0);
      int32_t v[3] = {static_cast<int32_t>(std::lround(800 * std::sin(i * 0.05))), i % 500 == 250 ? 600000 : -i,
                      7};
      if (i % 2 == 0) {
        host_sensorhub::ZvlSample s;
        s.time = t;
        std::memcpy(s.values, v, sizeof v);
        sent.push_back(s);
      }
      b.add(&b.gyro, v, t);
    }
    EXPECT_EQ(chunks.bad, 0);
    EXPECT_FALSE(chunks.collector.sequenceGap());
    ASSERT_GE(chunks.collector.blocks().size(), 2u);
    for (uint16_t n : chunks.lengths) EXPECT_LE(n, 200);
    std::vector<host_sensorhub::ZvlSample> got;
    for (const auto& block : chunks.collector.blocks()) {
      EXPECT_EQ(block.stream, 1);
      EXPECT_GT(block.bytes.size(), 981u);
      std::vector<host_sensorhub::ZvlSample> s;
      ASSERT_TRUE(host_sensorhub::ZvlDecodeBlock(block, &s));
      ASSERT_FALSE(s.empty());
      EXPECT_EQ(block.time, s.front().time);
      got.insert(got.end(), s.begin(), s.end());
    }
    ASSERT_LE(got.size(), sent.size());
    int clamped = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].time, sent[i].time) << i;
      EXPECT_EQ(got[i].values[0], sent[i].values[0]) << i;
      EXPECT_EQ(got[i].values[2], 7) << i;
      if (sent[i].values[1] == 600000) {
        EXPECT_EQ(got[i].values[1] - got[i - 1].values[1], 0x7FFFF) << i;  // the bound
        ++clamped;
      } else if (i > 0 && sent[i - 1].values[1] == 600000) {
        // The way back is clamped too: a few counts short, made up next.
        EXPECT_NEAR(got[i].values[1], sent[i].values[1], 8) << i;
      } else {
        EXPECT_EQ(got[i].values[1], sent[i].values[1]) << i;
      }
    }
    EXPECT_GT(clamped, 0);
  });
}

}  // namespace

namespace {

// The accelerometer's and the pressure's blocks read back by the host's
// decoder, each with a jump past its stream's delta bound (0x7FFFFF and
// 0xFFFF as the host reads them) and small steps in the narrowest widths.
TEST_F(ZvSamples, AccelerometerAndPressureBlocksReadBackByTheHost) {
  struct Case {
    const char* what;
    uint8_t stream;
    int values;
    int32_t jump;
    int32_t bound;
  };
  const Case cases[] = {{"accelerometer", 0, 3, 20000000, 0x7FFFFF}, {"pressure", 2, 2, 200000, 0xFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec([&] {
      ZVSampleBuffers b;
      Chunks chunks;
      b.chunkSink = &Chunks::Take;
      b.chunkSinkContext = &chunks;
      ZVSampleBuffers::Stream* s = c.stream == 0 ? &b.accel : &b.pressure;
      s->divisor = 1;
      std::vector<host_sensorhub::ZvlSample> sent;
      uint64_t t = 1000000;
      for (int i = 0; i < 3000; ++i) {
        t += 10000;
        int32_t v[3] = {(i % 600 == 300) ? c.jump : (i % 5) - 2, i % 3, 0};
        host_sensorhub::ZvlSample one;
        one.time = t;
        std::memcpy(one.values, v, sizeof v);
        sent.push_back(one);
        b.add(s, v, t);
      }
      EXPECT_EQ(chunks.bad, 0);
      ASSERT_GE(chunks.collector.blocks().size(), 2u);
      // A block goes out in chunks of 200 bytes, its last one shorter.
      EXPECT_EQ(std::count(chunks.lengths.begin(), chunks.lengths.end(), uint16_t{200}) + chunks.collector.blocks().size(),
                chunks.lengths.size());
      std::vector<host_sensorhub::ZvlSample> got;
      for (const auto& block : chunks.collector.blocks()) {
        EXPECT_EQ(block.stream, c.stream);
        std::vector<host_sensorhub::ZvlSample> one;
        ASSERT_TRUE(host_sensorhub::ZvlDecodeBlock(block, &one));
        got.insert(got.end(), one.begin(), one.end());
      }
      ASSERT_LE(got.size(), sent.size());
      int clamped = 0;
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].time, sent[i].time) << i;
        for (int k = 1; k < c.values; ++k) EXPECT_EQ(got[i].values[k], sent[i].values[k]) << i;
        if (sent[i].values[0] == c.jump) {
          EXPECT_EQ(got[i].values[0] - got[i - 1].values[0], c.bound) << i;
          ++clamped;
        } else if (i > 0 && sent[i - 1].values[0] == c.jump) {
          EXPECT_EQ(got[i].values[0] - got[i - 1].values[0], -c.bound) << i;  // the way back, clamped too
        } else if (i > 1 && sent[i - 2].values[0] == c.jump) {
          // Catching up from the clamped way back.
        } else if (i > 0 && got[i - 1].values[0] == sent[i - 1].values[0]) {
          EXPECT_EQ(got[i].values[0], sent[i].values[0]) << i;
        }
      }
      EXPECT_GT(clamped, 0);
    });
  }
}

}  // namespace

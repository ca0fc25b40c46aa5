// The shared services: tuning by channel and sensor id, the run patterns
// of the decimation service, DMA-configuration entries of a host metadata
// block, and the scene classifier's confidences, with the host's malformed
// inputs refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "kernel_harness.h"

namespace {

using yomble::testing::KernelHarness;

struct Tuning : CSensorTuningParam {
  explicit Tuning(uint32_t id_) : id(id_) {}
  uint32_t IDGet() const override { return id; }
  uint32_t id;
};

TEST(CameraSharedServices, TuningByChannelAndSensorId) {
  CTuningParamService service;
  EXPECT_EQ(CTuningParamService::instance, &service);
  Tuning a(0x343), b(0x414), fallback(0);
  EXPECT_EQ(service.TuningParamsByID(0x343), nullptr);
  service.TuningParamRegister(1, &a);
  service.TuningParamRegister(2, &b);
  service.TuningParamRegister(4, &b);  // past the channels: nothing
  EXPECT_EQ(service.TuningParamsByID(0x414), &b);
  EXPECT_EQ(service.TuningParamsByID(0x999), nullptr);
  service.DefaultTuningParamRegister(&fallback);
  EXPECT_EQ(service.TuningParamsByID(0x999), &fallback);
  service.TuningParamUnregister(1);
  EXPECT_EQ(service.TuningParamsByID(0x343), &fallback);
  EXPECT_EQ(service.TuningParam(2), &b);
  EXPECT_EQ(service.TuningParam(4), nullptr);
}

// Decisions for frames 1..n as "R" (runs) and "." (skipped).
std::string Runs(CPipelineDecimationService& d, uint32_t id, uint32_t frames, float step = 1.0f) {
  std::string out;
  for (uint32_t f = 1; f <= frames; ++f) {
    float interval = 0;
    int slot = -1, pipeline = -1;
    out += d.IsSlotReadyToRun(id, 0, f, interval, slot, step, pipeline) ? 'R' : '.';
  }
  return out;
}

TEST(CameraSharedServices, DecimationFollowsTheRunPattern) {
  CPipelineDecimationService d;
  int slot = -1, pipeline = -1;
  ASSERT_EQ(d.AddOrModifyOneConfig(17, 0, 0b0101, 4, slot, pipeline), 0);
  EXPECT_EQ(pipeline, 0);
  EXPECT_EQ(slot, 0);
  // After the pattern's start, every second frame.
  EXPECT_EQ(Runs(d, 17, 9), "RR.R.R.R.");
  // Asking again for a decided frame gives the same answer, not a new one.
  float interval = 0;
  int s = -1, p = -1;
  EXPECT_FALSE(d.IsSlotReadyToRun(17, 0, 9, interval, s, 1.0f, p));
  EXPECT_TRUE(d.IsSlotReadyToRun(17, 0, 8, interval, s, 1.0f, p));
  EXPECT_FLOAT_EQ(interval, 2.0f);
  EXPECT_EQ(Runs(d, 17, 9), "RR.R.R.R.");  // all decided already

  // Interval 1: every frame. No slot: always, interval -1.
  int slot2 = -1;
  ASSERT_EQ(d.AddOrModifyOneConfig(3, 0, 0b1, 1, slot2, pipeline), 0);
  EXPECT_EQ(slot2, 1);
  EXPECT_EQ(Runs(d, 3, 6), "RRRRRR");
  EXPECT_TRUE(d.IsSlotReadyToRun(99, 0, 1, interval, s, 1.0f, p));
  EXPECT_FLOAT_EQ(interval, -1.0f);

  // A modification keeps the slot; the setting reads back.
  int again = -1;
  ASSERT_EQ(d.AddOrModifyOneConfig(17, 0, 0b1, 2, again, pipeline), 0);
  EXPECT_EQ(again, 0);
  uint32_t pattern = 0, period = 0;
  int look = -1;
  EXPECT_EQ(d.GetConfigSetting(17, look, pipeline, &pattern, &period), 0);
  EXPECT_EQ(pattern, 1u);
  EXPECT_EQ(period, 2u);
  EXPECT_EQ(d.GetConfigSetting(55, look, pipeline, &pattern, &period), -1);

  // Periods of 0 or past 32 and pipelines past the last are refused; a
  // full pipeline has no slot left; a huge step does not run away.
  struct Bad {
    uint32_t period;
    int pipeline;
  } const bads[] = {{0, 0}, {33, 0}, {4, 7}, {4, 100}};
  for (Bad const& b : bads) {
    int sl = -1, pl = b.pipeline;
    EXPECT_EQ(d.AddOrModifyOneConfig(40, 0, 1, b.period, sl, pl), -1) << b.period << " " << b.pipeline;
  }
  int full = 6;
  for (uint32_t k = 0; k < 26; ++k) {
    int sl = -1;
    ASSERT_EQ(d.AddOrModifyOneConfig(100 + k, 0, 1, 2, sl, full), 0);
  }
  int sl = -1;
  EXPECT_EQ(d.AddOrModifyOneConfig(200, 0, 1, 2, sl, full), -1);
  int big = -1, pl = -1;
  ASSERT_EQ(d.AddOrModifyOneConfig(60, 0, 0b11, 32, big, pl), 0);
  EXPECT_TRUE(d.IsSlotReadyToRun(60, 0, 1, interval, big, 1e9f, pl));
}

// A stream's frames are numbered from 0: a new record decides its first
// frame whatever its number, and a modified record keeps its decisions.
TEST(CameraSharedServices, ANewDecimationRecordDecidesItsFirstFrameEvenFrameZero) {
  CPipelineDecimationService d;
  int slot = -1, pipeline = -1;
  ASSERT_EQ(d.AddOrModifyOneConfig(5, 0, 0b1, 1, slot, pipeline), 0);
  float interval = 0;
  int s = -1, p = -1;
  EXPECT_TRUE(d.IsSlotReadyToRun(5, 0, 0, interval, s, 1.0f, p));
  EXPECT_FLOAT_EQ(interval, 1.0f);
  EXPECT_TRUE(d.IsSlotReadyToRun(5, 0, 1, interval, s, 1.0f, p));
  // Every second frame from a modification on: frame 1 stays decided.
  ASSERT_EQ(d.AddOrModifyOneConfig(5, 0, 0b01, 2, slot, pipeline), 0);
  EXPECT_TRUE(d.IsSlotReadyToRun(5, 0, 1, interval, s, 1.0f, p));
  int runs = 0;
  for (uint32_t f = 2; f < 10; ++f) runs += d.IsSlotReadyToRun(5, 0, f, interval, s, 1.0f, p);
  EXPECT_EQ(runs, 4);
}

// One decision of a stage on pipeline 0 as "R" or ".".
char Decide(CPipelineDecimationService& d, uint32_t id, uint32_t frame, float step = 1.0f, uint32_t variant = 0) {
  float interval = 0;
  int slot = -1, pipeline = -1;
  return d.IsSlotReadyToRun(id, variant, frame, interval, slot, step, pipeline) ? 'R' : '.';
}

// Stage 10 is decided at every call; other stages answer a frame of the
// latest 32 from their history and decide older ones anew; a run at a step
// of at least the interval owes nothing afterwards; a restart starts the
// pattern afresh; a step that is not a number advances nothing.
TEST(CameraSharedServices, DecimationHistoryRestartsAndSteps) {
  CPipelineDecimationService d;
  int slot = -1, pipeline = -1;
  for (uint32_t id : {10u, 11u}) ASSERT_EQ(d.AddOrModifyOneConfig(id, 0, 0b01, 2, slot = -1, pipeline), 0);
  std::string again10, again11;
  for (int k = 0; k < 4; ++k) {
    again10 += Decide(d, 10, 1);
    again11 += Decide(d, 11, 1);
  }
  EXPECT_EQ(again10, "RR.R");
  EXPECT_EQ(again11, "RRRR");

  // Every fourth frame: frames 4, 8, ... 40 run (and frame 1, the start).
  for (uint32_t id : {20u, 21u}) ASSERT_EQ(d.AddOrModifyOneConfig(id, 0, 0b0001, 4, slot = -1, pipeline), 0);
  for (uint32_t id : {20u, 21u}) ASSERT_EQ(Runs(d, id, 40).substr(28), "...R...R...R");
  EXPECT_EQ(Decide(d, 20, 9), '.');  // 31 frames back: the history's answer
  EXPECT_EQ(Decide(d, 20, 40), 'R');  // still decided
  EXPECT_EQ(Decide(d, 21, 8), '.');  // 32 back: decided anew as the next frame
  EXPECT_EQ(Decide(d, 21, 40), '.');  // frame 8 was the latest decision

  // Interval 2 at step 2 runs every frame and owes nothing at step 1.
  ASSERT_EQ(d.AddOrModifyOneConfig(30, 0, 0b01, 2, slot = -1, pipeline), 0);
  std::string steps;
  for (uint32_t f = 1; f <= 3; ++f) steps += Decide(d, 30, f, 2.0f);
  steps += Decide(d, 30, 4, 1.0f);
  EXPECT_EQ(steps, "RRR.");

  // A restart forgets the decisions: frame 1 of stage 11 is decided anew.
  int s11 = -1, p0 = 0;
  uint32_t pattern = 0;
  ASSERT_EQ(d.GetConfigSetting(11, s11, p0, &pattern, nullptr), 0);
  d.Restart(p0, s11);
  std::string restarted;
  for (int k = 0; k < 3; ++k) restarted += Decide(d, 11, 1);
  EXPECT_EQ(restarted, "RRR");
  EXPECT_EQ(Decide(d, 11, 2), 'R');
  EXPECT_EQ(Decide(d, 11, 3), '.');

  // Pattern 0 never runs; a variant without a record always runs.
  ASSERT_EQ(d.AddOrModifyOneConfig(40, 0, 0, 8, slot = -1, pipeline), 0);
  EXPECT_EQ(Runs(d, 40, 10), "..........");
  float interval = 0;
  int s = -1, p = -1;
  EXPECT_TRUE(d.IsSlotReadyToRun(40, 1, 11, interval, s, 1.0f, p));
  EXPECT_FLOAT_EQ(interval, -1.0f);
  EXPECT_EQ(s, -1);

  // Not-a-number and infinite steps leave the pattern where it was; huge
  // and hugely negative ones end.
  ASSERT_EQ(d.AddOrModifyOneConfig(50, 0, 0b01, 2, slot = -1, pipeline), 0);
  std::string odd;
  odd += Decide(d, 50, 1);
  odd += Decide(d, 50, 2, std::nanf(""));
  odd += Decide(d, 50, 3, HUGE_VALF);
  odd += Decide(d, 50, 4);
  odd += Decide(d, 50, 5);
  EXPECT_EQ(odd, "R..R.");  // frame 4 takes the place of frame 2
  for (float step : {3e38f, -3e38f}) {
    Decide(d, 50, 6, step);
    Decide(d, 50, 7, step);
  }
  EXPECT_EQ(Decide(d, 50, 6), Decide(d, 50, 6));
}

TEST(CameraSharedServices, DmaListEntriesStayInsideTheBlock) {
  KernelHarness h;
  h.Run([] {
    CHostMetaDataService service;
    std::vector<uint8_t> block(2048, 0);
    uint32_t const offset = 512;
    std::memcpy(block.data() + 112, &offset, 4);
    for (uint32_t k = 0; k < 16; ++k) {
      uint8_t* e = service.DMAConfigOneSectionGet(1, block.data(), 2048);
      ASSERT_EQ(e, block.data() + offset + 4 + 40 * k) << k;
    }
    EXPECT_EQ(service.DMAConfigOneSectionGet(1, block.data(), 2048), nullptr);  // the seventeenth
    uint32_t count = 0;
    std::memcpy(&count, block.data() + offset, 4);
    EXPECT_EQ(count, 16u);
    // No list, a list past the block's end, a count the host set too high,
    // a channel past 3, a block too short for its header.
    struct Case {
      uint32_t offset, size, count;
      unsigned long channel;
    } const cases[] = {{0, 2048, 0, 0}, {1500, 2048, 0, 0}, {0xFFFFFFF0, 2048, 0, 0}, {512, 2048, 99, 0},
                       {512, 2048, 0, 4}, {512, 100, 0, 0}};
    for (Case const& c : cases) {
      std::vector<uint8_t> b(2048, 0);
      std::memcpy(b.data() + 112, &c.offset, 4);
      if (c.offset < 2000) std::memcpy(b.data() + c.offset, &c.count, 4);
      EXPECT_EQ(service.DMAConfigOneSectionGet(c.channel, b.data(), c.size), nullptr) << c.offset << " " << c.count;
    }
  });
}

TEST(CameraSharedServices, ClassifierConfidencesForExposureAndWhiteBalance) {
  KernelHarness h;
  h.Run([] {
    CClassifierService service;
    auto record = [](float value) {
      std::vector<uint8_t> r(80, 0);
      for (int k = 0; k < 13; ++k) {
        float const f = value + 0.01f * k;
        std::memcpy(r.data() + 12 + 4 * k, &f, 4);
      }
      return r;
    };
    std::vector<uint8_t> high = record(1.5f), low = record(-2.0f);
    ASSERT_EQ(service.CClassifiersSet(0x00070002, high.data(), 80), 0);  // channel in the low half
    float lo = 0, hi = 0, conf = 0, a = 0, b = 0;
    bool isNew = false;
    EXPECT_TRUE(service.GetSceneClassConfidenceforAE(2, &lo, &hi, &conf, &isNew));
    EXPECT_TRUE(isNew);
    EXPECT_FLOAT_EQ(lo, 1.0f);  // all above 1: lowest stays 1
    EXPECT_FLOAT_EQ(conf, 1.51f);
    EXPECT_TRUE(service.GetSceneClassConfidenceforAE(2, &lo, &hi, &conf, &isNew));
    EXPECT_FALSE(isNew);
    EXPECT_TRUE(service.GetSceneClassConfidenceforAWB(2, &lo, &hi, &a, &b, &isNew));
    EXPECT_TRUE(isNew);
    EXPECT_FLOAT_EQ(a, 1.59f);
    EXPECT_FLOAT_EQ(b, 1.54f);
    a = b = 7;
    EXPECT_TRUE(service.GetSceneClassConfidenceforAWB(2, &lo, &hi, &a, &b, &isNew));
    EXPECT_FALSE(isNew);
    EXPECT_FLOAT_EQ(a, 7.0f);  // outputs untouched
    ASSERT_EQ(service.CClassifiersSet(1, low.data(), 80), 0);
    service.GetSceneClassConfidenceforAE(1, &lo, &hi, &conf, &isNew);
    EXPECT_FLOAT_EQ(hi, 0.0f);  // all below 0: highest stays 0
    // A channel past 3 or a short record: refused, nothing stored.
    EXPECT_EQ(service.CClassifiersSet(4, high.data(), 80), -1);
    EXPECT_EQ(service.CClassifiersSet(0xFFFF, high.data(), 80), -1);
    EXPECT_EQ(service.CClassifiersSet(0, high.data(), 79), -1);
    EXPECT_EQ(service.CClassifiersSet(0, nullptr, 80), -1);
    EXPECT_FALSE(service.GetSceneClassConfidenceforAE(4, &lo, &hi, &conf, &isNew));
    service.aeUse = false;
    EXPECT_FALSE(service.GetSceneClassConfidenceforAE(1, &lo, &hi, &conf, &isNew));
    // White balance use off: false, with a new result waiting and the
    // outputs untouched.
    ASSERT_EQ(service.CClassifiersSet(1, high.data(), 80), 0);
    service.awbUse = false;
    a = b = lo = hi = 7;
    isNew = false;
    EXPECT_FALSE(service.GetSceneClassConfidenceforAWB(1, &lo, &hi, &a, &b, &isNew));
    EXPECT_FALSE(isNew);
    EXPECT_FLOAT_EQ(a, 7.0f);
    EXPECT_FLOAT_EQ(lo, 7.0f);
    service.awbUse = true;
    EXPECT_TRUE(service.GetSceneClassConfidenceforAWB(1, &lo, &hi, &a, &b, &isNew));
    EXPECT_TRUE(isNew);
    EXPECT_FLOAT_EQ(hi, 1.62f);
    EXPECT_FLOAT_EQ(a, 1.59f);
  });
}

}  // namespace

// The image's own classifier model through the classification module: the
// activity it decides for motions a host team tries (rest, rest tilted, walks
// of different cadence, bounce and attitude, a slow roll, a figure of eight,
// a shake, turns between poses). Walking (0x20) only for the periodic
// vertical bounce of steps, at rest (2) for rest, semi-stationary (0xC) for
// the other motion, which counts no steps either.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "kernel_test.h"
#include "motion/zvclassify.h"

namespace {

class ZvImageModel : public zvtest::MotionKernelTest {};

constexpr float kPi = 3.14159265f;
constexpr uint32_t kWalking = 0x20, kAtRest = 2, kSemiStationary = 0xC;

// A little noise on every axis (0.01 g peak to peak), the same every run.
struct Noise {
  uint32_t seed = 7;
  float operator()() {
    seed = seed * 1103515245u + 12345u;
    return (static_cast<float>((seed >> 8) & 0xFFFF) / 65535.0f - 0.5f) * 0.01f;
  }
};
// What the accelerometer reads (gravity's direction, less the linear
// acceleration) for a device rolled by `roll` about its x axis that is
// pushed up by `up` g and sideways by (ax, ay) g in the world.
ZVVec3 Reading(float roll, float up, float ax, float ay, Noise& n) {
  const float z = -1.0f - up;
  return {-ax + n(), -ay * std::cos(roll) + z * -std::sin(roll) + n(), ay * std::sin(roll) + z * std::cos(roll) + n()};
}
// A step's bounce at `hz` of `g` with its harmonic at `harmonic` of it.
float Bounce(float s, float hz, float g, float harmonic) {
  const float w = 2.0f * kPi * hz * s;
  return g * (std::sin(w) + harmonic * std::sin(2.0f * w));
}

struct Motion {
  const char* name;
  uint32_t type;  // decided from the 25th second on (at least once)
  ZVVec3 (*reading)(float seconds, Noise& n);
  uint32_t between = 0;  // also decided (the rests between turns)
};
const Motion kMotions[] = {
    {"rest", kAtRest, [](float, Noise& n) { return Reading(0, 0, 0, 0, n); }},
    {"rest tilted 30 degrees", kAtRest, [](float, Noise& n) { return Reading(kPi / 6, 0, 0, 0, n); }},
    {"a walk at 2 Hz, 0.3 g", kWalking,
     [](float s, Noise& n) { return Reading(0, Bounce(s, 2.0f, 0.3f, 0.5f), 0.05f * std::sin(kPi * 2 * s), 0, n); }},
    {"a walk at 1.6 Hz, 0.2 g, swaying", kWalking,
     [](float s, Noise& n) {
       return Reading(0, Bounce(s, 1.6f, 0.2f, 0.4f), 0.08f * std::sin(kPi * 1.6f * s), 0.04f * std::sin(2 * kPi * 1.6f * s), n);
     }},
    {"a walk at 2.2 Hz, held tilted 30 degrees", kWalking,
     [](float s, Noise& n) { return Reading(kPi / 6, Bounce(s, 2.2f, 0.25f, 0.5f), 0, 0, n); }},
    {"a brisk walk at 2.5 Hz, 0.5 g, a weak harmonic", kWalking,
     [](float s, Noise& n) { return Reading(0, Bounce(s, 2.5f, 0.5f, 0.3f), 0, 0, n); }},
    {"a slow walk at 1.4 Hz, 0.3 g", kWalking, [](float s, Noise& n) { return Reading(0, Bounce(s, 1.4f, 0.3f, 0.5f), 0, 0, n); }},
    {"a slow roll (45 degrees each way at 0.1 Hz)", kSemiStationary,
     [](float s, Noise& n) { return Reading(kPi / 4 * std::sin(2 * kPi * 0.1f * s), 0, 0, 0, n); }},
    {"a figure of eight (0.3 g at 0.5 Hz)", kSemiStationary,
     [](float s, Noise& n) { return Reading(0, 0, 0.3f * std::sin(kPi * s), 0.3f * std::sin(2 * kPi * s), n); }},
    {"a shake (1.5 g at 5 Hz)", kSemiStationary,
     [](float s, Noise& n) { return Reading(0, 0, 1.5f * std::sin(2 * kPi * 5 * s), 0, n); }},
    {"a gentle shake (0.6 g at 4 Hz, across and along)", kSemiStationary,
     [](float s, Noise& n) {
       return Reading(0, 0, 0.6f * std::sin(2 * kPi * 4 * s), 0.3f * std::sin(2 * kPi * 4 * s + 1.0f), n);
     }},
    {"turns between poses (90 degrees in 1 s every 4 s)", kSemiStationary,
     [](float s, Noise& n) {
       const float phase = std::fmod(s, 4.0f);
       return Reading(kPi / 2 * (std::floor(s / 4.0f) + std::min(phase, 1.0f)), 0, 0, 0, n);
     },
     kAtRest},
};

TEST_F(ZvImageModel, WalkingOnlyForTheBounceOfStepsSemiStationaryForOtherMotion) {
  Exec([] {
    for (const Motion& motion : kMotions) {
      SCOPED_TRACE(motion.name);
      auto m = std::make_unique<ZVMotionClassification>();
      m->setModel(zv_image_model());
      Noise noise;
      uint64_t t = 1000000;
      uint32_t decided = 0, right = 0, between = 0;
      // 40 s at 100 Hz, in batches of 32.
      for (uint32_t b = 0, i = 0; b < 125; ++b) {
        ZVAccelRecord batch[ZVMotionClassification::kBatch];
        for (ZVAccelRecord& r : batch) {
          const ZVVec3 a = motion.reading(static_cast<float>(i++) / 100.0f, noise);
          t += 10000;
          r = {a.x, a.y, a.z, t};
        }
        const uint32_t before = m->classifications;
        m->processBatch(batch);
        if (m->classifications == before || i < 2500) continue;
        ++decided;
        right += m->lastType == motion.type ? 1 : 0;
        between += motion.between != 0 && m->lastType == motion.between ? 1 : 0;
        EXPECT_TRUE(m->lastType == motion.type || (motion.between != 0 && m->lastType == motion.between))
            << "0x" << std::hex << m->lastType << std::dec << " at " << i / 100 << " s";
      }
      EXPECT_GE(decided, 5u);
      EXPECT_GE(right, 1u);
      EXPECT_EQ(right + between, decided);
      // Steps only for a walk: none for rest or any other motion.
      if (motion.type != kWalking) {
        EXPECT_EQ(m->session.counter.totalSteps, 0);
      }
    }
  });
}

// The model holds the three types the activity machines need.
TEST_F(ZvImageModel, HoldsTheTypesTheActivityMachinesLookUp) {
  Exec([] {
    ZVMotionClassifierMovra2 c(zv_image_model());
    for (uint32_t type : {uint32_t{kTypeSemiStationary}, uint32_t{kTypeDrivingArm}, uint32_t{kTypeDrivingStowed}, kWalking}) {
      EXPECT_GE(c.indexOf(type), 0) << type;
    }
  });
}

}  // namespace

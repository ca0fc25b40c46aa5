// The photometer assist: the modes by board, the curve lookup, the ring of
// samples (eight kept, the second sample's C left out), the first
// sample's daylight weight and the smoothing, thresholds and mode 0's
// silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "camera/awb_engine.h"
#include "camera/awb_photometer.h"

namespace {

using A = CAWBAFEPhotometerAssist;

TEST(CameraAWBPhotometer, ModesByBoard) {
  struct {
    uint32_t board, mode;
  } const cases[] = {{172, 4}, {173, 4}, {175, 4}, {194, 2}, {195, 2}, {196, 2}, {174, 1}, {80, 3}, {83, 3},
                     {0, 0},   {79, 0},  {84, 0},  {171, 0}, {176, 0}, {193, 0}, {197, 0}, {0xFFFFFFFF, 0}};
  for (auto const& c : cases) {
    EXPECT_EQ(A::ModeOf(c.board), c.mode) << c.board;
    EXPECT_EQ(A(c.board).Mode(), c.mode) << c.board;
  }
  // The boards of mode 2 and 0 share the default tuning.
  EXPECT_EQ(A(194).Tuning().taps, 3);
  EXPECT_FLOAT_EQ(A(0).Tuning().dayF.x[1], 0.35f);
  EXPECT_FLOAT_EQ(A(174).Tuning().dayA.x[0], 3);
}

TEST(CameraAWBPhotometer, CurveLookup) {
  sPhotometerTuningTable const t{4, {12, 20, 32, 40}, {1, 0.8f, 0.1f, 0}};
  struct {
    float v, want;
  } const cases[] = {{0, 1}, {12, 1}, {16, 0.9f}, {20, 0.8f}, {26, 0.45f}, {40, 0}, {1e9f, 0}, {NAN, 1}};
  for (auto const& c : cases) EXPECT_NEAR(A::calculateWeightFromTuningTable(&t, c.v), c.want, 1e-6) << c.v;
  sPhotometerTuningTable const tooMany{5, {}, {}};
  EXPECT_EQ(A::calculateWeightFromTuningTable(&tooMany, 1), 0);
}

TEST(CameraAWBPhotometer, TheRingAndTheWeights) {
  A const assist(194);
  sPhotometerAWBMetadata p{};
  // One sample of F = 0.5: the F curve alone (1), no filter weight.
  A::Sample(&p, 3, 0.5f, 30, 512, 55);
  EXPECT_EQ(p.active, 1);
  EXPECT_FLOAT_EQ(p.B[0], 2);
  EXPECT_FLOAT_EQ(p.status[0], 1);
  p.level[0] = 20;
  assist.updatePhotometerDetectionOutput(&p);
  EXPECT_FLOAT_EQ(p.daylightProb, 1);
  EXPECT_FLOAT_EQ(p.daylightProbTF, 0);
  EXPECT_EQ(p.published, 1);
  EXPECT_EQ(p.slot, 1);
  EXPECT_EQ(p.active, 0);
  // The second: slot 0 takes slot 1's values, the working C is 0.
  A::Sample(&p, 1, 0.5f, 70000, 0, 61);
  p.level[1] = 21;
  assist.updatePhotometerDetectionOutput(&p);
  EXPECT_FLOAT_EQ(p.A[1], 65536);  // capped
  EXPECT_FLOAT_EQ(p.status[1], -0.5f);
  EXPECT_FLOAT_EQ(p.C[0], 61);
  EXPECT_EQ(p.level[0], 21);
  EXPECT_FLOAT_EQ(p.statC[0], 0);
  EXPECT_EQ(p.count, 2);
  // Ten more: the count holds at 8, the statistics cover the eight newest.
  for (unsigned k = 0; k < 10; ++k) {
    A::Sample(&p, 3, 0.1f * (k + 1), 10, 0, 55);
    p.level[p.slot] = 10;
    assist.updatePhotometerDetectionOutput(&p);
  }
  EXPECT_EQ(p.count, 8);
  EXPECT_NEAR(p.statF[1], 0.1f * (3 + 4 + 5 + 6 + 7 + 8 + 9 + 10) / 8, 1e-5);
  EXPECT_NEAR(p.statF[0], 0.5f * 1.0f + 0.25f * 0.9f + 0.25f * 0.8f, 1e-5);  // the taps
  EXPECT_NEAR(p.statL[2], 0, 1e-6);
  EXPECT_GE(p.daylightProb, 0);
  EXPECT_LE(p.daylightProb, 1);
  EXPECT_EQ(p.change, 0);  // the same level, F from 0.9 to 1: below the threshold
}

// The default tuning's thresholds, floors and curves as the weights show
// them (board 194): each case's samples go in one frame at a time and one
// output is read after the last.
TEST(CameraAWBPhotometer, TheDefaultTuningsThresholdsFloorsAndCurves) {
  struct Step {
    float F, A, C;
    uint16_t L;
  };
  struct Case {
    char const* what;
    Step steps[3];
    unsigned count;
    float sPhotometerAWBMetadata::*output;
    float want;
  } const cases[] = {
      // f = 0.2 (A 30) on the third sample, smoothed with the 0 before: 0.1,
      // kept above 0.05.
      {"a filter weight of 0.1", {{0.05f, 30, 55, 20}, {0.05f, 30, 55, 20}, {0.05f, 30, 55, 20}}, 3,
       &sPhotometerAWBMetadata::daylightProbTF, 0.1f},
      // Light 31 / 12: 0.2 + 0.6 x 0.5833, kept above 0.5.
      {"a change weight of 0.55", {{0.5f, 30, 55, 12}, {0.5f, 30, 55, 12}, {0.5f, 30, 55, 31}}, 3,
       &sPhotometerAWBMetadata::change, 0.55f},
      // Light 0 then 3: the floor 1 gives a ratio of 3.
      {"the light level's floor", {{0.5f, 30, 55, 0}, {0.5f, 30, 55, 0}, {0.5f, 30, 55, 3}}, 3,
       &sPhotometerAWBMetadata::change, 0.8f},
      // Flicker 0 then 0.15: the floor 0.01 gives a ratio of 15.
      {"the flicker value's floor", {{0, 30, 55, 20}, {0, 30, 55, 20}, {0.15f, 30, 55, 20}}, 3,
       &sPhotometerAWBMetadata::change, 1.0f},
      // The first sample's F alone (1), then A 20 (0.8) x L 80 (1): 0.9.
      {"the daylight factor over A", {{0.5f, 20, 55, 80}, {0.5f, 20, 55, 80}}, 2,
       &sPhotometerAWBMetadata::daylightProb, 0.9f},
  };
  A const assist(194);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    sPhotometerAWBMetadata p{};
    for (unsigned k = 0; k < c.count; ++k) {
      Step const& s = c.steps[k];
      A::Sample(&p, 3, s.F, static_cast<uint32_t>(s.A), 0, static_cast<uint32_t>(s.C));
      p.level[p.slot] = s.L;
      assist.updatePhotometerDetectionOutput(&p);
    }
    EXPECT_NEAR(p.*c.output, c.want, 1e-5);
  }
}

TEST(CameraAWBPhotometer, ModeZeroPublishesNothing) {
  A const assist(7);
  sPhotometerAWBMetadata p{};
  for (unsigned k = 0; k < 3; ++k) {
    A::Sample(&p, 3, 0.5f, 30, 0, 55);
    p.daylightProb = 0.7f;
    assist.updatePhotometerDetectionOutput(&p);
    EXPECT_EQ(p.daylightProb, 0);
    EXPECT_EQ(p.daylightProbTF, 0);
    EXPECT_EQ(p.slot, 0);
  }
}

TEST(CameraAWBPhotometer, TheEnginesFlickerResultIsASample) {
  CAWBAFEWendo e("AWB00Dev", nullptr);
  int const v[2] = {0, 0};
  e.SetFlickerDetectionResult(3, v, 65536 / 2, 100, 256, 60);
  EXPECT_EQ(e.mPhotometer.active, 1);
  EXPECT_FLOAT_EQ(e.mPhotometer.F[0], 0.5f);
  EXPECT_FLOAT_EQ(e.mPhotometer.A[0], 100);
  EXPECT_FLOAT_EQ(e.mPhotometer.B[0], 1);
  EXPECT_FLOAT_EQ(e.mPhotometer.C[0], 60);
  e.SetPhotometerBoard(80);
  EXPECT_EQ(e.mPhotometerAssist.Mode(), 3u);
}

}  // namespace

// The photometer's outputs in the host section (+428..483) while
// flicker-assisted white balance is on: F's tap, mean and spread and the
// daylight weights x 65536, A and L as they are, the three words between
// zero; off, the words stay as the host left them.
TEST(CameraAWBPhotometer, TheHostSectionCarriesTheOutputsWhileFlickerAssistIsOn) {
  CAWBAFEWendo e("AWB00Dev", nullptr);
  e.SetPhotometerBoard(194);
  e.SetFlickerAWBEnable(true);
  int const v[2] = {0, 0};
  sAWBFrameMeta m{};
  m.integrationTime = 10000;
  m.exposureGain[0] = m.exposureGain[1] = m.exposureGain[2] = 256;
  m.lux[0] = m.lux[1] = m.lux[2] = 399;  // L = 20
  for (int k = 0; k < 3; ++k) {
    e.SetFlickerDetectionResult(3, v, 32768, 30, 512, 55);  // F 0.5, A 30
    e.Process(&m);
  }
  sPhotometerAWBMetadata const& p = e.mPhotometer;
  ASSERT_EQ(p.count, 3);
  sAWBMetaData rec{};
  sCIspMetaDataSharedAWB shared{};
  std::memset(shared.bytes, 0xA5, sizeof shared.bytes);
  e.GetMetaData(&rec, &shared);
  EXPECT_EQ(shared.U32(428), 32768u) << "tapped F 0.5";
  EXPECT_EQ(shared.U32(432), 32768u) << "mean F";
  EXPECT_EQ(shared.U32(436), 0u) << "no spread";
  for (unsigned at : {440u, 444u, 448u}) EXPECT_EQ(shared.U32(at), 0u) << at;
  EXPECT_EQ(shared.U32(452), 30u) << "tapped A";
  EXPECT_EQ(shared.U32(456), 30u);
  EXPECT_EQ(shared.U32(464), 20u) << "tapped L";
  EXPECT_EQ(shared.U32(468), 20u);
  EXPECT_EQ(shared.U32(476), static_cast<uint32_t>(p.daylightProb * 65536));
  EXPECT_GT(shared.U32(476), 0u) << "F 0.5 weighs toward daylight";
  EXPECT_EQ(shared.U32(480), static_cast<uint32_t>(p.daylightProbTF * 65536));

  e.SetFlickerAWBEnable(false);
  sCIspMetaDataSharedAWB off{};
  std::memset(off.bytes, 0xA5, sizeof off.bytes);
  e.GetMetaData(&rec, &off);
  for (unsigned at = 428; at < 484; at += 4) EXPECT_EQ(off.U32(at), 0xA5A5A5A5u) << at;
}

namespace {

// The chroma histogram's temporal filter strength on the default tuning
// (board 194): the filter weight's factor, the light change's and the
// centroid's move, at most 0.95; an empty frame counts as no move (1.05).
TEST(CameraAWBPhotometer, TheHistogramFilterStrength) {
  A const assist(194);
  struct Case {
    char const* what;
    float tf;
    uint16_t lux, luxForCCM;
    int before, now;  // the columns of the two histograms' mass (-1: none)
    float alpha;
  } const cases[] = {
      {"an empty frame: 1.05, capped", 0.8f, 100, 100, 5, -1, 0.95f},
      {"a low filter weight", 0.25f, 100, 100, 5, -1, 0.8f * 1.05f},
      {"no move", 0.8f, 100, 100, 5, 5, 0.95f},
      {"two bins toward smaller x", 0.8f, 100, 100, 7, 5, 1.0f},
      {"four toward smaller x", 0.8f, 100, 100, 9, 5, 0.9f},
      {"three toward larger x", 0.25f, 100, 100, 5, 8, 0.8f * 1.025f},
      {"four toward larger x", 0.8f, 100, 100, 5, 9, 1.0f * 0.95f},
      {"eight toward larger x", 0.8f, 100, 100, 2, 10, 0.9f},
      {"light three times brighter", 0.8f, 300, 100, 5, 5, 0.7f * 1.05f},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    sPhotometerAWBMetadata p{};
    p.daylightProbTF = c.tf;
    uint32_t before[1024] = {}, now[1024] = {};
    uint8_t weights[1024];
    std::memset(weights, 1, sizeof weights);
    if (c.before >= 0) before[32 * 10 + c.before] = 500;
    if (c.now >= 0) now[32 * 10 + c.now] = 500;
    float alpha = -1;
    assist.calcTemproalFilterForChromaHist(&p, before, now, weights, 32, 32, c.luxForCCM, c.lux, 3.0f, 4.0f, &alpha);
    EXPECT_NEAR(alpha, std::min(0.95f, c.alpha), 1e-5);
  }
}

}  // namespace

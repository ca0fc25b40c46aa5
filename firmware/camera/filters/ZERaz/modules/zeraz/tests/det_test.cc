// The object detector on hand-made output tensors: objects worked out by
// hand from the built-in anchors and scales, the reduction steps on
// hand-made candidate lists, and every refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camera/zeraz/ac_det_v1.h"
#include "capture.h"
#include "record_fields.h"
#include "det_fixture.h"

namespace {

using namespace zeraz;
using zeraztest::DetOutputs;

class DetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    ASSERT_EQ(AcDetV1Create(&handle_, &arg_, &state_), 0);
    ASSERT_EQ(AcDetV1GetParams(handle_, &state_, params_), 0);
    std::memset(&result_, 0, sizeof(result_));
  }
  void TearDown() override { EXPECT_EQ(AcDetV1Destroy(handle_), 0); }

  int32_t Run(DetOutputs& out, AcDetV1Control control = {597, 448, 0}) {
    return AcDetV1PostProcess(handle_, control, out.Area(), out.Size(), out.Offsets(), kAcDetOutputs, &state_,
                              result_);
  }

  int arg_ = 0;
  AcDetV1Handle* handle_ = nullptr;
  AcDetV1NodeState state_{};
  AcDetV1Params params_{};
  AcV1Result result_{};
};

TEST_F(DetTest, CreationInitialisesTheStateAndPublishesTheOutputGeometry) {
  EXPECT_EQ(state_.version, 1u);
  EXPECT_EQ(state_.magic, 0xDE71u);
  EXPECT_EQ(state_.frameCounter, 3559u);
  EXPECT_EQ(params_.inputWidth, 597u);
  EXPECT_EQ(params_.inputHeight, 448u);
  struct Row {
    uint32_t k, width, height, channels;
    char const* name;
  } const rows[] = {
      {0, 73, 55, 2, "block4_box/conv_cls_pos"},  {1, 73, 55, 8, "block4_box/conv_cls_neg"},
      {2, 35, 26, 2, "block7_box/conv_cls_pos"},  {3, 35, 26, 8, "block7_box/conv_cls_neg"},
      {4, 18, 13, 4, "block8_box/conv_cls/Conv2D/q"}, {7, 5, 3, 2, "block11_box/conv_cls/Conv2D/q"},
      {8, 73, 55, 8, "block4_box/conv_loc/Conv2D/q"}, {13, 5, 3, 4, "block11_box/conv_loc/Conv2D/q"},
      {14, 73, 55, 24, "block4_box/conv_roll/Conv2D/q"}, {19, 5, 3, 12, "block11_box/conv_roll/Conv2D/q"},
      {20, 73, 55, 10, "block4_box/conv_yaw/Conv2D/q"}, {25, 5, 3, 5, "block11_box/conv_yaw/Conv2D/q"},
  };
  for (Row const& r : rows) {
    EXPECT_EQ(params_.width[r.k], r.width) << r.k;
    EXPECT_EQ(params_.height[r.k], r.height) << r.k;
    EXPECT_EQ(params_.channels[r.k], r.channels) << r.k;
    EXPECT_EQ(params_.type[r.k], 0u) << r.k;
    EXPECT_STREQ(params_.name[r.k], r.name) << r.k;
  }
  EXPECT_FLOAT_EQ(params_.scale[0], 0.057962f);
  EXPECT_FLOAT_EQ(params_.scale[25], 0.045074f);
  EXPECT_EQ(kAcDetV1NodeConfigDefaultRawData_len, 1280u);
  EXPECT_EQ(0, std::strcmp(reinterpret_cast<char const*>(kAcDetV1NodeConfigDefaultRawData), "7.0.2"));
}

// Scale 0, anchor 0 (17.92 x 17.92), cell row 10 column 20: centre
// (7.5 + 8 x 20, 7.5 + 8 x 10) = (167.5, 87.5); object logit 0.057962 x 127
// = 7.361174 against 0, score 0.999365, confidence
// trunc(0.998588 x 1000 + 0.5) = 999; roll class 2 -> 180 - 60 = 120; yaw
// class 3 -> 45 x 3 - 90 = 45.
TEST_F(DetTest, OneCandidateIsReportedAtItsAnchorWorkedByHand) {
  DetOutputs out(params_);
  out.SplitCandidate(0, 0, 10, 20, 127, nullptr, 2, 3);
  ASSERT_EQ(Run(out), 0);
  ASSERT_EQ(result_.objectCount, 1u);
  EXPECT_EQ(result_.frameCounter, 3559u);
  AcV1Object const& o = result_.objects[0];
  EXPECT_EQ(o.id, 1u);
  EXPECT_EQ(o.classIndex, 0u);
  EXPECT_NEAR(o.x, 158.54f, 1e-3);
  EXPECT_NEAR(o.y, 78.54f, 1e-3);
  EXPECT_NEAR(o.width, 17.92f, 1e-3);
  EXPECT_NEAR(o.height, 17.92f, 1e-3);
  EXPECT_EQ(o.confidence, 999);
  EXPECT_EQ(o.roll, 120);
  EXPECT_EQ(o.yaw, 45);
  EXPECT_EQ(o.detected, 1);
  EXPECT_EQ(o.tracked, 0u);
  EXPECT_EQ(result_.modelInfo.numModels, 1);
  EXPECT_STREQ(result_.modelInfo.commitHash, "1ccfab15");
  EXPECT_STREQ(result_.modelInfo.modelName[0], "det");
  EXPECT_STREQ(result_.modelInfo.modelVersion[0], "7.0.2");
  EXPECT_EQ(state_.frameCounter, 3560u);
  // The next frame carries the next counter.
  ASSERT_EQ(Run(out), 0);
  EXPECT_EQ(result_.frameCounter, 3560u);
}

// Box values 10, -10, 20, 0 at scale 0.005789: width 17.92 x e^0.11578 =
// 20.11966, centre (167.5 + 17.92 x 0.05789, 87.5 - 17.92 x 0.05789) =
// (168.53739, 86.46261): x 158.47756, y 77.50261. In a 1920 x 1080 image
// s = min(597/1920, 448/1080) = 0.3109375.
TEST_F(DetTest, BoxRegressionAndTheControlsImageSpace) {
  DetOutputs out(params_);
  int8_t const t[4] = {10, -10, 20, 0};
  out.SplitCandidate(0, 0, 10, 20, 127, t);
  ASSERT_EQ(Run(out), 0);
  ASSERT_EQ(result_.objectCount, 1u);
  EXPECT_NEAR(result_.objects[0].x, 158.47756f, 1e-3);
  EXPECT_NEAR(result_.objects[0].y, 77.50261f, 1e-3);
  EXPECT_NEAR(result_.objects[0].width, 20.11966f, 1e-3);
  EXPECT_NEAR(result_.objects[0].height, 17.92f, 1e-3);

  DetOutputs plain(params_);
  plain.SplitCandidate(0, 0, 10, 20, 127);
  ASSERT_EQ(Run(plain, {1920, 1080, 0}), 0);
  ASSERT_EQ(result_.objectCount, 1u);
  EXPECT_NEAR(result_.objects[0].x, 158.54f / 0.3109375f, 2e-2);
  EXPECT_NEAR(result_.objects[0].y, 78.54f / 0.3109375f, 2e-2);
  EXPECT_NEAR(result_.objects[0].width, 17.92f / 0.3109375f, 2e-2);
}

TEST_F(DetTest, AFloodOfCandidatesGivesAFrameWithoutObjects) {
  // An area of zeros: every one of the 10529 anchors is a candidate of
  // score 0.5 (>= 0.4 at index 500).
  DetOutputs zeros(params_);
  std::memset(zeros.Area(), 0, zeros.Size());
  result_.objectCount = 7;
  ASSERT_EQ(Run(zeros), 0);
  EXPECT_EQ(result_.objectCount, 0u);
  // 501 strong candidates give none, 500 give objects.
  for (uint32_t count : {500u, 501u}) {
    DetOutputs out(params_);
    for (uint32_t i = 0; i < count; ++i) out.SplitCandidate(0, 0, i / 73, i % 73, 127);
    ASSERT_EQ(Run(out), 0);
    if (count == 501) EXPECT_EQ(result_.objectCount, 0u);
    else EXPECT_GT(result_.objectCount, 0u);
  }
}

// The flood check reads the candidate at index 500 of the cost order: 500
// strong candidates (cost 0.0006) and a weak one (stored -15: score
// 0.295373, cost 0.704627, last) give objects; 501 strong ones before the
// weak one put a strong one at index 500 and give none.
TEST_F(DetTest, TheFloodCheckReadsTheCandidateAtIndex500InCostOrder) {
  for (uint32_t strong : {500u, 501u}) {
    DetOutputs out(params_);
    for (uint32_t i = 0; i < strong; ++i) out.SplitCandidate(0, 0, i / 73, i % 73, 127);
    out.SplitCandidate(0, 0, 50, 50, -15);
    result_.objectCount = 7;
    ASSERT_EQ(Run(out), 0) << strong;
    if (strong == 500) {
      EXPECT_GT(result_.objectCount, 0u);
    } else {
      EXPECT_EQ(result_.objectCount, 0u);
    }
  }
}

// The background logit of a split scale is the largest of the anchor's four
// negative planes (planes 4a .. 4a + 3 of output 1): object 127 x 0.057962
// against -128 x 0.057799 everywhere scores 0.99999958, confidence 1000;
// a 50 in any of the four (2.88995) scores 0.988696, confidence 975; the
// other anchor's planes do not count.
TEST_F(DetTest, TheBackgroundIsTheLargestOfTheAnchorsNegativePlanes) {
  struct Case {
    char const* what;
    int8_t planes[8];  // anchors 0 and 1
    int32_t confidence;
  } const cases[] = {
      {"all -128: the top score", {-128, -128, -128, -128, -128, -128, -128, -128}, 1000},
      {"50 in the first", {50, -128, -128, -128, -128, -128, -128, -128}, 975},
      {"50 in the last", {-128, -128, -128, 50, -128, -128, -128, -128}, 975},
      {"20 before 50", {-128, 20, 50, -128, -128, -128, -128, -128}, 975},
      {"the other anchor's 50", {-128, -128, -128, -128, 50, 50, 50, 50}, 1000},
  };
  for (Case const& c : cases) {
    DetOutputs out(params_);
    out.SplitCandidate(0, 0, 10, 20, 127);
    for (uint32_t plane = 0; plane < 8; ++plane) out.Set(1, plane, 10, 20, c.planes[plane]);
    ASSERT_EQ(Run(out), 0) << c.what;
    ASSERT_EQ(result_.objectCount, 1u) << c.what;
    EXPECT_EQ(result_.objects[0].confidence, c.confidence) << c.what;
  }
}

TEST_F(DetTest, ConfidenceIsNeverZeroAndTenObjectsAtMost) {
  // Scale 2 with a dequantisation of 0.001: 0.001 x (100 - -101) = 0.201 ->
  // score 0.5500815, trunc(0.181 + 0.5) = 0 -> 1.
  AcDetV1NodeConfig config;
  std::memcpy(&config, kAcDetV1NodeConfigDefaultRawData, sizeof(config));
  config.outputScale[4] = 0.001f;
  ASSERT_EQ(AcDetV1Reinit(handle_, &config, &state_), 0);
  DetOutputs out(params_);
  out.UnsplitCandidate(2, 0, 5, 5, 100, -101);
  ASSERT_EQ(Run(out), 0);
  ASSERT_EQ(result_.objectCount, 1u);
  EXPECT_EQ(result_.objects[0].confidence, 1);
  EXPECT_EQ(result_.objects[0].yaw, 270);  // class 0: -90 + 360
  EXPECT_EQ(result_.objects[0].roll, 180);

  // Twelve separate objects: the ten first in score order are reported.
  ASSERT_EQ(AcDetV1Reinit(handle_, nullptr, &state_), 0);
  DetOutputs many(params_);
  for (uint32_t i = 0; i < 12; ++i) many.SplitCandidate(0, 0, 4 * (i / 6), 6 * (i % 6), static_cast<int8_t>(100 + i));
  ASSERT_EQ(Run(many), 0);
  EXPECT_EQ(result_.objectCount, 10u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(result_.objects[i].id, i + 1);
}

AcDetV1Rect R(float x1, float y1, float x2, float y2, float score, uint32_t merges = 0) {
  return {x1, y1, x2, y2, 1, merges, score, 0.0f, 0.0f};
}

TEST(DetReduce, WeightedMergeOfIdenticalAndNearBoxes) {
  // Identical boxes: distance 0, one rectangle with the reference's score.
  AcDetV1Rect same[2] = {R(0.1f, 0.1f, 0.2f, 0.2f, 0.9f), R(0.1f, 0.1f, 0.2f, 0.2f, 0.8f)};
  ASSERT_EQ(acDetV1RectWeightedMerge(same, 2, 0.6f, 1.0f), 1u);
  EXPECT_EQ(same[0].mergeCount, 2u);
  EXPECT_FLOAT_EQ(same[0].score, 0.9f);
  EXPECT_NEAR(same[0].x1, 0.1f, 1e-6);
  EXPECT_NEAR(same[0].x2, 0.2f, 1e-6);
  // 0.1 x 0.1 boxes 0.01 apart: IoU 0.009 / 0.011, d = 0.1 + 1 - 0.904534 =
  // 0.195466: merged, x1 = 0.8 x 0.01 / 1.7. At 0.05 apart d = 0.92265: kept.
  AcDetV1Rect near[3] = {R(0.0f, 0.0f, 0.1f, 0.1f, 0.9f), R(0.05f, 0.0f, 0.15f, 0.1f, 0.85f),
                         R(0.01f, 0.0f, 0.11f, 0.1f, 0.8f)};
  ASSERT_EQ(acDetV1RectWeightedMerge(near, 3, 0.6f, 1.0f), 2u);
  EXPECT_EQ(near[0].mergeCount, 2u);
  EXPECT_NEAR(near[0].x1, 0.008f / 1.7f, 1e-6);
  EXPECT_NEAR(near[0].x2 - near[0].x1, 0.1f, 1e-6);
  EXPECT_EQ(near[1].mergeCount, 1u);
  EXPECT_FLOAT_EQ(near[1].x1, 0.05f);
  // A zero-size reference merges nothing (the distance is not a number).
  AcDetV1Rect flat[2] = {R(0.1f, 0.1f, 0.1f, 0.2f, 0.9f), R(0.1f, 0.1f, 0.1f, 0.2f, 0.9f)};
  EXPECT_EQ(acDetV1RectWeightedMerge(flat, 2, 0.6f, 1.0f), 2u);
}

TEST(DetReduce, SuppressionSteps) {
  // Non-maximum: IoU 0.5 (> 0.45) goes, 0.4 stays; sorted by score first.
  AcDetV1Rect nms[3] = {R(0.0f, 0.0f, 0.4f, 0.1f, 0.7f), R(0.0f, 0.0f, 0.3f, 0.1f, 0.9f),
                        R(0.4f, 0.0f, 0.6f, 0.1f, 0.8f)};
  // 0.3-wide box in 0.4-wide: 0.03 / 0.04 = 0.75 -> removed.
  ASSERT_EQ(acNonMaxSuppression(nms, 3, 0.45f), 2u);
  EXPECT_FLOAT_EQ(nms[0].score, 0.9f);
  EXPECT_FLOAT_EQ(nms[1].score, 0.8f);
  AcDetV1Rect edge[2] = {R(0.0f, 0.0f, 0.2f, 0.1f, 0.9f), R(0.1f, 0.0f, 0.2f, 0.1f, 0.8f)};  // IoU 0.5
  EXPECT_EQ(acNonMaxSuppression(edge, 2, 0.45f), 1u);
  AcDetV1Rect keep[2] = {R(0.0f, 0.0f, 0.25f, 0.1f, 0.9f), R(0.15f, 0.0f, 0.25f, 0.1f, 0.8f)};  // IoU 0.4
  EXPECT_EQ(acNonMaxSuppression(keep, 2, 0.45f), 2u);

  // Small rectangles: one inside a larger one goes (area 0.25 < 0.8, covered
  // 1 > 0.55); a large-enough one stays; a zero-area one under the area test
  // goes; one half outside (covered 0.5) stays.
  AcDetV1Rect small[5] = {R(0.0f, 0.0f, 0.2f, 0.2f, 0.9f), R(0.05f, 0.05f, 0.15f, 0.15f, 0.8f),
                          R(0.01f, 0.01f, 0.19f, 0.2f, 0.7f), R(0.1f, 0.1f, 0.1f, 0.1f, 0.6f),
                          R(0.15f, 0.0f, 0.25f, 0.1f, 0.5f)};
  ASSERT_EQ(acDetV1RectSmallRectSuppression(small, 5, 0.55f, 0.8f), 3u);
  EXPECT_FLOAT_EQ(small[1].score, 0.7f);
  EXPECT_FLOAT_EQ(small[2].score, 0.5f);

  // Low merge counts: 12 (> 10) removes an overlapping 6 (gap 6 > 5), not a 7
  // (gap 5), not a far 1; a count of 10 removes nothing.
  AcDetV1Rect low[4] = {R(0.0f, 0.0f, 0.1f, 0.1f, 0.9f, 12), R(0.0f, 0.0f, 0.1f, 0.1f, 0.9f, 7),
                        R(0.0f, 0.0f, 0.1f, 0.1f, 0.9f, 6), R(0.5f, 0.5f, 0.6f, 0.6f, 0.9f, 1)};
  ASSERT_EQ(acDetV1RectLowMergeCountSuppression(low, 4, 0.3f, 5, 10), 3u);
  EXPECT_EQ(low[1].mergeCount, 7u);
  EXPECT_EQ(low[2].mergeCount, 1u);
  AcDetV1Rect ten[2] = {R(0.0f, 0.0f, 0.1f, 0.1f, 0.9f, 10), R(0.0f, 0.0f, 0.1f, 0.1f, 0.9f, 1)};
  EXPECT_EQ(acDetV1RectLowMergeCountSuppression(ten, 2, 0.3f, 5, 10), 2u);
}

// The built-in configuration record, field by field at its offsets.
TEST_F(DetTest, TheBuiltInConfigurationRecordAtItsOffsets) {
  uint8_t const* raw = kAcDetV1NodeConfigDefaultRawData;
  auto u32 = [raw](uint32_t at) { return yomble::testing::U32At(raw, at); };
  auto f32 = [raw](uint32_t at) { return yomble::testing::F32At(raw, at); };
  EXPECT_STREQ(reinterpret_cast<char const*>(raw), "7.0.2");
  struct U {
    uint32_t at, value;
  } const words[] = {{20, 597}, {24, 448}, {28, 2},  {32, 10},  {68, 5},   {72, 10},
                     {76, 500}, {84, 6},   {328, 12}, {332, 5}, {336, 2}, {340, 4}};
  for (U const& w : words) EXPECT_EQ(u32(w.at), w.value) << w.at;
  struct F {
    uint32_t at;
    float value;
  } const floats[] = {{36, 0.1f}, {40, 0.55f}, {44, 0.6f}, {48, 1.0f}, {52, 0.45f},
                      {56, 0.55f}, {60, 0.8f}, {64, 0.3f}, {80, 0.4f}};
  for (F const& f : floats) EXPECT_FLOAT_EQ(f32(f.at), f.value) << f.at;
  uint32_t const fmWidth[6] = {73, 35, 18, 9, 7, 5}, fmHeight[6] = {55, 26, 13, 7, 5, 3};
  uint32_t const perCell[6] = {2, 2, 2, 2, 2, 1};
  float const offX[6] = {7.5f, 27.5f, 27.5f, 59.5f, 123.5f, 187.5f};
  float const offY[6] = {7.5f, 27.5f, 43.5f, 43.5f, 107.5f, 171.5f};
  float const stride[6] = {8, 16, 32, 64, 64, 64};
  float const anchors[12] = {17.92f, 26.88f, 40.32f, 60.105507f, 89.6f, 126.71354f,
                             179.2f, 219.47427f, 268.8f, 329.21143f, 403.2f, 0.0f};
  for (uint32_t s = 0; s < 6; ++s) {
    EXPECT_EQ(u32(88 + 4 * s), fmWidth[s]) << s;
    EXPECT_EQ(u32(112 + 4 * s), fmHeight[s]) << s;
    EXPECT_FLOAT_EQ(f32(136 + 4 * s), offX[s]) << s;
    EXPECT_FLOAT_EQ(f32(160 + 4 * s), offY[s]) << s;
    EXPECT_FLOAT_EQ(f32(184 + 4 * s), stride[s]) << s;
    EXPECT_EQ(u32(208 + 4 * s), perCell[s]) << s;
  }
  for (uint32_t i = 0; i < 12; ++i) {
    EXPECT_FLOAT_EQ(f32(232 + 4 * i), anchors[i]) << i;
    EXPECT_FLOAT_EQ(f32(280 + 4 * i), anchors[i]) << i;
  }
  float const scales[26] = {0.057962f, 0.057799f, 0.086189f, 0.090554f, 0.034199f, 0.031379f, 0.029454f,
                            0.029641f, 0.005789f, 0.003719f, 0.003645f, 0.002894f, 0.002649f, 0.002832f,
                            0.122552f, 0.137043f, 0.12233f,  0.064938f, 0.071819f, 0.052736f, 0.073238f,
                            0.100538f, 0.091969f, 0.068555f, 0.060022f, 0.045074f};
  char const* const blocks[6] = {"block4", "block7", "block8", "block9", "block10", "block11"};
  for (uint32_t k = 0; k < 26; ++k) {
    EXPECT_FLOAT_EQ(f32(344 + 4 * k), scales[k]) << k;
    EXPECT_FLOAT_EQ(params_.scale[k], scales[k]) << k;
    std::string name;
    if (k < 4) name = std::string(blocks[k / 2]) + (k % 2 ? "_box/conv_cls_neg" : "_box/conv_cls_pos");
    else if (k < 8) name = std::string(blocks[k - 2]) + "_box/conv_cls/Conv2D/q";
    else if (k < 14) name = std::string(blocks[k - 8]) + "_box/conv_loc/Conv2D/q";
    else if (k < 20) name = std::string(blocks[k - 14]) + "_box/conv_roll/Conv2D/q";
    else name = std::string(blocks[k - 20]) + "_box/conv_yaw/Conv2D/q";
    EXPECT_STREQ(reinterpret_cast<char const*>(raw + 448 + 32 * k), name.c_str()) << k;
  }
}

// Roll classes in 30-degree steps from 180 down, wrapped into 0..359; yaw
// classes 225 / 5 = 45 degrees apart from -90: 270, 315, 0, 45, 90.
TEST_F(DetTest, RollAndYawClassesGiveTheirAngles) {
  int32_t const rolls[12] = {180, 150, 120, 90, 60, 30, 0, 330, 300, 270, 240, 210};
  int32_t const yaws[5] = {270, 315, 0, 45, 90};
  for (uint32_t k = 0; k < 12; ++k) {
    DetOutputs out(params_);
    out.SplitCandidate(0, 0, 10, 20, 127, nullptr, k, k % 5);
    ASSERT_EQ(Run(out), 0);
    ASSERT_EQ(result_.objectCount, 1u) << k;
    EXPECT_EQ(result_.objects[0].roll, rolls[k]) << k;
    EXPECT_EQ(result_.objects[0].yaw, yaws[k % 5]) << k;
  }
}

TEST_F(DetTest, MalformedCallsAreRefusedBeforeAnythingIsWritten) {
  DetOutputs out(params_);
  out.SplitCandidate(0, 0, 10, 20, 127);
  uint32_t shortSize = out.Size() - 1;
  struct Case {
    char const* what;
    uint8_t const* area;
    uint32_t size;
    uint32_t offsetCount;
    AcDetV1Control control;
    int32_t status;
    char const* message;
  } const cases[] = {
      {"no area", nullptr, out.Size(), 26, {597, 448, 0}, -4, nullptr},
      {"25 offsets", out.Area(), out.Size(), 25, {597, 448, 0}, -4, nullptr},
      {"27 offsets", out.Area(), out.Size(), 27, {597, 448, 0}, -4, nullptr},
      {"area one byte short", out.Area(), shortSize, 26, {597, 448, 0}, -4, nullptr},
      {"zero width", out.Area(), out.Size(), 26, {0, 448, 0}, -4, "Invalid original image size (0 x 448)!"},
      {"zero height", out.Area(), out.Size(), 26, {597, 0, 0}, -4, "Invalid original image size (597 x 0)!"},
  };
  for (Case const& c : cases) {
    yomble::testing::Clear();
    result_.objectCount = 7;
    EXPECT_EQ(AcDetV1PostProcess(handle_, c.control, c.area, c.size, out.Offsets(), c.offsetCount, &state_, result_),
              c.status)
        << c.what;
    EXPECT_EQ(result_.objectCount, 7u) << c.what;
    if (c.message) {
      EXPECT_NE(yomble::testing::Snapshot().find(c.message), std::string::npos) << c.what;
    }
  }
  EXPECT_EQ(state_.frameCounter, 3559u);
  // The last output ends where the area does: one byte short of it.
  yomble::testing::Clear();
  EXPECT_EQ(AcDetV1PostProcess(handle_, {597, 448, 0}, out.Area(), shortSize, out.Offsets(), 26, &state_, result_), -4);
  EXPECT_NE(yomble::testing::Snapshot().find("ERR: filters/ZERaz/cvsrc/modules/zeraz/acallcpp:"), std::string::npos);
  EXPECT_NE(yomble::testing::Snapshot().find("Incorrect netOutput length (" + std::to_string(shortSize) +
                                             ", needs at least " + std::to_string(out.Size()) + ")!\n"),
            std::string::npos)
      << yomble::testing::Snapshot();
  // A wrong state record.
  AcDetV1NodeState bad = state_;
  bad.version = 2;
  EXPECT_EQ(Run(out), 0);
  yomble::testing::Clear();
  EXPECT_EQ(AcDetV1PostProcess(handle_, {597, 448, 0}, out.Area(), out.Size(), out.Offsets(), 26, &bad, result_), -7);
  EXPECT_NE(yomble::testing::Snapshot().find("Incorrect det node state version (2 vs 1)\n"), std::string::npos);
  bad = state_;
  bad.magic = 0xDE7C;
  EXPECT_EQ(AcDetV1PostProcess(handle_, {597, 448, 0}, out.Area(), out.Size(), out.Offsets(), 26, &bad, result_), -4);
  EXPECT_EQ(AcDetV1PostProcess(nullptr, {597, 448, 0}, out.Area(), out.Size(), out.Offsets(), 26, &state_, result_), -4);
  EXPECT_EQ(AcDetV1Start(nullptr, &state_), -4);
  EXPECT_EQ(AcDetV1Start(handle_, &state_), 0);
  EXPECT_EQ(AcDetV1Stop(handle_, &state_), 0);
  EXPECT_EQ(AcDetV1Destroy(nullptr), -4);
  AcDetV1Handle* h = nullptr;
  EXPECT_EQ(AcDetV1Create(&h, nullptr, &state_), -4);
  EXPECT_EQ(AcDetV1Create(nullptr, &arg_, &state_), -4);
}

TEST_F(DetTest, ConfigurationsTheNodeRefuses) {
  AcDetV1NodeConfig base;
  std::memcpy(&base, kAcDetV1NodeConfigDefaultRawData, sizeof(base));
  struct Case {
    char const* what;
    void (*change)(AcDetV1NodeConfig&);
    char const* message;
  } const cases[] = {
      {"input width 0", [](AcDetV1NodeConfig& c) { c.inputWidth = 0; }, nullptr},
      {"roll bins 0", [](AcDetV1NodeConfig& c) { c.rollBins = 0; }, nullptr},
      {"one class", [](AcDetV1NodeConfig& c) { c.numClasses = 1; }, nullptr},
      {"no results", [](AcDetV1NodeConfig& c) { c.maxResults = 0; }, nullptr},
      {"eleven results", [](AcDetV1NodeConfig& c) { c.maxResults = 11; }, nullptr},
      {"seven scales", [](AcDetV1NodeConfig& c) { c.numScales = 7; }, nullptr},
      {"split past scales", [](AcDetV1NodeConfig& c) { c.numScales = 1; }, nullptr},
      {"five negative classes", [](AcDetV1NodeConfig& c) { c.negClasses = 5; }, nullptr},
      {"name", [](AcDetV1NodeConfig& c) { std::memset(c.outputName[3], 'a', 32); },
       "Net output name 3 is not null-terminated"},
      {"cells", [](AcDetV1NodeConfig& c) { c.fmWidth[2] = 19; },
       "Number of cells for scale 2 exceeds AC_DET_MAX_FM2_CELL_COUNT"},
      {"three anchors", [](AcDetV1NodeConfig& c) { c.anchorsPerCell[1] = 3; }, nullptr},
  };
  for (Case const& c : cases) {
    yomble::testing::Clear();
    AcDetV1NodeConfig config = base;
    c.change(config);
    EXPECT_EQ(AcDetV1Reinit(handle_, &config, &state_), -4) << c.what;
    if (c.message) {
      EXPECT_NE(yomble::testing::Snapshot().find(c.message), std::string::npos) << c.what;
    }
  }
  AcDetV1NodeState wrong = {3, 0xDE7C, 0};
  EXPECT_EQ(AcDetV1Reinit(handle_, nullptr, &wrong), -7);
  EXPECT_NE(yomble::testing::Snapshot().find("Incorrect det node state version (3 vs 1)"), std::string::npos);
  wrong = {1, 0x1234, 0};
  EXPECT_EQ(AcDetV1Reinit(handle_, nullptr, &wrong), -4);
  // A record as creation leaves it before initialisation (0xDE7C) is
  // initialised: 0xDE71 and the first frame counter.
  AcDetV1NodeState fresh = {1, 0xDE7C, 0};
  ASSERT_EQ(AcDetV1Reinit(handle_, nullptr, &fresh), 0);
  EXPECT_EQ(fresh.magic, 0xDE71u);
  EXPECT_EQ(fresh.frameCounter, 3559u);
  // The node still serves with the built-in configuration.
  ASSERT_EQ(AcDetV1Reinit(handle_, nullptr, &state_), 0);
  DetOutputs out(params_);
  out.SplitCandidate(0, 0, 10, 20, 127);
  ASSERT_EQ(Run(out), 0);
  EXPECT_EQ(result_.objectCount, 1u);
}

}  // namespace

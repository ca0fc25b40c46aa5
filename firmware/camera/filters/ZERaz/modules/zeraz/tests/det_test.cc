// The object detector on hand-made output tensors: objects worked out by
// hand from the built-in anchors and scales, the reduction steps on
// hand-made candidate lists, and every refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camera/zeraz/ac_det_v1.h"
#include "capture.h"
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
      {"area one byte short", out.Area(), shortSize, 26, {597, 448, 0}, -4, "Incorrect netOutput length"},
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
  // A wrong state record.
  AcDetV1NodeState bad = state_;
  bad.version = 2;
  EXPECT_EQ(Run(out), 0);
  EXPECT_EQ(AcDetV1PostProcess(handle_, {597, 448, 0}, out.Area(), out.Size(), out.Offsets(), 26, &bad, result_), -7);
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
  // The node still serves with the built-in configuration.
  ASSERT_EQ(AcDetV1Reinit(handle_, nullptr, &state_), 0);
  DetOutputs out(params_);
  out.SplitCandidate(0, 0, 10, 20, 127);
  ASSERT_EQ(Run(out), 0);
  EXPECT_EQ(result_.objectCount, 1u);
}

}  // namespace

// The object tracker frame by frame: the detection schedule, new and
// matched tracks and their crops, response maps moving and losing tracks,
// the six-track overflow, the first-frame flag, births on a detection frame,
// the call order and the external state.
#include <gtest/gtest.h>

#include <cstring>
#include <cmath>
#include <memory>
#include <string>

#include "camera/zeraz/ac_trk_v1.h"
#include "capture.h"
#include "trk_fixture.h"

namespace {

using namespace zeraz;
using zeraztest::Box;
using zeraztest::kHalfOne;
using zeraztest::kHalfZero;

class TrkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Make(0);
  }
  void TearDown() override { EXPECT_EQ(AcTrkV1Destroy(handle_), 0); }
  void Make(uint8_t everyFrame) {
    if (handle_) AcTrkV1Destroy(handle_);
    std::memset(&state_, 0, sizeof(state_));
    ASSERT_EQ(AcTrkV1Create(&handle_, &everyFrame, &state_), 0);
    ASSERT_EQ(AcTrkV1GetParams(handle_, &state_, params_), 0);
    batches_ = new zeraztest::TrkBatches(params_);
    owned_.reset(batches_);
    control_ = {1920, 1080, zeraztest::Pyramid1080(), 0, 0, 0, 0};
  }
  bool RunDetector() {
    AcTrkV1DetScheduleInfo info{};
    EXPECT_EQ(AcTrkV1GetDetScheduleInfo(handle_, &state_, info), 0);
    return info.runDetector != 0;
  }
  int32_t Pre(std::initializer_list<AcV1Object> dets) {
    std::memset(&result_, 0, sizeof(result_));
    for (AcV1Object const& d : dets) result_.objects[result_.objectCount++] = d;
    return AcTrkV1PreProcess(handle_, control_, result_, &state_, batches_->pointers, crops_, views_);
  }
  int32_t Post() { return AcTrkV1PostProcess(handle_, control_, batches_->pointers, &state_, result_); }
  // One frame with no detections and every slot's map a centred peak.
  void QuietFrame() {
    for (uint32_t k = 0; k < 5; ++k) batches_->Map(k, kHalfZero, kHalfOne, 11, 11);
    ASSERT_EQ(Pre({}), 0);
    ASSERT_EQ(Post(), 0);
  }

  AcTrkV1Handle* handle_ = nullptr;
  AcTrkV1NodeState state_{};
  AcTrkV1Params params_{};
  zeraztest::TrkBatches* batches_ = nullptr;
  std::unique_ptr<zeraztest::TrkBatches> owned_;
  AcTrkV1Control control_{};
  AcV1Result result_{};
  AcTrkV1NetInputCropControls crops_{};
  AcTrkV1NetBuffers views_{};
};

TEST_F(TrkTest, ParametersOfTheBuiltInConfiguration) {
  EXPECT_EQ(state_.magic, 0x721C1u);
  EXPECT_EQ(state_.nextId, 1u);
  EXPECT_EQ(params_.maxResultCount, 10u);
  EXPECT_EQ(params_.maxTrackCount, 5u);
  EXPECT_EQ(params_.searchBatchSize, 327680u);
  EXPECT_EQ(params_.templateBatchSize, 81920u);
  EXPECT_EQ(params_.scoreBatchSize, 7360u);
  EXPECT_EQ(params_.kernelBatchSize, 81920u);
  EXPECT_STREQ(params_.searchInputName, "Placeholder_1/q");
  EXPECT_STREQ(params_.kernelInputName, "cc_kernel_input");
  EXPECT_STREQ(params_.firstProcedureNames[0], "");
  EXPECT_STREQ(params_.firstProcedureNames[5], "procedure_5");
  EXPECT_STREQ(params_.secondProcedureNames[3], "procedure_3");
  EXPECT_EQ(kAcTrkV1NodeConfigDefaultRawData_len, 67496u);
  EXPECT_FLOAT_EQ(AcTrkV1HalfToFloat(kHalfOne), 1.0f);
  EXPECT_FLOAT_EQ(AcTrkV1HalfToFloat(0xC000), -2.0f);
  EXPECT_FLOAT_EQ(AcTrkV1HalfToFloat(0x0001), 5.9604645e-08f);  // subnormal
  EXPECT_TRUE(std::isinf(AcTrkV1HalfToFloat(0x7C00)));
  EXPECT_TRUE(std::isnan(AcTrkV1HalfToFloat(0x7E00)));
}

TEST_F(TrkTest, TheDetectorRunsOnFramesZeroFiveAndTen) {
  std::string frames;
  for (int f = 0; f <= 10; ++f) {
    if (RunDetector()) frames += std::to_string(f) + " ";
    QuietFrame();
  }
  EXPECT_EQ(frames, "0 5 10 ");
  // Detections on a frame the detector was not scheduled for.
  EXPECT_FALSE(RunDetector());
  EXPECT_EQ(Pre({Box(100, 100, 100, 100)}), -7);
  EXPECT_NE(yomble::testing::Snapshot().find(
                "Detector not expected to run on this frame (frame counter is 1, number of detected objects is 1)"),
            std::string::npos);
  // Every frame with the detect-every-frame flag.
  Make(1);
  for (int f = 0; f < 3; ++f) {
    EXPECT_TRUE(RunDetector());
    QuietFrame();
  }
}

// Two detections: created on frame 0 with template crops on slots 0 and 1
// (templates of 200 x 200 around (850, 450) and (1250, 550) shrink more
// than twice on level 0: level 1), searched from frame 1 on.
TEST_F(TrkTest, TracksAreCreatedSearchedMovedAndLost) {
  ASSERT_TRUE(RunDetector());
  ASSERT_EQ(Pre({Box(800, 400, 100, 100, 1), Box(1200, 500, 100, 100, 2)}), 0);
  EXPECT_EQ(state_.trackCount, 2u);
  EXPECT_EQ(crops_.templateCount, 2u);
  EXPECT_EQ(crops_.searchCount, 0u);
  EXPECT_EQ(crops_.templateCrops[0].valid, 1);
  EXPECT_EQ(crops_.templateCrops[0].level, 1);
  EXPECT_EQ(crops_.templateCrops[1].valid, 1);
  EXPECT_FLOAT_EQ(state_.tracks[0].templateBox[0], 750.0f);
  EXPECT_FLOAT_EQ(state_.tracks[0].templateBox[2], 200.0f);
  ASSERT_EQ(Post(), 0);
  ASSERT_EQ(result_.objectCount, 2u);
  EXPECT_EQ(result_.objects[0].id, 1u);  // the tracker's own identifiers
  EXPECT_EQ(result_.objects[1].id, 2u);
  EXPECT_FLOAT_EQ(result_.objects[0].x, 800.0f);
  EXPECT_STREQ(result_.modelInfo.modelName[0], "trk");
  EXPECT_STREQ(result_.modelInfo.modelVersion[0], "2.0");

  // Frame 1: both searched (400 x 400 around their centres); a centred
  // peak leaves the boxes and sets the loss thresholds: 0.56 x (0.75 +
  // 0.25 / 121).
  batches_->Map(0, kHalfZero, kHalfOne, 11, 11);
  batches_->Map(1, kHalfZero, kHalfOne, 11, 11);
  ASSERT_EQ(Pre({}), 0);
  EXPECT_EQ(crops_.searchCount, 2u);
  EXPECT_EQ(crops_.templateCount, 0u);
  EXPECT_FLOAT_EQ(state_.tracks[0].searchBox[0], 650.0f);
  EXPECT_FLOAT_EQ(state_.tracks[0].searchBox[2], 400.0f);
  EXPECT_EQ(crops_.searchCrops[0].level, 1);
  ASSERT_EQ(Post(), 0);
  ASSERT_EQ(result_.objectCount, 2u);
  EXPECT_NEAR(result_.objects[0].x, 800.0f, 1e-3);
  EXPECT_NEAR(result_.objects[1].y, 500.0f, 1e-3);
  EXPECT_NEAR(state_.tracks[0].killThreshold, 0.56f * (0.75f + 0.25f / 121.0f), 1e-5);

  // Frame 2: slot 0's peak two cells right (8 upsampled cells = 8 search
  // pixels = 25 image pixels of the 400-pixel region); slot 1's map flat,
  // so its peak (0.25 / 121) is under the threshold: lost.
  batches_->Map(0, kHalfZero, kHalfOne, 11, 13);
  batches_->Map(1, kHalfOne, kHalfOne, 0, 0);
  ASSERT_EQ(Pre({}), 0);
  ASSERT_EQ(Post(), 0);
  ASSERT_EQ(result_.objectCount, 1u);
  EXPECT_EQ(result_.objects[0].id, 1u);
  EXPECT_NEAR(result_.objects[0].x, 825.0f, 1e-3);
  EXPECT_NEAR(result_.objects[0].y, 400.0f, 1e-3);
  EXPECT_NEAR(result_.objects[0].width, 100.0f, 1e-3);
  EXPECT_EQ(state_.trackCount, 1u);
}

TEST_F(TrkTest, ASearchRegionPastTheTopLeftIsClampedAndAccountedFor) {
  // A 100 x 100 box at (50, 60): template 200 around (100, 110), search 400
  // from (-100, -90): padded by 100 and 90.
  ASSERT_EQ(Pre({Box(50, 60, 100, 100)}), 0);
  ASSERT_EQ(Post(), 0);
  batches_->Map(0, kHalfZero, kHalfOne, 11, 11);
  ASSERT_EQ(Pre({}), 0);
  EXPECT_FLOAT_EQ(state_.tracks[0].padLeft, 100.0f);
  EXPECT_FLOAT_EQ(state_.tracks[0].padTop, 90.0f);
  EXPECT_FLOAT_EQ(state_.tracks[0].searchBox[0], 0.0f);
  EXPECT_FLOAT_EQ(state_.tracks[0].searchBox[1], 0.0f);
  ASSERT_EQ(Post(), 0);
  // The peak at the crop's centre lies 100 and 90 pixels right of and below
  // the object's centre.
  ASSERT_EQ(result_.objectCount, 1u);
  EXPECT_NEAR(result_.objects[0].x, 150.0f, 1e-3);
  EXPECT_NEAR(result_.objects[0].y, 150.0f, 1e-3);
}

TEST_F(TrkTest, SixTracksOverflowIntoAFrameWithoutTracking) {
  ASSERT_EQ(Pre({Box(100, 400, 100, 100, 1), Box(300, 400, 100, 100, 2), Box(500, 400, 100, 100, 3),
                 Box(700, 400, 100, 100, 4), Box(900, 400, 100, 100, 5), Box(1100, 400, 100, 100, 6)}),
            0);
  EXPECT_EQ(state_.trackCount, 6u);
  EXPECT_EQ(state_.overflow, 1);
  EXPECT_EQ(crops_.searchCount, 0u);
  EXPECT_EQ(crops_.templateCount, 0u);
  for (uint8_t v : state_.searchValid) EXPECT_EQ(v, 0);
  ASSERT_EQ(Post(), 0);
  ASSERT_EQ(result_.objectCount, 6u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(result_.objects[i].x, 100.0f + 200.0f * i) << i;
  // The next frame runs the detector again; five of the six found: one
  // miss, still six tracks, still no tracking.
  EXPECT_TRUE(RunDetector());
  ASSERT_EQ(Pre({Box(100, 400, 100, 100), Box(300, 400, 100, 100), Box(500, 400, 100, 100),
                 Box(700, 400, 100, 100), Box(900, 400, 100, 100)}),
            0);
  EXPECT_EQ(state_.overflow, 1);
  ASSERT_EQ(Post(), 0);
  EXPECT_EQ(result_.objectCount, 6u);
  EXPECT_TRUE(RunDetector());
  // Four found: the two missing tracks drop out (the second miss of one) or
  // stay: five tracks, every one given a slot again and searched or cropped.
  ASSERT_EQ(Pre({Box(100, 400, 100, 100), Box(300, 400, 100, 100), Box(500, 400, 100, 100),
                 Box(700, 400, 100, 100)}),
            0);
  EXPECT_EQ(state_.overflow, 0);
  EXPECT_EQ(state_.trackCount, 5u);
  EXPECT_EQ(crops_.templateCount, 4u);
  EXPECT_EQ(crops_.searchCount, 5u);
}

TEST_F(TrkTest, FirstFrameDetectionsKeepTheirIdentifiersWithTheFlag) {
  control_.initWithDetResults = 1;
  ASSERT_EQ(Pre({Box(800, 400, 100, 100, 7), Box(1200, 500, 100, 100, 9)}), 0);
  EXPECT_EQ(state_.trackCount, 2u);
  EXPECT_EQ(state_.nextId, 1u);
  ASSERT_EQ(Post(), 0);
  ASSERT_EQ(result_.objectCount, 2u);
  EXPECT_EQ(result_.objects[0].id, 7u);
  EXPECT_EQ(result_.objects[1].id, 9u);
  EXPECT_EQ(Pre({}), -8);
  EXPECT_NE(yomble::testing::Snapshot().find("kAcTrkV1NodePreProcessFlag_InitWithDetResults allowed only at first frame!"),
            std::string::npos);
}

// Frame 5 (a detection frame): a detection 78.85 pixels right of the track
// (IoU 0.118, no match) is born; the track, searched, moves 25 pixels onto
// it (IoU 0.3 > 0.25) and is dropped. Without the move it stays.
TEST_F(TrkTest, ATrackedBoxOverABoxBornThisFrameIsDropped) {
  for (bool move : {true, false}) {
    Make(0);
    ASSERT_EQ(Pre({Box(800, 400, 100, 100)}), 0);
    ASSERT_EQ(Post(), 0);
    for (int f = 1; f < 5; ++f) QuietFrame();
    ASSERT_TRUE(RunDetector());
    batches_->Map(0, kHalfZero, kHalfOne, 11, move ? 13 : 11);
    batches_->Map(1, kHalfZero, kHalfOne, 11, 11);
    ASSERT_EQ(Pre({Box(878.85f, 400, 100, 100, 1)}), 0);
    ASSERT_EQ(state_.trackCount, 2u);
    EXPECT_EQ(state_.tracks[0].age, 1u);  // born this frame
    ASSERT_EQ(Post(), 0);
    if (move) {
      ASSERT_EQ(result_.objectCount, 1u);
      EXPECT_EQ(result_.objects[0].id, 2u);
    } else {
      ASSERT_EQ(result_.objectCount, 2u);
    }
  }
}

TEST_F(TrkTest, CallsOutOfOrderAndMalformedBuffers) {
  EXPECT_EQ(Post(), -4);
  EXPECT_NE(yomble::testing::Snapshot().find("Tracker post-process must follow successful pre-process"),
            std::string::npos);
  ASSERT_EQ(Pre({}), 0);
  EXPECT_EQ(Pre({}), -7);
  EXPECT_NE(yomble::testing::Snapshot().find("Tracker pre-process must follow successful start or post-process"),
            std::string::npos);
  ASSERT_EQ(Post(), 0);
  // Batches missing or one byte short.
  for (uint32_t b = 0; b < 4; ++b) {
    AcTrkV1NetBufferPointers p = batches_->pointers;
    p.batch[b].size -= 1;
    EXPECT_EQ(AcTrkV1PreProcess(handle_, control_, result_, &state_, p, crops_, views_), -4) << b;
    p = batches_->pointers;
    p.batch[b].addressLo = p.batch[b].addressHi = 0;
    EXPECT_EQ(AcTrkV1PreProcess(handle_, control_, result_, &state_, p, crops_, views_), -4) << b;
  }
  // Pyramids refused.
  struct Case {
    char const* what;
    uint32_t format, levels;
    char const* message;
  } const cases[] = {
      {"format 2", 2, 4, "Invalid AcTrkV1Node input pyramid format (2)"},
      {"no levels", 0, 0, "Invalid number of AcTrkV1Node input pyramid levels (0)"},
      {"five levels", 0, 5, "Invalid number of AcTrkV1Node input pyramid levels (5)"},
  };
  for (Case const& c : cases) {
    AcTrkV1Control bad = control_;
    bad.pyramid.format = c.format;
    bad.pyramid.numLevels = c.levels;
    EXPECT_EQ(AcTrkV1PreProcess(handle_, bad, result_, &state_, batches_->pointers, crops_, views_), -4) << c.what;
    EXPECT_NE(yomble::testing::Snapshot().find(c.message), std::string::npos) << c.what;
  }
  AcTrkV1Control zero = control_;
  zero.netWidth = 0;
  EXPECT_EQ(AcTrkV1PreProcess(handle_, zero, result_, &state_, batches_->pointers, crops_, views_), -4);
  EXPECT_EQ(state_.magic, 0x721C1u);  // a failed pre-process leaves the state ready
  // A failed post-process leaves the pre-processed state: every pre-process
  // fails until a start.
  ASSERT_EQ(Pre({}), 0);
  AcTrkV1NetBufferPointers shortScore = batches_->pointers;
  shortScore.batch[3].size = 0;
  EXPECT_EQ(AcTrkV1PostProcess(handle_, control_, shortScore, &state_, result_), -4);
  EXPECT_EQ(Pre({}), -7);
  EXPECT_EQ(AcTrkV1Start(handle_, &state_), 0);
  EXPECT_EQ(Pre({}), 0);
  // The control's restart empties the list at any point of the cycle.
  AcTrkV1NodeState wrong = state_;
  wrong.version = 5;
  EXPECT_EQ(AcTrkV1Start(handle_, &wrong), -7);
  EXPECT_NE(yomble::testing::Snapshot().find("Incorrect trk node state version (5 vs 1)"), std::string::npos);
  control_.restart = 1;
  EXPECT_EQ(Pre({Box(800, 400, 100, 100)}), 0);
  EXPECT_EQ(state_.trackCount, 1u);
  EXPECT_EQ(AcTrkV1Create(nullptr, nullptr, &state_), -4);
  EXPECT_EQ(AcTrkV1Destroy(nullptr), -4);
}

// A state restored from the host may give a track a slot past the five
// batches: it gets a free one before its search crop is made.
TEST_F(TrkTest, ASlotPastTheBatchesIsGivenAFreeOne) {
  ASSERT_EQ(Pre({Box(800, 400, 100, 100)}), 0);
  ASSERT_EQ(Post(), 0);
  state_.tracks[0].slot = 7;
  batches_->Map(0, kHalfZero, kHalfOne, 11, 11);
  ASSERT_EQ(Pre({}), 0);
  EXPECT_EQ(state_.tracks[0].slot, 0);
  EXPECT_EQ(crops_.searchCount, 1u);
  ASSERT_EQ(Post(), 0);
  EXPECT_EQ(result_.objectCount, 1u);
}

TEST_F(TrkTest, ExternalStateRegionsMergeWhenAdjacent) {
  AcTrkV1ExtState ext{};
  ASSERT_EQ(AcTrkV1GetExtState(handle_, &state_, &batches_->pointers, &ext), 0);
  ASSERT_EQ(ext.count, 3u);
  EXPECT_EQ(ext.regions[0].size, 1560u);
  EXPECT_EQ(ext.regions[1].size, 81920u);
  EXPECT_EQ(ext.regions[2].size, 81920u);
  // The state and the template batch back to back in one block.
  std::vector<uint8_t> block(1560 + 81920);
  AcTrkV1NetBufferPointers p = batches_->pointers;
  p.batch[kAcTrkTemplateInput].Set(block.data() + 1560, 81920);
  ASSERT_EQ(AcTrkV1GetExtState(handle_, reinterpret_cast<AcTrkV1NodeState*>(block.data()), &p, &ext), 0);
  ASSERT_EQ(ext.count, 2u);
  EXPECT_EQ(ext.regions[0].size, 1560u + 81920u);
  p.batch[kAcTrkKernelOutput].size = 0;
  EXPECT_EQ(AcTrkV1GetExtState(handle_, &state_, &p, &ext), -4);
}

}  // namespace

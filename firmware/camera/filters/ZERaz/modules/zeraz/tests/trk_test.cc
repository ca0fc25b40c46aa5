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
#include "record_fields.h"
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

// The built-in configuration record, field by field at its offsets.
TEST_F(TrkTest, TheBuiltInConfigurationRecordAtItsOffsets) {
  auto config = std::make_unique<AcTrkV1NodeConfig>();
  AcTrkV1DefaultConfig(*config);
  auto const* raw = reinterpret_cast<uint8_t const*>(config.get());
  auto u32 = [raw](uint32_t at) { return yomble::testing::U32At(raw, at); };
  auto f32 = [raw](uint32_t at) { return yomble::testing::F32At(raw, at); };
  EXPECT_STREQ(reinterpret_cast<char const*>(raw), "2.0");
  struct U {
    uint32_t at, value;
  } const words[] = {{20, 4},     {24, 4},     {36, 1},     {60, 128},   {64, 64},    {66648, 2},  {66656, 10},
                     {66660, 5},  {66664, 128}, {66668, 128}, {66672, 4},  {66676, 64}, {66680, 64}, {66684, 4},
                     {66688, 49}, {66692, 1},  {66696, 128}, {66700, 7},  {66704, 7},  {66708, 23}, {66712, 89},
                     {66716, 5}};
  for (U const& w : words) EXPECT_EQ(u32(w.at), w.value) << w.at;
  EXPECT_EQ(raw[66652], 1);  // the match updates the track from its detection
  struct F {
    uint32_t at;
    float value;
  } const floats[] = {{28, 0.25f},    {32, 1.04f},    {40, 1.0f},     {44, 0.0f},     {48, 0.0f},
                      {52, 0.8f},     {56, 0.59f},    {66632, 0.2f},  {66636, 0.5f},  {66640, 0.3f},
                      {66644, 0.0f},  {66720, 0.25f}, {66724, 0.5f}};
  for (F const& f : floats) EXPECT_FLOAT_EQ(f32(f.at), f.value) << f.at;
  // The penalty window: 1/121 at the centre of 23 x 23, 0 on the border and
  // past the map, summing to 1.
  EXPECT_NEAR(f32(68 + 4 * (11 * 23 + 11)), 1.0f / 121.0f, 1e-7);
  EXPECT_EQ(f32(68 + 4 * 5), 0.0f);
  EXPECT_EQ(f32(68 + 4 * 529), 0.0f);
  double sum = 0;
  for (uint32_t i = 0; i < 529; ++i) sum += f32(68 + 4 * i);
  EXPECT_NEAR(sum, 1.0, 1e-5);
  EXPECT_STREQ(reinterpret_cast<char const*>(raw + 66728), "Placeholder_1/q");
  EXPECT_STREQ(reinterpret_cast<char const*>(raw + 66760), "cc_kernel_input");
  for (uint32_t k = 0; k < 11; ++k) {
    std::string const name = k >= 1 && k <= 5 ? "procedure_" + std::to_string(k) : "";
    EXPECT_STREQ(reinterpret_cast<char const*>(raw + 66792 + 32 * k), name.c_str()) << k;
    EXPECT_STREQ(reinterpret_cast<char const*>(raw + 67144 + 32 * k), name.c_str()) << k;
  }
}

// Configurations the node refuses, each with its line; the node serves
// again from the built-in one. A record left in initialisation (0x721CC)
// may be initialised.
TEST_F(TrkTest, ConfigurationsTheNodeRefuses) {
  auto base = std::make_unique<AcTrkV1NodeConfig>();
  AcTrkV1DefaultConfig(*base);
  struct Case {
    char const* what;
    void (*change)(AcTrkV1NodeConfig&);
    char const* message;
  } const cases[] = {
      {"four scales", [](AcTrkV1NodeConfig& c) { c.position.numScales = 4; }, "Too many scales (4)!\n"},
      {"map of 24", [](AcTrkV1NodeConfig& c) { c.smScoreMapSize = 24; }, "smScoreMapSize (24) too large!\n"},
      {"no results", [](AcTrkV1NodeConfig& c) { c.maxResultCount = 0; }, "Invalid maxResultCount (0)!\n"},
      {"eleven results", [](AcTrkV1NodeConfig& c) { c.maxResultCount = 11; }, "Invalid maxResultCount (11)!\n"},
      {"no tracks", [](AcTrkV1NodeConfig& c) { c.maxTrackCount = 0; }, "Invalid maxTrackCount (0)!\n"},
      {"tracks past results",
       [](AcTrkV1NodeConfig& c) {
         c.maxResultCount = 5;
         c.maxTrackCount = 6;
       },
       "Invalid maxTrackCount (6)!\n"},
  };
  auto config = std::make_unique<AcTrkV1NodeConfig>();
  for (Case const& c : cases) {
    yomble::testing::Clear();
    *config = *base;
    c.change(*config);
    EXPECT_EQ(AcTrkV1Reinit(handle_, config.get(), 0, &state_), -4) << c.what;
    EXPECT_EQ(state_.magic, 0x721CCu) << c.what;
    EXPECT_NE(yomble::testing::Snapshot().find(std::string("ERR: filters/ZERaz/cvsrc/modules/zeraz/acallcpp:")),
              std::string::npos)
        << c.what;
    EXPECT_NE(yomble::testing::Snapshot().find(c.message), std::string::npos) << c.what;
  }
  // Three scales are the most the maps hold.
  *config = *base;
  config->position.numScales = 3;
  EXPECT_EQ(AcTrkV1Reinit(handle_, config.get(), 0, &state_), 0);
  AcTrkV1NodeState wrong{};
  wrong.version = 2;
  wrong.magic = 0x721CC;
  yomble::testing::Clear();
  EXPECT_EQ(AcTrkV1Reinit(handle_, nullptr, 0, &wrong), -7);
  EXPECT_NE(yomble::testing::Snapshot().find("Incorrect trk node state version (2 vs 1)\n"), std::string::npos);
  wrong.version = 1;
  wrong.magic = 0x1234;
  EXPECT_EQ(AcTrkV1Reinit(handle_, nullptr, 0, &wrong), -4);
  std::memset(&state_, 0, sizeof(state_));
  state_.version = 1;
  state_.magic = 0x721CC;
  ASSERT_EQ(AcTrkV1Reinit(handle_, nullptr, 0, &state_), 0);
  EXPECT_EQ(state_.magic, 0x721C1u);
  EXPECT_EQ(state_.nextId, 1u);
  ASSERT_EQ(AcTrkV1GetParams(handle_, &state_, params_), 0);
  EXPECT_EQ(params_.numScales, 1u);
  ASSERT_EQ(Pre({Box(800, 400, 100, 100)}), 0);
  ASSERT_EQ(Post(), 0);
  EXPECT_EQ(result_.objectCount, 1u);
}

// With the detect-every-frame flag a track goes at its first detection
// frame without a match (at most one miss); without it, at its second.
TEST_F(TrkTest, DetectEveryFrameDropsATrackAtItsFirstMiss) {
  for (uint8_t every : {uint8_t{1}, uint8_t{0}}) {
    Make(every);
    ASSERT_EQ(Pre({Box(800, 400, 100, 100)}), 0);
    ASSERT_EQ(Post(), 0);
    for (int f = 1; f < (every ? 1 : 5); ++f) QuietFrame();
    ASSERT_TRUE(RunDetector());
    batches_->Map(0, kHalfZero, kHalfOne, 11, 11);
    ASSERT_EQ(Pre({}), 0);
    EXPECT_EQ(state_.trackCount, every ? 0u : 1u) << int{every};
    ASSERT_EQ(Post(), 0);
    EXPECT_EQ(result_.objectCount, every ? 0u : 1u) << int{every};
  }
}

// The track-all flag (bit 1 of the flags the state keeps) searches the
// tracks made this frame too.
TEST_F(TrkTest, TrackAllSearchesTheNewTracksToo) {
  control_.trackAll = 1;
  ASSERT_EQ(Pre({Box(800, 400, 100, 100)}), 0);
  EXPECT_EQ(state_.preProcessFlags, 2u);
  EXPECT_EQ(crops_.templateCount, 1u);
  EXPECT_EQ(crops_.searchCount, 1u);
  EXPECT_EQ(state_.searchValid[0], 1);
}

// The template region's side may reach the crop-size limit, 2 x 64 / s -
// 0.01 with s = 0.125 on the pyramid's smallest level (1023.99): a
// 511.75-pixel face takes a side of 1023.5 with its whole context.
TEST_F(TrkTest, ATemplateJustUnderTheCropLimitKeepsItsContext) {
  ASSERT_EQ(Pre({Box(600, 300, 511.75f, 511.75f)}), 0);
  ASSERT_EQ(state_.trackCount, 1u);
  EXPECT_FLOAT_EQ(state_.tracks[0].templateBox[2], 1023.5f);
  EXPECT_FLOAT_EQ(state_.tracks[0].templateBox[0], 344.125f);
  EXPECT_FLOAT_EQ(state_.tracks[0].contextRatio, 0.5f);
  EXPECT_EQ(crops_.templateCrops[0].level, 3);
}

// Only two cells either side of the response's peak are upsampled (rows and
// columns (peak - 2) x 89 / 23 to (peak + 2) x 89 / 23 + 1). Row 11 of the
// map below, the peak at column 11 ('B' 1.0, 'a' 0.990234, '.' 0): a
// shoulder two cells left of the peak rises to its bicubic overshoot at
// upsampled column 37, 7 cells (21.875 image pixels of the 400-pixel
// search) left of the centre 44; one two cells right at column 50, 6 cells
// (18.75 pixels) right. A window of one cell either side would leave the
// peak at its own column.
TEST_F(TrkTest, TheUpsampledNeighbourhoodIsTwoCellsEitherSide) {
  struct Case {
    char const* row;  // columns 0 to 22
    float dx;
  } const cases[] = {
      {".........aaBBBBBBBBBBBB", -21.875f},
      {"aaaaaaaaaaaBaa.........", 18.75f},
  };
  for (Case const& c : cases) {
    Make(0);
    ASSERT_EQ(Pre({Box(800, 400, 100, 100)}), 0);
    ASSERT_EQ(Post(), 0);
    uint8_t* map = batches_->bytes[3].data();
    std::memset(map, 0, 23 * 64);
    for (int k = 0; k < 23; ++k) {
      uint16_t const v = c.row[k] == 'B' ? kHalfOne : (c.row[k] == 'a' ? uint16_t{0x3BEC} : kHalfZero);
      std::memcpy(map + 11 * 64 + 2 * k, &v, 2);
    }
    ASSERT_EQ(Pre({}), 0);
    ASSERT_EQ(Post(), 0) << c.row;
    ASSERT_EQ(result_.objectCount, 1u) << c.row;
    EXPECT_NEAR(result_.objects[0].x, 800.0f + c.dx, 1e-3) << c.row;
    EXPECT_NEAR(result_.objects[0].y, 400.0f, 1e-3) << c.row;
  }
}

// A track list the post-process cannot report whole (a track without a
// network slot stops the reporting; here written into the state record
// between the calls) fails with the count line and reports nothing.
TEST_F(TrkTest, ATrackWithoutASlotFailsThePostProcess) {
  ASSERT_EQ(Pre({Box(100, 400, 100, 100), Box(300, 400, 100, 100), Box(500, 400, 100, 100)}), 0);
  ASSERT_EQ(state_.trackCount, 3u);
  state_.tracks[1].slot = -1;
  yomble::testing::Clear();
  EXPECT_EQ(Post(), -7);
  EXPECT_NE(
      yomble::testing::Snapshot().find("New tracked object count (3) and report object count (1) mismatch!\n"),
      std::string::npos)
      << yomble::testing::Snapshot();
  EXPECT_EQ(result_.objectCount, 0u);
  // A list longer than its room is refused before it is read.
  ASSERT_EQ(AcTrkV1Start(handle_, &state_), 0);
  ASSERT_EQ(Pre({Box(100, 400, 100, 100)}), 0);
  state_.trackCount = 11;
  yomble::testing::Clear();
  EXPECT_EQ(Post(), -4);
  EXPECT_NE(yomble::testing::Snapshot().find("Numbers of net outputs (11) and tracked objects (11) mismatch!\n"),
            std::string::npos);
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
  EXPECT_EQ(state_.magic, 0x721C9u);  // pre-processed
  EXPECT_EQ(state_.preProcessFlags, 0u);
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
  EXPECT_EQ(state_.preProcessFlags, 1u);  // bit 0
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

// The first-frame flag with detections on a frame the detector was not
// scheduled for (the list empty after its only track was lost): refused
// with the schedule line, and the list stays empty.
TEST_F(TrkTest, AFirstFrameFlagRefusedByTheScheduleLeavesTheListEmpty) {
  ASSERT_EQ(Pre({}), 0);
  ASSERT_EQ(Post(), 0);
  ASSERT_FALSE(RunDetector());
  control_.initWithDetResults = 1;
  yomble::testing::Clear();
  EXPECT_EQ(Pre({Box(800, 400, 100, 100, 7)}), -7);
  EXPECT_NE(yomble::testing::Snapshot().find(
                "Detector not expected to run on this frame (frame counter is 1, number of detected objects is 1)"),
            std::string::npos);
  EXPECT_EQ(state_.trackCount, 0u);
  EXPECT_EQ(state_.magic, 0x721C1u);
  control_.initWithDetResults = 0;
  ASSERT_EQ(Pre({}), 0);
  ASSERT_EQ(Post(), 0);
  EXPECT_EQ(result_.objectCount, 0u);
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

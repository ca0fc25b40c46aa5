// Attention post-processing on outputs made by hand: the eyes network's two
// logits, the landmark/occlusion grid (float and signed 8-bit), the
// engagement verdict per board family, and every output the stage must
// refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/fd/fw_detector_bbox_regress.h"
#include "camera/fd/fw_detector_mt_postproc.h"
#include "capture.h"

namespace {

using namespace fd;

bool Logged(char const* message) { return yomble::testing::Snapshot().find(message) != std::string::npos; }

float Sig(float v) { return 1.0f / (1.0f + std::exp(-v)); }

class MtPostProc : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    std::memcpy(cfg.name, "ad-1.0", 7);
    cfg.imageHeight = 480, cfg.imageWidth = 640;
    cfg.attnInputMin = -1, cfg.attnInputMax = 1;
    cfg.eyesClosedThreshold = 0.5f;
    cfg.occlusionThreshold = 0.5f;
    cfg.loInputMin = -1, cfg.loInputMax = 1;
    cfg.loFormat = kFormatFloat;
    params.bufferCount = 1;
    params.attnOutputCount = 1;
    params.attnOutputs[0] = {1, 1, 2, kFormatS8, 1.0f, 0.0f};  // 2 rows of 64 bytes
    params.loOutputCount = 1;
    params.loOutputs[0] = {1, 128, 16, kFormatFloat, 1.0f, 0.0f};  // 16 rows of 512 bytes
    eyes.assign(128, 0);
    lo.assign(16 * 128, 0.0f);
    face.selected = 1, face.x = 200, face.y = 150, face.width = face.height = 100;
    face.orientation = 1, face.z = 400, face.score = 0.9f;
  }
  bool Start(uint32_t platform = 7) { return post.start(cfg, params, nullptr, state.get(), platform); }
  FwDetectorMetaBuffer Attn() { return {reinterpret_cast<uintptr_t>(eyes.data()), 128, {0, 0}, 1}; }
  FwDetectorMetaBuffer Lo() { return {reinterpret_cast<uintptr_t>(lo.data()), 16 * 512, {0, 0}, 1}; }
  bool Process(uint32_t flags = 0) {
    result = sCIspFwDetectorADResults{};
    return post.process(Attn(), Lo(), flags, 3, face, result);
  }
  float& Cell(uint32_t r, uint32_t c, uint32_t k) { return lo[r * 128 + c * 8 + k]; }

  FwDetectorMtPostProcConfig cfg{};
  FwDetectorAdPreProcParams params{};
  std::unique_ptr<FwDetectorMtPostProcState> state = std::make_unique<FwDetectorMtPostProcState>();
  FwDetectorMtPostProcAdEyes post;
  std::vector<int8_t> eyes;
  std::vector<float> lo;
  sCIspFwDetectorFace face{};
  sCIspFwDetectorADResults result{};
};

TEST_F(MtPostProc, StartRefusals) {
  struct Case {
    char const* message;
    uint32_t platform;
    float lo, hi;
    uint32_t attnCount;
  } const cases[] = {{"Unknown platform ID!\n", 0, -1, 1, 1},
                     {"Invalid FwDetectorMtPostProc input range!\n", 7, 1, 1, 1},
                     {"Invalid FwDetectorMtPostProc input range!\n", 7, NAN, 1, 1},
                     {"Invalid FwDetectorMtPostProc outputs or state!\n", 7, -1, 1, 3}};
  for (auto const& c : cases) {
    yomble::testing::Clear();
    cfg.attnInputMin = c.lo, cfg.attnInputMax = c.hi, params.attnOutputCount = c.attnCount;
    EXPECT_FALSE(Start(c.platform)) << c.message;
    EXPECT_TRUE(Logged(c.message)) << c.message;
  }
  EXPECT_FALSE(post.process(Attn(), Lo(), 0, 0, face, result));  // never started
}

// Face 100 x 100 at (200, 150) in 640 x 480: side 133, crop (184, 134)
// 133 x 133. Equal logits: p = 0.5, closed at threshold 0.5.
TEST_F(MtPostProc, EqualLogitsCountAsClosed) {
  ASSERT_TRUE(Start());
  eyes[0] = 3, eyes[64] = 3;
  face.newTrack = 1;
  ASSERT_TRUE(Process());
  EXPECT_STREQ(result.name, "ad-1.0");
  EXPECT_STREQ(result.version, "2644325");
  EXPECT_EQ(result.faceIndex, 3u);
  EXPECT_EQ(result.cropX, 184);
  EXPECT_EQ(result.cropY, 134);
  EXPECT_EQ(result.cropWidth, 133);
  EXPECT_EQ(result.cropHeight, 133);
  EXPECT_FLOAT_EQ(result.eyesClosedScore, 0.5f);
  EXPECT_FLOAT_EQ(result.eyesOpenScore, 0.5f);
  EXPECT_EQ(result.eyesClosed, 1);
  EXPECT_EQ(result.eyesOpen, 0);
  EXPECT_EQ(result.eyesRan, 1u);
  EXPECT_FLOAT_EQ(result.openThreshold, 0.5f);
  EXPECT_FLOAT_EQ(result.word40, -1.0f);
  EXPECT_FLOAT_EQ(result.word60, -1.0f);
  EXPECT_EQ(result.attnPresent, 1);
  EXPECT_EQ(result.loPresent, 1);
  EXPECT_EQ(result.engagementStatus, 16u);  // eyes not open
  EXPECT_EQ(result.engaged, 0);
  float box[7];
  std::memcpy(box, reinterpret_cast<uint8_t const*>(&face) + 56, 28);
  EXPECT_EQ(box[1], 200.0f);  // the box before refinement, at byte 56
}

// Logits (0, ln 3): p = 0.75; then (ln 3, 0): p = 0.25, smoothed to
// 0.5 x 0.25 + 0.5 x 0.75 = 0.5 with trend -0.25; the checkpoint of the
// third frame holds that state, and resuming it repeats the third frame.
TEST_F(MtPostProc, EyesScoreIsSmoothedAlongTheTrack) {
  params.attnOutputs[0].scale = std::log(3.0f) / 100.0f;
  ASSERT_TRUE(Start());
  face.newTrack = 1;
  eyes[0] = 0, eyes[64] = 100;
  ASSERT_TRUE(Process());
  EXPECT_NEAR(result.eyesClosedScore, 0.75f, 1e-6);
  face.newTrack = 0;
  eyes[0] = 100, eyes[64] = 0;
  ASSERT_TRUE(Process());
  EXPECT_NEAR(result.eyesClosedScore, 0.5f, 1e-6);
  EXPECT_EQ(result.checkpoint.eyes.state, 1u);
  ASSERT_TRUE(Process());
  EXPECT_EQ(result.checkpoint.eyes.state, 2u);
  EXPECT_NEAR(result.checkpoint.eyes.trend, -0.25f, 1e-6);
  float const third = result.eyesClosedScore;  // 0.5 x 0.25 + 0.5 x (0.5 - 0.25)
  EXPECT_NEAR(third, 0.25f, 1e-6);
  sCIspFwDetectorAdPostProcCheckpoint const cp = result.checkpoint;
  ASSERT_TRUE(Process());
  post.resumeAttentionFromCheckpoint(cp);
  ASSERT_TRUE(Process());
  EXPECT_FLOAT_EQ(result.eyesClosedScore, third);
  // A checkpoint the filter cannot have written empties the filter.
  sCIspFwDetectorAdPostProcCheckpoint bad = cp;
  bad.eyes.state = 3;
  post.resumeAttentionFromCheckpoint(bad);
  ASSERT_TRUE(Process());
  EXPECT_NEAR(result.eyesClosedScore, 0.25f, 1e-6);  // the sample itself
  face.newTrack = 1;  // a new track starts over too
  ASSERT_TRUE(Process());
  EXPECT_NEAR(result.eyesClosedScore, 0.25f, 1e-6);
}

TEST_F(MtPostProc, MissingOutputsAndCropAtTheEdge) {
  ASSERT_TRUE(Start());
  face.x = -20;  // crop from -36.5: x 0, width round(96.5) = 97
  result = {};
  FwDetectorMetaBuffer none{0, 0, {0, 0}, 1};
  ASSERT_TRUE(post.process(none, none, 0, 0, face, result));
  EXPECT_EQ(result.cropX, 0);
  EXPECT_EQ(result.cropWidth, 97);
  EXPECT_EQ(result.eyesOpen, 1);
  EXPECT_FLOAT_EQ(result.eyesClosedScore, -1.0f);
  EXPECT_FLOAT_EQ(result.eyesOpenScore, -1.0f);
  EXPECT_EQ(result.eyesClosed, 0);
  EXPECT_EQ(result.byte36, 0);
  EXPECT_FLOAT_EQ(result.word40, -1.0f);
  EXPECT_FLOAT_EQ(result.word60, -1.0f);
  EXPECT_EQ(result.occluded, 0);
  EXPECT_EQ(result.attnPresent, 0);
  EXPECT_EQ(result.loPresent, 0);
}

TEST_F(MtPostProc, OutputsItMustRefuse) {
  struct Case {
    char const* message;
    void (*bend)(FwDetectorMetaBuffer& attn, FwDetectorMetaBuffer& lo, FwDetectorAdPreProcParams& p,
                 sCIspFwDetectorFace& f, FwDetectorMtPostProcConfig& c);
  } const cases[] = {
      {"Invalid face orientation (0)!\n",
       [](FwDetectorMetaBuffer&, FwDetectorMetaBuffer&, FwDetectorAdPreProcParams&, sCIspFwDetectorFace& f,
          FwDetectorMtPostProcConfig&) { f.orientation = 0; }},
      {"Unexpected number of offsets: 2!\n",
       [](FwDetectorMetaBuffer& a, FwDetectorMetaBuffer&, FwDetectorAdPreProcParams&, sCIspFwDetectorFace&,
          FwDetectorMtPostProcConfig&) { a.count = 2; }},
      {"Unexpected number of offsets: 0!\n",
       [](FwDetectorMetaBuffer&, FwDetectorMetaBuffer& l, FwDetectorAdPreProcParams&, sCIspFwDetectorFace&,
          FwDetectorMtPostProcConfig&) { l.count = 0; }},
      {"Buffer has 0 size!\n",
       [](FwDetectorMetaBuffer&, FwDetectorMetaBuffer&, FwDetectorAdPreProcParams& p, sCIspFwDetectorFace&,
          FwDetectorMtPostProcConfig&) { p.attnOutputs[0].width = 0; }},
      {"Buffer has 0 size!\n",
       [](FwDetectorMetaBuffer&, FwDetectorMetaBuffer&, FwDetectorAdPreProcParams& p, sCIspFwDetectorFace&,
          FwDetectorMtPostProcConfig&) { p.loOutputs[0].planes = 0; }},
      {"Detected overflow in row bytes for attention network output!\n",
       [](FwDetectorMetaBuffer&, FwDetectorMetaBuffer&, FwDetectorAdPreProcParams& p, sCIspFwDetectorFace&,
          FwDetectorMtPostProcConfig&) { p.attnOutputs[0].format = 6, p.attnOutputs[0].width = 0x40000000; }},
      {"Detected overflow of attention network output!\n",
       [](FwDetectorMetaBuffer& a, FwDetectorMetaBuffer&, FwDetectorAdPreProcParams&, sCIspFwDetectorFace&,
          FwDetectorMtPostProcConfig&) { a.offsets[0] = 1; }},
      {"Detected overflow of attention network output!\n",
       [](FwDetectorMetaBuffer&, FwDetectorMetaBuffer& l, FwDetectorAdPreProcParams&, sCIspFwDetectorFace&,
          FwDetectorMtPostProcConfig&) { l.size -= 1; }},
      {"Detected overflow of attention network output!\n",
       [](FwDetectorMetaBuffer&, FwDetectorMetaBuffer&, FwDetectorAdPreProcParams& p, sCIspFwDetectorFace&,
          FwDetectorMtPostProcConfig&) { p.attnOutputs[0].planes = 0x10000, p.attnOutputs[0].rowsPerPlane = 0x10000; }},
      {"attnInput buffer size incorrect (expected w x h: 1 x 2, actual 1 x 1)\n",
       [](FwDetectorMetaBuffer&, FwDetectorMetaBuffer&, FwDetectorAdPreProcParams& p, sCIspFwDetectorFace&,
          FwDetectorMtPostProcConfig&) { p.attnOutputs[0].rowsPerPlane = 1; }},
      {"AD: Unexpected number of network outputs: 2\n",
       [](FwDetectorMetaBuffer& a, FwDetectorMetaBuffer&, FwDetectorAdPreProcParams& p, sCIspFwDetectorFace&,
          FwDetectorMtPostProcConfig&) { p.attnOutputCount = 2, a.count = 2, p.attnOutputs[1] = p.attnOutputs[0]; }},
      {"Unexpected number of LO buffers provided(0)!\n",
       [](FwDetectorMetaBuffer&, FwDetectorMetaBuffer&, FwDetectorAdPreProcParams& p, sCIspFwDetectorFace&,
          FwDetectorMtPostProcConfig&) { p.loOutputCount = 0; }},
      {"Landmark/occlusion disabled in FwDetectorMtPostProc!\n",
       [](FwDetectorMetaBuffer&, FwDetectorMetaBuffer&, FwDetectorAdPreProcParams&, sCIspFwDetectorFace&,
          FwDetectorMtPostProcConfig& c) { c.loInputMax = c.loInputMin; }},
      {"LO buffer size incorrect (8 x 128)!\n",
       [](FwDetectorMetaBuffer&, FwDetectorMetaBuffer&, FwDetectorAdPreProcParams& p, sCIspFwDetectorFace&,
          FwDetectorMtPostProcConfig&) { p.loOutputs[0].rowsPerPlane = 8; }},
      {"LO buffer size incorrect (16 x 128)!\n",
       [](FwDetectorMetaBuffer&, FwDetectorMetaBuffer&, FwDetectorAdPreProcParams&, sCIspFwDetectorFace&,
          FwDetectorMtPostProcConfig& c) { c.loFormat = kFormatS8; }},
  };
  for (auto const& c : cases) {
    yomble::testing::Clear();
    SetUp();
    FwDetectorMetaBuffer a = Attn(), l = Lo();
    c.bend(a, l, params, face, cfg);
    FwDetectorMtPostProcAdEyes fresh;
    ASSERT_TRUE(fresh.start(cfg, params, nullptr, state.get(), 7)) << c.message;
    result = {};
    EXPECT_FALSE(fresh.process(a, l, 0, 0, face, result)) << c.message;
    EXPECT_TRUE(Logged(c.message)) << c.message << yomble::testing::Snapshot();
  }
}

// Float grid: every landmark channel constant (logit 0), so each landmark is
// the centre of the window around cell (0, 0): bins 0..2 average 3/32. The
// occlusion channel is certain everywhere and the landmarks' mass (7 x 0.5)
// keeps it: every region scores ~1 and the face is occluded.
TEST_F(MtPostProc, ConstantGridAndFullOcclusion) {
  for (uint32_t r = 0; r < 16; ++r)
    for (uint32_t c = 0; c < 16; ++c) Cell(r, c, 7) = 20.0f;
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Process(2));
  for (auto const& l : result.landmarks) {
    EXPECT_NEAR(l.x, 3.0f / 32.0f * 133 + 184, 1e-3);
    EXPECT_NEAR(l.y, 3.0f / 32.0f * 133 + 134, 1e-3);
    EXPECT_FLOAT_EQ(l.confidence, 1.0f);
  }
  EXPECT_EQ(result.occluded, 1);
  EXPECT_EQ(result.occlusionBits, 0xFu);
  for (float s : result.regionScores) EXPECT_NEAR(s, 1.0f, 1e-6);
  EXPECT_NEAR(result.occlusionGrid[77], Sig(20.0f), 1e-6);
  EXPECT_EQ(result.engagementStatus, 16u | 32u);  // eyes (logits 0, 0) and occlusion
}

// Landmark channels far below zero: no mass anywhere, so the landmarks are
// (0, 0) with confidence 0 (at the crop's corner in pixels) and the closing
// clears every occlusion value before the region scores.
TEST_F(MtPostProc, NoMassClearsTheOcclusion) {
  for (uint32_t r = 0; r < 16; ++r)
    for (uint32_t c = 0; c < 16; ++c)
      for (uint32_t k = 0; k < 8; ++k) Cell(r, c, k) = k == 7 ? 20.0f : -100.0f;
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Process());
  for (auto const& l : result.landmarks) {
    EXPECT_FLOAT_EQ(l.x, 184.0f);
    EXPECT_FLOAT_EQ(l.y, 134.0f);
    EXPECT_FLOAT_EQ(l.confidence, 0.0f);
  }
  EXPECT_EQ(result.occluded, 0);
  EXPECT_EQ(result.occlusionBits, 0u);
  for (float g : result.occlusionGrid) EXPECT_EQ(g, 0.0f);
}

// Signed 8-bit grid (scale 2/255): a peak of 127 in channel 0 at cell (5, 9)
// amid zeros gives the centre of a symmetric window: (19/32, 11/32).
// Orientation 3 turns it to (1 - 11/32, 19/32) with confidence 0, and the
// occlusion value of window cell (0, 1) lands at grid (1, 11).
TEST_F(MtPostProc, ByteGridTurnedAQuarter) {
  cfg.loFormat = kFormatS8;
  params.loOutputs[0] = {8, 16, 16, kFormatS8, 1.0f, 0.0f};  // 128 rows of 64 bytes
  std::vector<int8_t> bytes(128 * 64, 0);
  bytes[(0 * 16 + 5) * 64 + 9] = 127;
  bytes[(7 * 16 + 2) * 64 + 3] = 127;  // occlusion at window cell (0, 1)
  ASSERT_TRUE(Start());
  face.orientation = 3;
  result = {};
  FwDetectorMetaBuffer l{reinterpret_cast<uintptr_t>(bytes.data()), 128 * 64, {0, 0}, 1};
  ASSERT_TRUE(post.process(Attn(), l, 0, 0, face, result));
  EXPECT_NEAR(result.landmarks[0].x, (1.0f - 11.0f / 32.0f) * 133 + 184, 1e-3);
  EXPECT_NEAR(result.landmarks[0].y, 19.0f / 32.0f * 133 + 134, 1e-3);
  EXPECT_EQ(result.landmarks[0].confidence, 0.0f);
  EXPECT_NEAR(result.occlusionGrid[1 * 12 + 11], Sig(127.0f * 2.0f / 255.0f), 1e-6);
  EXPECT_NEAR(result.occlusionGrid[0 * 12 + 1], 0.5f, 1e-6);
}

// Refinement: seven distinct landmark peaks; the face box becomes what the
// box regression makes of the landmarks in pixels (orientation 1: no turn),
// and the grid is resampled from the occlusion channel (uniform here: every
// value the same). A box the image cannot hold is refused: the face and the
// network's window stay.
TEST_F(MtPostProc, RefinedFaceBox) {
  uint32_t const peaks[7][2] = {{5, 5}, {5, 10}, {4, 4}, {4, 11}, {8, 7}, {11, 6}, {11, 9}};
  for (uint32_t k = 0; k < 7; ++k) Cell(peaks[k][0], peaks[k][1], k) = 8.0f;
  for (uint32_t r = 0; r < 16; ++r)
    for (uint32_t c = 0; c < 16; ++c) Cell(r, c, 7) = r == 6 && c == 6 ? 3.0f : 1.0f;
  cfg.refineFaceBox = 1;
  cfg.regressFloor = 0.5f;
  ASSERT_TRUE(Start());
  sCIspFwDetectorFace const before = face;
  ASSERT_TRUE(Process());
  float pts[14];
  for (int k = 0; k < 7; ++k) pts[2 * k] = result.landmarks[k].x, pts[2 * k + 1] = result.landmarks[k].y;
  float x = before.x, y = before.y, w = before.width, h = before.height;
  ASSERT_TRUE(fwDetectorFaceBBoxRegress(pts, 56, before.score, 0.5f, x, y, w, h));
  EXPECT_FLOAT_EQ(face.x, x);
  EXPECT_FLOAT_EQ(face.y, y);
  EXPECT_FLOAT_EQ(face.width, w);
  EXPECT_FLOAT_EQ(face.height, h);
  float refined[144];
  std::memcpy(refined, result.occlusionGrid, sizeof refined);

  cfg.imageWidth = 1;  // x < imageWidth - 1 cannot hold
  face = before;
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Process());
  EXPECT_EQ(face.x, before.x);
  EXPECT_EQ(face.width, before.width);
  EXPECT_NEAR(result.occlusionGrid[4 * 12 + 4], Sig(3.0f), 1e-6);  // window cell (4, 4) = cell (6, 6)
  EXPECT_NE(std::memcmp(refined, result.occlusionGrid, sizeof refined), 0);
}

TEST_F(MtPostProc, EngagementPerBoardFamily) {
  struct Case {
    char const* what;
    uint32_t platform;
    bool engaged;
    float z, pose0;
    uint32_t orientation;
    uint8_t selected, occluded, flags;
    uint32_t status;
    uint8_t verdict, eyesOpen;
  } const cases[] = {
      {"P 7 not engaged, z 650: too far", 7, false, 650, 0, 1, 1, 0, 0, 4, 0, 1},
      {"P 7 engaged, z 240: too close", 7, true, 240, 0, 1, 1, 0, 0, 2, 0, 1},
      {"P 20 engaged, orientation 2", 20, true, 400, 0, 2, 1, 0, 0, 8, 0, 1},
      {"P 2 not engaged, z 640 within 650", 2, false, 640, 0, 1, 1, 0, 0, 0, 1, 1},
      {"P 30, z 199", 30, false, 199, 0, 1, 1, 0, 0, 2, 0, 1},
      {"P 30 not engaged, pose -50 allowed", 30, false, 400, -50, 1, 1, 0, 0, 0, 1, 1},
      {"P 10, pose -50: off, eyes cleared", 10, false, 400, -50, 1, 1, 0, 0, 8, 0, 0},
      {"P 10, pose -50, flag bit 0 keeps eyes", 10, false, 400, -50, 1, 1, 0, 1, 8, 0, 1},
      {"no selected face", 7, false, 400, 0, 1, 0, 0, 0, 1, 0, 1},
      {"occluded, not engaged thresholds", 7, false, 400, 0, 1, 1, 1, 0, 32, 1, 1},
      {"occluded, engaged thresholds", 7, true, 400, 0, 1, 1, 1, 0, 32, 0, 1},
  };
  for (auto const& c : cases) {
    ASSERT_TRUE(Start(c.platform));
    sCIspFwDetectorFace f = face;
    f.z = c.z, f.pose[0] = c.pose0, f.orientation = c.orientation, f.selected = c.selected;
    sCIspFwDetectorADResults r{};
    r.eyesOpen = 1, r.occluded = c.occluded, r.scoreFlags = c.flags, r.uxCode = 9;
    post.setEngagementStatus(f, r, c.engaged);
    EXPECT_EQ(r.engagementStatus, c.status) << c.what;
    EXPECT_EQ(r.engaged, c.verdict) << c.what;
    EXPECT_EQ(r.eyesOpen, c.eyesOpen) << c.what;
    EXPECT_EQ(r.uxCode, 0u) << c.what;
  }
}

// The filter's score flags reach the result and the verdict: bit 1 picks
// the engaged bounds (z 240 too close only then), bit 0 keeps the eyes
// open when the pose is off.
TEST_F(MtPostProc, ScoreFlagsThroughAFrame) {
  struct Case {
    char const* what;
    uint32_t flags;
    float z, pose0;
    uint32_t status;
    uint8_t engaged, eyesOpen;
  } const cases[] = {
      {"z 240, not engaged bounds", 0, 240, 0, 0, 1, 1},
      {"z 240, engaged bounds", 2, 240, 0, 2, 0, 1},
      {"pose -50 clears the eyes", 0, 400, -50, 8, 0, 0},
      {"pose -50, bit 0 keeps the eyes", 1, 400, -50, 8, 0, 1},
  };
  ASSERT_TRUE(Start(7));
  eyes[0] = 100, eyes[64] = 0;  // open
  for (auto const& c : cases) {
    face.z = c.z, face.pose[0] = c.pose0;
    ASSERT_TRUE(Process(c.flags)) << c.what;
    EXPECT_EQ(result.scoreFlags, c.flags) << c.what;
    EXPECT_EQ(result.engagementStatus, c.status) << c.what;
    EXPECT_EQ(result.engaged, c.engaged) << c.what;
    EXPECT_EQ(result.eyesOpen, c.eyesOpen) << c.what;
  }
}

// The distance, pose and board-family bounds at their edges.
TEST_F(MtPostProc, EngagementBoundsAtTheirEdges) {
  struct Case {
    char const* what;
    uint32_t platform;
    bool engaged;
    float z, pose0, pose1;
    uint32_t status;
  } const cases[] = {
      {"P 18 is of the middle family: engaged from 250", 18, true, 240, 0, 0, 2},
      {"P 22 is of the edge family: up to 650", 22, false, 620, 0, 0, 0},
      {"P 2 not engaged, z 645 within 650", 2, false, 645, 0, 0, 0},
      {"P 2 not engaged, z 655", 2, false, 655, 0, 0, 4},
      {"P 7 engaged, z 505 past 500", 7, true, 505, 0, 0, 4},
      {"P 30, z 605 past 600", 30, false, 605, 0, 0, 4},
      {"P 30 not engaged, pose -54 within -55", 30, false, 400, -54, 0, 0},
      {"P 30 engaged, pose -47 past -45", 30, true, 400, -47, 0, 8},
      {"P 7, pose[1] 24 within 25", 7, false, 400, 0, 24, 0},
      {"P 7, pose[1] -26", 7, false, 400, 0, -26, 8},
      {"P 7, pose[0] 7 past 5", 7, false, 400, 7, 0, 8},
  };
  for (auto const& c : cases) {
    ASSERT_TRUE(Start(c.platform));
    sCIspFwDetectorFace f = face;
    f.z = c.z, f.pose[0] = c.pose0, f.pose[1] = c.pose1;
    sCIspFwDetectorADResults r{};
    r.eyesOpen = 1;
    post.setEngagementStatus(f, r, c.engaged);
    EXPECT_EQ(r.engagementStatus, c.status) << c.what;
    EXPECT_EQ(r.engaged, c.status == 0 ? 1 : 0) << c.what;
  }
}

// The result's fields the filter copies: the open threshold (1 - the
// closed one), and the face's box before refinement at its byte 56.
TEST_F(MtPostProc, TheOpenThresholdAndTheBoxBeforeRefinement) {
  cfg.eyesClosedThreshold = 0.7f;
  ASSERT_TRUE(Start());
  face.orientation = 1;
  uint8_t before[28];
  std::memcpy(before, &face, sizeof before);
  ASSERT_TRUE(Process());
  EXPECT_FLOAT_EQ(result.openThreshold, 0.3f);
  EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t const*>(&face) + 56, before, sizeof before), 0);
}

// Landmarks of faint heat maps (every logit -10: a window sum of 25 x
// 4.54e-5) are still found: the clipped window around cell (0, 0), x = y =
// 3 / 32 of the crop (184, 134, 133 x 133). Turned a quarter (orientation
// 2) or a half (4) they lose their confidence.
TEST_F(MtPostProc, FaintLandmarksAndTheirConfidenceWhenTurned) {
  for (uint32_t r = 0; r < 16; ++r)
    for (uint32_t c = 0; c < 16; ++c)
      for (uint32_t k = 0; k < 7; ++k) Cell(r, c, k) = -10.0f;
  struct Case {
    uint32_t orientation;
    float x, y, confidence;
  } const cases[] = {
      {1, 184 + 0.09375f * 133, 134 + 0.09375f * 133, 1.0f},
      {2, 184 + 0.09375f * 133, 134 + (1 - 0.09375f) * 133, 0.0f},
      {4, 184 + (1 - 0.09375f) * 133, 134 + (1 - 0.09375f) * 133, 0.0f},
  };
  for (auto const& c : cases) {
    ASSERT_TRUE(Start());
    face.orientation = c.orientation;
    ASSERT_TRUE(Process());
    EXPECT_EQ(result.cropX, 184);
    EXPECT_EQ(result.cropWidth, 133);
    for (auto const& l : result.landmarks) {
      EXPECT_NEAR(l.x, c.x, 1e-3) << c.orientation;
      EXPECT_NEAR(l.y, c.y, 1e-3) << c.orientation;
      EXPECT_EQ(l.confidence, c.confidence) << c.orientation;
    }
  }
}

// A landmark mass of 0.195 everywhere (below 0.2 after the closing) clears
// the occlusion of every cell.
TEST_F(MtPostProc, AMassJustUnderTheFloorClearsTheOcclusion) {
  float const p = 0.195f / 7.0f, logit = std::log(p / (1.0f - p));
  for (uint32_t r = 0; r < 16; ++r)
    for (uint32_t c = 0; c < 16; ++c) {
      for (uint32_t k = 0; k < 7; ++k) Cell(r, c, k) = logit;
      Cell(r, c, 7) = 3.0f;
    }
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Process());
  EXPECT_EQ(result.occluded, 0);
  EXPECT_EQ(result.occlusionGrid[5 * 12 + 5], 0.0f);
  // At 0.21 the occlusion stays.
  float const q = 0.21f / 7.0f, more = std::log(q / (1.0f - q));
  for (uint32_t r = 0; r < 16; ++r)
    for (uint32_t c = 0; c < 16; ++c)
      for (uint32_t k = 0; k < 7; ++k) Cell(r, c, k) = more;
  ASSERT_TRUE(Process());
  EXPECT_EQ(result.occluded, 1);
  EXPECT_NEAR(result.occlusionGrid[5 * 12 + 5], Sig(3.0f), 1e-6);
}

// A line score is the mean of four samples along the line and two beside
// it at 0.33 and 0.66 of its length. On a 12 x 12 window whose cells hold
// their column, from L2 (0.25, 0.5) to L0 (0.75, 0.5): samples at columns
// 12 x - 0.5 = 2.5, 4.5, 6.5, 8.5 and 4.48, 6.46: 32.94 / 6 = 5.49.
TEST(MtPostProcMaps, RegionScoresSampleBesideTheirLines) {
  float map[12 * 12];
  for (uint32_t r = 0; r < 12; ++r)
    for (uint32_t c = 0; c < 12; ++c) map[r * 12 + c] = static_cast<float>(c);
  sCIspFwDetectorLandmark l[7];
  for (auto& p : l) p = {0.5f, 0.5f, 1.0f};
  l[2] = {0.25f, 0.5f, 1.0f};
  l[0] = {0.75f, 0.5f, 1.0f};
  uint32_t bits = 0;
  float a = 0, b = 0, c = 0, d = 0;
  FwDetectorMtPostProc::occlusionFlag(map, 1, 12, 12, l, 100.0f, bits, a, b, c, d);
  EXPECT_NEAR(a, 5.49f, 1e-4);
  EXPECT_NEAR(b, 5.5f, 1e-4);  // a point: six samples at column 5.5
  EXPECT_EQ(bits, 0u);
}

// Output rows are the element size times the width rounded up to 64
// bytes: 40 elements of format 7 (2 bytes) take 128, so two rows fit 256
// bytes and the eyes view (40 x 2, not 1 x 2) is refused by its shape.
TEST_F(MtPostProc, RowsOfTwoByteElements) {
  params.attnOutputs[0] = {1, 40, 2, 7, 1.0f, 0.0f};
  eyes.assign(256, 0);
  ASSERT_TRUE(Start());
  result = sCIspFwDetectorADResults{};
  FwDetectorMetaBuffer const attn = {reinterpret_cast<uintptr_t>(eyes.data()), 256, {0, 0}, 1};
  EXPECT_FALSE(post.process(attn, Lo(), 0, 3, face, result));
  EXPECT_TRUE(Logged("attnInput buffer size incorrect (expected w x h: 1 x 2, actual 40 x 2)\n"))
      << yomble::testing::Snapshot();
  EXPECT_FALSE(Logged("Detected overflow"));
}

TEST(MtPostProcMaps, ClosingAndOuterFilter) {
  // A single high cell: dilation spreads it over 3 x 3, erosion takes it back.
  float src[5 * 5] = {}, tmp[5 * 5] = {}, out[5 * 5] = {};
  src[2 * 5 + 2] = 1.0f;
  ASSERT_TRUE(fwDetectorDilateBox3x3(FwDetectorBuffer::Floats(src, 5, 5), FwDetectorBuffer::Floats(tmp, 5, 5)));
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(tmp[r * 5 + c], 1.0f) << r << c;
  EXPECT_EQ(tmp[0 * 5 + 2], 1.0f);  // row 0 copies row 1
  EXPECT_EQ(tmp[2 * 5 + 0], 1.0f);  // column 0 copies column 1
  ASSERT_TRUE(fwDetectorErodeBox3x3(FwDetectorBuffer::Floats(tmp, 5, 5), FwDetectorBuffer::Floats(out, 5, 5)));
  EXPECT_EQ(out[2 * 5 + 2], 1.0f);
  EXPECT_EQ(out[1 * 5 + 3], 1.0f);
  EXPECT_FALSE(fwDetectorDilateBox3x3(FwDetectorBuffer::Floats(src, 2, 5), FwDetectorBuffer::Floats(tmp, 2, 5)));

  // Mass 0.19 clears the cell's occlusion value; 0.2 keeps it.
  float mass[2] = {0.19f, 0.2f}, map[2 * 8] = {};
  map[7] = map[15] = 0.9f;
  fwDetectorFilterOuterOcclusion(mass, 2, 1, 8, 7, 16, map, 0.2f);
  fwDetectorFilterOuterOcclusion(mass + 1, 2, 1, 8, 7, 16, map + 8, 0.2f);
  EXPECT_EQ(map[7], 0.0f);
  EXPECT_EQ(map[15], 0.9f);

  // The landmark mass leaves out the skipped channel and negative values.
  float cells[8] = {0.5f, -1.0f, 0.25f, 0, 0, 0, 0, 4.0f}, sum = 0;
  fwDetectorSumLandmarks(cells, 8, 1, 7, 1, &sum);
  EXPECT_FLOAT_EQ(sum, 0.75f);
}

}  // namespace

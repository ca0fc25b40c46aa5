// Face and person metering building blocks: the lux targets, the trimmed scene mean,
// the face coverage map, the core-face average, the brightest block, and
// the subject history that blends subject and scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ae_fixture.h"
#include "camera/ae_engine.h"
#include "camera/ae_face.h"

namespace {

struct Tiles {
  uint32_t luma[16][32] = {}, weights[16][32] = {};
  explicit Tiles(uint32_t l = 100, uint32_t w = 64) {
    for (auto& row : luma)
      for (unsigned c = 0; c < 16; ++c) row[c] = l;
    for (auto& row : weights)
      for (unsigned c = 0; c < 16; ++c) row[c] = w;
  }
};

TEST(CameraAEFace, LuxMovesTheSceneAndFaceTargets) {
  struct Case {
    uint16_t lux;
    uint32_t base, face;
  };
  // 22 lux: 92 + ((48 x ((7 << 8) / 15)) >> 8) = 92 + 22.
  Case const cases[] = {{0, 92, 161}, {15, 92, 161}, {22, 114, 199}, {30, 140, 225}, {45, 162, 225},
                        {60, 184, 225}, {5000, 184, 225}};
  for (Case const& c : cases) {
    uint32_t base = 0, face = 0;
    AEFdLuxTargets(c.lux, &base, &face);
    EXPECT_EQ(base, c.base) << c.lux;
    EXPECT_EQ(face, c.face) << c.lux;
  }
}

TEST(CameraAEFace, OneTileFaceWeighs256AndGivesSubjectWeight128) {
  uint16_t map[16][16];
  // The tile area 0..1600 x 0..1200: a tile is 100 x 75.
  sCIspFDRect const face{500, 300, 100, 75};
  EXPECT_EQ(AEFaceWeightMap(&face, 1, 0, 0, 1600, 1200, map), 256u);
  EXPECT_EQ(map[4][5], 256u);
  EXPECT_EQ(map[4][4], 0u);
  EXPECT_EQ(isqrt(256) * 8, 128u);
  // About half a tile each way over four tiles: 65, 65, 63, 63.
  sCIspFDRect const straddling{550, 337, 100, 75};
  EXPECT_EQ(AEFaceWeightMap(&straddling, 1, 0, 0, 1600, 1200, map), 256u);
  EXPECT_EQ(map[4][5], 65u);
  EXPECT_EQ(map[5][6], 63u);
  // Outside the tile area, or no area: no weight; a null list: none.
  sCIspFDRect const outside{2000, 2000, 100, 100};
  EXPECT_EQ(AEFaceWeightMap(&outside, 1, 0, 0, 1600, 1200, map), 0u);
  EXPECT_EQ(AEFaceWeightMap(&face, 1, 0, 0, 0, 0, map), 0u);
  EXPECT_EQ(AEFaceWeightMap(nullptr, 3, 0, 0, 1600, 1200, map), 0u);
  // Twelve faces count as ten.
  sCIspFDRect many[12];
  for (auto& f : many) f = face;
  EXPECT_EQ(AEFaceWeightMap(many, 12, 0, 0, 1600, 1200, map), 2560u);
}

TEST(CameraAEFace, IntegerSquareRootByBisection) {
  struct Case {
    uint32_t v, r;
  };
  Case const cases[] = {{0, 0}, {1, 1}, {3, 1}, {4, 2}, {255, 15}, {256, 16}, {65536, 256}, {0xFFFFFFFF, 65535}};
  for (Case const& c : cases) EXPECT_EQ(isqrt(c.v), c.r) << c.v;
}

TEST(CameraAEFace, TrimmedSceneMeanDropsTheDarkAndBrightShares) {
  Tiles t;  // 256 tiles of weight 64: total 16384
  for (unsigned c = 0; c < 16; ++c) t.luma[0][c] = 5, t.luma[15][c] = 900;
  uint32_t dark = 0, bright = 0;
  // lowClip 20 x 16 = 320: the tiles before the running weight reaches it
  // (four of 64); highClip 51 x 16 = 816: those past 16384 - 816 (thirteen).
  uint32_t const m = AETrimmedSceneMean(t.luma, t.weights, 20, 51, false, &dark, &bright);
  EXPECT_EQ(dark, 4u);
  EXPECT_EQ(bright, 13u);
  EXPECT_GT(m, 100u);
  EXPECT_LT(m, 110u);
  // During a flash sequence nothing is dropped as bright.
  AETrimmedSceneMean(t.luma, t.weights, 20, 51, true, &dark, &bright);
  EXPECT_EQ(bright, 0u);
  // And tiles past 650 weigh more, 2.5 times at 1024: half the tiles at
  // 1024 (weight 64 x 2.5 = 160) and half at 100 mean (1024 x 160 + 100 x
  // 64) / 224 = 760.
  Tiles half;
  for (unsigned r = 0; r < 8; ++r)
    for (unsigned c = 0; c < 16; ++c) half.luma[r][c] = 1024;
  EXPECT_EQ(AETrimmedSceneMean(half.luma, half.weights, 0, 0, true, &dark, &bright), 760u);
  EXPECT_EQ(AETrimmedSceneMean(half.luma, half.weights, 0, 0, false, &dark, &bright), 562u);
  // 651 is past the knee: weight 60000 becomes 60240, so half the tiles at
  // 651 and half at 0 mean 651 x 60240 / 120240 = 326 (325 unweighted).
  Tiles knee(0, 60000);
  for (unsigned r = 0; r < 8; ++r)
    for (unsigned c = 0; c < 16; ++c) knee.luma[r][c] = 651;
  EXPECT_EQ(AETrimmedSceneMean(knee.luma, knee.weights, 0, 0, true, &dark, &bright), 326u);
  Tiles none(100, 0);
  EXPECT_EQ(AETrimmedSceneMean(none.luma, none.weights, 20, 51, false, &dark, &bright), 0u);
}

TEST(CameraAEFace, CoreFaceAverageAndTheBrightestBlock) {
  Tiles t(100);
  for (unsigned r = 4; r < 12; ++r)
    for (unsigned c = 4; c < 12; ++c) t.luma[r][c] = 30;
  floatRectangle const face{0.25f, 0.25f, 0.5f, 0.5f};
  int avg = -1;
  EXPECT_TRUE(estimateCorefaceAve(t.luma, 16, 16, &face, 1, &avg));
  EXPECT_EQ(avg, 30);
  floatRectangle const nowhere{2.0f, 2.0f, 0.1f, 0.1f};
  EXPECT_FALSE(estimateCorefaceAve(t.luma, 16, 16, &nowhere, 1, &avg));
  EXPECT_EQ(avg, 0);
  EXPECT_FALSE(estimateCorefaceAve(t.luma, 16, 16, nullptr, 3, &avg));
  Tiles stage(10);
  for (unsigned r = 2; r < 10; ++r)
    for (unsigned c = 7; c < 15; ++c) stage.luma[r][c] = 500;
  EXPECT_EQ(calculateStageAverage(stage.luma), 500);
  Tiles flat(40);
  EXPECT_EQ(calculateStageAverage(flat.luma), 40);
}

TEST(CameraAEFace, TheSubjectMovesTheTargetAndIsHeldSteadyOnceStable) {
  sCAESubjectHistory s{};
  sCAEFDExposureParameters const p{};
  uint32_t metered = 0, target = 0;
  // No subject: the scene mean and the key target.
  AESubjectFrame(&s, p, false, 0, 0, 120, 184, 225, false, false, true, &metered, &target);
  EXPECT_EQ(metered, 120u);
  EXPECT_EQ(target, 184u);
  EXPECT_EQ(s.subjectState, 0u);
  // A dark face of weight 768 appears: its weight builds up over frames.
  uint32_t prevTarget = target;
  for (int i = 0; i < 6; ++i) {
    AESubjectFrame(&s, p, true, 40, 768, 120, 184, 225, false, false, false, &metered, &target);
    EXPECT_GE(target, prevTarget) << i;
    prevTarget = target;
  }
  EXPECT_EQ(s.subjectState, 2u);
  EXPECT_LT(metered, 120u);
  EXPECT_GT(target, 184u);
  // 24 frames with the subject: stable (the 24th frame finds it so); the
  // metered brightness then follows the scene mean's change within 2.5 %.
  int frames = 6;
  while (s.subjectState != 3 && frames < 60) {
    AESubjectFrame(&s, p, true, 40, 768, 120, 184, 225, false, false, false, &metered, &target);
    ++frames;
  }
  EXPECT_EQ(frames, 24);
  EXPECT_EQ(s.subjectState, 3u);
  uint32_t const before = metered;
  AESubjectFrame(&s, p, true, 200, 768, 120, 184, 225, false, false, false, &metered, &target);
  EXPECT_LE(metered, static_cast<uint32_t>(before * 1.025 + 1));
  // Converging frees it.
  AESubjectFrame(&s, p, true, 200, 768, 120, 184, 225, true, false, false, &metered, &target);
  EXPECT_GT(metered, static_cast<uint32_t>(before * 1.025 + 1));
  // The subject leaves: lost, then fading until its weight is gone, then idle.
  AESubjectFrame(&s, p, false, 0, 0, 120, 184, 225, false, false, false, &metered, &target);
  EXPECT_EQ(s.subjectState, 4u);
  for (int i = 0; i < 60 && s.subjectState != 0; ++i)
    AESubjectFrame(&s, p, false, 0, 0, 120, 184, 225, false, false, false, &metered, &target);
  EXPECT_EQ(s.subjectState, 0u);
  EXPECT_EQ(s.subjectWeight, 0u);
  EXPECT_EQ(target, 184u);
}

// A subject brighter than 1.2 x the scene and than 0.9 x the face target:
// g = (229 - 202.5) / 225; its weight 336 (one frame of 768) grows to
// (int)((1 + g) x 336) = 375 and its target 225 comes down to
// (int)(225 - g x 24 / 0.2) = 210; worked by hand.
TEST(CameraAEFace, ABrightSubjectWeighsMoreAndLowersItsTarget) {
  sCAEFDExposureParameters const p{};
  struct Case {
    uint32_t luma, scene;
    uint32_t metered, target;
  } const cases[] = {
      {229, 100, (375 * 229 + 649 * 100) >> 10, (375 * 210 + 649 * 184) >> 10},  // bright: boosted
      {200, 100, (336 * 200 + 688 * 100) >> 10, (336 * 225 + 688 * 184) >> 10},  // below 0.9 x 225
      {229, 200, (336 * 229 + 688 * 200) >> 10, (336 * 225 + 688 * 184) >> 10},  // not 1.2 x the scene
  };
  for (Case const& c : cases) {
    sCAESubjectHistory s{};
    uint32_t metered = 0, target = 0;
    AESubjectFrame(&s, p, true, c.luma, 768, c.scene, 184, 225, true, false, true, &metered, &target);
    EXPECT_EQ(s.subjectWeight, 336u) << c.luma;
    EXPECT_EQ(metered, c.metered) << c.luma << " " << c.scene;
    EXPECT_EQ(target, c.target) << c.luma << " " << c.scene;
  }
}

// The stage class: only a rear camera (0, 1) with stage detection on and
// the classifier's answer; strong above 0.172, or above 0.055 while engaged.
TEST(CameraAEFace, TheStageClassOfAFrame) {
  struct Case {
    bool answered;
    float stage;
    bool enabled;
    unsigned camera;
    bool engaged, valid, strong;
  } const cases[] = {
      {true, 0.2f, true, 0, false, true, true},    {true, 0.1f, true, 1, false, true, false},
      {true, 0.1f, true, 1, true, true, true},     {true, 0.05f, true, 0, true, true, false},
      {false, 0.9f, true, 0, false, false, false}, {true, 0.9f, false, 0, false, false, false},
      {true, 0.9f, true, 2, false, false, false},
      // Alone (not yet engaged) a stage of more than 0.172 is strong.
      {true, 0.18f, true, 0, false, true, true},   {true, 0.17f, true, 0, false, true, false},
  };
  for (Case const& c : cases) {
    sCAEStageClass const k = AEStageClass(c.answered, c.stage, c.enabled, c.camera, c.engaged);
    EXPECT_EQ(k.valid, c.valid) << c.stage << " " << c.camera;
    EXPECT_EQ(k.strong, c.strong) << c.stage << " " << c.camera;
  }
}

// A bright 8 x 8 block of 500 in a room of 100: the correction engages on
// the fourth strong frame with weight 32 and pulls the metered brightness
// toward the block, at most f x 100 = 200 at lux 0 (f = 2): (200 x 32 +
// 992 x 100) >> 10 = 103; weight +32 a strong frame; weak frames count
// down and, at a count of 2 or less, take 4 off until it disengages.
TEST(CameraAEFace, AStageSceneEngagesAfterFourStrongFramesAndFadesOut) {
  Tiles room(100);
  for (unsigned r = 4; r < 12; ++r)
    for (unsigned c = 4; c < 12; ++c) room.luma[r][c] = 500;
  sCAEStageState st{};
  uint32_t metered = 100;
  for (int i = 0; i < 3; ++i) {
    metered = 100;
    AEStageCorrection(&st, room.luma, true, true, 0, 0, &metered);
    EXPECT_EQ(metered, 100u) << i;
    EXPECT_EQ(st.weight, 0);
  }
  metered = 100;
  AEStageCorrection(&st, room.luma, true, true, 0, 0, &metered);
  EXPECT_EQ(st.active, 1);
  EXPECT_EQ(st.weight, 32);
  EXPECT_EQ(st.average, 200);
  EXPECT_EQ(metered, 103u);
  metered = 100;
  AEStageCorrection(&st, room.luma, true, true, 0, 0, &metered);
  EXPECT_EQ(st.weight, 64);
  EXPECT_EQ(metered, (200u * 64 + 960 * 100) >> 10);
  // Not valid: nothing moves.
  metered = 100;
  AEStageCorrection(&st, room.luma, false, true, 0, 0, &metered);
  EXPECT_EQ(metered, 100u);
  EXPECT_EQ(st.weight, 64);
  // Weak frames: the count (5) goes down; from 2 the weight loses 4 a frame.
  for (int i = 0; i < 3; ++i) AEStageCorrection(&st, room.luma, true, false, 0, 0, &metered);
  EXPECT_EQ(st.count, 2);
  EXPECT_EQ(st.weight, 60);
  for (int i = 0; i < 15; ++i) AEStageCorrection(&st, room.luma, true, false, 0, 0, &metered);
  EXPECT_EQ(st.weight, 0);
  EXPECT_EQ(st.active, 1) << "engaged until the weight would go below 0";
  AEStageCorrection(&st, room.luma, true, false, 0, 0, &metered);
  EXPECT_EQ(st.weight, 0);
  EXPECT_EQ(st.active, 0);
  // A metered brightness above the block is left alone.
  sCAEStageState on{1, 512, 8, 0};
  metered = 600;
  AEStageCorrection(&on, room.luma, true, true, 0, 0, &metered);
  EXPECT_EQ(metered, 600u);
}

TEST(CameraAEFace, KeyTargetFromTheHistogram) {
  sCAEFDExposureParameters const p{};
  int32_t smoothed = 1024;
  // A mid-grey scene: a key ratio near 1.0 keeps the base target.
  std::vector<uint32_t> mid(256, 0);
  for (int i = 100; i < 160; ++i) mid[i] = 1000;
  uint32_t const t = AEKeyTarget(mid.data(), 200, p, 184, 0, &smoothed);
  EXPECT_GT(t, 120u);
  EXPECT_LT(t, 260u);
  // No histogram, or one without pixels: the previous target stays, the
  // smoothed ratio too.
  int32_t const kept = smoothed;
  EXPECT_EQ(AEKeyTarget(nullptr, 200, p, 184, 177, &smoothed), 177u);
  std::vector<uint32_t> empty(256, 0);
  EXPECT_EQ(AEKeyTarget(empty.data(), 200, p, 184, 177, &smoothed), 177u);
  EXPECT_EQ(smoothed, kept);
  // A high-key scene with 30 % or more in bin 255: the base target.
  std::vector<uint32_t> bright(256, 0);
  for (int i = 200; i < 255; ++i) bright[i] = 100;
  bright[255] = 5500;  // about 50 %
  int32_t s2 = 2048;
  uint32_t const high = AEKeyTarget(bright.data(), 200, p, 184, 0, &s2);
  EXPECT_EQ(high, 184u);
  // Ten percent in bin 255 pulls a high-key target toward the base; the
  // same mass in bin 254 does not.
  std::vector<uint32_t> key(256, 0);
  for (int i = 180; i < 254; ++i) key[i] = 100;
  std::vector<uint32_t> clipped = key, unclipped = key;
  clipped[255] = 820, unclipped[254] += 820;
  int32_t sa = 2048, sb = 2048;
  uint32_t const tClipped = AEKeyTarget(clipped.data(), 200, p, 184, 0, &sa);
  uint32_t const tUnclipped = AEKeyTarget(unclipped.data(), 200, p, 184, 0, &sb);
  ASSERT_GT(tUnclipped, 184u) << "a high-key scene";
  EXPECT_LT(tClipped, tUnclipped);
  EXPECT_GE(tClipped, 184u);
  // Low and high percentiles both in bin 0: no division by zero.
  std::vector<uint32_t> black(256, 0);
  black[0] = 1000;
  int32_t s3 = 0;
  EXPECT_LE(AEKeyTarget(black.data(), 0, p, 184, 0, &s3), 1000u);
}

TEST(CameraAEFace, AFaceInFaceMeteringMovesTheEnginesTargetAndBrightness) {
  CAEAFE e{"AE00", nullptr};
  e.SetMeteringMode(kMeteringFace);
  aetest::Stats s;
  s.Window(0, 0, 4096, 3072);  // tiles of 256 x 192
  auto frame = [&](uint32_t n) {
    sAEFrameMeta const m = aetest::FrameMeta(n);
    ASSERT_EQ(e.SetStats(&m, s.Header(), s.Size(), nullptr, 0), 0u);
    e.EstimateCurrentBrightness();
  };
  s.Flat(100);
  // A dark face over tiles 6-9 of rows 6-9.
  for (unsigned r = 6; r < 10; ++r)
    for (unsigned c = 6; c < 10; ++c) s.Tile(16 * r + c, 30);
  frame(0);
  uint32_t const noFaceTarget = e.InputTarget(), noFaceBrightness = e.MeteredBrightness();
  EXPECT_EQ(e.SubjectHistory().subjectState, 0u);
  // The face result as detected: one face in a window of the statistics'
  // own scale (the fixture's scale is 1.0).
  sCIspFDProcDescr oneFace{}, noFace{};
  oneFace.words[sCIspFDProcDescr::kCount] = 1;
  oneFace.words[sCIspFDProcDescr::kWidth] = 4096, oneFace.words[sCIspFDProcDescr::kHeight] = 3072;
  sCIspFDProcFaceDescr face{};
  face.x = 1536, face.y = 1152, face.width = 1024, face.height = 768;
  e.SetFaceData(&oneFace, &face);
  for (uint32_t i = 1; i < 8; ++i) frame(i);
  EXPECT_EQ(e.SubjectHistory().subjectState, 2u);
  EXPECT_EQ(e.SubjectHistory().faceWeightMap[7][7], 256u);
  EXPECT_GT(e.InputTarget(), noFaceTarget) << "toward the face target";
  EXPECT_LT(e.MeteredBrightness(), noFaceBrightness) << "toward the face's luma";
  // The face goes: the subject fades and the target comes back.
  e.SetFaceData(&noFace, nullptr);
  for (uint32_t i = 8; i < 60; ++i) frame(i);
  EXPECT_EQ(e.SubjectHistory().subjectState, 0u);
  EXPECT_EQ(e.InputTarget(), noFaceTarget);
  // During a flash sequence a result with fewer faces is ignored.
  e.SetFaceData(&oneFace, &face);
  e.StoreAEParamsWithFlashOff();
  e.SetFaceData(&noFace, nullptr);
  frame(60);
  EXPECT_EQ(e.SubjectHistory().faceWeightMap[7][7], 256u);
}

// The face metering's twelve diagnostics reach the host with the frame at
// byte 1620 of its AE section (subject luma, clamped and used weights,
// result); a frame marked as not to be face-metered is metered without its
// faces; a flash exposure meters the frame as it is: the scene mean and the
// face luma blended by the faces' own weight, with no smoothing.
TEST(CameraAEFace, FaceMeteringDiagnosticsExclusionAndTheFlashFrameBlend) {
  CAEAFE e{"AE00", nullptr};
  e.SetMeteringMode(kMeteringFace);
  aetest::Stats s;
  s.Window(0, 0, 4096, 3072);  // tiles of 256 x 192
  s.Flat(100);
  for (unsigned r = 6; r < 10; ++r)
    for (unsigned c = 6; c < 10; ++c) s.Tile(16 * r + c, 30);
  sAEFrameMeta m = aetest::FrameMeta(0);
  auto frame = [&](uint32_t n) {
    m.frameNumber = n;
    ASSERT_EQ(e.SetStats(&m, s.Header(), s.Size(), nullptr, 0), 0u);
    e.EstimateCurrentBrightness();
  };
  sCIspFDProcDescr oneFace{};
  oneFace.words[sCIspFDProcDescr::kCount] = 1;
  oneFace.words[sCIspFDProcDescr::kWidth] = 4096, oneFace.words[sCIspFDProcDescr::kHeight] = 3072;
  sCIspFDProcFaceDescr face{};
  face.x = 1536, face.y = 1152, face.width = 1024, face.height = 768;  // 4 x 4 tiles
  e.SetFaceData(&oneFace, &face);
  for (uint32_t i = 0; i < 6; ++i) frame(i);
  sAEMetaData out{};
  sCIspMetaDataSharedAE host{};
  e.GetMetaData(&m, &out, &host);
  uint32_t words[12];
  std::memcpy(words, host.bytes + 1620, sizeof words);
  EXPECT_EQ(words[0], 30u) << "the face's luma";
  EXPECT_EQ(words[1], 512u) << "isqrt(16 x 256) x 8";
  EXPECT_EQ(words[7], e.SubjectHistory().subjectWeight);
  EXPECT_EQ(words[8], e.MeteredBrightness());
  EXPECT_EQ(words[9], e.InputTarget());
  EXPECT_EQ(std::memcmp(out.fdDebug, words, sizeof words), 0);
  // Excluded from face metering: no face weight this frame.
  m.faceMeteringExcluded = 1;
  frame(6);
  EXPECT_EQ(e.SubjectHistory().faceWeightMap[7][7], 0u);
  m.faceMeteringExcluded = 0;
  frame(7);
  EXPECT_EQ(e.SubjectHistory().faceWeightMap[7][7], 256u);
  // The flash: the faces' weight isqrt(4096) x 4 = 256 of 1024.
  e.StoreAEParamsWithFlashOff();
  frame(8);
  uint32_t luma[16][32] = {}, weights[16][32] = {};
  for (unsigned r = 0; r < 16; ++r)
    for (unsigned c = 0; c < 16; ++c) {
      luma[r][c] = r >= 6 && r < 10 && c >= 6 && c < 10 ? 30 : 100;
      weights[r][c] = e.TileWeight(r, c);
    }
  uint32_t const M = AETrimmedSceneMean(luma, weights, 20, 51, true, nullptr, nullptr);
  sCAEFDExposureParameters p{};
  e.GetFDMeteringParams(&p);
  EXPECT_EQ(e.MeteredBrightness(), (768 * M + 30 * 256) >> 10);
  EXPECT_EQ(e.InputTarget(), (uint32_t(p.baseTarget) * 768 + uint32_t(p.faceTarget) * 256) >> 10);
}

// A face is placed on the window the tiles cover (origin 64, 32, size 320
// x 240: tiles of 20 x 15), its edges in 1/256 of a tile: a face of 40 x 30
// from (94, 47) spans columns 1.5-3.5 and rows 1-3; one from (54, 257),
// 10 pixels left of the window and running below it, covers columns 0-1.5
// of the last row. Each tile's weight is its overlap (256 a whole tile);
// the face's luma is the weighted mean of its tiles (tile luma 10 + 10c +
// r) and its one-frame weight isqrt(sum) x 4.
TEST(CameraAEFace, AFaceIsWeighedOnTheWindowTheTilesCover) {
  struct Weight {
    unsigned r, c;
    uint16_t w;
  };
  struct Case {
    int32_t x, y;
    std::vector<Weight> weights;
    uint32_t luma, faceWeight;
  } const cases[] = {
      {94, 47, {{1, 1, 128}, {1, 2, 256}, {1, 3, 128}, {2, 1, 128}, {2, 2, 256}, {2, 3, 128}}, 31, 128},
      {54, 257, {{15, 0, 256}, {15, 1, 128}}, 28, 76},
  };
  for (Case const& c : cases) {
    CAEAFE e{"AE00", nullptr};
    e.SetMeteringMode(kMeteringFace);
    aetest::Stats s;
    s.Window(64, 32, 320, 240);
    for (unsigned r = 0; r < 16; ++r)
      for (unsigned col = 0; col < 16; ++col) s.Tile(16 * r + col, 10 + 10 * col + r);
    sCIspFDProcDescr oneFace{};
    oneFace.words[sCIspFDProcDescr::kCount] = 1;
    oneFace.words[sCIspFDProcDescr::kWidth] = 4096, oneFace.words[sCIspFDProcDescr::kHeight] = 3072;
    sCIspFDProcFaceDescr face{};
    face.x = c.x, face.y = c.y, face.width = 40, face.height = 30;
    e.SetFaceData(&oneFace, &face);
    sAEFrameMeta const m = aetest::FrameMeta(0);
    ASSERT_EQ(e.SetStats(&m, s.Header(), s.Size(), nullptr, 0), 0u);
    e.EstimateCurrentBrightness();
    uint16_t want[16][16] = {};
    for (Weight const& w : c.weights) want[w.r][w.c] = w.w;
    for (unsigned r = 0; r < 16; ++r)
      for (unsigned col = 0; col < 16; ++col)
        EXPECT_EQ(e.SubjectHistory().faceWeightMap[r][col], want[r][col]) << c.x << ": " << r << "," << col;
    e.StoreAEParamsWithFlashOff();
    EXPECT_EQ(e.FlashOffParams().unfiltered[CAEAFE::kUnfFaceLuma], c.luma) << c.x;
    EXPECT_EQ(e.FlashOffParams().unfiltered[CAEAFE::kUnfFaceWeight], c.faceWeight) << c.x;
  }
}

// The preflash prediction under face metering: the snapshots keep the
// face metering's one-frame values, and a preflash with face weight w
// predicts the main flash's lux as the faces' (flash-off 30 -> preflash 90)
// and the scene's blended by w of 1024, the scene's held within 0.7 to 2
// times the faces'. Faces that arrive after the flash-off store give its
// face luma again from its own tiles.
TEST(CameraAEFace,
     APreflashWithAFacePredictsTheMainFlashFromTheFacesAndTheScene) {
  // Face 90 leaves the scene's lux as it is; face 40 holds it at twice the
  // faces'.
  for (uint32_t preFace : {90u, 40u}) {
    CAEAFE e{"AE00", nullptr};
    e.SetMeteringMode(kMeteringFace);
    aetest::Stats s;
    s.Window(0, 0, 4096, 3072);  // tiles of 256 x 192
    sAEFrameMeta m = aetest::FrameMeta(0);
    auto frame = [&](uint32_t n, uint32_t faceLuma) {
      s.Flat(100);
      for (unsigned r = 6; r < 10; ++r)
        for (unsigned c = 6; c < 10; ++c)
          s.Tile(16 * r + c, faceLuma);
      m.frameNumber = n;
      ASSERT_EQ(e.SetStats(&m, s.Header(), s.Size(), nullptr, 0), 0u);
      e.EstimateCurrentBrightness();
    };
    sCIspFDProcDescr oneFace{}, noFace{};
    oneFace.words[sCIspFDProcDescr::kCount] = 1;
    oneFace.words[sCIspFDProcDescr::kWidth] = 4096,
    oneFace.words[sCIspFDProcDescr::kHeight] = 3072;
    sCIspFDProcFaceDescr face{};
    face.x = 1536, face.y = 1152, face.width = 1024, face.height = 768;
    uint32_t luma[16][32] = {}, weights[16][32] = {};
    auto mean = [&](uint32_t faceLuma, bool flash) {
      for (unsigned r = 0; r < 16; ++r)
        for (unsigned c = 0; c < 16; ++c) {
          luma[r][c] = r >= 6 && r < 10 && c >= 6 && c < 10 ? faceLuma : 100;
          weights[r][c] = e.TileWeight(r, c);
        }
      return AETrimmedSceneMean(luma, weights, 20, 51, flash, nullptr, nullptr);
    };
    // The flash-off store without a face, then the face during the preflash.
    e.SetFaceData(&noFace, nullptr);
    for (uint32_t i = 0; i < 3; ++i)
      frame(i, 30);
    e.StoreAEParamsWithFlashOff();
    EXPECT_EQ(e.FlashOffParams().unfiltered[CAEAFE::kUnfFaceWeight], 0u);
    EXPECT_EQ(e.FlashOffParams().unfiltered[CAEAFE::kUnfSceneMean],
              mean(30, false));
    e.SetFaceData(&oneFace, &face);
    frame(3, preFace);
    e.StoreAEParamsWithPreflash();
    sFlashAEParams const &P = e.PreflashParams();
    EXPECT_EQ(P.unfiltered[CAEAFE::kUnfFaceWeight], 256u)
        << "isqrt(16 x 256) x 4";
    EXPECT_EQ(P.unfiltered[CAEAFE::kUnfFaceLuma], preFace);
    e.GetBrightnessDiff(256, 256, true, 0, 0, 0);
    // The flash-off face luma taken again from its tiles under the face.
    EXPECT_EQ(e.FlashOffParams().unfiltered[CAEAFE::kUnfFaceLuma], 30u);
    // Both snapshots share one exposure: lux is k x luma.
    double const k = e.EstimateLuxLevel(1000.0f, e.PreflashParams().binningGain,
                                        P.currentEIT) /
                     1000.0;
    double const fo = 30 * k, fp = preFace * k, fm = fp + 0.5;
    double const sp = mean(preFace, true) * k;
    double const sm = std::clamp(sp + 0.5, 0.7 * fm, 2 * fm);
    uint32_t total = 0, flash = 0;
    e.GetMainFlashBrightnessInfo(total, flash);
    EXPECT_NEAR(total, (fm * 256 + sm * 768) / 1024, 1.0) << preFace;
    double const ambient = (fo * 256 + mean(30, false) * k * 768) / 1024;
    EXPECT_NEAR(flash, std::max(0.0, (fm * 256 + sm * 768) / 1024 - ambient), 1.0) << preFace;
  }
}

// The frame condition of the per-frame step: a frame that uses the AE
// counter with its second flag set in sensor mode 1 or 2 weighs the face
// 1.5 times (512 -> 768, the cap); any other frame by the host multiplier.
TEST(CameraAEFace, TheFrameConditionWeighsTheFaceOneAndAHalfTimes) {
  struct Case {
    uint8_t sensorMode, secondFlag;
    uint32_t weight;
  } const cases[] = {{1, 1, 768}, {2, 1, 768}, {0, 1, 512}, {1, 0, 512}};
  for (Case const& c : cases) {
    CAEAFE e{"AE00", nullptr};
    e.SetMeteringMode(kMeteringFace);
    aetest::Stats s;
    s.Window(0, 0, 4096, 3072);  // tiles of 256 x 192
    s.Flat(100);
    sCIspFDProcDescr oneFace{};
    oneFace.words[sCIspFDProcDescr::kCount] = 1;
    oneFace.words[sCIspFDProcDescr::kWidth] = 4096, oneFace.words[sCIspFDProcDescr::kHeight] = 3072;
    sCIspFDProcFaceDescr face{};
    face.x = 1536, face.y = 1152, face.width = 1024, face.height = 768;
    e.SetFaceData(&oneFace, &face);
    sAEFrameMeta m = aetest::FrameMeta(3);
    m.aeCounterInUse = 1, m.secondFlag = c.secondFlag, m.sensorMode = c.sensorMode;
    ASSERT_EQ(e.SetStats(&m, s.Header(), s.Size(), nullptr, 0), 0u);
    e.Process(60u << 16, &m, nullptr, 0, false, false);
    sAEMetaData out{};
    e.GetMetaData(&m, &out, nullptr);
    EXPECT_EQ(out.fdDebug[1], c.weight) << int(c.sensorMode) << " " << int(c.secondFlag);
  }
}

// A reset of the subject history disengages the stage correction: its
// weight starts again from 0 (the counter stays, so one strong frame
// engages it again at the first step).
TEST(CameraAEFace, AResetDisengagesTheStageCorrection) {
  CAEAFE e{"AE00", nullptr};
  e.SetMeteringMode(kMeteringFace);
  e.StageDetectEnableSet(true);
  e.SetSceneClass(true, 0.5f, 0);
  aetest::Stats s;
  s.Flat(100);
  for (unsigned r = 4; r < 12; ++r)
    for (unsigned c = 4; c < 12; ++c) s.Tile(16 * r + c, 500);
  for (uint32_t i = 0; i < 8; ++i) {
    sAEFrameMeta const m = aetest::FrameMeta(i);
    ASSERT_EQ(e.SetStats(&m, s.Header(), s.Size(), nullptr, 0), 0u);
    e.EstimateCurrentBrightness();
  }
  ASSERT_EQ(e.StageState().active, 1);
  ASSERT_EQ(e.StageState().weight, 5 * 32);
  e.Reset();
  sAEFrameMeta const m = aetest::FrameMeta(8);
  ASSERT_EQ(e.SetStats(&m, s.Header(), s.Size(), nullptr, 0), 0u);
  e.EstimateCurrentBrightness();
  EXPECT_EQ(e.StageState().weight, 32);
  EXPECT_EQ(e.StageState().active, 1);
  EXPECT_EQ(e.StageState().count, 8);
}

// A person from the region service without a face: with person metering
// off it is a subject of no weight (the metered brightness stays the
// scene's); with it on, the backlit person's dark head region pulls the
// metered brightness down and the target toward the face target; a record
// without a head is no subject and the subject fades.
TEST(CameraAEFace, ABacklitPersonMovesTheMeteringOnlyWithPersonMeteringOn) {
  CAEAFE e{"AE00", nullptr};
  e.SetMeteringMode(kMeteringFace);
  aetest::Stats s;
  s.Flat(100);
  aetest::BacklitThumb const thumb;
  auto frame = [&](uint32_t n) {
    sAEFrameMeta const m = aetest::FrameMeta(n);
    ASSERT_EQ(e.SetStats(&m, s.Header(), s.Size(), thumb.px.data(), 4), 0u);
    e.EstimateCurrentBrightness();
  };
  frame(0);
  uint32_t const sceneBrightness = e.MeteredBrightness(), sceneTarget = e.InputTarget();
  sCAEPersonRegion const person = aetest::UprightPerson();
  e.SetPersonData(&person);
  for (uint32_t i = 1; i < 6; ++i) frame(i);
  EXPECT_NE(e.SubjectHistory().subjectState, 0u) << "a person is a subject";
  EXPECT_EQ(e.SubjectHistory().subjectWeight, 0u) << "of no weight";
  EXPECT_EQ(e.MeteredBrightness(), sceneBrightness);
  EXPECT_EQ(e.InputTarget(), sceneTarget);
  e.SetBodyDetection(1);
  for (uint32_t i = 6; i < 14; ++i) frame(i);
  EXPECT_GT(e.SubjectHistory().subjectWeight, 0u);
  EXPECT_LT(e.MeteredBrightness(), sceneBrightness) << "toward the person's dark head region";
  EXPECT_GT(e.InputTarget(), sceneTarget) << "toward the face target";
  sCAEPersonRegion headless = person;
  headless.headPresent = 0;
  e.SetPersonData(&headless);
  for (uint32_t i = 14; i < 80; ++i) frame(i);
  EXPECT_EQ(e.SubjectHistory().subjectState, 0u);
  EXPECT_EQ(e.InputTarget(), sceneTarget);
}

// The key target through the engine: the frame's luma histogram sits in
// the first section after the row and column sums and the colour
// histogram. A high-key histogram there raises face metering's target
// above the one a frame without a histogram keeps; a histogram the header
// places past the record is none.
TEST(CameraAEFace, TheStatisticsHistogramGivesFaceMeteringItsKeyTarget) {
  struct Case {
    char const* what;
    bool histogram;
    bool pastTheRecord;
  } const cases[] = {{"no histogram", false, false}, {"a high-key histogram", true, false},
                     {"a histogram past the record", true, true}};
  uint32_t targets[3] = {};
  for (size_t k = 0; k < 3; ++k) {
    Case const& c = cases[k];
    CAEAFE e{"AE00", nullptr};
    e.SetMeteringMode(kMeteringFace);
    aetest::Stats s;
    s.Flat(100);
    auto* h = s.Header();
    uint32_t const section = aetest::Stats::kTileOffset + 64 * 256;
    s.bytes.resize(section + 64 + 40 + 16384 + 1024, 0);
    h = s.Header();
    h->firstSectionOffset = section;
    h->rowSumsEnabled = 1, h->rowSumHeight = 64, h->colSumsEnabled = 1, h->rowSumWidth = 40, h->colorHistEnabled = 1;
    h->histEnabled = c.histogram ? 1 : 0;
    if (c.pastTheRecord) h->rowSumHeight = 128;
    // A little shadow and a bright scene: low, middle and high percentiles
    // near bins 23, 245 and 249.
    uint32_t bins[256] = {};
    for (int i = 20; i < 30; ++i) bins[i] = 100;
    for (int i = 240; i < 250; ++i) bins[i] = 4000;
    std::memcpy(s.bytes.data() + section + 64 + 40 + 16384, bins, sizeof bins);
    for (uint32_t n = 0; n < 24; ++n) {
      sAEFrameMeta const m = aetest::FrameMeta(n);
      ASSERT_EQ(e.SetStats(&m, s.Header(), s.Size(), nullptr, 0), 0u) << c.what;
      e.EstimateCurrentBrightness();
    }
    targets[k] = e.InputTarget();
  }
  EXPECT_GT(targets[1], targets[0]) << "a high-key scene's target";
  EXPECT_EQ(targets[2], targets[0]) << "past the record: none";
}

}  // namespace

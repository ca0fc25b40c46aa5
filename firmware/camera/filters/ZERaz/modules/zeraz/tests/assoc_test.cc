// The association of detections with tracks: template regions worked by
// hand, the match threshold at its edge, misses and drops, fillers of the
// square cost matrix, the capacity rule and the order of the list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/zeraz/ac_trk_v1_lib.h"

namespace {

using namespace zeraz;

AcTrkV1ObjectAssocParams const kParams = {0.2f, 0.5f, 0.3f, 0.0f, 2, 1, {0, 0, 0}};
constexpr float kCropLimit = 1000.0f;

AcV1Object Det(float x, float y, float w, float h, uint32_t id = 1) {
  AcV1Object o{};
  o.id = id;
  o.x = x, o.y = y, o.width = w, o.height = h;
  o.confidence = 900;
  o.detected = 1;
  return o;
}

AcTrkV1Object Track(float x, float y, float w, float h, uint32_t id, uint32_t age, int32_t slot) {
  AcTrkV1Object t{};
  t.object = Det(x, y, w, h, id);
  t.age = age;
  t.slot = slot;
  return t;
}

struct Assoc {
  AcTrkV1Object tracks[10] = {};
  uint32_t count = 0;
  uint32_t created = 0, matched = 0, nextId = 100;
  std::vector<uint8_t> work = std::vector<uint8_t>(AcTrkV1AssocWorkSize(10) + 8);

  void Run(AcV1Object const* dets, uint32_t n, uint32_t capacity = 10,
           AcTrkV1ObjectAssocParams const& p = kParams) {
    count = acTrkV1ObjectAssocTrkDet(tracks, count, capacity, dets, n, p, kCropLimit, created, matched, nextId,
                                     work.data() + 1, static_cast<uint32_t>(work.size() - 1));
  }
};

TEST(TrkAssoc, TemplateRegionsWorkedByHand) {
  struct Case {
    char const* what;
    float x, y, w, h, limit;
    bool accepted;
    float bx, by, side, ratio;
  } const cases[] = {
      // Centre (120, 130), context 50: side sqrt(90 x 110) = 99.49874.
      {"free", 100, 100, 40, 60, kCropLimit, true, 70.25063f, 80.25063f, 99.49874f, 0.5f},
      // Centre x 30 -> limit 60: d = 100^2 - 4 (2400 - 3600) = 14800, r =
      // 121.65525, context (r - 100) / 2 = 10.827625, side 60.
      {"near the left edge", 10, 100, 40, 60, kCropLimit, true, 0.0f, 100.0f, 60.0f, 0.10827625f},
      // The crop limit 50 takes the same path: side 50.
      {"crop limit", 100, 100, 40, 60, 50.0f, true, 95.0f, 105.0f, 50.0f, -1.0f},
      // A large face near the top: centre y 10 -> limit 20 < 0.3 x 100.
      {"large face at the top", 200, -40, 100, 100, kCropLimit, false, 0, 0, 0, 0},
      {"tiny limit", 100, 100, 40, 60, 0.001f, false, 0, 0, 0, 0},
      // A 2 x 2 box whose centre lies 0.4 below the top: limit 0.8; context 2
      // would give a side of 4, so d = 16 - 4 (4 - 0.64) = 2.56, r = 1.6,
      // context (1.6 - 4) / 2 = -1.2: sides of 0.8, which still count.
      {"smallest side", 100, -0.6f, 2, 2, kCropLimit, true, 100.6f, 0.0f, 0.8f, -0.3f},
  };
  for (Case const& c : cases) {
    float box[4] = {-1, -1, -1, -1}, ratio = -1;
    EXPECT_EQ(acTrkV1TemplateRegion(c.x, c.y, c.w, c.h, kParams, c.limit, box, ratio), c.accepted) << c.what;
    if (!c.accepted) continue;
    EXPECT_NEAR(box[0], c.bx, 1e-3) << c.what;
    EXPECT_NEAR(box[1], c.by, 1e-3) << c.what;
    EXPECT_NEAR(box[2], c.side, 1e-3) << c.what;
    EXPECT_EQ(box[2], box[3]) << c.what;
    if (c.ratio != -1.0f) {
      EXPECT_NEAR(ratio, c.ratio, 1e-5) << c.what;
    }
  }
}

TEST(TrkAssoc, FirstDetectionsBecomeTracksUnlessTheirTemplateCannotFit) {
  Assoc a;
  AcV1Object const dets[3] = {Det(100, 100, 40, 60, 1), Det(200, -40, 100, 100, 2), Det(300, 200, 50, 50, 3)};
  a.Run(dets, 3);
  ASSERT_EQ(a.count, 2u);
  EXPECT_EQ(a.created, 2u);
  EXPECT_EQ(a.matched, 0u);
  EXPECT_EQ(a.nextId, 102u);
  EXPECT_EQ(a.tracks[0].object.id, 100u);
  EXPECT_EQ(a.tracks[0].slot, 0);
  EXPECT_EQ(a.tracks[0].age, 1u);
  EXPECT_NEAR(a.tracks[0].templateBox[2], 99.49874f, 1e-3);
  EXPECT_EQ(a.tracks[1].object.id, 101u);
  EXPECT_EQ(a.tracks[1].slot, 2);  // the detection's index
  EXPECT_FLOAT_EQ(a.tracks[1].object.x, 300.0f);
  // The detector not run and no tracks: nothing.
  Assoc none;
  none.Run(nullptr, 0);
  EXPECT_EQ(none.count, 0u);
}

TEST(TrkAssoc, AnOverlapOfExactlyTheMatchIouMatches) {
  // Track 100 x 100; detection 100 x 20 on its top: IoU 2000 / 10000 = 0.2.
  Assoc a;
  a.tracks[0] = Track(100, 100, 100, 100, 7, 3, 0);
  a.count = 1;
  AcV1Object const match = Det(100, 100, 100, 20);
  a.Run(&match, 1);
  ASSERT_EQ(a.count, 1u);
  EXPECT_EQ(a.created, 0u);
  EXPECT_EQ(a.matched, 1u);
  AcTrkV1Object const& t = a.tracks[0];
  EXPECT_EQ(t.object.id, 7u);  // the track's identifier stays
  EXPECT_FLOAT_EQ(t.object.height, 20.0f);
  EXPECT_FLOAT_EQ(t.object.y, 100.0f);
  EXPECT_EQ(t.object.confidence, 900);
  EXPECT_EQ(t.object.tracked, 1u);
  EXPECT_EQ(t.missCount, 0u);
  EXPECT_EQ(t.age, 4u);
  EXPECT_EQ(a.nextId, 100u);

  // 100 x 19: IoU 0.19, the track misses and the detection is a new track
  // placed first, on the lowest free slot.
  Assoc b;
  b.tracks[0] = Track(100, 100, 100, 100, 7, 3, 0);
  b.count = 1;
  AcV1Object const miss = Det(100, 100, 100, 19);
  b.Run(&miss, 1);
  ASSERT_EQ(b.count, 2u);
  EXPECT_EQ(b.created, 1u);
  EXPECT_EQ(b.matched, 0u);
  EXPECT_EQ(b.tracks[0].object.id, 100u);
  EXPECT_EQ(b.tracks[0].slot, 1);
  EXPECT_EQ(b.tracks[0].age, 1u);
  EXPECT_EQ(b.tracks[1].object.id, 7u);
  EXPECT_EQ(b.tracks[1].missCount, 1u);
  EXPECT_EQ(b.tracks[1].status, kAcTrkKept);
  EXPECT_FLOAT_EQ(b.tracks[1].object.height, 100.0f);
}

// A match refreshes the track from its detection; when the new box's
// template region cannot fit under the crop limit (a face cut by the top
// edge: centre 5 from it, so no side above 10) the track is dropped, and
// the detection, being matched, does not become a track either. The track
// beside it, paired with a filler column, misses and stays.
TEST(TrkAssoc, AMatchWhoseTemplateCannotFitDropsTheTrack) {
  Assoc a;
  a.tracks[0] = Track(100, 0, 100, 100, 7, 3, 0);
  a.tracks[1] = Track(400, 100, 100, 100, 8, 3, 1);
  a.count = 2;
  AcV1Object const d = Det(100, -45, 100, 100);  // IoU 5500 / 14500 with track 7
  a.Run(&d, 1);
  ASSERT_EQ(a.count, 1u);
  EXPECT_EQ(a.created, 0u);
  EXPECT_EQ(a.matched, 0u);
  EXPECT_EQ(a.nextId, 100u);
  EXPECT_EQ(a.tracks[0].object.id, 8u);
  EXPECT_EQ(a.tracks[0].missCount, 1u);
  EXPECT_EQ(a.tracks[0].status, kAcTrkKept);
}

TEST(TrkAssoc, SizeBlendAndNoUpdate) {
  AcTrkV1ObjectAssocParams p = kParams;
  p.sizeBlend = 0.5f;
  Assoc a;
  a.tracks[0] = Track(100, 100, 100, 100, 7, 3, 0);
  a.count = 1;
  AcV1Object const d = Det(110, 110, 80, 80);  // centre (150, 150)
  a.Run(&d, 1, 10, p);
  ASSERT_EQ(a.count, 1u);
  EXPECT_FLOAT_EQ(a.tracks[0].object.width, 90.0f);
  EXPECT_FLOAT_EQ(a.tracks[0].object.x, 105.0f);
  p.updateFromDetection = 0;
  Assoc b;
  b.tracks[0] = Track(100, 100, 100, 100, 7, 3, 0);
  b.count = 1;
  b.Run(&d, 1, 10, p);
  ASSERT_EQ(b.matched, 1u);
  EXPECT_FLOAT_EQ(b.tracks[0].object.width, 100.0f);
  EXPECT_EQ(b.tracks[0].missCount, 0u);
}

TEST(TrkAssoc, MissesCountOnlyOnDetectionFrames) {
  Assoc a;
  a.tracks[0] = Track(100, 100, 100, 100, 7, 3, 0);
  a.count = 1;
  AcV1Object const far = Det(400, 300, 50, 50);
  a.Run(&far, 1);  // first miss: kept, the detection a new track
  ASSERT_EQ(a.count, 2u);
  EXPECT_EQ(a.tracks[1].missCount, 1u);
  a.Run(nullptr, 0);  // detector not run: no miss counted, order kept
  ASSERT_EQ(a.count, 2u);
  EXPECT_EQ(a.matched, 0u);
  EXPECT_EQ(a.tracks[0].object.id, 100u);
  EXPECT_EQ(a.tracks[1].missCount, 1u);
  EXPECT_EQ(a.tracks[1].status, kAcTrkKept);
  // The detector ran and found the new track's object only: the old track
  // misses a second time and is dropped.
  a.Run(&far, 1);
  ASSERT_EQ(a.count, 1u);
  EXPECT_EQ(a.tracks[0].object.id, 100u);
  EXPECT_EQ(a.matched, 1u);
  // A track that already reached the limit goes on a frame without the
  // detector; the detector running and finding nothing counts a miss.
  Assoc b;
  b.tracks[0] = Track(100, 100, 100, 100, 1, 3, 0);
  b.tracks[0].missCount = 2;
  b.tracks[1] = Track(300, 100, 100, 100, 2, 3, 1);
  b.tracks[1].missCount = 1;
  b.count = 2;
  b.Run(nullptr, 0);
  ASSERT_EQ(b.count, 1u);
  EXPECT_EQ(b.tracks[0].object.id, 2u);
  AcV1Object const nothing{};
  b.Run(&nothing, 0);
  EXPECT_EQ(b.count, 0u);
}

TEST(TrkAssoc, FillerColumnsMissAndMatchedTracksComeFirst) {
  // Three tracks, one detection over the middle one: the matrix is 3 x 3 and
  // the two tracks paired with filler columns miss.
  Assoc a;
  a.tracks[0] = Track(0, 100, 100, 100, 1, 5, 0);
  a.tracks[1] = Track(200, 100, 100, 100, 2, 5, 1);
  a.tracks[2] = Track(400, 100, 100, 100, 3, 5, 2);
  a.count = 3;
  AcV1Object const d = Det(205, 100, 100, 100);
  a.Run(&d, 1);
  ASSERT_EQ(a.count, 3u);
  EXPECT_EQ(a.created, 0u);
  EXPECT_EQ(a.matched, 1u);
  uint32_t const order[3] = {2, 1, 3};
  uint32_t const misses[3] = {0, 1, 1};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a.tracks[i].object.id, order[i]) << i;
    EXPECT_EQ(a.tracks[i].missCount, misses[i]) << i;
    EXPECT_EQ(a.tracks[i].age, 6u) << i;
  }
  EXPECT_FLOAT_EQ(a.tracks[0].object.x, 205.0f);
}

TEST(TrkAssoc, CapacityDropsTheOldestUnmatchedTracks) {
  // Capacity 3: three tracks missed (ages 5, 9, 2) and two new detections:
  // 5 > 3, so the tracks of age 9 and 5 go; the new ones take the free slots.
  Assoc a;
  a.tracks[0] = Track(0, 100, 50, 50, 1, 5, 0);
  a.tracks[1] = Track(100, 100, 50, 50, 2, 9, 1);
  a.tracks[2] = Track(200, 100, 50, 50, 3, 2, 2);
  a.count = 3;
  AcV1Object const dets[2] = {Det(300, 300, 50, 50), Det(400, 300, 50, 50)};
  a.Run(dets, 2, 3);
  ASSERT_EQ(a.count, 3u);
  EXPECT_EQ(a.created, 2u);
  EXPECT_EQ(a.matched, 0u);
  EXPECT_EQ(a.tracks[0].object.id, 100u);
  EXPECT_EQ(a.tracks[0].slot, 0);
  EXPECT_EQ(a.tracks[1].object.id, 101u);
  EXPECT_EQ(a.tracks[1].slot, 1);
  EXPECT_EQ(a.tracks[2].object.id, 3u);
  EXPECT_EQ(a.tracks[2].slot, 2);
  EXPECT_EQ(a.tracks[2].age, 3u);
  // A matched track is never dropped for capacity: capacity 2, a matched
  // old track, an unmatched older one and a new detection.
  Assoc b;
  b.tracks[0] = Track(0, 100, 50, 50, 1, 20, 0);
  b.tracks[1] = Track(200, 100, 50, 50, 2, 30, 1);
  b.count = 2;
  AcV1Object const d2[2] = {Det(0, 100, 50, 50), Det(400, 300, 50, 50)};
  b.Run(d2, 2, 2);
  ASSERT_EQ(b.count, 2u);
  EXPECT_EQ(b.created, 1u);
  EXPECT_EQ(b.matched, 1u);
  EXPECT_EQ(b.tracks[0].object.id, 100u);
  EXPECT_EQ(b.tracks[0].slot, 1);
  EXPECT_EQ(b.tracks[1].object.id, 1u);
}

TEST(TrkAssoc, AWorkAreaTooSmallChangesNothing) {
  Assoc a;
  a.tracks[0] = Track(100, 100, 100, 100, 7, 3, 0);
  a.count = 1;
  AcV1Object const d = Det(100, 100, 100, 100);
  a.count = acTrkV1ObjectAssocTrkDet(a.tracks, a.count, 10, &d, 1, kParams, kCropLimit, a.created, a.matched,
                                     a.nextId, a.work.data(), AcTrkV1AssocWorkSize(10) - 1);
  EXPECT_EQ(a.count, 1u);
  EXPECT_EQ(a.tracks[0].age, 3u);
  EXPECT_EQ(a.created + a.matched, 0u);
  // More detections than the capacity: only the first `capacity` are taken.
  Assoc b;
  AcV1Object many[12];
  for (uint32_t i = 0; i < 12; ++i) many[i] = Det(60.0f * i, 100, 50, 50);
  b.Run(many, 12, 10);
  EXPECT_EQ(b.count, 10u);
}

}  // namespace

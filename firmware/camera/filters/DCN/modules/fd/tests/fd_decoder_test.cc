// The face decoder on head outputs made by hand: one face worked through,
// the duplicate, count, sensitivity, field-of-view and tracking rules as
// tables of cases, and the shared records' helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera/fd/fw_detector_fd_decoder.h"
#include "capture.h"
#include "fd_heads.h"

namespace {

using namespace fd;
using fdtest::Cell;
using fdtest::Heads;

class FdDecoder : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    ASSERT_TRUE(Start(false, {0, 0, 0}));
  }
  bool Start(bool single, sCIspFwDetectorFdFov fov) {
    return decoder.start(FwDetectorFdDecoderConfig{}, tables.View(tables.pose1), tables.View(tables.pose0),
                         tables.View(tables.roll), tables.View(tables.z),
                         FwDetectorBuffer::Floats(scratch.data(), 1, static_cast<uint32_t>(scratch.size())), single,
                         fov);
  }
  bool Run(Heads& heads, uint64_t time = 0, eCIspFwDetectorFdSensitivity s = kSensitivityNormal) {
    std::memset(&results, 0xA5, sizeof results);
    threshold = -1.0f;
    FwDetectorBuffer const view = heads.View();
    return decoder.process(&view, time, s, results, threshold);
  }

  fdtest::BinTables tables;
  std::vector<float> scratch = std::vector<float>(FwDetectorFdDecoder::kScratchNeed / 4);
  FwDetectorFdDecoder decoder;
  sCIspFwDetectorFDResults results;
  float threshold = 0;
};

// Cell (2, 3): centre (3 x 30 + 15 + 1, 2 x 32 + 16 - 2) = (106, 78) in the
// 216 x 256 input; 1312 / 256 = 5.125 image pixels per input pixel, so the
// box is ((106 - 20) x 5.125, (78 - 24) x 5.125, 40 x 5.125, 48 x 5.125).
TEST_F(FdDecoder, OneFaceIsWorkedOutFromItsCell) {
  Heads heads;
  heads.Set(2, 3, {0.9f, 1.0f, -2.0f, 40.0f, 48.0f, 30, 20, 40, 10});
  ASSERT_TRUE(Run(heads, 1000));
  EXPECT_STREQ(results.decoderVersion, "2644325");
  EXPECT_STREQ(fwDetectorVersion(), "2644325");
  ASSERT_EQ(results.faceCount, 1u);
  EXPECT_EQ(results.validFaceCount, 1u);
  EXPECT_FLOAT_EQ(threshold, 0.5819100f);
  sCIspFwDetectorFace const& f = results.faces[0];
  EXPECT_NEAR(f.x, 440.75f, 1e-3);
  EXPECT_NEAR(f.y, 276.75f, 1e-3);
  EXPECT_NEAR(f.width, 205.0f, 1e-3);
  EXPECT_NEAR(f.height, 246.0f, 1e-3);
  EXPECT_NEAR(f.score, 0.9f, 1e-6);
  EXPECT_NEAR(f.pose[0], 22.5f, 1e-3);   // bin 30 of -127.5 + 5i
  EXPECT_NEAR(f.pose[1], -27.5f, 1e-3);  // bin 20
  EXPECT_NEAR(f.pose[2], 22.5f, 1e-3);   // roll bin 40 of -177.5 + 5i
  EXPECT_NEAR(f.z, 190.0f, 1e-3);        // bin 10 of -10 + 20i
  EXPECT_EQ(f.orientation, kOrientationUp);
  EXPECT_EQ(f.selected, 1);
  EXPECT_EQ(f.newTrack, 1);
  EXPECT_EQ(f.word76, 0u);
  EXPECT_TRUE(decoder.HasPrevious());
}

// Two faces of equal size (40 x 48 input pixels): one face when their
// centres lie within (w1 + w2) / 1.5 across and (h1 + h2) / 2 down.
TEST_F(FdDecoder, DuplicatesAreDroppedByTheirCentreDistances) {
  struct Case {
    float across, down;  // centre distances in widths and heights
    uint32_t faces;
  } const cases[] = {
      {1.3f, 0.0f, 1}, {1.4f, 0.0f, 2}, {0.0f, 0.9f, 1}, {0.0f, 1.1f, 2}, {1.3f, 0.9f, 1}, {1.4f, 0.9f, 2},
      {1.3f, 1.1f, 2},
  };
  for (Case const& c : cases) {
    Heads heads;
    heads.Set(2, 2, {0.95f, 0.0f, 0.0f, 40.0f, 48.0f});
    // The second cell one column right and one row down (30 and 32 pixels
    // apart before the box offsets).
    heads.Set(3, 3, {0.9f, c.across * 40.0f - 30.0f, c.down * 48.0f - 32.0f, 40.0f, 48.0f});
    ASSERT_TRUE(Run(heads));
    EXPECT_EQ(results.faceCount, c.faces) << c.across << " widths, " << c.down << " heights";
    EXPECT_NEAR(results.faces[0].score, 0.95f, 1e-6);
  }
}

TEST_F(FdDecoder, CountsOfFacesAndCandidatesAreBounded) {
  struct Case {
    uint32_t rows, cells, scoring;
    bool ok;
    uint32_t faces;
  } const cases[] = {
      {8, 7, 16, true, 16}, {8, 7, 17, true, 16}, {8, 7, 56, true, 16}, {9, 7, 57, false, 0}, {8, 7, 0, true, 0},
  };
  for (Case const& c : cases) {
    yomble::testing::Clear();
    Heads heads(c.rows, c.cells);
    for (uint32_t i = 0; i < c.scoring; ++i)
      heads.Set(i / c.cells, i % c.cells, {0.6f + 0.005f * static_cast<float>(i % 50), 0.0f, 0.0f, 10.0f, 10.0f});
    EXPECT_EQ(Run(heads), c.ok) << c.scoring;
    EXPECT_EQ(results.faceCount, c.faces) << c.scoring;
    bool const message = yomble::testing::Snapshot().find("FD decoder: too many candidates!\n") != std::string::npos;
    EXPECT_EQ(message, !c.ok);
    for (uint32_t i = 1; i < results.faceCount; ++i) EXPECT_GE(results.faces[i - 1].score, results.faces[i].score);
  }
}

TEST_F(FdDecoder, HighSensitivitySelectsAWeakFaceInItsSecondPass) {
  struct Case {
    eCIspFwDetectorFdSensitivity sensitivity;
    float score;
    uint32_t faces;
    bool selected;
    float threshold;
  } const cases[] = {
      {kSensitivityNormal, 0.4f, 0, false, -1.0f},     // not a candidate; the threshold is not written
      {kSensitivityHigh, 0.4f, 1, true, 0.35f},        // candidate, selected by the second pass
      {kSensitivityHigh, 0.3f, 0, false, -1.0f},
      {kSensitivityHigh, 0.7f, 1, true, 0.5819100f},   // the first pass selects it
      {static_cast<eCIspFwDetectorFdSensitivity>(2), 0.4f, 0, false, -1.0f},  // normal
  };
  for (Case const& c : cases) {
    Heads heads;
    heads.Set(4, 3, {c.score, 0.0f, 0.0f, 40.0f, 48.0f});
    ASSERT_TRUE(Run(heads, 0, c.sensitivity));
    EXPECT_EQ(results.faceCount, c.faces) << c.score;
    if (c.faces) {
      EXPECT_EQ(results.faces[0].selected, c.selected);
    }
    EXPECT_FLOAT_EQ(threshold, c.threshold) << c.score;
  }
}

TEST_F(FdDecoder, TheFieldOfViewSkipsFacesMostlyOutsideIt) {
  // Face A (score 0.95) at image x 0 ... 205; face B (0.9) far right.
  Heads heads;
  heads.Set(3, 0, {0.95f, 5.0f, 0.0f, 40.0f, 48.0f});
  heads.Set(3, 6, {0.9f, 0.0f, 0.0f, 40.0f, 48.0f});
  struct Case {
    sCIspFwDetectorFdFov fov;
    float subjectScore;
    uint32_t valid;
  } const cases[] = {
      {{552, 656, 0}, 0.95f, 2},     // no field of view: both valid
      {{552, 656, -5}, 0.95f, 2},
      {{950, 600, 250}, 0.9f, 1},    // A lies outside the circle: B is the subject
      {{552, 600, 2000}, 0.95f, 2},  // both inside
  };
  for (Case const& c : cases) {
    decoder.setFov(c.fov);
    ASSERT_TRUE(Run(heads));
    ASSERT_EQ(results.faceCount, 2u);
    EXPECT_EQ(results.validFaceCount, c.valid) << c.fov.radius;
    uint32_t const s = results.faces[0].selected ? 0 : 1;
    EXPECT_EQ(results.faces[s].selected, 1);
    EXPECT_NEAR(results.faces[s].score, c.subjectScore, 1e-6) << c.fov.radius;
  }
}

// The subject of a second frame continues the track when it comes within
// 600000 time units and overlaps the previous box; its z is then smoothed
// (0.5 x 210 + 0.5 x 190 = 200); otherwise the track restarts with fresh
// filters (z stays 210).
TEST_F(FdDecoder, TrackingContinuesWithin600000AndRestartsAfter) {
  struct Case {
    uint64_t first, second;
    float dx;  // the second frame's box moves
    uint8_t newTrack;
    float z;
  } const cases[] = {
      {1000, 601000, 0.0f, 0, 200.0f},
      {1000, 601001, 0.0f, 1, 210.0f},
      {5000, 4000, 0.0f, 1, 210.0f},     // time went back: a huge elapsed time
      {1000, 2000, 60.0f, 1, 210.0f},    // the box moved 1.5 widths away
  };
  for (Case const& c : cases) {
    ASSERT_TRUE(Start(false, {0, 0, 0}));
    Heads one;
    one.Set(3, 3, {0.9f, 0.0f, 0.0f, 40.0f, 48.0f, 30, 20, 40, 10});
    ASSERT_TRUE(Run(one, c.first));
    EXPECT_EQ(results.faces[0].newTrack, 1);
    Heads two;
    two.Set(3, 3, {0.9f, c.dx, 0.0f, 40.0f, 48.0f, 30, 20, 40, 11});
    ASSERT_TRUE(Run(two, c.second));
    EXPECT_EQ(results.faces[0].newTrack, c.newTrack) << c.second;
    EXPECT_NEAR(results.faces[0].z, c.z, 1e-3) << c.second;
  }
  // A frame with no candidate keeps the track; one whose faces are not
  // valid drops it.
  ASSERT_TRUE(Start(false, {0, 0, 0}));
  Heads face, none, invalid;
  face.Set(3, 3, {0.9f, 0.0f, 0.0f, 40.0f, 48.0f});
  invalid.Set(3, 3, {0.9f, 0.0f, 0.0f, -40.0f, 48.0f});
  ASSERT_TRUE(Run(face, 10));
  ASSERT_TRUE(Run(face, 15));
  sCIspFwDetectorFdPostProcCheckpoint before{}, after{};
  decoder.SaveCheckpoint(before);
  ASSERT_TRUE(Run(none, 20));
  EXPECT_EQ(results.faceCount, 0u);
  EXPECT_TRUE(decoder.HasPrevious());
  decoder.SaveCheckpoint(after);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the filters and the previous subject stay";
  EXPECT_EQ(after.filters[3].state, 2u);
  ASSERT_TRUE(Run(invalid, 30));
  EXPECT_EQ(results.faceCount, 1u);
  EXPECT_EQ(results.validFaceCount, 0u);
  EXPECT_FALSE(decoder.HasPrevious());
  // Single-frame mode: every subject is a new track, nothing is kept.
  ASSERT_TRUE(Start(true, {0, 0, 0}));
  ASSERT_TRUE(Run(face, 10));
  ASSERT_TRUE(Run(face, 11));
  EXPECT_EQ(results.faces[0].newTrack, 1);
  EXPECT_FALSE(decoder.HasPrevious());
}

TEST_F(FdDecoder, RollNearHalfTurnStaysNearHalfTurn) {
  FwDetectorDblExpTemporalDegreeAngleFilter f;
  EXPECT_FLOAT_EQ(f.filter(179.0f), 179.0f);
  float const second = f.filter(-179.0f);
  EXPECT_NEAR(std::fabs(second), 180.0f, 1e-3);
  EXPECT_GE(second, -180.0f);
  EXPECT_LT(second, 180.0f);
  // Through the decoder: roll bins 177.5 then -177.5 filter to -180
  // (the unwrapped level 180 wraps into [-180, 180)).
  Heads a, b;
  a.Set(3, 3, {0.9f, 0.0f, 0.0f, 40.0f, 48.0f, 30, 20, 71, 10});
  b.Set(3, 3, {0.9f, 0.0f, 0.0f, 40.0f, 48.0f, 30, 20, 0, 10});
  ASSERT_TRUE(Run(a, 0));
  EXPECT_NEAR(results.faces[0].pose[2], 177.5f, 1e-3);
  EXPECT_EQ(results.faces[0].orientation, kOrientationDown);
  ASSERT_TRUE(Run(b, 1));
  EXPECT_NEAR(results.faces[0].pose[2], -180.0f, 1e-3);
  // Orientations at their edges.
  struct O {
    float roll;
    uint32_t o;
  } const os[] = {{-45, 1}, {45, 1}, {45.01f, 2}, {135, 2}, {135.01f, 4}, {-45.01f, 3}, {-135, 3}, {-135.01f, 4}};
  for (O const& o : os) EXPECT_EQ(OrientationOfRoll(o.roll), o.o) << o.roll;
}

// Roll bins -177.5 and 177.5 with equal probability: their unit vectors
// sum to a vector pointing at 180 degrees exactly (the sines cancel), which
// the filter's range starting at -180 reports as -180.
TEST_F(FdDecoder, OppositeRollBinsGiveExactlyAHalfTurn) {
  ASSERT_TRUE(Start(true, {0, 0, 0}));  // single frame: the decoded roll as it is
  Heads heads;
  heads.Set(3, 3, {0.9f, 0.0f, 0.0f, 40.0f, 48.0f});
  float* v = &heads.Values()[(3 * 7 + 3) * Heads::kChannels];
  for (int i = 0; i < 72; ++i) v[110 + i] = 0.0f;
  v[110 + 0] = v[110 + 71] = 40.0f;
  ASSERT_TRUE(Run(heads));
  ASSERT_EQ(results.faceCount, 1u);
  EXPECT_NEAR(std::fabs(results.faces[0].pose[2]), 180.0f, 1e-4);
  EXPECT_EQ(results.faces[0].orientation, kOrientationDown);
  ASSERT_TRUE(Start(false, {0, 0, 0}));
  ASSERT_TRUE(Run(heads));
  EXPECT_NEAR(results.faces[0].pose[2], -180.0f, 1e-4);
}

// The angle filter's unwrapping and the smoothing's trend, sample by
// sample (alpha = beta = 0.5).
TEST_F(FdDecoder, TheTemporalFiltersSampleBySample) {
  struct Case {
    char const* what;
    bool angle;
    std::vector<float> samples;
    float out;
  } const cases[] = {
      // 185 lies more than 180 above the level 0: unwrapped to -175.
      {"just past a half turn above", true, {0.0f, 185.0f}, -87.5f},
      {"just past a half turn below", true, {0.0f, -185.0f}, 87.5f},
      // 545 = 185 + 360: fmod by 360 first, then the half turn.
      {"more than a turn above", true, {0.0f, 545.0f}, -87.5f},
      // 0, 10, 20, 30: levels 5, 15 then 0.5 x 30 + 0.5 x (15 + 7.5).
      {"trend", false, {0.0f, 10.0f, 20.0f, 30.0f}, 26.25f},
      {"trend of an angle", true, {0.0f, 10.0f, 20.0f, 30.0f}, 26.25f},
  };
  for (Case const& c : cases) {
    FwDetectorDblExpTemporalFilter plain;
    FwDetectorDblExpTemporalDegreeAngleFilter angle;
    float out = 0;
    for (float s : c.samples) out = c.angle ? angle.filter(s) : plain.filter(s);
    EXPECT_NEAR(out, c.out, 1e-4) << c.what;
  }
}

// A level a whole number of turns below the range's base (as a restored
// checkpoint may carry) wraps to the base, never to base + 360.
TEST_F(FdDecoder, TheAngleFilterOutputStaysBelowAHalfTurn) {
  struct Case {
    float level, sample, out;
  } const cases[] = {
      {-540.0f, 180.0f, -180.0f},  // unwrapped to -540: one turn below the base
      {-900.0f, -900.0f, -180.0f},
      {-541.0f, -541.0f, 179.0f},
      {540.0f, 540.0f, -180.0f},   // above the range: fmod from the base
  };
  for (Case const& c : cases) {
    FwDetectorDblExpTemporalDegreeAngleFilter f;
    f.Restore({2, c.level, 0.0f});
    float const out = f.filter(c.sample);
    EXPECT_FLOAT_EQ(out, c.out) << c.level;
    EXPECT_GE(out, -180.0f);
    EXPECT_LT(out, 180.0f);
  }
}

// The field of view keeps a face with at least half its box inside the
// circle: (0, 0, 100, 100) against a circle of radius 1000 whose edge
// crosses the box near x = 40 (about 40 % inside) or x = 60 (60 %).
TEST_F(FdDecoder, HalfTheBoxInsideTheFieldOfView) {
  struct Case {
    float centerX;
    bool valid;
  } const cases[] = {{-960.0f, false}, {-940.0f, true}};
  for (Case const& c : cases) {
    decoder.setFov({c.centerX, 50.0f, 1000.0f});
    sCIspFwDetectorFace f{};
    f.x = 0, f.y = 0, f.width = 100, f.height = 100, f.score = 0.9f;
    uint32_t valid = 9;
    EXPECT_EQ(decoder.selectFace(&f, 1, 0.5f, valid), c.valid ? 0u : 1u) << c.centerX;
    EXPECT_EQ(valid, c.valid ? 1u : 0u) << c.centerX;
  }
}

TEST_F(FdDecoder, SelectionRulesAtTheImageEdges) {
  struct Case {
    float x, y, w, h;
    bool valid;
  } const cases[] = {
      {1103, 10, 50, 50, false},  // at the last column
      {1102.5f, 10, 50, 50, true},
      {10, 1311, 50, 50, false},
      {-49, 10, 50, 50, true},    // its last column is column 0
      {-50, 10, 50, 50, false},
      {10, 10, 0, 50, false},
      {10, 10, 50, -1, false},
  };
  for (Case const& c : cases) {
    sCIspFwDetectorFace f{};
    f.x = c.x, f.y = c.y, f.width = c.w, f.height = c.h, f.score = 0.9f;
    uint32_t valid = 9;
    EXPECT_EQ(decoder.selectFace(&f, 1, 0.5f, valid), c.valid ? 0u : 1u) << c.x << "," << c.y;
    EXPECT_EQ(valid, c.valid ? 1u : 0u);
  }
  // A score below the threshold is not considered at all.
  sCIspFwDetectorFace f{};
  f.x = 10, f.y = 10, f.width = 50, f.height = 50, f.score = 0.4f;
  uint32_t valid = 9;
  EXPECT_EQ(decoder.selectFace(&f, 1, 0.5f, valid), 1u);
  EXPECT_EQ(valid, 0u);
}

TEST_F(FdDecoder, StartRefusesAScratchTooSmall) {
  FwDetectorFdDecoder d;
  std::vector<uint8_t> small(4767);
  FwDetectorBuffer const s{reinterpret_cast<uintptr_t>(small.data()), 1, 4767, 4767, kFormatU8, 1.0f, 0.0f};
  EXPECT_FALSE(d.start(FwDetectorFdDecoderConfig{}, tables.View(tables.pose1), tables.View(tables.pose0),
                       tables.View(tables.roll), tables.View(tables.z), s, false, {0, 0, 0}));
  EXPECT_NE(yomble::testing::Snapshot().find("scratchBuffer too small (4767 < 4768)!\n"), std::string::npos);
  // Bin counts beyond what a table holds are refused too.
  FwDetectorFdDecoderConfig wide;
  wide.rollBins = 73;
  EXPECT_FALSE(Start(false, {0, 0, 0}) && decoder.start(wide, tables.View(tables.pose1), tables.View(tables.pose0),
                                                        tables.View(tables.roll), tables.View(tables.z),
                                                        FwDetectorBuffer::Floats(scratch.data(), 1, 1192), false,
                                                        {0, 0, 0}));
}

TEST(FdRecords, RectangleAndDiscIntersections) {
  float const pi = 3.14159265f;
  struct Case {
    float x, y, w, h, cx, cy, r, area;
  } const cases[] = {
      {-1, -1, 2, 2, 0, 0, 10, 4},                 // the square inside the disc
      {-100, -100, 200, 200, 0, 0, 10, pi * 100},  // the disc inside the rectangle
      {0, -100, 100, 200, 0, 0, 10, pi * 50},      // the right half of the disc
      {0, 0, 100, 100, 0, 0, 10, pi * 25},         // one quadrant
      {20, 20, 5, 5, 0, 0, 10, 0},                 // apart
      {-5, -100, 10, 200, 0, 0, 5, pi * 25},       // a band as wide as the disc
  };
  for (Case const& c : cases)
    EXPECT_NEAR(fwDetectorRectCircleIntersectArea(c.x, c.y, c.w, c.h, c.cx, c.cy, c.r), c.area, 1e-3 * (c.area + 1))
        << c.x << "," << c.y << " " << c.w << "x" << c.h;
}

}  // namespace

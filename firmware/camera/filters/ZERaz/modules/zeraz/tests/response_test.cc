// The response-map functions: normalisation and the position prior, the
// loss threshold, peak to box, and the old-overlap removal, worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/zeraz/ac_trk_v1.h"

namespace {

using namespace zeraz;

struct Maps {
  AcTrkV1NodeConfig config;
  std::vector<float> map = std::vector<float>(23 * 23);
  std::vector<float> up = std::vector<float>(89 * 89);
  Maps() { AcTrkV1DefaultConfig(config); }
  BmBuffer Map() { return BmBuffer::Floats(map.data(), 23, 23); }
  BmBuffer Up() { return BmBuffer::Floats(up.data(), 89, 89); }
  BmBuffer Window() { return BmBuffer::Of(config.penaltyWindow, 23, 23, 23 * 4, 6); }
};

TEST(TrkResponse, TheBuiltInPenaltyWindowIsTheNormalisedHannWindow) {
  Maps m;
  double sum = 0;
  for (uint32_t i = 0; i < 23 * 23; ++i) sum += m.config.penaltyWindow[i];
  EXPECT_NEAR(sum, 1.0, 1e-5);
  EXPECT_NEAR(m.config.penaltyWindow[11 * 23 + 11], 1.0f / 121.0f, 1e-7);
  EXPECT_EQ(m.config.penaltyWindow[0], 0.0f);
  EXPECT_EQ(m.config.penaltyWindow[22 * 23 + 5], 0.0f);
  EXPECT_EQ(m.config.penaltyWindow[23 * 23], 0.0f);
}

TEST(TrkResponse, AFlatMapBecomesTheWindowAndLeavesTheBoxInPlace) {
  Maps m;
  std::fill(m.map.begin(), m.map.end(), 0.7f);
  BmBuffer map = m.Map();
  acTrkV1ScoreNormalizeApplyPenalty(map, m.Window(), 0, 0, 0.25f);
  for (uint32_t i = 0; i < 23 * 23; ++i) ASSERT_NEAR(m.map[i], 0.25f * m.config.penaltyWindow[i], 1e-9) << i;
  uint32_t row, col;
  float peak;
  AcTrkV1MapPeak(map, 0, 23, row, col, peak);
  EXPECT_EQ(row, 11u);
  EXPECT_EQ(col, 11u);
  // Upsampled around the peak (rows and columns round(9 x 89/23) = 35 to
  // round(13 x 89/23 + 1) = 51) the peak is the centre cell 44.
  BmBuffer up = m.Up();
  fd::bmBufferPartialResizeCHW(map, fd::kBmBufferResizeBicubic, 1, 35, 51, 35, 51, up);
  float x1, y1, x2, y2, spare = 0, searchWidth = 200;
  AcTrkV1PositionUpdateParams p = m.config.position;
  acTrkV1PositionUpdate(150, 120, 40, 60, 0, 0, p, up, x1, y1, x2, y2, spare, searchWidth);
  EXPECT_FLOAT_EQ(x1, 130.0f);
  EXPECT_FLOAT_EQ(y1, 90.0f);
  EXPECT_FLOAT_EQ(x2, 170.0f);
  EXPECT_FLOAT_EQ(y2, 150.0f);
  EXPECT_FLOAT_EQ(searchWidth, 200.0f);  // one scale, factor 1: unchanged
}

TEST(TrkResponse, NormalisationAndAShiftedWindow) {
  // 3 x 3 map 1..9: minus 1, divided by 36; the window shifted one column
  // and one row right and down (clamped at the edge).
  std::vector<float> map(9), win(9);
  for (uint32_t i = 0; i < 9; ++i) map[i] = static_cast<float>(i + 1), win[i] = static_cast<float>(10 * i);
  BmBuffer m = BmBuffer::Floats(map.data(), 3, 3);
  BmBuffer w = BmBuffer::Floats(win.data(), 3, 3);
  acTrkV1ScoreNormalizeApplyPenalty(m, w, 1, 1, 0.5f);
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t c = 0; c < 3; ++c) {
      uint32_t const wr = r == 0 ? 0 : r - 1, wc = c == 0 ? 0 : c - 1;
      EXPECT_NEAR(map[r * 3 + c], 0.5f * (r * 3 + c) / 36.0f + 0.5f * win[wr * 3 + wc], 1e-6) << r << c;
    }
}

// A map whose cells above its minimum sum to more than 1e-7, however
// little, is divided by that sum: one cell of 0.002 becomes 1.
TEST(TrkResponse, ASmallResponseIsNormalisedToOne) {
  Maps m;
  BmBuffer map = m.Map();
  BmBuffer const window = m.Window();
  m.map[3 * 23 + 4] = 0.002f;
  acTrkV1ScoreNormalizeApplyPenalty(map, window, 0, 0, 0.25f);
  EXPECT_NEAR(m.map[3 * 23 + 4], 0.75f + 0.25f * m.config.penaltyWindow[3 * 23 + 4], 1e-6);
  EXPECT_NEAR(m.map[0], 0.25f * m.config.penaltyWindow[0], 1e-9);
}

TEST(TrkResponse, LossThreshold) {
  Maps m;
  BmBuffer map = m.Map();
  float scratch[9];
  // A single peak among zeros: 0.56 x the peak.
  m.map[5 * 23 + 7] = 2.0f;
  EXPECT_FLOAT_EQ(acTrkV1ScoreKillThreshold(map, scratch, 9, 2.0f, 7, 5), 1.12f);
  // A corner peak repeats the border cells: 1 x4, 0.8 x2, 0.6 x2, 0.4 ->
  // 0.4 0.6 0.6 0.8 0.8 ..., the mean of the 2nd to 5th 0.7 (> 0.56).
  std::fill(m.map.begin(), m.map.end(), 0.0f);
  m.map[0] = 1.0f, m.map[1] = 0.8f, m.map[23] = 0.6f, m.map[24] = 0.4f;
  EXPECT_FLOAT_EQ(acTrkV1ScoreKillThreshold(map, scratch, 9, 1.0f, 0, 0), 0.7f);
}

TEST(TrkResponse, PeakToBoxAndTheScaleChoice) {
  Maps m;
  AcTrkV1PositionUpdateParams p = m.config.position;
  BmBuffer up = m.Up();
  // A peak 10 cells right of and 4 above the centre: 10 x 4/4 = 10 search
  // pixels, times 256 / 128 in the image.
  m.up[40 * 89 + 54] = 1.0f;
  float x1, y1, x2, y2, spare = 0, sw = 256;
  acTrkV1PositionUpdate(100, 100, 50, 50, 3, 2, p, up, x1, y1, x2, y2, spare, sw);
  EXPECT_FLOAT_EQ(x1, 20.0f + 3.0f + 75.0f);
  EXPECT_FLOAT_EQ(y1, -8.0f + 2.0f + 75.0f);
  EXPECT_FLOAT_EQ(x2 - x1, 50.0f);
  // Three scales of 29 rows each (factors 0.96, 1, 1.04, penalty 0.8).
  p.numScales = 3;
  p.scaleFactor[0] = 0.96f, p.scaleFactor[1] = 1.0f, p.scaleFactor[2] = 1.04f;
  std::vector<float> three(87 * 89, 0.0f);
  BmBuffer t = BmBuffer::Floats(three.data(), 87, 89);
  three[5 * 89 + 44] = 1.0f;        // scale 0: 0.8 weighted
  three[(29 + 14) * 89 + 44] = 0.9f;  // middle part: 0.9 wins
  sw = 128;
  acTrkV1PositionUpdate(100, 100, 100, 100, 0, 0, p, t, x1, y1, x2, y2, spare, sw);
  EXPECT_FLOAT_EQ(x2 - x1, 100.0f);
  three[5 * 89 + 44] = 1.2f;  // 0.96 weighted: scale 0, factor 0.96
  acTrkV1PositionUpdate(100, 100, 100, 100, 0, 0, p, t, x1, y1, x2, y2, spare, sw);
  EXPECT_NEAR(x2 - x1, 100.0f * (0.41f + 0.59f * 0.96f), 1e-4);
  EXPECT_NEAR(sw, 128.0f * (0.41f + 0.59f * 0.96f), 1e-4);
}

AcTrkV1Object Aged(float x, float y, float w, float h, uint32_t age, uint32_t id) {
  AcTrkV1Object t{};
  t.object.x = x, t.object.y = y, t.object.width = w, t.object.height = h;
  t.object.id = id;
  t.age = age;
  return t;
}

TEST(TrkResponse, OldOverlappingTracksGiveWay) {
  struct Case {
    char const* what;
    AcTrkV1Object a, b;
    uint32_t left;
    uint32_t firstId;
  } const cases[] = {
      {"same box: the younger stays", Aged(0, 0, 10, 10, 3, 1), Aged(0, 0, 10, 10, 1, 2), 1, 2},
      {"overlap exactly 0.5 stays", Aged(0, 0, 10, 10, 3, 1), Aged(5, 0, 10, 10, 1, 2), 2, 2},
      {"overlap 0.6 goes", Aged(0, 0, 10, 10, 3, 1), Aged(4, 0, 10, 10, 1, 2), 1, 2},
      {"touching edges stay", Aged(0, 0, 10, 10, 3, 1), Aged(10, 0, 10, 10, 1, 2), 2, 2},
      {"small inside large: overlap 1", Aged(0, 0, 100, 100, 1, 1), Aged(10, 10, 10, 10, 5, 2), 1, 1},
  };
  for (Case const& c : cases) {
    AcTrkV1Object t[2] = {c.a, c.b};
    EXPECT_EQ(acTrkV1ObjectRemoveOldOverlapObjects(t, 2, 0.5f), c.left) << c.what;
    EXPECT_EQ(t[0].object.id, c.firstId) << c.what;
  }
}

}  // namespace

// The white balance's face assist: skin tiles under a face on a grey card,
// their mapping to a white point, the white distribution it adds to the
// chroma histogram at a strength that moves 1/32 a frame, the colour
// matrix's skin desaturation and the gains of skin alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "awb_fixture.h"
#include "camera/awb_engine.h"

namespace {

using awbtest::ColourAt;
using awbtest::Meta;
using awbtest::Stats;

// The first row of the built-in skin-to-white table: the white point
// (4145, 4313) and the skin colour (5151, 5637) under it, in 1/256 bin.
constexpr double kWhiteX = 4145 / 256.0, kWhiteY = 4313 / 256.0;
constexpr double kSkinX = 5151 / 256.0, kSkinY = 5637 / 256.0;

// A grey card under the table's first light, 16 x 16 tiles of 256 x 192
// over a 4096 x 3072 window; a face whose inner box (a tenth in from each
// side) covers cells 5 to 7 both ways wholly (40 a frame each) and no other
// cell shows skin on those nine tiles.
class CameraAWBFace : public ::testing::Test {
 protected:
  CAWBAFEWendo e{"AWB00Dev", nullptr};
  Stats s{16, 16};
  sCIspFDProcDescr face{}, none{};
  sCIspFDProcFaceDescr boxes[1]{};

  void SetUp() override {
    awbtest::Configure(e);
    s.Header()->scaleX = s.Header()->scaleY = 1 << 16;
    s.Card(kWhiteX, kWhiteY);
    awbtest::sRGB const skin = ColourAt(kSkinX, kSkinY);
    for (unsigned r = 5; r <= 7; ++r)
      for (unsigned c = 5; c <= 7; ++c) s.Tile(16 * r + c, {skin.r, skin.y, skin.b});
    face.words[sCIspFDProcDescr::kCount] = 1, face.words[8] = 0;
    face.words[sCIspFDProcDescr::kWidth] = 4096, face.words[sCIspFDProcDescr::kHeight] = 3072;
    boxes[0].x = 1184, boxes[0].y = 888, boxes[0].width = 960, boxes[0].height = 720;
    ASSERT_EQ(e.SetStats(s.Header(), s.Size()), 0u);
  }
  // One frame of the card through the engine at 6,400 lux.
  void Frame(CAWBAFEWendo& engine) {
    ASSERT_EQ(engine.SetStats(s.Header(), s.Size()), 0u);
    sAWBFrameMeta const m = Meta(6400);
    engine.Process(&m);
  }
  static uint64_t Mass(uint32_t const* h) {
    uint64_t m = 0;
    for (unsigned i = 0; i < CAWBAFEWendo::kHistSize; ++i) m += h[i];
    return m;
  }
};

// A cell becomes skin at 193, so the first five frames of a face (40, 72,
// 104, 136, 168: it fades by 8 before the face adds 40) give no samples: the state word is 1 and the histogram is left
// as it is. From the fifth the nine skin tiles map to the table's white
// point; with a target of 0.49 the applied strength rises by exactly 1/32 a
// frame and holds at 15/32 (a target within 1/32 leaves it), and it stays
// frozen when the faces go while the fading cells still give samples.
TEST_F(CameraAWBFace, StrengthFollowsTheTargetByOneThirtySecondAFrame) {
  e.SetFaceData(&face, boxes);
  std::vector<uint32_t> hist(CAWBAFEWendo::kHistSize);
  for (int frame = 1; frame <= 5; ++frame) {
    std::fill(hist.begin(), hist.end(), 7u);
    e.ComputeSkinColor_fdProbApproach(hist.data());
    EXPECT_EQ(e.mFace.state, 1u) << frame;
    EXPECT_EQ(Mass(hist.data()), 7u * CAWBAFEWendo::kHistSize) << "fewer than two samples change nothing";
  }
  EXPECT_EQ(e.FaceTileProbability(6, 6), 168u);

  // The sixth frame: nine samples of one colour (no spread), on the table.
  std::fill(hist.begin(), hist.end(), 0u);
  unsigned const centre = CAWBAFEWendo::kBins * static_cast<unsigned>(kWhiteY) + static_cast<unsigned>(kWhiteX);
  hist[centre] = 1000;
  e.ComputeSkinColor_fdProbApproach(hist.data());
  auto const& st = e.FaceHistogramStats();
  ASSERT_EQ(e.mFace.state, 0u);
  EXPECT_EQ(st.samples, 9u);
  EXPECT_NEAR(st.meanSkin.x, kSkinX, 0.3);
  EXPECT_NEAR(st.meanSkin.y, kSkinY, 0.3);
  EXPECT_FLOAT_EQ(st.smoothSkin.x, st.meanSkin.x) << "no previous frame";
  EXPECT_LT(st.minDistance, 0.5f);
  // The rows near the skin colour weigh in: a white point about 4 bins
  // lower in x and 5 in y, near the row's own.
  EXPECT_NEAR(st.wp.x, kWhiteX, 1.0);
  EXPECT_NEAR(st.wp.y, kWhiteY, 1.5);
  EXPECT_LT(st.wp.x, st.meanSkin.x - 3);
  EXPECT_LT(st.wp.y, st.meanSkin.y - 4);
  EXPECT_FLOAT_EQ(st.spread, 0.0f);
  EXPECT_NEAR(st.factors[0], 0.7f + 0.3f / 8, 1e-5) << "nine samples";
  EXPECT_FLOAT_EQ(st.factors[1], 1.0f);
  EXPECT_FLOAT_EQ(st.factors[2], 1.0f);
  EXPECT_FLOAT_EQ(st.factors[3], 1.0f) << "the whole mass under the white distribution";
  EXPECT_EQ(st.histMass, 1000u);
  EXPECT_EQ(st.overlapMass, 1000u);
  ASSERT_GT(st.whiteMass, 0u);
  EXPECT_FLOAT_EQ(e.FaceHistogramStats().applied, 1.0f / 32);
  // The white distribution at 1/32 is added to the histogram.
  EXPECT_NEAR(static_cast<double>(Mass(hist.data())), 1000 + st.whiteMass / 32.0, 1024);

  // The mass that makes the target 0.49 from here on.
  double const f = st.factors[0] * st.factors[1] * st.factors[2];
  uint32_t const mass = static_cast<uint32_t>(0.49 * st.whiteMass / f);
  auto frame = [&] {
    std::fill(hist.begin(), hist.end(), 0u);
    hist[centre] = mass;
    e.ComputeSkinColor_fdProbApproach(hist.data());
  };
  for (int k = 2; k <= 15; ++k) {
    frame();
    EXPECT_NEAR(e.FaceHistogramStats().target, 0.49f, 0.001f);
    EXPECT_FLOAT_EQ(e.FaceHistogramStats().applied, k / 32.0f) << k;
  }
  for (int k = 0; k < 5; ++k) {
    frame();
    EXPECT_FLOAT_EQ(e.FaceHistogramStats().applied, 15 / 32.0f) << "holds inside the band";
  }
  EXPECT_FLOAT_EQ(e.mFace.confidence, 15 / 32.0f);

  // The faces go with the cells at 40 x 25 (255 at most): the samples stay
  // while the cells fade, and the strength is frozen, whatever the target.
  EXPECT_EQ(e.FaceTileProbability(6, 6), 255u);
  e.SetFaceData(&none, nullptr);
  for (int k = 0; k < 3; ++k) {
    std::fill(hist.begin(), hist.end(), 0u);
    hist[centre] = 100 * mass;
    e.ComputeSkinColor_fdProbApproach(hist.data());
    EXPECT_EQ(e.mFace.state, 0u);
    EXPECT_EQ(e.FaceUpdateCount(), 0u);
    EXPECT_FLOAT_EQ(e.FaceHistogramStats().applied, 15 / 32.0f);
  }
  // Once no cell is skin the result ends and the strength is cleared.
  for (int k = 0; k < 5; ++k) e.ComputeSkinColor_fdProbApproach(hist.data());
  EXPECT_EQ(e.mFace.state, 1u);
  EXPECT_FLOAT_EQ(e.FaceHistogramStats().applied, 0.0f);
  EXPECT_FLOAT_EQ(e.mFace.confidence, 0.0f);
}

// The grid of 256 x 192 cells: a face adds round(covered fraction x 40)
// to each cell its inner box covers only when its area is more than a
// quarter of the primary face's (one of exactly a quarter adds nothing);
// without faces every cell fades by 8 a frame, so a cell at 200 gives no
// skin sample after one frame (192) and is empty after 25.
TEST_F(CameraAWBFace, TheGridGrowsByCoveredFractionAndFadesByEight) {
  sCIspFDProcFaceDescr three[3]{};
  three[0] = boxes[0];  // 960 x 720, the primary face
  // 480 x 400 (0.28 of the primary): the inner box 2560..2944 by
  // 1920..2240 covers cell (10, 10) wholly, (10, 11) half, (11, 10) two
  // thirds and (11, 11) a third.
  three[1].x = 2512, three[1].y = 1880, three[1].width = 480, three[1].height = 400;
  // 480 x 360, exactly a quarter: its inner box would cover (2, 2) wholly.
  three[2].x = 464, three[2].y = 348, three[2].width = 480, three[2].height = 360;
  sCIspFDProcDescr d = face;
  d.words[sCIspFDProcDescr::kCount] = 3;
  e.SetFaceData(&d, three);
  std::vector<uint32_t> hist(CAWBAFEWendo::kHistSize, 7u);
  e.ComputeSkinColor_fdProbApproach(hist.data());
  struct Cell {
    unsigned r, c, want;
  } const cells[] = {{6, 6, 40}, {10, 10, 40}, {10, 11, 20}, {11, 10, 27}, {11, 11, 13},
                     {12, 12, 0}, {2, 2, 0},   {3, 3, 0},   {4, 6, 0}};
  for (Cell const& c : cells) EXPECT_EQ(e.FaceTileProbability(c.r, c.c), c.want) << c.r << "," << c.c;

  // The primary face alone up to 200 on its cells (40, 72, ..., 200).
  e.SetFaceData(&face, boxes);
  for (int frame = 2; frame <= 6; ++frame) e.ComputeSkinColor_fdProbApproach(hist.data());
  ASSERT_EQ(e.FaceTileProbability(6, 6), 200u);
  ASSERT_EQ(e.mFace.state, 0u);
  e.SetFaceData(&none, nullptr);
  std::fill(hist.begin(), hist.end(), 7u);
  e.ComputeSkinColor_fdProbApproach(hist.data());
  EXPECT_EQ(e.FaceTileProbability(6, 6), 192u);
  EXPECT_EQ(e.mFace.state, 1u) << "192 is no longer skin";
  EXPECT_EQ(Mass(hist.data()), 7u * CAWBAFEWendo::kHistSize);
  for (int frame = 2; frame <= 24; ++frame) e.ComputeSkinColor_fdProbApproach(hist.data());
  EXPECT_EQ(e.FaceTileProbability(6, 6), 8u);
  e.ComputeSkinColor_fdProbApproach(hist.data());
  EXPECT_EQ(e.FaceTileProbability(6, 6), 0u);
  EXPECT_EQ(e.FaceTileProbability(10, 10), 0u) << "fades without a face as well";
}

// The grid lies over the window the tiles cover (origin 64, 32, size 320
// x 240: cells of 20 x 15). A face of 50 x 30 from (89, 44) has its inner
// box at 30..70 by 15..39 of the window: columns 1.5-3.5 of row 1 and six
// tenths of row 2. One from (49, 257), 10 pixels left of the window and
// running below it, covers columns 0-1.5 of eight tenths of the last row.
// Each cell gains round(covered fraction x 40).
TEST_F(CameraAWBFace, AFaceIsWeighedOnTheWindowTheTilesCover) {
  struct Cell {
    unsigned r, c;
    uint8_t want;
  };
  struct Case {
    int32_t x, y;
    std::vector<Cell> cells;
  } const cases[] = {
      {89, 44, {{1, 1, 20}, {1, 2, 40}, {1, 3, 20}, {2, 1, 12}, {2, 2, 24}, {2, 3, 12}}},
      {49, 257, {{15, 0, 32}, {15, 1, 16}}},
  };
  for (Case const& c : cases) {
    CAWBAFEWendo d("AWB00Dev", nullptr);
    s.Window(64, 32, 320, 240);
    ASSERT_EQ(d.SetStats(s.Header(), s.Size()), 0u);
    sCIspFDProcFaceDescr one{};
    one.x = c.x, one.y = c.y, one.width = 50, one.height = 30;
    d.SetFaceData(&face, &one);
    std::vector<uint32_t> hist(CAWBAFEWendo::kHistSize, 7u);
    d.ComputeSkinColor_fdProbApproach(hist.data());
    uint8_t want[16][16] = {};
    for (Cell const& w : c.cells) want[w.r][w.c] = w.want;
    for (unsigned r = 0; r < 16; ++r)
      for (unsigned col = 0; col < 16; ++col)
        EXPECT_EQ(d.FaceTileProbability(r, col), want[r][col]) << c.x << ": " << r << "," << col;
  }
}

// A skin colour more than 3 bins in x from every row's skin point finds no
// row near it (state 2 inside the mapping): the mapping by distance to
// every row takes over, and with every row beyond 6 bins each weighs the
// same, so the white point is the mean of the table's white points.
TEST_F(CameraAWBFace, SkinFarFromTheTableMapsByDistanceToEveryRow) {
  awbtest::sRGB const skin = ColourAt(29, 29);
  for (unsigned r = 5; r <= 7; ++r)
    for (unsigned c = 5; c <= 7; ++c) s.Tile(16 * r + c, {skin.r, skin.y, skin.b});
  e.SetFaceData(&face, boxes);
  std::vector<uint32_t> hist(CAWBAFEWendo::kHistSize, 1);
  for (int frame = 0; frame < 6; ++frame) e.ComputeSkinColor_fdProbApproach(hist.data());
  auto const& st = e.FaceHistogramStats();
  ASSERT_EQ(e.mFace.state, 0u);
  EXPECT_GT(st.minDistance, 6.0f);
  double mx = 0, my = 0;
  for (auto const& row : kAWBSkinToWhiteDefault) mx += row[0], my += row[1];
  EXPECT_NEAR(st.wp.x, mx / 106 / 256, 1e-3);
  EXPECT_NEAR(st.wp.y, my / 106 / 256, 1e-3);
}

// Through the engine's frame on the 2D-histogram scheme at 6,400 lux with
// skin desaturation at full strength: a face on the card lowers the colour
// matrix's skin desaturation factor once the assist has a result (the
// smoothed 0.75 x new + 0.25 x old), the host sees the state word 0 at +118
// and the strength at +120 of its section, the primary face at +124, and a
// less saturated matrix; without a face the factor stays exactly 1.0 and
// the matrix is that of a channel without skin desaturation.
TEST_F(CameraAWBFace, AFaceOnTheCardDesaturatesTheColourMatrix) {
  struct Run {
    float factor;
    int32_t ccm[9];
    sCIspMetaDataSharedAWB shared;
  };
  auto run = [&](bool withFace, bool desat) {
    CAWBAFEWendo d("AWB00Dev", nullptr);
    awbtest::StartHistogramScheme(d);
    d.SetFDAWBEnable(true);
    d.SetCCMDesatForSkinEnable(desat, 256);
    if (withFace) d.SetFaceData(&face, boxes);
    Run out{};
    for (int frame = 0; frame < 40; ++frame) Frame(d);
    out.factor = d.mCCMDesatForSkin;
    d.GetCCM(out.ccm);
    sAWBMetaData rec{};
    d.GetMetaData(&rec, &out.shared);
    return out;
  };
  Run const face = run(true, true), plain = run(false, true), off = run(false, false);
  EXPECT_EQ(plain.factor, 1.0f);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(plain.ccm[i], off.ccm[i]) << i;
  EXPECT_EQ(plain.shared.U16(118), 1u);
  EXPECT_EQ(plain.shared.U32(120), 0u);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(plain.shared.U32(124 + 4 * i), 0u);

  EXPECT_LT(face.factor, 0.9f);
  EXPECT_GT(face.factor, 0.0f);
  EXPECT_EQ(face.shared.U16(118), 0u);
  EXPECT_GT(face.shared.U32(120), 0u);
  EXPECT_LE(face.shared.U32(120), 256u);
  EXPECT_EQ(face.shared.U32(124), 1184u);
  EXPECT_EQ(face.shared.U32(128), 888u);
  EXPECT_EQ(face.shared.U32(132), 960u);
  EXPECT_EQ(face.shared.U32(136), 720u);
  // A weaker matrix: its diagonal nearer 4096 (each row still sums to
  // about 4096).
  double faceOff = 0, plainOff = 0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (r != c) faceOff += std::abs(face.ccm[3 * r + c]), plainOff += std::abs(plain.ccm[3 * r + c]);
  EXPECT_LT(faceOff, plainOff);
  for (int r = 0; r < 3; ++r)
    EXPECT_NEAR(face.ccm[3 * r] + face.ccm[3 * r + 1] + face.ccm[3 * r + 2], 4096, 3) << r;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(face.shared.U16(24 + 2 * i), static_cast<uint16_t>(face.ccm[i])) << i;
}

// A face whose skin maps to a white point above the card's in x pulls the
// estimate toward it: the face blend (+548, x 256 of the host section)
// rises from 0, and the white point after every step (+550, +552) moves
// toward the face's; a plain card reads 0 there.
TEST_F(CameraAWBFace, AFaceWarmerThanTheCardPullsTheWhitePoint) {
  auto run = [&](bool withFace) {
    Stats card(16, 16);
    card.Header()->scaleX = card.Header()->scaleY = 1 << 16;
    card.Card(kWhiteX - 3, kWhiteY);
    awbtest::sRGB const skin = ColourAt(kSkinX, kSkinY);
    for (unsigned r = 5; r <= 7; ++r)
      for (unsigned c = 5; c <= 7; ++c) card.Tile(16 * r + c, {skin.r, skin.y, skin.b});
    CAWBAFEWendo d("AWB00Dev", nullptr);
    awbtest::StartHistogramScheme(d);
    d.SetFDAWBEnable(true);
    if (withFace) d.SetFaceData(&face, boxes);
    for (int frame = 0; frame < 30; ++frame) {
      EXPECT_EQ(d.SetStats(card.Header(), card.Size()), 0u);
      sAWBFrameMeta const m = Meta(6400);
      d.Process(&m);
    }
    sCIspMetaDataSharedAWB shared{};
    sAWBMetaData rec{};
    d.GetMetaData(&rec, &shared);
    EXPECT_EQ(shared.U16(548), static_cast<uint16_t>(d.mInternalParams.faceBlend * 256));
    EXPECT_EQ(shared.U16(550), static_cast<uint16_t>(d.mInternalParams.result[0] * 256));
    return shared;
  };
  sCIspMetaDataSharedAWB const face = run(true), plain = run(false);
  EXPECT_EQ(plain.U16(548), 0u);
  EXPECT_GT(face.U16(548), 0u);
  EXPECT_GT(face.U16(550), plain.U16(550)) << "toward the face's white point in x";
}

// Turning the face assist off ends its result: the colour matrix's factor
// returns toward 1.0 instead of following a face no longer looked for, and
// does so on a settled card whose white point no longer moves.
TEST_F(CameraAWBFace, TurningTheAssistOffEndsTheFaceResult) {
  awbtest::StartHistogramScheme(e);
  e.SetFDAWBEnable(true);
  e.SetCCMDesatForSkinEnable(true, 256);
  e.SetFaceData(&face, boxes);
  auto frame = [&] { Frame(e); };
  for (int k = 0; k < 40; ++k) frame();
  ASSERT_EQ(e.mFace.state, 0u);
  float const desat = e.mCCMDesatForSkin;
  ASSERT_LT(desat, 0.9f) << e.FaceHistogramStats().applied;
  e.SetFDAWBEnable(false);
  for (int k = 0; k < 20; ++k) frame();
  EXPECT_EQ(e.mFace.state, 1u);
  EXPECT_NEAR(e.mCCMDesatForSkin, 1.0f, 1e-6);
}

// The gains of skin alone (spatial colour matrix on), once settled: the
// blend factor rises by 3 / fps a frame while the face result lasts (to 1
// in a third of a second) and falls as fast once it ends; the skin gains
// stay within 2048..65535 and G is 4096.
TEST_F(CameraAWBFace, SkinOnlyGainsBlendInOverAThirdOfASecond) {
  awbtest::StartHistogramScheme(e);
  e.SetFDAWBEnable(true);
  e.SetSpatialCCMEnable(true);
  e.SetFaceData(&face, boxes);
  auto frame = [&] { Frame(e); };
  for (int k = 0; k < 18; ++k) frame();
  ASSERT_EQ(e.mFace.state, 0u);
  float const start = e.SkinGainBlend();
  frame();
  EXPECT_NEAR(e.SkinGainBlend() - start, 0.1f, 1e-5) << "768 / 7680 a frame at 30 fps";
  for (int k = 0; k < 12; ++k) frame();
  EXPECT_FLOAT_EQ(e.SkinGainBlend(), 1.0f);
  EXPECT_EQ(e.mSkinWBGain[1], 4096u);
  for (unsigned c : {0u, 2u}) {
    EXPECT_GE(e.mSkinWBGain[c], 2048u);
    EXPECT_LE(e.mSkinWBGain[c], 65535u);
  }
  // No face result: the blend falls back by the same step.
  e.SetFDAWBEnable(false);
  frame();
  EXPECT_NEAR(e.SkinGainBlend(), 0.9f, 1e-5);
}

}  // namespace

namespace {

// The skin-to-white table a new engine starts with (command 57 replaces it
// whole): its first rows as tuned.
TEST(CameraAWBFaceTable, TheBuiltInSkinToWhiteTableStartsWithItsTunedRows) {
  CAWBAFEWendo e("AWB00Dev", nullptr);
  uint16_t const first[4][4] = {
      {4145, 4313, 5151, 5637}, {4007, 4310, 5006, 5617}, {3879, 4304, 4877, 5602}, {3740, 4277, 4763, 5594}};
  uint16_t table[106][4];
  std::memcpy(table, e.SkinToWhiteLut(), sizeof table);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(table[r][c], first[r][c]) << r << "," << c;
}

}  // namespace

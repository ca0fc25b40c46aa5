// Probing pattern detection on a synthetic spot database and IR / DX / DY
// images worked by hand: spots on a grid, a disparity of 50 pixels that the
// calibration maps to a depth of 500, lit spots as bright blocks.
#include "pde/probing_pattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned kSpr = 20, kIrW = 240, kIrH = 1120, kMapW = 128, kMapH = 560;

template <typename T>
void Put(std::vector<uint8_t>& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// One block of kind 0 with one list of 108 rows of 20 spots; columns 10-19
// are the probing columns of type 0, at x = 20 + 16 c, y = 20 + 10 r.
std::vector<uint8_t> SpotDb(uint32_t selector, unsigned spr = kSpr, unsigned version = 1, unsigned lists = 1) {
  size_t const n = 108 * spr;
  std::vector<uint8_t> db(9 + 5 + lists * (2 + 6 * n), 0);
  Put<uint32_t>(db, 0, version);
  Put<uint32_t>(db, 4, selector);
  db[8] = 1;
  Put<uint32_t>(db, 9, 0);
  db[13] = uint8_t(lists);
  size_t at = 14;
  for (unsigned l = 0; l < lists; ++l) {
    Put<uint16_t>(db, at, uint16_t(n));
    at += 2;
    for (size_t k = 0; k < n; ++k, at += 6) {
      unsigned const col = unsigned(k % spr), row = unsigned(k / spr);
      bool const probing = col >= 10 && col < 20;
      Put<uint16_t>(db, at, probing ? uint16_t((20 + 16 * (col - 10)) * 32) : uint16_t(0xFFFF));
      Put<uint16_t>(db, at + 2, uint16_t((20 + 10 * row) * 32));
    }
  }
  return db;
}

std::vector<uint8_t> Calibration() {
  std::vector<uint8_t> c(13128, 0);
  Put<double>(c, 0x20, 500.0);    // camera-1 focal length
  Put<double>(c, 0x2228, 1.0);    // camera-0 pitch
  Put<double>(c, 0x2230, 500.0);  // camera-0 focal length
  Put<double>(c, 0x21E0, 500.0);  // reference plane distance
  Put<double>(c, 0x21F8, 1.0);    // its normal (0, 0, 1)
  for (int k : {0, 4, 8}) Put<double>(c, 0x32D0 + 8 * k, 1.0);
  Put<double>(c, 0x3318, 50.0);  // baseline
  return c;
}

struct Images {
  explicit Images(unsigned irWidth = kIrW) : w(irWidth) {}
  unsigned w;
  std::vector<uint16_t> ir = std::vector<uint16_t>(w * kIrH, 2400);
  std::vector<uint16_t> dx = std::vector<uint16_t>(kMapW * kMapH, 1616);  // 50.5 -> 50 pixels
  std::vector<uint16_t> dy = std::vector<uint16_t>(kMapW * kMapH, 16);    // 0.5 -> 0
  // Column c of the probing columns lit at `level` (a 7 x 7 block at the
  // displaced spot of every row).
  void Light(unsigned c, uint16_t level) {
    for (unsigned r = 0; r < 108; ++r) {
      long const px = 70 + 16 * long(c), py = 20 + 10 * long(r);
      for (long y = py - 3; y <= py + 3; ++y)
        for (long x = px - 3; x <= px + 3; ++x) ir[size_t(y) * w + size_t(x)] = level;
    }
  }
  // The columns of a code-book row lit, the others at `dark`.
  void Pattern(unsigned type, unsigned row, uint16_t lit, uint16_t dark = 2400) {
    uint32_t const code = ProbingPatternDetectionImpl::CodeValue(type, row);
    for (unsigned c = 0; c < 10; ++c) Light(c, (code >> (9 - c) & 1) ? lit : dark);
  }
  Image Ir() { return {reinterpret_cast<uintptr_t>(ir.data()), w, kIrH, w * 2}; }
  Image Dx() { return {reinterpret_cast<uintptr_t>(dx.data()), kMapW, kMapH, kMapW * 2}; }
  Image Dy() { return {reinterpret_cast<uintptr_t>(dy.data()), kMapW, kMapH, kMapW * 2}; }
};

PCEDepthConfig Config() {
  PCEDepthConfig c{};
  pde::SetField<double>(c, pde::cfg::kScale, 1.0);
  return c;
}

uint32_t Selector() {
  return ProbingPatternDetectionImpl::CodeValue(0, 0) | ProbingPatternDetectionImpl::CodeValue(1, 0) << 10;
}

struct Detector {
  ProbingPatternDetection ppd;
  std::vector<uint8_t> db = SpotDb(Selector());
  std::vector<uint8_t> cal = Calibration();
  PCEDepthConfig config = Config();
  Detector() {
    EXPECT_TRUE(ppd.setSpotDB(db.data(), uint32_t(db.size())));
    EXPECT_TRUE(ppd.setPceCalib(cal.data(), uint32_t(cal.size())));
  }
  int Run(Images& img, uint32_t pattern = 0, uint32_t ref = 0, uint32_t probing = 0) {
    int result = 12345;
    FaceRoi face{};
    ppd.detect(img.Ir(), &config, pattern, ref, probing, img.Dx(), img.Dy(), face, &result);
    return result;
  }
};

TEST(ProbingPattern, Scores) {
  struct Case {
    double v, score;
  } const cases[] = {{0.49, 0.0},  {0.5, -3.4},  {0.9199, -3.4},   {0.92, -3.5170709376368943},
                     {1.0413, 0.5}, {2.5, 7.42}, {2.5001, 8.0}, {9.0, 8.0}};
  for (Case const& c : cases) EXPECT_NEAR(ProbingPatternDetectionImpl::Score(c.v), c.score, 1e-12) << c.v;
  double const v[] = {5, 1, 4, 2, 3};
  EXPECT_EQ(ProbingPatternDetectionImpl::ComputeMedian(v, 5, -1), 3.0);
  EXPECT_EQ(ProbingPatternDetectionImpl::ComputeMedian(v, 4, -1), 3.0);  // 1, 2, 4, 5
  EXPECT_EQ(ProbingPatternDetectionImpl::ComputeMedian(v, 5, 0), 1.0);
  EXPECT_EQ(ProbingPatternDetectionImpl::ComputeMedian(v, 5, 2), 2.5);
}

TEST(ProbingPattern, DetectedWeakAndMissed) {
  Detector d;
  Images lit;
  lit.Pattern(0, 0, 16 * 400);
  EXPECT_EQ(d.Run(lit), ppd::kDetected);
  Images weak;
  weak.Pattern(0, 0, 16 * 145, 16 * 100);
  EXPECT_EQ(d.Run(weak), ppd::kTooWeak);
  Images other;
  other.Pattern(0, 1, 16 * 400);  // another row's code word
  EXPECT_EQ(d.Run(other), ppd::kNoCodeWord);
  Images flat;  // every column alike: no row correlates best alone
  flat.ir.assign(flat.ir.size(), 0);
  EXPECT_EQ(d.Run(flat), ppd::kNoCodeWord);
  EXPECT_EQ(d.ppd.Impl()->HistoryCount(0), 4u);
  Images unmapped;  // no disparity sample below the valid limit: no spot takes part
  unmapped.Pattern(0, 0, 16 * 400);
  unmapped.dx.assign(unmapped.dx.size(), 0xFFFF);
  EXPECT_EQ(d.Run(unmapped), ppd::kNoCodeWord);
  EXPECT_EQ(d.ppd.Impl()->HistoryCount(0), 4u);  // nothing recorded
}

// A spot whose background ring and kernel would reach past the image's
// border is left out (-2): the last column's displaced spots sit at x 214,
// so their reach ends at 220. A 221-pixel image holds it and the pattern is
// found; in a 220-pixel one the column has no value and nothing is found.
TEST(ProbingPattern, SpotsWhoseRingLeavesTheImageAreLeftOut) {
  struct Case {
    unsigned width;
    int result;
  };
  for (Case const c : {Case{221, ppd::kDetected}, Case{220, ppd::kNoCodeWord}, Case{218, ppd::kNoCodeWord}}) {
    Detector d;
    Images narrow(c.width);
    narrow.Pattern(0, 0, 16 * 400);
    EXPECT_EQ(d.Run(narrow), c.result) << c.width;
  }
}

// The results as the host reads them in the depth metadata.
TEST(ProbingPattern, ResultCodes) {
  Detector d;
  Images lit;
  lit.Pattern(0, 0, 16 * 400);
  EXPECT_EQ(d.Run(lit), 0);
  Images weak;
  weak.Pattern(0, 0, 16 * 145, 16 * 100);
  EXPECT_EQ(d.Run(weak), 11);
  Images other;
  other.Pattern(0, 1, 16 * 400);
  EXPECT_EQ(d.Run(other), 10);
  EXPECT_EQ(d.Run(lit, 0, 1), -1);
  EXPECT_EQ(d.Run(lit, 4), 999);
}

// Without a configuration, pattern types 0 and 1 take scale 0.8 and a
// horizontal offset of -60: a DX of 100.1875 pixels there displaces every
// spot by 49.6 pixels, onto the pixel that 50.5 at scale 1 reaches, to the
// same column sums.
// (Lit spots of 3 x 3 only, so that a pixel off changes every window.)
void SmallSpots(Images& img, uint16_t level) {
  uint32_t const code = ProbingPatternDetectionImpl::CodeValue(0, 0);
  for (unsigned c = 0; c < 10; ++c) {
    if (!((code >> (9 - c)) & 1)) continue;
    for (unsigned r = 0; r < 108; ++r) {
      long const px = 70 + 16 * long(c), py = 20 + 10 * long(r);
      for (long y = py - 1; y <= py + 1; ++y)
        for (long x = px - 1; x <= px + 1; ++x) img.ir[size_t(y) * img.w + size_t(x)] = level;
    }
  }
}

TEST(ProbingPattern, TheDefaultScaleAndOffsetOfTypesZeroAndOne) {
  Detector withConfig;
  Images a;
  SmallSpots(a, 5000);
  ASSERT_EQ(withConfig.Run(a), ppd::kDetected);
  Detector none;
  Images b;
  SmallSpots(b, 5000);
  b.dx.assign(b.dx.size(), uint16_t(3206));  // 100.1875 pixels
  int result = 12345;
  none.ppd.detect(b.Ir(), nullptr, 0, 0, 0, b.Dx(), b.Dy(), FaceRoi{}, &result);
  EXPECT_EQ(result, ppd::kDetected);
  for (unsigned c = 0; c < ppd::kColumns; ++c)
    EXPECT_DOUBLE_EQ(none.ppd.Impl()->ColumnSum(c), withConfig.ppd.Impl()->ColumnSum(c)) << c;
}

// The dead column is the first lit one whose average is below the mean of
// the fifth and sixth smallest averages (here 6 and 6.2: column 1 at 6).
TEST(ProbingPattern, TheDeadEmittersMedian) {
  ProbingPatternDetectionImpl p;
  auto db = SpotDb(Selector());
  ASSERT_TRUE(p.setSpotDB(db.data(), uint32_t(db.size())));
  // Code "+++--+-+--": lit columns 0, 1, 2, 5, 7.
  double const sums[10] = {8, 6, 9, 1, 2, 10, 3, 11, 3.5, 6.2};
  for (int k = 0; k < 50; ++k) {
    p.SetColumnSums(sums, 0);
    p.Decide(0);
  }
  if (p.DeadColumn(0) == 255) {
    EXPECT_TRUE(p.tryDetectDeadEmitter(0));
  }
  EXPECT_EQ(p.DeadColumn(0), 1u);
}

TEST(ProbingPattern, RefusedInputs) {
  Detector d;
  Images img;
  img.Pattern(0, 0, 16 * 400);
  EXPECT_EQ(d.Run(img, 0, 1), ppd::kNoDatabase);  // index not below L
  EXPECT_EQ(d.Run(img, 4), ppd::kBadType);
  EXPECT_EQ(d.Run(img, 0, 0, 2), ppd::kBadType);
  EXPECT_EQ(d.Run(img, 1), ppd::kNoDatabase);  // no list of kind 1
  ProbingPatternDetection none;
  int result = 0;
  none.detect(img.Ir(), nullptr, 0, 0, 0, img.Dx(), img.Dy(), FaceRoi{}, &result);
  EXPECT_EQ(result, ppd::kNoDatabase);
  // Depth outside 100-850: a disparity of 10 pixels gives 2500.
  Images far;
  far.Pattern(0, 0, 16 * 400);
  far.dx.assign(far.dx.size(), uint16_t((10 + 0.5) * 32));
  EXPECT_EQ(d.Run(far), ppd::kNoCodeWord);
}

// A database of `blocks` blocks (kinds 0, 1, 2, 3, 0, ...), each with one
// list of the grid above.
std::vector<uint8_t> Blocks(unsigned blocks) {
  std::vector<uint8_t> one = SpotDb(Selector());
  std::vector<uint8_t> db(one.begin(), one.begin() + 9);
  db[8] = uint8_t(blocks);
  for (unsigned b = 0; b < blocks; ++b) {
    size_t const at = db.size();
    db.insert(db.end(), one.begin() + 9, one.end());
    Put<uint32_t>(db, at, b % 4);
  }
  return db;
}

// The code words as the host writes them: type 0 row 0 "+++--+-+--" is
// 0x394, type 1 row 0 "++--+-+-+-" is 0x32A.
TEST(ProbingPattern, CodeWordsAndListLimit) {
  EXPECT_EQ(ProbingPatternDetectionImpl::CodeValue(0, 0), 0x394u);
  EXPECT_EQ(ProbingPatternDetectionImpl::CodeValue(1, 0), 0x32Au);
  {
    ProbingPatternDetection ppd;
    std::vector<uint8_t> db = SpotDb(0x394u | 0x32Au << 10);
    EXPECT_TRUE(ppd.setSpotDB(db.data(), uint32_t(db.size())));
  }
  // At most 27 lists a block.
  for (unsigned lists : {27u, 28u}) {
    ProbingPatternDetection ppd;
    std::vector<uint8_t> db = SpotDb(Selector(), kSpr, 1, lists);
    EXPECT_EQ(ppd.setSpotDB(db.data(), uint32_t(db.size())), lists == 27) << lists;
  }
}

// The strength test: the mean of the third and fourth strongest column
// sums against -1.7 (the code's five lit columns above the five dark).
TEST(ProbingPattern, TheStrengthThreshold) {
  Detector d;
  uint32_t const code = ProbingPatternDetectionImpl::CodeValue(0, 0);
  double const lit[5] = {1.0, 1.25, 1.5, 1.75, 2.0};
  struct Case {
    double offset;
    int result;
  } const cases[] = {{-3.275, ppd::kDetected}, {-3.375, ppd::kTooWeak}};  // means -1.65 and -1.75
  for (Case const& c : cases) {
    double sums[ppd::kColumns];
    unsigned n = 0;
    for (unsigned col = 0; col < ppd::kColumns; ++col)
      sums[col] = ((code >> (9 - col)) & 1 ? lit[n++] : -1.5) + c.offset;
    d.ppd.Impl()->SetColumnSums(sums, 0);
    EXPECT_EQ(d.ppd.Impl()->Decide(0), c.result) << c.offset;
  }
}

// A lit column's sum worked by hand: blocks of 4000 on 2400, each spot's
// window fully lit and its background ring partly (the 4 x 4 filter of
// (0.0866440, 0.4133560, 0.4133560, 0.0866440) over 16), value 1.8405290
// in every one of the 108 rows, scored 2v + 2.42.
TEST(ProbingPattern, ALitColumnsSumThroughTheFilter) {
  Detector d;
  Images img;
  img.Pattern(0, 0, 4000);
  d.Run(img);
  EXPECT_NEAR(d.ppd.Impl()->ColumnSum(0), 108 * (2 * 1.84052901455357 + 2.42), 1e-6);
}

// With a face, each column takes at most 10 spots: the lit column's sum is
// ten of its scores.
TEST(ProbingPattern, AFaceTakesTenSpotsAColumn) {
  Detector d;
  Images img;
  img.Pattern(0, 0, 4000);
  FaceRoi face{};
  face.kind = 1;
  face.x = 50;
  face.width = 200;
  face.y = 100;
  face.height = 400;
  int result = 12345;
  d.ppd.detect(img.Ir(), &d.config, 0, 0, 0, img.Dx(), img.Dy(), face, &result);
  EXPECT_NEAR(d.ppd.Impl()->ColumnSum(0), 10 * (2 * 1.84052901455357 + 2.42), 1e-6);
}

// The calibration's disparity offset (0x2200) moves the search window: a
// large one leaves every spot outside.
TEST(ProbingPattern, TheCalibrationsDisparityOffset) {
  Detector d;
  Put<int16_t>(d.cal, 0x2200, 1000);
  Images img;
  img.Pattern(0, 0, 16 * 400);
  EXPECT_EQ(d.Run(img), ppd::kNoCodeWord);
}

// A face region reaches a quarter of its width left of the face: a face at
// 100 (width 120) starts at column 70 and takes the first probing column, at
// 106 it starts at 76 and leaves it out.
TEST(ProbingPattern, TheFaceRegionsMargins) {
  struct Case {
    float x;
    int result;
  } const cases[] = {{100, ppd::kDetected}, {106, ppd::kNoCodeWord}};
  for (Case const& c : cases) {
    Detector d;
    Images img;
    img.Pattern(0, 0, 16 * 400);
    FaceRoi face{};
    face.kind = 1;
    face.x = c.x;
    face.width = 120;
    face.y = 20;
    face.height = 20;
    int result = 12345;
    d.ppd.detect(img.Ir(), &d.config, 0, 0, 0, img.Dx(), img.Dy(), face, &result);
    EXPECT_EQ(result, c.result) << c.x;
  }
}

TEST(ProbingPattern, AtMostFourBlocks) {
  for (unsigned blocks : {1u, 4u, 5u}) {
    ProbingPatternDetection ppd;
    std::vector<uint8_t> db = Blocks(blocks);
    EXPECT_EQ(ppd.setSpotDB(db.data(), uint32_t(db.size())), blocks <= 4) << blocks;
  }
}

TEST(ProbingPattern, SpotDatabaseChecks) {
  ProbingPatternDetectionImpl p;
  struct Case {
    char const* name;
    std::vector<uint8_t> db;
    bool ok;
  };
  std::vector<Case> cases;
  cases.push_back({"good", SpotDb(Selector()), true});
  cases.push_back({"version 2", SpotDb(Selector(), kSpr, 2), true});
  cases.push_back({"version 3", SpotDb(Selector(), kSpr, 3), false});
  cases.push_back({"selector matching no row", SpotDb(0x3FF), false});
  cases.push_back({"19 spots a row", SpotDb(Selector(), 19), false});
  cases.push_back({"list count 28", SpotDb(Selector(), kSpr, 1, 1), true});
  cases.back().db[13] = 28;
  cases.back().ok = false;
  {
    auto db = SpotDb(Selector());
    db[8] = 5;
    cases.push_back({"5 blocks", db, false});
  }
  {
    auto db = SpotDb(Selector());
    Put<uint32_t>(db, 9, 4);
    cases.push_back({"kind 4", db, false});
  }
  {
    auto db = SpotDb(Selector());
    db.pop_back();
    cases.push_back({"a list past the end", db, false});
  }
  {
    auto db = SpotDb(Selector());
    Put<uint16_t>(db, 14, uint16_t(108 * kSpr - 1));  // shorter than the rows read
    db.resize(db.size() - 6);
    cases.push_back({"a list shorter than its rows", db, false});
  }
  cases.push_back({"8 bytes", std::vector<uint8_t>(8, 1), false});
  for (Case const& c : cases) EXPECT_EQ(p.setSpotDB(c.db.data(), uint32_t(c.db.size())), c.ok) << c.name;
  EXPECT_FALSE(p.setSpotDB(nullptr, 100));
  std::vector<uint8_t> cal(13127);
  EXPECT_FALSE(p.setPceCalib(cal.data(), 13127));
}

// Spots a row come from the file's first list, whatever its kind: a first
// block of kind 1 sets them for the kind-0 block after it, whose list must
// then hold its 108 rows of them.
TEST(ProbingPattern, SpotsARowComeFromTheFilesFirstList) {
  struct Case {
    unsigned firstSpr, secondSpr;
    bool ok;
  } const cases[] = {{30, 30, true}, {24, 30, true}, {30, 24, false}};
  for (Case const& c : cases) {
    std::vector<uint8_t> db = SpotDb(Selector(), c.firstSpr);
    std::vector<uint8_t> const second = SpotDb(Selector(), c.secondSpr);
    db[8] = 2;
    Put<uint32_t>(db, 9, 1);
    db.insert(db.end(), second.begin() + 9, second.end());  // kind 0
    ProbingPatternDetectionImpl p;
    EXPECT_EQ(p.setSpotDB(db.data(), uint32_t(db.size())), c.ok) << c.firstSpr << " " << c.secondSpr;
    if (c.ok) {
      EXPECT_EQ(p.SpotsPerRow(), c.firstSpr);
    }
  }
}

TEST(ProbingPattern, DeadEmitterLearntAndTheFrameTriedAgain) {
  ProbingPatternDetectionImpl p;
  auto db = SpotDb(Selector());
  ASSERT_TRUE(p.setSpotDB(db.data(), uint32_t(db.size())));
  // Row 0 of type 0 ("+++--+-+--") with column 0 dead: lit 500, dark 104,
  // dead -367. Row 13 correlates best until column 0 leaves the book.
  double sums[10];
  uint32_t const code = ProbingPatternDetectionImpl::CodeValue(0, 0);
  for (unsigned c = 0; c < 10; ++c) sums[c] = (code >> (9 - c) & 1) ? 500.0 : 104.0;
  sums[0] = -367.0;
  for (int k = 0; k < 49; ++k) {
    p.SetColumnSums(sums, 0);
    EXPECT_EQ(p.Decide(0), ppd::kNoCodeWord);
  }
  EXPECT_EQ(p.DeadColumn(0), 255u);
  p.SetColumnSums(sums, 0);
  EXPECT_EQ(p.Decide(0), ppd::kNoCodeWord);  // 49 entries before it: still learning
  p.SetColumnSums(sums, 0);
  EXPECT_EQ(p.Decide(0), ppd::kDetected);  // 50 entries: column 0 found dead, tried again
  EXPECT_EQ(p.DeadColumn(0), 0u);
  EXPECT_EQ(p.DeadColumn(1), 255u);
  // The ring holds 100 entries; the oldest goes.
  for (int k = 0; k < 60; ++k) {
    p.SetColumnSums(sums, 0);
    p.Decide(0);
  }
  EXPECT_EQ(p.HistoryCount(0), 100u);
}

}  // namespace

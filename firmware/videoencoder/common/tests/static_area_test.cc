#include "videoencoder/static_area.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "encoder/encoder_block.h"
#include "soc/access.h"
#include "soc/bus.h"

using namespace davev_common;

namespace {

// A grid of columns × rows macroblocks with room for its counts and marks.
struct Grid {
  Grid(uint32_t columns, uint32_t rows, uint32_t level = 3, uint32_t mode = 1) {
    g.codec = 0;
    g.columns = columns;
    g.rows = rows;
    g.countWordsPerRow = (columns + 31) / 32;
    g.level = level;
    g.mode = mode;
    counts.assign(size_t(g.countWordsPerRow) * rows, 0);
    marks.assign(counts.size() + 8, 0xFFFFFFFF);
    marks2.assign(counts.size() + 8, 0xFFFFFFFF);
    g.counts = counts.data();
    g.countCapacity = uint32_t(counts.size());
    g.marks = marks.data();
    g.marksMode2 = marks2.data();
    g.marksCapacity = uint32_t(marks.size());
  }
  // One frame's flags: every macroblock set in `set` has no residual.
  std::vector<uint32_t> Flags(const std::vector<std::pair<uint32_t, uint32_t>>& set) const {
    std::vector<uint32_t> f(counts.size(), 0);
    for (auto [x, y] : set) f[y * g.countWordsPerRow + x / 32] |= 1u << (x % 32);
    return f;
  }
  bool Marked(uint32_t x, uint32_t y, bool mode2 = false) const {
    const uint32_t wpr = (g.columns + 31) / 32;
    return ((mode2 ? marks2 : marks)[y * wpr + x / 32] >> (x % 32)) & 1;
  }
  StaticAreaGrid g{};
  std::vector<uint64_t> counts;
  std::vector<uint32_t> marks, marks2;
};

}  // namespace

TEST(StaticAreaQueue, StartsWithFourFreeEntries) {
  CavlcCbp0FlagBufQueue q;
  std::vector<uint32_t> buffers(kCbp0FlagBufWords * 5);
  InitCbp0FlagBufQueue(&q, buffers.data());
  EXPECT_EQ(q.write, 0u);
  EXPECT_EQ(q.read, 4u);
  EXPECT_EQ(q.entries[3].buffer, buffers.data() + 3 * kCbp0FlagBufWords);
  int filled = 0;
  while (Cbp0FlagBufEntry* e = TryGetEmptyCbp0FlagBufFromQueue(&q)) {
    EXPECT_EQ(e, &q.entries[filled]);
    ASSERT_EQ(GetEmptyCbp0FlagBufFromQueueDone(&q), 0);
    ++filled;
  }
  EXPECT_EQ(filled, 4);
  EXPECT_EQ(GetEmptyCbp0FlagBufFromQueueDone(&q), -1);
}

TEST(StaticAreaMarks, ThreeFramesAndTheNeighbourRule) {
  // 6 x 4 grid, level 3: the 3 x 3 block at (1..3, 0..2) static in all three
  // frames. Inner cell (2, 1) has 8 static neighbours; (4, 1) has 3 (x = 3,
  // rows 0..2) and is inner: marked only from 4.
  Grid t(6, 4);
  std::vector<std::pair<uint32_t, uint32_t>> block;
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 1; x < 4; ++x) block.push_back({x, y});
  for (uint32_t frame = 0; frame < 3; ++frame) ASSERT_TRUE(AccumulateCbp0Cnts(&t.g, t.Flags(block).data(), frame));
  ASSERT_TRUE(CalculateLowerMbQpFlag(&t.g));
  EXPECT_TRUE(t.Marked(2, 1));
  EXPECT_FALSE(t.Marked(4, 1));  // 3 neighbours at 3: below 4
  EXPECT_TRUE(t.Marked(0, 0));   // corner: one neighbour suffices
  EXPECT_TRUE(t.Marked(2, 3));   // bottom edge: (1..3, 2) are 3 neighbours, 2 needed
  EXPECT_FALSE(t.Marked(5, 3));  // corner with no static neighbour
  // Two frames only: the counters reach 2, not 3.
  Grid two(6, 4);
  for (uint32_t frame = 0; frame < 2; ++frame) AccumulateCbp0Cnts(&two.g, two.Flags(block).data(), frame);
  ASSERT_TRUE(CalculateLowerMbQpFlag(&two.g));
  EXPECT_FALSE(two.Marked(2, 1));
  EXPECT_EQ(two.g.marked, 0u);
}

TEST(StaticAreaMarks, OneRowAndOneColumnGrids) {
  // Ends are corner cells (one static neighbour), the others edge cells
  // (two, both of them).
  for (auto [c, r] : {std::pair<uint32_t, uint32_t>{5, 1}, {1, 5}}) {
    SCOPED_TRACE(c);
    auto at = [c = c](uint32_t i) { return c == 1 ? std::pair<uint32_t, uint32_t>{0, i} : std::pair<uint32_t, uint32_t>{i, 0}; };
    Grid t(c, r, 1);
    AccumulateCbp0Cnts(&t.g, t.Flags({at(0), at(2)}).data(), 0);
    ASSERT_TRUE(CalculateLowerMbQpFlag(&t.g));
    EXPECT_TRUE(t.Marked(at(1).first, at(1).second));
    EXPECT_EQ(t.g.marked, 1u);
    Grid end(c, r, 1);
    AccumulateCbp0Cnts(&end.g, end.Flags({at(3)}).data(), 0);
    ASSERT_TRUE(CalculateLowerMbQpFlag(&end.g));
    EXPECT_TRUE(end.Marked(at(4).first, at(4).second));
    EXPECT_EQ(end.g.marked, 1u);
  }
}

TEST(StaticAreaMarks, GroupingTwoByTwoCountsMacroblocks) {
  // 5 x 3 macroblocks → 3 x 2 cells; everything static at level 1: all six
  // cells marked: 4 + 4 + 2 (last column) / 2 + 2 (last row) + 1 (corner).
  Grid t(5, 3, 1);
  t.g.grouping2x2 = true;
  std::vector<std::pair<uint32_t, uint32_t>> all;
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) all.push_back({x, y});
  AccumulateCbp0Cnts(&t.g, t.Flags(all).data(), 0);
  ASSERT_TRUE(CalculateLowerMbQpFlag(&t.g));
  EXPECT_EQ(t.g.marked, 4u + 4 + 2 + 2 + 2 + 1);
}

TEST(StaticAreaMarks, LevelAndSizesOutsideTheGridAreRefused) {
  Grid t(6, 4, 0);
  EXPECT_FALSE(CalculateLowerMbQpFlag(&t.g));
  t.g.level = 4;
  EXPECT_FALSE(CalculateLowerMbQpFlag(&t.g));
  EXPECT_EQ(t.marks[0], 0xFFFFFFFFu);  // nothing written
  t.g.level = 1;
  t.g.rows = 1000;  // more rows than the counts hold
  EXPECT_FALSE(CalculateLowerMbQpFlag(&t.g));
  std::vector<uint32_t> flags(kCbp0FlagBufWords + 1, 0);
  EXPECT_FALSE(AccumulateCbp0Cnts(&t.g, flags.data(), 0));
  t.g.rows = 4;
  t.g.marksCapacity = 1;
  EXPECT_FALSE(CalculateLowerMbQpFlag(&t.g));
  EXPECT_FALSE(AccumulateCbp0Cnts(&t.g, nullptr, 0));
}

TEST(StaticAreaService, DoneOnceAfterTheThirdBufferAndAStrayBufferDropped) {
  Grid t(6, 4, 3, 2);  // mode 2: level 2, the service's own output
  CavlcCbp0FlagBufQueue q;
  std::vector<uint32_t> buffers(kCbp0FlagBufWords * 5);
  InitCbp0FlagBufQueue(&q, buffers.data());
  StaticAreaQpState s{};
  std::vector<std::pair<uint32_t, uint32_t>> block;
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 1; x < 4; ++x) block.push_back({x, y});
  auto put = [&](uint32_t first, uint32_t tag) {
    Cbp0FlagBufEntry* e = TryGetEmptyCbp0FlagBufFromQueue(&q);
    if (!e) return false;
    const std::vector<uint32_t> f = t.Flags(block);
    for (size_t i = 0; i < f.size(); ++i) e->buffer[i] = f[i];
    e->first = first;
    e->tag = tag;
    return GetEmptyCbp0FlagBufFromQueueDone(&q) == 0;
  };
  ASSERT_TRUE(put(1, 77));
  ASSERT_TRUE(put(0, 78));
  EXPECT_EQ(StaticAreaQpServe(&s, &q, &t.g), 0u);
  ASSERT_TRUE(put(0, 79));
  ASSERT_TRUE(put(0, 80));  // after the group's result: dropped
  EXPECT_EQ(StaticAreaQpServe(&s, &q, &t.g), 1u);
  EXPECT_EQ(s.doneSignals, 1u);
  EXPECT_TRUE(s.resultsReady);
  EXPECT_EQ(s.tag, 77u);
  EXPECT_TRUE(t.Marked(2, 1, true));
  EXPECT_EQ(t.marks[0], 0xFFFFFFFFu);  // mode 2 leaves the other output alone
  EXPECT_EQ(StaticAreaQpServe(&s, &q, &t.g), 0u);
  // The queue is free again and the next group starts.
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(put(i == 0, 90 + i));
  EXPECT_EQ(StaticAreaQpServe(&s, &q, &t.g), 1u);
  EXPECT_EQ(s.tag, 90u);
}

TEST(StaticAreaMarks, MarksAlsoGoToTheMotionUnitOutsideModeTwo) {
  static constexpr uint64_t kWindow = 0x240000000;
  encoder::EncoderBlock block;
  soc::Bus bus;
  ASSERT_TRUE(bus.Attach(kWindow, block));
  soc::Bus::Install(&bus);
  // 40 x 3, row 1 static from x 33 to 37: the edge cells above and below
  // with two or three static neighbours are marked (x 33..37), the inner
  // cells of row 1 have two and are not.
  Grid t(40, 3, 1);
  t.g.window = kWindow;
  std::vector<std::pair<uint32_t, uint32_t>> row;
  for (uint32_t x = 33; x <= 37; ++x) row.push_back({x, 1});
  AccumulateCbp0Cnts(&t.g, t.Flags(row).data(), 0);
  ASSERT_TRUE(CalculateLowerMbQpFlag(&t.g));
  EXPECT_EQ(t.marks[1], 0x3Eu);
  EXPECT_EQ(t.marks[3], 0u);
  EXPECT_EQ(t.marks[5], 0x3Eu);
  EXPECT_EQ(t.g.marked, 10u);
  // Unit 2's data memory from 0x1184930 for H.264, from 0x1184450 for HEVC.
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(soc::Read32(kWindow + 0x1184930 + 4 * i), t.marks[i]) << i;
  Grid h(40, 3, 1);
  h.g.codec = 1;
  h.g.window = kWindow;
  AccumulateCbp0Cnts(&h.g, h.Flags(row).data(), 0);
  ASSERT_TRUE(CalculateLowerMbQpFlag(&h.g));
  EXPECT_EQ(h.marks[1], 0x3Eu);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(soc::Read32(kWindow + 0x1184450 + 4 * i), h.marks[i]) << i;
  soc::Bus::Install(nullptr);
}

// The thresholds as counts: an inner cell needs exactly four neighbours at
// the level; mode 2 works at level 2 whatever the record's level; HEVC
// halves the counted rows only beyond 1920x1088; a frame's flags fill at
// most one 4,352-byte buffer.
TEST(StaticAreaMarks, ThresholdsAndBounds) {
  // Inner cell (2, 2) of a 5 x 5 grid with four static neighbours (all
  // three frames), and (2, 2) again with three.
  for (uint32_t n : {3u, 4u}) {
    Grid t(5, 5);
    std::vector<std::pair<uint32_t, uint32_t>> set = {{1, 1}, {2, 1}, {3, 1}, {1, 2}};
    set.resize(n);
    for (uint32_t frame = 0; frame < 3; ++frame) ASSERT_TRUE(AccumulateCbp0Cnts(&t.g, t.Flags(set).data(), frame));
    ASSERT_TRUE(CalculateLowerMbQpFlag(&t.g));
    EXPECT_EQ(t.Marked(2, 2), n == 4) << n;
  }
  // Mode 2, record level 3, counters of 2: marked at level 2.
  Grid m(5, 5, 3, 2);
  std::vector<std::pair<uint32_t, uint32_t>> all;
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 5; ++x) all.push_back({x, y});
  for (uint32_t frame = 0; frame < 2; ++frame) ASSERT_TRUE(AccumulateCbp0Cnts(&m.g, m.Flags(all).data(), frame));
  ASSERT_TRUE(CalculateLowerMbQpFlag(&m.g));
  EXPECT_TRUE(m.Marked(2, 2, true));
  EXPECT_EQ(m.g.markedMode2, 25u);
  // HEVC rows: 1920 x 1088 counts all four, one pixel wider or taller half.
  for (auto [w, h, counted] : {std::tuple{1920u, 1088u, 4u}, {1921u, 1088u, 2u}, {1920u, 1089u, 2u}}) {
    Grid t(32, 4);
    t.g.codec = 1;
    t.g.widthPixels = w;
    t.g.heightPixels = h;
    const std::vector<uint32_t> flags(4, 1);  // macroblock 0 of each row
    ASSERT_TRUE(AccumulateCbp0Cnts(&t.g, flags.data(), 0));
    uint32_t rows = 0;
    for (uint64_t c : t.counts) rows += c != 0;
    EXPECT_EQ(rows, counted) << w << "x" << h;
  }
  // 1,088 flag words fit the buffer, 1,089 do not.
  for (uint32_t words : {1088u, 1089u}) {
    Grid t(32, words);
    std::vector<uint32_t> flags(words, 1);
    EXPECT_EQ(AccumulateCbp0Cnts(&t.g, flags.data(), 0), words == 1088) << words;
  }
}

// Each flag of a 32-bit word becomes bit 2i of its 64-bit count word, byte by
// byte; a group's later frames add, its first replaces.
TEST(StaticAreaCounts, EveryFlagGetsItsTwoBitCounter) {
  Grid t(32, 1);
  const std::vector<uint32_t> flags = {0x88040201};  // macroblocks 0, 9, 18, 27 and 31
  for (uint32_t frame = 0; frame < 3; ++frame) ASSERT_TRUE(AccumulateCbp0Cnts(&t.g, flags.data(), frame));
  EXPECT_EQ(t.counts[0], uint64_t(3) | uint64_t(3) << 18 | uint64_t(3) << 36 | uint64_t(3) << 54 | uint64_t(3) << 62);
  ASSERT_TRUE(AccumulateCbp0Cnts(&t.g, std::vector<uint32_t>{0x00010000}.data(), 0));
  EXPECT_EQ(t.counts[0], uint64_t(1) << 32);
}

// The rows counted: H.264 halves them rounding up with the 2x2 grouping,
// HEVC only for pictures beyond 1920x1088 (rounding down), whatever the
// grouping.
TEST(StaticAreaCounts, RowsCountedByCodecGroupingAndSize) {
  struct Case {
    uint32_t codec;
    bool grouping;
    uint32_t width, height, rows, counted;
  };
  for (const Case& c : {Case{0, true, 64, 48, 3, 2}, Case{0, false, 64, 48, 3, 3}, Case{0, true, 64, 64, 4, 2},
                        Case{1, true, 64, 48, 3, 3}, Case{1, true, 3840, 48, 3, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.codec << " " << c.grouping << " " << c.width << " " << c.rows);
    Grid t(32, c.rows);
    t.g.codec = c.codec;
    t.g.grouping2x2 = c.grouping;
    t.g.widthPixels = c.width;
    t.g.heightPixels = c.height;
    const std::vector<uint32_t> flags(c.rows, 1);
    ASSERT_TRUE(AccumulateCbp0Cnts(&t.g, flags.data(), 0));
    uint32_t rows = 0;
    for (uint64_t w : t.counts) rows += w != 0;
    EXPECT_EQ(rows, c.counted);
  }
}

// HEVC's 2x2 grouping halves columns and rows rounding down; an odd height
// in macroblocks adds a row of zero words after the marks, in the array and
// in unit 2's data memory. The count is in macroblocks, less for a last
// column and row over an odd width and height.
TEST(StaticAreaMarks, HevcGroupingRoundsDownAndAddsAZeroRowAfterAnOddHeight) {
  static constexpr uint64_t kWindow = 0x240000000;
  encoder::EncoderBlock block;
  soc::Bus bus;
  ASSERT_TRUE(bus.Attach(kWindow, block));
  soc::Bus::Install(&bus);
  // 5 x 3 macroblocks: 2 x 1 cells, both static, both corners at level 1.
  Grid t(5, 3, 1);
  t.g.codec = 1;
  t.g.grouping2x2 = true;
  t.g.window = kWindow;
  t.counts[0] = 1 | 1 << 2;
  soc::Write32(kWindow + 0x1184450 + 4, 0x12345678);
  ASSERT_TRUE(CalculateLowerMbQpFlag(&t.g));
  EXPECT_EQ(t.marks[0], 0x3u);
  EXPECT_EQ(t.marks[1], 0u);  // the zero row
  EXPECT_EQ(t.marks[2], 0xFFFFFFFFu);
  EXPECT_EQ(soc::Read32(kWindow + 0x1184450), 0x3u);
  EXPECT_EQ(soc::Read32(kWindow + 0x1184450 + 4), 0u);
  EXPECT_EQ(t.g.marked, 2u + 1);  // last row 2, its last column 1
  // An even height: no zero row.
  Grid even(5, 4, 1);
  even.g.codec = 1;
  even.g.grouping2x2 = true;
  even.counts[0] = 1 | 1 << 2;
  ASSERT_TRUE(CalculateLowerMbQpFlag(&even.g));
  EXPECT_EQ(even.marks[1], 0x3u);  // the second row's corners see the first
  EXPECT_EQ(even.marks[2], 0xFFFFFFFFu);
  soc::Bus::Install(nullptr);
}

// A group's first buffer clears the earlier result's ready flag, and the
// result's tag stays the earlier group's until the new group's result.
TEST(StaticAreaService, ANewGroupClearsReadyAndKeepsTheLastResultsTag) {
  Grid t(6, 4, 3, 2);
  CavlcCbp0FlagBufQueue q;
  std::vector<uint32_t> buffers(kCbp0FlagBufWords * 5);
  InitCbp0FlagBufQueue(&q, buffers.data());
  StaticAreaQpState s{};
  auto put = [&](uint32_t first, uint32_t tag) {
    Cbp0FlagBufEntry* e = TryGetEmptyCbp0FlagBufFromQueue(&q);
    if (!e) return false;
    e->first = first;
    e->tag = tag;
    return GetEmptyCbp0FlagBufFromQueueDone(&q) == 0;
  };
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(put(i == 0, 40 + i));
  EXPECT_EQ(StaticAreaQpServe(&s, &q, &t.g), 1u);
  EXPECT_TRUE(s.resultsReady);
  EXPECT_EQ(s.tag, 40u);
  ASSERT_TRUE(put(1, 50));
  EXPECT_EQ(StaticAreaQpServe(&s, &q, &t.g), 0u);
  EXPECT_FALSE(s.resultsReady);
  EXPECT_EQ(s.tag, 40u);
  ASSERT_TRUE(put(0, 51));
  ASSERT_TRUE(put(0, 52));
  EXPECT_EQ(StaticAreaQpServe(&s, &q, &t.g), 1u);
  EXPECT_TRUE(s.resultsReady);
  EXPECT_EQ(s.tag, 50u);
}

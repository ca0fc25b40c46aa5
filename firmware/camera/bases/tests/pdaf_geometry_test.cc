// Phase-detection geometry: interpolation, crop, binning and snapping of
// grids, layouts, the distance model, the window mapping and curves.
#include "camera/pdaf_geometry.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

using PDAF::CurvePoint;
using PDAF::FocusDistanceModel;
using PDAF::FocusLayout;
using PDAF::Grid;
using PDAF::Rect;

TEST(PdafGrid, Interp2DHoldsTheBordersAndBlendsInside) {
  Grid const src{0, 0, 2, 2, 10, 10};
  int16_t const values[4] = {0, 100, 200, 300};
  struct Case {
    int32_t x, y;
    int16_t want;
  } const cases[] = {{5, 5, 150}, {25, 25, 300}, {0, 0, 0}, {-7, -3, 0}, {10, 0, 100}, {0, 10, 200}, {5, 0, 50}};
  for (auto const& c : cases) {
    int16_t out = -1;
    Grid::Interp2D(src, Grid{c.x, c.y, 1, 1, 1, 1}, values, &out);
    EXPECT_EQ(out, c.want) << c.x << "," << c.y;
  }
  // An empty destination is not written.
  int16_t untouched = 77;
  Grid::Interp2D(src, Grid{0, 0, 0, 3, 1, 1}, values, &untouched);
  EXPECT_EQ(untouched, 77);
  // Destination values follow row after row.
  int16_t out[4];
  Grid::Interp2D(src, Grid{0, 0, 2, 2, 10, 10}, values, out);
  EXPECT_EQ(out[1], 100);
  EXPECT_EQ(out[2], 200);
  // A source of three columns and two rows is read row by row, three values
  // a row.
  int16_t const wide[6] = {0, 10, 20, 100, 110, 120};
  int16_t row[3];
  Grid::Interp2D(Grid{0, 0, 3, 2, 4, 4}, Grid{0, 4, 3, 1, 4, 1}, wide, row);
  EXPECT_EQ(row[0], 100);
  EXPECT_EQ(row[1], 110);
  EXPECT_EQ(row[2], 120);
}

TEST(PdafGrid, CropKeepsTheNodesInsideRelativeToTheCorner) {
  Grid const g{18, 19, 262, 374, 16, 8};
  struct Case {
    int32_t l, t, r, b;
    Grid want;
  } const cases[] = {
      // Before the grid: the first node stays.
      {0, 0, 100, 40, {18, 19, 6, 3, 16, 8}},
      // Starting inside: the next node at or after the edge.
      {20, 20, 60, 40, {14, 7, 2, 2, 16, 8}},
      // Between two nodes: nothing.
      {35, 20, 49, 40, {15, 7, 0, 2, 16, 8}},
      // Beyond the last node.
      {4200, 0, 4300, 40, {10, 19, 0, 3, 16, 8}},
  };
  for (auto const& c : cases) {
    Grid const o = Grid::Crop(g, c.l, c.t, c.r, c.b);
    EXPECT_EQ(std::memcmp(&o, &c.want, sizeof o), 0)
        << c.l << ": " << o.x << "," << o.y << " " << o.countX << "x" << o.countY;
  }
  // A grid of unit steps inside a larger rectangle keeps every node and
  // gains none past its last.
  Grid const dense = Grid::Crop(Grid{2, 3, 4, 5, 1, 1}, 0, 0, 100, 100);
  EXPECT_EQ(dense.countX, 4);
  EXPECT_EQ(dense.countY, 5);
}

TEST(PdafGrid, BinKeepsTheBayerParity) {
  struct Case {
    Grid in;
    int32_t fx, fy;
    Grid want;
  } const cases[] = {
      {{19, 19, 10, 10, 8, 8}, 2, 2, {9, 9, 10, 10, 4, 4}},
      {{19, 20, 10, 10, 8, 8}, 1, 0, {19, 20, 10, 10, 8, 8}},
      {{18, 26, 10, 10, 16, 8}, 2, 1, {8, 26, 10, 10, 8, 8}},
      {{-3, 0, 1, 1, 8, 8}, 2, 1, {-1, 0, 1, 1, 4, 8}},
      {{19, 0, 1, 1, 12, 8}, 3, 1, {7, 0, 1, 1, 4, 8}},
  };
  for (auto const& c : cases) {
    Grid const o = Grid::Bin(c.in, c.fx, c.fy);
    EXPECT_EQ(std::memcmp(&o, &c.want, sizeof o), 0) << c.in.x << " -> " << o.x << " step " << o.stepX;
  }
}

TEST(PdafGrid, SnapRectShrinksToWholeCells) {
  Grid const g{18, 18, 524, 374, 8, 8};
  int32_t l = 20, t = 18, r = 60, b = 42;
  EXPECT_FALSE(Grid::SnapRect(g, l, t, r, b));
  EXPECT_EQ(l, 26);
  EXPECT_EQ(t, 18);
  EXPECT_EQ(r, 58);  // the last cell [50, 58) lies wholly inside
  EXPECT_EQ(b, 42);
  // Narrower than one step: empty.
  l = 19, t = 18, r = 26, b = 42;
  EXPECT_TRUE(Grid::SnapRect(g, l, t, r, b));
  // Lower than one step: empty too.
  l = 18, t = 19, r = 60, b = 26;
  EXPECT_TRUE(Grid::SnapRect(g, l, t, r, b));
  // The grid's last node starts no cell.
  Grid const small{0, 0, 3, 3, 10, 10};
  l = 0, t = 0, r = 1000, b = 1000;
  EXPECT_FALSE(Grid::SnapRect(small, l, t, r, b));
  EXPECT_EQ(r, 20);
  EXPECT_EQ(b, 20);
}

FocusLayout Layout(std::initializer_list<PDAF::FocusPattern> patterns) {
  FocusLayout l;
  std::memset(&l, 0, sizeof l);
  for (auto const& p : patterns) l.patterns[l.count++] = p;
  return l;
}

TEST(PdafLayout, CombinedCountSortAndCrop) {
  int32_t cx = -1, cy = -1;
  FocusLayout empty = Layout({});
  FocusLayout::GetCombinedCount(empty, cx, cy);
  EXPECT_EQ(cx, 0);
  EXPECT_EQ(cy, 0);
  FocusLayout two = Layout({{0, {18, 19, 262, 374, 16, 8}}, {1, {26, 19, 262, 374, 16, 8}}});
  FocusLayout::GetCombinedCount(two, cx, cy);
  EXPECT_EQ(cx, 524);
  EXPECT_EQ(cy, 374);
  // Two row groups: counts Y add, counts X of the first group only.
  FocusLayout rows = Layout({{0, {2, 3, 528, 189, 8, 16}},
                             {1, {3, 3, 528, 189, 8, 16}},
                             {0, {2, 11, 528, 189, 8, 16}},
                             {1, {3, 11, 528, 189, 8, 16}}});
  FocusLayout::GetCombinedCount(rows, cx, cy);
  EXPECT_EQ(cx, 1056);
  EXPECT_EQ(cy, 378);

  FocusLayout l = Layout(
      {{3, {22, 31, 1, 1, 8, 16}}, {2, {22, 23, 1, 1, 8, 16}}, {1, {26, 19, 1, 1, 16, 8}}, {0, {18, 19, 1, 1, 16, 8}}});
  FocusLayout::Sort(l);
  int32_t const order[] = {0, 1, 2, 3};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(l.patterns[k].type, order[k]) << k;

  // Crop drops patterns without nodes and zeroes the rest of the record.
  FocusLayout out;
  std::memset(&out, 0xAB, sizeof out);
  FocusLayout::Crop(two, 18, 19, 26, 100, out);
  EXPECT_EQ(out.count, 1);
  EXPECT_EQ(out.patterns[0].type, 0);
  EXPECT_EQ(out.patterns[0].grid.x, 0);
  EXPECT_EQ(out.patterns[0].grid.countX, 1);
  EXPECT_EQ(out.patterns[1].type, 0);
  EXPECT_EQ(out.patterns[15].grid.stepY, 0);
  // A pattern with columns but no rows inside is dropped too; the one kept
  // keeps its type.
  FocusLayout shifted = Layout({{2, {18, 19, 4, 4, 8, 8}}, {3, {18, 200, 4, 4, 8, 8}}});
  FocusLayout::Crop(shifted, 18, 200, 100, 300, out);
  EXPECT_EQ(out.count, 1);
  EXPECT_EQ(out.patterns[0].type, 3);
  EXPECT_EQ(out.patterns[0].grid.countY, 4);
}

TEST(PdafDistance, PositionToDistanceAlongTheAngleSegments) {
  FocusDistanceModel m{};
  EXPECT_EQ(m.PositionToDistance(0, 100), 0);
  m.count = 5;
  PDAF::FocusDistanceNode const nodes[5] = {
      {0, 1243, 81}, {45, 1268, 70}, {90, 1258, 41}, {135, 1276, 17}, {180, 1339, 10}};
  std::memcpy(m.nodes, nodes, sizeof nodes);
  struct Case {
    int16_t angle, lens, want;
  } const cases[] = {
      {0, 81, 32767},                      // at infinity
      {-30, 81, 32767},                    // before the first node: first segment, weight 0
      {200, 10, 32767},                    // beyond the last node: the last node
      {200, 20, 16777216 / (1339 * 10)},   // 1252: the last node's scale alone
      {0, 181, 16777216 / (1243 * 100)},   // 134
      {90, 141, 16777216 / (1258 * 100)},  // at a node
      {0, 80, -32768 < -16777216 / 1243 ? -16777216 / 1243 : -32768},
      {0, 82, 13497},
  };
  for (auto const& c : cases) EXPECT_EQ(m.PositionToDistance(c.angle, c.lens), c.want) << c.angle << "," << c.lens;
  // Angle 22 between 0 and 45: t = 125, infinity 75, scale 1255.
  EXPECT_EQ(m.PositionToDistance(22, 125), 16777216 / (1255 * 50));
  // One node: that node alone.
  FocusDistanceModel one{};
  one.count = 1;
  one.nodes[0] = {10, 1000, 50};
  EXPECT_EQ(one.PositionToDistance(-90, 50), 32767);
  EXPECT_EQ(one.PositionToDistance(90, 60), 16777216 / 10000);
  // Exact quotients and the 16-bit limits.
  FocusDistanceModel unit{};
  unit.count = 1;
  unit.nodes[0] = {0, 1, 0};
  struct Limit {
    int16_t lens, want;
  } const limits[] = {{1, 32767}, {-1, -32768}, {600, 27962}, {16384, 1024}, {-16384, -1024}};
  for (auto const& c : limits) EXPECT_EQ(unit.PositionToDistance(0, c.lens), c.want) << c.lens;
  // The weight runs over 256 steps: at angle 1 of a segment from 0 to 1 the
  // second node counts whole (infinity 256, scale 256: 16777216 / -65536).
  FocusDistanceModel steep{};
  steep.count = 2;
  steep.nodes[0] = {0, 0, 0};
  steep.nodes[1] = {1, 256, 256};
  EXPECT_EQ(steep.PositionToDistance(1, 0), -256);
  // A node angle equal to the given one is not past it: of two nodes at 45
  // the later one starts the segment (infinity 50, not 70).
  FocusDistanceModel twice{};
  twice.count = 3;
  twice.nodes[0] = {0, 1000, 90};
  twice.nodes[1] = {45, 1000, 70};
  twice.nodes[2] = {45, 1000, 50};
  EXPECT_EQ(twice.PositionToDistance(45, 50), 32767);
  EXPECT_EQ(twice.PositionToDistance(45, 70), 16777216 / (1000 * 20));
}

TEST(PdafSensor, NormalizedRectanglesMapIntoTheWindow) {
  PDAF::Sensor s{};
  s.x = 100, s.y = 50, s.width = 4000, s.height = 3000, s.binX = 1, s.binY = 1;
  struct Case {
    Rect r;
    int32_t scale;
    Rect want;
  } const cases[] = {
      {{0, 0, 1000, 1000}, 1000, {100, 50, 4000, 3000}},    {{250, 500, 500, 250}, 1000, {1100, 1550, 2000, 750}},
      {{900, 900, 500, 500}, 1000, {3700, 2750, 400, 300}},  // clipped at the window
      {{1200, 0, 100, 100}, 1000, {4900, 50, 0, 0}},         // wholly outside
      {{250, 250, 500, 500}, 0, {100, 50, 0, 0}},            // scale 0
      {{-100, -100, 500, 500}, 1000, {100, 50, 1601, 1201}},  // held at the window's corner
      {{1000, 0, 100, 100}, 1000, {4100, 50, 0, 0}},         // starting at the right edge
  };
  for (auto const& c : cases) {
    Rect const o = s.normalizedConfigToAbsoluteSensor(c.r, c.scale);
    EXPECT_EQ(std::memcmp(&o, &c.want, sizeof o), 0)
        << c.r.x << ": " << o.x << "," << o.y << " " << o.width << "x" << o.height;
  }
  // Rounded to the nearest pixel: 550 thousandths of 4001 is 2200.55.
  PDAF::Sensor odd = s;
  odd.width = 4001;
  EXPECT_EQ(odd.normalizedConfigToAbsoluteSensor({550, 0, 100, 100}, 1000).x, 2301);
  // A window whose far edge lies past the 32-bit range (a sensor record
  // the host gave): the rectangle keeps its place and size.
  PDAF::Sensor far = s;
  far.x = INT32_MAX - 100;
  Rect const o = far.normalizedConfigToAbsoluteSensor({0, 0, 1000, 1000}, 1000);
  EXPECT_EQ(o.x, INT32_MAX - 100);
  EXPECT_EQ(o.width, 4000);
  EXPECT_EQ(o.height, 3000);
}

TEST(PdafCurve, EstimateCurveClampsAtBothEnds) {
  CurvePoint const p[] = {{0, 10}, {10, 20}, {10, 90}, {20, 40}};
  struct Case {
    float x, want;
  } const cases[] = {{-5, 10}, {0, 10}, {5, 15}, {10, 90}, {15, 65}, {20, 40}, {99, 40}};
  for (auto const& c : cases) EXPECT_FLOAT_EQ(PDAF::EstimateCurve(p, 4, c.x), c.want) << c.x;
  PDAF::LinearPoint const l[] = {{0, 2.0f}, {5, 1.9f}, {10, 1.8f}, {15, 1.5f}};
  EXPECT_FLOAT_EQ(PDAF::LinearInterp(l, 4, 12.5f), 1.65f);
  EXPECT_FLOAT_EQ(PDAF::LinearInterp(l, 4, 100.0f), 1.5f);
  // Two points of the same x around the argument: the y of the earlier one,
  // before the first and beyond the last.
  CurvePoint const steps[] = {{10, 5}, {10, 7}, {20, 30}, {20, 50}};
  EXPECT_FLOAT_EQ(PDAF::EstimateCurve(steps, 4, 3.0f), 5.0f);
  EXPECT_FLOAT_EQ(PDAF::EstimateCurve(steps, 4, 99.0f), 30.0f);
  // One point holds its y everywhere; none gives 0.
  EXPECT_FLOAT_EQ(PDAF::EstimateCurve(p, 1, 99.0f), 10.0f);
  EXPECT_FLOAT_EQ(PDAF::LinearInterp(l, 1, -3.0f), 2.0f);
  EXPECT_FLOAT_EQ(PDAF::EstimateCurve(p, 0, 5.0f), 0.0f);
  EXPECT_FLOAT_EQ(PDAF::EstimateCurve(nullptr, 0, 5.0f), 0.0f);
}

TEST(PdafMiniMap, ClearKeepsTheCellsUnlessAsked) {
  static PDAF::MiniMap m;
  std::memset(&m, 0x5A, sizeof m);
  m.clear(false);
  // Every header field up to the cells is zero.
  static PDAF::MiniMap zero{};
  EXPECT_EQ(std::memcmp(&m, &zero, offsetof(PDAF::MiniMap, param1) + 1), 0);
  EXPECT_EQ(m.width, 0u);
  EXPECT_EQ(m.stride, 0u);
  EXPECT_EQ(m.param1, 0);
  EXPECT_EQ(m.cells[0], 0x5A);
  m.clear(true);
  EXPECT_EQ(m.cells[PDAF::MiniMap::kCells - 1], 0);
}

}  // namespace

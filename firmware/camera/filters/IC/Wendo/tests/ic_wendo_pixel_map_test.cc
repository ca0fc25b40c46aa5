// The sensor interface's phase-detection pixel map: the site words of the
// layouts of the tree's sensors inside a mode's window (binned), the cut
// at 16 entries, the copies below the window, no layout and layouts with
// counts that describe no sites.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "camera/ic_capture_wendo.h"
#include "camera/pdaf_sensor.h"

namespace {

using Params = CSensorInterface::PDMParams;

// A block filled with a mark, so that what is cleared shows.
Params Marked() {
  Params p;
  for (int k = 0; k < 16; ++k) p.first[k] = p.second[k] = p.third[k] = 0xA5A5A5A5u;
  return p;
}

PDAF::Sensor Mode(int32_t descriptor, int32_t x, int32_t y, int32_t width, int32_t height, int32_t bin) {
  PDAF::Sensor s{};
  s.descr = PDAF::SensorDescr::Get(descriptor);
  s.x = x, s.y = y, s.width = width, s.height = height;
  s.binX = s.binY = bin;
  return s;
}

struct Entry {
  uint32_t a, b, c;
};

// The tree's sensors' layouts (the descriptors their drivers name: 0 the
// IMX343's, 1 the IMX353's, 3 the IMX403's, 4 the IMX405's), worked out
// from each layout's patterns by hand.
TEST(CameraICWendoPixelMap, TheSensorsLayoutsInsideTheirWindows) {
  sBTRect const region{50, 25, 1000, 500}, empty{};
  struct Case {
    char const* what;
    PDAF::Sensor mode;
    sBTRect const* region;
    unsigned long copies;
    uint32_t points;
    std::vector<Entry> entries;
  } const cases[] = {
      // The whole array, unbinned: H0 at (18, 15), H1 at (19, 15), 524 x 394 sites 8 apart.
      {"IMX405 whole array", Mode(4, 0, 0, 4224, 3176, 1), nullptr, 1, 2 * 524 * 394,
       {{0x00080081, 0x000F0012, 0x018A020C}, {0x00080083, 0x000F0013, 0x018A020C}}},
      // The region (50, 25) 1000 x 500 of a 2 x 2 binned output: the window
      // (100, 50) 2000 x 1000; the first sites inside at (106, 55) and
      // (107, 55), 250 x 125 of them, binned to (2, 3) and (3, 3) 4 apart.
      {"IMX405 region, binned", Mode(4, 0, 0, 4224, 3176, 2), &region, 1, 2 * 250 * 125,
       {{0x00040041, 0x00030002, 0x007D00FA}, {0x00040043, 0x00030003, 0x007D00FA}}},
      // Two copies: the second pass 1000 / 2 = 500 lines lower.
      {"IMX405 region, two copies", Mode(4, 0, 0, 4224, 3176, 2), &region, 2, 2 * 250 * 125,
       {{0x00040041, 0x00030002, 0x007D00FA},
        {0x00040043, 0x00030003, 0x007D00FA},
        {0x00040041, 0x01F70002, 0x007D00FA},
        {0x00040043, 0x01F70003, 0x007D00FA}}},
      // A window that starts past the patterns' origins: (40, 40) 800 x 400.
      // H0 (18, 19) 16 x 8 apart: first inside (50, 43), 50 x 50 sites;
      // H1 (26, 19): (42, 43), 50 x 50; V0 (22, 23) 8 x 16: (46, 55), 100 x 25;
      // V1 (22, 31): (46, 47), 100 x 25.
      {"IMX343 read-out window", Mode(0, 40, 40, 800, 400, 1), nullptr, 1, 2 * 50 * 50 + 2 * 100 * 25,
       {{0x00080101, 0x0003000A, 0x00320032},
        {0x00080103, 0x00030002, 0x00320032},
        {0x00100085, 0x000F0006, 0x00190064},
        {0x00100087, 0x00070006, 0x00190064}}},
      // The IMX353's four patterns, 2 x 2 binned over the whole array (the
      // driver halves a height past the array's): origins (2, 3), (3, 3),
      // (2, 11), (3, 11) binned to (0, 1), (1, 1), (0, 5), (1, 5), keeping
      // their parity; steps 4 and 8.
      {"IMX353 binned", Mode(1, 0, 0, 4224, 3024, 2), nullptr, 1, 4 * 528 * 189,
       {{0x00080041, 0x00010000, 0x00BD0210},
        {0x00080043, 0x00010001, 0x00BD0210},
        {0x00080041, 0x00050000, 0x00BD0210},
        {0x00080043, 0x00050001, 0x00BD0210}}},
      // The IMX403's window below all its sites: nothing inside.
      {"IMX403 window past the sites", Mode(3, 0, 3170, 4224, 6, 1), nullptr, 2, 0, {}},
      // No layout (a sensor without phase-detect pixels) and a region of
      // nothing.
      {"no layout", Mode(-1, 0, 0, 4224, 3176, 1), nullptr, 2, 0, {}},
      {"an empty region", Mode(4, 0, 0, 4224, 3176, 1), &empty, 1, 0, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Params p = Marked();
    EXPECT_EQ(ICPdmParamsFill(c.mode, c.copies, c.region, &p), c.points);
    for (size_t k = 0; k < 16; ++k) {
      SCOPED_TRACE(k);
      Entry const e = k < c.entries.size() ? c.entries[k] : Entry{0, 0, 0};
      EXPECT_EQ(p.first[k], e.a);
      EXPECT_EQ(p.second[k], e.b);
      EXPECT_EQ(p.third[k], e.c);
    }
  }
  EXPECT_EQ(ICPdmParamsFill(Mode(4, 0, 0, 4224, 3176, 1), 1, nullptr, nullptr), 0u);
}

// Layouts of more patterns than the block has entries, and patterns whose
// counts describe no sites.
TEST(CameraICWendoPixelMap, TheBlockHoldsSixteenEntriesAndOnlyPatternsWithSites) {
  auto descr = std::make_unique<PDAF::SensorDescr>(*PDAF::SensorDescr::Get(4));
  PDAF::Sensor mode = Mode(4, 0, 0, 4224, 3176, 1);
  mode.descr = descr.get();
  // Pattern k at (k, 2 k), 3 x 2 sites 8 apart; pattern type k & 3.
  auto layout = [&](int32_t count) {
    PDAF::FocusLayout& l = descr->focusLayout;
    l = PDAF::FocusLayout{};
    l.count = count;
    for (int32_t k = 0; k < PDAF::FocusLayout::kMaxPatterns; ++k)
      l.patterns[k] = PDAF::FocusPattern{k & 3, PDAF::Grid{k, 2 * k, 3, 2, 8, 8}};
  };
  auto b = [](uint32_t x, uint32_t y) { return x | y << 16; };
  struct Case {
    char const* what;
    int32_t count;
    unsigned long copies;
    uint32_t points, filled;
    // Entry k's origin for k < filled.
    uint32_t (*origin)(uint32_t k);
  } const cases[] = {
      {"ten patterns", 10, 1, 10 * 6, 10, [](uint32_t k) { return k | 2 * k << 16; }},
      // Ten patterns, two copies: six of the copies fit, each 3176 lines lower.
      {"ten patterns, two copies", 10, 2, 10 * 6, 16,
       [](uint32_t k) { return k < 10 ? (k | 2 * k << 16) : ((k - 10) | (2 * (k - 10) + 3176) << 16); }},
      // Every count of copies stops at the block's end; a row past the
      // field's 13 bits is cut to them (the fourth pass).
      {"four patterns, no end of copies", 4, ULONG_MAX, 4 * 6, 16,
       [](uint32_t k) { return (k % 4) | ((2 * (k % 4) + 3176 * (k / 4)) & 0x1FFF) << 16; }},
      {"a count past the layout's room", 40, 1, 16 * 6, 16, [](uint32_t k) { return k | 2 * k << 16; }},
      {"a negative count", -3, 2, 0, 0, nullptr},
      {"no copies asked", 4, 0, 4 * 6, 4, [](uint32_t k) { return k | 2 * k << 16; }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    layout(c.count);
    Params p = Marked();
    EXPECT_EQ(ICPdmParamsFill(mode, c.copies, nullptr, &p), c.points);
    for (uint32_t k = 0; k < 16; ++k) {
      SCOPED_TRACE(k);
      if (k >= c.filled) {
        EXPECT_EQ(p.first[k] | p.second[k] | p.third[k], 0u);
        continue;
      }
      uint32_t const first = k < 10 || c.copies < 2 ? k : k - 10;
      uint32_t const type = (c.count == 4 ? k % 4 : first) & 3;
      EXPECT_EQ(p.first[k], 1u | type << 1 | 8u << 4 | 8u << 16);
      EXPECT_EQ(p.second[k], c.origin(k));
      EXPECT_EQ(p.third[k], b(3, 2));
    }
  }
  // Patterns without sites take no entry: a count of 0, a negative count,
  // a step of 0; the one left keeps its place first.
  layout(4);
  descr->focusLayout.patterns[0].grid.countX = 0;
  descr->focusLayout.patterns[1].grid.countY = -2;
  descr->focusLayout.patterns[2].grid.stepX = 0;
  Params p = Marked();
  EXPECT_EQ(ICPdmParamsFill(mode, 1, nullptr, &p), 6u);
  EXPECT_EQ(p.second[0], b(3, 6));
  EXPECT_EQ(p.first[1] | p.second[1] | p.third[1], 0u);
}

}  // namespace

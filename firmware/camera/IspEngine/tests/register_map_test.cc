// The register map's tables hold together: every section's segments, the
// groups' ranges, the table ports, the DMA windows and the rows the
// engine relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "camera/isp_register_map.h"
#include "camera/pio_dma.h"

namespace {

using namespace isp_map;

// Samples rows against literals, so a renumbered or shifted segment or table fails here with its
// own index. The later tests check how the tables agree with each other and then pin the groups
// and sections in full.
TEST(CameraRegisterMap, TheRowsTheEngineReliesOn) {
  struct Row {
    uint32_t n, section, first, size;
  } const rows[] = {{0, 0, 0x0, 0x5EC}, {1, 17, 0x5EC, 0x48}, {4, 1, 0x8000, 0x74}, {396, 27, 0x7CC5C, 0x34}};
  for (auto const& r : rows) {
    EXPECT_EQ(kSegments[r.n].section, r.section) << r.n;
    EXPECT_EQ(kSegments[r.n].first, r.first) << r.n;
    EXPECT_EQ(kSegments[r.n].size, r.size) << r.n;
    // The last field is the offset of the final 32-bit word, not one past the end: row 0 gives 0x0
    // + 0x5EC - 4 = 0x5E8, and row 396 gives 0x7CC5C + 0x34 - 4 = 0x7CC8C.
    EXPECT_EQ(kSegments[r.n].last, r.first + r.size - 4) << r.n;
  }
  // These compare with exactly 1 or 0, while the full sweep in the last test accepts any non-zero
  // flag. Rows 177 and 213 sit at edges: 177 is the first flagged row and 213 the first exception
  // after it.
  EXPECT_EQ(kSegments[396].isVolatile, 1u);
  EXPECT_EQ(kSegments[213].isVolatile, 0u);
  EXPECT_EQ(kSegments[177].dmaRead, 1u);
  EXPECT_EQ(kSegments[221].dmaRead, 0u);
  // The bytes column follows from the two before it, at four bytes a word: table 0 has 257 entries
  // x 4 components x 4 = 4112, and table 103 has 4913 x 3 x 4 = 58956.
  struct Table {
    uint32_t t, section, port, entries, components, bytes, result;
  } const tables[] = {{0, 18, 0x1C088, 257, 4, 4112, 0},
                      {6, 39, 0x2025C, 4096, 1, 16384, 1},
                      {103, 25, 0x50338, 4913, 3, 58956, 0},
                      // The colour block's global histograms: red, green,
                      // blue and luma, 256 counts each, read back whole
                      // into the HITH buffer's 4,096-byte third section.
                      {102, 25, 0x50430, 256, 4, 4096, 1},
                      {123, 36, 0x7401C, 8192, 1, 32768, 0}};
  for (auto const& t : tables) {
    sIspTableInfo const& i = kTables[t.t];
    EXPECT_EQ(i.section, t.section) << t.t;
    EXPECT_EQ(i.port, t.port) << t.t;
    EXPECT_EQ(i.entries, t.entries) << t.t;
    EXPECT_EQ(i.components, t.components) << t.t;
    EXPECT_EQ(i.bytes, t.bytes) << t.t;
    EXPECT_EQ(i.result, t.result) << t.t;
  }
  EXPECT_EQ(kTables[0].segment, 26u);
  EXPECT_EQ(kTables[123].segment, 176u);
  // Rows 6 and 103 keep the segment numbers they are given (nothing reads
  // the field; their ports lie in segments 42 and 134 of the segment rows).
  EXPECT_EQ(kTables[6].segment, 44u);
  EXPECT_EQ(kTables[103].segment, 131u);
  // Summing the flags counts the result tables only while each flag is 0 or 1. The total does not
  // say which tables are flagged, so a swap of two flags passes here unless it touches a row
  // listed above.
  uint32_t results = 0;
  for (sIspTableInfo const& i : kTables) results += i.result;
  EXPECT_EQ(results, 14u);
}

// Needs no literals: a section lists its segments, groups and tables by index, and each row names
// its section in return. The two directions are held against each other, so moving a row means
// changing both sides.
TEST(CameraRegisterMap, SectionsGroupsAndTablesAgree) {
  uint32_t segments = 0;
  for (uint32_t s = 0; s < kSectionCount; ++s) {
    sIspSection const& sec = kSections[s];
    segments += sec.segmentCount;
    for (uint32_t k = 0; k < sec.segmentCount; ++k) EXPECT_EQ(kSegments[sec.segments[k]].section, s);
    for (uint32_t k = 0; k < sec.groupCount; ++k) EXPECT_EQ(kGroups[sec.groups[k]].section, s);
    for (uint32_t k = 0; k < sec.tableCount; ++k) {
      sIspTableInfo const& t = kTables[sec.tables[k]];
      EXPECT_EQ(t.section, s);
      // Both ports lie in the section's segments.
      EXPECT_EQ(SectionOfOffset(t.port), s) << sec.tables[k];
      // A table takes two neighbouring words, the port and the one after it, so the second must
      // not fall off the end of a segment or into another section.
      EXPECT_EQ(SectionOfOffset(t.port + 4), s) << sec.tables[k];
      // This counts words over all components, a quarter of the table's byte size: 257 x 4 = 1028
      // words for table 0, which is 4112 bytes.
      EXPECT_EQ(t.totalWords, t.entries * t.components);
    }
  }
  // With the back links above, no segment can be listed by two sections, so a matching total means
  // no row is left out, unless one section lists a row twice. The per-section counts in the last
  // test add up to 397, rows 0 to 396.
  EXPECT_EQ(segments, kSegmentCount);
  // Every group's register lies in a segment of its own section.
  for (uint32_t g = 0; g < kGroupCount; ++g)
    for (uint32_t i = 0; i < kGroups[g].rangeCount; ++i)
      for (uint32_t o = kGroups[g].ranges[i].first; o <= kGroups[g].ranges[i].last; o += 4)
        ASSERT_EQ(SectionOfOffset(o), kGroups[g].section) << g << " " << std::hex << o;
  // A group without ranges passes the loop above without a single check, so its emptiness is
  // stated here. In the literal rows below, the only empty group is number 38.
  EXPECT_EQ(kGroups[kSkippedGroup].rangeCount, 0u);
  // Segments do not overlap.
  for (uint32_t a = 0; a < kSegmentCount; ++a)
    for (uint32_t b = a + 1; b < kSegmentCount; ++b)
      ASSERT_TRUE(kSegments[a].last < kSegments[b].first || kSegments[b].last < kSegments[a].first) << a << " " << b;
}

// The cases sit on row edges: 0x5E8 is the last word of section 0 and 0x5EC the first of section
// 17, which ends at 0x5EC + 0x48 - 4 = 0x630. Section 30 appears twice because a section's
// segments need not be adjacent: 0x60088 and 0x790C0 are far apart.
TEST(CameraRegisterMap, OffsetsFindTheirSection) {
  struct Case {
    uint32_t offset, section;
  } const cases[] = {{0x0, 0}, {0x5E8, 0}, {0x5EC, 17}, {0x630, 17}, {0x8000, 1}, {0x7CC8C, 27},
                     {0x7D000, kNoSection}, {0x60088, 30}, {0x790C0, 30}};
  for (auto const& c : cases) EXPECT_EQ(SectionOfOffset(c.offset), c.section) << std::hex << c.offset;
  // Only the first of a table's two ports identifies it. The second, 0x1C08C, gets the table
  // count, which stands for not found and must not be used as an index.
  EXPECT_EQ(TableOfAccessRegister(0x1C088), 0u);
  EXPECT_EQ(TableOfAccessRegister(0x1C08C), kTableCount);
  EXPECT_EQ(PipeSelectIndex(0x5D8), 13u);
  EXPECT_EQ(PipeSelectIndex(0x0), kPipeSelectCount);  // index 11 is not a pipe-select register of its own
}

// The look-ups search ordered rows: they answer as a scan of every row
// would, at every register offset and just past each row's ends.
TEST(CameraRegisterMap, LookUpsAnswerAsAScanOfEveryRow) {
  // The search depends on this order. Strict order between neighbours also puts the whole list in
  // order, so an offset can match one row at most.
  for (uint32_t k = 1; k < kSegmentCount; ++k) ASSERT_LT(kSegments[k - 1].last, kSegments[k].first) << k;
  // Shows that the port order is a permutation: each entry is in range and none comes twice, so
  // every table appears exactly once. The range check has to stop the test, because the entry then
  // indexes this array.
  bool seen[kTableCount] = {};
  for (uint32_t k = 0; k < kTableCount; ++k) {
    ASSERT_LT(kTablesByPort[k], kTableCount);
    EXPECT_FALSE(seen[kTablesByPort[k]]) << k;
    seen[kTablesByPort[k]] = true;
  }
  // Strictly rising ports also mean that no two tables share one, so a search by port has a single
  // answer.
  for (uint32_t k = 1; k < kTableCount; ++k)
    EXPECT_LT(kTables[kTablesByPort[k - 1]].port, kTables[kTablesByPort[k]].port) << k;
  // The slow reference answer. Row 0 needs only its upper bound, since it starts at offset 0 and
  // offsets are unsigned.
  auto const section = [](uint32_t offset) {
    if (offset <= kSegments[0].last) return 0u;
    for (uint32_t n = 1; n < kSegmentCount; ++n)
      if (kSegments[n].first <= offset && offset <= kSegments[n].last) return kSegments[n].section;
    return kNoSection;
  };
  // Takes exact matches only and answers with the table count when there is none, the same
  // convention as the look-up it is compared with.
  auto const table = [](uint32_t offset) {
    for (uint32_t t = 0; t < kTableCount; ++t)
      if (kTables[t].port == offset) return t;
    return kTableCount;
  };
  // The two values at the top of the 32-bit range would expose a look-up that adds to the offset
  // before comparing: 0xFFFFFFFC + 4 wraps to 0.
  std::vector<uint32_t> offsets = {0xFFFFFFFC, 0xFFFFFFFF};
  // Runs 0x100 bytes, or 64 words, past the register space, so offsets beyond its end are compared
  // too.
  for (uint32_t o = 0; o < kRegisterSpace + 0x100; o += 4) offsets.push_back(o);
  // Unaligned offsets are not treated alike at the two ends. Offset 0x1 lies inside row 0 and
  // gives section 0, but 0x5E9 is above that row's last word at 0x5E8 and gives no section,
  // although it is a byte of that word. For row 0, first - 1 wraps to 0xFFFFFFFF.
  for (sIspSegment const& s : kSegments)
    for (uint32_t o : {s.first - 1, s.first, s.first + 1, s.last, s.last + 1, s.last + 4}) offsets.push_back(o);
  for (sIspTableInfo const& t : kTables)
    for (uint32_t o : {t.port - 1, t.port, t.port + 1}) offsets.push_back(o);
  for (uint32_t o : offsets) {
    ASSERT_EQ(SectionOfOffset(o), section(o)) << std::hex << o;
    ASSERT_EQ(TableOfAccessRegister(o), table(o)) << std::hex << o;
  }
}

// A logical DMA id leads through its segment number to a row whose first offset is the window. Ids
// 0 and 2 show that one section can hold several windows: 0x785F8 and 0x78660 both lie in the 0xC0
// bytes of section 1's third range.
TEST(CameraRegisterMap, LogicalDmaWindows) {
  struct Case {
    uint32_t id, section, window;
  } const cases[] = {{0, 1, 0x785F8}, {2, 1, 0x78660}, {153, 26, 0x7C360}, {179, 30, 0x78468},
                     {181, 30, 0x790C0}, {183, 31, 0x790F4}, {195, 34, 0x78240}};
  for (auto const& c : cases) {
    sIspSegment const& s = kSegments[kDmaSegment[c.id]];
    EXPECT_EQ(s.section, c.section) << c.id;
    EXPECT_EQ(s.first, c.window) << c.id;
  }
  EXPECT_EQ(kSegments[kDmaSegment[179]].size, 36u);  // a 2-D read
  EXPECT_EQ(kSegments[kDmaSegment[181]].size, 52u);  // a 2-D write
  // The curve words of the companding DMAs are what a PIO load leaves out.
  EXPECT_EQ(kSegments[kDmaSegment[86]].first, 0x7C4D4u);
  // The window ends at 0x7C4D4 + 0x14 = 0x7C4E8, exactly where section 21's range from 0x7C470
  // ends. The same pair appears in the exclusion list of the last test.
  EXPECT_EQ(kSegments[kDmaSegment[86]].size, 0x14u);
}

// Table 6 has exactly 4096 entries and needs one header, so 4099 words or 16396 bytes. Table 103
// has 4913 entries and needs two headers for each component: 3 x 4917 x 4 = 59004 bytes.
TEST(CameraRegisterMap, TablePacketSizes) {
  // components x (entries + ceil(entries / 4096) + 2) x 4
  EXPECT_EQ(CPIODMA::GenPIOTableWriteMaximumSize(6), 1u * (4096 + 1 + 2) * 4);
  EXPECT_EQ(CPIODMA::GenPIOTableWriteMaximumSize(103), 3u * (4913 + 2 + 2) * 4);
  // The sections list tables 0 to 127, so 128 is the first number past the end and gets size 0.
  EXPECT_EQ(CPIODMA::GenPIOTableWriteMaximumSize(128), 0u);
  EXPECT_EQ(kTunableDefaultWords * 4, 3756u);
}

// The register map's groups and sections as the hardware lays them out:
// every group's ranges, every section's segment count, groups, tables,
// pipe-select registers and result groups, the PIO exclusions, and the
// segments whose volatile and DMA-read flags are set.
TEST(CameraRegisterMap, EveryGroupAndSectionRow) {
  struct Group {
    uint32_t section;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // first, size
  };
  // The position in this list is the group number. It equals the section number up to 38; group 39
  // is a second group of section 15, and from 40 on the group number is one higher than the
  // section. Group 39 fills the hole in group 15 exactly, from 0x300EC to 0x301FC.
  std::vector<Group> const groups = {
      {0, {{0x0, 0x5EC}}},
      {1, {{0x8000, 0x74}, {0xC000, 0x158}, {0x785F8, 0xC0}}},
      {2, {{0x786B8, 0x1C}}},
      {3, {{0x8074, 0x74}, {0x10000, 0x158}, {0x786D4, 0xC0}}},
      {4, {{0x78794, 0x1C}}},
      {5, {{0x80E8, 0x74}, {0x14000, 0x158}, {0x787B0, 0xC0}}},
      {6, {{0x78870, 0x1C}}},
      {7, {{0x815C, 0x74}, {0x18000, 0x158}, {0x7888C, 0xC0}}},
      {8, {{0x7894C, 0x1C}}},
      {9, {{0x780E8, 0x48}}},
      {10, {{0x78130, 0x48}}},
      {11, {{0x78178, 0x24}}},
      {12, {{0x7819C, 0x24}}},
      {13, {{0x78000, 0x24}}},
      {14, {{0x78024, 0x24}}},
      {15, {{0x30000, 0xEC}, {0x301FC, 0x8D0}, {0x78360, 0x40}, {0x78E28, 0xF0}}},
      {16, {{0x34000, 0xACC}, {0x783A0, 0x40}, {0x78F18, 0xF0}}},
      {17, {{0x5EC, 0x48}}},
      {18, {{0x78968, 0xEC}, {0x1C000, 0x660}, {0x1C680, 0x658}, {0x78B48, 0x4}, {0x78B88, 0x20}, {0x781C0, 0x5C}}},
      {19, {{0x78BC8, 0xEC}, {0x28000, 0x660}, {0x28680, 0x658}, {0x78DA8, 0x4}, {0x78DE8, 0x20}, {0x78290, 0x5C}}},
      {20, {{0x38000, 0x6C4}, {0x783E0, 0x48}, {0x79008, 0x84}}},
      {21, {{0x3C000, 0xD6C}, {0x7C000, 0x6C}, {0x7C470, 0x78}}},
      {22, {{0x40000, 0x714}, {0x7C06C, 0xB4}, {0x7C4E8, 0x100}}},
      {23, {{0x44000, 0x490}, {0x7C134, 0x24}, {0x7C5E8, 0x134}}},
      {24, {{0x48000, 0x38}, {0x7C158, 0x130}, {0x7C71C, 0x34}}},
      {25, {{0x50000, 0x5D8}, {0x54000, 0x274}, {0x7C37C, 0xAC}, {0x7C868, 0x40}, {0x7C8C0, 0x118}}},
      {26, {{0x4C000, 0x4F4}, {0x7C288, 0xF4}, {0x7C750, 0x118}}},
      {27, {{0x58000, 0x53C}, {0x7C9D8, 0x2B8}}},
      {28, {{0x70000, 0x18}, {0x7C120, 0x14}}},
      {29, {{0x5C000, 0x408}, {0x78428, 0x40}, {0x7908C, 0x34}}},
      {30, {{0x60000, 0x408}, {0x78468, 0x40}, {0x790C0, 0x34}}},
      {31, {{0x64000, 0x14C}, {0x784A8, 0x24}, {0x790F4, 0xEC}}},
      {32, {{0x68000, 0x9C}, {0x784CC, 0x40}, {0x791E0, 0x88}}},
      {33, {{0x6C000, 0xC0}, {0x7850C, 0x80}, {0x79268, 0x60}}},
      {34, {{0x24000, 0x128}, {0x78240, 0x50}, {0x78B14, 0x34}}},
      {35, {{0x2E1C0, 0x128}, {0x78310, 0x50}, {0x78D74, 0x34}}},
      {36, {{0x74000, 0x34}, {0x7858C, 0x38}, {0x792C8, 0x44}}},
      {37, {{0x4000, 0x74}, {0x78048, 0xA0}, {0x785C4, 0x34}}},
      {38, {}},
      {15, {{0x300EC, 0x110}}},
      {39, {{0x78A54, 0xC0}, {0x20000, 0x894}, {0x20A00, 0x480}, {0x21000, 0x11C0}, {0x78B68, 0x20}, {0x7821C, 0x24}}},
      {40, {{0x78CB4, 0xC0}, {0x2C000, 0x894}, {0x2CA00, 0x480}, {0x2D000, 0x11C0}, {0x78DC8, 0x20}, {0x782EC, 0x24}}},
      {41, {{0x7C428, 0x48}}},
  };
  // This and the range count check below stop the test on a mismatch, because the loops index the
  // literal lists with the table's own counts.
  ASSERT_EQ(groups.size(), kGroupCount);
  for (uint32_t g = 0; g < kGroupCount; ++g) {
    EXPECT_EQ(kGroups[g].section, groups[g].section) << g;
    ASSERT_EQ(kGroups[g].rangeCount, groups[g].ranges.size()) << g;
    for (uint32_t i = 0; i < kGroups[g].rangeCount; ++i) {
      EXPECT_EQ(kGroups[g].ranges[i].first, groups[g].ranges[i].first) << g << " " << i;
      EXPECT_EQ(kGroups[g].ranges[i].size, groups[g].ranges[i].second) << g << " " << i;
      EXPECT_EQ(kGroups[g].ranges[i].last, groups[g].ranges[i].first + groups[g].ranges[i].second - 4) << g << " " << i;
    }
  }
  struct Section {
    uint32_t segments;
    std::vector<uint32_t> groups, tables, pipeSelects, results;
  };
  // The position is the section number, and the order inside each list counts: section 39 has
  // table 5 after 6 to 11. A pipe-select register may stand twice, as 0x150 does for section 17,
  // and both entries are expected.
  std::vector<Section> const sections = {
      {1, {0}, {}, {}, {0}},
      {7, {1}, {}, {}, {1}},
      {3, {2}, {}, {0x158}, {2}},
      {7, {3}, {}, {}, {3}},
      {3, {4}, {}, {0x15C}, {4}},
      {7, {5}, {}, {}, {5}},
      {3, {6}, {}, {0x160}, {6}},
      {7, {7}, {}, {}, {7}},
      {3, {8}, {}, {0x164}, {8}},
      {2, {9}, {}, {}, {9}},
      {2, {10}, {}, {}, {10}},
      {1, {11}, {}, {}, {}},
      {1, {12}, {}, {}, {}},
      {1, {13}, {}, {}, {}},
      {1, {14}, {}, {}, {}},
      {16, {15, 39}, {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}, {0x30C}, {11, 28}},
      {16, {16}, {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55}, {0x310}, {12, 29}},
      {1, {17}, {}, {0x150, 0x150}, {}},
      {28, {18}, {0, 1, 2, 3, 4}, {0x318}, {13, 30, 31, 32}},
      {28, {19}, {12, 13, 14, 15, 16}, {0x320}, {14, 33, 34, 35}},
      {13, {20}, {56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67}, {0x314}, {15}},
      {18, {21}, {68, 69, 70, 71, 72, 73, 74, 75, 76}, {0x5C8}, {16}},
      {21, {22}, {77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92}, {0x5D0}, {17}},
      {21, {23}, {93, 94, 95}, {0x0}, {18}},
      {19, {24}, {96}, {}, {}},
      {35,
       {25},
       {97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117},
       {0x5D4, 0x5D8},
       {19}},
      {16, {26}, {}, {0x5E0}, {20}},
      {17, {27}, {}, {0x5DC}, {}},
      {2, {28}, {}, {}, {21}},
      {11, {29}, {118, 119}, {0x328, 0x150}, {22}},
      {11, {30}, {120, 121}, {0x32C, 0x154}, {23}},
      {9, {31}, {122}, {0x330}, {24}},
      {7, {32}, {124}, {0x334}, {}},
      {9, {33}, {125, 126}, {0x150, 0x150}, {25}},
      {7, {34}, {}, {0x340}, {26}},
      {7, {35}, {}, {0x344}, {27}},
      {5, {36}, {123, 127}, {}, {}},
      {7, {37}, {}, {0x150, 0x150}, {}},
      {0, {38}, {}, {}, {}},
      {11, {40}, {6, 7, 8, 9, 10, 11, 5}, {0x31C}, {}},
      {11, {41}, {18, 19, 20, 21, 22, 23, 17}, {0x324}, {}},
      {2, {42}, {}, {}, {}},
  };
  ASSERT_EQ(sections.size(), kSectionCount);
  for (uint32_t s = 0; s < kSectionCount; ++s) {
    sIspSection const& sec = kSections[s];
    Section const& want = sections[s];
    EXPECT_EQ(sec.segmentCount, want.segments) << s;
    // Only the entries within the count are compared; what a row holds beyond its count is not
    // checked.
    EXPECT_EQ(std::vector<uint32_t>(sec.groups, sec.groups + sec.groupCount), want.groups) << s;
    EXPECT_EQ(std::vector<uint32_t>(sec.tables, sec.tables + sec.tableCount), want.tables) << s;
    // A section stores indices into the pipe-select list, so they are resolved to offsets before
    // the comparison: section 25 must reach 0x5D4 and 0x5D8, which are entries 12 and 13.
    std::vector<uint32_t> selects;
    for (uint32_t k = 0; k < kSectionPipeSelect[s].count; ++k)
      selects.push_back(kPipeSelect[kSectionPipeSelect[s].index[k]]);
    EXPECT_EQ(selects, want.pipeSelects) << s;
    EXPECT_EQ(std::vector<uint32_t>(kSectionResults[s].groups, kSectionResults[s].groups + kSectionResults[s].count),
              want.results)
        << s;
  }
  // Entry 11 is offset 0x0, the one section 23 uses, yet looking up 0x0 answers not found. The
  // entries 0x338 and 0x33C are named by no section above.
  uint32_t const pipeSelects[kPipeSelectCount] = {0x150, 0x154, 0x158, 0x15C, 0x160, 0x164, 0x30C, 0x310, 0x314, 0x5C8,
                                                  0x5D0, 0x0,   0x5D4, 0x5D8, 0x5DC, 0x5E0, 0x318, 0x320, 0x328, 0x32C,
                                                  0x330, 0x334, 0x338, 0x33C, 0x340, 0x344, 0x31C, 0x324};
  for (uint32_t k = 0; k < kPipeSelectCount; ++k) EXPECT_EQ(kPipeSelect[k], pipeSelects[k]) << k;
  // The PIO exclusions: the common block's second section, and twelve
  // companding curve windows of 0x14 bytes.
  uint32_t const excluded[kPioExclusionCount][2] = {{0x5EC, 0x48},   {0x7C180, 0x14}, {0x7C1C0, 0x14}, {0x7C1FC, 0x14},
                                                    {0x7C238, 0x14}, {0x7C274, 0x14}, {0x7C3F0, 0x14}, {0x7C4D4, 0x14},
                                                    {0x7C610, 0x14}, {0x7C654, 0x14}, {0x7C690, 0x14}, {0x7C6CC, 0x14},
                                                    {0x7C708, 0x14}};
  for (uint32_t k = 0; k < kPioExclusionCount; ++k) {
    EXPECT_EQ(kPioExclusions[k].first, excluded[k][0]) << k;
    EXPECT_EQ(kPioExclusions[k].size, excluded[k][1]) << k;
    EXPECT_EQ(kPioExclusions[k].last, excluded[k][0] + excluded[k][1] - 4) << k;
  }
  // Volatile: rows 177-396 but twelve; DMA-read windows: 177-212, 214,
  // 216, 218, 298-305 and 307-339.
  std::vector<uint32_t> const keptRows = {213, 215, 217, 219, 253, 254, 255, 268, 269, 270, 306, 376};
  for (uint32_t n = 0; n < kSegmentCount; ++n) {
    bool const kept = std::find(keptRows.begin(), keptRows.end(), n) != keptRows.end();
    // Of the 220 rows from 177 to 396, the twelve exceptions leave 208 volatile. Each DMA-read row
    // is among them, but not the reverse: row 221 is volatile without being a DMA-read window.
    bool const isVolatile = n >= 177 && !kept;
    bool const dmaRead =
        (n >= 177 && n <= 212) || n == 214 || n == 216 || n == 218 || (n >= 298 && n <= 305) || (n >= 307 && n <= 339);
    EXPECT_EQ(kSegments[n].isVolatile != 0, isVolatile) << n;
    EXPECT_EQ(kSegments[n].dmaRead != 0, dmaRead) << n;
    EXPECT_EQ(kSegments[n].last, kSegments[n].first + kSegments[n].size - 4) << n;
  }
  // The result groups the engine relies on: section 0's first three of its
  // nine ranges, and the single large ranges of groups 28-35.
  EXPECT_EQ(kResultGroups[0].section, 0u);
  // The count has to hold before the first three ranges are read, so a mismatch ends the test
  // here.
  ASSERT_EQ(kResultGroups[0].rangeCount, 9u);
  uint32_t const first[3][2] = {{0x0, 0x8}, {0xD8, 0x20}, {0x1E0, 0xE8}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(kResultGroups[0].ranges[i].first, first[i][0]) << i;
    EXPECT_EQ(kResultGroups[0].ranges[i].size, first[i][1]) << i;
  }
  for (uint32_t g = 28; g <= 35; ++g) EXPECT_EQ(kResultGroups[g].rangeCount, 1u) << g;
  // Section 18 lists result group 32, although 0x21000 lies in a range of section 39. The result
  // range is also 0x100 bytes shorter than that register range, 0x10C0 against 0x11C0.
  EXPECT_EQ(kResultGroups[32].ranges[0].first, 0x21000u);
  EXPECT_EQ(kResultGroups[32].ranges[0].size, 0x10C0u);
  for (sIspResultGroup const& g : kResultGroups) EXPECT_LE(g.rangeCount, 23u);
}

}  // namespace

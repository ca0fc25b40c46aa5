// The register map's tables hold together: every section's segments, the
// groups' ranges, the table ports, the DMA windows and the rows the
// engine relies on.
#include <gtest/gtest.h>

#include <vector>

#include "camera/isp_register_map.h"
#include "camera/pio_dma.h"

namespace {

using namespace isp_map;

TEST(CameraRegisterMap, TheRowsTheEngineReliesOn) {
  struct Row {
    uint32_t n, section, first, size;
  } const rows[] = {{0, 0, 0x0, 0x5EC}, {1, 17, 0x5EC, 0x48}, {4, 1, 0x8000, 0x74}, {396, 27, 0x7CC5C, 0x34}};
  for (auto const& r : rows) {
    EXPECT_EQ(kSegments[r.n].section, r.section) << r.n;
    EXPECT_EQ(kSegments[r.n].first, r.first) << r.n;
    EXPECT_EQ(kSegments[r.n].size, r.size) << r.n;
    EXPECT_EQ(kSegments[r.n].last, r.first + r.size - 4) << r.n;
  }
  EXPECT_EQ(kSegments[396].isVolatile, 1u);
  EXPECT_EQ(kSegments[213].isVolatile, 0u);
  EXPECT_EQ(kSegments[177].dmaRead, 1u);
  EXPECT_EQ(kSegments[221].dmaRead, 0u);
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
  uint32_t results = 0;
  for (sIspTableInfo const& i : kTables) results += i.result;
  EXPECT_EQ(results, 14u);
}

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
      EXPECT_EQ(SectionOfOffset(t.port + 4), s) << sec.tables[k];
      EXPECT_EQ(t.totalWords, t.entries * t.components);
    }
  }
  EXPECT_EQ(segments, kSegmentCount);
  // Every group's register lies in a segment of its own section.
  for (uint32_t g = 0; g < kGroupCount; ++g)
    for (uint32_t i = 0; i < kGroups[g].rangeCount; ++i)
      for (uint32_t o = kGroups[g].ranges[i].first; o <= kGroups[g].ranges[i].last; o += 4)
        ASSERT_EQ(SectionOfOffset(o), kGroups[g].section) << g << " " << std::hex << o;
  EXPECT_EQ(kGroups[kSkippedGroup].rangeCount, 0u);
  // Segments do not overlap.
  for (uint32_t a = 0; a < kSegmentCount; ++a)
    for (uint32_t b = a + 1; b < kSegmentCount; ++b)
      ASSERT_TRUE(kSegments[a].last < kSegments[b].first || kSegments[b].last < kSegments[a].first) << a << " " << b;
}

TEST(CameraRegisterMap, OffsetsFindTheirSection) {
  struct Case {
    uint32_t offset, section;
  } const cases[] = {{0x0, 0}, {0x5E8, 0}, {0x5EC, 17}, {0x630, 17}, {0x8000, 1}, {0x7CC8C, 27},
                     {0x7D000, kNoSection}, {0x60088, 30}, {0x790C0, 30}};
  for (auto const& c : cases) EXPECT_EQ(SectionOfOffset(c.offset), c.section) << std::hex << c.offset;
  EXPECT_EQ(TableOfAccessRegister(0x1C088), 0u);
  EXPECT_EQ(TableOfAccessRegister(0x1C08C), kTableCount);
  EXPECT_EQ(PipeSelectIndex(0x5D8), 13u);
  EXPECT_EQ(PipeSelectIndex(0x0), kPipeSelectCount);  // index 11 is not a pipe-select register of its own
}

// The look-ups search ordered rows: they answer as a scan of every row
// would, at every register offset and just past each row's ends.
TEST(CameraRegisterMap, LookUpsAnswerAsAScanOfEveryRow) {
  for (uint32_t k = 1; k < kSegmentCount; ++k) ASSERT_LT(kSegments[k - 1].last, kSegments[k].first) << k;
  bool seen[kTableCount] = {};
  for (uint32_t k = 0; k < kTableCount; ++k) {
    ASSERT_LT(kTablesByPort[k], kTableCount);
    EXPECT_FALSE(seen[kTablesByPort[k]]) << k;
    seen[kTablesByPort[k]] = true;
  }
  for (uint32_t k = 1; k < kTableCount; ++k)
    EXPECT_LT(kTables[kTablesByPort[k - 1]].port, kTables[kTablesByPort[k]].port) << k;
  auto const section = [](uint32_t offset) {
    if (offset <= kSegments[0].last) return 0u;
    for (uint32_t n = 1; n < kSegmentCount; ++n)
      if (kSegments[n].first <= offset && offset <= kSegments[n].last) return kSegments[n].section;
    return kNoSection;
  };
  auto const table = [](uint32_t offset) {
    for (uint32_t t = 0; t < kTableCount; ++t)
      if (kTables[t].port == offset) return t;
    return kTableCount;
  };
  std::vector<uint32_t> offsets = {0xFFFFFFFC, 0xFFFFFFFF};
  for (uint32_t o = 0; o < kRegisterSpace + 0x100; o += 4) offsets.push_back(o);
  for (sIspSegment const& s : kSegments)
    for (uint32_t o : {s.first - 1, s.first, s.first + 1, s.last, s.last + 1, s.last + 4}) offsets.push_back(o);
  for (sIspTableInfo const& t : kTables)
    for (uint32_t o : {t.port - 1, t.port, t.port + 1}) offsets.push_back(o);
  for (uint32_t o : offsets) {
    ASSERT_EQ(SectionOfOffset(o), section(o)) << std::hex << o;
    ASSERT_EQ(TableOfAccessRegister(o), table(o)) << std::hex << o;
  }
}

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
  EXPECT_EQ(kSegments[kDmaSegment[86]].size, 0x14u);
}

TEST(CameraRegisterMap, TablePacketSizes) {
  // components x (entries + ceil(entries / 4096) + 2) x 4
  EXPECT_EQ(CPIODMA::GenPIOTableWriteMaximumSize(6), 1u * (4096 + 1 + 2) * 4);
  EXPECT_EQ(CPIODMA::GenPIOTableWriteMaximumSize(103), 3u * (4913 + 2 + 2) * 4);
  EXPECT_EQ(CPIODMA::GenPIOTableWriteMaximumSize(128), 0u);
  EXPECT_EQ(kTunableDefaultWords * 4, 3756u);
}

}  // namespace

// The register shadow against the ISP model: the default image from bank
// 0's reset values with the tunables applied, a job's section and table
// loaded into bank 1 by PIO DMA and its results read back, versions that
// let copies skip what has not changed, copy-on-write tables, the table
// ports' access state, and ids out of range.
#include <atomic>
#include <cstring>
#include <iterator>
#include <vector>

#include "camera/camera_services.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/isp_logical_dma.h"
#include "camera/isp_operation.h"
#include "dumpbundle_check.h"
#include "engine_fixture.h"
#include "soc/access.h"
#include "capture.h"

namespace {

using camera_engine_testing::EngineTest;
using Shadow = CIspHWRegConfigWendo;

class CameraRegisterShadow : public EngineTest {
 protected:
  static Shadow* Default() { return static_cast<Shadow*>(CIspHWRegConfig::pDefaultHWRegValue); }
  static Shadow* Bank(uint32_t b) { return static_cast<Shadow*>(CIspHWRegConfig::pHWBank[b]); }
};

TEST_F(CameraRegisterShadow, TheDefaultImageIsBankZeroWithTheTunablesApplied) {
  uint32_t const offset = isp_map::kTunableDefault[0], mask = isp_map::kTunableDefault[1];
  uint32_t const value = isp_map::kTunableDefault[2];
  uint32_t const second = isp_map::kTunableDefault[3], secondMask = isp_map::kTunableDefault[4];
  hw.pipe0.Poke<uint32_t>(offset, 0xA5A5A5A5);
  hw.pipe0.Poke<uint32_t>(second, 0xA5A5A5A5);
  hw.pipe0.Poke<uint32_t>(0x60010, 0x1234);
  hw.pipe0.SetTableWord(isp_map::kTables[0].port, 3, 256, 0xBEEF);  // table 0: last item of component 4
  WithEngine([&] {
    Shadow* image = Default();
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->hardwareBank());
    EXPECT_EQ(image->Word(offset), (value & mask) | (0xA5A5A5A5 & ~mask));
    EXPECT_EQ(image->Word(second), (isp_map::kTunableDefault[5] & secondMask) | (0xA5A5A5A5 & ~secondMask));
    EXPECT_EQ(image->Word(0x60010), 0x1234u);
    EXPECT_EQ(image->TableItem(0, 3, 256), 0xBEEFu);
    // A job shadow starts as the default image and shares its tables.
    Shadow job("job", nullptr, 1, 0);
    EXPECT_EQ(job.Word(0x60010), 0x1234u);
    EXPECT_EQ(job.table(0).buffer, image->table(0).buffer);
    EXPECT_EQ(job.table(0).uuid, image->table(0).uuid);
    EXPECT_TRUE(hw.pio0.Violations().empty());
  });
}

// A shadow with section 30 and a table loads into bank 1 through the PIO
// DMA model: one generic packet per range at +0x100000, the table's port
// selected and its data moved by one generic packet; the results come
// back from the bank.
TEST_F(CameraRegisterShadow, ASectionAndItsTableLoadIntoBankOneAndTheResultsComeBack) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    job.WriteRegValue(0x60000, 0x11);
    job.WriteRegValue(0x60404, 0x22);
    job.WriteRegValue(0x78468, 0x179);  // DMA 179's window
    job.WriteRegValue(0x790C0, 0x181);  // DMA 181's window
    uint32_t table[128];
    for (uint32_t k = 0; k < 128; ++k) table[k] = 0x1000 + k;
    ASSERT_EQ(job.AccessTable(121, table, 128, 0, 0, true), 0u);
    hw.pio0.ClearTrace();
    hw.log().Clear();
    ASSERT_EQ(Bank(1)->CopySectionFrom(&job, 30, true, false, false), 0u);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x60000), 0x11u);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x60404), 0x22u);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x78468), 0x179u);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x790C0), 0x181u);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x60000), 0u);  // bank 0 untouched
    for (uint32_t k = 0; k < 128; ++k) ASSERT_EQ(hw.pipe1.TableWord(isp_map::kTables[121].port, 0, k), 0x1000 + k);
    // The trace: the section's three ranges, then per table its port.
    std::vector<isp::PioTrace> generic;
    for (isp::PioTrace const& t : hw.pio0.Trace())
      if (t.kind == isp::PioTrace::kGeneric) generic.push_back(t);
    ASSERT_EQ(generic.size(), 3u + 2u);
    EXPECT_EQ(generic[0].c, 0x160000u);
    EXPECT_EQ(generic[0].d, 0x408u);
    EXPECT_EQ(generic[1].c, 0x178468u);
    EXPECT_EQ(generic[2].c, 0x1790C0u);
    EXPECT_EQ(generic[3].c, 0x100000u + isp_map::kTables[120].port + 4);  // the data port, not advancing
    EXPECT_EQ(generic[4].c, 0x100000u + isp_map::kTables[121].port + 4);
    EXPECT_EQ(generic[4].d, 128u * 4);
    EXPECT_FALSE(generic[4].a >> 15 & 1);
    auto selects = hw.log().Within(isp::kPipe1 + isp_map::kTables[121].port, 4);
    ASSERT_FALSE(selects.empty());
    EXPECT_EQ(selects.front().value, 0x10000u);
    EXPECT_TRUE(hw.pio0.Violations().empty());
    // Loading again skips the tables the bank already holds.
    hw.pio0.ClearTrace();
    ASSERT_EQ(Bank(1)->CopySectionFrom(&job, 30, true, false, false), 0u);
    size_t again = 0;
    for (isp::PioTrace const& t : hw.pio0.Trace()) again += t.kind == isp::PioTrace::kGeneric;
    EXPECT_EQ(again, 3u);
    // The results: the vision pipe's result registers of bank 1.
    for (uint32_t k = 0; k < 6; ++k) hw.pipe1.Poke<uint32_t>(0x603EC + 4 * k, 0xE0 + k);
    ASSERT_EQ(job.ReadResultFromHW(30, 1), 0u);
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(job.Word(0x603EC + 4 * k), 0xE0 + k);
    // A result table comes back through a read-back: section 39's table 6.
    for (uint32_t k = 0; k < 4096; k += 511) hw.pipe1.SetTableWord(isp_map::kTables[6].port, 0, k, 0x6000 + k);
    ASSERT_EQ(job.ReadResultFromHW(39, 1), 0u);
    for (uint32_t k = 0; k < 4096; k += 511) EXPECT_EQ(job.TableItem(6, 0, k), 0x6000 + k);
    EXPECT_NE(job.table(6).buffer, Default()->table(6).buffer);  // made private first
    EXPECT_TRUE(hw.pio0.Violations().empty());
  });
}

// Sections 25 to 27 bring two words of their own back with their results;
// a reset restores a section's registers from the default image except
// its volatile segments (the companding block at 0x7C174 of section 24).
TEST_F(CameraRegisterShadow, ResultsBringTheirExtraWordsAndAResetKeepsVolatileSegments) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    struct Extra {
      uint32_t section, offset;
    } const extras[] = {{25, 0x7C914}, {25, 0x7C96C}, {26, 0x7C7A4}, {26, 0x7C7FC}, {27, 0x7CA2C}, {27, 0x7CA84}};
    for (Extra const& e : extras) {
      hw.pipe1.Poke<uint32_t>(e.offset, 0xE0000 + e.offset);
      ASSERT_EQ(job.ReadResultFromHW(e.section, 1), 0u);
      EXPECT_EQ(job.Word(e.offset), 0xE0000 + e.offset) << e.section << " 0x" << std::hex << e.offset;
    }
    // Section 24: its volatile companding words stay, the others come back.
    uint32_t restored = 0;
    for (uint32_t k = 0; k < isp_map::kSections[24].segmentCount && !restored; ++k) {
      sIspSegment const& g = isp_map::kSegments[isp_map::kSections[24].segments[k]];
      if (!g.isVolatile) restored = g.first;
    }
    ASSERT_NE(restored, 0u);
    uint32_t const image = Default()->Word(restored);
    job.WriteRegValue(0x7C174, 0x1234);
    job.WriteRegValue(restored, image ^ 0x5A5A);
    job.ResetSection(24);
    EXPECT_EQ(job.Word(0x7C174), 0x1234u);
    EXPECT_EQ(job.Word(restored), image);
  });
}

TEST_F(CameraRegisterShadow, CopiesMoveGroupsOnlyWhenTheirVersionsDiffer) {
  WithEngine([&] {
    Shadow a("a", nullptr, 0, 0), b("b", nullptr, 0, 0);
    a.WriteRegValue(0x60020, 7);
    b.CopySectionFrom(&a, 30, true, false, false);
    EXPECT_NE(b.Word(0x60020), 7u);  // same uuids: nothing moved
    b.CopySectionFrom(&a, 30, true, false, true);
    EXPECT_EQ(b.Word(0x60020), 7u);  // forced
    a.WriteRegValue(0x60024, 8);
    a.WidenWrittenSpan(30, 0x60024);
    uint32_t const before = a.group(30).uuid;
    a.UpdatePartVer(30);
    EXPECT_NE(a.group(30).uuid, before);
    b.CopySectionFrom(&a, 30, true, false, false);
    EXPECT_EQ(b.Word(0x60024), 8u);
    // Nothing written since: the versions stay.
    uint32_t const now = a.group(30).uuid;
    a.UpdatePartVer(30);
    EXPECT_EQ(a.group(30).uuid, now);
  });
}

// A shared table made private through its data register keeps every item
// of the old buffer, up to the last item of its last component.
TEST_F(CameraRegisterShadow, APrivateCopyKeepsTheWholeTable) {
  uint32_t const t = 0, last = isp_map::kTables[t].components - 1, end = isp_map::kTables[t].entries - 1;
  hw.pipe0.SetTableWord(isp_map::kTables[t].port, last, end, 0xBEEF);
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    ASSERT_EQ(job.table(t).buffer, Default()->table(t).buffer);
    job.WriteRegValue(isp_map::kTables[t].port, 1u << 24);  // item 0 of the first component
    job.WriteRegValue(isp_map::kTables[t].port + 4, 0x77);
    ASSERT_NE(job.table(t).buffer, Default()->table(t).buffer);
    EXPECT_EQ(job.TableItem(t, 0, 0), 0x77u);
    EXPECT_EQ(job.TableItem(t, last, end), 0xBEEFu);
    EXPECT_EQ(Default()->TableItem(t, 0, 0), 0u);
  });
}

// A write on the first or the last word of a group's range renews the
// group's version.
TEST_F(CameraRegisterShadow, AWriteOnARangesEdgeRenewsItsGroup) {
  WithEngine([&] {
    Shadow a("a", nullptr, 0, 0);
    sIspRange const& range = isp_map::kGroups[30].ranges[0];
    for (uint32_t offset : {range.first, range.last}) {
      uint32_t const before = a.group(30).uuid;
      a.WidenWrittenSpan(30, offset);
      a.UpdatePartVer(30);
      EXPECT_NE(a.group(30).uuid, before) << std::hex << offset;
    }
  });
}

TEST_F(CameraRegisterShadow, TablesAreSharedUntilWrittenAndThePortsKeepTheirState) {
  WithEngine([&] {
    Shadow a("a", nullptr, 0, 0), b("b", nullptr, 0, 0);
    uint32_t const t = 2;  // section 18, 256 entries, 2 components
    uint32_t const port = isp_map::kTables[t].port;
    ASSERT_EQ(isp_map::kTables[t].components, 2u);
    ASSERT_EQ(a.table(t).buffer, b.table(t).buffer);
    uint32_t const shared = a.table(t).uuid;
    a.WriteRegValue(port, 2u << 24 | 1u << 16 | 5);  // component 2, auto-increment, item 5
    EXPECT_EQ(a.RegValue(port), 2u << 24 | 1u << 16 | 5);
    for (uint32_t v : {0xA1u, 0xA2u, 0xA3u}) a.WriteRegValue(port + 4, v);
    EXPECT_NE(a.table(t).buffer, b.table(t).buffer);
    uint32_t const own = a.table(t).uuid;
    EXPECT_NE(own, shared);
    EXPECT_EQ(a.TableItem(t, 1, 5), 0xA1u);
    EXPECT_EQ(a.TableItem(t, 1, 7), 0xA3u);
    EXPECT_EQ(a.TableItem(t, 0, 5), 0u);
    EXPECT_EQ(b.TableItem(t, 1, 5), 0u);
    EXPECT_EQ(a.RegValue(port) & 0xFFFF, 8u);
    a.WriteRegValue(port + 4, 0xA4);
    EXPECT_EQ(a.table(t).uuid, own);  // already private: the version stays
    // The index wraps at the table's end.
    a.WriteRegValue(port, 1u << 24 | (isp_map::kTables[t].entries - 1));
    a.WriteRegValue(port + 4, 0xB0);
    EXPECT_EQ(a.RegValue(port) & 0xFFFF, 0u);
    // Component 0 writes the item in every component (a three-component table).
    uint32_t const three = 3;
    ASSERT_EQ(isp_map::kTables[three].components, 3u);
    a.WriteRegValue(isp_map::kTables[three].port, 4);
    a.WriteRegValue(isp_map::kTables[three].port + 4, 0xC0);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(a.TableItem(three, k, 4), 0xC0u);
    // AccessTable renews the version on every write, and a shared table is
    // copied before it is written: b's own writes survive a partial write.
    b.WriteRegValue(port, 1u << 24 | 1u << 16 | 10);
    b.WriteRegValue(port + 4, 0xBB);  // b's table is private now
    Shadow c("c", nullptr, 0, 0);
    c.CopySectionFrom(&b, 18, true, true, true);  // c shares b's table
    ASSERT_EQ(c.table(t).buffer, b.table(t).buffer);
    uint32_t data[4] = {1, 2, 3, 4};
    c.AccessTable(t, data, 4, 0, 1, true);
    EXPECT_EQ(c.TableItem(t, 0, 10), 0xBBu);  // kept, not zeroed
    EXPECT_EQ(c.TableItem(t, 0, 3), 4u);
    EXPECT_EQ(b.TableItem(t, 0, 3), 0u);       // b untouched
    a.AccessTable(t, data, 4, 0, 1, true);
    uint32_t const first = a.table(t).uuid;
    a.AccessTable(t, data, 4, 0, 1, true);
    EXPECT_NE(a.table(t).uuid, first);
    uint16_t back[4] = {};
    a.AccessTable(t, back, 4, 0, 1, false);
    EXPECT_EQ(back[3], 4u);
  }, 4, 4);  // three shadows' private copies of one table
}

TEST_F(CameraRegisterShadow, TableAccessStartsAtItsIndexAndStopsAtTheTablesEnd) {
  WithEngine([&] {
    Shadow a("a", nullptr, 0, 0);
    uint32_t const t = 2;  // 256 entries, 2 components
    uint32_t const entries = isp_map::kTables[t].entries;
    uint32_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Ten words from four before the end: the six that fit, the rest dropped.
    ASSERT_EQ(a.AccessTable(t, data, 10, entries - 4 - 2, 2, true), 0u);
    EXPECT_EQ(a.TableItem(t, 1, entries - 7), 0u);
    EXPECT_EQ(a.TableItem(t, 1, entries - 6), 1u);
    EXPECT_EQ(a.TableItem(t, 1, entries - 1), 6u);
    EXPECT_EQ(a.TableItem(t, 1, 0), 0u);  // nothing wrapped round to the start
    EXPECT_EQ(a.TableItem(t, 0, entries - 6), 0u);
    uint16_t back[3] = {};
    ASSERT_EQ(a.AccessTable(t, back, 3, entries - 5, 2, false), 0u);
    EXPECT_EQ(back[0], 2u);
    EXPECT_EQ(back[2], 4u);
    // A start past the table is refused and touches nothing.
    uint8_t bytes[2] = {0xEE, 0xEE};
    EXPECT_EQ(a.AccessTable(t, bytes, 2, entries, 2, false), Shadow::kFailed);
    EXPECT_EQ(bytes[0], 0xEEu);
    EXPECT_EQ(a.AccessTable(t, data, 1, 0xFFFFFFFF, 2, true), Shadow::kFailed);
    // On a hardware bank the start goes to the port's index.
    uint32_t hw[2] = {0x77, 0x78};
    ASSERT_EQ(Bank(1)->AccessTable(t, hw, 2, 40, 1, true), 0u);
    uint64_t const port = Bank(1)->GetTableBaseAddress(t);
    soc::Write32(port, 1u << 24 | 1u << 16 | 40);
    EXPECT_EQ(soc::Read32(port + 4), 0x77u);
    EXPECT_EQ(soc::Read32(port + 4), 0x78u);
    soc::Write32(port, 1u << 24 | 39);
    EXPECT_EQ(soc::Read32(port + 4), 0u);
  });
}

TEST_F(CameraRegisterShadow, RegisterSettingsSectionsAndPackets) {
  WithEngine([&] {
    Shadow a("a", nullptr, 0, 0);
    uint32_t const pairs[] = {0x60100, 1, 0x60104, 2, 0x60108, 3};
    a.LoadRegisterSettings(pairs, 3);
    EXPECT_EQ(a.Word(0x60100), 0u);
    a.LoadRegisterSettings(pairs, 12);  // one whole pair and a half
    EXPECT_EQ(a.Word(0x60100), 1u);
    EXPECT_EQ(a.Word(0x60104), 0u);
    a.LoadRegisterSettings(pairs, 16);
    EXPECT_EQ(a.Word(0x60104), 2u);
    EXPECT_EQ(a.Word(0x60108), 0u);
    EXPECT_EQ(a.GetSectionIdFromOffset(0x5E8), 0u);
    EXPECT_EQ(a.GetSectionIdFromOffset(0x5EC), 17u);
    EXPECT_EQ(a.GetSectionIdFromOffset(0x7CC8C), 27u);
    EXPECT_EQ(a.GetSectionIdFromOffset(0x7D000), 0xFFFFFFFFu);
    // The PIO ranges leave the exclusions out.
    auto covers = [&](uint32_t s, uint32_t offset) {
      Shadow::sSectionRecord const& r = a.section(s);
      uint64_t const at = reinterpret_cast<uint64_t>(a.registerSpace()) + offset;
      for (uint32_t k = 0; k < r.pioRangeCount; ++k)
        if (at >= r.pioRanges[k].address && at < r.pioRanges[k].address + r.pioRanges[k].size) return true;
      return false;
    };
    EXPECT_EQ(a.section(17).pioRangeCount, 0u);
    EXPECT_TRUE(covers(21, 0x7C4D0));
    EXPECT_FALSE(covers(21, 0x7C4D4));
    EXPECT_FALSE(covers(21, 0x7C4E4));
    for (uint32_t hole : {0x7C610u, 0x7C654u, 0x7C690u, 0x7C6CCu, 0x7C708u}) {
      EXPECT_FALSE(covers(23, hole));
      EXPECT_TRUE(covers(23, hole - 4));
    }
    // Classic packets for a 4096-entry table: two packets, 16396 bytes.
    static uint32_t out[8192];
    uint32_t packets = 0;
    EXPECT_EQ(a.GenTablePIOCfg(6, packets, out, sizeof out), 16396u);
    EXPECT_EQ(packets, 2u);
    EXPECT_EQ(out[1], 0x10000u);
    EXPECT_EQ(a.GenTablePIOCfg(6, packets, out, 16392), 0u);  // no room: refused
    EXPECT_EQ(a.GenSectionPIOCfg(17, packets, out, sizeof out), 4u * 19);
    EXPECT_EQ(packets, 1u);
    // A section above a classic header's reach is refused, not aliased.
    EXPECT_EQ(a.GenSectionPIOCfg(30, packets, out, sizeof out), 0u);
    EXPECT_NE(yomble::testing::Captured().find("out of a classic header's reach"), std::string::npos);
  });
}

TEST_F(CameraRegisterShadow, IdsOutOfRangeAndARefusingEngine) {
  WithEngine([&] {
    Shadow a("a", nullptr, 0, 0);
    uint32_t data[2] = {};
    struct Case {
      char const* name;
      uint32_t result;
    } const cases[] = {
        {"section 42", a.CopySectionFrom(Default(), 42, true, true, true)},
        {"table 128", a.CopyTableFrom(Default(), 128, true, true)},
        {"access table 128", a.AccessTable(128, data, 2, 0, 0, true)},
        {"null data", a.AccessTable(0, static_cast<uint32_t*>(nullptr), 2, 0, 0, true)},
        {"result of section 42", a.ReadResultFromHW(42, 1)},
        {"result of bank 2", a.ReadResultFromHW(30, 2)},
    };
    for (auto const& c : cases) EXPECT_EQ(c.result, Shadow::kFailed) << c.name;
    a.WriteRegValue(0x80000, 1);  // outside: refused with a line
    a.WriteRegValue(0x60002, 1);
    EXPECT_NE(yomble::testing::Captured().find("outside the register space"), std::string::npos);
    EXPECT_EQ(a.RegValue(0x80000), 0u);
    // More items than the table holds: only its entries.
    static uint32_t many[300];
    for (uint32_t& v : many) v = 9;
    EXPECT_EQ(a.AccessTable(0, many, 300, 0, 1, true), 0u);
    EXPECT_EQ(a.TableItem(0, 0, 256), 9u);
    // An engine that takes no command: the load fails, nothing waits.
    hw.pio0.SetState(0);
    EXPECT_EQ(Bank(1)->CopySectionFrom(&a, 30, true, false, false), Shadow::kFailed);
    EXPECT_NE(yomble::testing::Captured().find("the PIO engine refused the load"), std::string::npos);
    hw.pio0.SetState(2);
  });
}

// A stalled engine (its completions held): a section's load, its read-back
// and a packet stream each fail after the engine's time-out instead of
// waiting for ever; once the engine completes again a load waits for its
// own completion (no late one answers it) and reaches the bank.
TEST_F(CameraRegisterShadow, AStalledEngineFailsLoadsAndReadBacksAfterItsTimeOut) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    job.WriteRegValue(0x60000, 0x11);
    uint32_t table[128] = {};
    ASSERT_EQ(job.AccessTable(121, table, 128, 0, 0, true), 0u);  // the job's own copy
    uint32_t packets[2] = {0x1C000, 0x31};  // one word to 0x1C000
    hw.pio0.SetState(1);  // no throttle: the shadow's own waits are the ones that run out
    hw.pio0.Hold(true);
    EXPECT_EQ(Bank(1)->CopySectionFrom(&job, 30, true, false, false), Shadow::kFailed);
    EXPECT_EQ(job.CopyTableFrom(Bank(1), 121, true, true), Shadow::kFailed);  // a read-back
    EXPECT_EQ(Bank(0)->WriteRegisterFromPIOPackets(packets, 2, 0, 0), Shadow::kFailed);
    EXPECT_NE(yomble::testing::Captured().find("no PIO completion"), std::string::npos);
    while (hw.pio0.Release(32)) (void)soc::Read32(isp::kPio0 + isp::PioDma::kStatus);
    hw.pio0.Hold(false);
    hw.pio0.SetState(2);
    hw.pio0.SetDelay(1000);  // a completion that comes late enough to be waited for
    job.WriteRegValue(0x60000, 0x12);
    EXPECT_EQ(Bank(1)->CopySectionFrom(&job, 30, true, false, true), 0u);
    EXPECT_EQ(hw.pio0.Pending(), 0u);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x60000), 0x12u);
    EXPECT_EQ(Bank(0)->WriteRegisterFromPIOPackets(packets, 2, 0, 0), 0u);
    EXPECT_EQ(hw.pio0.Pending(), 0u);
  }, 2, 4, 10000);
}

}  // namespace

namespace {

// The table-memory self-test on a bank: the model's tables hold exactly the
// items the map describes, so nothing is reported; on a shadow it does
// nothing.
TEST_F(CameraRegisterShadow, TheTableSelfTestFindsTheModelsTablesAsDescribed) {
  WithEngine([&] {
    yomble::testing::Clear();
    EXPECT_EQ(CIspHWRegConfig::pHWBank[1]->CheckTableInfo(), 0u);
    EXPECT_EQ(yomble::testing::Captured().find("table "), std::string::npos);
    // The tables keep the last pattern, (i x i) AND 0xFF at item i (item
    // 15: 225).
    EXPECT_EQ(hw.pipe1.TableWord(isp_map::kTables[121].port, 0, 15), 225u);
    EXPECT_EQ(CIspHWRegConfig::pDefaultHWRegValue->CheckTableInfo(), 0u);
  });
}

}  // namespace

// --- dumps ---------------------------------------------------------------------

namespace {

using camera_engine_testing::DumpBlock;

TEST_F(CameraRegisterShadow, TheConfigDumpHoldsTheBankAndEveryTableWithItsTags) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    job.WriteRegValue(0x100, 0x11223344);
    job.WriteRegValue(0xFFFC, 0x55667788);
    job.WriteRegValue(0x10000, 0x99);  // past the bank file
    uint32_t items[128];
    for (uint32_t k = 0; k < 128; ++k) items[k] = 0x1000 + k;
    ASSERT_EQ(job.AccessTable(121, items, 128, 0, 0, true), 0u);
    // Large enough for everything: the static bundle's own sizes.
    uint64_t data = isp_map::kRegisterSpace;
    for (uint32_t t = 0; t < isp_map::kTableCount; ++t) data += isp_map::kTables[t].bytes + 16 * isp_map::kTables[t].components;
    DumpBlock block(1, isp_map::kTableCount + 1, data);
    job.DumpConfig(block.bundle());
    host::yomble::Bundle out;
    ASSERT_TRUE(block.Read(&out));
    EXPECT_TRUE(block.GuardIntact());
    ASSERT_EQ(out.files.size(), isp_map::kTableCount + 1u);
    ASSERT_EQ(out.directories.size(), 1u);
    EXPECT_EQ(out.directories[0], "WendoConfig");
    host::yomble::BundleFile const& bank = out.files[0];
    EXPECT_EQ(bank.path, "WendoConfig/Bank");
    ASSERT_EQ(bank.bytes.size(), 0x10000u);
    EXPECT_EQ(std::memcmp(bank.bytes.data(), job.registerSpace(), 0x10000), 0);
    uint32_t word = 0;
    std::memcpy(&word, bank.bytes.data() + 0xFFFC, 4);
    EXPECT_EQ(word, 0x55667788u);
    for (uint32_t t = 0; t < isp_map::kTableCount; ++t) {
      host::yomble::BundleFile const& f = out.files[t + 1];
      sIspTableInfo const& info = isp_map::kTables[t];
      EXPECT_EQ(f.path, "WendoConfig/Table_" + std::to_string(t));
      ASSERT_EQ(f.size, info.entries * 4 * info.components) << t;
      uint32_t const tags[5] = {t, info.components, info.entries, info.port, info.result};
      for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(f.tags[k], tags[k]) << "table " << t << " tag " << k;
      // Components one after the other.
      ASSERT_EQ(f.bytes.size(), f.size) << t;
      for (uint32_t k = 0; k < info.components; ++k)
        for (uint32_t i = 0; i < info.entries; i += info.entries > 7 ? info.entries / 7 : 1) {
          std::memcpy(&word, f.bytes.data() + 4 * (k * info.entries + i), 4);
          ASSERT_EQ(word, job.TableItem(t, k, i)) << "table " << t << " component " << k << " item " << i;
        }
    }
    std::memcpy(&word, out.files[122].bytes.data() + 4 * 127, 4);
    EXPECT_EQ(word, 0x1000u + 127);
  });
}

// A bundle too small for the dump keeps what fits and nothing is written
// past its block.
TEST_F(CameraRegisterShadow, ADumpIntoASmallBundleIsClippedNotOverrun) {
  struct Case {
    char const* what;
    uint32_t files, data;
    bool bank;
    uint32_t tablesAtLeast;
  } const cases[] = {
      {"no data area", 129, 0, false, 0},
      {"no room for the bank", 129, 0x10000 - 64, false, 1},
      {"the bank and a few tables", 129, 0x10000 + 0x1000, true, 1},
      {"too few files", 3, 0x80000, true, 2},
      {"no file at all", 0, 0x80000, false, 0},
  };
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    for (Case const& c : cases) {
      DumpBlock block(1, c.files, c.data);
      job.DumpConfig(block.bundle());
      EXPECT_TRUE(block.GuardIntact()) << c.what;
      host::yomble::Bundle out;
      ASSERT_TRUE(block.Read(&out)) << c.what;
      bool bank = false;
      uint32_t tables = 0;
      uint64_t bytes = 0;
      for (auto const& f : out.files) {
        if (f.path == "WendoConfig/Bank") bank = true;
        else ++tables;
        EXPECT_EQ(f.bytes.size(), f.size) << c.what << ": " << f.path;
        bytes += f.size;
      }
      EXPECT_EQ(bank, c.bank) << c.what;
      EXPECT_GE(tables, c.tablesAtLeast) << c.what;
      EXPECT_LE(bytes, c.data + 63) << c.what;  // the data area is rounded up to 64 bytes
      EXPECT_LE(out.files.size(), c.files) << c.what;
    }
    // No bundle and an unusable one: nothing happens.
    job.DumpConfig(nullptr);
    CBundle refused(1, 1, nullptr, 0, "none", 4);
    EXPECT_FALSE(refused.Usable());
    job.DumpConfig(&refused);
  });
}

TEST_F(CameraRegisterShadow, InitMakesTheConfigBundleAndDestroyDeletesIt) {
  WithEngine([&] {
    ASSERT_NE(Shadow::pDumpBundle, nullptr);
    EXPECT_STREQ(Shadow::pDumpBundle->Name(), "Config");
    EXPECT_EQ(Shadow::pDumpBundle->FileCount(), isp_map::kTableCount + 1);
    // The pools carry their names: one per table, numbered, and the
    // register buffers'.
    ASSERT_NE(Shadow::ppTablePool[0], nullptr);
    EXPECT_STREQ(Shadow::ppTablePool[0]->Name(), "IspWendoTablePool_000");
    EXPECT_STREQ(Shadow::ppTablePool[77]->Name(), "IspWendoTablePool_077");
    EXPECT_STREQ(Shadow::ppTablePool[127]->Name(), "IspWendoTablePool_127");
    ASSERT_NE(Shadow::pRegPool, nullptr);
    EXPECT_STREQ(Shadow::pRegPool->Name(), "IspWendoRegPool");
  });
  EXPECT_EQ(Shadow::pDumpBundle, nullptr);
}

// The debug walks read through ReadRegValue, two kernel ticks after each
// read, and stop after the twentieth; a table's access state is left as its
// user set it; ids past the last do nothing. The walk runs on the kernel
// while the test delivers ticks and counts them.
TEST_F(CameraRegisterShadow, TheDebugWalksPauseTwoTicksPerReadAndLeaveTheTablesWhereTheyWere) {
  struct Case {
    char const* what;
    bool section;
    uint32_t id;
    int ticks;  // two per read
  } const cases[] = {
      {"a long table: twenty items", false, 121, 40},
      {"a table of few items", false, 1000, 0},  // filled below
      {"a section of many registers: twenty", true, 30, 40},
      {"a table past the last", false, isp_map::kTableCount, 0},
      {"a section past the last", true, isp_map::kSectionCount, 0},
      {"a section id of all ones", true, 0xFFFFFFFF, 0},
  };
  // The shortest table stands for "few items".
  uint32_t shortTable = 0;
  for (uint32_t t = 0; t < isp_map::kTableCount; ++t)
    if (isp_map::kTables[t].entries < isp_map::kTables[shortTable].entries) shortTable = t;
  ASSERT_LT(isp_map::kTables[shortTable].entries, 20u);
  std::atomic<int> delivered{0};
  std::vector<int> took;
  bool walked = false, finished = false;
  Shadow* job = nullptr;
  CISRManager* isr = nullptr;
  uint32_t const port = isp_map::kTables[121].port;
  std::vector<uint32_t> accessAfter;
  h.Run([&] {
    yomble::testing::CaptureLogger();
    IspSetSharedMemory(&EngineWorld::Alloc, &EngineWorld::Free);
    isr = new CISRManager("ISR", nullptr, 4);
    ASSERT_TRUE(Shadow::Init(2, 4));
    job = new Shadow("job", nullptr, 1, 0);
    job->WriteRegValue(port, 0x10005);
    for (Case const& c : cases) {
      uint32_t const id = c.id == 1000 ? shortTable : c.id;
      int const start = delivered;
      if (c.section) job->DumpSectionRegister(id);
      else job->DumpTableRegister(id);
      took.push_back(delivered - start);
      accessAfter.push_back(job->RegValue(port));
    }
    walked = true;
  });
  while (!walked && delivered < 1000) {
    ++delivered;  // counted before the tick the walk sees
    h.Tick();
  }
  EXPECT_TRUE(walked);
  h.Do([&] {
    delete job;
    Shadow::Destroy();
    IspSetSharedMemory(nullptr, nullptr);
    delete isr;
    finished = true;
  });
  EXPECT_TRUE(finished);
  ASSERT_EQ(took.size(), std::size(cases));
  for (size_t k = 0; k < took.size(); ++k) {
    int const expected = cases[k].id == 1000 ? 2 * static_cast<int>(isp_map::kTables[shortTable].entries) : cases[k].ticks;
    EXPECT_EQ(took[k], expected) << cases[k].what;
    EXPECT_EQ(accessAfter[k], 0x10005u) << cases[k].what;
  }
}

}  // namespace

// --- uuids, pipe selects, comparisons, bank operations ----------------------------

namespace {

using camera_engine_testing::EngineTest;
using Shadow = CIspHWRegConfigWendo;

Shadow* BankOf(uint32_t b) { return static_cast<Shadow*>(CIspHWRegConfig::pHWBank[b]); }

size_t GenericPackets(std::vector<isp::PioTrace> const& trace) {
  size_t n = 0;
  for (isp::PioTrace const& t : trace) n += t.kind == isp::PioTrace::kGeneric;
  return n;
}

// Init's objects by name; every uuid comes from the one counter, from 0
// up, in the order the objects take them: bank 0's sections, tables and
// groups, then bank 1's.
TEST_F(CameraRegisterShadow, UuidsComeFromOneCounterStartingAtZero) {
  WithEngine([&] {
    ASSERT_NE(Shadow::pUUId, nullptr);
    EXPECT_EQ(CIspUUId::instance, Shadow::pUUId);
    EXPECT_STREQ(Shadow::pUUId->Name(), "IspWendoUUId");
    ASSERT_NE(Shadow::pPioDma2, nullptr);
    EXPECT_STREQ(Shadow::pPioDma->Name(), "myPIODMA");
    EXPECT_STREQ(Shadow::pPioDma2->Name(), "myPIODMA2");
    Shadow* zero = BankOf(0);
    Shadow* one = BankOf(1);
    EXPECT_STREQ(zero->Name(), "DefaultWendoHWBank0");
    EXPECT_STREQ(one->Name(), "DefaultWendoHWBank1");
    EXPECT_EQ(zero->bankNumber(), 0u);
    EXPECT_EQ(one->bankNumber(), 1u);
    EXPECT_EQ(zero->section(0).uuid, 0u);
    EXPECT_EQ(zero->section(41).uuid, 41u);
    EXPECT_EQ(zero->table(0).uuid, 42u);
    EXPECT_EQ(zero->table(127).uuid, 169u);
    EXPECT_EQ(zero->group(0).uuid, 170u);
    EXPECT_EQ(zero->group(42).uuid, 212u);
    EXPECT_EQ(one->section(0).uuid, 213u);
    uint32_t const next = Shadow::pUUId->New();
    EXPECT_EQ(Shadow::pUUId->New(), next + 1);
  });
}

// A pipe-select register goes to the shadow's cache, and from there to a
// bank; the entry of offset 0 (index 11) is no pipe-select register for a
// write.
TEST_F(CameraRegisterShadow, PipeSelectsGoFromTheCacheToTheirBank) {
  WithEngine([&] {
    Shadow a("a", nullptr, 1, 0);
    EXPECT_EQ(a.pipeSelect(9), Default()->Word(0x5C8));  // filled from the register space
    a.WriteRegValue(0x5C8, 0x3);
    a.WriteRegValue(0x5D4, 0x12);
    a.WriteRegValue(0x5D8, 0x13);
    EXPECT_EQ(a.pipeSelect(9), 0x3u);
    EXPECT_EQ(a.pipeSelect(12), 0x12u);
    EXPECT_EQ(a.pipeSelect(13), 0x13u);
    EXPECT_EQ(a.Word(0x5C8), 0x3u);
    a.WritePipeSelToHW(21, 1);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x5C8), 0x3u);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x5C8), 0u);
    a.WritePipeSelToHW(25, 0);  // both of section 25's registers
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x5D4), 0x12u);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x5D8), 0x13u);
    a.WritePipeSelToHW(24, 0);  // a section without: nothing
    // A copy takes the section's entries along.
    Shadow b("b", nullptr, 1, 0);
    b.CopySectionFrom(&a, 21, true, true, false);
    EXPECT_EQ(b.pipeSelect(9), 0x3u);
    EXPECT_NE(b.pipeSelect(12), 0x12u);
    // Offset 0 is an ordinary register.
    uint32_t const eleven = a.pipeSelect(11);
    a.WriteRegValue(0, eleven + 9);
    EXPECT_EQ(a.pipeSelect(11), eleven);
    EXPECT_EQ(a.Word(0), eleven + 9);
  });
}

TEST_F(CameraRegisterShadow, VerifyReadsBackAndReportsAMismatch) {
  WithEngine([&] {
    Shadow a("a", nullptr, 1, 0);
    a.WriteRegValue(0x60100, 5);
    EXPECT_EQ(a.VerifyRegValue(0x60100, 5), 1u);
    yomble::testing::Clear();
    EXPECT_EQ(a.VerifyRegValue(0x60100, 6), 0u);
    EXPECT_NE(yomble::testing::Captured().find("offset 0x60100 : curValue 0x5 inputValue 0x6\n"), std::string::npos);
    EXPECT_EQ(a.Word(0x60100), 5u);  // only checked
    // An access register is written first, so it reads back as given.
    uint32_t const port = isp_map::kTables[2].port;
    EXPECT_TRUE(a.IsMemConfigReg(port));
    EXPECT_FALSE(a.IsMemConfigReg(port + 4));
    EXPECT_FALSE(a.IsMemConfigReg(0x60100));
    EXPECT_EQ(a.VerifyRegValue(port, 2u << 24 | 1u << 16 | 7), 1u);
    EXPECT_EQ(a.RegValue(port), 2u << 24 | 1u << 16 | 7);
  });
}

// The data register reads the selected component (select 0: the first)
// and walks on; the register space holds the access word and first item.
TEST_F(CameraRegisterShadow, TheDataRegisterReadsItsComponentAndTheSpaceShowsTheFirstItem) {
  WithEngine([&] {
    Shadow a("a", nullptr, 1, 0);
    uint32_t const t = 2, port = isp_map::kTables[t].port;  // 2 components
    uint32_t first[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    uint32_t second[8] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
    ASSERT_EQ(a.AccessTable(t, first, 8, 0, 1, true), 0u);
    ASSERT_EQ(a.AccessTable(t, second, 8, 0, 2, true), 0u);
    EXPECT_EQ(a.Word(port), 0x1010000u);
    EXPECT_EQ(a.Word(port + 4), 0x10u);
    a.WriteRegValue(port, 2u << 24 | 1u << 16 | 5);
    EXPECT_EQ(a.RegValue(port + 4), 0x25u);
    EXPECT_EQ(a.RegValue(port + 4), 0x26u);
    EXPECT_EQ(a.RegValue(port + 4), 0x27u);
    EXPECT_EQ(a.RegValue(port), 2u << 24 | 1u << 16 | 8);
    a.WriteRegValue(port, 3);
    EXPECT_EQ(a.RegValue(port + 4), 0x13u);
    // A one-component table: 0x10000 in its access register.
    uint32_t const one = 121;
    uint32_t items[2] = {0xAB, 0xCD};
    ASSERT_EQ(a.AccessTable(one, items, 2, 0, 0, true), 0u);
    EXPECT_EQ(a.Word(isp_map::kTables[one].port), 0x10000u);
    EXPECT_EQ(a.Word(isp_map::kTables[one].port + 4), 0xABu);
    EXPECT_EQ(a.GetTableBaseAddress(one), a.table(one).data);
    EXPECT_EQ(BankOf(1)->GetTableBaseAddress(one), 0x22B900000ull + isp_map::kTables[one].port);
    EXPECT_EQ(BankOf(0)->GetTableBaseAddress(one), 0x22B800000ull + isp_map::kTables[one].port);
    // A hardware-bank object of any other bank number lies at 0x2_2BA0_0000.
    Shadow other("other", nullptr, 2, 1);
    EXPECT_EQ(other.GetTableBaseAddress(one), 0x22BA00000ull + isp_map::kTables[one].port);
  });
}

// After a power-off the bank's tables have new versions, so the next load
// writes them again.
TEST_F(CameraRegisterShadow, APoweredOffSectionLoadsItsTablesAgain) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    uint32_t items[4] = {1, 2, 3, 4};
    ASSERT_EQ(job.AccessTable(121, items, 4, 0, 0, true), 0u);
    ASSERT_EQ(BankOf(1)->CopySectionFrom(&job, 30, true, false, false), 0u);
    hw.pio0.ClearTrace();
    ASSERT_EQ(BankOf(1)->CopySectionFrom(&job, 30, true, false, false), 0u);
    EXPECT_EQ(GenericPackets(hw.pio0.Trace()), 3u);  // the ranges only
    uint32_t const section = BankOf(1)->section(30).uuid;
    uint32_t const table = BankOf(1)->table(121).uuid;
    BankOf(1)->PowerOffSection(30);
    EXPECT_NE(BankOf(1)->section(30).uuid, section);
    EXPECT_NE(BankOf(1)->table(121).uuid, table);
    EXPECT_NE(BankOf(1)->table(120).uuid, job.table(120).uuid);
    hw.pio0.ClearTrace();
    ASSERT_EQ(BankOf(1)->CopySectionFrom(&job, 30, true, false, false), 0u);
    EXPECT_EQ(GenericPackets(hw.pio0.Trace()), 3u + 2u);
    EXPECT_EQ(BankOf(1)->table(121).uuid, job.table(121).uuid);
    yomble::testing::Clear();
    BankOf(1)->PowerOnSection(30);
    EXPECT_EQ(yomble::testing::Captured(), "Section 30 is Powered On now\n");
  });
}

// A table's classic packets run on a bank through the first engine; on a
// shadow, or without words, nothing runs.
TEST_F(CameraRegisterShadow, ATablesClassicPacketsLoadABank) {
  WithEngine([&] {
    Shadow job("job", nullptr, 0, 0);
    uint32_t const t = 2, port = isp_map::kTables[t].port, entries = isp_map::kTables[t].entries;
    static uint32_t first[256], second[256];
    for (uint32_t i = 0; i < entries; ++i) {
      first[i] = 0x1000 + i;
      second[i] = 0x2000 + i;
    }
    ASSERT_EQ(job.AccessTable(t, first, entries, 0, 1, true), 0u);
    ASSERT_EQ(job.AccessTable(t, second, entries, 0, 2, true), 0u);
    // The engine reads the packets from shared memory.
    auto* out = static_cast<uint32_t*>(IspSharedMalloc(2048 * 4, 0));
    ASSERT_NE(out, nullptr);
    uint32_t packets = 0;
    uint32_t const bytes = job.GenTablePIOCfg(t, packets, out, 2048 * 4);
    ASSERT_EQ(bytes, 2u * (8 + entries * 4 + 4));
    EXPECT_EQ(packets, 4u);
    EXPECT_EQ(out[1], 0x1010000u);
    EXPECT_EQ(out[2 + 1 + entries + 1], 0x2010000u);
    EXPECT_EQ(job.WriteRegisterFromPIOPackets(out, bytes / 4, 0, 0), 0u);  // a shadow: nothing
    EXPECT_EQ(BankOf(0)->WriteRegisterFromPIOPackets(out, 0, 0, 0), 0u);
    EXPECT_EQ(hw.pipe0.TableWord(port, 1, 0), 0u);
    ASSERT_EQ(BankOf(0)->WriteRegisterFromPIOPackets(out, bytes / 4, 0, 0), 0u);
    for (uint32_t i = 0; i < entries; i += 51) {
      EXPECT_EQ(hw.pipe0.TableWord(port, 0, i), 0x1000 + i) << i;
      EXPECT_EQ(hw.pipe0.TableWord(port, 1, i), 0x2000 + i) << i;
    }
    EXPECT_EQ(hw.pipe0.TableWord(port, 1, entries - 1), 0x2000 + entries - 1);
    EXPECT_EQ(hw.pipe1.TableWord(port, 0, 1), 0u);
    EXPECT_TRUE(hw.pio0.Violations().empty());
  });
}

// The critical path's 18 registers 0x5EC-0x630 of section 17 go straight
// into a bank; a bank copied from a bank moves nothing.
TEST_F(CameraRegisterShadow, TheCriticalPathCopiesItsEighteenRegisters) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    for (uint32_t o = 0x5E8; o <= 0x634; o += 4) job.WriteRegValue(o, 0xC000 + o);
    BankOf(1)->HWCriticalPathCopy(&job, 30);  // no range of section 30 covers them
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x5EC), 0u);
    BankOf(1)->HWCriticalPathCopy(&job, 17);
    for (uint32_t o = 0x5EC; o <= 0x630; o += 4) EXPECT_EQ(hw.pipe1.Peek<uint32_t>(o), 0xC000 + o) << std::hex << o;
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x5E8), 0u);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x634), 0u);
    Shadow copy("copy", nullptr, 1, 0);
    copy.HWCriticalPathCopy(&job, 17);
    EXPECT_EQ(copy.Word(0x630), 0xC630u);
    EXPECT_NE(copy.Word(0x5E8), 0xC5E8u);
    hw.pipe0.Poke<uint32_t>(0x60000, 0x77);
    EXPECT_EQ(BankOf(1)->CopySectionFrom(BankOf(0), 30, true, true, true), 0u);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x60000), 0u);
  });
}

}  // namespace

namespace {

using Shadow = CIspHWRegConfigWendo;

// The comparisons: 1 when equal, 0 when not, each differing word one kernel
// tick of pause; a section compares its volatile segments only when asked
// (the companding block at 0x7C174 of section 24); a hardware bank's
// segment counts as equal and its section as different. The compares run
// on the kernel while the test delivers ticks and counts them.
TEST_F(CameraRegisterShadow, TheComparisonsFindDifferencesAndPauseATickForEach) {
  struct Result {
    char const* what;
    uint32_t got, expected;
    int ticks, expectedTicks;
  };
  std::vector<Result> results;
  std::atomic<int> delivered{0};
  bool compared = false, finished = false;
  CISRManager* isr = nullptr;
  Shadow *a = nullptr, *b = nullptr;
  h.Run([&] {
    yomble::testing::CaptureLogger();
    IspSetSharedMemory(&EngineWorld::Alloc, &EngineWorld::Free);
    isr = new CISRManager("ISR", nullptr, 4);
    ASSERT_TRUE(Shadow::Init(4, 4));
    a = new Shadow("a", nullptr, 1, 0);
    b = new Shadow("b", nullptr, 1, 0);
    auto* bank = static_cast<Shadow*>(CIspHWRegConfig::pHWBank[1]);
    auto run = [&](char const* what, uint32_t expected, int ticks, auto compare) {
      int const start = delivered;
      uint32_t const got = compare();
      results.push_back({what, got, expected, delivered - start, ticks});
    };
    uint32_t const segment = 157;  // 0x60000-0x60080, section 30
    run("equal segments", 1, 0, [&] { return a->CmpSegmentFrom(b, segment); });
    run("equal sections", 1, 0, [&] { return a->CmpSectionFrom(b, 30, true); });
    run("a shared table", 1, 0, [&] { return a->CmpTableFrom(b, 2); });
    a->WriteRegValue(0x60020, b->Word(0x60020) ^ 1);
    a->WriteRegValue(0x60024, b->Word(0x60024) ^ 1);
    run("two differing words", 0, 2, [&] { return a->CmpSegmentFrom(b, segment); });
    run("their section", 0, 2, [&] { return a->CmpSectionFrom(b, 30, false); });
    run("a hardware bank's segment", 1, 0, [&] { return a->CmpSegmentFrom(bank, segment); });
    run("against a hardware bank", 1, 0, [&] { return bank->CmpSegmentFrom(a, segment); });
    run("a hardware bank's section", 0, 0, [&] { return b->CmpSectionFrom(bank, 24, true); });
    a->WriteRegValue(0x7C174, b->Word(0x7C174) ^ 1);
    run("a volatile word left out", 1, 0, [&] { return a->CmpSectionFrom(b, 24, false); });
    run("a volatile word compared", 0, 1, [&] { return a->CmpSectionFrom(b, 24, true); });
    uint32_t items[3] = {0x51, 0x52, 0x53};
    a->AccessTable(2, items, 3, 0, 2, true);
    run("three differing items", 0, 3, [&] { return a->CmpTableFrom(b, 2); });
    run("a section's differing table", 0, 3, [&] { return a->CmpSectionFrom(b, 18, true); });
    compared = true;
  });
  while (!compared && delivered < 1000) {
    ++delivered;  // counted before the tick the compare sees
    h.Tick();
  }
  EXPECT_TRUE(compared);
  h.Do([&] {
    delete a;
    delete b;
    Shadow::Destroy();
    IspSetSharedMemory(nullptr, nullptr);
    delete isr;
    finished = true;
  });
  EXPECT_TRUE(finished);
  ASSERT_EQ(results.size(), 12u);
  for (Result const& r : results) {
    EXPECT_EQ(r.got, r.expected) << r.what;
    EXPECT_EQ(r.ticks, r.expectedTicks) << r.what;
  }
}

}  // namespace

namespace {

// While the engine holds the default image, a mode change of the tunable
// manager edits it: each whole (offset, mask, value) triple under its
// mask, a short tail left out; after Destroy nothing is edited.
TEST_F(CameraRegisterShadow, AModeChangeEditsTheDefaultImageByWholeTriples) {
  WithEngine([&] {
    ASSERT_NE(TunableManager::registerImageEdit, nullptr);
    Shadow* image = Default();
    image->WriteRegValue(0x60100, 0xA5A5A5A5);
    image->WriteRegValue(0x60104, 0x11111111);
    uint32_t const table[] = {0x60100, 0x0000FF00, 0x12345678, 0x60104, 0xFFFFFFFF, 0x22222222};
    TunableManager::registerImageEdit(table, 5);
    EXPECT_EQ(image->Word(0x60100), 0xA5A556A5u);
    EXPECT_EQ(image->Word(0x60104), 0x11111111u);  // the tail of two words is no triple
    TunableManager::registerImageEdit(table, 6);
    EXPECT_EQ(image->Word(0x60104), 0x22222222u);
    TunableManager::registerImageEdit(nullptr, 6);
    EXPECT_EQ(image->Word(0x60104), 0x22222222u);
  });
  EXPECT_EQ(TunableManager::registerImageEdit, nullptr);
}

}  // namespace

namespace {

// The engine's secured pool: elements of the size rounded up to the
// alignment, aligned and zeroed, one after the other; the oldest free one
// goes first; an element's index is its position; a full pool or a
// pointer that is none of its elements refuses the return.
TEST_F(CameraRegisterShadow, TheSecuredPoolHandsOutTheOldestFreeElementAndKnowsItsIndex) {
  WithEngine([&] {
    CPoolSecured pool(3, 20, 64);
    EXPECT_EQ(pool.Stride(), 64u);
    void* e[3] = {pool.Get(), pool.Get(), pool.Get()};
    ASSERT_NE(e[0], nullptr);
    EXPECT_EQ(pool.Get(), nullptr);  // none left
    for (uint32_t k = 0; k < 3; ++k) {
      uintptr_t const a = reinterpret_cast<uintptr_t>(e[k]);
      EXPECT_EQ(a % 64, 0u) << k;
      EXPECT_EQ(a, reinterpret_cast<uintptr_t>(e[0]) + 64 * k) << k;  // in address order
      EXPECT_EQ(pool.Index(e[k]), k);
      EXPECT_EQ(static_cast<uint8_t const*>(e[k])[19], 0u);
    }
    EXPECT_EQ(pool.Index(static_cast<uint8_t*>(e[1]) + 4), 0xFFFFFFFFu);
    EXPECT_EQ(pool.Index(static_cast<uint8_t*>(e[2]) + 64), 0xFFFFFFFFu);
    EXPECT_EQ(pool.Index(static_cast<uint8_t*>(e[0]) - 64), 0xFFFFFFFFu);
    EXPECT_EQ(pool.Return(e[2]), 0u);
    EXPECT_EQ(pool.Return(e[0]), 0u);
    EXPECT_EQ(pool.Get(), e[2]);  // the oldest free first
    EXPECT_EQ(pool.Return(e[1]), 0u);
    EXPECT_EQ(pool.Get(), e[0]);
    EXPECT_EQ(pool.Return(e[0]), 0u);
    EXPECT_EQ(pool.Return(e[2]), 0u);
    EXPECT_EQ(pool.Return(e[2]), kYombleFail);  // full
    EXPECT_EQ(pool.Count(), 3u);
    // An empty pool has no element and no index.
    CPoolSecured none(0, 4, 4);
    EXPECT_EQ(none.Get(), nullptr);
    EXPECT_EQ(none.Index(e[0]), 0xFFFFFFFFu);
  });
}

}  // namespace

namespace {

// A shadow copy clears the section's written span; group 38 has no
// registers and keeps its own version; a section's table ports are written
// into the register space again on a reset of its table set-up; a bank
// read back moves the registers without their versions and gives each
// table read back a new version.
TEST_F(CameraRegisterShadow, CopiesClearTheSpanAndReadBacksGiveTablesNewVersions) {
  WithEngine([&] {
    Shadow a("a", nullptr, 1, 0), b("b", nullptr, 1, 0);
    a.WidenWrittenSpan(30, 0x60024);
    ASSERT_EQ(a.CopySectionFrom(&b, 30, true, false, false), 0u);
    EXPECT_EQ(a.section(30).lowest, 0xFFFFFFFFu);
    uint32_t const version = a.group(30).uuid;
    a.UpdatePartVer(30);
    EXPECT_EQ(a.group(30).uuid, version);
    ASSERT_EQ(a.CopySectionFrom(&b, 38, true, true, true), 0u);
    EXPECT_NE(a.group(38).uuid, b.group(38).uuid);
    // The table set-up of section 18: table 2's access word and first item.
    uint32_t const port = isp_map::kTables[2].port;
    uint32_t item = 0x77;
    ASSERT_EQ(a.AccessTable(2, &item, 1, 0, 1, true), 0u);
    auto* space = reinterpret_cast<uint32_t*>(a.registerSpace());
    space[port / 4] = space[port / 4 + 1] = 0;
    a.ResetTableCfg(18);
    EXPECT_EQ(a.Word(port), 0x1010000u);
    EXPECT_EQ(a.Word(port + 4), 0x77u);
    // Reading bank 1 back (table 121 private already).
    ASSERT_EQ(a.AccessTable(121, &item, 1, 0, 0, true), 0u);
    hw.pipe1.Poke<uint32_t>(0x60010, 0x6010);
    hw.pipe1.SetTableWord(isp_map::kTables[121].port, 0, 3, 0x1213);
    uint32_t const group = a.group(30).uuid, table = a.table(121).uuid;
    ASSERT_EQ(a.CopySectionFrom(Bank(1), 30, true, true, false), 0u);
    EXPECT_EQ(a.Word(0x60010), 0x6010u);
    EXPECT_EQ(a.TableItem(121, 0, 3), 0x1213u);
    EXPECT_EQ(a.group(30).uuid, group);
    EXPECT_NE(a.table(121).uuid, table);
  });
}

}  // namespace

namespace {

// A register action in PIO mode: classic packets for the register address
// 0x2_2B80_0000 + offset at the used position (consecutive registers of a
// group in one packet), which a bank runs; a register out of a classic
// header's reach is refused and marks the action; a table's packet adds
// nothing.
TEST_F(CameraRegisterShadow, ARegisterActionInPioModeWritesPacketsABankRuns) {
  WithEngine([&] {
    auto* buffer = static_cast<uint32_t*>(IspSharedMalloc(64 * 4, 0));
    ASSERT_NE(buffer, nullptr);
    CISPRegAction action("act", nullptr, 8, 0, buffer, 64 * 4, true);
    EXPECT_EQ(action.packetCapacity, 64u);
    uint32_t values[3] = {0x11, 0x12, 0x13};
    EXPECT_EQ(action.AddContentsUisngPio(0x1C000, values, 3), 0u);
    EXPECT_EQ(action.packetWords, 4u);
    _sRegActionPair const pairs[] = {{0x1C100, 0x21}, {0x1C104, 0x22}, {0x1C200, 0x23}};
    EXPECT_TRUE(action.AddGroup(pairs, 3));
    EXPECT_EQ(action.packetWords, 4u + 3u + 2u);
    EXPECT_EQ(action.AddPioPacketForATable(2, values, eSrcTableElement32), 0u);
    EXPECT_EQ(action.packetWords, 9u);
    EXPECT_EQ(action.actionCount, 0u);
    ASSERT_EQ(Bank(0)->WriteRegisterFromPIOPackets(action.packets, action.packetWords, 0, 0), 0u);
    struct Word {
      uint32_t offset, value;
    } const words[] = {{0x1C000, 0x11}, {0x1C004, 0x12}, {0x1C008, 0x13}, {0x1C100, 0x21}, {0x1C104, 0x22}, {0x1C200, 0x23}};
    for (Word const& w : words) EXPECT_EQ(hw.pipe0.Peek<uint32_t>(w.offset), w.value) << std::hex << w.offset;
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x1C000), 0u);
    EXPECT_FALSE(action.dropped);
    EXPECT_EQ(action.AddContentsUisngPio(0x60100, values, 1), Shadow::kFailed);
    EXPECT_TRUE(action.dropped);
    EXPECT_EQ(action.packetWords, 9u);
    EXPECT_TRUE(hw.pio0.Violations().empty());
  });
}

}  // namespace

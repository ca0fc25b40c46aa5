#include "nand/telemetry.h"

#include <gtest/gtest.h>

#include "builders.h"

namespace tallvik::nand {
namespace {

TEST(NandTelemetry, ChoosesTheLayout) {
  struct Case { const char* chip; const char* manufacturer; TelemetryLayout layout; };
  const Case cases[] = {
      {"S3E", "AD8252232100", TelemetryLayout::Generic},
      {"S4E", "", TelemetryLayout::GenericS4},
      {"X", "4582603A5700", TelemetryLayout::SandiskOneX},
      {"X", "458260DE57FF", TelemetryLayout::SandiskOneX},
      {"X", "AD8252232100", TelemetryLayout::HynixOneX},
      {"X", "ad825223219c", TelemetryLayout::HynixOneX},  // differs only in the lowest byte
      {"X", "AD8252232200", TelemetryLayout::OneY},
      {"X", "AD8", TelemetryLayout::OneY},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseTelemetryLayout(c.chip, c.manufacturer), c.layout) << c.manufacturer;
  EXPECT_EQ(ManufacturerCode("AD8252232100"), 0xAD8252232100u);
}

std::vector<uint8_t> Buses(uint32_t n) {
  testing::Bytes b;
  for (uint32_t bus = 0; bus < n; ++bus) {
    for (uint32_t w = 0; w < 1024; ++w) b.u32(bus * 10000 + w);
  }
  for (uint32_t bus = 0; bus < n; ++bus) {
    for (uint32_t i = 0; i < 8; ++i) b.u32(bus * 100 + i);
  }
  return b.data();
}

TEST(NandTelemetry, NormalizesEachBusAndReadsItsTrailer) {
  const auto buf = Buses(2);
  const auto buses = ParseTelemetryList(buf, 2, TelemetryLayout::Generic);
  ASSERT_TRUE(buses);
  ASSERT_EQ(buses->size(), 2u);
  EXPECT_EQ((*buses)[1].trailer[0], 100u);
  EXPECT_EQ((*buses)[1].trailer[6], 106u);
  const auto fields = TelemetryFields(TelemetryLayout::Generic, (*buses)[1]);
  EXPECT_EQ(fields[0], (std::pair<std::string, uint32_t>{"RD", 100}));
  EXPECT_EQ(fields[7], (std::pair<std::string, uint32_t>{"readStage[0]", 10000}));
  EXPECT_EQ(fields.back().first, "algoNANDAccessesBin[7]");
  EXPECT_EQ(fields.size(), 7u + 23 + 23 + 8 + 12 + 12 + 10 + 10 + 10 + 12 + 8);

  const auto s4 = TelemetryFields(TelemetryLayout::GenericS4, (*buses)[0]);
  EXPECT_EQ(s4.back().first, "retentionIndication[11]");
  const auto oneY = TelemetryFields(TelemetryLayout::OneY, (*buses)[0]);
  EXPECT_EQ(oneY.back().first, "readStage19NumOfErrorsBin[11]");
}

TEST(NandTelemetry, EachLayoutReportsItsSlotGroupsFromTheirSlots) {
  struct Group { const char* name; uint32_t firstSlot; uint32_t count; };
  const Group common[] = {{"initialReadStage", 33, 23}, {"nandStageOfLife", 56, 8},
                          {"readStage18NumOfErrorsBin", 103, 12}, {"readStage9NumOfErrorsBin", 115, 10},
                          {"readStage10NumOfErrorsBin", 125, 10}, {"readStage17NumOfErrorsBin", 135, 10},
                          {"readStage19NumOfErrorsBin", 145, 12}};
  struct Case { TelemetryLayout layout; uint32_t readStages; uint32_t exceptions; const char* extra;
                uint32_t extraSlot; uint32_t extraCount; };
  const Case cases[] = {
      {TelemetryLayout::OneY, 23, 12, nullptr, 0, 0},
      {TelemetryLayout::SandiskOneX, 23, 12, nullptr, 0, 0},
      {TelemetryLayout::HynixOneX, 23, 12, nullptr, 0, 0},
      {TelemetryLayout::Generic, 23, 12, "algoNANDAccessesBin", 157, 8},
      {TelemetryLayout::GenericS4, 33, 38, "retentionIndication", 165, 12},
  };
  const auto buf = Buses(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.layout));
    const auto buses = ParseTelemetryList(buf, 1, c.layout);
    ASSERT_TRUE(buses);
    const TelemetryBus& bus = (*buses)[0];
    std::vector<Group> groups = {{"readStage", 0, c.readStages}, common[0], common[1],
                                 {"dspExceptionParameter", 65, c.exceptions}};
    groups.insert(groups.end(), std::begin(common) + 2, std::end(common));
    if (c.extra) groups.push_back({c.extra, c.extraSlot, c.extraCount});
    std::vector<std::pair<std::string, uint32_t>> expected;
    for (const char* name : {"RD", "PE", "Max_PE_rate", "t0", "Ret", "block_type", "num_pages"}) {
      expected.emplace_back(name, static_cast<uint32_t>(expected.size()));
    }
    std::vector<bool> used(kTelemetrySlots, false);
    for (const auto& g : groups) {
      for (uint32_t i = 0; i < g.count; ++i) {
        expected.emplace_back(std::string(g.name) + "[" + std::to_string(i) + "]", bus.slots[g.firstSlot + i]);
        used[g.firstSlot + i] = true;
      }
    }
    EXPECT_EQ(TelemetryFields(c.layout, bus), expected);
    // Slots the layout does not have stay 0; the ones it has hold words of
    // its block.
    for (size_t slot = 0; slot < kTelemetrySlots; ++slot) {
      EXPECT_TRUE(used[slot] ? bus.slots[slot] < 1024 : bus.slots[slot] == 0) << slot;
    }
  }
}

TEST(NandTelemetry, RejectsBadBusCountsAndShortBuffers) {
  const auto buf = Buses(2);
  EXPECT_FALSE(ParseTelemetryList(buf, 0, TelemetryLayout::OneY));
  EXPECT_FALSE(ParseTelemetryList(buf, 3, TelemetryLayout::OneY));
  EXPECT_FALSE(ParseTelemetryList(buf, 65, TelemetryLayout::OneY));
  EXPECT_FALSE(ParseTelemetryList(buf, uint64_t{1} << 62, TelemetryLayout::OneY));
  std::vector<uint8_t> shortBuf(buf.begin(), buf.end() - 1);
  EXPECT_FALSE(ParseTelemetryList(shortBuf, 2, TelemetryLayout::OneY));
  EXPECT_FALSE(NormalizeTelemetryBlock(TelemetryLayout::OneY, std::span(buf).first(4095)));
}

}  // namespace
}  // namespace tallvik::nand

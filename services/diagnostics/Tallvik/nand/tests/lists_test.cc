#include "nand/lists.h"

#include <gtest/gtest.h>

#include "builders.h"

namespace tallvik::nand {
namespace {

using testing::Bytes;

Bytes ValidityEntry(uint32_t bucket, int32_t value) {
  return Bytes().u32(0).u32(bucket).u32(static_cast<uint32_t>(value)).u32(0).u32(0);
}

TEST(NandValidityList, GroupsValuesByBucketInListOrder) {
  Bytes b;
  b.u32(4).u32(1).u32(7).u32(8);  // B = 4, C = 1 and its item
  for (const auto& e : {ValidityEntry(3, -5), ValidityEntry(0, 9), ValidityEntry(3, 6), ValidityEntry(16, 1)}) {
    b.bytes(e);
  }
  const auto parsed = ParseValidityList(b.data());
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)[0], (std::vector<int32_t>{9}));
  EXPECT_EQ((*parsed)[3], (std::vector<int32_t>{-5, 6}));
  for (size_t i : {1, 2, 4, 15}) EXPECT_TRUE((*parsed)[i].empty()) << i;
}

TEST(NandValidityList, RejectsEmptyAndShortLists) {
  EXPECT_FALSE(ParseValidityList(Bytes().u32(0).u32(0).data()));
  EXPECT_FALSE(ParseValidityList(Bytes().u32(1).u32(0).zeros(16).data()));          // one word short
  EXPECT_FALSE(ParseValidityList(Bytes().u32(1).u32(0xFFFFFFFF).zeros(20).data()));  // C far too large
  EXPECT_FALSE(ParseValidityList(Bytes().u32(0xFFFFFFFF).u32(0xFFFFFFFF).data()));
  EXPECT_FALSE(ParseValidityList(Bytes().u32(1).data()));
  EXPECT_TRUE(ParseValidityList(Bytes().u32(1).u32(0).zeros(20).data()));
}

TEST(NandDefectsList, ParsesEntries) {
  Bytes b;
  b.u32(0).u32(12).u32(2);
  b.u32(0x00030002).u32(1).u32(100).u32(7).u32(5).u32(33).u32(0xFFFFFFF6).u32(1);
  b.u32(0x00000001).u32(2).u32(200).u32(8).u32(6).u32(44).u32(25).u32(0);
  const auto list = ParseDefectsList(b.data());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->factoryCount, 12u);
  ASSERT_EQ(list->entries.size(), 2u);
  const auto& d = list->entries[0];
  EXPECT_EQ(d.bus, 2u);
  EXPECT_EQ(d.chipEnable, 3u);
  EXPECT_EQ(d.cau, 1u);
  EXPECT_EQ(d.block, 100u);
  EXPECT_EQ(d.cycle, 7u);
  EXPECT_EQ(d.reason, 5u);
  EXPECT_EQ(d.page, 33u);
  EXPECT_EQ(d.temperature, -10);
  EXPECT_EQ(d.defectMode, 1u);
  EXPECT_EQ(list->entries[1].temperature, 25);
  // The bus takes all 16 low bits, the chip enable all 16 high bits.
  Bytes wide;
  wide.u32(0).u32(0).u32(1).u32(0x8765ABCD).zeros(28);
  const auto w = ParseDefectsList(wide.data());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->entries[0].bus, 0xABCDu);
  EXPECT_EQ(w->entries[0].chipEnable, 0x8765u);
}

TEST(NandDefectsList, RejectsCountsBeyondTheBuffer) {
  EXPECT_FALSE(ParseDefectsList(Bytes().u32(0).u32(0).data()));
  EXPECT_FALSE(ParseDefectsList(Bytes().u32(0).u32(0).u32(1).zeros(31).data()));
  EXPECT_FALSE(ParseDefectsList(Bytes().u32(0).u32(0).u32(0xFFFFFFFF).zeros(64).data()));
  const auto none = ParseDefectsList(Bytes().u32(0).u32(4).u32(0).data());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->entries.empty());
}

}  // namespace
}  // namespace tallvik::nand

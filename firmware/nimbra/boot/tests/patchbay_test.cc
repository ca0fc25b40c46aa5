#include "nimbra/patchbay.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(PatchbayTest, EveryTagHoldsItsBuildDefault) {
  struct Case {
    const char tag[5];
    size_t size;
    uint64_t value;
  } cases[] = {
      {"SOC_", 4, 0xFFFFFFFF}, {"SOCR", 4, 0xFFFFFFFF}, {"CpAd", 8, 0}, {"WrAd", 8, 0}, {"IGNT", 1, 0},
      {"DSRL", 1, 0},          {"DSVS", 8, 0},          {"DSCL", 8, 0}, {"RTSZ", 4, 1130496}, {"v8Fq", 4, 0},
      {"PTPB", 8, 0},          {"PTPS", 8, 0},          {"PTVB", 8, 0}, {"T1Ps", 8, 0}, {"GptB", 8, 0},
      {"GptS", 8, 0x4000},     {"PplB", 8, 0},          {"DSZS", 8, 0}, {"DSZL", 8, 0}, {"McRA", 4, 0x4000},
      {"adbg", 4, 0},          {"bbOn", 4, 1},
  };
  for (const Case& c : cases) {
    uint64_t value = 0x1111111111111111ull;
    ASSERT_TRUE(nbrk_patch_entry(NBRK_PATCH_TAG(c.tag), &value, sizeof value)) << c.tag;
    EXPECT_EQ(value, c.value) << c.tag;
  }
  uint64_t guard = 0;
  EXPECT_TRUE(nbrk_patch_entry(NBRK_PATCH_TAG("STKG"), &guard, 8));
  EXPECT_EQ(_nbrk_patchbay_size(), 26 * 8 + 4 * 7 + 1 * 2 + 8 * 16 + 32);
}

TEST(PatchbayTest, RecordsArePackedTagFirstCharacterInTheTopByte) {
  const uint8_t* bay = _nbrk_patchbay_base();
  EXPECT_EQ(std::memcmp(bay, "GKTS", 4), 0);  // "STKG" little-endian
  uint32_t size;
  std::memcpy(&size, bay + 4, 4);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::memcmp(bay + 16, "_COS", 4), 0);  // "SOC_" follows without padding
}

TEST(PatchbayTest, AWriteIntoTheBayIsWhatTheImageReads) {
  uint8_t* bay = _nbrk_patchbay_base();
  const size_t rtsz = 8 + 8 + 8 + 4 + 8 + 4 + 8 + 8 + 8 + 8 + 8 + 1 + 8 + 1 + 8 + 8 + 8 + 8 + 8;
  uint32_t tag;
  std::memcpy(&tag, bay + rtsz - 8, 4);
  ASSERT_EQ(tag, NBRK_PATCH_TAG("RTSZ"));
  const uint32_t patched = 0x123456;
  std::memcpy(bay + rtsz, &patched, 4);
  uint32_t value = 0;
  EXPECT_TRUE(nbrk_patch_entry(NBRK_PATCH_TAG("RTSZ"), &value, 4));
  EXPECT_EQ(value, 0x123456u);
  uint8_t small[2] = {9, 9};
  EXPECT_TRUE(nbrk_patch_entry(NBRK_PATCH_TAG("RTSZ"), small, 2));  // cut to the variable
  EXPECT_EQ(small[0], 0x56);
  EXPECT_EQ(small[1], 0x34);
  EXPECT_FALSE(nbrk_patch_entry(NBRK_PATCH_TAG("NONE"), &value, 4));
  EXPECT_EQ(value, 0u);
}

}  // namespace

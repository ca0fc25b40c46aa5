#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "camera/cisp_command.h"

namespace {

TEST(CommandIdTable, HoldsEveryRowOnceWithItsHighByteCount) {
  ASSERT_EQ(kCIspCmdIdCount, 854u);
  std::set<uint64_t> ids;
  std::set<std::string> names;
  unsigned perHighByte[256] = {};
  for (unsigned long i = 0; i < kCIspCmdIdCount; ++i) {
    EXPECT_TRUE(ids.insert(kCIspCmdIdTable[i].id).second) << kCIspCmdIdTable[i].id;
    EXPECT_TRUE(names.insert(kCIspCmdIdTable[i].name).second) << kCIspCmdIdTable[i].name;
    EXPECT_LT(kCIspCmdIdTable[i].id, 0x10000u);
    ++perHighByte[kCIspCmdIdTable[i].id >> 8];
  }
  // Rows per area, as the table groups them.
  struct {
    unsigned high, rows;
  } const areas[] = {{0x00, 34}, {0x01, 100}, {0x02, 94}, {0x03, 21}, {0x04, 25}, {0x05, 31}, {0x06, 43},
                     {0x07, 75}, {0x0a, 72},  {0x0e, 10}, {0x70, 4},   {0x83, 37}, {0xc0, 28}, {0xc6, 2}};
  for (auto const& a : areas) EXPECT_EQ(perHighByte[a.high], a.rows) << std::hex << a.high;
}

TEST(CommandIdTable, NamesKnownIdsAndNothingForOthers) {
  struct {
    uint64_t id;
    char const* name;
  } const cases[] = {
      {0x0000, "CISP_CMD_START"},
      {0x0001, "CISP_CMD_STOP"},
      {0x0104, "CISP_CMD_CH_BUFFER_RETURN"},
      {0x0680, "CISP_CMD_CH_LC_DYNAMIC_VOLTAGE_ENABLE"},  // listed ahead of 0x0600
      {0x0e02, "CISP_CMD_CH_ERROR_NOTIFICATION"},
      {0x7000, "CISP_CMD_BACK_CHANNEL_RPC"},
      {0xc601, "CISP_CMD_VELMOR_CH_RAW_PDP_ENABLE"},
      {0x0022, nullptr},
      {0xffff, nullptr},
      {0x10000, nullptr},  // the id is 16 bits: a wider value names nothing
  };
  for (auto const& c : cases) {
    char const* got = GetString_eCIspCmdID(c.id);
    if (!c.name) {
      EXPECT_EQ(got, nullptr) << std::hex << c.id;
    } else {
      ASSERT_NE(got, nullptr) << std::hex << c.id;
      EXPECT_STREQ(got, c.name);
    }
  }
  EXPECT_EQ(CISP_CMD_BACK_CHANNEL_RPC, 0x7000);
  EXPECT_EQ(CISP_CMD_CH_BUFFER_RETURN, 0x0104);
}

TEST(CommandRecord, StatusFromResult) {
  EXPECT_EQ(CIspCmdStatusFromResult(0), kCIspCmdStatusDone);
  EXPECT_EQ(CIspCmdStatusFromResult(1), kCIspCmdStatusRejected);
  for (int r : {2, 3, 4, -1}) EXPECT_EQ(CIspCmdStatusFromResult(r), kCIspCmdStatusFailed) << r;
}

}  // namespace

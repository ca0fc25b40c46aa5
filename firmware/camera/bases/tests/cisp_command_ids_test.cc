#include <gtest/gtest.h>

#include <cstdio>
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
  // Rows per high byte, as the table groups them; no other high byte has
  // a row.
  struct {
    unsigned high, rows;
  } const areas[] = {{0x00, 34}, {0x01, 100}, {0x02, 94}, {0x03, 21}, {0x04, 25}, {0x05, 31}, {0x06, 43},
                     {0x07, 75}, {0x08, 23},  {0x09, 4},  {0x0a, 72}, {0x0b, 22}, {0x0c, 1},  {0x0d, 19},
                     {0x0e, 10}, {0x0f, 3},   {0x10, 7},  {0x20, 12}, {0x30, 12}, {0x31, 9},  {0x32, 4},
                     {0x33, 7},  {0x34, 7},   {0x46, 6},  {0x47, 2},  {0x50, 14}, {0x60, 6},  {0x68, 1},
                     {0x69, 2},  {0x70, 4},   {0x80, 3},  {0x81, 7},  {0x82, 19}, {0x83, 37}, {0x84, 27},
                     {0xc0, 28}, {0xc1, 28},  {0xc2, 3},  {0xc3, 9},  {0xc4, 6},  {0xc5, 15}, {0xc6, 2}};
  unsigned listed = 0;
  for (auto const& a : areas) {
    EXPECT_EQ(perHighByte[a.high], a.rows) << std::hex << a.high;
    listed += a.rows;
  }
  EXPECT_EQ(listed, 854u);
}

// Every name the host reads in the image's log lines, through the lookup:
// the FNV-1a digest of "%04x NAME\n" for each id from 0 to 0xFFFF that
// has a name, in id order, is the digest of the host's 854 rows. A row
// whose id or name changed, or that is missing, changes it.
TEST(CommandIdTable, EveryIdHasTheHostsName) {
  uint64_t digest = 0xcbf29ce484222325ull;
  unsigned named = 0;
  for (uint64_t id = 0; id <= 0xFFFF; ++id) {
    char const* name = GetString_eCIspCmdID(id);
    if (!name) continue;
    ++named;
    char row[80];
    int const n = std::snprintf(row, sizeof row, "%04x %s\n", static_cast<unsigned>(id), name);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, static_cast<int>(sizeof row)) << name;
    for (int k = 0; k < n; ++k) {
      digest ^= static_cast<uint8_t>(row[k]);
      digest *= 0x100000001b3ull;
    }
  }
  EXPECT_EQ(named, 854u);
  EXPECT_EQ(digest, 0x1a559e06c8ab8e11ull);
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

// The ids the controller runs itself; every other id, one the table does
// not have included, takes the channel path.
TEST(CommandRecord, TheControllerRunsTheGlobalIdsItself) {
  struct {
    uint32_t id;
    bool global;
  } const cases[] = {
      {0x0000, true},  {0x0004, true},  {0x0005, false}, {0x0016, true},  {0x0017, false}, {0x0018, false},
      {0x0019, true},  {0x0021, true},  {0x0022, false}, {0x0100, false}, {0x010b, false}, {0x0e00, false},
      {0x3009, false}, {0x300a, true},  {0x300b, true},  {0x3200, true},  {0x3203, true},  {0x3400, true},
      {0x3403, true},  {0x3404, false}, {0x3406, false}, {0x4600, false}, {0x4601, true},  {0x4605, true},
      {0x7000, false}, {0xc601, false}, {0xffff, false}, {0x10000, false},
  };
  for (auto const& c : cases) EXPECT_EQ(CIspCmdIsGlobal(c.id), c.global) << std::hex << c.id;
}

}  // namespace

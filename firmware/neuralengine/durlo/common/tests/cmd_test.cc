#include "durlo/cmd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(DurloCmdNames, EveryRowAndTheGapsBetweenTheRanges) {
  std::set<std::string> seen;
  for (const sCDurloCmdName& row : kCDurloCmdNames) {
    ASSERT_NE(row.name, nullptr);
    EXPECT_STREQ(GetString_eCDurloCmdID(row.id), row.name) << row.id;
    EXPECT_EQ(std::string(row.name).rfind("CDURLO_CMD_", 0), 0u) << row.name;
    seen.insert(row.name);
  }
  EXPECT_EQ(seen.size(), kCDurloCmdNameCount);  // no name twice
  struct Case {
    unsigned long id;
    char const* name;
  } cases[] = {
      {0x00, "CDURLO_CMD_START"},         {0x26, "CDURLO_CMD_MCACHE_SIZE_GET"},
      {0x27, nullptr},                    {0xFF, nullptr},
      {0x100, "CDURLO_CMD_CH_ERROR_NOTIFICATION"},
      {0x104, "CDURLO_CMD_CH_RESET_NOTIFICATION"},
      {0x105, nullptr},                   {0x1FF, nullptr},
      {0x200, "CDURLO_CMD_LOAD_PROGRAM"}, {0x204, "CDURLO_CMD_PROCEDURE_CALL"},
      {0x205, nullptr},                   {0x300, "CDURLO_CMD_PROGRAM_EVENT"},
      {0x302, "CDURLO_CMD_DBG_EVENT"},    {0x303, nullptr},
      {0x6FFF, nullptr},                  {0x7000, "CDURLO_CMD_BACK_CHANNEL_RPC"},
      {0x7001, nullptr},                  {0xFFFFFFFFul, nullptr},
      {0x10000ul, nullptr},
  };
  for (const Case& c : cases) {
    char const* got = GetString_eCDurloCmdID(c.id);
    if (c.name == nullptr) {
      EXPECT_EQ(got, nullptr) << std::hex << c.id;
    } else {
      EXPECT_STREQ(got, c.name) << std::hex << c.id;
    }
  }
}

}  // namespace

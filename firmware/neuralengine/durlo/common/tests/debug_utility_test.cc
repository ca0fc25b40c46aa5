// The debug utility without a back channel: what it refuses and reports.
#include "durlo/debug_utility.h"

#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "durlo_testing.h"

namespace {

using durlo::testing::World;
using yomble::testing::Captured;

TEST(DurloDebugUtility, WritesFailWithoutTheBackChannel) {
  World w;
  ASSERT_EQ(CDebugUtility::channel, nullptr);
  EXPECT_EQ(CDebugUtility::InstanceDbgLevel(), 10);  // no utility yet
  CDebugUtility dbg("DebugUtil", nullptr);
  EXPECT_EQ(CDebugUtility::instance, &dbg);
  EXPECT_EQ(CDebugUtility::InstanceDbgLevel(), dbg.DbgLevelGet());
  uint8_t data[64] = {1, 2, 3};
  struct Case {
    char const* what;
    void* data;
    unsigned long size;
    char const* line;
    uint64_t shared;  // bytes of shared memory taken (and given back)
  } cases[] = {
      {"no data", nullptr, 64, "FileWrite invalid file ref%d/%s", 0},
      {"size 0", data, 0, "FileWrite invalid file ref%d/%s", 0},
      {"no back channel", data, 64, "CRPCClient is not up yet", 64},
  };
  for (Case const& c : cases) {
    yomble::testing::Clear();
    const uint64_t before = w.sharedAllocated();
    w.lastTag = 0;
    EXPECT_FALSE(dbg.fileWrite(c.data, c.size, "ref%d/%s", 3, "x.bin")) << c.what;
    EXPECT_NE(Captured().find(c.line), std::string::npos) << c.what << ": " << Captured();
    EXPECT_EQ(w.sharedAllocated(), before) << c.what;  // the copy went back
    EXPECT_EQ(w.lastTag, c.shared != 0 ? CDebugUtility::kFwrtTag : 0u) << c.what;
  }
  yomble::testing::Clear();
  EXPECT_FALSE(dbg.saveDataFile("dump.bin", 128, data, sizeof(data)));
  EXPECT_NE(Captured().find("CRPCClient is not up yet"), std::string::npos);
  // A failed shared allocation fails the write.
  w.refuseShared = true;
  yomble::testing::Clear();
  EXPECT_FALSE(dbg.fileWrite(data, sizeof(data), "big.bin"));
  EXPECT_NE(Captured().find("no shared memory"), std::string::npos) << Captured();
  EXPECT_TRUE(w.stops.empty());
  // The self-test stops at its first step without a back channel.
  w.refuseShared = false;
  EXPECT_EQ(CDebugUtilityRPCTest(1), -1);
  ASSERT_EQ(w.stops.size(), 1u);
  EXPECT_EQ(w.stops[0], "rc == true");
}

// A file name longer than the 128-byte buffer reaches the back channel cut
// at 126 characters.
TEST(DurloDebugUtility, ALongFileNameIsCutAt126Characters) {
  World w;
  struct Names : IDurloFileChannel {
    int FileInfo(char const*, uint32_t, uint32_t*) override { return 1; }
    int FileRead(char const*, uint32_t, uint8_t*, uint32_t, uint32_t) override { return 1; }
    int FileWrite(char const* name, uint32_t nameLen, uint8_t*, uint32_t, bool) override {
      written.assign(name, nameLen);
      return 0;
    }
    std::string written;
  } names;
  CDebugUtility dbg("DebugUtil", nullptr);
  CDebugUtility::channel = &names;
  uint8_t data[8] = {};
  const std::string name(200, 'n');
  EXPECT_TRUE(dbg.fileWrite(data, sizeof(data), "%s", name.c_str()));
  CDebugUtility::channel = nullptr;
  EXPECT_EQ(names.written, name.substr(0, 126));
}

}  // namespace

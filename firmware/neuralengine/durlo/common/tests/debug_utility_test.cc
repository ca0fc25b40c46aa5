// The debug utility without a back channel: what it refuses and reports.
#include "durlo/debug_utility.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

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

// The host end of the back channel's files as the self-test sees it: each
// file's size and bytes, and what came back under which name.
struct HostFiles : IDurloFileChannel {
  HostFiles() {
    const std::pair<char const*, uint32_t> files[] = {{"operationbuf.bin", 320},
                                                      {"actionbuf.bin", 832},
                                                      {"iobuf0.bin", 256000},
                                                      {"iobuf1.bin", 1433600},
                                                      {"iobuf2.bin", 200704}};
    uint8_t seed = 1;
    for (auto const& [name, size] : files) {
      std::vector<uint8_t>& f = store[name];
      for (uint32_t k = 0; k < size; ++k) f.push_back(static_cast<uint8_t>(seed + k * 7));
      seed += 40;
    }
  }
  int FileInfo(char const* name, uint32_t nameLen, uint32_t* fileLen) override {
    auto it = store.find(std::string(name, nameLen));
    if (it == store.end()) return 1;
    *fileLen = static_cast<uint32_t>(it->second.size()) + sizeSkew;
    return 0;
  }
  int FileRead(char const* name, uint32_t nameLen, uint8_t* data, uint32_t size, uint32_t offset) override {
    std::string const n(name, nameLen);
    readTags.push_back(World::current->lastTag);  // the block the read fills
    if (n == refuseRead) return 1;
    auto it = store.find(n);
    if (it == store.end() || offset != 0 || size != it->second.size()) return 1;
    std::copy(it->second.begin(), it->second.end(), data);
    return 0;
  }
  int FileWrite(char const* name, uint32_t nameLen, uint8_t* data, uint32_t size, bool) override {
    written.push_back(std::string(name, nameLen));
    back[written.back()] = std::vector<uint8_t>(data, data + size);
    return 0;
  }
  std::map<std::string, std::vector<uint8_t>> store, back;
  std::vector<std::string> written;
  std::vector<uint32_t> readTags;
  uint32_t sizeSkew = 0;
  std::string refuseRead;
};

// Every round sizes, reads and writes back the five files in table order
// under "ref<round>/<name>", the bytes unchanged and every buffer given
// back; a size other than the expected one and a failed read stop the test
// with their checks.
TEST(DurloDebugUtility, TheSelfTestReadsEachFileAndWritesItBackPerRound) {
  World w;
  HostFiles host;
  CDebugUtility::channel = &host;
  ASSERT_EQ(CDebugUtility::instance, nullptr);
  EXPECT_EQ(CDebugUtilityRPCTest(2), 0);
  ASSERT_NE(CDebugUtility::instance, nullptr);
  EXPECT_STREQ(CDebugUtility::instance->Name(), "myDbg");
  std::vector<std::string> const names = {"operationbuf.bin", "actionbuf.bin", "iobuf0.bin", "iobuf1.bin",
                                          "iobuf2.bin"};
  std::vector<std::string> expected;
  for (int r = 0; r < 2; ++r)
    for (std::string const& n : names) expected.push_back("ref" + std::to_string(r) + "/" + n);
  EXPECT_EQ(host.written, expected);
  EXPECT_EQ(host.readTags, std::vector<uint32_t>(10, 0x4D495343u));  // 'MISC'
  for (std::string const& n : names) EXPECT_EQ(host.back["ref1/" + n], host.store[n]) << n;
  EXPECT_EQ(w.sharedAllocated(), 0u);
  EXPECT_TRUE(w.stops.empty());

  host.written.clear();
  host.sizeSkew = 4;
  EXPECT_EQ(CDebugUtilityRPCTest(1), -1);
  ASSERT_EQ(w.stops.size(), 1u);
  EXPECT_EQ(w.stops[0], "fileDescs[i].size == fileDescs[i].sizeRef");
  EXPECT_TRUE(host.written.empty());

  host.sizeSkew = 0;
  host.refuseRead = "iobuf0.bin";
  w.stops.clear();
  yomble::testing::Clear();
  EXPECT_EQ(CDebugUtilityRPCTest(1), -1);
  ASSERT_EQ(w.stops.size(), 1u);
  EXPECT_EQ(w.stops[0], "rc == 1");
  EXPECT_NE(Captured().find("Load iobuf0.bin failed"), std::string::npos) << Captured();
  EXPECT_EQ(host.written, (std::vector<std::string>{"ref0/operationbuf.bin", "ref0/actionbuf.bin"}));
  EXPECT_EQ(w.sharedAllocated(), 0u);
  CDebugUtility::channel = nullptr;
  delete CDebugUtility::instance;
}

}  // namespace

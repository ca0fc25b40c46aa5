// The debug utility's host files over the fake back channel and its file
// store: formatted paths, the 127-character cut, the size record, and the
// refusals (no data, no back channel, the host refusing, sizes the
// request cannot carry).
#include "camera/debug_utility.h"

#include <gtest/gtest.h>

#include <string>

#include "camera/fakes/files.h"
#include "camera/fakes/recorder.h"
#include "camera/rpc_client.h"
#include "capture.h"
#include "kernel_harness.h"

namespace {

using camera::fakes::Recorder;
using yomble::testing::KernelHarness;

class CameraDebugUtility : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Instance().Reset();
    camera::fakes::ClearFiles();
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  void TearDown() override {
    CRPCClient::instance = nullptr;
    camera::fakes::ClearFiles();
    Recorder::Instance().Reset();
  }
  KernelHarness h;
  CRPCClient rpc;
};

TEST_F(CameraDebugUtility, FilesAreWrittenReadAndSizedThroughTheBackChannel) {
  h.Run([this] {
    EXPECT_EQ(CDebugUtility::InstanceDbgLevel(), 10);
    EXPECT_EQ(CDebugUtility::saveDebugFile("x", 1, "dump.bin"), -1);  // no instance yet
    auto* dbg = new CDebugUtility("DebugUtil", nullptr);
    EXPECT_EQ(GetDebugUtility(), dbg);
    EXPECT_EQ(CDebugUtility::InstanceDbgLevel(), dbg->DbgLevelGet());
    dbg->DbgLevelSet(12);
    EXPECT_EQ(CDebugUtility::InstanceDbgLevel(), 12);
    CRPCClient::instance = &rpc;

    EXPECT_EQ(dbg->fileWrite("camera", 6, "dumps/ch%d_%s.bin", 2, "lsc"), 0);
    ASSERT_NE(camera::fakes::File("dumps/ch2_lsc.bin"), nullptr);
    EXPECT_EQ(*camera::fakes::File("dumps/ch2_lsc.bin"), "camera");
    EXPECT_STREQ(dbg->Path(), "dumps/ch2_lsc.bin");

    char got[16] = {};
    EXPECT_EQ(dbg->fileRead(got, sizeof got, "dumps/ch%d_%s.bin", 2, "lsc"), 0);
    EXPECT_STREQ(got, "camera");

    unsigned long size = 99;
    EXPECT_EQ(dbg->fileInfo(size, "dumps/ch2_lsc.bin"), 0);
    EXPECT_EQ(size, 6u);
    // The record carries all 128 bytes of the path buffer, padded with NULs.
    std::vector<std::string> const calls = Recorder::Instance().Calls();
    EXPECT_EQ(calls.back(), "FileInfo(\"dumps/ch2_lsc.bin" + std::string(128 - 17, '\0') + "\")");

    camera::fakes::SetFile("tuning/ae.bin", "0123456789");
    char ae[10] = {};
    char const name[] = "tuning/ae.binXXXX";
    EXPECT_TRUE(dbg->loadDataFile(name, 13, ae, sizeof ae));
    EXPECT_EQ(std::string(ae, 10), "0123456789");
    EXPECT_TRUE(dbg->getFileSize(name, 13, size));
    EXPECT_EQ(size, 10u);
    EXPECT_TRUE(dbg->saveDataFile("out/a.bin", 64, "ab", 2));
    EXPECT_EQ(*camera::fakes::File("out/a.bin"), "ab");
    EXPECT_EQ(CDebugUtility::saveDebugFile("isp", 3, "out/%s.txt", "dbg"), 0);
    EXPECT_EQ(*camera::fakes::File("out/dbg.txt"), "isp");

    delete dbg;
    EXPECT_EQ(GetDebugUtility(), nullptr);
    EXPECT_EQ(CDebugUtility::InstanceDbgLevel(), 10);
  });
}

TEST_F(CameraDebugUtility, ALongPathIsCutTo127Characters) {
  h.Run([this] {
    CDebugUtility dbg("DebugUtil", nullptr);
    CRPCClient::instance = &rpc;
    std::string const longName(200, 'p');
    EXPECT_EQ(dbg.fileWrite("z", 1, "%s", longName.c_str()), 0);
    EXPECT_EQ(std::string(dbg.Path()), longName.substr(0, 127));
    EXPECT_NE(camera::fakes::File(longName.substr(0, 127)), nullptr);
    EXPECT_EQ(CDebugUtility::saveDebugFile("z", 1, "q%s", longName.c_str()), 0);
    EXPECT_NE(camera::fakes::File(std::string("q").append(longName, 0, 126)), nullptr);
  });
}

TEST_F(CameraDebugUtility, BadRequestsGiveAClearStatusAndTouchNothing) {
  h.Run([this] {
    CDebugUtility dbg("DebugUtil", nullptr);
    dbg.DbgLevelSet(10);
    char buffer[8] = {'k', 'k', 'k', 'k', 'k', 'k', 'k', 'k'};
    unsigned long size = 5;

    // Without a back channel.
    EXPECT_EQ(dbg.fileWrite(buffer, 8, "a.bin"), -1);
    EXPECT_EQ(dbg.fileRead(buffer, 8, "a.bin"), -1);
    EXPECT_NE(yomble::testing::Captured().find("CRPCClient is not up yet\n"), std::string::npos);
    EXPECT_EQ(dbg.fileInfo(size, "a.bin"), -1);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(dbg.loadDataFile("a.bin", 8, buffer, 8));
    EXPECT_FALSE(dbg.saveDataFile("a.bin", 8, buffer, 8));
    size = 5;
    EXPECT_FALSE(dbg.getFileSize("a.bin", 5, size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(CDebugUtility::saveDebugFile(buffer, 8, "a.bin"), 0);  // whatever the outcome
    EXPECT_EQ(Recorder::Instance().Calls().size(), 0u);

    CRPCClient::instance = &rpc;
    yomble::testing::Clear();
    struct Case {
      char const* what;
      void* data;
      unsigned long size;
      char const* line;
    } const cases[] = {
        {"no data", nullptr, 8, "FileWrite invalid file x.bin"},
        {"zero size", buffer, 0, "FileWrite invalid file x.bin"},
    };
    for (Case const& c : cases) {
      yomble::testing::Clear();
      EXPECT_EQ(dbg.fileWrite(c.data, c.size, "x.bin"), -1) << c.what;
      EXPECT_NE(yomble::testing::Captured().find(c.line), std::string::npos) << c.what;
      yomble::testing::Clear();
      EXPECT_EQ(dbg.fileRead(c.data, c.size, "x.bin"), -1) << c.what;
      EXPECT_NE(yomble::testing::Captured().find("FileRead invalid file x.bin"), std::string::npos) << c.what;
    }
    // More than a request's 32-bit size can carry.
    EXPECT_EQ(dbg.fileWrite(buffer, 0x100000000ul, "x.bin"), -1);
    EXPECT_EQ(dbg.fileRead(buffer, 0x100000000ul, "x.bin"), -1);
    EXPECT_FALSE(dbg.loadDataFile("x.bin", 5, buffer, 0x100000000ul));
    EXPECT_EQ(Recorder::Instance().Calls().size(), 0u);  // nothing reached the host

    // A path longer than the record's field.
    std::string const path(193, 'a');
    size = 5;
    EXPECT_FALSE(dbg.getFileSize(path.c_str(), 193, size));
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(dbg.getFileSize(nullptr, 4, size));
    EXPECT_EQ(Recorder::Instance().Calls().size(), 0u);
    // A path that fills the field exactly still goes.
    std::string const full(192, 'f');
    camera::fakes::SetFile(full, "abc");
    EXPECT_TRUE(dbg.getFileSize(full.c_str(), 192, size));
    EXPECT_EQ(size, 3u);

    // The host refuses: missing files, a refused write.
    EXPECT_EQ(dbg.fileRead(buffer, 8, "missing.bin"), -1);
    EXPECT_EQ(dbg.fileInfo(size, "missing.bin"), -1);
    EXPECT_FALSE(dbg.loadDataFile("missing.bin", 64, buffer, 8));
    Recorder::Instance().Script("FileWrite", {0xFFFFFFFFu});
    EXPECT_EQ(dbg.fileWrite(buffer, 8, "x.bin"), -1);
    // An empty file reads nothing: not a success.
    camera::fakes::SetFile("empty.bin", "");
    EXPECT_EQ(dbg.fileRead(buffer, 8, "empty.bin"), -1);
    for (char c : buffer) EXPECT_EQ(c, 'k');
  });
}

}  // namespace

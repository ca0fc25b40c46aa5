#include "ArchiveFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "World.h"

namespace tallvik {
namespace {

namespace fs = std::filesystem;

class ArchiveFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo::ResetRuntime();
    dir_ = fs::temp_directory_path() / ("tallvik-archive-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    kelvo::diag::SetTemporaryDirectory(dir_.string());
  }
  void TearDown() override {
    kelvo::diag::SetTemporaryDirectory("/tmp");
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& text) {
    const auto p = dir_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(ArchiveFilesTest, WritesAGzippedTarThatStandardToolsRead) {
  const auto a = Write("a.log", "first\n");
  const auto b = Write("b.log", std::string(70000, 'x'));  // more than one stored block
  std::string error;
  const auto path = archiveFiles({a, b}, "logs", &error);
  ASSERT_TRUE(path) << error;
  EXPECT_EQ(fs::path(*path).parent_path(), dir_);
  EXPECT_TRUE(path->ends_with(".tar.gz"));
  EXPECT_EQ(fs::status(*path).permissions() & fs::perms::others_read, fs::perms::none);
  const std::string list = (dir_ / "list.txt").string();
  ASSERT_EQ(std::system(("tar -tzf '" + *path + "' > '" + list + "'").c_str()), 0);
  std::ifstream in(list);
  std::string names((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(names, "a.log\nb.log\n");
  // Every call makes a new file.
  const auto again = archiveFiles({a}, "logs", &error);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *path);
}

TEST_F(ArchiveFilesTest, AMissingFileGivesNothingAndALog) {
  std::string error;
  EXPECT_FALSE(archiveFiles({(dir_ / "missing.log").string()}, "logs", &error));
  EXPECT_TRUE(testing::LoggedLine("ERROR finding log(s): cannot read " + (dir_ / "missing.log").string(), "0"));
  kelvo::diag::SetTemporaryDirectory((dir_ / "no-such-dir").string());
  EXPECT_FALSE(archiveFiles({Write("c.log", "c")}, "logs", &error));
  EXPECT_TRUE(testing::LoggedLine("ERROR archiving logs: No such file or directory", "0"));
  // Both at the error level.
  const auto entries = kelvo::LogSink::matching(kelvo::diag::kLogSubsystem, "0");
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) EXPECT_EQ(entry.level, kelvo::LogLevel::Error) << entry.message;
}

}  // namespace
}  // namespace tallvik

// The fuzzers start from their seeds: check that the seeds reach the code
// under test (they decode and parse), so a fuzz run explores past the
// first checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kelvo/foundation/Archive.h"
#include "kelvo/foundation/TextForm.h"

namespace kelvo {
namespace {

std::vector<std::filesystem::path> filesIn(const std::string& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path());
  return out;
}

Bytes readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(FoundationFuzzSeeds, ArchiveSeedsDecode) {
  auto seeds = filesIn(KELVO_FUZZ_DIR "/archive_seeds");
  ASSERT_FALSE(seeds.empty());
  for (const auto& seed : seeds) {
    ArchiveError error;
    EXPECT_TRUE(unarchive(readBytes(seed), {"Root", {"Child"}}, &error)) << seed << ": " << error.message;
  }
}

TEST(FoundationFuzzSeeds, TextSeedsParse) {
  auto seeds = filesIn(KELVO_FUZZ_DIR "/text_seeds");
  ASSERT_FALSE(seeds.empty());
  for (const auto& seed : seeds) {
    TextError error;
    EXPECT_TRUE(readTextFile(seed.string(), &error)) << error.message;
  }
}

}  // namespace
}  // namespace kelvo

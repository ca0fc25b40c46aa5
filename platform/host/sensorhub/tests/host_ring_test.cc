// The host's ring reader over memory the other side wrote: entries round
// the end of the ring are taken in order, and a ring whose entries the
// writer cannot have written where they lie is refused as corrupt at once
// (never walked round for ever).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/sensorhub.h"

namespace host::sensorhub {
namespace {

constexpr uint32_t kCell = 64, kControl = 3 * kCell;

class HostRingTest : public ::testing::Test {
 protected:
  // A ring of `cells` 64-byte cells of entries, laid out empty.
  void Make(uint32_t cells) {
    memory_.assign(kControl + cells * kCell, 0);
    ring_ = HostRing(
        memory_.size(), kCell,
        [this](uint64_t o, void* out, size_t n) { return o + n <= memory_.size() && (std::memcpy(out, &memory_[o], n), true); },
        [this](uint64_t o, const void* in, size_t n) {
          return o + n <= memory_.size() && (std::memcpy(&memory_[o], in, n), true);
        });
    ASSERT_TRUE(ring_.Create());
  }
  void Set(uint64_t offset, uint32_t value) { std::memcpy(&memory_[offset], &value, 4); }
  std::vector<uint8_t> memory_;
  HostRing ring_;
};

TEST_F(HostRingTest, EntriesRoundTheEndAreTakenInOrder) {
  Make(4);
  std::vector<RingEntry> taken;
  std::string error;
  for (uint8_t round = 0; round < 6; ++round) {
    ASSERT_TRUE(ring_.Push(round, 0, std::vector<uint8_t>(40 + round, round))) << int(round);
    ASSERT_TRUE(ring_.Push(round, 1, std::vector<uint8_t>(20, round))) << int(round);
    ASSERT_TRUE(ring_.Take(&taken, &error)) << error;
  }
  ASSERT_EQ(taken.size(), 12u);
  for (size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(taken[i].connection, i / 2) << i;
    EXPECT_EQ(taken[i].extra, i % 2) << i;
    EXPECT_EQ(taken[i].payload.size(), i % 2 ? 20u : 40 + i / 2) << i;
  }
}

TEST_F(HostRingTest, EntriesTheWriterCannotHaveWrittenThereAreCorrupt) {
  struct Case {
    const char* what;
    uint32_t length;  // of the entry at offset 0
    uint32_t read, write;
  };
  const Case cases[] = {
      // 1282 bytes end at the ring's end, past the write index at 448.
      {"an entry past the write index", 1282, 0, 448},
      {"an entry past the write index by a cell", 100, 0, 64},
      // The reader at 960 would wrap to 0 for an entry that does not fit,
      // but the writer (at 1024, after it) has not wrapped.
      {"a wrap the writer has not made", 400, 960, 1024},
  };
  for (const Case& c : cases) {
    Make(21);
    Set(kControl, 0x2052424C);  // "LBR "
    Set(kControl + 4, c.length);
    Set(kControl + 960, 0x2052424C);
    Set(kControl + 964, c.length);
    Set(kCell, c.read);
    Set(2 * kCell, c.write);
    std::vector<RingEntry> taken;
    std::string error;
    EXPECT_FALSE(ring_.Take(&taken, &error)) << c.what;
    EXPECT_EQ(error, "ring entry corrupt") << c.what;
    EXPECT_TRUE(taken.empty()) << c.what;
  }
}

}  // namespace
}  // namespace host::sensorhub

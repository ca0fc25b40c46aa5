// The host driver library's reading of exchange blocks and debug-agent
// records: each kind as a line, and every malformed one said to be so.
#include "host/yomble/services_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "yomble/rtxc/buffer_exchange_format.h"

namespace {

using host::yomble::DescribeDebugRecord;
using host::yomble::DescribeExchangeBlock;
using namespace bufexchange;

// The count is stored as given but the loop stops at kMaxDescriptors, so a block can claim more
// descriptors than it holds without a write past the array. The 100 shares its word with the
// kCleaned flag, which the reader must take apart to print both.
yombleInterProcBlock Block(uint32_t kind, uint32_t count) {
  yombleInterProcBlock b{};
  b.kind = kind;
  b.message.count = count;
  for (uint32_t i = 0; i < count && i < kMaxDescriptors; ++i) {
    b.message.descriptors[i] = {{0x3101000u + 0x100 * i}, {100 | kCleaned}, 1, 5, 0x1234};
  }
  return b;
}

std::string Describe(yombleInterProcBlock const& b, uint32_t argument, size_t size = kBlockSize) {
  return DescribeExchangeBlock(reinterpret_cast<uint8_t const*>(&b), size, argument);
}

// The argument that comes with the block takes part in the reading: kGive carries the pin in its
// low bits, kBlockForm makes a block of kind 0 a lending, and with argument 0 an unknown kind is
// shown by its number. A descriptor with no planes reads as [empty].
TEST(ServicesText, ExchangeBlocksReadAsALine) {
  EXPECT_EQ(Describe(Block(kKindDelivery, 1), kDelivery),
            "delivery, 1 buffer(s) [pool 5 tag 0x1234 plane 0x3101000 (100 bytes) cleaned]");
  yombleInterProcBlock give = Block(kKindGive, 2);
  give.message.descriptors[1].planes = 0;
  give.message.userLength = 3;
  std::memcpy(give.message.user, "ab\n", 3);
  EXPECT_EQ(Describe(give, kGive | 7),
            "give pin 7, 2 buffer(s) [pool 5 tag 0x1234 plane 0x3101000 (100 bytes) cleaned] [empty], "
            "user data 3 bytes \"ab\\n\"");
  EXPECT_EQ(Describe(Block(0, 1), kBlockForm),
            "lending, 1 buffer(s) [pool 5 tag 0x1234 plane 0x3101000 (100 bytes) cleaned]");
  EXPECT_EQ(Describe(Block(9, 0), 0), "block of kind 9, 0 buffer(s)");
}

TEST(ServicesText, MalformedBlocksAreSaidToBe) {
  yombleInterProcBlock user = Block(kKindGive, 0);
  user.message.userLength = 53;
  struct Case {
    yombleInterProcBlock block;
    size_t size;
    char const* text;
  } const cases[] = {
      {Block(kKindDelivery, 1), kBlockSize - 1, "malformed (short), 447 bytes"},
      {Block(kKindDelivery, 9), kBlockSize, "malformed (9 descriptors)"},
      {user, kBlockSize, "malformed (53 bytes of user data)"},
  };
  for (Case const& c : cases) EXPECT_EQ(Describe(c.block, 0, c.size), c.text);
  // A null pointer with size 0 must not be read, so the size has to be checked first.
  EXPECT_EQ(DescribeExchangeBlock(nullptr, 0, 0), "malformed (short), 0 bytes");
}

// The command is at +4 and its status at +6. Everything else stays zero, so fields a test leaves
// alone read as 0. The size must be at least 8.
std::vector<uint8_t> Record(uint16_t id, uint16_t status, size_t size = 128) {
  std::vector<uint8_t> r(size);
  std::memcpy(r.data() + 4, &id, 2);
  std::memcpy(r.data() + 6, &status, 2);
  return r;
}

void Put(std::vector<uint8_t>& r, size_t at, uint32_t v) { std::memcpy(r.data() + at, &v, 4); }

// Text ends at its first NUL inside a fixed area: the info record announces 64 bytes from +20, yet
// 21 are counted and only the first line is quoted. A child handle of 0 means there is no such
// child, so clearing that one word changes the whole line although the name is still there.
TEST(ServicesText, DebugRecordsReadAsALine) {
  auto root = Record(0x04, 0);
  Put(root, 12, 0x1100040);
  std::memcpy(root.data() + 16, "ROOT", 4);
  Put(root, 48, 3);
  Put(root, 52, 2);
  EXPECT_EQ(DescribeDebugRecord(root.data(), root.size()),
            "command 0x04 done: root handle 0x1100040, name \"ROOT\", level 3, 2 children");
  auto child = Record(0x07, 0);
  Put(child, 12, 0x1100040);
  Put(child, 16, 1);
  Put(child, 20, 0x1100200);
  std::memcpy(child.data() + 24, "DEBUG AGENT", 11);
  EXPECT_EQ(DescribeDebugRecord(child.data(), child.size()),
            "command 0x07 done: handle 0x1100040 child 1 is 0x1100200, name \"DEBUG AGENT\", level 0, 0 children");
  Put(child, 20, 0);
  EXPECT_EQ(DescribeDebugRecord(child.data(), child.size()), "command 0x07 done: handle 0x1100040 has no child 1");
  auto info = Record(0x09, 0);
  Put(info, 12, 0x1100200);
  Put(info, 16, 64);
  std::memcpy(info.data() + 20, "[DEBUG AGENT]\n  more\n", 21);
  EXPECT_EQ(DescribeDebugRecord(info.data(), info.size()),
            "command 0x09 done: handle 0x1100200, 21 bytes of text, first line \"[DEBUG AGENT]\"");
}

// A record of 19 bytes ends inside the word at +16, so nothing beyond the status is printed. The
// 200-byte text area would run from +20 to +220 in a record of 128 bytes, so the line names its
// size and quotes no text.
TEST(ServicesText, RefusedAndMalformedDebugRecordsAreSaidToBe) {
  auto past = Record(0x09, 0);
  Put(past, 16, 200);
  auto log = Record(0x08, 0);
  struct Case {
    std::vector<uint8_t> record;
    char const* text;
  } const cases[] = {
      {Record(0x40, 2), "command 0x40 unknown command"},
      {Record(0x06, 1), "command 0x06 refused"},
      {Record(0x06, 9), "command 0x06 unknown status"},
      {Record(0x04, 0, 40), "command 0x04 done"},  // too short for its fields: none read
      {Record(0x07, 0, 63), "command 0x07 done"},
      {Record(0x09, 0, 19), "command 0x09 done"},
      {past, "command 0x09 done: handle 0, text area of 200 bytes past the record"},
      {log, "command 0x08 done: handle 0, text to the log"},
      {Record(0x04, 0, 11), "malformed (short), 11 bytes"},
  };
  for (Case const& c : cases) EXPECT_EQ(DescribeDebugRecord(c.record.data(), c.record.size()), c.text);
}

}  // namespace

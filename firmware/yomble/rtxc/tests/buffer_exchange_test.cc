/*
 * Checks how a block of buffer descriptors from the host becomes a list of lent buffers. Decode
 * sets the shared window, runs ExchangeBlockDecode and gathers the buffers passed to its callback
 * together with the result and the refused count. Block builds a well-formed block, which the
 * cases then spoil. The last test decodes a block read from a file instead.
 */
#include "yomble/rtxc/buffer_exchange.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "yomble/iop_channel.h"

namespace {

using namespace bufexchange;

constexpr uint64_t kWindow = 0x10000000;

// result is the number of buffers lent, or -1 when the block is refused as a whole. refused counts
// single descriptors turned down, so it stays 0 in the -1 case.
struct Decoded {
  int result;
  uint32_t refused;
  std::vector<sLentBuffer> lent;
};

Decoded Decode(yombleInterProcBlock const& block) {
  IOProcessorWindowSet(kWindow, 0x1000000);
  Decoded d{};
  // With a capacity of 31, pool id 31 is the first one refused. The callback has no captures and
  // reaches its Decoded through the void pointer.
  d.result = ExchangeBlockDecode(
      block, 31, [](void* out, sLentBuffer const& b) { static_cast<Decoded*>(out)->lent.push_back(b); }, &d,
      &d.refused);
  return d;
}

yombleInterProcBlock Block(uint32_t count) {
  yombleInterProcBlock b{};
  b.message.count = count;
  // All eight descriptors are filled whatever the count. Index 2, for example, gets address
  // 0x10003000 and tag 0x102.
  for (uint32_t i = 0; i < 8; ++i) {
    b.message.descriptors[i].address[0] = static_cast<uint32_t>(kWindow + 0x1000 * (i + 1));
    b.message.descriptors[i].planes = 1;
    b.message.descriptors[i].poolId = 5;
    b.message.descriptors[i].tag = 0x100 + i;
  }
  return b;
}

TEST(YombleBufferExchange, BlockWithAnEmptyDescriptorLendsTheOthers) {
  yombleInterProcBlock b = Block(3);
  b.message.descriptors[1].planes = 0;
  Decoded d = Decode(b);
  EXPECT_EQ(d.result, 2);
  EXPECT_EQ(d.refused, 0u);
  ASSERT_EQ(d.lent.size(), 2u);
  EXPECT_EQ(d.lent[1].tag, 0x102u);
  EXPECT_EQ(d.lent[1].addresses[0], kWindow + 0x3000);
}

TEST(YombleBufferExchange, HostFieldsOutOfRangeAreRefused) {
  struct Case {
    char const* what;
    std::function<void(yombleInterProcBlock&)> spoil;
    int result;
    uint32_t refused;
  };
  Case const cases[] = {
      {"nine descriptors", [](yombleInterProcBlock& b) { b.message.count = 9; }, -1, 0},
      {"huge count", [](yombleInterProcBlock& b) { b.message.count = 0xFFFFFFFF; }, -1, 0},
      {"five planes", [](yombleInterProcBlock& b) { b.message.descriptors[0].planes = 5; }, 1, 1},
      {"pool id at capacity", [](yombleInterProcBlock& b) { b.message.descriptors[0].poolId = 31; }, 1, 1},
      {"plane outside", [](yombleInterProcBlock& b) { b.message.descriptors[1].address[0] = 0x40; }, 1, 1},
      {"second plane outside",
       [](yombleInterProcBlock& b) {
         b.message.descriptors[0].planes = 2;
         b.message.descriptors[0].address[1] = 0;
       },
       1, 1},
  };
  for (Case const& c : cases) {
    yombleInterProcBlock b = Block(2);
    c.spoil(b);
    Decoded d = Decode(b);
    EXPECT_EQ(d.result, c.result) << c.what;
    EXPECT_EQ(d.refused, c.refused) << c.what;
    EXPECT_EQ(d.lent.size(), static_cast<size_t>(c.result < 0 ? 0 : c.result)) << c.what;
  }
}

// The fuzzer's seed is a block of three good descriptors, so fuzzing
// starts where buffers are lent.
TEST(YombleBufferExchange, FuzzSeedLendsBuffers) {
  FILE* f = std::fopen(NB_EXCHANGE_SEED, "rb");
  ASSERT_NE(f, nullptr);
  yombleInterProcBlock b{};
  size_t const n = std::fread(&b, 1, sizeof b, f);
  std::fclose(f);
  ASSERT_EQ(n, sizeof b);
  IOProcessorWindowSet(0x10000000, 0x1000000);
  EXPECT_EQ(Decode(b).result, 3);
}

}  // namespace

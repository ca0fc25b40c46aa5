// The media bus's registers on Nimbra: the doorbells an endpoint may ring
// are the doorbell block's 1,024 ring registers, stored to through the
// block's mapping; a read acknowledgement register in the block goes
// through the same mapping, any other device's through a page of its own
// mapped once.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel_harness.h"
#include "yomble/nimbra/managers.h"
#include "yomble/rtxc/platform_managers.h"

namespace {

using yomble::testing::KernelHarness;

TEST(YombleNimbraMediaBusRegisters, OnlyTheRingRegistersAreDoorbellsAndTheyGoThroughTheBlocksMapping) {
  KernelHarness h;
  h.Run([] {
    const uint64_t block = YombleDoorbellBlock();
    ASSERT_NE(block, 0u);
    const uint64_t base = YombleMediaBusDoorbellBase();
    EXPECT_EQ(base, kYombleDoorbellBlock + kYombleRingRegisters);
    struct Case {
      uint64_t given;
      uint64_t offset;  // in the block; 0 refused
    };
    const Case cases[] = {
        {base, 0x1000},
        {base + 4, 0x1004},         // register 1
        {base + 0xFFC, 0x1FFC},     // the last of the 1,024
        {base + 0x1000, 0},         // past them
        {base - 4, 0},              // the block's own registers below them
        {kYombleDoorbellBlock, 0},  // the block's first word
        {base + 2, 0},              // not a register's start
        {0, 0},
        {0x1000, 0},                // an offset, not an address
        {0x2F0000004ull, 0},        // the other boards' doorbell block
        {base + (uint64_t{1} << 32), 0},
    };
    for (const Case& c : cases) {
      const uint64_t got = YombleMediaBusDoorbell(c.given);
      EXPECT_EQ(got, c.offset == 0 ? 0 : block + c.offset) << std::hex << c.given;
    }
  });
}

TEST(YombleNimbraMediaBusRegisters, AcknowledgementRegistersMapTheirPageOnceAndRefuseWhatTheyCannotReach) {
  KernelHarness h;
  h.Run([] {
    const uint64_t block = YombleDoorbellBlock();
    ASSERT_NE(block, 0u);
    // In the doorbell block: its own mapping, no page of its own.
    EXPECT_EQ(YombleMediaBusAckRegister(kYombleDoorbellBlock + 0xA10), block + 0xA10);
    EXPECT_EQ(YombleMediaBusAckRegister(kYombleDoorbellBlock + kYombleDoorbellBlockSize - 4),
              block + kYombleDoorbellBlockSize - 4);
    EXPECT_EQ(YombleMediaBusAckRegister(kYombleDoorbellBlock + 0xA12), 0u);  // not a register's start
    EXPECT_EQ(YombleMediaBusAckRegister(0x28140098Eull), 0u);

    // Another device's register: its page is mapped once; a register beside
    // it in the same page is reached through the same window.
    const uint64_t ack = YombleMediaBusAckRegister(0x28140098Cull);
    ASSERT_NE(ack, 0u);
    EXPECT_EQ(ack % 0x4000, 0x098Cu);
    EXPECT_EQ(YombleMediaBusAckRegister(0x28140098Cull), ack);
    EXPECT_EQ(YombleMediaBusAckRegister(0x281400990ull), ack + 4);
    EXPECT_EQ(YombleMediaBusAckRegister(0x281400000ull), ack - 0x098C);

    // The windows are few: new pages are mapped until they run out, then
    // refused, while the pages mapped before still answer.
    std::vector<uint64_t> mapped;
    bool refused = false;
    for (uint64_t page = 0x281500000ull; page < 0x281500000ull + 8 * 0x4000; page += 0x4000) {
      const uint64_t va = YombleMediaBusAckRegister(page + 0x10);
      if (va == 0) {
        refused = true;
        break;
      }
      mapped.push_back(va);
    }
    EXPECT_TRUE(refused);
    EXPECT_LE(mapped.size(), 3u);  // with the page above, four at most
    for (size_t i = 0; i < mapped.size(); ++i) {
      EXPECT_EQ(YombleMediaBusAckRegister(0x281500000ull + i * 0x4000 + 0x10), mapped[i]) << i;
    }
    EXPECT_EQ(YombleMediaBusAckRegister(0x28140098Cull), ack);
  });
}

}  // namespace

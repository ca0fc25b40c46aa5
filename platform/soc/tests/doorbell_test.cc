/*
 * Checks which addresses count as doorbell registers and that a 32-bit store through the bus calls
 * the block's callback with the register's index and the stored value. The callback appends to a
 * list, so the final comparison proves order, values and the absence of extra rings, including
 * from the read.
 */
#include "soc/doorbell.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "soc/access.h"
#include "soc/bus.h"

namespace soc {
namespace {

TEST(DoorbellTest, RegistersOfTheBlockAreDoorbells) {
  struct Case {
    uint64_t address;
    bool doorbell;
  } const cases[] = {
      {kDoorbellBase, true},
      {kDoorbellBase + 4, true},
      {kDoorbellBase + kDoorbellSize - 4, true},
      {kDoorbellBase + kDoorbellSize, false},  // just past the block
      {kDoorbellBase - 4, false},
      {kDoorbellBase + 2, false},  // not a register's start
      {0xF0000010, false},         // the select bits alone, in the low 4 GiB
      {0x2F0000010 | (uint64_t{1} << 40), false},
      {0, false},
  };
  for (Case const& c : cases) EXPECT_EQ(DoorbellRegister(c.address), c.doorbell) << std::hex << c.address;
}

TEST(DoorbellTest, AStoreRingsItsDoorbellWithTheValue) {
  std::vector<std::pair<unsigned, uint32_t>> rung;
  DoorbellBlock block([&](unsigned i, uint32_t v) { rung.emplace_back(i, v); });
  Bus bus;
  ASSERT_TRUE(bus.Attach(kDoorbellBase, block));
  // Write32 and Read32 name no bus and go to the installed one, so it is uninstalled before the
  // local bus is destroyed. Byte offset 4 * 3 rings index 3.
  Bus::Install(&bus);
  Write32(kDoorbellBase + 4 * 3, 0x40);
  Write32(kDoorbellBase + kDoorbellSize - 4, 7);
  EXPECT_EQ(Read32(kDoorbellBase + 4 * 3), 0x40u);  // the last value stays readable
  Bus::Install(nullptr);
  EXPECT_EQ(rung, (std::vector<std::pair<unsigned, uint32_t>>{{3, 0x40}, {kDoorbellCount - 1, 7}}));
}

}  // namespace
}  // namespace soc

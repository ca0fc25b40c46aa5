/*
 * Runs one StableIds object over a table of lines and checks which numbers it replaces with short
 * ids.
 */
#include "nimreld/testing/StableIds.h"

#include <gtest/gtest.h>

namespace {

TEST(StableIds, AddressesNumberedInOrderOfFirstAppearanceOtherNumbersKept) {
  // Shared by all rows, so their order matters: 0x5604be0c85f0 becomes #1 in the first row and
  // keeps it in the second.
  nimreld::testing::StableIds ids;
  const struct {
    const char* line;
    const char* shown;
  } cases[] = {
      {"<KelbRYXClientController: 0x5604be0c85f0>: state changing", "<KelbRYXClientController: #1>: state changing"},
      {"<A: 0x7f0000001000> and <B: 0x5604be0c85f0>", "<A: #2> and <B: #1>"},
      {"flags 0xffffffff, handle 0x1234", "flags 0xffffffff, handle 0x1234"},  // 32-bit values are not addresses
      {"x0x5604be0c85f0 0x5604be0c85f0zz 0x", "x0x5604be0c85f0 0x5604be0c85f0zz 0x"},  // not a number of its own
      {"0X7f0000001000 ends with 0x7f0000001000", "0X7f0000001000 ends with #2"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.line), c.shown) << c.line;
}

}  // namespace

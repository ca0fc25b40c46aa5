#include "nand/hex.h"

#include <gtest/gtest.h>

#include "nand/nand_log.h"

namespace tallvik::nand {
namespace {

TEST(NandHex, ConvertsDigitsAndReportsOthers) {
  std::string logged;
  auto previous = SetNandLogSink([&](std::string_view s) { logged += s; });
  EXPECT_EQ(hexStringToByte("ab"), 0xAB);
  EXPECT_EQ(hexStringToByte("F"), 0x0F);
  EXPECT_EQ(hexStringToByte("7f9"), 0x7F);
  EXPECT_EQ(logged, "");
  EXPECT_EQ(hexStringToByte("g"), 0);
  EXPECT_EQ(logged, "unrecognized hex character: g");
  EXPECT_EQ(hexStringToInt32("AD825223"), 0xAD825223u);
  EXPECT_EQ(hexStringToInt32("ABC"), 0xAB0Cu);
  EXPECT_EQ(hexStringToInt32("123456789"), 0x12345678u);
  EXPECT_EQ(hexStringToInt32(""), 0u);
  SetNandLogSink(previous);
}

}  // namespace
}  // namespace tallvik::nand

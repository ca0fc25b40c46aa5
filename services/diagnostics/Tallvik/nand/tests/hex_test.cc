/*
 * Checks hex conversion to bytes and 32-bit numbers, including what is logged for a character that
 * is no digit.
 */
#include "nand/hex.h"

#include <gtest/gtest.h>

#include "log_capture.h"

namespace tallvik::nand {
namespace {

using NandHex = testing::NandLogTest;

TEST_F(NandHex, ConvertsDigitsAndReportsOthers) {
  EXPECT_EQ(hexStringToByte("ab"), 0xAB);
  EXPECT_EQ(hexStringToByte("F"), 0x0F);
  EXPECT_EQ(hexStringToByte("7f9"), 0x7F);
  // Must precede the bad digit, whose message stays in stderr_.
  EXPECT_EQ(stderr_, "");
  EXPECT_EQ(hexStringToByte("g"), 0);
  EXPECT_EQ(stderr_, "unrecognized hex character: g");
  EXPECT_EQ(hexStringToInt32("AD825223"), 0xAD825223u);
  // Digits pair from the left, so the lone C becomes a byte of its own, 0x0C.
  EXPECT_EQ(hexStringToInt32("ABC"), 0xAB0Cu);
  EXPECT_EQ(hexStringToInt32("123456789"), 0x12345678u);
  EXPECT_EQ(hexStringToInt32(""), 0u);
}

}  // namespace
}  // namespace tallvik::nand

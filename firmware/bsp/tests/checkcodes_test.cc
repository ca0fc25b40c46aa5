#include "bsp/checkcodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(std::string const& s) { return {s.begin(), s.end()}; }

TEST(BspCheckCodes, Crc32) {
  struct Case {
    std::vector<uint8_t> data;
    uint32_t crc;
  } cases[] = {
      {Bytes("123456789"), 0xFC891918u},
      {{}, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu},
      {{0x00}, 0xB1F7404Bu},
  };
  for (auto const& c : cases) EXPECT_EQ(CRC32(c.data.data(), c.data.size()), c.crc) << c.data.size();
}

TEST(BspCheckCodes, EccCheck8) {
  struct Case {
    std::vector<uint8_t> data;
    uint8_t code;
    int result;
  } cases[] = {
      {{0x01}, 0x83, 0},   // check field 3, parity 1
      {{0x03}, 0x83, 5},   // one flipped data bit at position 5
      {{0x07}, 0x83, -1},  // two flipped bits
      {{0x01}, 0x03, 0},   // a flipped parity bit alone is not reported
      {{0x01}, 0x81, 2},   // check bit 1 (position 2) flipped
      {{}, 0x00, 0},
      {{}, 0x85, 5},
      {{}, 0x05, -1},
      {std::vector<uint8_t>(15, 0), 0x00, 0},
      {std::vector<uint8_t>(16, 0), 0x00, -1},  // more than the check field covers
  };
  for (auto const& c : cases)
    EXPECT_EQ(eccCheck8(c.data.data(), c.data.size(), c.code), c.result)
        << "len " << c.data.size() << " code " << int(c.code);
}

// The 16-bit word keeps its parity in bit 15, above a 15-bit check field.
TEST(BspCheckCodes, EccCheck16) {
  struct Case {
    std::vector<uint8_t> data;
    uint16_t code;
    int result;
  } cases[] = {
      {{0x01}, 0x8003, 0},   // check field 3, parity 1
      {{0x03}, 0x8003, 5},   // one flipped data bit at position 5
      {{0x07}, 0x8003, -1},  // two flipped bits
      {{0x01}, 0x0003, 0},   // a flipped parity bit alone is not reported
      {{0x01}, 0x4003, 16384},  // bit 14 is check bit 14 (position 16384), not the parity
      {{}, 0x8005, 5},
      {{}, 0x0005, -1},
  };
  for (auto const& c : cases)
    EXPECT_EQ(eccCheck16(c.data.data(), c.data.size(), c.code), c.result)
        << "len " << c.data.size() << " code " << c.code;
}

TEST(BspCheckCodes, EccCheck16CoversUpTo4094Bytes) {
  std::vector<uint8_t> data(4094, 0);
  EXPECT_EQ(eccCheck16(data.data(), data.size(), 0), 0);
  data[4093] = 0x80;  // the last data bit, at position 32767
  EXPECT_EQ(eccCheck16(data.data(), data.size(), 0), 32767);
  data.push_back(0);
  EXPECT_EQ(eccCheck16(data.data(), data.size(), 0), -1);
}

TEST(BspCheckCodes, EccFixRepairsWhatCheckReports) {
  uint8_t data = 0x03;
  uint8_t code = 0x83;
  int pos = eccCheck8(&data, 1, code);
  ASSERT_EQ(pos, 5);
  EXPECT_EQ(eccFix8(&data, 1, &code, pos), 1);
  EXPECT_EQ(data, 0x01);
  EXPECT_EQ(eccCheck8(&data, 1, code), 0);
  EXPECT_EQ(eccFix8(&data, 1, &code, 4), 1);  // check bit 2
  EXPECT_EQ(code, 0x87);
  EXPECT_EQ(data, 0x01);
}

TEST(BspCheckCodes, EccFixRefusesPositionsItNeverReaches) {
  struct Case {
    size_t length;
    int position;
  } cases[] = {{1, -1}, {0, 3}, {1, 8 + 32}, {1, 13}, {1, 16}, {16, 3}};
  for (auto c : cases) {
    std::vector<uint8_t> data(c.length, 0x5A);
    auto before = data;
    uint8_t code = 0x80;
    EXPECT_EQ(eccFix8(data.data(), data.size(), &code, c.position), 0) << c.length << "/" << c.position;
    EXPECT_EQ(data, before);
    EXPECT_EQ(code, 0x80);
  }
  uint16_t code16 = 0x8000;
  uint8_t one = 0;
  EXPECT_EQ(eccFix16(&one, 1, &code16, 8), 1);
  EXPECT_EQ(code16, 0x8008);
}

TEST(BspCheckCodes, Mgb2) {
  struct Case {
    int n;
    unsigned result;
  } cases[] = {{-5, 2}, {0, 2}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {1000, 1024}, {1024, 1024},
               {1025, 2048}, {0x40000001, 0x80000000u}, {0x7FFFFFFF, 0x80000000u}};
  for (auto c : cases) EXPECT_EQ(MGB2(c.n), c.result) << c.n;
}

TEST(BspCheckCodes, Base34) {
  struct Case {
    std::vector<uint8_t> in;
    size_t capacity;
    int result;
    std::string text;
  } cases[] = {
      {{0x22, 0x00}, 8, 2, "01"},
      {{0x21}, 8, 1, "Z"},
      {{0x83, 0x04}, 8, 2, "ZZ"},
      {std::vector<uint8_t>(16, 0xFF), 32, 26, "H9HTS6RYS7PVCBLC0EHRP6JRR1"},
      {std::vector<uint8_t>(17, 0x01), 32, -2, ""},
      {{0x22}, 1, 1, "0"},
      {{0x22}, 0, 0, ""},
      {{0x00, 0x00}, 8, 0, ""},
      {{}, 8, 0, ""},
  };
  for (auto const& c : cases) {
    char out[40];
    std::memset(out, '#', sizeof(out));
    int r = stringDecodeBase34(c.in.data(), c.in.size(), out, c.capacity);
    EXPECT_EQ(r, c.result) << c.text;
    size_t n = r > 0 ? size_t(r) : 0;
    EXPECT_EQ(std::string(out, n), c.text);
    EXPECT_EQ(out[n], '#') << "nothing beyond the digits, no NUL";
  }
}

}  // namespace

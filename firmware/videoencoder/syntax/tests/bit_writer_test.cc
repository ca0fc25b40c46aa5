/*
 * Checks the bit writer against bytes and codes worked out by hand: emulation prevention, NAL
 * headers, Exp-Golomb codes, alignment, the full buffer, and the bit reversal and insertion
 * helpers. Where a code does not end on a byte, trailing bits complete it before BitReader reads
 * it back.
 */
#include "videoencoder/bit_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "bit_reader.h"

using namespace davev_syntax;

namespace {

std::vector<uint8_t> Bytes(const WriteBits& w) { return std::vector<uint8_t>(w.Data(), w.Data() + w.ByteCount()); }

}  // namespace

// Five zeros need two insertions, because each inserted 3 starts the zero count afresh. TotalBits
// includes the inserted bytes, and EmulationBits counts them alone.
TEST(BitWriter, EmulationPrevention) {
  struct Case {
    bool ep;
    std::vector<uint8_t> in, out;
  } cases[] = {
      {true, {0, 0, 0}, {0, 0, 3, 0}},
      {true, {0, 0, 3}, {0, 0, 3, 3}},
      {true, {0, 0, 4}, {0, 0, 4}},
      {true, {0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0}},
      {false, {0, 0, 0}, {0, 0, 0}},
      {false, {0, 0, 3}, {0, 0, 3}},
      {true, {0, 0}, {0, 0}},  // history 0xFFFF after a reset
  };
  for (const Case& c : cases) {
    WriteBits w(c.ep);
    for (uint8_t b : c.in) w.putbits(b, 8);
    EXPECT_EQ(Bytes(w), c.out);
    const uint32_t inserted = uint32_t(c.out.size() - c.in.size());
    EXPECT_EQ(w.TotalBits(), 8 * c.out.size());
    EXPECT_EQ(w.EmulationBits(), 8 * inserted);
  }
}

// The header byte 0x67 is 3 << 5 | 7. The 40 bits are the header, three payload bytes and one
// inserted 3; the four start code bytes are not counted. In the HEVC header, type 32 shifted left
// by one gives 0x40.
TEST(BitWriter, StartCodeStaysOutOfTheHistoryAndTheCount) {
  WriteBits w(true);
  w.nal_header(3, 7);
  w.putbits(0, 16);
  w.putbits(1, 8);
  const std::vector<uint8_t> want = {0, 0, 0, 1, 0x67, 0, 0, 3, 1};
  EXPECT_EQ(Bytes(w), want);
  EXPECT_EQ(w.TotalBits(), 8u + 24 + 8);
  WriteBits h(true);
  h.hevc_nal_header(32, 0, 1);
  const std::vector<uint8_t> vps = {0, 0, 0, 1, 0x40, 0x01};
  EXPECT_EQ(Bytes(h), vps);
}

// A code is v + 1 in binary behind one zero less than its digits: 4 becomes 101, then 00101.
// Signed values map first, 1 to 1, -1 to 2 and 2 to 3.
TEST(BitWriter, ExpGolombCodes) {
  struct Case {
    bool se;
    int64_t v;
    uint32_t length;
    uint64_t bits;
  } cases[] = {
      {false, 0, 1, 0b1},   {false, 4, 5, 0b00101}, {false, 1, 3, 0b010}, {true, -1, 3, 0b011},
      {true, 1, 3, 0b010},  {true, 0, 1, 0b1},      {true, 2, 5, 0b00100},
      {false, 0xFFFFFFFE, 63, 0xFFFFFFFF},  // the longest 32-bit code in 63 bits
  };
  for (const Case& c : cases) {
    WriteBits w;
    const uint32_t n = c.se ? w.write_se(c.v) : w.write_ue(uint64_t(c.v));
    EXPECT_EQ(n, c.length) << c.v;
    EXPECT_EQ(w.TotalBits(), c.length);
    w.RbspTrailingBits(nullptr);
    davev_syntax_test::BitReader r(w.Data(), w.ByteCount(), false);
    uint64_t got = 0;
    ASSERT_TRUE(r.u(c.length, &got));
    EXPECT_EQ(got, c.bits) << c.v;
    uint32_t code = 0;
    if (!c.se) {
      EXPECT_EQ(numtoue(uint32_t(c.v), &code), c.length);
      EXPECT_EQ(code, uint32_t(c.v) + 1);
    }
  }
  // ue of 0xFFFFFFFF needs 65 bits; it is written whole.
  WriteBits w;
  // Here v + 1 is 2^32, which has 33 digits, so 32 zeros go in front.
  EXPECT_EQ(w.write_ue(0xFFFFFFFFull), 65u);
  w.RbspTrailingBits(nullptr);
  davev_syntax_test::BitReader r(w.Data(), w.ByteCount(), false);
  uint64_t v = 0;
  ASSERT_TRUE(r.ue(&v));
  EXPECT_EQ(v, 0xFFFFFFFFull);
}

TEST(BitWriter, AlignmentAndTrailingBits) {
  WriteBits w;
  EXPECT_EQ(w.align(), 0u);
  uint8_t out[4] = {};
  // On a byte boundary the stop bit takes a whole new byte, 0x80. Below, 11 plus the stop bit and
  // five zeros is 0xE0.
  EXPECT_EQ(w.RbspTrailingBits(out), 1u);
  EXPECT_EQ(out[0], 0x80);
  w.restWriteBits(false);
  w.putbits(0b101, 3);
  EXPECT_FALSE(w.byte_aligned());
  EXPECT_EQ(w.align(), 5u);
  EXPECT_EQ(w.Data()[0], 0xA0);
  w.restWriteBits(false);
  w.putbits(0b11, 2);
  EXPECT_EQ(w.RbspTrailingBits(nullptr), 1u);
  EXPECT_EQ(w.Data()[0], 0xE0);
}

TEST(BitWriter, FullBufferKeepsItsCountAndSaysSo) {
  WriteBits w;
  for (uint32_t i = 0; i < 4096; ++i) w.putbits(i & 0xFF, 8);
  EXPECT_FALSE(w.Overflowed());
  EXPECT_EQ(w.ByteCount(), 4096u);
  w.putbits(0xAB, 8);
  EXPECT_TRUE(w.Overflowed());
  EXPECT_EQ(w.ByteCount(), 4096u);
  // The extra byte lands on the last position, replacing 0xFF, while the byte before it keeps its
  // value.
  EXPECT_EQ(w.Data()[4095], 0xAB);
  EXPECT_EQ(w.Data()[4094], 0xFE);
  w.restWriteBits(false);
  EXPECT_FALSE(w.Overflowed());
  EXPECT_EQ(w.ByteCount(), 0u);
}

TEST(BitWriter, ReverseAndLsbInsertion) {
  EXPECT_EQ(BitReverseTable256[0x01], 0x80);
  EXPECT_EQ(BitReverseTable256[0xF0], 0x0F);
  EXPECT_EQ(bitReverse(0x00000001u), 0x80000000u);
  EXPECT_EQ(bitReverse(0x12345678u), 0x1E6A2C48u);
  const uint32_t src[2] = {0x11223344, 0x00556677};
  uint32_t dst[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  // 56 bits fill one word and three bytes; the rest of the second word and the whole third are
  // cleared.
  insertBitsLsb(dst, 0, src, 56);
  EXPECT_EQ(dst[0], 0x11223344u);
  EXPECT_EQ(dst[1], 0x00556677u);
  EXPECT_EQ(dst[2], 0u);
  uint32_t d2[3] = {0xAAAAAAAA, 0xBBCCDDEE, 0xFFFFFFFF};
  const uint32_t one[1] = {0x00123456};
  // Bit 56 is the top byte of the second word: 0x56 replaces 0xBB there, the lower bytes stay, and
  // 0x1234 goes into the third word, whose upper half is cleared.
  insertBitsLsb(d2, 56, one, 24);
  EXPECT_EQ(d2[0], 0xAAAAAAAAu);
  EXPECT_EQ(d2[1], 0x56CCDDEEu);
  EXPECT_EQ(d2[2], 0x00001234u);
}

// The calibration memories' number formats, check code, serial-memory
// format test and the bounded reads of an image.
#include "camera/nvm_formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "calibration_image.h"

namespace {

// Pins down the bit-level helpers that calibration parsing rests on: number conversions, the
// CRC-8, the format code taken from a first byte, and bounds-checked reads. Expected values are
// mostly literals, while the fixture encoders and the fixture CRC serve as second implementations
// to compare against. The tests share no state and can run in any order.
TEST(NvmFormats, HalfAnd24BitFloatsAndFixedPointConvertByTheirTables) {
  float const inf = std::numeric_limits<float>::infinity();
  struct Case {
    char const* what;
    float got, want;
  } const cases[] = {
      {"F16 0x3C00", nvm::Float16ToFloat32(0x3C00), 1.0f},
      {"F16 0x7C00", nvm::Float16ToFloat32(0x7C00), inf},
      {"F16 0x7C01 (no NaN)", nvm::Float16ToFloat32(0x7C01), inf},
      {"F16 0xFC00", nvm::Float16ToFloat32(0xFC00), -inf},
      {"F16 0x0001 (no subnormals)", nvm::Float16ToFloat32(0x0001), 0.0f},
      {"F16 0xC000", nvm::Float16ToFloat32(0xC000), -2.0f},
      {"F16 0x3555", nvm::Float16ToFloat32(0x3555), 0.333251953125f},
      {"F24 0x3F8000", nvm::Float24ToFloat32(0x3F8000), 1.5f},
      {"F24 0xBF0000", nvm::Float24ToFloat32(0xBF0000), -1.0f},
      {"F24 0x7F0001", nvm::Float24ToFloat32(0x7F0001), inf},
      {"F24 0x00FFFF", nvm::Float24ToFloat32(0x00FFFF), 0.0f},
      {"8.8 -256", nvm::Fixed8_8ToFloat32(-256), -1.0f},
      {"8.8 -384", nvm::Fixed8_8ToFloat32(-384), -1.5f},
      {"8.8 1", nvm::Fixed8_8ToFloat32(1), 1.0f / 256.0f},
  };
  // Exact equality holds because each expected value is representable: 0x3555 has exponent 13 and
  // mantissa 341, so (1 + 341/1024) / 4 = 0.333251953125.
  for (Case const& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Negative zero compares equal to 0.0f, so only signbit shows that flushing a subnormal keeps
  // its sign.
  EXPECT_TRUE(std::signbit(nvm::Float16ToFloat32(0x8001)));
  EXPECT_TRUE(std::signbit(nvm::Float24ToFloat32(0x800010)));
}

TEST(NvmFormats, TheFixtureEncodersRoundTripThroughTheConversions) {
  for (float v : {1.0f, -1.5f, 0.0078125f, 1000.0f, -0.333f, 4096.0f}) {
    // The tolerance is one unit of the 10-bit mantissa, relative to v; the 24-bit form has 16
    // mantissa bits, hence 65536 below.
    EXPECT_NEAR(nvm::Float16ToFloat32(fixtures::HalfOf(v)), v, std::fabs(v) / 1024.0f) << v;
    EXPECT_NEAR(nvm::Float24ToFloat32(fixtures::Float24Of(v)), v, std::fabs(v) / 65536.0f) << v;
  }
}

TEST(NvmFormats, Crc8IsDvbS2AndMatchesALongDivision) {
  uint8_t const digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 0xBC is the published check value of CRC-8/DVB-S2 for the text "123456789".
  EXPECT_EQ(nvm::ComputeCRC8(digits, sizeof digits, 0xEA), 0xBC);
  EXPECT_EQ(nvm::ComputeCRC8(digits, 0, 0xEA), 0);
  // Null data answers 0 even with a nonzero length.
  EXPECT_EQ(nvm::ComputeCRC8(nullptr, 9, 0xEA), 0);
  std::vector<uint8_t> bytes(700);
  // Since 37 is odd, the pattern passes through all 256 byte values before it repeats.
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 37 + 11);
  for (size_t n : {1u, 56u, 662u, 700u}) EXPECT_EQ(nvm::ComputeCRC8(bytes.data(), n, 0xEA), fixtures::Crc8(bytes.data(), n));
}

TEST(NvmFormats, SerialMemoryFormatByFirstByte) {
  struct Case {
    uint8_t first;
    unsigned long size;
    // With size 0 the first byte still matters: 0x00 and 0xFF answer 0, but 2 answers 0xFF.
    uint32_t want;
  } const cases[] = {{0xFF, 64, 0}, {0x00, 64, 0}, {1, 64, 1}, {3, 64, 3}, {4, 64, 4},
                     {5, 64, 0xFF}, {7, 64, 0xFF}, {0x00, 0, 0}, {0xFF, 0, 0}, {2, 0, 0xFF}};
  for (Case const& c : cases) {
    uint8_t data[64] = {c.first};
    EXPECT_EQ(DetermineNVMFormat(data, c.size), c.want) << int(c.first) << " size " << c.size;
  }
  EXPECT_EQ(DetermineNVMFormat(nullptr, 64), 0xFFu);
}

TEST(NvmFormats, ImageAndBlockReadsStayInsideWhatWasHanded) {
  std::vector<uint8_t> raw = {0x34, 0x12, 0x78, 0x56, 0x00, 0x80, 0x3F, 0xAA};
  nvm::Image image(raw.data(), raw.size());
  EXPECT_EQ(image.U16(0), 0x1234);
  EXPECT_EQ(image.BE16(0), 0x3412);
  EXPECT_EQ(image.U32(0), 0x56781234u);
  // Bytes 00 80 3F are read low byte first, giving 0x3F8000, which is 1.5.
  EXPECT_EQ(image.F24(4), 1.5f);
  EXPECT_EQ(image.U16(7), 0);  // one byte short
  EXPECT_EQ(image.U8(8), 0);
  // An offset near the top of size_t wraps when the width is added (-2 + 4 = 2), so a plain end
  // comparison would accept it.
  EXPECT_EQ(image.U32(static_cast<size_t>(-2)), 0u);
  EXPECT_FALSE(image.Fits(static_cast<size_t>(-1), 2));
  EXPECT_FALSE(image.Fits(4, static_cast<size_t>(-1)));
  // An empty range starting exactly at the end still fits.
  EXPECT_TRUE(image.Fits(8, 0));
  // A block that does not fit is refused; one that fits reads zero past its end.
  EXPECT_FALSE(nvm::Block(image, 6, 3));
  nvm::Block b(image, 4, 3);
  ASSERT_TRUE(b);
  EXPECT_EQ(b.F24(0), 1.5f);
  // The image does hold 0xAA after the block's last byte, but the block's own length is the limit,
  // so the whole word reads zero.
  EXPECT_EQ(b.U16(2), 0);
  EXPECT_EQ(b.U8(3), 0);
  // A null image refuses blocks whatever size it claims.
  EXPECT_FALSE(nvm::Block(nvm::Image(nullptr, 100), 0, 1));
  EXPECT_TRUE(nvm::UsableDivisor(0.5));
  EXPECT_FALSE(nvm::UsableDivisor(0.0));
  EXPECT_FALSE(nvm::UsableDivisor(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(nvm::UsableDivisor(std::nan("")));
}

}  // namespace

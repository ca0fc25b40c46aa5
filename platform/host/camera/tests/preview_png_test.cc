// The preview picture: the colour conversion and the PNG file's framing
// (chunk CRCs and the deflate stream's check word against values worked
// out independently).
#include "host/camera/preview_png.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint32_t Be(std::vector<uint8_t> const& v, size_t at) {
  return uint32_t{v[at]} << 24 | uint32_t{v[at + 1]} << 16 | uint32_t{v[at + 2]} << 8 | v[at + 3];
}

TEST(HostCameraPreview, VideoRangeColoursConvertToRgb) {
  uint8_t const grey[2] = {16, 235}, neutral[2] = {128, 128};
  std::vector<uint8_t> const bw = host::camera::PreviewToRgb(grey, 2, neutral, 2, 2, 1);
  EXPECT_EQ(bw, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
  uint8_t const luma[2] = {81, 81}, red[2] = {90, 240};  // BT.601 red
  std::vector<uint8_t> const rgb = host::camera::PreviewToRgb(luma, 2, red, 2, 2, 1);
  EXPECT_GT(rgb[0], 250);
  EXPECT_LT(rgb[1], 5);
  EXPECT_LT(rgb[2], 5);
}

TEST(HostCameraPreview, ThePngFileIsFramedAsTheFormatSays) {
  std::vector<uint8_t> const rgb = {255, 0, 0, 0, 255, 0};  // 2 x 1
  std::vector<uint8_t> const png = host::camera::EncodePng(rgb, 2, 1);
  ASSERT_GT(png.size(), 8u + 25 + 12);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(Be(png, 8), 13u);
  EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
  EXPECT_EQ(Be(png, 16), 2u);
  EXPECT_EQ(Be(png, 20), 1u);
  // The empty IEND chunk's CRC is the format's well-known 0xAE426082.
  EXPECT_EQ(std::memcmp(png.data() + png.size() - 8, "IEND", 4), 0);
  EXPECT_EQ(Be(png, png.size() - 4), 0xAE426082u);
  // IDAT: zlib header, one final stored block of the 7 bytes (filter 0 and
  // the pixels), then the Adler-32 of 0 255 0 0 0 255 0: a runs 1, 256,
  // 256, 256, 256, 511, 511 and b sums them to 2047 -> 0x07FF01FF.
  size_t const idat = 8 + 25;
  EXPECT_EQ(std::memcmp(png.data() + idat + 4, "IDAT", 4), 0);
  EXPECT_EQ(Be(png, idat), 2u + 5 + 7 + 4);
  EXPECT_EQ(png[idat + 8], 0x78);
  EXPECT_EQ(png[idat + 10], 1);  // final stored block
  EXPECT_EQ(png[idat + 11], 7);
  EXPECT_EQ(Be(png, idat + 8 + 2 + 5 + 7), 0x07FF01FFu);
}

// The CRC-32 against the check value of the IEEE polynomial and a
// bit-at-a-time reference, over every length around the eight-byte steps,
// from unaligned starts, continued across any split.
TEST(HostCameraPreview, Crc32MatchesTheBitwiseReference) {
  auto reference = [](uint8_t const* p, size_t n, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
  };
  uint8_t const check[] = "123456789";
  EXPECT_EQ(host::camera::Crc32(check, 9), 0xCBF43926u);
  EXPECT_EQ(host::camera::Crc32(check, 0), 0u);
  std::vector<uint8_t> bytes(80);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 151 + 7);
  for (size_t start = 0; start < 3; ++start)
    for (size_t n = 0; start + n <= bytes.size(); ++n)
      ASSERT_EQ(host::camera::Crc32(bytes.data() + start, n), reference(bytes.data() + start, n, 0))
          << "start " << start << ", " << n << " bytes";
  for (size_t split = 0; split <= bytes.size(); split += 5)
    EXPECT_EQ(host::camera::Crc32(bytes.data() + split, bytes.size() - split, host::camera::Crc32(bytes.data(), split)),
              reference(bytes.data(), bytes.size(), 0));
}

// A picture whose rows run past the Adler-32's reduction step (5,552
// bytes) and the stored blocks' 65,535: the check word is the one worked
// out byte by byte with the modulo every byte.
TEST(HostCameraPreview, TheDeflateCheckWordOfALargePicture) {
  uint32_t const w = 300, h = 100;
  std::vector<uint8_t> rgb(size_t{w} * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(255 - i % 7);
  std::vector<uint8_t> const png = host::camera::EncodePng(rgb, w, h);
  uint32_t a = 1, b = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (size_t x = 0; x <= size_t{w} * 3; ++x) {
      a = (a + (x == 0 ? 0 : rgb[size_t{y} * w * 3 + x - 1])) % 65521;
      b = (b + a) % 65521;
    }
  // The check word ends IDAT's data, before its CRC and the 12-byte IEND.
  EXPECT_EQ(Be(png, png.size() - 12 - 8), (b << 16) | a);
}

}  // namespace

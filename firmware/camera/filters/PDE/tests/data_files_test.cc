// The reference-frame container, reference footers and table, and the
// calibration's content checks.
#include "pde/data_files.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "depth_fixture.h"

namespace {

using namespace pde;

// Copies the bytes in the host's order, so `at` need not be aligned. The vector is not grown: at +
// 4 must not exceed its size.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A container of `image` (optionally behind a "RefFrame" header).
std::vector<uint8_t> Container(std::vector<uint8_t> const& image, bool refFrame) {
  // LZ4_compressBound gives the worst-case packed size, so the compressor cannot run out of room.
  // Only the n bytes it really produced go into the container.
  std::vector<char> packed(size_t(LZ4_compressBound(int(image.size()))));
  int const n = LZ4_compress_default(reinterpret_cast<char const*>(image.data()), packed.data(), int(image.size()),
                                     int(packed.size()));
  // With the tag the container header starts at byte 512 and the payload at 576; without it they
  // start at 0 and 64. The zero fill of `out` matters, because a nonzero byte between tag and
  // header is rejected, as the separator case below shows.
  size_t const h = refFrame ? 512 : 0;
  std::vector<uint8_t> out(h + 64 + size_t(n), 0);
  if (refFrame) std::memcpy(out.data(), "RefFrame", 8);
  Put32(out, h, kContainerMagic);
  Put32(out, h + 4, 1);
  Put32(out, h + 8, uint32_t(image.size()));
  Put32(out, h + 12, uint32_t(n));
  std::memcpy(out.data() + h + 64, packed.data(), size_t(n));
  return out;
}

std::vector<uint8_t> Image(size_t bytes) {
  std::vector<uint8_t> img(bytes);
  // i * 7 alone would repeat every 256 bytes. The XOR with i >> 9 changes the pattern from one
  // 512-byte stretch to the next, so output copied from a wrong stretch shows up in the
  // comparison.
  for (size_t i = 0; i < bytes; ++i) img[i] = uint8_t((i * 7) ^ (i >> 9));
  return img;
}

TEST(DepthDataFiles, ContainerDecodes) {
  for (bool refFrame : {false, true}) {
    auto const img = Image(552 * 656 * 2);
    auto const c = Container(img, refFrame);
    std::vector<uint8_t> out(kRefBufferBytes);
    ASSERT_EQ(DecodeLZ4(c.data(), uint32_t(c.size()), out.data(), kRefBufferBytes), int(img.size()));
    EXPECT_EQ(std::memcmp(out.data(), img.data(), img.size()), 0);
  }
}

TEST(DepthDataFiles, ContainerCodes) {
  auto const img = Image(4096);
  auto const plain = Container(img, false);
  auto const framed = Container(img, true);
  std::vector<uint8_t> out(kRefBufferBytes);
  struct Case {
    char const* name;
    std::vector<uint8_t> data;
    uint32_t capacity;
    int code;
  };
  // Each case spoils one thing in an otherwise valid container, so a return code can be tied to a
  // single check.
  std::vector<Case> cases;
  // 63 is one byte short of the 64-byte header, and 575 is one short of the 512-byte prefix plus
  // that header.
  cases.push_back({"63 bytes", std::vector<uint8_t>(plain.begin(), plain.begin() + 63), kRefBufferBytes, -1});
  cases.push_back({"RefFrame of 575 bytes", std::vector<uint8_t>(framed.begin(), framed.begin() + 575), kRefBufferBytes,
                   -2});
  {
    auto c = framed;
    // Byte 8 is the first one after the eight characters of the tag.
    c[8] = 1;
    cases.push_back({"separator not 0", c, kRefBufferBytes, -3});
  }
  {
    auto c = plain;
    // The field now claims one byte less than what follows the header. The size must not merely
    // fit in the input: a smaller claim is refused too.
    Put32(c, 12, uint32_t(c.size() - 64 - 1));
    cases.push_back({"compressed size one short", c, kRefBufferBytes, -4});
  }
  {
    auto c = plain;
    c[0] ^= 1;
    cases.push_back({"magic", c, kRefBufferBytes, -4});
  }
  {
    auto c = plain;
    Put32(c, 4, 2);
    cases.push_back({"version", c, kRefBufferBytes, -4});
  }
  {
    auto c = plain;
    Put32(c, 8, kRefBufferBytes + 1);
    cases.push_back({"decoded size above the buffer", c, kRefBufferBytes, -7});
  }
  {
    auto c = plain;
    for (size_t i = 64; i < c.size(); ++i) c[i] = 0xFF;
    cases.push_back({"payload garbage", c, kRefBufferBytes, -5});
  }
  {
    auto c = plain;
    // The header promises 4112 bytes while the payload still unpacks to 4096. The output buffer
    // has room for both, so the mismatch alone produces -6.
    Put32(c, 8, uint32_t(img.size() + 16));
    cases.push_back({"payload shorter than the header says", c, kRefBufferBytes, -6});
  }
  // Here the limit comes from the caller: 4095 bytes for an image of 4096. The code is the same as
  // for a header that claims more than the buffer holds.
  cases.push_back({"capacity below the decoded size", plain, uint32_t(img.size() - 1), -7});
  for (Case const& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(DecodeLZ4(k.data.data(), uint32_t(k.data.size()), out.data(), k.capacity), k.code);
  }
  // Unaligned input decodes the same.
  std::vector<uint8_t> shifted(plain.size() + 1);
  std::memcpy(shifted.data() + 1, plain.data(), plain.size());
  EXPECT_EQ(DecodeLZ4(shifted.data() + 1, uint32_t(plain.size()), out.data(), kRefBufferBytes), 4096);
}

std::vector<uint8_t> RefFile(uint32_t slot, uint32_t group, double t, uint32_t bytes = 200) {
  std::vector<uint8_t> f(bytes, 0x5A);
  // The footer is the last 20 bytes. In a 200-byte file the slot is at 180, the group at 184, the
  // temperature at 188 and the index word at 196. The temperature is a double at an offset that is
  // not a multiple of 8, hence the memcpy.
  Put32(f, bytes - 20, slot);
  Put32(f, bytes - 16, group);
  std::memcpy(f.data() + bytes - 12, &t, 8);
  Put32(f, bytes - 4, 0xABCD0000 + slot);
  return f;
}

TEST(DepthDataFiles, FooterAndTable) {
  RefTable table;
  table.Clear();
  RefFooter f{};
  auto file = RefFile(1, 2, 35.0);
  // The length argument decides, not the storage behind it: the same 200 bytes announced as 83 are
  // refused.
  EXPECT_FALSE(ReadRefFooter(file.data(), 83, &f));
  ASSERT_TRUE(ReadRefFooter(file.data(), uint32_t(file.size()), &f));
  EXPECT_EQ(f.slot, 1u);
  EXPECT_EQ(f.group, 2u);
  EXPECT_EQ(f.temperature, 35.0);
  EXPECT_EQ(f.indexWord, 0xABCD0001u);
  EXPECT_TRUE(table.Register(0x101, 0x1000, 200, f));
  EXPECT_EQ(table.Count(2), 2u);  // slot 1 loaded: entries 0 .. 1
  EXPECT_EQ(table.Entry(2, 0), nullptr);
  auto const* e = table.Entry(2, 1);
  ASSERT_NE(e, nullptr);
  // The registered size leaves out the footer: 200 - 20 = 180.
  EXPECT_EQ(e->size, 180u);
  EXPECT_EQ(e->fileType, 0x101u);
  EXPECT_EQ(e->temperature, 35.0f);
  // Bad footer indices are not registered.
  EXPECT_FALSE(table.Register(0x102, 0, 200, RefFooter{27, 1, 30.0, 0}));
  EXPECT_FALSE(table.Register(0x102, 0, 200, RefFooter{0, 5, 30.0, 0}));
  // Reloading one slot 30 times keeps the count at 1 and overwrites.
  for (int k = 0; k < 30; ++k) EXPECT_TRUE(table.Register(0x110 + k, 0x2000, 200, RefFooter{0, 1, 30.0 + k, 0}));
  EXPECT_EQ(table.Count(1), 1u);
  // The last pass, k = 29, must be the one that stays.
  EXPECT_EQ(table.Entry(1, 0)->fileType, 0x110u + 29);
  EXPECT_EQ(table.SelectByTemperature(1, 99.0f), 0);
}

TEST(DepthDataFiles, TemperatureSelection) {
  RefTable table;
  table.Clear();
  for (uint32_t s = 0; s < 4; ++s) table.Register(0x100 + s, 0, 200, RefFooter{s, 1, 30.0 + 5.0 * s, 0});
  struct Case {
    float t;
    int index;
  } const cases[] = {{31.0f, 0}, {32.4f, 0}, {33.0f, 1}, {35.0f, 1}, {42.9f, 2}, {43.0f, 3}, {200.0f, 3},
                     {-100.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  // The entries lie at 30, 35, 40 and 45 degrees. The expected switch comes 3 degrees above the
  // lower entry, not halfway: 42.9 still selects index 2 although 45 is nearer, and 43.0 selects
  // 3. Temperatures outside the range are held at the first or last entry, and NaN gives 0.
  for (Case const& c : cases) EXPECT_EQ(table.SelectByTemperature(1, c.t), c.index) << c.t;
  // Equal temperatures of entries 0 and 1: step 0, index 0.
  table.Register(0x200, 0, 200, RefFooter{1, 3, 30.0, 0});
  // Slot 1 went in before slot 0, so the result must not depend on loading order either.
  table.Register(0x201, 0, 200, RefFooter{0, 3, 30.0, 0});
  EXPECT_EQ(table.SelectByTemperature(3, 50.0f), 0);
  // No entry: -1; a gap picks the nearest valid entry below.
  EXPECT_EQ(table.SelectByTemperature(0, 30.0f), -1);
  EXPECT_EQ(table.SelectByTemperature(7, 30.0f), -1);
  // Entries 0 and 1 set a step of 5 degrees. 45 then falls on index 3; 3 and 2 are both empty,
  // which leaves 1. 60 would fall on index 6 and is held at the last entry, 5.
  table.Register(0x300, 0, 200, RefFooter{0, 4, 30.0, 0});
  table.Register(0x301, 0, 200, RefFooter{1, 4, 35.0, 0});
  table.Register(0x305, 0, 200, RefFooter{5, 4, 55.0, 0});
  EXPECT_EQ(table.Count(4), 6u);
  EXPECT_EQ(table.SelectByTemperature(4, 45.0f), 1);  // index 3 is not loaded
  EXPECT_EQ(table.SelectByTemperature(4, 60.0f), 5);
}

TEST(DepthDataFiles, CalibrationChecks) {
  auto cal = std::make_unique<sCIspCmdChGlimraCalibration>();
  for (auto const& named : pde::testing::kCalibrations) {
    pde::testing::BuildCalibration(named.setup(), cal.get());
    EXPECT_TRUE(ValidateCalibration(*cal)) << named.name;
  }
  double const nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    char const* name;
    uint32_t at;
    double value;
  } const cases[] = {
      {"zero pitch of record 1", cal::kRecord1 + cal::kPitch, 0.0},
      {"negative focal length of record 3", cal::kRecord3 + cal::kFocal, -1.0},
      {"NaN principal point of record 2", cal::kRecord2 + cal::kPrincipalX, nan},
      {"radius table not increasing", cal::kRecord1 + cal::kIdeal + 8 * 100, 0.0},
      {"infinite distorted radius", cal::kRecord3 + cal::kDistorted + 8 * 255, INFINITY},
      {"zero reference distance", cal::kReferenceDistance, 0.0},
      {"NaN rotation", cal::kRotation3 + 8, nan},
      {"infinite position", cal::kPosition2, -INFINITY},
  };
  for (Case const& c : cases) {
    // Rebuilding from calibration A removes the previous case's bad value, so exactly one field is
    // wrong each time. The reported offset must be that field's own: in the radius table it is
    // entry 100, which drops to 0 after entry 99 at about 0.776, and not its predecessor.
    pde::testing::BuildCalibration(pde::testing::CalibrationA(), cal.get());
    SetField<double>(*cal, c.at, c.value);
    uint32_t bad = 0;
    EXPECT_FALSE(ValidateCalibration(*cal, &bad)) << c.name;
    EXPECT_EQ(bad, c.at) << c.name;
  }
}

}  // namespace
